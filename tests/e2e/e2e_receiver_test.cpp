// The whole road, with the simulated receiver on a serial line (a pseudo-terminal mapped as a COM
// port): kavu-host.exe loads foo_kavu.dll, the component opens the configured port, sends the init
// string, recognises the reply, dispatches learned codes to the host's playback, and closes the port
// at quit. Also the faults it must survive: a missing port, values the system refuses, extreme
// startup delays and a line that never lets the init string through.
#include "component_loader.h"
#include "host_process.h"
#include "stored_config.h"
#include "support/sim_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr unsigned start_timeout_ms = 30000;
constexpr unsigned line_timeout_ms = 10000;
constexpr unsigned exit_timeout_ms = 30000;
// Lines pass through Wine's pipes and the reader thread; a timing check allows this much either way.
constexpr ULONGLONG timing_slack_ms = 150;
// The bounds that open_port keeps to (receiver/port_connection.cpp).
constexpr ULONGLONG startup_delay_cap_ms = 10000;
constexpr ULONGLONG init_write_timeout_ms = 2000;

bool is_component_line(const std::string& line) {
    return line.compare(0, 10, "foo_kavu: ") == 0 || line.compare(0, 17, "Error: foo_kavu: ") == 0;
}

class receiver_e2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.connected()) << "no simulator: " << sim.error();
        ASSERT_FALSE(com_name.empty()) << "KAVU_SIM_COM is not set; run through tests/with-sim";
    }
    void TearDown() override { sim.hold(false); }

    std::wstring config() const { return dir.file(L"kavu-host.cfg"); }
    std::wstring set(const std::string& assignment) const { return std::wstring(assignment.begin(), assignment.end()); }

    // Starts kavu-host with the simulator's port configured and waits for its start notification to
    // have returned (that is, for open_port to be done).
    void start(std::vector<std::string> assignments) {
        std::vector<std::wstring> args = {L"--config", config(), L"--set", L"port=" + com_name};
        for (const std::string& a : assignments) {
            args.push_back(L"--set");
            args.push_back(set(a));
        }
        std::string error;
        ASSERT_TRUE(host.start(args, dir.path(), error)) << error;
        ASSERT_GE(host.wait_for_line("kavu-host: started", start_timeout_ms), 0) << host.transcript();
    }

    int line_index(const std::string& text, unsigned timeout_ms = line_timeout_ms, int from = 0) {
        return host.wait_for_line(text, timeout_ms, from);
    }
    ULONGLONG line_time(int index) const { return host.lines()[static_cast<std::size_t>(index)].at_ms; }

    void quit_cleanly() {
        ASSERT_TRUE(host.send("quit"));
        DWORD code = 0;
        ASSERT_TRUE(host.wait_exit(exit_timeout_ms, code)) << host.transcript();
        EXPECT_EQ(code, 0u) << host.transcript();
    }

    std::vector<std::string> component_lines() const {
        std::vector<std::string> out;
        for (const auto& l : host.lines())
            if (is_component_line(l.text)) out.push_back(l.text);
        return out;
    }

    sim_client sim;
    const std::wstring com_name = sim_client::com_name();
    const std::string com = narrow(com_name);
    temp_dir dir;
    host_process host;
};

TEST_F(receiver_e2e, an_enabled_configuration_opens_the_port_and_sends_exactly_the_init_string_after_the_startup_delay) {
    constexpr ULONGLONG delay_ms = 1000;
    start({"enabled=1", "startupdelay=" + std::to_string(delay_ms)});
    const int opening = line_index("foo_kavu: opening port " + com);
    ASSERT_GE(opening, 0) << host.transcript();
    const int opened = line_index("foo_kavu: " + com + " opened successfully", line_timeout_ms, opening);
    ASSERT_GE(opened, 0) << host.transcript();
    EXPECT_GE(line_time(opened) - line_time(opening), delay_ms - timing_slack_ms) << "the init string came before the delay";

    EXPECT_EQ(to_hex(sim.received(2)), "4952");  // "IR", no terminator, no line end
    EXPECT_GE(line_index("foo_kavu: OK received"), 0) << host.transcript();
    EXPECT_EQ(to_hex(sim.received(3, 500)), "4952") << "more than the init string was sent";
    EXPECT_THAT(component_lines(), ElementsAre("foo_kavu: opening port " + com, "foo_kavu: " + com + " opened successfully",
                                               "foo_kavu: OK received"));
    quit_cleanly();
}

