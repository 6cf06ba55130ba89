// kavu-host's own remarks on what the component does with the simulated receiver (run by
// tests/with-sim): the code a learn button stored, a code that two commands hold, a port lost again
// as soon as it opens, and a playback volume that starts below full.
#include "host_process.h"
#include "stored_config.h"
#include "support/sim_client.h"
#include "tools/kavu-host/port_claim.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr unsigned start_timeout_ms = 30000;
constexpr unsigned line_timeout_ms = 10000;
constexpr unsigned exit_timeout_ms = 30000;
// The component probes a lost port about once a second (and backs off when it is lost again soon);
// a reopen is waited for this long.
constexpr unsigned reopen_timeout_ms = 20000;

const std::vector<std::uint8_t> play_code = {0x20, 0xdf, 0x01, 0xfe};

class kavu_host_with_receiver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.connected()) << "no simulator: " << sim.error();
        ASSERT_FALSE(com_name.empty()) << "KAVU_SIM_COM is not set; run through tests/with-sim";
        ASSERT_TRUE(sim.flush());
    }

    // kavu-host with the page open and the receiver enabled on the simulated port.
    void start(const std::vector<std::wstring>& more = {}) {
        std::vector<std::wstring> args = {L"--config", dir.file(L"kavu-host.cfg"), L"--prefs", L"--set", L"port=" + com_name,
                                          L"--set", L"enabled=1", L"--set", L"startupdelay=0", L"--set",
                                          L"commanddelay=200"};
        args.insert(args.end(), more.begin(), more.end());
        std::string error;
        ASSERT_TRUE(host.start(args, dir.path(), error)) << error;
        ASSERT_GE(host.wait_for_line("kavu-host: preferences open", start_timeout_ms), 0) << host.transcript();
        ASSERT_GE(host.wait_for_line("foo_kavu: " + com + " opened successfully", line_timeout_ms), 0) << host.transcript();
    }

    int after(const std::string& command) {
        const int from = static_cast<int>(host.lines().size());
        EXPECT_TRUE(host.send(command));
        return from;
    }

    // Presses a learn button, sends the code and waits for learning to end.
    int learn(const char* button, const char* learning_line, const std::vector<std::uint8_t>& code) {
        const int from = after(std::string("click ") + button);
        EXPECT_GE(host.wait_for_line(learning_line, line_timeout_ms, from), 0) << host.transcript();
        EXPECT_TRUE(sim.send(code));
        EXPECT_GE(host.wait_for_line("foo_kavu: learning mode off", line_timeout_ms, from), 0) << host.transcript();
        return from;
    }

    void quit_cleanly() {
        ASSERT_TRUE(host.send("quit"));
        DWORD code = 0;
        ASSERT_TRUE(host.wait_exit(exit_timeout_ms, code)) << host.transcript();
        EXPECT_EQ(code, 0u) << host.transcript();
    }

    sim_client sim;
    const std::wstring com_name = sim_client::com_name();
    const std::string com = narrow(com_name);
    temp_dir dir;
    host_process host;
};

