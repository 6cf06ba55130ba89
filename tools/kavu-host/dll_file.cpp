/*
 * Reads the start of a file and explains in words why it cannot be loaded as a component here.
 * dll_file_problem checks from the outside in: folder, DOS header, PE header, DLL flag, then
 * processor, and the first mismatch gives the message. An empty result also covers a file that
 * cannot be opened or read.
 */
#include "dll_file.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kavu_host {

namespace {

#if defined(_WIN64)
// The build of this program decides which DLLs it can load, since a process loads only code of its
// own architecture.
constexpr WORD own_machine = IMAGE_FILE_MACHINE_AMD64;
const char own_bits[] = "64-bit";
const char other_host[] = "the 32-bit one, build/kavu-host";
#else
constexpr WORD own_machine = IMAGE_FILE_MACHINE_I386;
const char own_bits[] = "32-bit";
const char other_host[] = "the 64-bit one, build/x64/kavu-host";
#endif

// Closes the handle on each of the many early returns.
struct file_handle {
    HANDLE handle;
    ~file_handle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// The caller must check that the bytes exist; size may be at most 4.
std::uint32_t little_endian(const std::vector<unsigned char>& data, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    return value;
}

}  // namespace

std::string dll_file_problem(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    const std::string what = "it is not a DLL; give the component, e.g. --dll build/component/foo_kavu.dll";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a folder, not a DLL; give the component in it, e.g. --dll build/component/foo_kavu.dll";

    file_handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return {};
    std::vector<unsigned char> head(4096);
    DWORD got = 0;
    if (!ReadFile(file.handle, head.data(), static_cast<DWORD>(head.size()), &got, nullptr)) return {};
    head.resize(got);

    // The DOS header's "MZ", its offset of the PE header, "PE\0\0", then the file header: the machine
    // and, 18 bytes on, the characteristics.
    if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return "has no Windows program header, so " + what;
    const std::size_t pe = little_endian(head, 0x3c, 4);
    // The signature and the file header take 4 + 20 = 24 bytes, which must lie within what was
    // read. At least 0x40 bytes are present here, so the subtraction cannot wrap.
    if (pe > head.size() - 24 || std::memcmp(&head[pe], "PE\0\0", 4) != 0)
        return "has no Windows program header, so " + what;
    const WORD machine = static_cast<WORD>(little_endian(head, pe + 4, 2));
    const WORD characteristics = static_cast<WORD>(little_endian(head, pe + 22, 2));
    // Comes before the processor check, so a program of the other architecture is called a program
    // and not a DLL.
    if (!(characteristics & IMAGE_FILE_DLL)) return "is a Windows program, not a DLL; give the component, e.g. --dll build/component/foo_kavu.dll";
    if (machine != own_machine) {
        const char* bits = machine == IMAGE_FILE_MACHINE_AMD64 ? "64-bit" : machine == IMAGE_FILE_MACHINE_I386 ? "32-bit" : nullptr;
        if (!bits) return "is a DLL for another processor, not for this " + std::string(own_bits) + " kavu-host";
        return std::string("is a ") + bits + " DLL, and this kavu-host is " + own_bits + ": run it in " + other_host;
    }
    return {};
}

}  // namespace kavu_host
