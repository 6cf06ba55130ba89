#include "receiver_fixture.h"

#include <set>

namespace {

// The page's side of learning: which learn buttons are checked, and a learned message that runs the
// page's refresh in the enabled state, which runs the learning step.
struct fake_page {
    // These are static because g_learning_page gets plain functions with no object behind them.
    // They therefore outlive a test, and SetUp has to empty them. The released list is a vector so
    // that a button released twice shows up as two entries.
    static inline std::set<int> checked;
    static inline std::vector<int> released;
    static inline int learned_messages = 0;

    static bool is_checked(int id) { return checked.count(id) != 0; }
    static void release(int id) {
        // The button must be unchecked before learned() runs its step: a step resumes any button
        // still checked, so learning would start again right after the capture instead of ending.
        checked.erase(id);
        released.push_back(id);
    }
    static void learned() {
        ++learned_messages;
        learning_step();
    }
};

class receiver_learning : public receiver_test {
protected:
    void SetUp() override {
        // The base class goes first because it saves g_learning_page for TearDown to restore;
        // replacing the page before that would save the fake one and leave it in place for later
        // tests.
        receiver_test::SetUp();
        fake_page::checked.clear();
        fake_page::released.clear();
        fake_page::learned_messages = 0;
        g_learning_page = {fake_page::is_checked, fake_page::release, fake_page::learned};
    }

    // The user presses a learn button: it checks itself and the page refreshes.
    static void press(int button) {
        // Checked before the step, since the step finds the button by asking is_checked.
        fake_page::checked.insert(button);
        learning_step();
    }
};

// Fills a whole eight-byte slot with a nonzero value, so a four-byte capture shows both that it
// overwrites an old code and that it leaves the bytes after the code length alone.
const bytes filler = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};

