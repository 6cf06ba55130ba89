// Learning mode as the page drives it: the learn buttons start and end it, the capture reaches the page
// through its real controls, and closing the page ends it.
#include "page_fixture.h"

#include "receiver/code_window.h"
#include "receiver/dispatch.h"
#include "receiver/learning.h"
#include "receiver/receiver.h"
#include "settings/bindings.h"
#include "settings/settings.h"

#include <cstring>
#include <deque>

namespace {

constexpr char learning_off[] = "foo_kavu: learning mode off";

class page_learning : public page_fixture {
protected:
    void SetUp() override {
        page_fixture::SetUp();
        cfg_port.set_string("KAVUNOPORT");  // nothing maps it: "Enabled" reaches no line
        cfg_startupdelay = 0;
    }
    // The receiver enabled, the page shown and the console empty.
    void enable() {
        ASSERT_TRUE(open_page());
        click(IDC_ENABLED);
        ASSERT_TRUE(cfg_enabled);
        host.clear_lines();
    }
    // Lines of learning mode only (not those of the port).
    std::vector<std::string> learning_lines() const {
        std::vector<std::string> result;
        for (const std::string& line : lines())
            if (line.rfind("foo_kavu: learning", 0) == 0) result.push_back(line);
        return result;
    }
    void fill_code_window(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) append_code_byte(b);
    }
};

struct button_case {
    const char* name;
    int id;
    std::int32_t target;
    const char* line;
};
// Names the case in test listings.
void PrintTo(const button_case& c, std::ostream* out) { *out << c.name; }

class page_learn_button : public page_learning, public ::testing::WithParamInterface<button_case> {};

TEST_P(page_learn_button, starts_learning_its_command_from_an_empty_window) {
    const button_case& c = GetParam();
    enable();
    fill_code_window({0x01, 0x02});
    click(c.id);
    EXPECT_EQ(g_learning_target, c.target);
    EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(g_code_window.length, 0u);
    EXPECT_TRUE(checked(c.id));
    // Only the pressed button stays usable, so a second click can end learning.
    for (const learn_command& command : learn_commands)
        EXPECT_EQ(enabled(command.button_id), command.button_id == c.id) << "learn button " << command.button_id;
}

const button_case button_cases[] = {
    {"play", IDC_LEARN_PLAY, 1, "foo_kavu: learning play button..."},
    {"pause", IDC_LEARN_PAUSE, 2, "foo_kavu: learning pause button..."},
    {"stop", IDC_LEARN_STOP, 3, "foo_kavu: learning stop button..."},
    {"next", IDC_LEARN_NEXT, 4, "foo_kavu: learning next track button..."},
    {"next_random", IDC_LEARN_NEXT_RANDOM, 5, "foo_kavu: learning next random track button..."},
    {"previous", IDC_LEARN_PREVIOUS, 6, "foo_kavu: learning previous track button..."},
    {"forward", IDC_LEARN_FORWARD, 7, "foo_kavu: learning forward seek button..."},
    {"backward", IDC_LEARN_BACKWARD, 8, "foo_kavu: learning backward seek button..."},
    {"volume_up", IDC_LEARN_VOLUME_UP, 9, "foo_kavu: learning volume up button..."},
    {"volume_down", IDC_LEARN_VOLUME_DOWN, 10, "foo_kavu: learning volume down button..."},
    {"mute", IDC_LEARN_MUTE, 11, "foo_kavu: learning mute button..."},
};
INSTANTIATE_TEST_SUITE_P(button, page_learn_button, ::testing::ValuesIn(button_cases),
                         [](const ::testing::TestParamInfo<button_case>& info) { return std::string(info.param.name); });

TEST_F(page_learning, a_second_click_ends_learning_and_stores_nothing) {
    enable();
    const settings_snapshot before = settings_snapshot::take();
    click(IDC_LEARN_PLAY);
    click(IDC_LEARN_PLAY);
    EXPECT_EQ(lines(), (std::vector<std::string>{"foo_kavu: learning play button...", learning_off}));
    EXPECT_EQ(g_learning_target, 0);
    EXPECT_FALSE(checked(IDC_LEARN_PLAY));
    for (const learn_command& command : learn_commands) EXPECT_TRUE(enabled(command.button_id));
    EXPECT_EQ(settings_snapshot::take(), before);
}

