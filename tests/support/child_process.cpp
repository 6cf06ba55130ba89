/*
 * Prepares the text a child process needs and starts it. quote() and wine_path() only build
 * strings, so a caller joins their results into the command before start_test_child() passes it
 * on, at most twice.
 */
#include "child_process.h"

#include <cstdio>

std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes wait until the next character shows their meaning. One before a quote
        // becomes 1 * 2 + 1 = 3, the last escaping the quote; before other characters the count
        // stays.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Doubled, or a trailing backslash would escape the closing quote.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring wine_path(const char* linux_path) {
    std::wstring path = L"Z:";
    for (const char* p = linux_path; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

BOOL start_test_child(wchar_t* command, DWORD flags, const wchar_t* working_dir, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info) {
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, flags, nullptr, working_dir, startup, info))
            return TRUE;
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 2) {
            SetLastError(error);
            return FALSE;
        }
        std::fprintf(stderr, "test: Wine could not start %ls (error %lu), so it never ran; starting it once more\n",
                     command, error);
        std::fflush(stderr);
        Sleep(100);
    }
}
