// The bindings in the dispatch: after the eleven, in list order, under the same window, delay and
// reply rules; a binding of one of the eleven does what its row does, one of a main-menu command runs
// the player's command.
#include "host/menu_commands.h"
#include "receiver_fixture.h"
#include "settings/bindings.h"
#include "test_window.h"
#include "tests/support/message_loop.h"

namespace {

constexpr GUID play_or_pause = {0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}};
constexpr GUID volume_up = {0xa313e630, 0xa04a, 0x4ae8, {0xb5, 0xb4, 0x0a, 0x94, 0x4a, 0xc9, 0x64, 0xff}};
// SetUp leaves this GUID out of the fake command list, so a binding to it finds nothing until a
// test adds it. Its last eight bytes, 9 to 16, print in hex as 090A-0B0C0D0E0F10 in the console
// line expected below.
constexpr GUID removed = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
constexpr GUID root = {0x0c0c0c0c, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

bytes concat_bytes(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The two codes share their first two bytes, so only a comparison that reaches the third byte
// tells them apart.
const bytes code_a = {0x20, 0xDF, 0x01, 0xFE};
const bytes code_b = {0x20, 0xDF, 0x02, 0xFD};

class bindings_dispatch : public receiver_test {
protected:
    fake_menu_commands commands;
    fake_menu_group playback{mainmenu_groups::playback, root, "Playback"};
    // This group sits between the commands and Playback but has an empty name, and the expected
    // path "Playback / Play or pause" has no part for it.
    fake_menu_group controls{mainmenu_groups::playback_controls, mainmenu_groups::playback, "", false};

    void SetUp() override {
        receiver_test::SetUp();
        menu_commands::forget();
        commands.parent = mainmenu_groups::playback_controls;
        // The order matters: the tests and executed() use index 0 for volume up and index 1 for
        // play or pause.
        commands.commands = {{volume_up, "Volume up"}, {play_or_pause, "Play or pause"}};
        host.menu_commands = {&commands};
        host.menu_groups = {&playback, &controls};
        // With the reply taken as already received, the bytes 4F 4B get no special treatment; the
        // test of the reply sets this back to false.
        ok_received = true;
    }
    void TearDown() override {
        // The binding list is global, so rows left here would match codes in the next test.
        cfg_bindings.clear();
        // Must come before the reference check, which expects that nothing holds the fake commands
        // any more.
        menu_commands::forget();
        EXPECT_EQ(commands.references, 0);
        receiver_test::TearDown();
    }
    static void bind_menu(const bytes& code, const GUID& command, bool repeats) {
        // Value-initialised, so code bytes beyond those copied stay zero. The code must not be
        // longer than b.code.
        t_binding b{};
        std::memcpy(b.code, code.data(), code.size());
        b.kind = t_binding::main_menu;
        b.command = command;
        b.flags = repeats ? t_binding::repeats_while_held : 0;
        // A failed ASSERT returns from this helper only; the test goes on, marked as failed.
        ASSERT_TRUE(cfg_bindings.add(b));
    }
    static void bind_slot(const bytes& code, unsigned slot) {
        t_binding b{};
        std::memcpy(b.code, code.data(), code.size());
        b.kind = t_binding::eleven;
        b.slot = static_cast<std::uint8_t>(slot);
        ASSERT_TRUE(cfg_bindings.add(b));
    }
    int executed(unsigned index) const { return commands.commands[index].executed; }
};

TEST_F(bindings_dispatch, a_bound_main_menu_command_runs_once_with_its_path_and_starts_the_delay) {
    bind_menu(code_a, play_or_pause, false);
    receive(concat_bytes(code_a, {0x05}));
    EXPECT_EQ(console(), lines{"foo_kavu: Playback / Play or pause command received"});
    EXPECT_EQ(executed(1), 1);
    EXPECT_EQ(commands.bad_callbacks, 0);
    EXPECT_EQ(still_queued(), bytes{0x05}) << "the rest of the burst waits for the next notification";
    EXPECT_EQ(scripted_line::renotifications, 1);
    EXPECT_EQ(window(), bytes{});
    EXPECT_EQ(g_last_command_time, start_time);
    EXPECT_TRUE(calls().empty()) << "the playback control was called";

    // Held: within the command delay nothing fires; after it, the next press does.
    scripted_line::queue.clear();
    // 150 ms is within the 200 ms delay, so this code is read but not run. The next one comes 450
    // ms after the command that fired and runs.
    scripted_line::now += 150;
    receive(code_a);
    EXPECT_EQ(executed(1), 1);
    scripted_line::now += 300;
    receive(code_a);
    EXPECT_EQ(executed(1), 2);
}

// A command that opens a dialog runs a message loop on this thread: a code's first bytes arrive and are
// dispatched inside it, and the user removes the row that fired. The delay is still the fired
// binding's, and the bytes collected inside the loop are still there for the rest of the code.
TEST_F(bindings_dispatch, a_command_that_runs_a_modal_loop_keeps_its_delay_and_what_arrived_inside) {
    test_receiver_window receiver(L"kavu_modal_command_test_class");
    ASSERT_NE(receiver.get(), nullptr) << "no receiver window, error " << receiver.error();
    const bytes stop_code = {0x11, 0x22, 0x33, 0x44};
    learn(t_ircodes::stop, stop_code);
    bind_menu(code_a, play_or_pause, false);
    // This row repeats and play or pause does not. If the dispatch looked at row 0 again after the
    // command, it would find this one and set the last command time to 0 instead of start_time.
    bind_menu(code_b, volume_up, true);  // slides into the removed row's place
    bool loop_done = false;
    commands.during_execute = [&](t_uint32 index) {
        // Only play or pause, index 1, plays the part of the dialog.
        if (index != 1) return;
        queue({0x11, 0x22});
        ASSERT_TRUE(PostMessageW(receiver.get(), WM_USER, 1, 0));
        ASSERT_TRUE(cfg_bindings.remove(0));
        // Gives up after 2000 ms. A failed ASSERT above leaves only the lambda, so loop_done stays
        // false and the check after receive() stops the test.
        loop_done = pump_until([] { return scripted_line::queue.empty(); }, 2000);
    };
    receive(code_a);
    ASSERT_TRUE(loop_done) << "the notification posted inside the command was not handled";
    EXPECT_EQ(executed(1), 1);
    EXPECT_EQ(g_last_command_time, start_time) << "the delay was taken from the binding now in the removed row";
    // This holds only if the match empties the window before the command runs; emptied afterwards,
    // 11 22 would be lost and 33 44 could not complete the stop code.
    EXPECT_EQ(window(), (bytes{0x11, 0x22})) << "the bytes of the nested dispatch were thrown away";

    scripted_line::now += 300;
    receive({0x33, 0x44});
    EXPECT_EQ(console().back(), "foo_kavu: stop command received");
    EXPECT_EQ(calls(), lines{"stop"});
    EXPECT_EQ(executed(0), 0);
}

TEST_F(bindings_dispatch, a_repeating_binding_fires_with_every_code_and_starts_no_delay) {
    bind_menu(code_b, volume_up, true);
    for (int i = 0; i < 3; ++i) {
        receive(code_b);
        // 10 ms between codes is far inside the command delay, so a one-shot binding would run
        // only once here.
        scripted_line::now += 10;
    }
    EXPECT_EQ(executed(0), 3);
    EXPECT_EQ(g_last_command_time, 0u);
}

TEST_F(bindings_dispatch, the_eleven_come_first_then_the_bindings_in_list_order) {
    learn(t_ircodes::stop, code_a);
    bind_menu(code_a, play_or_pause, false);
    bind_menu(code_b, volume_up, true);
    bind_menu(code_b, play_or_pause, false);
    receive(code_a);
    EXPECT_EQ(console(), lines{"foo_kavu: stop command received"});
    EXPECT_EQ(executed(1), 0);
    // Stop is one-shot and started the delay; without this step code_b would be held back whatever
    // the list order.
    scripted_line::now += 1000;
    receive(code_b);
    EXPECT_EQ(executed(0), 1) << "the first binding of the code";
    EXPECT_EQ(executed(1), 0);
}

TEST_F(bindings_dispatch, a_second_code_for_one_of_the_eleven_does_what_its_row_does) {
    learn(t_ircodes::play, code_a);
    bind_slot(code_b, t_ircodes::play);
    bind_slot({0x11, 0x22, 0x33, 0x44}, t_ircodes::seek_forward);
    receive(code_b);
    EXPECT_EQ(console(), lines{"foo_kavu: play command received"});
    EXPECT_EQ(calls(), (lines{"is_paused", "start(1,0)"}));
    EXPECT_EQ(g_last_command_time, start_time) << "play is one-shot";
    scripted_line::now += 1000;
    receive({0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(calls().back(), "seek(+5.0)");
    // The seek does not just leave the time alone: it was start_time after play and is now 0.
    EXPECT_EQ(g_last_command_time, 0u) << "seek repeats";
}

TEST_F(bindings_dispatch, the_reply_comes_before_the_bindings_and_zeros_bind_nothing) {
    ok_received = false;
    // Bytes not yet received compare as zero, so this binding would match as soon as 4F 4B is in
    // the window. The reply has to be tested first.
    bind_menu({0x4F, 0x4B, 0x00, 0x00}, play_or_pause, false);
    bind_menu({0x00, 0x00, 0x00, 0x00}, volume_up, true);
    receive({0x4F, 0x4B});
    EXPECT_EQ(console(), lines{"foo_kavu: OK received"});
    // Parentheses make this twelve zero bytes, enough to fill the four-byte window three times
    // over.
    receive(bytes(12, 0x00));
    EXPECT_EQ(executed(0) + executed(1), 0);
    EXPECT_EQ(console().size(), 1u);
}

TEST_F(bindings_dispatch, only_the_code_length_counts_and_the_window_slides_onto_the_code) {
    cfg_codelength = 2;
    // The new length takes effect at the port open, which also makes the dispatch wait for the
    // reply again; hence the next line.
    port_opened();
    ok_received = true;
    bind_menu({0x20, 0xDF, 0x77, 0x77}, play_or_pause, false);
    // The two-byte window holds 99 20, then slides to 20 DF and matches; the 77 77 of the binding
    // takes no part.
    receive({0x99, 0x20, 0xDF});
    EXPECT_EQ(executed(1), 1);
}

TEST_F(bindings_dispatch, a_removed_or_disabled_command_fires_nothing_and_the_console_says_so) {
    bind_menu(code_a, removed, false);
    bind_menu(code_b, play_or_pause, false);
    receive(code_a);
    commands.commands[1].flags = mainmenu_commands::flag_disabled;
    scripted_line::now += 1000;
    receive(code_b);
    EXPECT_EQ(executed(1), 0);
    // A missing command prints its GUID and no "received" line, while a disabled one is still
    // found, so its path is printed before the refusal.
    EXPECT_EQ(console(), (lines{"foo_kavu: no command {01020304-0506-0708-090A-0B0C0D0E0F10} in this player",
                                "foo_kavu: Playback / Play or pause command received",
                                "foo_kavu: Playback / Play or pause is disabled in the player; it is not run"}));
    // The component came back: found again, and run.
    commands.commands.push_back({removed, "Back"});
    commands.commands[1].flags = 0;
    scripted_line::now += 1000;
    receive(code_a);
    // The command was appended, so it has index 2 and the first two keep their places.
    EXPECT_EQ(commands.commands[2].executed, 1);
}

}  // namespace