TEST_F(receiver_e2e, a_learned_code_from_the_configuration_starts_playback_in_the_host) {
    start({"enabled=1", "startupdelay=0", "code.play=0A0B0C0D"});
    ASSERT_GE(line_index("foo_kavu: OK received"), 0) << host.transcript();
    ASSERT_TRUE(sim.send({0x0a, 0x0b, 0x0c, 0x0d}));
    const int received = line_index("foo_kavu: play command received");
    ASSERT_GE(received, 0) << host.transcript();
    EXPECT_GE(line_index("playback: play -> playing", line_timeout_ms, received), 0) << host.transcript();
    const int from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(host.send("status"));
    EXPECT_GE(line_index("kavu-host: status: playing, position 0.0 s, volume -10.0 dB, mute off", line_timeout_ms, from), 0)
        << host.transcript();
    quit_cleanly();
}

TEST_F(receiver_e2e, quit_closes_the_port_and_the_component_prints_nothing_more) {
    start({"enabled=1", "startupdelay=0", "code.play=0A0B0C0D"});
    ASSERT_GE(line_index("foo_kavu: OK received"), 0) << host.transcript();
    const std::size_t before = component_lines().size();
    quit_cleanly();
    ASSERT_GE(line_index("kavu-host: stopped", 0), 0) << host.transcript();
    EXPECT_EQ(component_lines().size(), before) << host.transcript();
    // The configuration written back after the quit is whole.
    bool complete = false;
    EXPECT_EQ(stored::parse(read_file(config()), &complete).size(), 14u);
    EXPECT_TRUE(complete);
}

// In the test's own process, so that the component can be watched after its quit notification.
TEST_F(receiver_e2e, after_the_quit_notification_codes_from_the_line_are_no_longer_handled) {
    fake_host player;
    loaded_component component(player);
    ASSERT_TRUE(component.loaded());
    stored::bytes codes(88, 0);
    const std::uint8_t play[] = {0x0a, 0x0b, 0x0c, 0x0d};
    std::copy(std::begin(play), std::end(play), codes.begin());
    component.start(stored::join({stored::record(stored::enabled, {1}), stored::record(stored::port, stored::text(com.c_str())),
                                  stored::record(stored::startupdelay, stored::int32(0)), stored::record(stored::codes, codes)}));
    auto has_line = [&](const char* line) {
        return [&player, line] {
            for (const std::string& l : player.lines())
                if (l == line) return true;
            return false;
        };
    };
    ASSERT_TRUE(pump_until(has_line("foo_kavu: OK received"), line_timeout_ms));
    ASSERT_TRUE(sim.send({0x0a, 0x0b, 0x0c, 0x0d}));
    ASSERT_TRUE(pump_until(has_line("foo_kavu: play command received"), line_timeout_ms)) << "the code is not handled at all";

    component.quit();
    player.clear_lines();
    player.playback.calls.clear();
    Sleep(300);  // past the command delay, so only a closed port can keep the code from firing
    ASSERT_TRUE(sim.send({0x0a, 0x0b, 0x0c, 0x0d}));
    pump_until([] { return false; }, 700);
    EXPECT_THAT(player.lines(), IsEmpty());
    EXPECT_THAT(player.playback.calls, IsEmpty());
}

TEST_F(receiver_e2e, a_missing_port_gives_the_opening_line_and_exactly_five_error_lines_one_saying_why) {
    std::string error;
    ASSERT_TRUE(host.start({L"--config", config(), L"--set", L"enabled=1", L"--set", L"port=COM251"}, dir.path(), error)) << error;
    ASSERT_GE(line_index("kavu-host: started", start_timeout_ms), 0) << host.transcript();
    quit_cleanly();
    EXPECT_THAT(component_lines(),
                ElementsAre("foo_kavu: opening port COM251", "Error: foo_kavu: can't open port COM251",
                            "Error: foo_kavu: there is no port COM251",
                            "Error: foo_kavu: can't modify port COM251 settings",
                            "Error: foo_kavu: can't modify port COM251 handshake setting",
                            "Error: foo_kavu: error while sending initialization string"));
}

struct refused_value {
    const char* name;
    std::vector<std::string> assignments;
    bool empty_port;
    std::vector<std::string> errors;  // %s stands for the port name
};

void PrintTo(const refused_value& c, std::ostream* os) { *os << c.name; }

class receiver_refused_value : public receiver_e2e, public ::testing::WithParamInterface<refused_value> {};

// Each refused step gives its own error line and nothing else changes: the host keeps running and quits
// cleanly, and no success line claims otherwise.
TEST_P(receiver_refused_value, gives_its_error_line_and_the_host_keeps_running) {
    std::vector<std::string> assignments = {"enabled=1", "startupdelay=0"};
    assignments.insert(assignments.end(), GetParam().assignments.begin(), GetParam().assignments.end());
    if (GetParam().empty_port) assignments.push_back("port=");  // the last --set wins
    start(assignments);
    const std::string port = GetParam().empty_port ? "" : com;

    std::vector<std::string> expected = {"foo_kavu: opening port " + port};
    for (std::string e : GetParam().errors) {
        const std::size_t at = e.find("%s");
        if (at != std::string::npos) e.replace(at, 2, port);
        expected.push_back(e);
    }
    const int from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(host.send("status"));
    ASSERT_GE(line_index("kavu-host: status: stopped, position 0.0 s, volume -10.0 dB, mute off", line_timeout_ms, from), 0)
        << host.transcript();
    quit_cleanly();
    std::vector<std::string> seen = component_lines();
    // The receiver may already have answered the init string on a port that opened.
    if (!seen.empty() && seen.back() == "foo_kavu: OK received") seen.pop_back();
    EXPECT_EQ(seen, expected) << host.transcript();
}

