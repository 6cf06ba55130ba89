// Every call that a Windows driver may fail, with each error drivers give, at each moment: the open,
// a press, the close and a recovery probe. One call fails at a time through the fault layer, at each
// of the places where the moment makes it (the first call of its kind, the second, ...); every other
// call is Wine's own on the simulated receiver's line. Each cell must make its fault happen, end
// without a hang, end as the table below says (an error line that names the port, or the fault
// absorbed without a word, where the table gives the reason), lose no code that was read, and leave
// a receiver that works again: by itself where the port was open and went away, after Enabled
// ticked again where the open failed. The matrix is printed.
#include "port_fixture.h"

#include "support/win32_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// What a cell shows: an error line that names the port, or nothing said and the receiver working on.
enum class outcome { said_so, absorbed };
const char* name_of(outcome o) { return o == outcome::said_so ? "said so" : "absorbed"; }

// One place where a moment makes a call: the calls of its kind that go through first, how many fail,
// and how the moment must end. A read's ERROR_OPERATION_ABORTED is what a line error gives while
// fAbortOnError is set, which the listener reads past: it may end otherwise than the other errors.
struct site {
    unsigned skip;
    unsigned times;
    outcome expected;
    outcome when_aborted;
    const char* what;  // the place, and for an absorbed fault why nothing needs saying
};
struct call_sites {
    call which;
    std::vector<site> sites;  // for the open and the close: all of them, in order
};

// The probing's own probe, held at a gate while the test puts the device back and arms the fault,
// so that the fault lands on a probe of the device that is back. Bounded, so that a failed test
// leaves no probe waiting for good.
HANDLE g_probe_gate = nullptr;
constexpr DWORD probe_gate_bound_ms = 10000;
CSerial::EPort gated_probe(const wchar_t* device) {
    WaitForSingleObject(g_probe_gate, probe_gate_bound_ms);
    return CSerial::CheckPort(device);
}

class fault_matrix : public reliability_port {
protected:
    void SetUp() override {
        reliability_port::SetUp();
        cfg_enabled = true;
        g_recovery_timing.first_delay_ms = 100;
        g_recovery_timing.probe_interval_ms = 100;
        g_recovery_timing.stable_ms = 0;  // no back-off between the cells
        g_probe_gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        ASSERT_NE(g_probe_gate, nullptr);
    }
    void TearDown() override {
        close_port();
        sim.set_ok(true);
        if (g_probe_gate) SetEvent(g_probe_gate);
        g_port_probe = &CSerial::CheckPort;
        pump_for(50);
        if (g_probe_gate) CloseHandle(g_probe_gate);
        g_probe_gate = nullptr;
        g_recovery_timing = recovery_timing{};
        reliability_port::TearDown();
    }

    struct cell {
        unsigned fired = 0;
        outcome seen = outcome::absorbed;
        DWORD took_ms = 0;
    };

    void print(const char* moment, call which, unsigned place, const char* error, const cell& c) {
        std::printf("%-9s %-20s #%u %-27s %-9s %5lu ms\n", moment, win32_faults::name_of(which), place + 1, error,
                    name_of(c.seen), static_cast<unsigned long>(c.took_ms));
    }

    // Every error line since `from` names the port, but the init string's own line, which names none.
    outcome error_lines_since(std::size_t from) {
        bool said_so = false;
        for (std::size_t i = from; i < lines().size(); ++i) {
            const std::string& line = lines()[i];
            if (line.rfind("Error: ", 0) != 0) continue;
            said_so = true;
            if (line == "Error: foo_kavu: error while sending initialization string") continue;
            EXPECT_NE(line.find(com), std::string::npos) << "an error line that does not name the port: " << line;
        }
        return said_so ? outcome::said_so : outcome::absorbed;
    }

