// The main of every GoogleTest program here.
//
// Under Wine 8 a process that ends while other threads of it wait in the system (GoogleTest's own
// watcher of per-thread state, which it starts the first time a thread records a trace or a failure,
// or a test's helper thread) now and then crashes on its way out: a thread that takes the end's signal
// faults in its handler, and the program, whose tests all passed, ends with a segmentation fault (seen
// about once in a hundred runs with a dozen programs at a time). So once the tests have run and their
// output is out, the other threads are ended one by one, each waited for, and the process ends at
// once: no destructor of the run time may wait for a lock that an ended thread held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

namespace {

void end_other_threads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId()) continue;
        const HANDLE thread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        if (TerminateThread(thread, 0)) WaitForSingleObject(thread, 2000);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    end_other_threads();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