TEST_F(page_learning, learning_resumes_after_enabled_is_cleared_and_ticked_again) {
    enable();
    click(IDC_LEARN_PLAY);
    host.clear_lines();
    click(IDC_ENABLED);
    // Disabled: learning is held, and nothing is printed about it.
    EXPECT_EQ(g_learning_target, 1);
    EXPECT_TRUE(checked(IDC_LEARN_PLAY));
    EXPECT_TRUE(learning_lines().empty());
    click(IDC_ENABLED);
    EXPECT_EQ(learning_lines(), (std::vector<std::string>{learning_off, "foo_kavu: learning play button..."}));
    EXPECT_EQ(g_learning_target, 1);
    EXPECT_TRUE(checked(IDC_LEARN_PLAY));
    // This time even the pressed button is grey: only a capture ends this learning.
    for (const learn_command& command : learn_commands) EXPECT_FALSE(enabled(command.button_id));
}

TEST_F(page_learning, hiding_and_showing_the_page_runs_the_learning_step_again) {
    enable();
    click(IDC_LEARN_PLAY);
    fill_code_window({0x09});
    host.clear_lines();
    ShowWindow(page, SW_HIDE);
    EXPECT_EQ(lines(), (std::vector<std::string>{learning_off, "foo_kavu: learning play button..."}));
    EXPECT_EQ(g_code_window.length, 0u);
    EXPECT_EQ(g_learning_target, 1);
}

TEST_F(page_learning, a_capture_releases_the_button_and_the_page_ends_learning) {
    enable();
    t_ircodes codes;
    std::memset(&codes, 0xEE, sizeof codes);
    cfg_ircodes = codes;
    click(IDC_LEARN_PLAY);
    host.clear_lines();
    fill_code_window({0x01, 0x02, 0x03, 0x04});
    capture_learned_code();

    const t_ircodes& now = cfg_ircodes;
    const unsigned char expected_slot[8] = {0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(now.slots[t_ircodes::play], expected_slot, 8), 0);
    EXPECT_EQ(std::memcmp(now.slots[t_ircodes::pause], codes.slots[t_ircodes::pause], 8), 0);
    EXPECT_FALSE(checked(IDC_LEARN_PLAY));
    EXPECT_EQ(lines(), std::vector<std::string>{learning_off});
    EXPECT_EQ(g_learning_target, 0);
    for (const learn_command& command : learn_commands) EXPECT_TRUE(enabled(command.button_id));
}

// The bytes waiting in the port and the tick count, behind the receiver's seams.
struct held_line {
    static inline std::deque<std::uint8_t> queue;
    static inline std::uint32_t now = 0;
    static std::uint32_t tick_count() { return now; }
    static std::uint32_t read_byte(std::uint8_t* byte) {
        if (queue.empty()) return 0;
        *byte = queue.front();
        queue.pop_front();
        return 1;
    }
    // The remote repeats the very code every 110 ms while the button is down, each a notification.
    static void hold(const std::vector<std::uint8_t>& code, std::uint32_t held_ms) {
        for (std::uint32_t t = 0;; t += 110) {
            queue.insert(queue.end(), code.begin(), code.end());
            handle_port_notification();
            if (t + 110 > held_ms) break;
            now += 110;
        }
    }
};

