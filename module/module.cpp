#include "module/module.h"

#include "settings/text_conversion.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

HINSTANCE g_module_instance = nullptr;

namespace {

std::unique_ptr<char[]> g_library_path;
std::unique_ptr<char[]> g_library_file_name;
// Made once, when the path is handed over: the page only hands the player the finished text, and no
// frame of its holds memory across that call into the player.
std::unique_ptr<wchar_t[]> g_help_page_check_path;  // in the extended-length form
std::unique_ptr<char[]> g_help_page_address;

// A copy of a terminated text; null when memory runs out.
std::unique_ptr<char[]> copy_text(const char* text) {
    if (!text) text = "";
    const std::size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
    if (copy) std::memcpy(copy.get(), text, size);
    return copy;
}

// The help page's path: the library's folder and the page's name; null without a folder.
std::unique_ptr<wchar_t[]> help_path_beside(const char* library_path) {
    const std::unique_ptr<wchar_t[]> library(ansi_to_wide(library_path));
    if (!library) return nullptr;
    const wchar_t* slash = std::wcsrchr(library.get(), L'\\');
    const wchar_t* other = std::wcsrchr(library.get(), L'/');
    if (!slash || (other && other > slash)) slash = other;
    if (!slash) return nullptr;
    const std::size_t folder = static_cast<std::size_t>(slash - library.get()) + 1;
    const std::size_t name = std::wcslen(help_page_name);
    std::unique_ptr<wchar_t[]> path(new (std::nothrow) wchar_t[folder + name + 1]);
    if (!path) return nullptr;
    std::wmemcpy(path.get(), library.get(), folder);
    std::wmemcpy(path.get() + folder, help_page_name, name + 1);
    return path;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// \\server\share\...; not \\?\... or \\.\..., which are already in a form of the system's own.
bool is_share_path(const wchar_t* path) {
    if (!is_separator(path[0]) || !is_separator(path[1]) || path[2] == L'\0') return false;
    return !((path[2] == L'?' || path[2] == L'.') && is_separator(path[3]));
}

// The full path: separators, "." and ".." resolved, relative to the current folder. Null when that fails.
std::unique_ptr<wchar_t[]> full_path(const wchar_t* path) {
    const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) return nullptr;
    std::unique_ptr<wchar_t[]> full(new (std::nothrow) wchar_t[needed]);
    if (!full) return nullptr;
    const DWORD length = GetFullPathNameW(path, needed, full.get(), nullptr);
    if (length == 0 || length >= needed) return nullptr;
    return full;
}

// The full path in its plain form:
// \\?\C:\... becomes C:\... and \\?\UNC\server\... \\server\... . Null when that fails.
std::unique_ptr<wchar_t[]> full_plain_path(const wchar_t* path) {
    std::unique_ptr<wchar_t[]> plain;
    if (std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        const std::size_t rest = std::wcslen(path + 8);
        plain.reset(new (std::nothrow) wchar_t[rest + 3]);
        if (!plain) return nullptr;
        std::wcscpy(plain.get(), L"\\\\");
        std::wcscpy(plain.get() + 2, path + 8);
        path = plain.get();
    } else if (std::wcsncmp(path, L"\\\\?\\", 4) == 0) {
        path += 4;
    }
    return full_path(path);
}

// The path for the existence check, in the extended-length form (\\?\C:\..., \\?\UNC\server\share\...),
// which MAX_PATH does not bound: a library in a deep folder still has its help. That form is taken as
// it stands, so the path is made full first (separators, "." and ".."). Null when that fails.
std::unique_ptr<wchar_t[]> extended_length_path(const wchar_t* path) {
    std::unique_ptr<wchar_t[]> full = full_path(path);
    if (!full) return nullptr;
    const bool share = is_share_path(full.get());
    const bool prefixed = !share && is_separator(full[0]) && is_separator(full[1]);
    const wchar_t* const prefix = prefixed ? L"" : share ? L"\\\\?\\UNC" : L"\\\\?\\";
    // A share keeps one of its two leading backslashes: \\?\UNC\server\share.
    const wchar_t* const rest = share ? full.get() + 1 : full.get();
    const std::size_t prefix_length = std::wcslen(prefix);
    const std::size_t rest_length = std::wcslen(rest);
    std::unique_ptr<wchar_t[]> extended(new (std::nothrow) wchar_t[prefix_length + rest_length + 1]);
    if (!extended) return nullptr;
    std::wmemcpy(extended.get(), prefix, prefix_length);
    std::wmemcpy(extended.get() + prefix_length, rest, rest_length + 1);
    return extended;
}

// A file address (RFC 8089) of a Windows path: file:///C:/folder/name, or file://server/share/name
// for a share (the form Windows itself makes, which every browser takes), its bytes in UTF-8 and
// everything but letters, digits and -._~/: percent-encoded, so that a space or a non-ASCII name
// reaches the browser intact whatever code page the player runs in.
std::unique_ptr<char[]> file_address(const wchar_t* path) {
    const int utf8_size = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (utf8_size <= 0) return nullptr;
    std::unique_ptr<char[]> utf8(new (std::nothrow) char[static_cast<std::size_t>(utf8_size)]);
    if (!utf8 || WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8.get(), utf8_size, nullptr, nullptr) <= 0)
        return nullptr;
    // The share's own two leading slashes give the address its "//".
    const char* const prefix = is_share_path(path) ? "file:" : "file:///";
    const std::size_t prefix_length = std::strlen(prefix);
    std::unique_ptr<char[]> address(new (std::nothrow) char[prefix_length + 3 * static_cast<std::size_t>(utf8_size)]);
    if (!address) return nullptr;
    std::memcpy(address.get(), prefix, prefix_length);
    char* out = address.get() + prefix_length;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const unsigned char* in = reinterpret_cast<const unsigned char*>(utf8.get()); *in; ++in) {
        const unsigned char c = *in;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == ':' || c == '/';
        if (c == '\\') {
            *out++ = '/';
        } else if (plain) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = '%';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 0x0F];
        }
    }
    *out = '\0';
    return address;
}

}  // namespace

void set_library_path(const char* path, const char* file_name) {
    g_library_path = copy_text(path);
    g_library_file_name = copy_text(file_name);
    const std::unique_ptr<wchar_t[]> help_page(path ? help_path_beside(path) : nullptr);
    // The check and the address come from the same full path: a relative one or one with ".." gives
    // an absolute address, and \\?\C:\... the address of C:\... .
    const std::unique_ptr<wchar_t[]> full(help_page ? full_plain_path(help_page.get()) : nullptr);
    g_help_page_check_path = full ? extended_length_path(full.get()) : nullptr;
    g_help_page_address = g_help_page_check_path ? file_address(full.get()) : nullptr;
}

const char* library_file_name() { return g_library_file_name ? g_library_file_name.get() : ""; }

const char* help_page_address() {
    if (!g_help_page_address) return nullptr;
    const DWORD attributes = GetFileAttributesW(g_help_page_check_path.get());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    return g_help_page_address.get();
}
