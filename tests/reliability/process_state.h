// What a fault may leave behind in the test's own process: threads, kernel handles and open serial
// ports, counted before and after so that a test sees whatever the component failed to give back.
// Also a guard that turns a call that never returns into a failing test with a message.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>

struct process_state {
    unsigned threads = 0;  // threads of this process (Toolhelp snapshot)
    // Kernel handles, found by walking the handle values (GetHandleInformation), since Wine 8 answers
    // GetProcessHandleCount with 0 whatever the process holds. Auto-reset events are counted apart:
    // the C++ run time (winpthreads) gives a std::mutex an auto-reset event the first time two
    // threads contend for it, and keeps it until the mutex is destroyed, so a mutex that lives on
    // (the port object's, the hang watch's) adds one at a moment that depends on timing. Everything
    // the component makes itself (ports, threads, the listener's and the transfers' events, which
    // are manual-reset) is in handles.
    unsigned handles = 0;
    unsigned lock_events = 0;
    DWORD handle_count = 0;     // GetProcessHandleCount, kept beside the walk for Windows
    unsigned serial_ports = 0;  // handles on character devices that are no console: serial ports,
                                // open or with their device gone

    static process_state now();
};
std::ostream& operator<<(std::ostream& out, const process_state& s);

// How many lock events a test may end with beyond its baseline: one for each mutex that lives on
// and may see its first contention during the test (the port object's, the hang watch's, and the
// run time's own per-thread ones). It does not grow with the number of opens, closes or bytes, so a
// leak that comes with each of them still shows.
constexpr unsigned lock_event_tolerance = 4;

// Success when after holds what before held: the same threads, handles and serial ports, and at
// most lock_event_tolerance more lock events.
::testing::AssertionResult nothing_left_behind(const process_state& before, const process_state& after);

// Arms a deadline for the scope it lives in. When the scope has not ended by then, the process prints
// "HANG: <what> ..." and ends with exit code 3, so a call that never returns fails the test with its
// name instead of running into CTest's time-out. The deadlines are watched by one thread that is
// started before the first guard (start_hang_watch), so that it is part of every baseline. One guard
// at a time.
class hang_guard {
public:
    hang_guard(const char* what, DWORD limit_ms);
    ~hang_guard();
    hang_guard(const hang_guard&) = delete;
    hang_guard& operator=(const hang_guard&) = delete;
};
void start_hang_watch();
