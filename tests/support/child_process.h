// Starting a program that a test drives (kavu-host, kavu-monitor) as a child process.
#pragma once
#include <windows.h>

#include <string>

// One argument as CreateProcessW's command line carries it (the C run time's rules for quotes and
// backslashes).
std::wstring quote(const std::wstring& arg);

// A Unix path as Wine's Z: drive shows it.
std::wstring wine_path(const char* linux_path);

// CreateProcessW with inherited handles. Under 64-bit Wine a child now and then dies while Wine
// starts it, before any of its code has run, and CreateProcessW fails with ERROR_INTERNAL_ERROR: that
// start is made once more, and said so on the standard error. Any other result is returned as it is.
BOOL start_test_child(wchar_t* command, DWORD flags, const wchar_t* working_dir, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info);
