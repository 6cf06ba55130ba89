// Starting a program that a test drives (kavu-host, kavu-monitor) as a child process.
#pragma once
#include <windows.h>

// CreateProcessW with inherited handles. Under 64-bit Wine a child now and then dies while Wine
// starts it, before any of its code has run, and CreateProcessW fails with ERROR_INTERNAL_ERROR: that
// start is made once more, and said so on the standard error. Any other result is returned as it is.
BOOL start_test_child(wchar_t* command, DWORD flags, const wchar_t* working_dir, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info);
