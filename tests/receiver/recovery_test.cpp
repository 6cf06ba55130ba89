// A receiver whose device goes away while its port is open (the simulator's pseudo-terminal closed,
// as when a USB serial adapter is unplugged) and comes back at the same path, over Wine's real COM
// port, listener thread and receiver window.
#include "receiver/code_window.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "settings/settings.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_loop.h"
#include "tests/support/sim_client.h"
#include "test_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Generous: Wine polls the line about once a millisecond, but a loaded machine can be far slower.
constexpr DWORD arrival_timeout_ms = 10000;
// The probe runs once a second; the port is back after the next probe that finds it, plus the open.
// Wide, for a loaded machine; the usual figure is about one second.
constexpr DWORD return_timeout_ms = 5000;
// Long enough for several probes: what must not happen would have happened by then.
constexpr DWORD quiet_period_ms = 3000;
// Lose-and-return cycles for the leak check, and the threads and handles that Wine may still be
// winding down when the count is taken (its serial wait thread ends a little after the handle).
constexpr int leak_cycles = 50;
constexpr int thread_slack = 2;
constexpr DWORD handle_slack = 8;

const sim_client::bytes play_code = {0x20, 0xDF, 0x01, 0xFE};

int thread_count() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

DWORD handle_count() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class receiver_recovery : public ::testing::Test {
protected:
    fake_host host;
    sim_client sim;
    test_receiver_window made{L"kavu_receiver_recovery_test"};
    std::string com;

    void SetUp() override {
        ASSERT_TRUE(sim.connected()) << sim.error();
        ASSERT_NE(made.get(), nullptr) << "no receiver window, error " << made.error();
        g_receiver_window = made.get();
        com = narrow(sim_client::com_name());
        host.install();

        reset_settings_to_defaults();
        cfg_port.set_string(com.c_str());
        cfg_enabled = true;
        t_ircodes codes = {};
        std::memcpy(codes.slots[t_ircodes::play], play_code.data(), play_code.size());
        cfg_ircodes = codes;
    }

    void TearDown() override {
        close_port();
        g_receiver_window = nullptr;
        reset_settings_to_defaults();
        g_recovery_timing = recovery_timing{};
        g_port_probe = &CSerial::CheckPort;
    }

    // What the listener posts when the device goes away, for a device that is lost again whenever it
    // has been opened (a bridge whose wait fails at once, a flaky adapter).
    void report_loss() { PostMessageW(g_receiver_window, WM_KAVU_PORT_LOST, ERROR_BROKEN_PIPE, 0); }

    std::size_t count_lines(const std::string& line) const {
        return static_cast<std::size_t>(std::count(host.lines().begin(), host.lines().end(), line));
    }

    bool has_line(const std::string& line) const {
        return std::find(host.lines().begin(), host.lines().end(), line) != host.lines().end();
    }


    // open_port, as the start notification or the Enabled button runs it, until the reply arrived.
    void open_and_wait_for_reply() {
        open_port();
        ASSERT_TRUE(pump_until([&] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms))
            << "no reply from the simulated receiver";
        ASSERT_TRUE(has_line("foo_kavu: " + com + " opened successfully"));
    }

    void lose_port() {
        host.clear_lines();
        ASSERT_TRUE(sim.unplug());
        ASSERT_TRUE(pump_until([&] { return !host.lines().empty(); }, arrival_timeout_ms))
            << "the loss was not reported";
    }
};

TEST_F(receiver_recovery, a_lost_port_prints_one_error_line_closes_and_probes_quietly) {
    open_and_wait_for_reply();
    lose_port();
    pump_for(quiet_period_ms);
    EXPECT_THAT(host.lines(), ElementsAre("Error: foo_kavu: lost port " + com));
    EXPECT_EQ(g_port.GetCommHandle(), nullptr) << "the lost port is closed";
    EXPECT_TRUE(port_recovery_active());
    EXPECT_TRUE(cfg_enabled) << "Enabled stays on";
}

