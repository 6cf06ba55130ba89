// The main of every GoogleTest program here.
//
// Under Wine 8 a process that ends while other threads of it wait in the system (GoogleTest's own
// watcher of per-thread state, which it starts the first time a thread records a trace or a failure,
// or a test's helper thread) now and then crashes on its way out: a thread that takes the end's signal
// faults in its handler, and the program, whose tests all passed, ends with a segmentation fault (seen
// about once in a hundred runs with a dozen programs at a time). So once the tests have run and their
// output is out, the other threads are ended one by one, each waited for, and the process ends at
// once: no destructor of the run time may wait for a lock that an ended thread held.
//
// A thread must not be ended while it is still starting: Wine's handler of the end's signal then
// finds no thread block and faults itself (the same crash; cores show the thread in its start-up).
// GoogleTest starts the main thread's watcher at the very end of a run, so on a busy machine that
// watcher is often still starting. A thread has started once it ran the program's thread-attach
// callback below; each other thread is waited for until then (within a bound) before it is ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

namespace {

// Threads that have run their attach and not yet their detach; 0 is a free slot.
constexpr int kStartedSlots = 1024;
volatile LONG started_threads[kStartedSlots];

void NTAPI on_thread_event(PVOID, DWORD reason, PVOID) {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    if (reason == DLL_THREAD_ATTACH) {
        for (volatile LONG& slot : started_threads)
            if (InterlockedCompareExchange(&slot, self, 0) == 0) return;
    } else if (reason == DLL_THREAD_DETACH) {
        for (volatile LONG& slot : started_threads)
            if (InterlockedCompareExchange(&slot, 0, self) == self) return;
    }
}

bool has_started(DWORD thread_id) {
    for (volatile LONG& slot : started_threads)
        if (static_cast<DWORD>(slot) == thread_id) return true;
    return false;
}

constexpr DWORD kStartBoundMs = 5000;

// Waits until the thread has run its attach, or the bound has passed (a thread started without
// attach callbacks, or more threads than slots); says which it was.
bool wait_until_started(DWORD thread_id) {
    const DWORD since = GetTickCount();
    while (!has_started(thread_id)) {
        if (GetTickCount() - since >= kStartBoundMs) return false;
        Sleep(1);
    }
    return true;
}

void end_other_threads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId()) continue;
        const HANDLE thread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        if (!wait_until_started(entry.th32ThreadID))
            std::fprintf(stderr, "test_main: thread %lu had not started after %lu ms; ending it all the same\n",
                         static_cast<unsigned long>(entry.th32ThreadID), static_cast<unsigned long>(kStartBoundMs));
        if (TerminateThread(thread, 0)) WaitForSingleObject(thread, 2000);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
}

}  // namespace

// The loader calls the callbacks listed between the run time's .CRT$XLA and .CRT$XLZ for every thread.
extern "C" __attribute__((section(".CRT$XLK"), used)) const PIMAGE_TLS_CALLBACK kavu_test_thread_callback =
    on_thread_event;

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    end_other_threads();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
