#include "settings/text_conversion.h"

#include <windows.h>

#include <climits>
#include <cwchar>
#include <new>

char* wide_to_ansi(const wchar_t* text) {
    if (!text) return nullptr;
    const std::size_t length = std::wcslen(text);
    if (length == 0) {
        char* empty = new (std::nothrow) char[1];
        if (empty) empty[0] = '\0';
        return empty;
    }
    if (length > static_cast<std::size_t>(INT_MAX)) return nullptr;
    const int units = static_cast<int>(length);

    const int needed = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return nullptr;
    char* result = new (std::nothrow) char[static_cast<std::size_t>(needed) + 1];
    if (!result) return nullptr;
    const int written = WideCharToMultiByte(CP_ACP, 0, text, units, result, needed, nullptr, nullptr);
    if (written <= 0) {
        delete[] result;
        return nullptr;
    }
    result[written] = '\0';
    return result;
}

wchar_t* ansi_to_wide(const char* text) {
    if (!text) text = "";
    // The length -1 counts the terminator in, so the result holds it.
    const int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    wchar_t* result = new (std::nothrow) wchar_t[needed > 0 ? static_cast<std::size_t>(needed) : 1];
    if (!result) return nullptr;
    if (needed <= 0 || MultiByteToWideChar(CP_ACP, 0, text, -1, result, needed) <= 0) result[0] = L'\0';
    return result;
}
