// The road of one button press over a real serial line: the simulated receiver writes the bytes to a
// pseudo-terminal, Wine's COM port and the listener thread bring them to the receiver window as a
// posted port notification, and the window procedure calls the player's playback control.
#include "receiver/code_window.h"
#include "receiver/dispatch.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "settings/settings.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_loop.h"
#include "tests/support/sim_client.h"
#include "test_window.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Generous: Wine polls the line about once a millisecond, but a loaded machine can be far slower.
constexpr DWORD arrival_timeout_ms = 10000;

class receiver_line : public ::testing::Test {
protected:
    fake_host host;
    sim_client sim;
    test_receiver_window made{L"kavu_receiver_line_test"};
    HWND window = made.get();

    void SetUp() override {
        ASSERT_TRUE(sim.connected()) << sim.error();
        ASSERT_NE(window, nullptr) << "no receiver window, error " << made.error();
        host.install();

        cfg_codelength = 4;
        cfg_commanddelay = 200;
        // What a port open does to the receiving state.
        g_code_window.capacity = effective_code_length();
        clear_code_window();
        g_last_command_time = 0;
        ok_received = false;
    }

    void TearDown() override {
        g_port.Close();
        cfg_ircodes = t_ircodes{};
    }

    static bool contains(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }

};

TEST_F(receiver_line, a_code_from_the_receiver_reaches_the_playback_control) {
    const sim_client::bytes play_code = {0x20, 0xDF, 0x01, 0xFE};
    t_ircodes codes = {};
    std::memcpy(codes.slots[t_ircodes::play], play_code.data(), play_code.size());
    cfg_ircodes = codes;

    const std::wstring com = sim_client::com_name();
    ASSERT_EQ(g_port.Open(com.c_str(), window, WM_KAVU_PORT, 0), 0) << "could not open the simulated port";
    ASSERT_EQ(g_port.Setup(9600, 8, NOPARITY, ONESTOPBIT), 0);

    // The init string; the simulated receiver answers "OK".
    DWORD written = 0;
    ASSERT_EQ(g_port.Write("IR", 2, &written), 0);
    ASSERT_TRUE(pump_until([&] { return contains(host.lines(), "foo_kavu: OK received"); }, arrival_timeout_ms))
        << "no reply within " << arrival_timeout_ms << " ms";

    // The trailing byte matches nothing; it only shows that a code inside a longer burst still fires.
    ASSERT_TRUE(sim.send({0x20, 0xDF, 0x01, 0xFE, 0x55}));
    ASSERT_TRUE(pump_until([&] { return contains(host.playback.calls, "start(1,0)"); }, arrival_timeout_ms))
        << "no play call within " << arrival_timeout_ms << " ms";
    EXPECT_EQ(host.playback.calls, (std::vector<std::string>{"is_paused", "start(1,0)"}));
    EXPECT_EQ(host.lines(),
              (std::vector<std::string>{"foo_kavu: OK received", "foo_kavu: play command received"}));
    EXPECT_EQ(host.playback.references, 0);
}

// A receiver has line settings of its own (here the simulator's 9600 baud, 8 data bits, no parity, 1
// stop bit). A port at other settings gets what a real line would bring it, bytes of other values and
// counts, so no code fires, and the receiver cannot read the init string, so no "OK" comes.
TEST_F(receiver_line, a_port_at_other_line_settings_than_the_receivers_gets_no_ok_and_no_code) {
    ASSERT_EQ(sim.command("line 9600 8 none 1").rfind("ok own=9600,8,none,1", 0), 0u);
    const sim_client::bytes play_code = {0x20, 0xDF, 0x01, 0xFE};
    t_ircodes codes = {};
    std::memcpy(codes.slots[t_ircodes::play], play_code.data(), play_code.size());
    cfg_ircodes = codes;
    const struct {
        const char* what;
        int baudrate, databits, parity, stopbits;
        bool works;
    } cases[] = {
        {"the receiver's own settings", 9600, 8, NOPARITY, ONESTOPBIT, true},
        {"1200 baud", 1200, 8, NOPARITY, ONESTOPBIT, false},
        {"19200 baud", 19200, 8, NOPARITY, ONESTOPBIT, false},
        {"7 data bits", 9600, 7, NOPARITY, ONESTOPBIT, false},
        {"1200 baud, 5 data bits and mark parity", 1200, 5, MARKPARITY, ONESTOPBIT, false},
    };
    const std::wstring com = sim_client::com_name();
    const std::string name(com.begin(), com.end());
    g_receiver_window = window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_settings_to_defaults();
        cfg_ircodes = codes;
        cfg_port.set_string(name.c_str());
        cfg_startupdelay = 0;
        cfg_commanddelay = 0;
        cfg_baudrate = c.baudrate;
        cfg_databits = c.databits;
        cfg_parity = c.parity;
        cfg_stopbits = c.stopbits;
        host.clear_lines();
        host.playback.calls.clear();
        ASSERT_TRUE(sim.flush());
        open_port();
        ASSERT_NE(g_port.GetCommHandle(), nullptr) << "the port did not open";
        const DWORD wait_ms = c.works ? arrival_timeout_ms : 1500;
        EXPECT_EQ(pump_until([&] { return contains(host.lines(), "foo_kavu: OK received"); }, wait_ms), c.works);
        ASSERT_TRUE(sim.send(play_code));
        EXPECT_EQ(pump_until([&] { return contains(host.playback.calls, "start(1,0)"); }, wait_ms), c.works)
            << testing::PrintToString(host.playback.calls);
        close_port();
    }
    g_receiver_window = nullptr;
    ASSERT_EQ(sim.command("line port").rfind("ok own=port", 0), 0u);
    reset_settings_to_defaults();
}

