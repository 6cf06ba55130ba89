/*
 * Wraps the Windows code page calls in two pairs of functions: one allocates its result, the other
 * fills a buffer of the caller's. The allocating pair and wide_to_ansi_into ask the system for the
 * size before converting, while ansi_to_wide_into works out its cut from the byte count alone. No
 * state is kept between calls.
 */
#include "settings/text_conversion.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

char* wide_to_ansi(const wchar_t* text) {
    if (!text) return nullptr;
    const std::size_t length = std::wcslen(text);
    // Handled apart because WideCharToMultiByte fails on a length of 0, which would turn an empty
    // text into null.
    if (length == 0) {
        char* empty = new (std::nothrow) char[1];
        if (empty) empty[0] = '\0';
        return empty;
    }
    if (length > static_cast<std::size_t>(INT_MAX)) return nullptr;
    const int units = static_cast<int>(length);

    const int needed = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return nullptr;
    // With an explicit length the system neither counts nor writes a terminator, hence the extra
    // byte.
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
    // At least one element, so that the empty text has room for its terminator when measuring
    // fails.
    wchar_t* result = new (std::nothrow) wchar_t[needed > 0 ? static_cast<std::size_t>(needed) : 1];
    if (!result) return nullptr;
    if (needed <= 0 || MultiByteToWideChar(CP_ACP, 0, text, -1, result, needed) <= 0) result[0] = L'\0';
    return result;
}

bool wide_to_ansi_into(const wchar_t* text, char* out, std::size_t capacity) {
    out[0] = '\0';
    if (!text) return false;
    const std::size_t length = std::wcslen(text);
    if (length == 0) return true;
    // With capacity 1, room is 0 and no conversion into out is reached; a size of 0 would make the
    // call measure instead of write.
    const int room = static_cast<int>(capacity - 1 < static_cast<std::size_t>(INT_MAX) ? capacity - 1 : INT_MAX);
    const int units = static_cast<int>(length < static_cast<std::size_t>(INT_MAX) ? length : INT_MAX);
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    if (needed <= room && units == static_cast<int>(length)) {
        const int written = WideCharToMultiByte(CP_ACP, 0, text, units, out, room, nullptr, nullptr);
        out[written > 0 ? written : 0] = '\0';
        return written > 0;
    }
    // Too long: take fewer units until their bytes fit (each unit gives at least one byte).
    for (int taken = room < units ? room : units; taken > 0; --taken) {
        // With capacity 4, room is 3: six one-byte characters give the first three at once, while
        // six two-byte ones fail at 3 and 2 units and fit at 1.
        const int written = WideCharToMultiByte(CP_ACP, 0, text, taken, out, room, nullptr, nullptr);
        if (written > 0) {
            out[written] = '\0';
            return false;
        }
        // Fewer units help only against a buffer that is too small.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    }
    // A failed attempt may have left bytes in out.
    out[0] = '\0';
    return false;
}

bool ansi_to_wide_into(const char* text, wchar_t* out, std::size_t capacity) {
    out[0] = L'\0';
    if (!text) text = "";
    const std::size_t length = std::strlen(text);
    if (length == 0) return true;
    // Each byte gives at most one UTF-16 unit, so the first capacity - 1 bytes always fit.
    const std::size_t room = capacity - 1;
    const bool whole = length <= room;
    const std::size_t taken = whole ? length : room;
    if (taken > static_cast<std::size_t>(INT_MAX)) return false;
    const int written = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(taken), out, static_cast<int>(taken));
    out[written > 0 ? written : 0] = L'\0';
    return whole && written > 0;
}
