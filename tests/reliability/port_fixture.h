// The receiver, the serial services and the page linked into a test, over the simulated receiver
// on a pseudo-terminal behind Wine's COM port (tests/with-sim). Each test ends with the port closed,
// and checks that the fault left nothing behind: no thread, no handle, no open port, no changed
// setting.
#pragma once
#include "line_stream.h"
#include "messages.h"
#include "process_state.h"
#include "prefs/page_fixture.h"

#include "receiver/code_window.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "settings/settings.h"
#include "support/sim_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace reliability {

// A COM name as the fault layer takes it.
inline std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

using bytes = sim_client::bytes;

// Wide margins: the tests share the machine with others, and only a real fault may fail them.
inline constexpr DWORD arrival_timeout_ms = 5000;  // a byte from the simulator is handled by the component
inline constexpr DWORD close_bound_ms = 3000;      // close_port; the listener's own stop needs at most ~1 s
inline constexpr DWORD hang_limit_ms = 20000;      // a call still running after this is taken as hanging
inline constexpr DWORD quiet_after_close_ms = 200; // watching that nothing is handled after the close
// open_port bounds the init-string write (receiver/port_connection.cpp); what it may take beyond that.
inline constexpr DWORD init_write_timeout_ms = 2000;
inline constexpr DWORD open_slack_ms = 1500;

// The code the streams carry: the simulator's volume-up button. Volume commands repeat without the
// command delay, so every code of a stream is dispatched.
inline const bytes volume_up_code = {0x20, 0xDF, 0x09, 0xF6};

class reliability_port : public page_fixture {
protected:
    void SetUp() override {
        page_fixture::SetUp();
        start_hang_watch();
        ASSERT_TRUE(sim.connected()) << "no receiver simulator (run through tests/with-sim): " << sim.error();
        com = narrow(sim_client::com_name());
        ASSERT_FALSE(com.empty());
        cfg_port.set_string(com.c_str());
        cfg_startupdelay = 0;
        cfg_commanddelay = 0;
        t_ircodes codes = cfg_ircodes;
        std::memcpy(codes.slots[t_ircodes::volume_up], volume_up_code.data(), volume_up_code.size());
        cfg_ircodes = codes;

        // One whole open and close first: Wine and the C++ run time set up some things on first
        // use (the first listener thread, the first serial wait) and keep them; those are not the
        // component's to give back. The trace is there for the same reason: GoogleTest starts a
        // thread of its own the first time a thread uses its per-thread state (a trace, a failure).
        SCOPED_TRACE("warming up");
        // GoogleTest also reports each failure through OutputDebugString, whose first call opens
        // handles that Wine keeps; a failure must not show up again as a leak.
        OutputDebugStringA("reliability: warming up\n");
        ASSERT_TRUE(sim.flush());
        open_port();
        ASSERT_TRUE(g_port.IsOpen()) << joined_lines();
        ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms))
            << joined_lines();
        timed_close("close_port while warming up");
        pump_for(50);
        host.clear_lines();
        host.playback.calls.clear();
        remember_state();
    }

    void TearDown() override {
        sim.hold(false);
        page_fixture::TearDown();
    }

    // The baseline that expect_nothing_left_behind compares with: the port is closed here.
    void remember_state() {
        settings_before = settings_snapshot::take();
        state_before = process_state::now();
    }

    void expect_nothing_left_behind() {
        close_page();
        pump_for(50);
        EXPECT_EQ(g_port.GetCommHandle(), nullptr) << "the port is still open";
        const process_state after = process_state::now();
        EXPECT_TRUE(nothing_left_behind(state_before, after));
        EXPECT_EQ(settings_snapshot::take(), settings_before);
    }

    // close_port under the hang guard; how long it took.
    DWORD timed_close(const char* what) {
        const DWORD start = GetTickCount();
        {
            hang_guard guard(what, hang_limit_ms);
            close_port();
        }
        return GetTickCount() - start;
    }

    // After the fault, the receiver is brought up as usual and a button press is handled.
    void expect_working_receiver() {
        ASSERT_TRUE(sim.flush());
        host.clear_lines();
        // Nothing is sent from here on until the button press: a code handled before it would be
        // one from before the close, kept somewhere on the way.
        const std::size_t calls = host.playback.calls.size();
        open_port();
        EXPECT_TRUE(has_line("foo_kavu: " + com + " opened successfully")) << joined_lines();
        EXPECT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms))
            << joined_lines();
        pump_for(quiet_after_close_ms);
        EXPECT_EQ(host.playback.calls.size(), calls) << "bytes from before the close were handled after the open";
        ASSERT_TRUE(sim.send(volume_up_code));
        EXPECT_TRUE(pump_until([&] { return host.playback.calls.size() > calls; }, arrival_timeout_ms))
            << joined_lines();
        EXPECT_LE(timed_close("close_port after the fault"), close_bound_ms);
    }

    std::size_t count_lines(const std::string& line) const {
        return static_cast<std::size_t>(std::count(lines().begin(), lines().end(), line));
    }
    bool has_line(const std::string& line) const { return count_lines(line) != 0; }
    std::size_t error_lines() const {
        return static_cast<std::size_t>(std::count_if(lines().begin(), lines().end(), [](const std::string& l) {
            return l.rfind("Error: ", 0) == 0;
        }));
    }
    std::string joined_lines(std::size_t last = 12) const {
        std::string all;
        const std::size_t from = lines().size() > last ? lines().size() - last : 0;
        for (std::size_t i = from; i < lines().size(); ++i) all += lines()[i] + " | ";
        return all;
    }

    sim_client sim;
    std::string com;
    settings_snapshot settings_before{};
    process_state state_before;
};

}  // namespace reliability