// Every learn button, the target it sets, its line and the slot that its code goes to.
TEST_F(receiver_learning, each_learn_button_stores_the_code_in_its_commands_slot) {
    using s = t_ircodes;
    const struct {
        int button;
        std::int32_t target;
        const char* line;
        unsigned slot;
    } cases[] = {
        {1011, 1, "foo_kavu: learning play button...", s::play},
        {1012, 2, "foo_kavu: learning pause button...", s::pause},
        {1013, 3, "foo_kavu: learning stop button...", s::stop},
        {1015, 4, "foo_kavu: learning next track button...", s::next},
        {1016, 5, "foo_kavu: learning next random track button...", s::next_random},
        {1014, 6, "foo_kavu: learning previous track button...", s::previous},
        {1026, 7, "foo_kavu: learning forward seek button...", s::seek_forward},
        {1027, 8, "foo_kavu: learning backward seek button...", s::seek_backward},
        {1017, 9, "foo_kavu: learning volume up button...", s::volume_up},
        {1018, 10, "foo_kavu: learning volume down button...", s::volume_down},
        {1019, 11, "foo_kavu: learning mute button...", s::mute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        start_over();
        // start_over resets the receiver but not the fake page, so the page's records are cleared
        // separately for each case.
        fake_page::released.clear();
        fake_page::learned_messages = 0;
        learn(c.slot, filler);

        press(c.button);
        EXPECT_EQ(g_learning_target, c.target);
        EXPECT_EQ(console(), (lines{c.line}));

        // Moves the clock between press and capture, from 1000000 to 1000777, so that the time
        // checked below can only be that of the capture.
        scripted_line::now += 777;
        receive({0x01, 0x02, 0x03, 0x04});
        EXPECT_EQ(slot_bytes(c.slot), (bytes{0x01, 0x02, 0x03, 0x04, 0xAA, 0xAA, 0xAA, 0xAA}));
        for (unsigned other = 0; other < t_ircodes::slot_count; ++other) {
            if (other == c.slot) continue;
            EXPECT_EQ(slot_bytes(other), bytes(8, 0)) << "slot " << other << " changed";
        }
        EXPECT_EQ(fake_page::released, (std::vector<int>{c.button}));
        EXPECT_EQ(fake_page::learned_messages, 1);
        EXPECT_EQ(g_learning_target, 0);
        EXPECT_EQ(console(), (lines{c.line, "foo_kavu: learning mode off"}));
        EXPECT_TRUE(calls().empty()) << "a code was dispatched while learning";
        EXPECT_EQ(g_last_command_time, scripted_line::now);
        EXPECT_EQ(window(), (bytes{0x01, 0x02, 0x03, 0x04})) << "the capture keeps the learned bytes";
    }
}

TEST_F(receiver_learning, a_code_split_across_notifications_is_captured_at_the_end_of_the_second) {
    press(1011);
    receive({0x01, 0x02});
    // Two of four bytes have arrived: the window keeps them across notifications, and nothing is
    // stored or released until it is full.
    EXPECT_TRUE(fake_page::released.empty());
    EXPECT_EQ(slot_bytes(t_ircodes::play), bytes(8, 0));
    receive({0x03, 0x04});
    EXPECT_EQ(slot_bytes(t_ircodes::play), (bytes{0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(fake_page::released, (std::vector<int>{1011}));
}

// Zeros cannot be told from a slot never learned, so an all-zero capture keeps the slot's code, says
// so, and still ends learning as any capture does.
TEST_F(receiver_learning, an_all_zero_code_is_not_stored_and_the_console_says_why) {
    learn(t_ircodes::play, {0x20, 0xDF, 0x01, 0xFE});
    press(1011);
    receive({0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(slot_bytes(t_ircodes::play), (bytes{0x20, 0xDF, 0x01, 0xFE, 0, 0, 0, 0}));
    EXPECT_EQ(console(),
              (lines{"foo_kavu: learning play button...",
                     "foo_kavu: the code that arrived is all zeros, which cannot be told from no code; it is not used",
                     "foo_kavu: learning mode off"}));
    EXPECT_EQ(fake_page::released, (std::vector<int>{1011}));
    EXPECT_EQ(g_learning_target, 0);

    // A code with a zero in it is a code.
    press(1013);
    // Only a code whose bytes are all zero is refused; here the single 0x05 is enough, and the
    // zeros around it are stored as they are.
    receive({0x00, 0x00, 0x05, 0x00});
    EXPECT_EQ(slot_bytes(t_ircodes::stop), (bytes{0x00, 0x00, 0x05, 0x00, 0, 0, 0, 0}));
}

TEST_F(receiver_learning, a_longer_burst_stores_its_newest_bytes) {
    press(1011);
    receive({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    EXPECT_TRUE(still_queued().empty());
    // The window holds four bytes, so 0x01 and 0x02 drop out as 0x05 and 0x06 come in. The capture
    // waits until the burst is read; taking it at the fourth byte would have stored 01 02 03 04.
    EXPECT_EQ(slot_bytes(t_ircodes::play), (bytes{0x03, 0x04, 0x05, 0x06, 0, 0, 0, 0}));
    EXPECT_EQ(fake_page::learned_messages, 1);
}

TEST_F(receiver_learning, while_learning_nothing_is_dispatched_and_the_reply_is_just_bytes) {
    learn(t_ircodes::play, {0x01, 0x02, 0x03, 0x04});
    // Pressed, but the page never ends learning here: no learned message refresh.
    g_learning_page.send_learned_message = [] { ++fake_page::learned_messages; };
    press(1013);
    // These two bytes are the ASCII letters OK, which outside learning would count as the
    // receiver's reply.
    receive({0x4F, 0x4B});
    EXPECT_FALSE(ok_received);
    // The burst also contains the learned play code, which must not start playback. With the two
    // bytes from before, eight have arrived and the newest four, 03 04 4F 4B, are captured. The
    // first notification left the window half full, hence one learned message in total.
    receive({0x01, 0x02, 0x03, 0x04, 0x4F, 0x4B});
    EXPECT_TRUE(still_queued().empty()) << "learning reads every waiting byte";
    EXPECT_FALSE(ok_received);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(console(), (lines{"foo_kavu: learning stop button..."}));
    EXPECT_EQ(slot_bytes(t_ircodes::stop), (bytes{0x03, 0x04, 0x4F, 0x4B, 0, 0, 0, 0}));
    EXPECT_EQ(fake_page::learned_messages, 1);
}

TEST_F(receiver_learning, the_learning_step_prints_each_checked_button_and_the_last_in_its_order_wins) {
    const struct {
        std::set<int> checked;
        std::int32_t target;
        lines printed;
    } cases[] = {
        {{}, 0, {}},
        {{1011, 1012}, 2, {"foo_kavu: learning play button...", "foo_kavu: learning pause button..."}},
        // Stop is looked at before pause, next random before previous, backward before forward.
        {{1012, 1013}, 2, {"foo_kavu: learning stop button...", "foo_kavu: learning pause button..."}},
        {{1014, 1016},
         6,
         {"foo_kavu: learning next random track button...", "foo_kavu: learning previous track button..."}},
        {{1026, 1027}, 7, {"foo_kavu: learning backward seek button...", "foo_kavu: learning forward seek button..."}},
        {{1011, 1019}, 11, {"foo_kavu: learning play button...", "foo_kavu: learning mute button..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.checked));
        start_over();
        // Leaves one unmatched byte in the window, so the length check can tell a step that
        // started learning (0) from one that found no button and left the window alone (1).
        receive({0x77});
        // Set directly because press() runs a step after each button, while these cases need both
        // buttons checked before a single step.
        fake_page::checked = c.checked;
        learning_step();
        EXPECT_EQ(g_learning_target, c.target);
        EXPECT_EQ(console(), c.printed);
        EXPECT_EQ(g_code_window.length, c.target != 0 ? 0u : 1u) << "learning starts from an empty window";
    }
}

TEST_F(receiver_learning, a_step_while_learning_ends_it_first_and_resumes_a_button_still_checked) {
    press(1017);
    receive({0x01, 0x02});
    learning_step();
    EXPECT_EQ(console(), (lines{"foo_kavu: learning volume up button...", "foo_kavu: learning mode off",
                                "foo_kavu: learning volume up button..."}));
    EXPECT_EQ(g_learning_target, 9);
    // The two bytes received before the step are gone, so the resumed learning needs a full code
    // and cannot join them to later bytes.
    EXPECT_EQ(g_code_window.length, 0u);

    // Clicking the pressed button again before any code arrives.
    fake_page::checked.clear();
    learning_step();
    EXPECT_EQ(console().back(), "foo_kavu: learning mode off");
    EXPECT_EQ(g_learning_target, 0);
    EXPECT_EQ(slot_bytes(t_ircodes::volume_up), bytes(8, 0));
}

TEST_F(receiver_learning, a_code_within_the_command_delay_after_a_capture_is_not_dispatched) {
    const bytes code = {0x01, 0x02, 0x03, 0x04};
    press(1011);
    receive(code);
    ASSERT_EQ(g_learning_target, 0);
    const std::uint32_t captured_at = scripted_line::now;
    EXPECT_EQ(g_last_command_time, captured_at);

    scripted_line::now = captured_at + 100;
    receive(code);
    EXPECT_TRUE(calls().empty());
    // A new press: more than the command delay after the last repeat of the learned one.
    scripted_line::now = captured_at + 100 + 201;
    receive(code);
    EXPECT_EQ(calls(), (lines{"is_paused", "start(1,0)"}));
}

// A remote repeats the very code every 110 ms while its button is down. The learn button takes the
// first; none of the repeats fires the command just learned, however long the button is held, and
// the next press after it is let go fires once.
TEST_F(receiver_learning, the_repeats_of_a_held_press_do_not_fire_the_command_just_learned) {
    const bytes code = {0x20, 0xDF, 0x0C, 0xF3};
    for (std::uint32_t held_ms : {0u, 700u, 2000u}) {
        SCOPED_TRACE("held " + std::to_string(held_ms) + " ms");
        start_over();
        ok_received = true;
        fake_page::released.clear();
        press(1011);
        for (std::uint32_t t = 0; t <= held_ms; t += 110) {
            receive(code);
            scripted_line::now += 110;
        }
        EXPECT_EQ(slot_bytes(t_ircodes::play), (bytes{0x20, 0xDF, 0x0C, 0xF3, 0, 0, 0, 0}));
        EXPECT_EQ(fake_page::released, std::vector<int>{1011});
        EXPECT_TRUE(calls().empty()) << "a repeat of the learned press fired its command";
        EXPECT_EQ(console(), (lines{"foo_kavu: learning play button...", "foo_kavu: learning mode off"}));

        scripted_line::now += 300;  // let go, then pressed again
        receive(code);
        EXPECT_EQ(calls(), (lines{"is_paused", "start(1,0)"}));
        // That press held: its repeats follow the command delay again, once per delay.
        for (int i = 0; i < 3; ++i) {
            scripted_line::now += 110;
            receive(code);
        }
        EXPECT_EQ(calls().size(), 4u) << "one more play after the command delay, no more";
    }
}

TEST_F(receiver_learning, a_damaged_code_length_captures_eight_bytes) {
    for (int stored : {0, -1, 9, 1000}) {
        SCOPED_TRACE("stored code length " + std::to_string(stored));
        start_over();
        fake_page::released.clear();
        cfg_codelength = stored;
        // The window takes its capacity from the code length when the port opens, so the open is
        // repeated after the setting changes; start_over opened it with a length of 4.
        port_opened();
        press(1019);
        receive({1, 2, 3, 4});
        EXPECT_TRUE(fake_page::released.empty()) << "captured before eight bytes";
        // Nine bytes in all have arrived by now, one more than the window holds, so the 1 drops
        // out and 2 to 9 are stored.
        receive({5, 6, 7, 8, 9});
        EXPECT_EQ(slot_bytes(t_ircodes::mute), (bytes{2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(slot_bytes(t_ircodes::volume_down), bytes(8, 0)) << "the capture reached past its slot";
    }
}

TEST_F(receiver_learning, ending_learning_prints_only_when_it_was_on) {
    end_learning();
    EXPECT_TRUE(console().empty());
    press(1011);
    // Called without a step, so the button stays checked and is not released; only the target is
    // cleared, which is enough for the next code to be dispatched.
    end_learning();
    EXPECT_EQ(g_learning_target, 0);
    EXPECT_EQ(console(), (lines{"foo_kavu: learning play button...", "foo_kavu: learning mode off"}));
    // No capture follows: the bytes are dispatched again.
    learn(t_ircodes::play, {0x01, 0x02, 0x03, 0x04});
    receive({0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(calls(), (lines{"is_paused", "start(1,0)"}));
    EXPECT_TRUE(fake_page::released.empty());
}

}  // namespace
