// The page with a real serial line: "Enabled" opens the simulated receiver's port, and learning stores
// the codes that the simulator sends, as the listener's notifications arrive.
#include "page_fixture.h"

#include "receiver/code_window.h"
#include "receiver/learning.h"
#include "receiver/receiver.h"
#include "settings/settings.h"
#include "support/sim_client.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char learning_off[] = "foo_kavu: learning mode off";
// Generous: Wine polls the line about once a millisecond, but a loaded machine can be slow.
constexpr DWORD arrival_timeout_ms = 5000;
// Long enough for bytes written by the simulator to be queued on the port before the page's thread
// takes the first notification, so that a burst is read in one notification.
constexpr DWORD burst_settle_ms = 150;

class page_with_receiver : public page_fixture {
protected:
    // The zero delays are set after the base SetUp and before the page is opened, so codes are
    // dispatched at once unless a test stores its own delay before enable().
    void SetUp() override {
        page_fixture::SetUp();
        ASSERT_TRUE(sim.connected()) << "no receiver simulator (run through tests/with-sim): " << sim.error();
        com = narrow(sim_client::com_name());
        ASSERT_FALSE(com.empty());
        cfg_port.set_string(com.c_str());
        cfg_startupdelay = 0;
        cfg_commanddelay = 0;
    }
    void TearDown() override {
        page_fixture::TearDown();
        host.playback.calls.clear();
    }

    // "Enabled" clicked on the shown page, and the receiver's "OK" reply handled.
    void enable() {
        ASSERT_TRUE(open_page());
        click(IDC_ENABLED);
        ASSERT_NE(g_port.GetCommHandle(), nullptr) << "the port did not open: " << joined_lines();
        ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms))
            << joined_lines();
        // The reply has emptied the code window by now, and dropping the opening messages lets a
        // test compare lines() exactly with what its own clicks print.
        host.clear_lines();
    }
    // Sends a burst and lets it settle on the port before any notification is handled.
    void send_burst(const sim_client::bytes& data) {
        ASSERT_TRUE(sim.send(data));
        // Sleep, not pump_for: pumping would handle the first notification while the rest of the
        // burst is still on its way.
        Sleep(burst_settle_ms);
    }
    // The target is non-zero while a button is learning (9 for volume up) and 0 otherwise. False
    // means that it was still set when the timeout ran out.
    bool learning_ends() {
        return pump_until([] { return g_learning_target == 0; }, arrival_timeout_ms);
    }
    bool has_line(const std::string& line) const {
        return std::find(lines().begin(), lines().end(), line) != lines().end();
    }
    std::string joined_lines() const {
        std::string all;
        for (const std::string& line : lines()) all += line + " | ";
        return all;
    }
    // Copies the whole slot, including the bytes beyond the code length, so that a test can see
    // whether a capture left those alone. The index is not checked and must be below slot_count.
    std::vector<unsigned char> slot(unsigned index) const {
        const unsigned char* s = cfg_ircodes.get_value().slots[index];
        return std::vector<unsigned char>(s, s + t_ircodes::slot_size);
    }
    void preset_codes(unsigned char fill) {
        t_ircodes codes;
        std::memset(&codes, fill, sizeof codes);
        cfg_ircodes = codes;
    }

    // Constructed before SetUp and destroyed after TearDown, so the simulator's end of the line
    // outlives the teardown of the page.
    sim_client sim;
    std::string com;
};

using bytes = std::vector<unsigned char>;

TEST_F(page_with_receiver, enabled_opens_the_port_which_the_page_then_lists_last_and_selected) {
    ASSERT_TRUE(open_page());
    click(IDC_ENABLED);
    ASSERT_NE(g_port.GetCommHandle(), nullptr);
    EXPECT_TRUE(has_line("foo_kavu: " + com + " opened successfully")) << joined_lines();
    EXPECT_EQ(to_hex(sim.received(2)), to_hex({'I', 'R'}));

    ASSERT_TRUE(open_page());  // the player shows the page again while the port is open
    const std::vector<std::wstring> listed = entries(IDC_PORT);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(narrow(listed.back()), com);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), listed.back()), 1) << "the open port is listed once";
    EXPECT_EQ(selection(IDC_PORT), static_cast<int>(listed.size()) - 1);
    EXPECT_TRUE(checked(IDC_ENABLED));

    // The box is still checked from the first click, so this one switches the receiver off.
    click(IDC_ENABLED);
    EXPECT_EQ(g_port.GetCommHandle(), nullptr);
    EXPECT_FALSE(cfg_enabled);
}