INSTANTIATE_TEST_SUITE_P(
    cases, receiver_refused_value,
    ::testing::Values(
        refused_value{"empty_port_name",
                      {},
                      true,
                      // The design's four lines, then why: no port was chosen (not "there is no port ").
                      {"Error: foo_kavu: can't open port %s", "Error: foo_kavu: can't modify port %s settings",
                       "Error: foo_kavu: can't modify port %s handshake setting",
                       "Error: foo_kavu: error while sending initialization string",
                       "Error: foo_kavu: no port is chosen"}},
        // Wine accepts any baud rate on a pseudo-terminal; nine data bits is a line value it refuses.
        refused_value{"line_value_the_driver_refuses", {"databits=9"}, false, {"Error: foo_kavu: can't modify port %s settings"}},
        refused_value{"flow_control_code_7", {"handshake=7"}, false, {"Error: foo_kavu: can't modify port %s handshake setting"}}),
    [](const ::testing::TestParamInfo<refused_value>& info) { return std::string(info.param.name); });

struct extreme_delay {
    const char* name;
    long long stored;
    ULONGLONG at_least_ms;
    ULONGLONG at_most_ms;
};

void PrintTo(const extreme_delay& c, std::ostream* os) { *os << c.name << " (" << c.stored << " ms)"; }

class receiver_extreme_delay : public receiver_e2e, public ::testing::WithParamInterface<extreme_delay> {};

// A pasted delay can be anything; the main thread must neither wait for ever nor wait for a negative
// number taken as almost fifty days.
TEST_P(receiver_extreme_delay, keeps_the_wait_bounded) {
    start({"enabled=1", "startupdelay=" + std::to_string(GetParam().stored)});
    const int opening = line_index("foo_kavu: opening port " + com, 0);
    const int opened = line_index("foo_kavu: " + com + " opened successfully", 0, opening);
    ASSERT_GE(opening, 0) << host.transcript();
    ASSERT_GE(opened, 0) << host.transcript();
    const ULONGLONG waited = line_time(opened) - line_time(opening);
    EXPECT_GE(waited + timing_slack_ms, GetParam().at_least_ms);
    EXPECT_LE(waited, GetParam().at_most_ms + timing_slack_ms);
    EXPECT_EQ(to_hex(sim.received(2)), "4952");
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(cases, receiver_extreme_delay,
                         ::testing::Values(extreme_delay{"negative", -5000, 0, 1000},
                                           extreme_delay{"huge", 2000000000, startup_delay_cap_ms, startup_delay_cap_ms + 2000}),
                         [](const ::testing::TestParamInfo<extreme_delay>& info) { return std::string(info.param.name); });

// Under hardware flow control a device that never lets data through would hold the init-string write,
// and with it the player's main thread, for good. The held simulator stops reading, and the init string
// is longer than the line's buffers, so the write cannot finish.
TEST_F(receiver_e2e, a_line_that_never_lets_the_init_string_through_does_not_hold_the_host) {
    ASSERT_TRUE(sim.hold(true));
    const stored::bytes long_init(256 * 1024, 'A');
    ASSERT_TRUE(write_file(config(), stored::record(stored::initstring, long_init)));
    start({"enabled=1", "startupdelay=0", "handshake=1"});
    const int opening = line_index("foo_kavu: opening port " + com, 0);
    const int failed = line_index("Error: foo_kavu: error while sending initialization string", 0, opening);
    ASSERT_GE(opening, 0) << host.transcript();
    ASSERT_GE(failed, 0) << host.transcript();
    const ULONGLONG waited = line_time(failed) - line_time(opening);
    EXPECT_GE(waited + timing_slack_ms, init_write_timeout_ms) << "the write gave up before its time-out";
    EXPECT_LE(waited, init_write_timeout_ms + 2000);
    EXPECT_LT(line_index("foo_kavu: " + com + " opened successfully", 0), 0);

    const int from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(host.send("status"));
    EXPECT_GE(line_index("kavu-host: status: stopped, position 0.0 s, volume -10.0 dB, mute off", line_timeout_ms, from), 0);
    quit_cleanly();
}

}  // namespace