// A learn button takes the first code of a held press; the repeats that follow are that press and do
// not fire the command just learned, however long the button is held. The next press fires once.
TEST_F(page_learning, the_repeats_of_the_press_a_learn_button_took_fire_nothing) {
    const receiver_seams saved = g_receiver_seams;
    g_receiver_seams = {held_line::tick_count, held_line::read_byte, nullptr};
    const std::vector<std::uint8_t> code = {0x20, 0xDF, 0x0C, 0xF3};
    enable();
    const bool saved_ok = ok_received;
    ok_received = true;  // the reply was seen: codes are compared
    for (std::uint32_t held_ms : {0u, 700u, 2000u}) {
        SCOPED_TRACE("held " + std::to_string(held_ms) + " ms");
        host.playback.calls.clear();
        held_line::now = 1000000 + held_ms * 10;
        click(IDC_LEARN_PLAY);
        held_line::hold(code, held_ms);
        EXPECT_FALSE(checked(IDC_LEARN_PLAY));
        EXPECT_EQ(g_learning_target, 0);
        EXPECT_EQ(std::memcmp(cfg_ircodes.get_value().slots[t_ircodes::play], code.data(), code.size()), 0);
        EXPECT_TRUE(host.playback.calls.empty()) << "a repeat of the learned press fired play";
        held_line::now += 300;  // let go, then pressed again
        held_line::hold(code, 0);
        EXPECT_EQ(host.playback.calls, (std::vector<std::string>{"is_paused", "start(1,0)"}));
    }
    g_receiver_seams = saved;
    ok_received = saved_ok;
}

TEST_F(page_learning, learning_a_code_that_a_binding_holds_takes_it_and_says_that_binding_no_longer_fires) {
    enable();
    t_binding next{};
    const std::uint8_t held[] = {0x20, 0xDF, 0x01, 0xFE};
    std::memcpy(next.code, held, sizeof held);
    next.kind = t_binding::eleven;
    next.slot = t_ircodes::next;
    cfg_bindings.add(next);
    click(IDC_LEARN_PLAY);
    host.clear_lines();
    fill_code_window({0x20, 0xDF, 0x01, 0xFE});
    capture_learned_code();
    EXPECT_EQ(lines(), (std::vector<std::string>{"foo_kavu: 20 DF 01 FE is bound to kavu / Next; that binding no longer fires",
                                                  learning_off}));
    EXPECT_EQ(std::memcmp(cfg_ircodes.get_value().slots[t_ircodes::play], held, sizeof held), 0) << "learning refused the code";

    // Next learned onto its own binding's code: that binding fires Next as before, nothing to say.
    click(IDC_LEARN_NEXT);
    host.clear_lines();
    fill_code_window({0x20, 0xDF, 0x01, 0xFE});
    capture_learned_code();
    EXPECT_EQ(lines(), std::vector<std::string>{learning_off});
    cfg_bindings.clear();
}

TEST_F(page_learning, closing_the_page_while_learning_ends_learning_and_forgets_the_page) {
    enable();
    click(IDC_LEARN_PLAY);
    host.clear_lines();

    close_page();
    // Hiding the page on its way out runs a refresh (which may relearn the pressed button); the
    // destruction itself then ends learning.
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back(), learning_off);
    EXPECT_EQ(g_learning_target, 0);
    EXPECT_EQ(g_page_window, nullptr);

    // Even a capture forced on now (a notification already queued, say) stores its code but addresses
    // no window: a call on the closed page's handle would fail with ERROR_INVALID_WINDOW_HANDLE.
    const DWORD sentinel = 0x1BADC0DE;
    g_learning_target = 1;
    fill_code_window({0x0A, 0x0B, 0x0C, 0x0D});
    SetLastError(sentinel);
    capture_learned_code();
    EXPECT_EQ(GetLastError(), sentinel);
    EXPECT_EQ(cfg_ircodes.get_value().slots[t_ircodes::play][0], 0x0A);
    end_learning();
}

TEST_F(page_learning, closing_the_page_when_not_learning_prints_nothing) {
    enable();
    close_page();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(g_page_window, nullptr);
}

TEST_F(page_learning, closing_an_older_page_leaves_the_current_page_learning) {
    enable();
    HWND older = page;
    page = nullptr;  // keep it open while the player makes a new one
    ASSERT_TRUE(open_page());
    ASSERT_NE(page, older);
    click(IDC_LEARN_STOP);
    host.clear_lines();
    DestroyWindow(older);
    EXPECT_EQ(g_learning_target, 3);
    EXPECT_EQ(g_page_window, page);
    EXPECT_TRUE(checked(IDC_LEARN_STOP));
}

}  // namespace