// The simulator's name (COM20 and above) is one the page never lists here: typed into the port's
// field, in any of its spellings, it is stored as typed and opened.
TEST_F(page_with_receiver, a_typed_port_name_is_stored_as_typed_and_opened) {
    const std::string spellings[] = {com, "\\\\.\\" + com};
    for (const std::string& typed : spellings) {
        SCOPED_TRACE(typed);
        cfg_port.set_string("COM1");
        ASSERT_TRUE(open_page());
        const std::vector<std::wstring> listed = entries(IDC_PORT);
        ASSERT_EQ(std::count(listed.begin(), listed.end(), std::wstring(com.begin(), com.end())), 0);
        type_over_combo(IDC_PORT, std::wstring(typed.begin(), typed.end()).c_str());
        ASSERT_TRUE(press_enter_in(IDC_PORT));
        EXPECT_STREQ(cfg_port.get_ptr(), typed.c_str());
        host.clear_lines();
        click(IDC_ENABLED);
        ASSERT_NE(g_port.GetCommHandle(), nullptr) << joined_lines();
        EXPECT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms)) << joined_lines();
        EXPECT_EQ(lines().front(), "foo_kavu: opening port " + typed);
        click(IDC_ENABLED);
        EXPECT_EQ(g_port.GetCommHandle(), nullptr);
    }
}

