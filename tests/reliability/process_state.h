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
    // GetProcessHandleCount with 0 whatever the process holds. Counted exactly: the component's
    // threads and locks are Win32's own, and so are the tests', so no handle comes or goes at a moment
    // that depends on timing.
    unsigned handles = 0;
    DWORD handle_count = 0;     // GetProcessHandleCount, kept beside the walk for Windows
    unsigned serial_ports = 0;  // handles on character devices that are no console: serial ports,
                                // open or with their device gone

    static process_state now();
};
std::ostream& operator<<(std::ostream& out, const process_state& s);

// Success when after holds what before held: the same threads, handles and serial ports.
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
