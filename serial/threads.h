// What the serial classes' threads share: a scoped SRW lock, and a thread that keeps the library's
// code loaded while it runs.
#pragma once
#include <windows.h>

namespace kavu_serial {

class exclusive {
public:
    explicit exclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~exclusive() { ReleaseSRWLockExclusive(&lock_); }
    exclusive(const exclusive&) = delete;
    exclusive& operator=(const exclusive&) = delete;

private:
    SRWLOCK& lock_;
};

// Starts a thread of this library's that keeps the library loaded while it runs: it holds a reference
// to the module, which it gives back as it leaves (FreeLibraryAndExitThread). *module receives that
// reference. Null on failure, with the error set and no reference held.
HANDLE start_module_thread(LPTHREAD_START_ROUTINE main, void* parameter, HMODULE* module, DWORD* thread_id);

}  // namespace kavu_serial