TEST_F(page_with_receiver, learning_play_stores_the_code_the_remote_sends) {
    preset_codes(0xEE);
    enable();
    click(IDC_LEARN_PLAY);
    send_burst({0x01, 0x02, 0x03, 0x04});
    ASSERT_TRUE(learning_ends()) << joined_lines();
    // The code length is four here: the capture replaces the first four bytes and the preset 0xEE
    // survives in the other four. A capture that cleared the slot first would leave zeros there.
    EXPECT_EQ(slot(t_ircodes::play), (bytes{0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(slot(t_ircodes::pause), bytes(8, 0xEE));
    EXPECT_FALSE(checked(IDC_LEARN_PLAY));
    EXPECT_EQ(lines(), (std::vector<std::string>{"foo_kavu: learning play button...", learning_off}));
    for (const learn_command& command : learn_commands) EXPECT_TRUE(enabled(command.button_id));
}

TEST_F(page_with_receiver, a_code_split_across_two_notifications_is_captured_after_the_second) {
    enable();
    click(IDC_LEARN_VOLUME_UP);
    ASSERT_TRUE(sim.send({0x01, 0x02}));
    ASSERT_TRUE(pump_until([] { return g_code_window.length == 2; }, arrival_timeout_ms));
    // Length 2 shows that the first half was read; the extra 100 ms gives a premature capture time
    // to show before the target is checked.
    pump_for(100);
    EXPECT_EQ(g_learning_target, 9) << "captured before the code was complete";
    EXPECT_EQ(slot(t_ircodes::volume_up), bytes(8, 0));
    ASSERT_TRUE(sim.send({0x03, 0x04}));
    ASSERT_TRUE(learning_ends()) << joined_lines();
    EXPECT_EQ(slot(t_ircodes::volume_up), (bytes{0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}));
    EXPECT_FALSE(checked(IDC_LEARN_VOLUME_UP));
}

TEST_F(page_with_receiver, six_bytes_in_one_burst_store_the_newest_four) {
    enable();
    click(IDC_LEARN_BACKWARD);
    // Learning captures only after the queue is drained, while dispatch stops at the first
    // complete code. The four-byte window slides from 01 02 03 04 over 02 03 04 05 to 03 04 05 06.
    // The burst must therefore arrive as one notification, or the first four bytes could be
    // captured alone.
    send_burst({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    ASSERT_TRUE(learning_ends()) << joined_lines();
    EXPECT_EQ(slot(t_ircodes::seek_backward), (bytes{0x03, 0x04, 0x05, 0x06, 0, 0, 0, 0}));
}

TEST_F(page_with_receiver, a_code_within_the_command_delay_after_a_capture_is_not_dispatched) {
    constexpr int delay_ms = 800;
    // Must follow SetUp, which stores 0. The capture counts as a command for this delay, so the
    // code just learned cannot fire straight away.
    cfg_commanddelay = delay_ms;
    enable();
    click(IDC_LEARN_PLAY);
    send_burst({0x10, 0x20, 0x30, 0x40});
    ASSERT_TRUE(learning_ends());
    const DWORD captured = GetTickCount();

    ASSERT_TRUE(sim.send({0x10, 0x20, 0x30, 0x40}));
    pump_for(300);
    // Without this guard a slow machine could let the delay run out, and a correctly dispatched
    // code would look like a failure.
    ASSERT_LT(GetTickCount() - captured, static_cast<DWORD>(delay_ms)) << "too slow to test within the delay";
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(host.playback.calls.empty()) << host.playback.calls.front();

    // After the delay the same code plays: the learned code itself was right.
    pump_for(static_cast<DWORD>(delay_ms) + 100 - (GetTickCount() - captured));
    // About 900 ms have passed since the capture, 100 more than the delay. The ignored code may
    // still fill the window, but its repeat matches only at the fourth byte: after the first, the
    // window reads 20 30 40 10.
    ASSERT_TRUE(sim.send({0x10, 0x20, 0x30, 0x40}));
    ASSERT_TRUE(pump_until([this] { return !host.playback.calls.empty(); }, arrival_timeout_ms)) << joined_lines();
    EXPECT_EQ(host.playback.state, fake_playback_control::playing);
}

TEST_F(page_with_receiver, reset_while_the_port_is_open_closes_it_and_restores_the_defaults) {
    // Every slot gets the same non-zero code, so the zeros expected after the reset cannot be
    // leftovers, and the 0x42 bytes sent at the end would have matched before it.
    preset_codes(0x42);
    enable();
    service.reset();
    EXPECT_EQ(g_port.GetCommHandle(), nullptr);
    EXPECT_FALSE(cfg_enabled);
    EXPECT_STREQ(cfg_port.get_ptr(), "COM1");
    // SetUp stored 0 for both delays, so 50 and 200 can only come from the reset.
    EXPECT_EQ(static_cast<int>(cfg_startupdelay), 50);
    EXPECT_EQ(static_cast<int>(cfg_commanddelay), 200);
    for (unsigned i = 0; i < t_ircodes::slot_count; ++i) EXPECT_EQ(slot(i), bytes(8, 0)) << "slot " << i;
    // Nothing arrives any more: the line is closed.
    ASSERT_TRUE(sim.send({0x42, 0x42, 0x42, 0x42}));
    pump_for(200);
    EXPECT_TRUE(host.playback.calls.empty());
}

TEST_F(page_with_receiver, after_the_page_closes_while_learning_codes_are_dispatched_again) {
    enable();
    click(IDC_LEARN_PLAY);
    send_burst({0x0A, 0x0B, 0x0C, 0x0D});
    ASSERT_TRUE(learning_ends());
    // Play now holds the code and Stop is learning when the page closes. The same code sent
    // afterwards tells the two outcomes apart: it either starts playback or lands in the Stop
    // slot.
    click(IDC_LEARN_STOP);
    // The first capture printed the "learning mode off" line too; clearing it proves that the one
    // checked below comes from closing the page.
    host.clear_lines();

    close_page();
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back(), learning_off);
    EXPECT_EQ(g_learning_target, 0);
    EXPECT_EQ(g_page_window, nullptr);

    ASSERT_TRUE(sim.send({0x0A, 0x0B, 0x0C, 0x0D}));
    ASSERT_TRUE(pump_until([this] { return !host.playback.calls.empty(); }, arrival_timeout_ms)) << joined_lines();
    EXPECT_EQ(host.playback.state, fake_playback_control::playing);
    EXPECT_EQ(slot(t_ircodes::stop), bytes(8, 0)) << "the code was captured for Stop after the page had closed";
}

}  // namespace