TEST_F(receiver_recovery, a_port_that_comes_back_is_opened_initialised_and_dispatches_again) {
    open_and_wait_for_reply();
    lose_port();
    ASSERT_TRUE(sim.clear());
    ASSERT_TRUE(sim.replug());
    host.clear_lines();

    const DWORD start = GetTickCount();
    ASSERT_TRUE(pump_until([&] { return has_line("foo_kavu: OK received"); }, return_timeout_ms))
        << "the port did not come back within " << return_timeout_ms << " ms";
    const DWORD took = GetTickCount() - start;
    EXPECT_THAT(host.lines(), ElementsAre("foo_kavu: opening port " + com, "foo_kavu: " + com + " opened successfully",
                                          "foo_kavu: OK received"))
        << "back after " << took << " ms";
    EXPECT_EQ(to_hex(sim.received(2)), to_hex({'I', 'R'})) << "the receiver is initialised again";
    EXPECT_FALSE(port_recovery_active()) << "a successful reopen ends the probing";

    ASSERT_TRUE(sim.send(play_code));
    EXPECT_TRUE(pump_until([&] { return has_line("foo_kavu: play command received"); }, arrival_timeout_ms));
    EXPECT_EQ(host.playback.state, fake_playback_control::playing);
}

TEST_F(receiver_recovery, clearing_enabled_while_lost_stops_the_probing) {
    open_and_wait_for_reply();
    lose_port();
    // What the page's Enabled button does when it is cleared.
    cfg_enabled = false;
    close_port();
    EXPECT_FALSE(port_recovery_active());
    ASSERT_TRUE(sim.replug());
    host.clear_lines();
    pump_for(quiet_period_ms);
    EXPECT_THAT(host.lines(), IsEmpty()) << "nothing reopened the port";
    EXPECT_EQ(g_port.GetCommHandle(), nullptr);
}

TEST_F(receiver_recovery, a_port_that_could_not_be_opened_is_not_retried) {
    cfg_port.set_string("COM251");  // mapped by no prefix
    open_port();
    host.clear_lines();
    pump_for(quiet_period_ms);
    EXPECT_THAT(host.lines(), IsEmpty());
    EXPECT_FALSE(port_recovery_active());
}

TEST_F(receiver_recovery, a_port_lost_again_at_once_after_each_reopen_backs_off_doubling_and_says_so_once) {
    g_recovery_timing.first_delay_ms = 100;
    g_recovery_timing.probe_interval_ms = 100;
    g_recovery_timing.max_delay_ms = 800;
    g_recovery_timing.stable_ms = 5000;
    cfg_startupdelay = 0;
    open_and_wait_for_reply();

    // From each loss to the next open: the first loss waits the first delay, each loss soon after a
    // reopen twice the wait before, up to the limit.
    const DWORD expected_ms[] = {100, 200, 400, 800, 800};
    const std::string opened = "foo_kavu: " + com + " opened successfully";
    for (std::size_t cycle = 0; cycle < sizeof expected_ms / sizeof expected_ms[0]; ++cycle) {
        const std::size_t opens_before = count_lines(opened);
        const DWORD lost_at = GetTickCount();
        report_loss();
        ASSERT_TRUE(pump_until([&] { return count_lines(opened) > opens_before; }, return_timeout_ms))
            << "cycle " << cycle << ": not opened again";
        const DWORD took = GetTickCount() - lost_at;
        // GetTickCount is coarse, and a loaded machine adds to every wait.
        EXPECT_GE(took + 20, expected_ms[cycle]) << "cycle " << cycle << ": opened again after " << took << " ms";
        EXPECT_LT(took, expected_ms[cycle] + 1000) << "cycle " << cycle << ": opened again after " << took << " ms";
    }
    EXPECT_EQ(count_lines("foo_kavu: port " + com + " keeps going away; trying it less often (at most every 0.8 s)"), 1u)
        << "the back-off is not told once";

    // A port that then stays open is taken as sound again: its next loss waits the first delay.
    g_recovery_timing.stable_ms = 0;
    report_loss();
    const std::size_t opens_before = count_lines(opened);
    const DWORD lost_at = GetTickCount();
    ASSERT_TRUE(pump_until([&] { return count_lines(opened) > opens_before; }, return_timeout_ms));
    EXPECT_LT(GetTickCount() - lost_at, 800u) << "the wait did not start over";
}

CSerial::EPort always_available(const wchar_t*) { return CSerial::EPortAvailable; }

