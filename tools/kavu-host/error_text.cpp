/*
 * Turns Windows error numbers, file names and Wine's port setup into short texts or yes/no
 * answers. system_message and file_error_cause work from a number the caller has already taken, so
 * they do not depend on GetLastError still holding it. The Wine functions build on one another:
 * wine_port_is_folder gets the prefix from wine_prefix, which asks under_wine first, and passes
 * the finished path to wine_path_is_folder. Outside Wine they give an empty string or false, and
 * no state is kept between calls.
 */
#include "error_text.h"

#include <windows.h>

#include <cctype>

namespace kavu_host {

namespace {

// Asks for the size first, then converts. With length -1 the size counts the terminator: L"COM3"
// gives 5, and pop_back leaves 4 characters.
std::string narrow(const wchar_t* text, int length = -1) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, &out[0], size, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();  // the terminator
    return out;
}

}  // namespace

std::string system_message(unsigned long error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer in text, hence the cast and the LocalFree
    // below. IGNORE_INSERTS leaves marks such as %1 as they are, since no arguments are passed.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length ? narrow(text, static_cast<int>(length)) : "";
    if (text) LocalFree(text);
    // System texts usually end in a full stop and a line break, which would separate the text from
    // the number added below.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return (message.empty() ? "error" : message) + " (error " + std::to_string(error) + ")";
}

std::string file_error_cause(unsigned long error) {
    switch (error) {
    case ERROR_PATH_NOT_FOUND:
        return "the folder does not exist";
    case ERROR_ACCESS_DENIED:
        return "the name is a folder, the file is read-only, or you may not write there";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "another program has the file open";
    case ERROR_INVALID_NAME:
        return "the name holds a character that Windows does not allow in file names (< > : \" | ? *)";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the path is too long";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "the disk is full";
    case ERROR_WRITE_PROTECT:
        return "the disk is write-protected";
    case ERROR_MOD_NOT_FOUND:
        return "the file does not exist, or a DLL that it needs is missing";
    case ERROR_BAD_EXE_FORMAT:
        return "it is not a 32-bit Windows DLL (a 64-bit build, or no DLL at all)";
    default:
        return {};
    }
}

std::string device_name_in(const std::wstring& path) {
    // For "logs\com5 .cfg" the steps give "com5 .cfg", "com5 ", "com5" and then "COM5".
    // "com10.cfg" ends as five characters and is no device here.
    const std::size_t slash = path.find_last_of(L"\\/:");
    std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // Windows ignores everything from the first dot, and trailing spaces before it.
    const std::size_t dot = base.find(L'.');
    if (dot != std::wstring::npos) base.erase(dot);
    while (!base.empty() && base.back() == L' ') base.pop_back();
    std::string upper;
    for (wchar_t c : base) {
        if (c > 0x7f) return {};
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return upper;
    if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' &&
        upper[3] <= '9')
        return upper;
    return {};
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string wine_port_mapping(const std::wstring& port) {
    if (!under_wine()) return {};
    std::wstring name = port;
    if (name.compare(0, 4, L"\\\\.\\") == 0) name = name.substr(4);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wine\\Ports", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
    wchar_t value[1024];
    // Keeps one element back for the terminator set below, since a registry string may be stored
    // without one. A longer value makes the query fail, which gives an empty result.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LONG got = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (got != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    value[size / sizeof(wchar_t)] = L'\0';
    return narrow(value);
}

bool wine_path_is_folder(const std::string& unix_path) {
    using to_dos_t = wchar_t*(__cdecl*)(const char*);
    // Looked up at run time because this export exists in Wine's kernel32 alone; linking to it
    // would stop the program from loading on Windows.
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto to_dos = kernel32 ? reinterpret_cast<to_dos_t>(
                                       reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_dos_file_name")))
                                 : nullptr;
    if (!to_dos) return false;
    wchar_t* dos = to_dos(unix_path.c_str());
    if (!dos) return false;
    const DWORD attributes = GetFileAttributesW(dos);
    // The returned string belongs to the caller and comes from the process heap.
    HeapFree(GetProcessHeap(), 0, dos);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool wine_port_is_folder(const std::wstring& port) {
    const std::string prefix = wine_prefix();
    if (prefix.empty()) return false;
    std::string name;
    for (wchar_t c : port.compare(0, 4, L"\\\\.\\") == 0 ? port.substr(4) : port) {
        // A separator would lead out of the dosdevices folder. Lower case is needed because Linux
        // names are case-sensitive: \\.\COM3 becomes "com3".
        if (c > 0x7f || c == L'/' || c == L'\\') return false;
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return wine_path_is_folder(prefix + "/dosdevices/" + name);
}

std::string wine_prefix() {
    if (!under_wine()) return {};
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", value, 1024);
    // A result of 1024 or more is the size needed, and value then holds no usable text.
    if (length == 0 || length >= 1024) return {};
    return narrow(value);
}

}  // namespace kavu_host
