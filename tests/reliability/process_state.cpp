#include "process_state.h"

#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

unsigned count_threads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = GetCurrentProcessId();
    unsigned count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return count;
}

// Handle values are multiples of 4, handed out from the bottom of the table with freed ones used
// again, so the live handles lie close together: the walk ends after a long run of free values.
constexpr ULONG_PTR free_run_that_ends_the_walk = 1024;

void walk_handles(process_state& s) {
    ULONG_PTR free_run = 0;
    for (ULONG_PTR value = 4; free_run < free_run_that_ends_the_walk; value += 4) {
        const HANDLE h = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(h, &flags)) {
            ++free_run;
            continue;
        }
        free_run = 0;
        ++s.handles;
        DWORD mode = 0;
        // A port whose device went away still holds a character device but fails GetCommState, so
        // "a character device that is no console" is what counts.
        if (GetFileType(h) == FILE_TYPE_CHAR && !GetConsoleMode(h, &mode)) ++s.serial_ports;
    }
}

// Win32's own thread and lock, so that the watch adds no handle at a moment that depends on timing
// (a C++ run time's mutex gets an event the first time two threads contend for it, and keeps it).
struct watch_state {
    SRWLOCK lock = SRWLOCK_INIT;
    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::string what;
    ULONGLONG deadline = 0;  // 0: nothing armed
};

// Never destroyed: the watching thread runs until the process ends.
watch_state& watch() {
    static watch_state* state = new watch_state;
    return *state;
}

DWORD WINAPI watch_loop(void*) {
    watch_state& w = watch();
    for (;;) {
        AcquireSRWLockExclusive(&w.lock);
        const ULONGLONG deadline = w.deadline;
        const ULONGLONG now = GetTickCount64();
        if (deadline != 0 && now >= deadline) {
            std::fprintf(stderr, "HANG: %s did not return in time; ending the test program\n", w.what.c_str());
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        ReleaseSRWLockExclusive(&w.lock);
        WaitForSingleObject(w.changed, deadline == 0 ? INFINITE : static_cast<DWORD>(deadline - now));
    }
}

void arm(const char* what, ULONGLONG deadline) {
    watch_state& w = watch();
    AcquireSRWLockExclusive(&w.lock);
    if (what) w.what = what;
    w.deadline = deadline;
    ReleaseSRWLockExclusive(&w.lock);
    SetEvent(w.changed);
}

}  // namespace

process_state process_state::now() {
    process_state s;
    s.threads = count_threads();
    GetProcessHandleCount(GetCurrentProcess(), &s.handle_count);
    walk_handles(s);
    return s;
}

std::ostream& operator<<(std::ostream& out, const process_state& s) {
    return out << "{threads " << s.threads << ", handles " << s.handles << ", handle count " << s.handle_count
               << ", serial ports " << s.serial_ports << '}';
}

::testing::AssertionResult nothing_left_behind(const process_state& before, const process_state& after) {
    std::string what;
    if (after.threads != before.threads) what += " threads";
    if (after.handles != before.handles || after.handle_count != before.handle_count) what += " handles";
    if (after.serial_ports != before.serial_ports) what += " serial ports";
    if (what.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "changed:" << what << "; before " << before << ", after " << after;
}

namespace {

BOOL CALLBACK start_watch_thread(INIT_ONCE*, void*, void**) {
    watch();
    const HANDLE thread = CreateThread(nullptr, 0, watch_loop, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
    return TRUE;
}

}  // namespace

void start_hang_watch() {
    static INIT_ONCE started = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&started, start_watch_thread, nullptr, nullptr);
}

hang_guard::hang_guard(const char* what, DWORD limit_ms) {
    start_hang_watch();
    arm(what, GetTickCount64() + limit_ms);
}

hang_guard::~hang_guard() { arm(nullptr, 0); }