// A device that the probe finds but that then does not open: each try prints its lines and waits the
// startup delay on the player's thread, so the tries come less and less often, as for a device that
// keeps going away, and the console says once why.
TEST_F(receiver_recovery, a_port_the_probe_finds_but_that_does_not_open_is_tried_less_and_less_often) {
    g_recovery_timing.first_delay_ms = 100;
    g_recovery_timing.probe_interval_ms = 100;
    g_recovery_timing.max_delay_ms = 800;
    cfg_startupdelay = 0;
    open_and_wait_for_reply();
    g_port_probe = always_available;  // the device is gone, but the probe says it is there
    lose_port();

    // From the loss to the first try, then from each failed try to the next one.
    const DWORD expected_ms[] = {100, 200, 400, 800, 800};
    const std::string opening = "foo_kavu: opening port " + com;
    DWORD since = GetTickCount();
    for (std::size_t attempt = 0; attempt < sizeof expected_ms / sizeof expected_ms[0]; ++attempt) {
        const std::size_t before = count_lines(opening);
        ASSERT_TRUE(pump_until([&] { return count_lines(opening) > before; }, return_timeout_ms))
            << "attempt " << attempt << " never came";
        const DWORD took = GetTickCount() - since;
        since = GetTickCount();
        EXPECT_GE(took + 20, expected_ms[attempt]) << "attempt " << attempt << " came after " << took << " ms";
        EXPECT_LT(took, expected_ms[attempt] + 1000) << "attempt " << attempt << " came after " << took << " ms";
        EXPECT_TRUE(has_line("Error: foo_kavu: can't open port " + com));
    }
    EXPECT_EQ(count_lines("foo_kavu: port " + com + " is there but does not open; trying it less often (at most every 0.8 s)"),
              1u);
    EXPECT_TRUE(port_recovery_active()) << "the recovery gave up";

    // Once the device is really back, it opens at the next try.
    g_port_probe = &CSerial::CheckPort;
    ASSERT_TRUE(sim.replug());
    EXPECT_TRUE(pump_until([&] { return has_line("foo_kavu: " + com + " opened successfully"); }, return_timeout_ms));
}

// Only the recovery's own reopen marks a port as reopened lately: the user's close and open (Enabled
// cleared and ticked) start afresh, so a loss after it waits the first delay and says nothing of a
// back-off.
TEST_F(receiver_recovery, a_reopen_by_the_user_never_counts_towards_the_back_off) {
    g_recovery_timing.first_delay_ms = 100;
    g_recovery_timing.probe_interval_ms = 100;
    g_recovery_timing.max_delay_ms = 3000;
    g_recovery_timing.stable_ms = 60000;
    cfg_startupdelay = 0;
    open_and_wait_for_reply();
    const std::string opened = "foo_kavu: " + com + " opened successfully";
    std::size_t opens = count_lines(opened);
    report_loss();
    ASSERT_TRUE(pump_until([&] { return count_lines(opened) > opens; }, return_timeout_ms)) << "not reopened";

    close_port();
    open_port();
    opens = count_lines(opened);
    const DWORD lost_at = GetTickCount();
    report_loss();
    ASSERT_TRUE(pump_until([&] { return count_lines(opened) > opens; }, return_timeout_ms)) << "not reopened";
    EXPECT_LT(GetTickCount() - lost_at, 150u + 500u) << "the user's reopen was taken for the recovery's";
    for (const std::string& line : host.lines()) EXPECT_EQ(line.find("less often"), std::string::npos) << line;
}

// The probe opens the device, which for some (an absent Bluetooth port) blocks for seconds: the
// player's thread must never wait for it.
TEST_F(receiver_recovery, a_probe_that_blocks_never_holds_the_main_thread) {
    g_recovery_timing.first_delay_ms = 50;
    g_recovery_timing.probe_interval_ms = 50;
    static volatile LONG probes = 0;
    probes = 0;
    g_port_probe = [](const wchar_t*) {
        InterlockedIncrement(&probes);
        Sleep(1500);
        return CSerial::EPortNotAvailable;
    };
    open_and_wait_for_reply();
    lose_port();

    // Whatever reaches the receiver window meanwhile is handled at once: the longest that handling
    // the window's messages takes is measured over several probes.
    const DWORD start = GetTickCount();
    DWORD slowest = 0;
    while (GetTickCount() - start < 3500) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            const DWORD dispatched = GetTickCount();
            TranslateMessage(&message);
            DispatchMessageW(&message);
            slowest = std::max<DWORD>(slowest, GetTickCount() - dispatched);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    EXPECT_LT(slowest, 250u) << "the main thread was held " << slowest << " ms";
    EXPECT_GE(probes, 2) << "the slow device was not probed";
    EXPECT_TRUE(port_recovery_active());
    // Clearing Enabled ends the probing without waiting for the probe under way.
    cfg_enabled = false;
    const DWORD close_start = GetTickCount();
    close_port();
    EXPECT_LT(GetTickCount() - close_start, 250u);
    EXPECT_FALSE(port_recovery_active());
}

