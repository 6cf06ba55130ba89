// Every call that a Windows driver may fail, with each error drivers give, at each moment: the open,
// a press, the close and a recovery probe. One call fails at a time through the fault layer; every
// other call is Wine's own on the simulated receiver's line. Each cell must end without a hang, with
// any error line naming the port, without losing a code that was read, and with a receiver that works
// again: by itself where the port was open and went away, after Enabled ticked again where the open
// failed. The matrix is printed.
#include "port_fixture.h"

#include "support/win32_faults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace reliability;
using call = win32_faults::call;

const struct {
    DWORD code;
    const char* name;
} driver_errors[] = {
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE"},
    {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED"},
    {ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED"},
    {ERROR_BAD_COMMAND, "ERROR_BAD_COMMAND"},
    {ERROR_SEM_TIMEOUT, "ERROR_SEM_TIMEOUT"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    {ERROR_NO_SYSTEM_RESOURCES, "ERROR_NO_SYSTEM_RESOURCES"},
};

// The longest a moment may hold the main thread: the init string's bounded write, the listener's
// bounded stop, and slack for a loaded machine.
constexpr DWORD moment_bound_ms = init_write_timeout_ms + CSerialEx::CloseBoundMs + open_slack_ms;

class fault_matrix : public reliability_port {
protected:
    void SetUp() override {
        reliability_port::SetUp();
        cfg_enabled = true;
        g_recovery_timing.first_delay_ms = 100;
        g_recovery_timing.probe_interval_ms = 100;
        g_recovery_timing.stable_ms = 0;  // no back-off between the cells
    }
    void TearDown() override {
        close_port();
        pump_for(50);
        g_recovery_timing = recovery_timing{};
        reliability_port::TearDown();
    }

    // What a cell showed: "said so" (an error line that names the port), "absorbed" (no line, and the
    // receiver kept working), or "not reached" (the moment never made the call).
    struct cell {
        std::string outcome;
        DWORD took_ms = 0;
    };

    void print(const char* moment, call which, const char* error, const cell& c) {
        std::printf("%-9s %-20s %-27s %-12s %5lu ms\n", moment, win32_faults::name_of(which), error, c.outcome.c_str(),
                    static_cast<unsigned long>(c.took_ms));
    }

    // Every error line since `from` names the port, but the init string's own line, which names none.
    void expect_error_lines_name_the_port(std::size_t from, bool* said_so) {
        *said_so = false;
        for (std::size_t i = from; i < lines().size(); ++i) {
            const std::string& line = lines()[i];
            if (line.rfind("Error: ", 0) != 0) continue;
            *said_so = true;
            if (line == "Error: foo_kavu: error while sending initialization string") continue;
            EXPECT_NE(line.find(com), std::string::npos) << "an error line that does not name the port: " << line;
        }
    }

    bool press_fires() {
        const std::size_t calls = host.playback.calls.size();
        if (!sim.send(volume_up_code)) return false;
        return pump_until([&] { return host.playback.calls.size() > calls; }, arrival_timeout_ms);
    }

    // The receiver works: open (ticking Enabled again where needed) and a press fires.
    void expect_working_again(bool reopen) {
        if (reopen || (!g_port.IsOpen() && !port_recovery_active())) {
            close_port();
            ASSERT_TRUE(sim.flush());
            host.clear_lines();  // the OK below is this open's
            open_port();
        }
        EXPECT_TRUE(pump_until([] { return g_port.IsOpen(); }, 3 * arrival_timeout_ms)) << joined_lines();
        pump_for(100);
        EXPECT_TRUE(press_fires()) << joined_lines();
    }
};

TEST_F(fault_matrix, the_open) {
    const call calls[] = {win32_faults::create_file,      win32_faults::get_file_type,    win32_faults::get_comm_state,
                          win32_faults::set_comm_state,   win32_faults::get_comm_timeouts, win32_faults::set_comm_timeouts,
                          win32_faults::write_file,       win32_faults::get_overlapped_result};
    for (const call which : calls) {
        for (const auto& error : driver_errors) {
            SCOPED_TRACE(std::string(win32_faults::name_of(which)) + " " + error.name);
            win32_faults faults;
            ASSERT_TRUE(sim.flush());
            faults.fail(which, error.code, 0, 1, which == win32_faults::create_file ? wide(com) : L"");
            const std::size_t from = lines().size();
            cell c;
            const DWORD start = GetTickCount();
            {
                hang_guard guard("open_port with a failing call", hang_limit_ms);
                open_port();
            }
            c.took_ms = GetTickCount() - start;
            EXPECT_LE(c.took_ms, moment_bound_ms);
            pump_for(100);
            bool said_so = false;
            expect_error_lines_name_the_port(from, &said_so);
            c.outcome = faults.failed(which) == 0 ? "not reached" : said_so ? "said so" : "absorbed";
            if (c.outcome == "absorbed") {
                EXPECT_TRUE(g_port.IsOpen()) << "a failure that closed the port without a word";
            }
            // A failed open is not retried: the user ticks Enabled again.
            faults.clear_failures();
            expect_working_again(said_so);
            print("open", which, error.name, c);
            close_port();
        }
    }
}

// A press: the code that was read before the failure still fires, and a port taken as lost comes
// back by itself.
TEST_F(fault_matrix, a_press) {
    const struct {
        call which;
        unsigned skip;  // calls that go through first: the read that brings the first code
    } calls[] = {{win32_faults::get_overlapped_result, 1}, {win32_faults::clear_comm_error, 0}, {win32_faults::read_file, 0}};
    for (const auto& c : calls) {
        for (const auto& error : driver_errors) {
            SCOPED_TRACE(std::string(win32_faults::name_of(c.which)) + " " + error.name);
            win32_faults faults;
            ASSERT_TRUE(sim.flush());
            host.clear_lines();  // the OK below is this open's
            open_port();
            ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms));
            pump_for(50);
            const std::size_t from = lines().size();
            faults.fail(c.which, error.code, c.skip, 1);
            cell result;
            const DWORD start = GetTickCount();
            EXPECT_TRUE(press_fires()) << "the code read before the failure was lost: " << joined_lines();
            // The next arrival meets a failure that the first one passed.
            if (faults.failed(c.which) == 0) {
                ASSERT_TRUE(sim.send(volume_up_code));
                pump_until([&] { return faults.failed(c.which) != 0; }, arrival_timeout_ms);
            }
            pump_for(200);
            result.took_ms = GetTickCount() - start;
            bool said_so = false;
            expect_error_lines_name_the_port(from, &said_so);
            result.outcome = faults.failed(c.which) == 0 ? "not reached" : said_so ? "said so" : "absorbed";
            faults.clear_failures();
            expect_working_again(false);
            print("press", c.which, error.name, result);
            close_port();
        }
    }
}

// The close: a driver whose cancel fails leaves the read pending; the close still returns within its
// bound and says so, and the read ends when the line next brings a byte.
TEST_F(fault_matrix, the_close) {
    for (const auto& error : driver_errors) {
        SCOPED_TRACE(error.name);
        win32_faults faults;
        ASSERT_TRUE(sim.flush());
        host.clear_lines();  // the OK below is this open's
        open_port();
        ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms));
        const std::size_t from = lines().size();
        faults.fail(win32_faults::cancel_io, error.code);
        cell c;
        c.took_ms = timed_close("close_port with a failing cancel");
        EXPECT_LE(c.took_ms, moment_bound_ms);
        EXPECT_FALSE(g_port.IsOpen());
        bool said_so = false;
        expect_error_lines_name_the_port(from, &said_so);
        c.outcome = faults.failed(win32_faults::cancel_io) == 0 ? "not reached" : said_so ? "said so" : "absorbed";
        // The read that the driver kept ends with the next byte, and its listener with it.
        ASSERT_TRUE(sim.send({0x00}));
        pump_for(300);
        faults.clear_failures();
        expect_working_again(true);
        print("close", win32_faults::cancel_io, error.name, c);
        close_port();
    }
}

