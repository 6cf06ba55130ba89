// A line that brings nothing but errored bytes for a long while (noise, a receiver at another baud
// rate, a line break's zero bytes), over Wine's real COM port, listener thread and receiver window.
// A pseudo-terminal never reports line errors, so they are put into the notifications instead: the
// window's procedure sees every arrival of the noisy stretch with a framing error, as the listener
// reports such arrivals, and skips it as the receiver does.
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

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using ::testing::ElementsAre;

// Generous: Wine polls the line about once a millisecond, but a loaded machine can be far slower; the
// listener itself waits CSerialEx::ReaderGraceMs for a reader before it watches a full buffer's line.
constexpr DWORD arrival_timeout_ms = 10000 + CSerialEx::ReaderGraceMs;
// More than the listener holds: what a few seconds of noise at 9600 baud bring.
constexpr std::size_t noise_bytes = CSerialEx::BufferSize + 1000;
// Long enough for the simulator's bytes to have reached the listener.
constexpr DWORD noise_settle_ms = 1000;

const sim_client::bytes play_code = {0x20, 0xDF, 0x01, 0xFE};

volatile LONG g_noisy = 0;
// The notifications are held back, as when the player's thread is busy with a long burst.
volatile LONG g_held_back = 0;

LRESULT CALLBACK noisy_line_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KAVU_PORT && g_held_back) return 0;
    if (message == WM_KAVU_PORT && g_noisy) wparam = MAKEWPARAM(LOWORD(wparam) | EV_ERR, HIWORD(wparam) | CE_FRAME);
    return receiver_window_proc(window, message, wparam, lparam);
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class receiver_noisy_line : public ::testing::Test {
protected:
    fake_host host;
    sim_client sim;
    test_receiver_window made{L"kavu_receiver_noisy_line_test", noisy_line_proc};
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
        cfg_startupdelay = 0;
        // Only play is learned: every other slot holds zeros, which the noise is made of.
        t_ircodes codes = {};
        std::memcpy(codes.slots[t_ircodes::play], play_code.data(), play_code.size());
        cfg_ircodes = codes;

        ASSERT_TRUE(sim.flush());
        open_port();
        ASSERT_TRUE(pump_until([&] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms))
            << "no reply from the simulated receiver";
        host.clear_lines();
    }

    void TearDown() override {
        g_noisy = 0;
        g_held_back = 0;
        close_port();
        g_receiver_window = nullptr;
        reset_settings_to_defaults();
    }

    bool has_line(const std::string& line) const {
        return std::find(host.lines().begin(), host.lines().end(), line) != host.lines().end();
    }

    // Zero bytes, as a break delivers them, more than the listener holds, each arrival with an error.
    void noise() {
        InterlockedExchange(&g_noisy, 1);
        ASSERT_TRUE(sim.send(sim_client::bytes(noise_bytes, 0x00))) << sim.error();
        pump_for(noise_settle_ms);
        InterlockedExchange(&g_noisy, 0);
    }
};

TEST_F(receiver_noisy_line, a_clean_code_after_more_noise_than_the_listener_holds_is_dispatched_and_nothing_before_it) {
    noise();
    EXPECT_TRUE(host.lines().empty()) << "the noise was dispatched";
    ASSERT_TRUE(sim.send(play_code)) << sim.error();
    EXPECT_TRUE(pump_until([&] { return has_line("foo_kavu: play command received"); }, arrival_timeout_ms))
        << "the remote went deaf after the noise";
    EXPECT_THAT(host.lines(), ElementsAre("foo_kavu: play command received"));
    EXPECT_THAT(host.playback.calls, ElementsAre("is_paused", "start(1,0)"));
}

TEST_F(receiver_noisy_line, a_device_unplugged_after_more_noise_than_the_listener_holds_is_noticed) {
    noise();
    ASSERT_TRUE(sim.unplug());
    EXPECT_TRUE(pump_until([&] { return has_line("Error: foo_kavu: lost port " + com); }, arrival_timeout_ms))
        << "the loss was never noticed";
    EXPECT_EQ(g_port.GetCommHandle(), nullptr);
    ASSERT_TRUE(sim.replug());
}

// Codes that the listener had read when the device went are presses like any other: handled, not
// thrown away with the closed port, even when their notification comes after the loss.
TEST_F(receiver_noisy_line, codes_read_before_an_unplug_are_dispatched_before_the_port_is_closed) {
    t_ircodes codes = cfg_ircodes;
    const sim_client::bytes volume_up = {0x20, 0xDF, 0x09, 0xF6};
    std::memcpy(codes.slots[t_ircodes::volume_up], volume_up.data(), volume_up.size());
    cfg_ircodes = codes;
    InterlockedExchange(&g_held_back, 1);
    const sim_client::bytes three = {0x20, 0xDF, 0x09, 0xF6, 0x20, 0xDF, 0x09, 0xF6, 0x20, 0xDF, 0x09, 0xF6};
    ASSERT_TRUE(sim.send(three)) << sim.error();
    ASSERT_TRUE(pump_until([] { return g_port.BytesWaiting() == 12; }, arrival_timeout_ms))
        << "the listener holds " << g_port.BytesWaiting() << " bytes";
    ASSERT_TRUE(sim.unplug());
    EXPECT_TRUE(pump_until([&] { return has_line("Error: foo_kavu: lost port " + com); }, arrival_timeout_ms));
    EXPECT_THAT(host.lines(), ElementsAre("foo_kavu: volume up command received", "foo_kavu: volume up command received",
                                          "foo_kavu: volume up command received", "Error: foo_kavu: lost port " + com));
    ASSERT_TRUE(sim.replug());
}

}  // namespace