// A message of the probing that comes late, or any other stale one, must not reopen a working port:
// Wine does not refuse the second open.
TEST_F(receiver_recovery, a_stale_return_or_timer_message_leaves_an_open_port_alone) {
    open_and_wait_for_reply();
    host.clear_lines();
    const HANDLE before = g_port.GetCommHandle();
    for (LPARAM probing = 0; probing < 4; ++probing) PostMessageW(g_receiver_window, WM_KAVU_PORT_BACK, 0, probing);
    PostMessageW(g_receiver_window, WM_TIMER, 1, 0);  // the id the probing's timer had
    pump_for(300);
    EXPECT_THAT(host.lines(), IsEmpty());
    EXPECT_EQ(g_port.GetCommHandle(), before);
}

// The threads of this process.
std::vector<DWORD> own_thread_ids() {
    std::vector<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

// A listener held by a driver that ignores the cancel of its read (here: suspended) must not hold
// the player at quit: the close is bounded, and the user is told.
TEST_F(receiver_recovery, a_listener_that_does_not_stop_in_time_is_left_and_the_console_says_so) {
    const std::vector<DWORD> before = own_thread_ids();
    open_and_wait_for_reply();
    pump_for(200);
    std::vector<DWORD> started;
    for (DWORD id : own_thread_ids())
        if (std::find(before.begin(), before.end(), id) == before.end()) started.push_back(id);
    ASSERT_EQ(started.size(), 1u) << "one listener thread";
    const HANDLE listener = OpenThread(THREAD_SUSPEND_RESUME | SYNCHRONIZE, FALSE, started.front());
    ASSERT_NE(listener, nullptr);
    SuspendThread(listener);

    host.clear_lines();
    const DWORD start = GetTickCount();
    close_port();
    EXPECT_LT(GetTickCount() - start, CSerialEx::CloseBoundMs + 2000);
    EXPECT_THAT(host.lines(), ElementsAre("Error: foo_kavu: port " + com + " did not stop in time; closed it anyway"));
    EXPECT_EQ(g_port.GetCommHandle(), nullptr);

    ResumeThread(listener);
    EXPECT_EQ(WaitForSingleObject(listener, 5000), WAIT_OBJECT_0) << "the listener did not end once free";
    CloseHandle(listener);
}

TEST_F(receiver_recovery, many_losses_and_returns_leave_no_thread_or_handle_behind) {
    // Quick cycles, and none of them taken for a flaky port.
    g_recovery_timing.first_delay_ms = 100;
    g_recovery_timing.probe_interval_ms = 100;
    g_recovery_timing.stable_ms = 0;
    // One cycle first, so that what Wine creates once (its serial wait thread, the probe's handles)
    // is in place before the counts are taken.
    open_and_wait_for_reply();
    lose_port();
    ASSERT_TRUE(sim.replug());
    ASSERT_TRUE(pump_until([&] { return g_port.GetCommHandle() != nullptr; }, return_timeout_ms));
    pump_for(200);
    const int threads_before = thread_count();
    const DWORD handles_before = handle_count();

    for (int cycle = 0; cycle < leak_cycles; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(lose_port()) << "cycle " << cycle;
        ASSERT_THAT(host.lines(), ElementsAre("Error: foo_kavu: lost port " + com)) << "cycle " << cycle;
        ASSERT_TRUE(sim.replug());
        // Back when the receiver has answered: its reply must not be taken for a line of the next loss.
        ASSERT_TRUE(pump_until([&] { return has_line("foo_kavu: OK received"); }, return_timeout_ms))
            << "cycle " << cycle << ": the port did not come back";
    }
    pump_for(200);
    EXPECT_LE(thread_count(), threads_before + thread_slack);
    EXPECT_LE(handle_count(), handles_before + handle_slack);
    close_port();
    EXPECT_FALSE(port_recovery_active());
}

}  // namespace
