/*
 * Drives a real window running the receiver's procedure and checks which messages make it read the
 * port. The fixture teaches play_code as the play command; the tests queue those bytes on the
 * scripted line, send or post a message, then check the console, the playback calls or the read
 * count. SendMessageW to a window of the same thread runs the procedure before it returns, so
 * results can be checked at once.
 */
#include "receiver/receiver.h"
#include "receiver_fixture.h"
#include "test_window.h"

#include <windows.h>

#include <memory>

namespace {

const bytes play_code = {0x01, 0x02, 0x03, 0x04};

// A real message-only window whose procedure is the receiver's.
class receiver_window : public receiver_test {
protected:
    std::unique_ptr<test_receiver_window> made;
    HWND window = nullptr;

    void SetUp() override {
        receiver_test::SetUp();
        made = std::make_unique<test_receiver_window>(L"kavu_receiver_test_class");
        window = made->get();
        ASSERT_NE(window, nullptr) << "no receiver window, error " << made->error();
        learn(t_ircodes::play, play_code);
    }
    void TearDown() override {
        // The window goes first, while what the base fixture set up is still in place.
        made.reset();
        receiver_test::TearDown();
    }
};

TEST_F(receiver_window, the_byte_received_event_drains_the_port_and_answers_zero) {
    queue(play_code);
    EXPECT_EQ(SendMessageW(window, WM_USER, 1, 0), 0);
    EXPECT_EQ(console(), (lines{"foo_kavu: play command received"}));
    EXPECT_EQ(host.playback.references, 0);
}

TEST_F(receiver_window, line_errors_in_the_high_word_do_not_stop_the_byte_received_event) {
    queue(play_code);
    // The wParam is 0x000A0001: the event set 1 in the low word, the line errors in the high word.
    EXPECT_EQ(SendMessageW(window, WM_USER, MAKEWPARAM(EV_RXCHAR, CE_FRAME | CE_OVERRUN), 0), 0);
    EXPECT_EQ(calls(), (lines{"is_paused", "start(1,0)"}));
}

TEST_F(receiver_window, any_other_event_set_reads_nothing_and_answers_zero) {
    const WPARAM event_sets[] = {0x81 /* bytes and a line error */, EV_BREAK, EV_ERR, EV_RXCHAR | EV_BREAK, 0};
    for (WPARAM events : event_sets) {
        SCOPED_TRACE("event set " + std::to_string(events));
        queue(play_code);
        EXPECT_EQ(SendMessageW(window, WM_USER, events, 0), 0);
        EXPECT_EQ(scripted_line::reads, 0);
        EXPECT_EQ(still_queued(), play_code);
        // Without this, the next round would find two codes queued and the comparison with
        // play_code would fail.
        scripted_line::queue.clear();
    }
    EXPECT_TRUE(console().empty());
}

TEST_F(receiver_window, other_messages_get_the_default_windows_answer) {
    // DefWindowProcW answers with the length of the window's text, "kavuwnd".
    EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 7);
    wchar_t text[16] = {};
    EXPECT_EQ(SendMessageW(window, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(text)), 7);
    EXPECT_STREQ(text, L"kavuwnd");
    // The next message up from the port notification is not the receiver's.
    queue(play_code);
    EXPECT_EQ(SendMessageW(window, WM_USER + 1, 1, 0), 0);
    EXPECT_EQ(scripted_line::reads, 0);
}

TEST_F(receiver_window, a_posted_notification_is_handled_by_the_message_loop) {
    queue(play_code);
    ASSERT_TRUE(PostMessageW(window, WM_USER, 1, 0));
    // Posting only queues the message; the procedure runs when this loop dispatches it, and
    // PeekMessageW ends the loop instead of blocking once nothing is left.
    MSG msg;
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(console(), (lines{"foo_kavu: play command received"}));
}

}  // namespace
