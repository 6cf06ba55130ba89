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

TEST_F(receiver_recovery, many_losses_and_returns_leave_no_thread_or_handle_behind) {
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