    // The cell ended as the table says; a fault that never happened is a fault of the test's set-up
    // (or a call that bypasses the layer), never a pass.
    void expect_as_listed(const cell& c, const site& s, DWORD error) {
        EXPECT_EQ(c.fired, s.times) << "the fault never happened at " << s.what;
        const outcome expected = error == ERROR_OPERATION_ABORTED ? s.when_aborted : s.expected;
        EXPECT_EQ(name_of(c.seen), std::string(name_of(expected))) << s.what << ": " << joined_lines();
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

    // The open with one call failing at one place. The receiver does not answer meanwhile, so that
    // the listener makes no call of the open's kinds (the OK's read) while the open runs; and the
    // driver left fAbortOnError set, so that the open's clearing of it is among the places.
    cell open_with(call which, DWORD error, unsigned skip, unsigned times) {
        win32_faults faults;
        faults.abort_on_error_left_set(true);
        cell c;
        EXPECT_TRUE(sim.flush());
        EXPECT_TRUE(sim.set_ok(false));
        faults.fail(which, error, skip, times, which == win32_faults::create_file ? wide(com) : L"");
        const std::size_t from = lines().size();
        const DWORD start = GetTickCount();
        {
            hang_guard guard("open_port with a failing call", hang_limit_ms);
            open_port();
        }
        c.took_ms = GetTickCount() - start;
        c.fired = faults.failed(which);
        faults.clear_failures();
        EXPECT_LE(c.took_ms, moment_bound_ms);
        c.seen = error_lines_since(from);
        if (c.seen == outcome::absorbed) {
            EXPECT_TRUE(g_port.IsOpen()) << "a failure that closed the port without a word";
            EXPECT_FALSE(faults.abort_on_error_set()) << "an open that said nothing left reads aborting at line errors";
        }
        EXPECT_TRUE(sim.set_ok(true));
        // A failed open is not retried: the user ticks Enabled again.
        expect_working_again(c.seen == outcome::said_so);
        close_port();
        return c;
    }
};

TEST_F(fault_matrix, the_open) {
    const auto said = outcome::said_so;
    const auto absorbed = outcome::absorbed;
    const call_sites table[] = {
        {win32_faults::create_file, {{0, 1, said, said, "the open of the device"}}},
        {win32_faults::get_file_type, {{0, 1, said, said, "the check that it is a character device"}}},
        {win32_faults::get_comm_state,
         {{0, 1, said, said, "the check that it is a serial device"},
          {1, 1, absorbed, absorbed, "the read of fAbortOnError: the line setup clears it again"},
          {2, 1, said, said, "the line setup"},
          {3, 1, said, said, "the handshake setup"}}},
        {win32_faults::set_comm_state,
         {{0, 1, absorbed, absorbed, "the clearing of fAbortOnError: the line setup clears it again"},
          {1, 1, said, said, "the line setup"},
          {2, 1, said, said, "the handshake setup"}}},
        {win32_faults::get_comm_timeouts, {{0, 1, said, said, "the read of the time-outs"}}},
        {win32_faults::set_comm_timeouts, {{0, 1, said, said, "the read time-outs, without which a read never ends"}}},
        {win32_faults::write_file, {{0, 1, said, said, "the init string's write"}}},
        {win32_faults::get_overlapped_result, {{0, 1, said, said, "the init string's write result"}}},
    };
    for (const call_sites& entry : table) {
        for (unsigned place = 0; place < entry.sites.size(); ++place) {
            const site& s = entry.sites[place];
            for (const auto& error : driver_errors) {
                SCOPED_TRACE(std::string(win32_faults::name_of(entry.which)) + " #" + std::to_string(place + 1) + " " +
                             error.name);
                const cell c = open_with(entry.which, error.code, s.skip, s.times);
                print("open", entry.which, place, error.name, c);
                expect_as_listed(c, s, error.code);
                if (HasFailure()) return;  // one broken cell says enough; the rest would only add time
            }
        }
        // No place of the open is left out of the table.
        SCOPED_TRACE(std::string(win32_faults::name_of(entry.which)) + " after its last listed place");
        const cell beyond = open_with(entry.which, ERROR_GEN_FAILURE, static_cast<unsigned>(entry.sites.size()), 1);
        EXPECT_EQ(beyond.fired, 0u) << "the open makes this call at a place the table does not list";
        if (HasFailure()) return;
    }
}

// A press: the code that was read before the failure still fires, and a port taken as lost comes
// back by itself. The listener goes on calling for every arrival, so its places are those of one
// press and the next arrival.
TEST_F(fault_matrix, a_press) {
    const auto said = outcome::said_so;
    const auto absorbed = outcome::absorbed;
    const call_sites table[] = {
        {win32_faults::get_overlapped_result,
         {{1, 1, said, absorbed, "the read of the next arrival: a read that fails is a device that went away"}}},
        {win32_faults::clear_comm_error,
         {{0, 1, absorbed, absorbed, "the queue's state after a read: not known, so it is asked again before the next read"},
          {0, 2, said, said, "and the queue's state before the next read: the port no longer answers"}}},
        {win32_faults::read_file, {{0, 1, said, absorbed, "the start of the next read"}}},
    };
    for (const call_sites& entry : table) {
        for (unsigned place = 0; place < entry.sites.size(); ++place) {
            const site& s = entry.sites[place];
            for (const auto& error : driver_errors) {
                SCOPED_TRACE(std::string(win32_faults::name_of(entry.which)) + " #" + std::to_string(place + 1) + " " +
                             error.name);
                win32_faults faults;
                ASSERT_TRUE(sim.flush());
                host.clear_lines();  // the OK below is this open's
                open_port();
                ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms));
                pump_for(50);
                const std::size_t from = lines().size();
                faults.tap_reads(true);
                faults.fail(entry.which, error.code, s.skip, s.times);
                cell c;
                const DWORD start = GetTickCount();
                const bool fired = press_fires();
                // What the component was given to read up to the fault. The fault may land before the
                // press's code was read whole: a read that started before the press came, or the code
                // arriving in two parts (a loaded machine), the second meeting the fault. Such a code
                // was never read, and only the loss counts; a code read whole must fire.
                const win32_faults::read_tap tap = faults.take_tap();
                faults.tap_reads(false);
                const bool read_whole =
                    !tap.pieces.empty() && std::search(tap.pieces.front().bytes.begin(), tap.pieces.front().bytes.end(),
                                                       volume_up_code.begin(), volume_up_code.end()) !=
                                               tap.pieces.front().bytes.end();
                if (read_whole)
                    EXPECT_TRUE(fired) << "the code read before the failure was lost: " << joined_lines();
                else if (!fired)
                    std::printf("(the fault came before the press's code was read whole)\n");
                // The next arrival meets a failure that the first one passed.
                if (faults.failed(entry.which) < s.times) {
                    ASSERT_TRUE(sim.send(volume_up_code));
                    pump_until([&] { return faults.failed(entry.which) >= s.times; }, arrival_timeout_ms);
                }
                pump_for(200);
                c.took_ms = GetTickCount() - start;
                c.fired = faults.failed(entry.which);
                faults.clear_failures();
                c.seen = error_lines_since(from);
                print("press", entry.which, place, error.name, c);
                expect_as_listed(c, s, error.code);
                expect_working_again(false);
                close_port();
                if (HasFailure()) return;
            }
        }
    }
}

