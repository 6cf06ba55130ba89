#include "receiver_fixture.h"

#include <climits>

namespace {

using receiver_dispatch = receiver_test;

const bytes play_code = {0x01, 0x02, 0x03, 0x04};

// A code for each slot that no other slot holds and that is never all zeros.
bytes code_of(unsigned slot) {
    const std::uint8_t s = static_cast<std::uint8_t>(slot);
    return {static_cast<std::uint8_t>(0x10 + s), static_cast<std::uint8_t>(0x20 + s),
            static_cast<std::uint8_t>(0x30 + s), static_cast<std::uint8_t>(0x40 + s)};
}

TEST_F(receiver_dispatch, a_burst_fires_at_the_complete_code_and_leaves_the_rest_queued) {
    learn(t_ircodes::play, play_code);
    receive({0x01, 0x02, 0x03, 0x04, 0x05});
    EXPECT_EQ(console(), (lines{"foo_kavu: play command received"}));
    EXPECT_EQ(calls(), (lines{"is_paused", "start(1,0)"}));
    EXPECT_EQ(host.playback.state, fake_playback_control::playing);
    EXPECT_EQ(still_queued(), (bytes{0x05}));
    EXPECT_EQ(window(), bytes{});
    EXPECT_EQ(whole_storage(), bytes(8, 0)) << "a match empties the window";
    EXPECT_EQ(g_last_command_time, start_time);

    // The byte left behind arrives with the next notification and matches nothing.
    notify();
    EXPECT_EQ(window(), (bytes{0x05}));
    EXPECT_TRUE(still_queued().empty());
    EXPECT_EQ(console().size(), 1u);
}

// The listener reports only new arrivals: a burst that came in whole gets no second notification of
// its own, so the dispatch asks for one whenever it stopped reading early.
TEST_F(receiver_dispatch, a_notification_that_stops_early_asks_for_another_and_a_drained_one_does_not) {
    learn(t_ircodes::seek_forward, play_code);
    const struct {
        const char* what;
        bytes burst;
        int asked;
    } cases[] = {
        {"a match with bytes after it", {0x01, 0x02, 0x03, 0x04, 0x01}, 1},
        {"the reply", {0x4F, 0x4B, 0x01}, 1},
        {"bytes that match nothing", {0x07, 0x08}, 0},
        {"nothing waiting", {}, 0},
    };
    for (const auto& c : cases) {
        start_over();
        learn(t_ircodes::seek_forward, play_code);
        receive(c.burst);
        EXPECT_EQ(scripted_line::renotifications, c.asked) << c.what;
    }

    // Three codes in one burst: each further notification fires the next one, and the last drains.
    start_over();
    learn(t_ircodes::seek_forward, play_code);
    ok_received = true;
    receive({0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04});
    while (scripted_line::renotifications > 0) {
        --scripted_line::renotifications;
        notify();
    }
    EXPECT_EQ(calls(), (lines{"seek(+5.0)", "seek(+5.0)", "seek(+5.0)"}));
    EXPECT_TRUE(still_queued().empty());
}

TEST_F(receiver_dispatch, a_notification_with_nothing_waiting_changes_nothing) {
    learn(t_ircodes::play, play_code);
    receive({0x01});
    scripted_line::reads = 0;
    notify();
    EXPECT_EQ(scripted_line::reads, 1);
    EXPECT_EQ(window(), (bytes{0x01}));
    EXPECT_TRUE(console().empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(receiver_dispatch, the_first_byte_is_compared_with_zeros_after_it) {
    learn(t_ircodes::stop, {0x07, 0x00, 0x00, 0x00});
    learn(t_ircodes::play, play_code);
    receive({0x07, 0x08});
    EXPECT_EQ(console(), (lines{"foo_kavu: stop command received"}));
    EXPECT_EQ(still_queued(), (bytes{0x08}));
}

// A never-learned slot holds zeros, and so does an emptied window after one 0x00 (a line break
// delivers such bytes): zeros are no code, so nothing fires, however many slots were never learned.
TEST_F(receiver_dispatch, zero_bytes_fire_no_slot_that_was_never_learned) {
    using s = t_ircodes;
    const std::vector<std::vector<unsigned>> learned_sets = {
        {},
        {s::play},
        {s::play, s::stop, s::next},
        {s::play, s::stop, s::next, s::next_random, s::previous, s::seek_backward, s::seek_forward, s::volume_up,
         s::volume_down},
        {s::play, s::pause, s::stop, s::next, s::previous, s::next_random, s::seek_backward, s::seek_forward,
         s::volume_up, s::volume_down},
    };
    for (const auto& learned : learned_sets) {
        SCOPED_TRACE(::testing::PrintToString(learned));
        for (int code_length : {1, 4, 8}) {
            SCOPED_TRACE("code length " + std::to_string(code_length));
            start_over();
            cfg_codelength = code_length;
            port_opened();
            ok_received = true;
            for (unsigned slot : learned) learn(slot, code_of(slot));
            receive({0x00});
            EXPECT_TRUE(console().empty());
            // A line that brings nothing but zeros for long, then a clean code: only that code fires.
            receive(bytes(600, 0x00));
            EXPECT_TRUE(console().empty());
            EXPECT_TRUE(calls().empty());
            if (learned.empty()) continue;
            bytes code = code_of(learned.front());
            code.resize(static_cast<std::size_t>(code_length), 0x00);  // the slot's bytes that take part
            receive(code);
            EXPECT_EQ(console().size(), 1u) << "the clean code after the zeros did not fire alone";
        }
    }
}

// Only a slot whose compared bytes are all zero is no code: one byte followed by zeros is a code and
// fires at its first byte.
TEST_F(receiver_dispatch, a_learned_code_of_one_byte_and_zeros_fires_at_once) {
    learn(t_ircodes::next, {0x77, 0x00, 0x00, 0x00});
    receive({0x77});
    EXPECT_EQ(console(), (lines{"foo_kavu: next track command received"}));
    EXPECT_EQ(calls(), (lines{"start(2,0)"}));
}

TEST_F(receiver_dispatch, a_full_window_matches_once_the_oldest_byte_has_slid_out) {
    learn(t_ircodes::play, play_code);
    receive({0xAA, 0x01, 0x02, 0x03});
    EXPECT_TRUE(console().empty());
    EXPECT_EQ(window(), (bytes{0xAA, 0x01, 0x02, 0x03}));
    receive({0x04});
    EXPECT_EQ(console(), (lines{"foo_kavu: play command received"}));
}

TEST_F(receiver_dispatch, each_command_prints_its_line_and_calls_the_player) {
    using s = t_ircodes;
    using st = fake_playback_control::state_t;
    const std::uint32_t now = start_time;
    const struct {
        unsigned slot;
        st before;
        const char* line;
        lines calls;
        std::uint32_t last_command_time;  // 0 for the commands that repeat with every code
    } cases[] = {
        {s::play, st::stopped, "foo_kavu: play command received", {"is_paused", "start(1,0)"}, now},
        // Play resumes a paused player instead of starting the track again.
        {s::play, st::paused, "foo_kavu: play command received", {"is_paused", "is_paused", "pause(0)"}, now},
        {s::stop, st::playing, "foo_kavu: stop command received", {"stop"}, now},
        {s::next, st::playing, "foo_kavu: next track command received", {"start(2,0)"}, now},
        {s::next_random, st::playing, "foo_kavu: next random track command received", {"start(5,0)"}, now},
        {s::previous, st::playing, "foo_kavu: previous track command received", {"start(3,0)"}, now},
        {s::seek_backward, st::playing, "foo_kavu: seek backward command received", {"seek(-5.0)"}, 0},
        {s::seek_forward, st::playing, "foo_kavu: seek forward command received", {"seek(+5.0)"}, 0},
        {s::volume_up, st::playing, "foo_kavu: volume up command received", {"volume_up"}, 0},
        {s::volume_down, st::playing, "foo_kavu: volume down command received", {"volume_down"}, 0},
        {s::pause, st::playing, "foo_kavu: pause command received", {"is_paused", "pause(1)"}, now},
        {s::pause, st::paused, "foo_kavu: pause command received", {"is_paused", "pause(0)"}, now},
        {s::mute, st::playing, "foo_kavu: mute command received", {"mute"}, now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + std::string(c.before == st::paused ? " while paused" : ""));
        start_over();
        host.playback.state = c.before;
        g_last_command_time = 12345;
        learn(c.slot, code_of(c.slot));
        receive(code_of(c.slot));
        EXPECT_EQ(console(), (lines{c.line}));
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(g_last_command_time, c.last_command_time);
        EXPECT_EQ(g_code_window.length, 0u);
    }
}

// With one code in every slot, taking the winner out each time must reveal the comparison order:
// play, stop, next, next random, previous, seek backward, seek forward, volume up, volume down,
// pause, mute. So play wins over pause, stop over next and next random over previous.
TEST_F(receiver_dispatch, slots_that_share_a_code_fire_in_comparison_order) {
    using s = t_ircodes;
    const struct {
        unsigned slot;
        const char* line;
    } order[] = {
        {s::play, "foo_kavu: play command received"},
        {s::stop, "foo_kavu: stop command received"},
        {s::next, "foo_kavu: next track command received"},
        {s::next_random, "foo_kavu: next random track command received"},
        {s::previous, "foo_kavu: previous track command received"},
        {s::seek_backward, "foo_kavu: seek backward command received"},
        {s::seek_forward, "foo_kavu: seek forward command received"},
        {s::volume_up, "foo_kavu: volume up command received"},
        {s::volume_down, "foo_kavu: volume down command received"},
        {s::pause, "foo_kavu: pause command received"},
        {s::mute, "foo_kavu: mute command received"},
    };
    const bytes shared = {0x5A, 0x5B, 0x5C, 0x5D};
    for (unsigned slot = 0; slot < t_ircodes::slot_count; ++slot) learn(slot, shared);
    lines expected;
    for (const auto& winner : order) {
        scripted_line::now += 1000;  // past the command delay
        receive(shared);
        expected.push_back(winner.line);
        EXPECT_EQ(console(), expected);
        learn(winner.slot, code_of(winner.slot));
    }
    receive(shared);
    EXPECT_EQ(console(), expected) << "a code that no slot holds any more fired";
}

TEST_F(receiver_dispatch, a_one_shot_command_is_held_back_for_the_command_delay) {
    const struct {
        std::uint32_t gap;
        bool fires;
    } cases[] = {{1, false}, {100, false}, {200, false}, {201, true}, {250, true}};
    const bytes stop_code = code_of(t_ircodes::stop);
    for (const auto& c : cases) {
        SCOPED_TRACE("second code after " + std::to_string(c.gap) + " ms");
        start_over();
        learn(t_ircodes::stop, stop_code);
        receive(stop_code);
        ASSERT_EQ(console().size(), 1u);
        scripted_line::now += c.gap;
        receive(stop_code);
        EXPECT_EQ(console().size(), c.fires ? 2u : 1u);
        EXPECT_EQ(calls().size(), c.fires ? 2u : 1u);
        EXPECT_TRUE(still_queued().empty()) << "a held-back code is still read";
    }
}

// A pasted or damaged delay cannot silence the remote: a negative one is none, a huge one is cut to
// ten seconds. After a port open the last command time is 0, so the first code is compared with the
// whole tick count.
TEST_F(receiver_dispatch, a_negative_or_huge_command_delay_never_silences_the_remote) {
    const struct {
        int delay;
        std::uint32_t gap;  // from a one-shot command to the same code again
        bool fires;
    } cases[] = {
        {-1, 1, true},
        {INT_MIN, 1, true},
        {0, 1, true},
        {INT_MAX, 9999, false},
        {INT_MAX, 10001, true},
        {2000000000, 10001, true},
    };
    const bytes stop_code = code_of(t_ircodes::stop);
    for (const auto& c : cases) {
        SCOPED_TRACE("command delay " + std::to_string(c.delay) + ", again after " + std::to_string(c.gap) + " ms");
        start_over();
        cfg_commanddelay = c.delay;
        g_last_command_time = 0;  // as after a port open
        scripted_line::now = 3600000;  // an hour after the system started
        learn(t_ircodes::stop, stop_code);
        receive(stop_code);
        ASSERT_EQ(console().size(), 1u) << "the first code after the open was held back";
        scripted_line::now += c.gap;
        receive(stop_code);
        EXPECT_EQ(console().size(), c.fires ? 2u : 1u);
    }
}

TEST_F(receiver_dispatch, a_held_back_code_slides_through_and_the_next_full_code_after_the_delay_fires) {
    const bytes stop_code = code_of(t_ircodes::stop);
    learn(t_ircodes::stop, stop_code);
    receive(stop_code);
    scripted_line::now += 100;
    receive(stop_code);
    EXPECT_EQ(window(), stop_code) << "the ignored code stays in the window";
    scripted_line::now += 150;  // 250 ms after the stop
    receive(stop_code);
    EXPECT_EQ(console(), (lines{"foo_kavu: stop command received", "foo_kavu: stop command received"}));
    EXPECT_EQ(g_last_command_time, scripted_line::now);
}

TEST_F(receiver_dispatch, seek_and_volume_repeat_with_every_code_whatever_the_delay) {
    for (int delay : {0, 200, 5000}) {
        SCOPED_TRACE("command delay " + std::to_string(delay));
        start_over();
        cfg_commanddelay = delay;
        learn(t_ircodes::seek_forward, code_of(t_ircodes::seek_forward));
        learn(t_ircodes::volume_down, code_of(t_ircodes::volume_down));
        for (int i = 0; i < 10; ++i) {
            scripted_line::now += 10;
            receive(code_of(t_ircodes::seek_forward));
        }
        receive(code_of(t_ircodes::volume_down));
        receive(code_of(t_ircodes::volume_down));
        EXPECT_EQ(calls(), (lines{"seek(+5.0)", "seek(+5.0)", "seek(+5.0)", "seek(+5.0)", "seek(+5.0)", "seek(+5.0)",
                                  "seek(+5.0)", "seek(+5.0)", "seek(+5.0)", "seek(+5.0)", "volume_down",
                                  "volume_down"}));
        EXPECT_DOUBLE_EQ(host.playback.position, 50.0);
    }
}

TEST_F(receiver_dispatch, the_command_delay_holds_across_the_tick_count_wrap) {
    const struct {
        std::uint32_t fired_at;
        std::uint32_t next_at;
        bool fires;
    } cases[] = {
        {0xFFFFFFA0u, 0xFFFFFFF0u, false},  // 80 ms later, just before the wrap
        {0xFFFFFFA0u, 0x00000010u, false},  // 112 ms later
        {0xFFFFFFA0u, 0x00000080u, true},   // 224 ms later
        {0xFFFFFFFFu, 0x000000C7u, false},  // 200 ms later: still within the delay
        {0xFFFFFFFFu, 0x000000C8u, true},   // 201 ms later
        {0x10000000u, 0x90000001u, true},   // more than half the range later
    };
    const bytes stop_code = code_of(t_ircodes::stop);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "fired at " << c.fired_at << ", next at " << c.next_at);
        start_over();
        learn(t_ircodes::stop, stop_code);
        scripted_line::now = c.fired_at;
        receive(stop_code);
        ASSERT_EQ(g_last_command_time, c.fired_at);
        scripted_line::now = c.next_at;
        receive(stop_code);
        EXPECT_EQ(console().size(), c.fires ? 2u : 1u);
    }
}

TEST_F(receiver_dispatch, the_ok_reply_is_recognised_once_per_port_open) {
    learn(t_ircodes::mute, {0x4F, 0x4B, 0x00, 0x00});
    learn(t_ircodes::play, play_code);
    receive({0x4F, 0x4B, 0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(console(), (lines{"foo_kavu: OK received"}));
    EXPECT_TRUE(ok_received);
    EXPECT_EQ(g_code_window.length, 0u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(still_queued(), play_code) << "the reply ends the notification";

    notify();
    host.clear_lines();
    // A later reply is just bytes: here the mute code.
    scripted_line::now += 1000;
    receive({0x4F, 0x4B});
    EXPECT_EQ(console(), (lines{"foo_kavu: mute command received"}));

    port_opened();
    host.clear_lines();
    receive({0x4F, 0x4B});
    EXPECT_EQ(console(), (lines{"foo_kavu: OK received"}));
}

TEST_F(receiver_dispatch, codes_before_the_reply_are_dispatched) {
    learn(t_ircodes::play, play_code);
    receive(play_code);
    EXPECT_EQ(console(), (lines{"foo_kavu: play command received"}));
    EXPECT_FALSE(ok_received);
    scripted_line::now += 1000;
    receive({0x4F, 0x4B});
    EXPECT_EQ(console().back(), "foo_kavu: OK received");
}

TEST_F(receiver_dispatch, the_reply_counts_only_at_the_start_of_the_window) {
    receive({0x58, 0x4F, 0x4B});
    EXPECT_TRUE(console().empty());
    receive({0x01});
    EXPECT_TRUE(console().empty());
    receive({0x02});  // now 4F 4B 01 02
    EXPECT_EQ(console(), (lines{"foo_kavu: OK received"}));
}

// A port opened while a code was on its way: the code's tail comes before the reply, and the reply
// stands at the window's start only once the next code's first bytes have pushed the tail out. Those
// bytes stay in the window, and the code they begin fires.
TEST_F(receiver_dispatch, a_code_right_after_the_reply_fires_whatever_came_before_the_reply) {
    learn(t_ircodes::play, play_code);
    const bytes tails[] = {{}, {0xF6}, {0x09, 0xF6}, {0xDF, 0x09, 0xF6}};
    for (const bytes& tail : tails) {
        SCOPED_TRACE(testing::PrintToString(tail));
        port_opened();
        host.clear_lines();
        host.playback.calls.clear();
        bytes line = tail;
        line.insert(line.end(), {0x4F, 0x4B});
        line.insert(line.end(), play_code.begin(), play_code.end());
        queue(line);
        for (int i = 0; i < 3 && console().size() < 2; ++i) notify();
        EXPECT_EQ(console(), (lines{"foo_kavu: OK received", "foo_kavu: play command received"}));
        EXPECT_EQ(still_queued(), bytes{});
    }
}

TEST_F(receiver_dispatch, with_code_length_one_the_reply_needs_a_k_left_by_a_longer_window) {
    // An earlier connection with code length 4 left 0x4B at position 1.
    receive({0x12, 0x4B});
    cfg_codelength = 1;
    port_opened();
    ASSERT_EQ(g_code_window.capacity, 1u);
    receive({0x4F});
    EXPECT_EQ(console(), (lines{"foo_kavu: OK received"}));
}

TEST_F(receiver_dispatch, with_code_length_one_and_nothing_left_the_reply_bytes_are_codes) {
    cfg_codelength = 1;
    port_opened();
    learn(t_ircodes::seek_forward, {0x4F});
    learn(t_ircodes::volume_up, {0x4B});
    // Every other slot holds 0x00, which no reply byte is.
    receive({0x4F, 0x4B});
    EXPECT_EQ(console(), (lines{"foo_kavu: seek forward command received"}));
    notify();
    EXPECT_EQ(console(), (lines{"foo_kavu: seek forward command received", "foo_kavu: volume up command received"}));
    EXPECT_FALSE(ok_received);
    EXPECT_EQ(whole_storage(), bytes(8, 0)) << "something wrote beyond a one-byte window";
}

// A damaged code length is taken as 8: the port open makes the window 8 bytes long and all 8 bytes
// of a slot are compared, never more.
TEST_F(receiver_dispatch, a_damaged_code_length_compares_all_eight_bytes) {
    for (int stored : {0, -1, 9, 1000}) {
        SCOPED_TRACE("stored code length " + std::to_string(stored));
        start_over();
        cfg_codelength = stored;
        port_opened();
        EXPECT_EQ(g_code_window.capacity, 8u);
        learn(t_ircodes::play, {1, 2, 3, 4, 5, 6, 7, 8});
        learn(t_ircodes::stop, {1, 2, 3, 4, 5, 6, 7, 9});
        receive({1, 2, 3, 4, 5, 6, 7});
        EXPECT_TRUE(console().empty()) << "fired before the eighth byte";
        receive({8});
        EXPECT_EQ(console(), (lines{"foo_kavu: play command received"}));
        scripted_line::now += 1000;
        receive({0xEE, 1, 2, 3, 4, 5, 6, 7, 9});
        EXPECT_EQ(console().back(), "foo_kavu: stop command received");
    }
}

TEST_F(receiver_dispatch, looks_up_the_playback_control_once_per_notification_before_reading) {
    struct counting_host : fake_host {
        int lookups = 0;
        int reads_at_first_lookup = -1;
        bool service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) override {
            if (c == service_enum_find_class(playback_control::class_guid) && lookups++ == 0)
                reads_at_first_lookup = scripted_line::reads;
            return fake_host::service_enum_create(out, c, index);
        }
    } counting;
    counting.install();
    learn(t_ircodes::play, play_code);
    queue({0xAA, 0xBB, 0x01, 0x02, 0x03, 0x04});
    handle_port_notification();
    EXPECT_EQ(counting.lookups, 1);
    EXPECT_EQ(counting.reads_at_first_lookup, 0);
    EXPECT_EQ(counting.playback.calls, (lines{"is_paused", "start(1,0)"}));
    EXPECT_EQ(counting.playback.references, 0);
}

TEST_F(receiver_dispatch, without_a_single_playback_control_nothing_is_read) {
    for (int instances : {0, 2}) {
        SCOPED_TRACE(std::to_string(instances) + " playback controls");
        start_over();
        learn(t_ircodes::play, play_code);
        host.playback_instances = instances;
        receive(play_code);
        EXPECT_EQ(scripted_line::reads, 0);
        EXPECT_EQ(still_queued(), play_code);
        EXPECT_TRUE(console().empty());
        EXPECT_TRUE(calls().empty());

        // The bytes wait in the port for a notification that can act on them.
        host.playback_instances = 1;
        notify();
        EXPECT_EQ(console(), (lines{"foo_kavu: play command received"}));
    }
}

}  // namespace