TEST_F(kavu_host_with_receiver, after_learning_the_host_shows_the_code_stored_for_the_command) {
    start({L"--set", L"codelength=4"});
    const int from = learn("learn.volume-up", "foo_kavu: learning volume up button...", {0x11, 0x22, 0x33, 0x44});
    EXPECT_GE(host.wait_for_line("kavu-host: learned volume-up: 11 22 33 44", line_timeout_ms, from), 0) << host.transcript();
    EXPECT_LT(host.wait_for_prefix("kavu-host: warning", 500, from), 0) << host.transcript();
    quit_cleanly();
    // What it showed is what the component stored: volume up is slot 8 of the table.
    const auto records = stored::parse(read_file(dir.file(L"kavu-host.cfg")));
    const auto* codes = stored::find(records, stored::codes);
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(stored::bytes(codes->payload.begin() + 64, codes->payload.begin() + 68), (stored::bytes{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(kavu_host_with_receiver, a_learn_button_pressed_twice_without_a_code_says_that_nothing_was_learned) {
    start({L"--set", L"code.stop=0A0B0C0D"});
    int from = after("click learn.mute");
    ASSERT_GE(host.wait_for_line("foo_kavu: learning mute button...", line_timeout_ms, from), 0) << host.transcript();
    from = after("click learn.mute");
    EXPECT_GE(host.wait_for_line("kavu-host: learning mute ended; it has no code yet", line_timeout_ms, from), 0)
        << host.transcript();
    from = after("click learn.stop");
    ASSERT_GE(host.wait_for_line("foo_kavu: learning stop button...", line_timeout_ms, from), 0) << host.transcript();
    from = after("click learn.stop");
    EXPECT_GE(host.wait_for_line("kavu-host: learning stop ended; its code is still 0A 0B 0C 0D", line_timeout_ms, from), 0)
        << host.transcript();
    quit_cleanly();
}

struct shared_code_case {
    const char* name;
    const wchar_t* held;        // --set code.X=20DF01FE beforehand
    const char* button;         // the learn button pressed
    const char* learning_line;
    const char* learned;
    const char* warning;
};

void PrintTo(const shared_code_case& c, std::ostream* os) { *os << c.name; }

class kavu_host_shared_code : public kavu_host_with_receiver, public ::testing::WithParamInterface<shared_code_case> {};

// The comparison order is play, stop, next, random, previous, backward, forward, volume-up,
// volume-down, pause, mute: of two commands with one code, only the earlier can fire.
TEST_P(kavu_host_shared_code, is_warned_of_with_the_command_that_wins) {
    const shared_code_case& c = GetParam();
    start({L"--set", c.held});
    const int from = learn(c.button, c.learning_line, play_code);
    EXPECT_GE(host.wait_for_line(c.learned, line_timeout_ms, from), 0) << host.transcript();
    EXPECT_GE(host.wait_for_line(c.warning, line_timeout_ms, from), 0) << host.transcript();
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(
    cases, kavu_host_shared_code,
    ::testing::Values(
        shared_code_case{"the_earlier_command_holds_it", L"code.play=20DF01FE", "learn.stop",
                         "foo_kavu: learning stop button...", "kavu-host: learned stop: 20 DF 01 FE",
                         "kavu-host: warning: play holds the same code 20 DF 01 FE; play comes first in the comparison "
                         "order, so the button gives play, not stop; learn stop with another button"},
        shared_code_case{"the_learned_command_comes_first", L"code.mute=20DF01FE", "learn.pause",
                         "foo_kavu: learning pause button...", "kavu-host: learned pause: 20 DF 01 FE",
                         "kavu-host: warning: mute holds the same code 20 DF 01 FE; pause comes first in the "
                         "comparison order, so the button gives pause and mute can no longer fire; learn mute again "
                         "with another button"}),
    [](const ::testing::TestParamInfo<shared_code_case>& info) { return std::string(info.param.name); });

TEST_F(kavu_host_with_receiver, a_port_lost_again_as_soon_as_it_opens_is_explained_once) {
    start();
    const std::string lost = "Error: foo_kavu: lost port " + com;
    const std::string opened = "foo_kavu: " + com + " opened successfully";
    const std::string remark = "kavu-host: " + com + " was lost again ";

    ASSERT_TRUE(sim.unplug());
    int from = host.wait_for_line(lost, line_timeout_ms);
    ASSERT_GE(from, 0) << host.transcript();
    ASSERT_TRUE(sim.replug());
    from = host.wait_for_line(opened, reopen_timeout_ms, from);
    ASSERT_GE(from, 0) << host.transcript();
    EXPECT_LT(host.wait_for_prefix(remark, 0), 0) << "one loss is no pattern\n" << host.transcript();

    // Lost again a moment after the reopen: now it is one.
    ASSERT_TRUE(sim.unplug());
    from = host.wait_for_line(lost, line_timeout_ms, from);
    ASSERT_GE(from, 0) << host.transcript();
    const int said = host.wait_for_prefix(remark, line_timeout_ms, from);
    ASSERT_GE(said, 0) << host.transcript();
    const std::string text = host.lines()[static_cast<std::size_t>(said)].text;
    EXPECT_NE(text.find("s after it opened, twice in a row: the device opens, but reading from it fails at once"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("click enabled (untick Enabled) to stop it"), std::string::npos) << text;

    // Once for the run of losses: the next quick loss adds no second remark.
    ASSERT_TRUE(sim.replug());
    from = host.wait_for_line(opened, reopen_timeout_ms, from);
    ASSERT_GE(from, 0) << host.transcript();
    ASSERT_TRUE(sim.unplug());
    from = host.wait_for_line(lost, line_timeout_ms, from);
    ASSERT_GE(from, 0) << host.transcript();
    ASSERT_TRUE(sim.replug());
    ASSERT_GE(host.wait_for_line(opened, reopen_timeout_ms, from), 0) << host.transcript();
    EXPECT_LT(host.wait_for_prefix(remark, 0, said + 1), 0) << host.transcript();
    quit_cleanly();
}

TEST_F(kavu_host_with_receiver, a_volume_below_full_rises_with_volume_up_and_full_volume_says_so) {
    start({L"--volume", L"-2", L"--set", L"code.volume-up=20DF09F6"});
    const std::vector<std::uint8_t> volume_up = {0x20, 0xdf, 0x09, 0xf6};
    const struct {
        const char* shown;
    } presses[] = {{"playback: volume up -> -1.0 dB"}, {"playback: volume up -> 0.0 dB"},
                   {"playback: volume up -> 0.0 dB (already full volume)"}};
    for (const auto& press : presses) {
        const int from = static_cast<int>(host.lines().size());
        ASSERT_TRUE(sim.send(volume_up));
        EXPECT_GE(host.wait_for_line(press.shown, line_timeout_ms, from), 0) << host.transcript();
    }
    quit_cleanly();
}

// Wine lets a second program open a port that one holds, and the two then split the receiver's
// bytes; the project's programs refuse each other instead, unless told to share. The one that shares
// sends no init string, so that no reply comes while two programs read the line (under Wine one of
// them may then be told that the port went away).
TEST_F(kavu_host_with_receiver, a_second_kavu_host_is_refused_the_port_while_enabled_ticked_holds_it) {
    start();
    ASSERT_GE(host.wait_for_line("foo_kavu: OK received", line_timeout_ms), 0) << host.transcript();
    const auto run_second = [&](const std::vector<std::wstring>& more, DWORD& code) {
        host_process second;
        std::vector<std::wstring> args = {L"--config", dir.file(L"second.cfg"), L"--set", L"port=" + com_name,
                                          L"--set", L"enabled=1", L"--set", L"startupdelay=0", L"--quit-after", L"1500"};
        args.insert(args.end(), more.begin(), more.end());
        std::string error;
        EXPECT_TRUE(second.start(args, dir.path(), error)) << error;
        EXPECT_TRUE(second.wait_exit(exit_timeout_ms, code)) << second.transcript();
        return second.transcript();
    };
    DWORD code = 0;
    std::string second = run_second({}, code);
    EXPECT_EQ(code, 1u) << second;
    EXPECT_NE(second.find("kavu-host: " + com + " is held by kavu-host (pid "), std::string::npos) << second;
    EXPECT_NE(second.find("or give --share-port to open it anyway"), std::string::npos) << second;
    EXPECT_EQ(second.find("opening port"), std::string::npos) << "refused before the component is loaded\n" << second;

    second = run_second({L"--share-port", L"--set", L"initstring="}, code);
    EXPECT_EQ(code, 0u) << second;
    EXPECT_NE(second.find("kavu-host: warning: " + com + " is held by kavu-host (pid "), std::string::npos) << second;
    EXPECT_NE(second.find("foo_kavu: " + com + " opened successfully"), std::string::npos) << second;

    // Unticked, the first holds the port no longer (the close prints nothing; kavu-host looks twice a
    // second): its mark goes.
    const int from = after("click enabled");
    ASSERT_GE(host.wait_for_line("kavu-host: clicked enabled", line_timeout_ms, from), 0) << host.transcript();
    const ULONGLONG until = GetTickCount64() + line_timeout_ms;
    while (!kavu_host::port_holder(com_name).empty() && GetTickCount64() < until) Sleep(20);
    ASSERT_EQ(kavu_host::port_holder(com_name), "") << "the unticked host kept its mark\n" << host.transcript();
    second = run_second({}, code);
    EXPECT_EQ(code, 0u) << second;
    EXPECT_EQ(second.find("is held by"), std::string::npos) << second;
    EXPECT_NE(second.find("foo_kavu: " + com + " opened successfully"), std::string::npos) << second;
    quit_cleanly();
}

TEST_F(kavu_host_with_receiver, an_open_that_no_ok_answers_is_said_once_the_receiver_had_time_for_it) {
    const std::string remark = "kavu-host: no \"OK\" came from the receiver on " + com + " within 3 s of the open";
    start();
    ASSERT_GE(host.wait_for_line("foo_kavu: OK received", line_timeout_ms), 0) << host.transcript();
    EXPECT_LT(host.wait_for_prefix(remark, 4000), 0) << host.transcript();

    ASSERT_TRUE(sim.set_ok(false));
    int from = after("click enabled");
    ASSERT_GE(host.wait_for_line("kavu-host: clicked enabled", line_timeout_ms, from), 0) << host.transcript();
    from = after("click enabled");
    ASSERT_GE(host.wait_for_line("foo_kavu: " + com + " opened successfully", line_timeout_ms, from), 0) << host.transcript();
    const int said = host.wait_for_prefix(remark, line_timeout_ms, from);
    EXPECT_GE(said, 0) << host.transcript();
    if (said >= 0) {
        EXPECT_NE(host.lines()[static_cast<std::size_t>(said)].text.find("check the baud rate"), std::string::npos);
    }
    EXPECT_TRUE(sim.set_ok(true));
    quit_cleanly();
}

}  // namespace

namespace {

// The remote's one button bound to the player's Play or pause: the first press starts playback, the
// next pauses it, each run through the player's main-menu command.
TEST_F(kavu_host_with_receiver, one_button_bound_to_play_or_pause_starts_playback_and_then_pauses_it) {
    start({L"--bind", L"20DF02FD=menu.play-or-pause"});
    ASSERT_GE(host.wait_for_line("foo_kavu: OK received", line_timeout_ms), 0) << host.transcript();
    int from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(sim.send({0x20, 0xdf, 0x02, 0xfd}));
    EXPECT_GE(host.wait_for_line("foo_kavu: Playback / Play or pause command received", line_timeout_ms, from), 0)
        << host.transcript();
    EXPECT_GE(host.wait_for_line("playback: play or pause -> playing", line_timeout_ms, from), 0) << host.transcript();
    Sleep(400);  // past the command delay
    from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(sim.send({0x20, 0xdf, 0x02, 0xfd}));
    EXPECT_GE(host.wait_for_line("playback: play or pause -> paused", line_timeout_ms, from), 0) << host.transcript();
    quit_cleanly();
}

// The Buttons page driven by its controls' names, as the README's steps go: open the page from the
// kavu page, choose the command, press Add, then the remote's button; the binding learned there fires.
TEST_F(kavu_host_with_receiver, a_binding_is_learned_on_the_buttons_page_through_its_controls_names) {
    start();
    ASSERT_GE(host.wait_for_line("foo_kavu: OK received", line_timeout_ms), 0) << host.transcript();
    int from = after("page buttons");
    ASSERT_GE(host.wait_for_line("kavu-host: page Buttons open", line_timeout_ms, from), 0) << host.transcript();
    from = after("set command Playback / Play or pause");
    ASSERT_GE(host.wait_for_line("kavu-host: command set to Playback / Play or pause", line_timeout_ms, from), 0)
        << host.transcript();
    from = after("click add");
    ASSERT_GE(host.wait_for_line("foo_kavu: learning a button for Playback / Play or pause...", line_timeout_ms, from), 0)
        << host.transcript();
    ASSERT_TRUE(sim.send({0x20, 0xdf, 0x02, 0xfd}));
    // No second press: the page keeps the one code once its wait for one is over.
    ASSERT_GE(host.wait_for_line("foo_kavu: learned 20 DF 02 FD for Playback / Play or pause", line_timeout_ms, from), 0)
        << host.transcript();
    from = after("read bindings");
    const int row = host.wait_for_prefix("kavu-host: read bindings: 1 row; ", line_timeout_ms, from);
    ASSERT_GE(row, 0) << host.transcript();
    EXPECT_NE(host.lines()[static_cast<std::size_t>(row)].text.find("20 DF 02 FD"), std::string::npos) << host.transcript();
    // Past the command delay, the button plays.
    Sleep(400);
    from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(sim.send({0x20, 0xdf, 0x02, 0xfd}));
    EXPECT_GE(host.wait_for_line("playback: play or pause -> playing", line_timeout_ms, from), 0) << host.transcript();
    quit_cleanly();
}

}  // namespace