// A burst that arrives whole brings one notification from the listener; every code in it still fires.
TEST_F(receiver_line, every_code_of_a_burst_that_arrives_at_once_fires) {
    const sim_client::bytes seek_code = {0x20, 0xDF, 0x07, 0xF8};
    constexpr int presses = 20;
    t_ircodes codes = {};
    std::memcpy(codes.slots[t_ircodes::seek_forward], seek_code.data(), seek_code.size());
    cfg_ircodes = codes;
    ok_received = true;

    const std::wstring com = sim_client::com_name();
    ASSERT_EQ(g_port.Open(com.c_str(), window, WM_KAVU_PORT, 0), 0) << "could not open the simulated port";
    ASSERT_EQ(g_port.Setup(115200, 8, NOPARITY, ONESTOPBIT), 0);
    g_receiver_window = window;

    sim_client::bytes burst;
    for (int i = 0; i < presses; ++i) burst.insert(burst.end(), seek_code.begin(), seek_code.end());
    ASSERT_TRUE(sim.send(burst));
    const bool all = pump_until([&] {
        return std::count(host.playback.calls.begin(), host.playback.calls.end(), "seek(+5.0)") == presses;
    }, arrival_timeout_ms);
    g_receiver_window = nullptr;
    EXPECT_TRUE(all) << std::count(host.playback.calls.begin(), host.playback.calls.end(), "seek(+5.0)")
                     << " of " << presses << " seeks within " << arrival_timeout_ms << " ms";
}

// A damaged configuration can hold any number for a line setting. One that its field of the line
// state cannot hold is refused with the line setup's error line, and never cut down to another
// setting: a stored parity of 257 must not become odd parity, 264 data bits not 8.
TEST_F(receiver_line, a_stored_line_value_beyond_its_field_is_refused_never_cut) {
    const struct {
        const char* what;
        int baudrate, databits, parity, stopbits;
    } cases[] = {
        {"parity 257", 9600, 7, 257, ONESTOPBIT},
        {"data bits 264", 9600, 264, EVENPARITY, ONESTOPBIT},
        {"stop bits 258", 9600, 7, EVENPARITY, 258},
        {"baud rate -9600", -9600, 7, EVENPARITY, ONESTOPBIT},
    };
    const std::wstring com = sim_client::com_name();
    const std::string name(com.begin(), com.end());
    g_receiver_window = window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_settings_to_defaults();
        cfg_port.set_string(name.c_str());
        cfg_startupdelay = 0;
        cfg_initstring.set_string("");
        cfg_baudrate = c.baudrate;
        cfg_databits = c.databits;
        cfg_parity = c.parity;
        cfg_stopbits = c.stopbits;
        host.clear_lines();
        open_port();
        EXPECT_TRUE(contains(host.lines(), "Error: foo_kavu: can't modify port " + name + " settings"));
        ASSERT_NE(g_port.GetCommHandle(), nullptr) << "the port itself opens";
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(g_port.GetCommHandle(), &dcb));
        // The line keeps what the open gave it: none of the cut values, 7 data bits or even parity.
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        close_port();
    }
    g_receiver_window = nullptr;
    reset_settings_to_defaults();
}

}  // namespace