// A recovery probe fails once while the device is back: the probing goes on, and reopens the port.
TEST_F(fault_matrix, a_recovery_probe) {
    const call calls[] = {win32_faults::create_file, win32_faults::get_file_type, win32_faults::get_comm_state};
    for (const call which : calls) {
        for (const auto& error : driver_errors) {
            SCOPED_TRACE(std::string(win32_faults::name_of(which)) + " " + error.name);
            win32_faults faults;
            ASSERT_TRUE(sim.flush());
            host.clear_lines();  // the OK below is this open's
            open_port();
            ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms));
            const std::size_t from = lines().size();
            ASSERT_TRUE(sim.unplug());
            ASSERT_TRUE(pump_until([] { return port_recovery_active(); }, arrival_timeout_ms)) << joined_lines();
            faults.fail(which, error.code, 0, 1, which == win32_faults::create_file ? wide(com) : L"");
            const DWORD start = GetTickCount();
            ASSERT_TRUE(sim.replug());
            EXPECT_TRUE(pump_until([] { return g_port.IsOpen(); }, 3 * arrival_timeout_ms)) << joined_lines();
            cell c;
            c.took_ms = GetTickCount() - start;
            bool said_so = false;
            expect_error_lines_name_the_port(from, &said_so);
            c.outcome = faults.failed(which) == 0 ? "not reached" : said_so ? "said so" : "absorbed";
            faults.clear_failures();
            expect_working_again(false);
            print("recovery", which, error.name, c);
            close_port();
        }
    }
}

}  // namespace