// The close: a driver whose cancel fails leaves the read pending; the close still returns within its
// bound and says so, and the read ends when the line next brings a byte.
TEST_F(fault_matrix, the_close) {
    const site cancel{0, 1, outcome::said_so, outcome::said_so,
                      "the listener's cancel of its read: the close stops waiting for it"};
    const auto close_with = [&](DWORD error, unsigned skip) {
        win32_faults faults;
        cell c;
        EXPECT_TRUE(sim.flush());
        host.clear_lines();  // the OK below is this open's
        open_port();
        EXPECT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms));
        const std::size_t from = lines().size();
        faults.fail(win32_faults::cancel_io, error, skip, 1);
        c.took_ms = timed_close("close_port with a failing cancel");
        c.fired = faults.failed(win32_faults::cancel_io);
        EXPECT_LE(c.took_ms, moment_bound_ms);
        EXPECT_FALSE(g_port.IsOpen());
        c.seen = error_lines_since(from);
        // The read that the driver kept ends with the next byte, and its listener with it.
        EXPECT_TRUE(sim.send({0x00}));
        pump_for(300);
        faults.clear_failures();
        expect_working_again(true);
        close_port();
        return c;
    };
    for (const auto& error : driver_errors) {
        SCOPED_TRACE(error.name);
        const cell c = close_with(error.code, cancel.skip);
        print("close", win32_faults::cancel_io, 0, error.name, c);
        expect_as_listed(c, cancel, error.code);
        if (HasFailure()) return;
    }
    SCOPED_TRACE("after the cancel");
    EXPECT_EQ(close_with(ERROR_GEN_FAILURE, 1).fired, 0u) << "the close cancels at a place the table does not list";
}

// A recovery probe fails once while the device is back: the probing goes on, and reopens the port.
// The lines are watched from after the loss's own line, and the fault is armed only once the device
// is back, while the probing waits at the gate.
TEST_F(fault_matrix, a_recovery_probe) {
    const site probe{0, 1, outcome::absorbed, outcome::absorbed,
                     "a probe of the device that is back: the next probe, an interval later, finds it"};
    const call calls[] = {win32_faults::create_file, win32_faults::get_file_type, win32_faults::get_comm_state};
    g_port_probe = gated_probe;
    for (const call which : calls) {
        for (const auto& error : driver_errors) {
            SCOPED_TRACE(std::string(win32_faults::name_of(which)) + " " + error.name);
            win32_faults faults;
            ASSERT_TRUE(sim.flush());
            host.clear_lines();  // the OK below is this open's
            open_port();
            ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms));
            ASSERT_TRUE(ResetEvent(g_probe_gate));
            ASSERT_TRUE(sim.unplug());
            ASSERT_TRUE(pump_until([] { return port_recovery_active(); }, arrival_timeout_ms)) << joined_lines();
            ASSERT_TRUE(has_line("Error: foo_kavu: lost port " + com)) << joined_lines();
            const std::size_t from = lines().size();
            ASSERT_TRUE(sim.replug());
            faults.fail(which, error.code, probe.skip, probe.times, which == win32_faults::create_file ? wide(com) : L"");
            const DWORD start = GetTickCount();
            ASSERT_TRUE(SetEvent(g_probe_gate));
            // A probing that gave up ends the matrix here, rather than once per cell.
            ASSERT_TRUE(pump_until([] { return g_port.IsOpen(); }, 3 * arrival_timeout_ms)) << joined_lines();
            cell c;
            c.took_ms = GetTickCount() - start;
            c.fired = faults.failed(which);
            faults.clear_failures();
            c.seen = error_lines_since(from);
            print("recovery", which, 0, error.name, c);
            expect_as_listed(c, probe, error.code);
            expect_working_again(false);
            close_port();
            if (HasFailure()) return;
        }
    }
}

}  // namespace
