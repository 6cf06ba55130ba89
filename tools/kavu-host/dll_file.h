// What a file given as --dll is, read from its header before it is loaded: LoadLibrary says "module
// not found" for a file that exists but is no DLL, or is a DLL of the other architecture.
#pragma once

#include <string>

namespace kavu_host {

// Why the file cannot be a component DLL for this kavu-host, in words, with what would work; empty
// when it is a DLL of this architecture (or the file cannot be read: the load then says why).
std::string dll_file_problem(const std::wstring& path);

}  // namespace kavu_host
