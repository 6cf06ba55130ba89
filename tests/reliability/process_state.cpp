#include "process_state.h"

#include <tlhelp32.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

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

// NtQueryEvent (ntdll), EventBasicInformation: the event's type, 0 manual-reset, 1 auto-reset.
using query_event_t = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
struct event_basic_information {
    LONG type;
    LONG state;
};
constexpr LONG auto_reset_event = 1;

query_event_t query_event() {
    static const query_event_t query = reinterpret_cast<query_event_t>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryEvent")));
    return query;
}

bool is_auto_reset_event(HANDLE h) {
    const query_event_t query = query_event();
    event_basic_information info{};
    return query && query(h, 0, &info, sizeof info, nullptr) == 0 && info.type == auto_reset_event;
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
        if (is_auto_reset_event(h)) {
            ++s.lock_events;
            continue;
        }
        ++s.handles;
        DWORD mode = 0;
        // A port whose device went away still holds a character device but fails GetCommState, so
        // "a character device that is no console" is what counts.
        if (GetFileType(h) == FILE_TYPE_CHAR && !GetConsoleMode(h, &mode)) ++s.serial_ports;
    }
}

struct watch_state {
    std::mutex lock;
    std::condition_variable changed;
    std::string what;
    ULONGLONG deadline = 0;  // 0: nothing armed
};

// Never destroyed: the watching thread runs until the process ends.
watch_state& watch() {
    static watch_state* state = new watch_state;
    return *state;
}

void watch_loop() {
    watch_state& w = watch();
    std::unique_lock<std::mutex> lock(w.lock);
    for (;;) {
        if (w.deadline == 0) {
            w.changed.wait(lock);
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= w.deadline) {
            std::fprintf(stderr, "HANG: %s did not return in time; ending the test program\n", w.what.c_str());
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        w.changed.wait_for(lock, std::chrono::milliseconds(w.deadline - now));
    }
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
    return out << "{threads " << s.threads << ", handles " << s.handles << ", lock events " << s.lock_events
               << ", handle count " << s.handle_count << ", serial ports " << s.serial_ports << '}';
}

::testing::AssertionResult nothing_left_behind(const process_state& before, const process_state& after) {
    std::string what;
    if (after.threads != before.threads) what += " threads";
    if (after.handles != before.handles || after.handle_count != before.handle_count) what += " handles";
    if (after.serial_ports != before.serial_ports) what += " serial ports";
    if (after.lock_events > before.lock_events + lock_event_tolerance) what += " lock events";
    if (what.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "changed:" << what << "; before " << before << ", after " << after;
}

void start_hang_watch() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(watch_loop).detach(); });
}

hang_guard::hang_guard(const char* what, DWORD limit_ms) {
    start_hang_watch();
    watch_state& w = watch();
    std::lock_guard<std::mutex> lock(w.lock);
    w.what = what;
    w.deadline = GetTickCount64() + limit_ms;
    w.changed.notify_all();
}

hang_guard::~hang_guard() {
    watch_state& w = watch();
    std::lock_guard<std::mutex> lock(w.lock);
    w.deadline = 0;
    w.changed.notify_all();
}
