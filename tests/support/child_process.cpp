#include "child_process.h"

#include <cstdio>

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
