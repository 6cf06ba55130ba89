// The Buttons page, created from the DLL's resources and driven through its controls: its list of
// bindings, the commands it offers, learning a button (twice, for remotes that alternate), its
// refusals, and what arrives while it is open. The codes reach it through the receiver's real dispatch,
// with a scripted line behind the receiver's seams.
#include "page_fixture.h"

#include "host/exceptions.h"
#include "host/menu_commands.h"
#include "prefs/buttons_page.h"
#include "receiver/code_window.h"
#include "receiver/dispatch.h"
#include "receiver/learning.h"
#include "receiver/receiver.h"
#include "settings/bindings.h"
#include "settings/settings.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// Opens the Buttons page in a window, works its controls and checks the list, the status texts,
// the log and cfg_bindings. A test queues code bytes in line_script and calls
// handle_port_notification; the dispatch reads them through g_receiver_seams, and the page learns
// the code or a binding fires it. Two clocks are at work: line_script::now tells a held press from
// a new one, while the wait for the second press runs in real time and needs messages pumped.
// Settings, seams and learning state are globals, so SetUp sets them and TearDown puts them back.
// What a test stores before open_buttons is what the page first lists.
constexpr GUID play_or_pause = {0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}};
constexpr GUID stop_command = {0xc3378028, 0x165f, 0x4374, {0x96, 0x6c, 0x2f, 0xa2, 0xe0, 0xfc, 0xd3, 0xa8}};
constexpr GUID removed = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
constexpr GUID root = {0x0c0c0c0c, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID other_menu = {0x0d0d0d0d, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};

using code = std::vector<std::uint8_t>;
// Four bytes make one whole code in these tests. code_a and code_b differ in one bit, 0x01 against
// 0x81 in the third byte, so a test that takes them for two presses of one button also shows that
// the codes are compared whole.
const code code_a = {0x20, 0xDF, 0x01, 0xFE};
const code code_b = {0x20, 0xDF, 0x81, 0xFE};  // the same button with the toggle bit flipped
const code code_c = {0x11, 0x22, 0x33, 0x44};

// The bytes waiting in the port and the tick count.
struct line_script {
    // The seams are plain function pointers and carry no object, so the script's state has to be
    // static. It therefore outlives a test, and SetUp empties the queue and sets the clock again.
    static inline std::deque<std::uint8_t> queue;
    static inline std::uint32_t now = 0;
    static std::uint32_t tick_count() { return now; }
    // Returns the number of bytes read: 1 with the byte taken off the queue, or 0 with *byte left
    // untouched when nothing waits. The bytes come out in the order they were queued, so a longer
    // burst is read as one stream.
    static std::uint32_t read_byte(std::uint8_t* byte) {
        if (queue.empty()) return 0;
        *byte = queue.front();
        queue.pop_front();
        return 1;
    }
};

// Counts references without deleting itself at zero, so it can live on the test's stack. The count
// starts at 0, not 1; a balanced user of the callback brings it back to 0, which the reset test
// checks at its end.
class counting_callback : public preferences_page_callback {
public:
    int service_release() override { return --references; }
    int service_add_ref() override { return ++references; }
    bool service_query(service_ptr_t<service_base>&, const GUID&) override { return false; }
    void on_state_changed() override { ++calls; }
    int references = 0;
    int calls = 0;
};

class buttons_page_test : public page_fixture {
protected:
    service_impl_single_t<buttons_page> buttons;
    fake_menu_commands commands;
    fake_menu_commands empty_service;  // a count of 0
    fake_menu_commands view_commands;
    fake_menu_group playback{mainmenu_groups::playback, root, "Playback"};
    // An unnamed group between the commands and Playback. It adds no part to a menu path: Stop,
    // whose parent is this group, is offered as "Playback / Stop" and not with an empty step in
    // the middle.
    fake_menu_group controls{mainmenu_groups::playback_controls, mainmenu_groups::playback, "", false};
    fake_menu_group view{other_menu, root, "View"};

    void SetUp() override {
        page_fixture::SetUp();
        // Saved before the next line replaces them, so that TearDown can hand the original
        // functions back to the tests that follow in the same process.
        saved_seams_ = g_receiver_seams;
        g_receiver_seams = {line_script::tick_count, line_script::read_byte, nullptr};
        line_script::queue.clear();
        // Far from the g_last_command_time of 0 set below, so the first press of a test does not
        // fall within the command delay of a command that was never sent.
        line_script::now = 1000000;
        menu_commands::forget();
        cfg_bindings.clear();
        commands.parent = mainmenu_groups::playback_controls;
        // The order matters to the tests: commands[0] is Stop and commands[1] is Play or pause,
        // and the executed counts are read by these indexes. It is also the reverse of the order
        // in which the page offers the two, so the list test shows that the page orders them
        // itself.
        commands.commands = {{stop_command, "Stop"}, {play_or_pause, "Play or pause"}};
        view_commands.parent = other_menu;
        view_commands.commands = {{{0x0e0e0e0e, 1, 2, {3, 4, 5, 6, 7, 8, 9, 12}}, "Always on top"}};
        host.menu_commands = {&commands, &empty_service, &view_commands};
        host.menu_groups = {&playback, &controls, &view};
        cfg_port.set_string("KAVUNOPORT");
        cfg_enabled = true;  // learning needs it; no port is opened
        g_code_window.capacity = effective_code_length();
        clear_code_window();
        g_last_command_time = 0;
        ok_received = true;
        // Long enough that the real-time wait does not run out between two scripted presses. It is
        // also the "(60 s)" in the expected status texts, so changing it changes those. Tests
        // about the wait itself set a shorter one.
        g_second_press_ms = 60000;
    }
    void TearDown() override {
        // Comes before the checks, since they ask what is left once the page is gone. The scripted
        // seams are put back after it, so whatever runs while the page closes still sees the
        // scripted clock and line.
        page_fixture::TearDown();
        EXPECT_EQ(g_code_arrived, nullptr) << "the closed page is still told of arrivals";
        EXPECT_FALSE(g_learning_binding) << "learning outlived the page";
        cfg_bindings.clear();
        cfg_enabled = false;
        menu_commands::forget();
        g_receiver_seams = saved_seams_;
        // Tests set this global to values from 50 to 4000, and SetUp to 60000; it goes back to
        // 4000 here so that none of them leaks into another test.
        g_second_press_ms = 4000;
    }

    // Closes a page that is open already, so a test can call it again to see the page built anew
    // from changed settings. The log is cleared last, so lines() then holds what the test itself
    // causes. Returns null on failure; callers assert on that before they touch a control.
    HWND open_buttons() {
        close_page();
        page = buttons.create(parent);
        EXPECT_NE(page, nullptr) << "CreateDialogParamW failed, error " << GetLastError();
        EXPECT_EQ(g_buttons_page_window, page);
        if (page) ShowWindow(page, SW_SHOWNA);
        host.clear_lines();
        return page;
    }
    // A press of the remote: the code on the line, one notification, past the command delay.
    void press(const code& c) {
        // The clock moves before the bytes arrive. A full second since the last code makes this a
        // new press even when the code is the same; with a smaller step two presses of code_a
        // would count as one held button.
        line_script::now += 1000;
        line_script::queue.insert(line_script::queue.end(), c.begin(), c.end());
        handle_port_notification();
        // References taken on the player's playback service while the code was handled must all
        // have been given back by the time the notification returns.
        EXPECT_EQ(host.playback.references, 0);
    }
    // The rows of the bindings' list, each its columns joined by tabs, without empty columns at the end.
    std::vector<std::string> rows() const {
        std::vector<std::string> result;
        HWND list = control(IDC_BINDINGS);
        const LRESULT count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) result.push_back(narrow(cell_joined(static_cast<int>(i))));
        return result;
    }
    // Reads one cell through the list view's own message, so tests compare what the control holds.
    // LVM_GETITEMTEXTW returns the number of characters copied without the closing null, and the
    // string is cut to that. Text beyond 4095 characters would be cut short.
    std::wstring cell(int row, int column) const {
        std::wstring text(4096, L'\0');
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = &text[0];
        item.cchTextMax = static_cast<int>(text.size());
        text.resize(static_cast<size_t>(SendMessageW(control(IDC_BINDINGS), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                                     reinterpret_cast<LPARAM>(&item))));
        return text;
    }
    // Tabs for empty cells are held in pending and written once a later cell has text. A row with
    // a code, a command and two empty cells ends after the command, while a row with an empty
    // third cell and a note in the fourth keeps two tabs between command and note, so the columns
    // stay apart.
    std::wstring cell_joined(int row) const {
        std::wstring joined = cell(row, 0);
        std::wstring pending;
        for (int c = 1; c < 4; ++c) {
            pending += L'\t';
            const std::wstring text = cell(row, c);
            if (text.empty()) continue;
            joined += pending + text;
            pending.clear();
        }
        return joined;
    }
    // As a click on the row does (-1: on no row).
    void select_row(int row) {
        LVITEMW state{};
        // The mask names both bits, so a state of 0 clears them. With row -1 the list view applies
        // the change to all its items, which leaves no row selected. The control then notifies the
        // page as it does for a click.
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = row >= 0 ? LVIS_SELECTED | LVIS_FOCUSED : 0;
        ASSERT_TRUE(SendMessageW(control(IDC_BINDINGS), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state)));
    }
    // The search starts from -1, before the first row, and gives the lowest selected row, or -1
    // when no row is selected.
    LRESULT selected() const { return SendMessageW(control(IDC_BINDINGS), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); }
    // Finds the entry by its shown path, so tests do not depend on positions in the list. An
    // unknown path is recorded as a failure but does not stop the test: the earlier choice stays
    // and the lines after it still run.
    void choose_command(const std::string& path) {
        const std::vector<std::wstring> offered = entries(IDC_BINDING_COMMAND);
        for (size_t i = 0; i < offered.size(); ++i)
            if (narrow(offered[i]) == path) return choose(IDC_BINDING_COMMAND, static_cast<int>(i));
        ADD_FAILURE() << "the page offers no " << path;
    }
    std::string status() const { return narrow(text_of(IDC_BINDING_STATUS)); }
    std::string arrival() const { return narrow(text_of(IDC_BINDING_ARRIVAL)); }
    bool has_line(const std::string& line) const { return std::find(lines().begin(), lines().end(), line) != lines().end(); }

public:
    // Public and static because the lambdas in refusal_cases, which stand outside the class, call
    // it. The binding starts zeroed, so the bytes after a four-byte code are 0, which is what
    // padded expects. The code must not be longer than t_binding::code_size, since it is copied
    // without a check.
    static t_binding binding(const code& c, const GUID& command, bool repeats = false) {
        t_binding b{};
        std::memcpy(b.code, c.data(), c.size());
        b.kind = t_binding::main_menu;
        b.command = command;
        b.flags = repeats ? t_binding::repeats_while_held : 0;
        return b;
    }
protected:
    // A further code for one of the eleven built-in commands, told by its slot. The flags stay 0
    // whatever the command: Volume up is still listed with "repeats", because for these the
    // command itself settles that and not the binding.
    static t_binding eleven(const code& c, unsigned slot) {
        t_binding b{};
        std::memcpy(b.code, c.data(), c.size());
        b.kind = t_binding::eleven;
        b.slot = static_cast<std::uint8_t>(slot);
        return b;
    }
    static code code_of(std::uint32_t index) {
        const std::uint8_t* c = cfg_bindings[index].code;
        return code(c, c + t_binding::code_size);
    }
    // Stored codes are compared at their full size. The record holds 8 bytes for a code, so 20 DF
    // 01 FE becomes 20 DF 01 FE 00 00 00 00, the form in which code_of returns it.
    static code padded(code c) {
        c.resize(t_binding::code_size, 0);
        return c;
    }

private:
    receiver_seams saved_seams_{};
};

TEST_F(buttons_page_test, is_a_page_of_its_own_under_kavu_and_the_same_size) {
    EXPECT_STREQ(buttons.get_name(), "Buttons");
    GUID own{}, parent_guid{};
    buttons.get_guid(&own);
    buttons.get_parent_guid(&parent_guid);
    GUID kavu{};
    service.get_guid(&kavu);
    EXPECT_FALSE(guid_equal(own, kavu));
    EXPECT_FALSE(guid_equal(own, GUID{}));
    EXPECT_TRUE(guid_equal(parent_guid, kavu)) << "the player would not list it under kavu";
    EXPECT_TRUE(buttons.reset_query());
    for (const GUID& g : {preferences_page::class_guid, preferences_page_v2::class_guid, preferences_page_v3::class_guid}) {
        service_ptr_t<service_base> out;
        EXPECT_TRUE(buttons.service_query(out, g));
    }

    // The kavu page is measured first, because open_buttons closes it and puts its own window in
    // page.
    ASSERT_TRUE(open_page());
    RECT kavu_rect{};
    GetWindowRect(page, &kavu_rect);
    ASSERT_TRUE(open_buttons());
    RECT own_rect{};
    GetWindowRect(page, &own_rect);
    EXPECT_EQ(own_rect.right - own_rect.left, kavu_rect.right - kavu_rect.left);
    EXPECT_EQ(own_rect.bottom - own_rect.top, kavu_rect.bottom - kavu_rect.top);
    // Both bits are masked and the result must be WS_CHILD alone, so this also fails for a page
    // that has WS_POPUP set.
    EXPECT_EQ(GetWindowLongW(page, GWL_STYLE) & (WS_CHILD | WS_POPUP), WS_CHILD);
}

TEST_F(buttons_page_test, offers_the_eleven_then_the_players_commands_by_menu_path) {
    ASSERT_TRUE(open_buttons());
    std::vector<std::string> offered;
    for (const std::wstring& e : entries(IDC_BINDING_COMMAND)) offered.push_back(narrow(e));
    // The eleven come first in an order of their own, then the player's commands ordered by path,
    // with Play or pause ahead of Stop although the service gives Stop first. The service with no
    // commands adds no entry.
    const std::vector<std::string> expected = {
        "kavu / Play", "kavu / Pause", "kavu / Stop", "kavu / Next", "kavu / Previous", "kavu / Next random",
        "kavu / Backward", "kavu / Forward", "kavu / Volume up", "kavu / Volume down", "kavu / Mute",
        "Playback / Play or pause", "Playback / Stop", "View / Always on top",
    };
    EXPECT_EQ(offered, expected);
}

TEST_F(buttons_page_test, the_command_list_opens_wide_enough_for_its_longest_name) {
    commands.commands[1].name = "Play or pause, the long way round: " + std::string(40, 'w');
    ASSERT_TRUE(open_buttons());
    HWND list = control(IDC_BINDING_COMMAND);
    // The eleven take entries 0 to 10, so 11 is the first of the player's commands, here the one
    // with the lengthened name. The next check makes sure of that before anything is measured.
    const std::wstring longest = entries(IDC_BINDING_COMMAND)[11];
    ASSERT_EQ(narrow(longest), "Playback / " + commands.commands[1].name);
    HDC dc = GetDC(list);
    // The text has to be measured in the list's own font; a fresh device context holds the system
    // font, which has other widths. The old font is selected back before the context is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, longest.c_str(), static_cast<int>(longest.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    ASSERT_LT(extent.cx, GetSystemMetrics(SM_CXSCREEN)) << "the name is wider than the screen; the case shows nothing";
    RECT field{};
    GetWindowRect(list, &field);
    ASSERT_GT(extent.cx, field.right - field.left) << "the name fits the field; the case shows nothing";
    // CB_GETDROPPEDWIDTH is the width of the opened list and not of the closed field. The two
    // checks above make sure the name lies between the field's width and the screen's, where a
    // list left as wide as the field would fail.
    EXPECT_GT(SendMessageW(list, CB_GETDROPPEDWIDTH, 0, 0), extent.cx) << "the open list cuts the name";
}

TEST_F(buttons_page_test, odd_services_still_give_a_usable_list) {
    // A name of 64 KiB, an empty name, groups whose parents form a circle.
    const std::string long_name(65536, 'x');
    commands.commands = {{stop_command, long_name}, {play_or_pause, ""}};
    // Playback's parent becomes the controls group, whose parent is Playback, so a walk up the
    // menu that waits for the root would never end. The page has to stop it and still give each
    // path its "Playback" once.
    playback.parent = mainmenu_groups::playback_controls;
    ASSERT_TRUE(open_buttons());
    std::vector<std::string> offered;
    for (const std::wstring& e : entries(IDC_BINDING_COMMAND)) offered.push_back(narrow(e));
    // Eleven of kavu and three of the player: neither the name of 65536 characters nor the empty
    // one makes the page drop a command.
    ASSERT_EQ(offered.size(), 14u);
    EXPECT_EQ(offered[11], "Playback / " + long_name);
    EXPECT_EQ(offered[12], "Playback / {8DEBC44E-EDA2-48D4-8696-31FC29D1F383}") << "an empty name is told by its GUID";
    EXPECT_EQ(offered[13], "View / Always on top");
}

TEST_F(buttons_page_test, lists_each_binding_with_its_code_path_and_repeat) {
    cfg_bindings.add(buttons_page_test::binding(code_a, play_or_pause));
    cfg_bindings.add(eleven(code_b, t_ircodes::volume_up));
    cfg_bindings.add(buttons_page_test::binding(code_c, stop_command, true));
    cfg_bindings.add(buttons_page_test::binding({0x01, 0x02, 0x03, 0x04}, removed));
    ASSERT_TRUE(open_buttons());
    // The second row shows "repeats" though its binding has no such flag, since Volume up repeats
    // by its own rule. The last row's command is in no service, so its GUID stands in for the
    // path: Data4 of 9, 10, 11 and so on prints as 090A-0B0C0D0E0F10.
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "20 DF 01 FE\tPlayback / Play or pause",
                          "20 DF 81 FE\tkavu / Volume up\trepeats",
                          "11 22 33 44\tPlayback / Stop\trepeats",
                          "01 02 03 04\t{01020304-0506-0708-090A-0B0C0D0E0F10} (not in this player)",
                      }));
    // The stored code keeps its four bytes. The page is opened again so that the list is built
    // with the new length, and 20 DF 01 FE then reads 20 DF.
    cfg_codelength = 2;  // only the code length's bytes are the code
    ASSERT_TRUE(open_buttons());
    EXPECT_EQ(rows().front(), "20 DF\tPlayback / Play or pause");
}

TEST_F(buttons_page_test, add_asks_twice_and_keeps_both_codes_of_a_remote_that_alternates) {
    ASSERT_TRUE(open_buttons());
    choose_command("Playback / Play or pause");
    click(IDC_BINDING_ADD);
    EXPECT_EQ(lines(), std::vector<std::string>{"foo_kavu: learning a button for Playback / Play or pause..."});
    EXPECT_EQ(status(), "Press the remote's button for Playback / Play or pause");
    // Only Add, now Cancel, stays usable.
    for (int id : {IDC_BINDINGS, IDC_BINDING_COMMAND, IDC_BINDING_REMOVE, IDC_BINDING_RELEARN, IDC_BINDING_REPEATS})
        EXPECT_FALSE(enabled(id)) << "control " << id;
    EXPECT_TRUE(enabled(IDC_BINDING_ADD));
    EXPECT_EQ(narrow(text_of(IDC_BINDING_ADD)), "Cancel");

    press(code_a);
    // The seconds are g_second_press_ms as SetUp left it, 60000 ms. They are read right after the
    // press, before any message is pumped that could count them down.
    EXPECT_EQ(status(), "Got 20 DF 01 FE. Press it again (60 s)");
    EXPECT_EQ(arrival(), "Last code received: 20 DF 01 FE, taken for learning");
    // The first code is held by the page and not stored yet. Whether one binding or two are
    // written depends on the second press, so a cancel up to here leaves the bindings as they
    // were.
    EXPECT_EQ(cfg_bindings.count(), 0u);
    EXPECT_EQ(commands.commands[1].executed, 0) << "a press while learning fired its command";
    press(code_b);
    ASSERT_EQ(cfg_bindings.count(), 2u);
    EXPECT_EQ(code_of(0), padded(code_a));
    EXPECT_EQ(code_of(1), padded(code_b));
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cfg_bindings[i].kind, t_binding::main_menu);
        EXPECT_TRUE(guid_equal(cfg_bindings[i].command, play_or_pause));
        EXPECT_FALSE(cfg_bindings[i].repeats());
    }
    EXPECT_TRUE(has_line("foo_kavu: the button sent 20 DF 01 FE, then 20 DF 81 FE; both are kept for Playback / Play or pause"));
    EXPECT_TRUE(has_line("foo_kavu: learning mode off"));
    EXPECT_EQ(status(), "Learned 20 DF 01 FE and 20 DF 81 FE (the remote alternates) for Playback / Play or pause");
    EXPECT_EQ(rows(), std::vector<std::string>{"20 DF 01 FE, 20 DF 81 FE\tPlayback / Play or pause"});
    EXPECT_FALSE(g_learning_binding);
    EXPECT_EQ(narrow(text_of(IDC_BINDING_ADD)), "&Add");
    EXPECT_TRUE(enabled(IDC_BINDING_COMMAND));

    // Both codes now fire the command, each press once.
    press(code_a);
    press(code_b);
    // press puts a second between the two codes, so neither is held back by the command delay;
    // each binding fires the same command once, which makes 2.
    EXPECT_EQ(commands.commands[1].executed, 2);
}

TEST_F(buttons_page_test, a_held_button_repeating_its_code_is_not_taken_for_the_second_press) {
    ASSERT_TRUE(open_buttons());
    choose_command("Playback / Play or pause");
    click(IDC_BINDING_ADD);
    press(code_a);
    // The remote repeats the code while the button is held: 50 ms later, within the command delay.
    line_script::queue.insert(line_script::queue.end(), code_a.begin(), code_a.end());
    // The bytes are queued by hand because press would move the clock by 1000 ms and make this a
    // second press. At 50 ms the same code still belongs to the press before it.
    line_script::now += 50;
    handle_port_notification();
    EXPECT_TRUE(g_learning_binding) << "the held button ended learning";
    EXPECT_EQ(cfg_bindings.count(), 0u);
    press(code_b);  // the real second press, with the toggle bit flipped
    ASSERT_EQ(cfg_bindings.count(), 2u);
    EXPECT_EQ(code_of(1), padded(code_b));
}

// A held button: the remote repeats the very code every 110 ms (an RC5 remote keeps its toggle bit),
// each repeat a notification of its own, for held_ms; the clock ends at the last repeat.
void hold(const std::vector<std::uint8_t>& c, std::uint32_t held_ms) {
    // The first code goes out without moving the clock, so held_ms of 0 sends one code. For 700
    // the codes go out at 0, 110 and on to 660, seven in all, and the clock has moved by 660; for
    // 2000 there are nineteen, the last at 1980. A caller that wants a new press moves the clock
    // first.
    for (std::uint32_t t = 0;; t += 110) {
        line_script::queue.insert(line_script::queue.end(), c.begin(), c.end());
        handle_port_notification();
        if (t + 110 > held_ms) break;
        line_script::now += 110;
    }
}

// However long the first press is held, its repeats are that press: the second press is the toggled
// code that comes after it. Nothing fires while learning, nor from the repeats of the press that ended
// it; afterwards each code fires once per press.
TEST_F(buttons_page_test, a_press_held_for_any_time_learns_both_codes_of_a_toggling_remote) {
    // One single code, a hold of 700 ms and one of 2000 ms. They share one fixture, so the
    // bindings and the executed count are cleared in each round, and open_buttons builds the page
    // anew.
    for (std::uint32_t held_ms : {0u, 700u, 2000u}) {
        SCOPED_TRACE("held " + std::to_string(held_ms) + " ms");
        cfg_bindings.clear();
        commands.commands[1].executed = 0;
        ASSERT_TRUE(open_buttons());
        choose_command("Playback / Play or pause");
        click(IDC_BINDING_ADD);
        // hold sends its first code at the present time, so the gap to whatever came before has to
        // be made here; press would have made it itself.
        line_script::now += 1000;
        hold(code_a, held_ms);
        EXPECT_TRUE(g_learning_binding) << "the held press was taken for the second press";
        EXPECT_EQ(status().rfind("Got 20 DF 01 FE. Press it again (", 0), 0u) << status();
        line_script::now += 250;  // let go; the next press sends the toggled code, held as long
        hold(code_b, held_ms);
        EXPECT_FALSE(g_learning_binding);
        ASSERT_EQ(cfg_bindings.count(), 2u);
        EXPECT_EQ(code_of(0), padded(code_a));
        EXPECT_EQ(code_of(1), padded(code_b));
        EXPECT_EQ(commands.commands[1].executed, 0) << "a code fired while learning, or a repeat of the last press";

        // Learning is over, so these are ordinary presses. They show that the repeats ignored
        // above do not leave either code blocked for good.
        press(code_a);
        EXPECT_EQ(commands.commands[1].executed, 1);
        press(code_b);
        EXPECT_EQ(commands.commands[1].executed, 2);
    }
}

TEST_F(buttons_page_test, a_held_press_with_no_second_press_keeps_one_binding_after_the_wait) {
    g_second_press_ms = 4000;
    ASSERT_TRUE(open_buttons());
    choose_command("Playback / Play or pause");
    click(IDC_BINDING_ADD);
    line_script::now += 1000;
    hold(code_a, 2000);
    EXPECT_TRUE(g_learning_binding);
    // The scripted clock stands still while this pumps messages for up to 8 seconds; the 4 second
    // wait ends on real time alone. Without the pumping the page would get no chance to end it.
    ASSERT_TRUE(pump_until([] { return !g_learning_binding; }, 8000)) << "the wait for the second press never ended";
    ASSERT_EQ(cfg_bindings.count(), 1u);
    EXPECT_EQ(code_of(0), padded(code_a));
    EXPECT_EQ(status(), "Learned 20 DF 01 FE for Playback / Play or pause");
    // Held past the wait too: the repeats still fire nothing.
    line_script::now += 110;
    hold(code_a, 700);
    EXPECT_EQ(commands.commands[1].executed, 0);
    EXPECT_EQ(arrival(), "Last code received: 20 DF 01 FE\r\nIt fires: nothing (the button is still held)");
    // press moves the clock by a second, which ends the held press. The same code now counts as a
    // new one and fires.
    press(code_a);
    EXPECT_EQ(commands.commands[1].executed, 1);
    EXPECT_EQ(cfg_bindings.count(), 1u);
}

// The wait for the second press counts from the last repeat: a press held longer than the wait is
// not cut short.
TEST_F(buttons_page_test, the_wait_for_the_second_press_starts_when_the_button_is_let_go) {
    g_second_press_ms = 1000;
    ASSERT_TRUE(open_buttons());
    choose_command("Playback / Play or pause");
    click(IDC_BINDING_ADD);
    line_script::now += 1000;
    hold(code_a, 0);
    // Four pauses of 400 ms add up to more than the 1000 ms wait, but each is shorter than it.
    // Learning lasts through the loop only if each repeat starts the wait again; a wait counted
    // from the first code would end in the third pause.
    for (int i = 0; i < 4; ++i) {  // 1.6 s of real time, the page's messages dispatched meanwhile
        pump_for(400);
        // The scripted clock moves by a remote's repeat gap and not by the 400 ms just pumped, so
        // the dispatch sees one held button while the page's wait sees real time go by.
        line_script::now += 110;
        hold(code_a, 0);
        ASSERT_TRUE(g_learning_binding) << "the wait ended while the button was held, after repeat " << i;
    }
    line_script::now += 250;
    hold(code_b, 0);
    EXPECT_EQ(cfg_bindings.count(), 2u);
}

TEST_F(buttons_page_test, the_same_code_twice_or_no_second_press_keeps_one_binding) {
    ASSERT_TRUE(open_buttons());
    choose_command("kavu / Play");  // a second code for Play
    click(IDC_BINDING_ADD);
    press(code_a);
    press(code_a);
    // The second press brought the same code, so there is one code to keep. It goes into
    // cfg_bindings as an extra code for the slot of Play.
    ASSERT_EQ(cfg_bindings.count(), 1u);
    EXPECT_EQ(cfg_bindings[0].kind, t_binding::eleven);
    EXPECT_EQ(cfg_bindings[0].slot, t_ircodes::play);
    EXPECT_EQ(status(), "Learned 20 DF 01 FE for kavu / Play");

    // The wait for the second press counts down on the page, a second at a time.
    g_second_press_ms = 2500;
    choose_command("Playback / Play or pause");
    click(IDC_BINDING_ADD);
    press(code_b);
    EXPECT_EQ(status(), "Got 20 DF 81 FE. Press it again (3 s)");
    EXPECT_TRUE(pump_until([this] { return status() == "Got 20 DF 81 FE. Press it again (2 s)"; }, 1800)) << status();
    ASSERT_TRUE(pump_until([] { return !g_learning_binding; }, 3000));
    EXPECT_EQ(status(), "Learned 20 DF 81 FE for Playback / Play or pause");

    // No second press within the wait: the one code is kept, with the flag the box showed.
    g_second_press_ms = 50;
    choose_command("Playback / Stop");
    click(IDC_BINDING_NEW_REPEATS);
    click(IDC_BINDING_ADD);
    press(code_c);
    ASSERT_TRUE(pump_until([] { return !g_learning_binding; }, 2000));
    ASSERT_EQ(cfg_bindings.count(), 3u);
    EXPECT_EQ(code_of(2), padded(code_c));
    EXPECT_TRUE(guid_equal(cfg_bindings[2].command, stop_command));
    EXPECT_TRUE(cfg_bindings[2].repeats());
    EXPECT_EQ(status(), "Learned 11 22 33 44 for Playback / Stop");
    EXPECT_EQ(rows().back(), "11 22 33 44\tPlayback / Stop\trepeats");
}

TEST_F(buttons_page_test, the_new_bindings_repeats_leaves_every_other_binding_as_it_was) {
    cfg_bindings.add(buttons_page_test::binding(code_a, play_or_pause));
    cfg_bindings.add(eleven(code_b, t_ircodes::stop));
    // A copy of the stored value, taken before the page opens, so that the comparison below covers
    // whole bindings, flags and unused bytes included.
    const t_bindings before = cfg_bindings.get_value();
    ASSERT_TRUE(open_buttons());
    ASSERT_EQ(selected(), 0) << "the page opens with a row selected";
    // The README's order: the command, its Repeats while held, Add, the remote's button twice.
    choose_command("Playback / Stop");
    click(IDC_BINDING_NEW_REPEATS);
    EXPECT_FALSE(checked(IDC_BINDING_REPEATS)) << "the selected row's box took the new binding's tick";
    click(IDC_BINDING_ADD);
    EXPECT_FALSE(enabled(IDC_BINDING_NEW_REPEATS));
    press(code_c);
    press(code_c);
    ASSERT_EQ(cfg_bindings.count(), 3u);
    EXPECT_EQ(std::memcmp(&before.items[0], &cfg_bindings[0], 2 * sizeof(t_binding)), 0) << "another binding changed";
    EXPECT_TRUE(guid_equal(cfg_bindings[2].command, stop_command));
    EXPECT_TRUE(cfg_bindings[2].repeats());
    EXPECT_EQ(rows()[0], "20 DF 01 FE\tPlayback / Play or pause");

    // The row's box changes that row only, and the next Add's box stays as it was.
    select_row(0);
    click(IDC_BINDING_REPEATS);
    EXPECT_TRUE(cfg_bindings[0].repeats());
    EXPECT_TRUE(cfg_bindings[2].repeats());
    EXPECT_TRUE(checked(IDC_BINDING_NEW_REPEATS));
    click(IDC_BINDING_NEW_REPEATS);
    EXPECT_TRUE(cfg_bindings[0].repeats()) << "the next Add's box changed the selected row";

    // One of the eleven chosen: the box beside Add shows how that command repeats and cannot change it;
    // the user's tick comes back with a main-menu command.
    click(IDC_BINDING_NEW_REPEATS);
    choose_command("kavu / Volume up");
    EXPECT_FALSE(enabled(IDC_BINDING_NEW_REPEATS));
    EXPECT_TRUE(checked(IDC_BINDING_NEW_REPEATS));
    choose_command("kavu / Next");
    EXPECT_FALSE(checked(IDC_BINDING_NEW_REPEATS));
    choose_command("Playback / Play or pause");
    EXPECT_TRUE(enabled(IDC_BINDING_NEW_REPEATS));
    EXPECT_TRUE(checked(IDC_BINDING_NEW_REPEATS));

    // With no row selected the row's box has nothing to change.
    select_row(-1);
    EXPECT_FALSE(enabled(IDC_BINDING_REPEATS));
    EXPECT_FALSE(checked(IDC_BINDING_REPEATS));
}

TEST_F(buttons_page_test, one_row_per_command_whose_repeats_remove_and_learn_again_reach_all_its_codes) {
    const code code_d = {0x20, 0xDF, 0x0C, 0xF3}, code_e = {0x20, 0xDF, 0x8C, 0xF3};
    // A record as this build wrote it before: one binding per code, a command's codes apart.
    cfg_bindings.add(buttons_page_test::binding(code_a, play_or_pause));
    cfg_bindings.add(buttons_page_test::binding(code_c, stop_command));
    cfg_bindings.add(buttons_page_test::binding(code_b, play_or_pause));
    const t_bindings stored = cfg_bindings.get_value();
    ASSERT_TRUE(open_buttons());
    EXPECT_EQ(rows(), (std::vector<std::string>{"20 DF 01 FE, 20 DF 81 FE\tPlayback / Play or pause",
                                                "11 22 33 44\tPlayback / Stop"}));
    // The list joins the two codes at indexes 0 and 2 into one row, but that is a matter of
    // display: the stored bindings keep their order and their number until something is changed.
    EXPECT_EQ(std::memcmp(&stored, &cfg_bindings.get_value(), sizeof stored), 0) << "opening the page changed the record";

    // Repeats on the row reaches both its codes: three quick presses of either each fire.
    select_row(0);
    click(IDC_BINDING_REPEATS);
    EXPECT_TRUE(cfg_bindings[0].repeats());
    EXPECT_TRUE(cfg_bindings[2].repeats());
    EXPECT_FALSE(cfg_bindings[1].repeats()) << "another command's row changed";
    EXPECT_EQ(rows()[0], "20 DF 01 FE, 20 DF 81 FE\tPlayback / Play or pause\trepeats");
    for (const code* held : {&code_b, &code_a}) {
        const int before = commands.commands[1].executed;
        // The gap starts a new press for each code. The three codes then come 60 ms apart, which
        // without the repeats flag would count as one held button and fire once.
        line_script::now += 1000;
        for (int i = 0; i < 3; ++i) {
            line_script::queue.insert(line_script::queue.end(), held->begin(), held->end());
            line_script::now += 60;
            handle_port_notification();
        }
        EXPECT_EQ(commands.commands[1].executed - before, 3) << "code " << (*held)[2];
    }

    // Adding for a command that has a row puts the codes in that row.
    choose_command("Playback / Play or pause");
    click(IDC_BINDING_NEW_REPEATS);
    click(IDC_BINDING_ADD);
    press(code_d);
    press(code_d);
    // The same code twice gives one new binding, so the count goes from 3 to 4. The row grows and
    // the list still has two rows.
    ASSERT_EQ(cfg_bindings.count(), 4u);
    EXPECT_EQ(rows(), (std::vector<std::string>{"20 DF 01 FE, 20 DF 81 FE, 20 DF 0C F3\tPlayback / Play or pause\trepeats",
                                                "11 22 33 44\tPlayback / Stop"}));
    EXPECT_EQ(selected(), 0) << "the grown row is not the selected one";

    // Learn again asks twice and replaces the row's codes; a code the row had may come back.
    click(IDC_BINDING_RELEARN);
    press(code_a);
    EXPECT_EQ(status(), "Got 20 DF 01 FE. Press it again (60 s)");
    press(code_e);
    // The row's three codes, a, b and d, give way to a and e, which with Stop's one makes 3. The
    // row's first binding keeps its place at index 0, the new code goes to the end, and Stop's
    // code stays at index 1.
    ASSERT_EQ(cfg_bindings.count(), 3u);
    EXPECT_EQ(rows(), (std::vector<std::string>{"20 DF 01 FE, 20 DF 8C F3\tPlayback / Play or pause\trepeats",
                                                "11 22 33 44\tPlayback / Stop"}));
    EXPECT_EQ(code_of(1), padded(code_c));
    const int before = commands.commands[1].executed;
    press(code_b);
    press(code_d);
    EXPECT_EQ(commands.commands[1].executed, before) << "a replaced code still fires";

    // Remove takes the whole row; the other stays.
    select_row(0);
    click(IDC_BINDING_REMOVE);
    ASSERT_EQ(cfg_bindings.count(), 1u);
    EXPECT_TRUE(guid_equal(cfg_bindings[0].command, stop_command));
    EXPECT_EQ(rows(), std::vector<std::string>{"11 22 33 44\tPlayback / Stop"});
}

TEST_F(buttons_page_test, every_column_shows_whole_with_the_row_in_its_tip_and_says_what_cannot_fire) {
    // A command of 300 characters with eight codes, a command the player no longer offers, and a code
    // that Play holds as well, which the eleven, compared first, take.
    const std::string long_name(300, 'n');
    commands.commands[1].name = long_name + "!";
    for (std::uint8_t i = 0; i < 8; ++i) cfg_bindings.add(buttons_page_test::binding({0x20, 0xDF, static_cast<std::uint8_t>(0x10 + i), 0xEF}, play_or_pause));
    cfg_bindings.add(buttons_page_test::binding(code_c, removed));
    cfg_bindings.add(buttons_page_test::binding(code_a, stop_command, true));
    // Mute's second code is Mute's first as well: it fires Mute either way, nothing to say.
    cfg_bindings.add(eleven(code_b, t_ircodes::mute));
    // Play gets code_a, which the Stop binding above also has, and Mute gets code_b, which its own
    // extra binding has. The eleven are compared first, so the Stop binding can never fire, while
    // the double for Mute changes nothing; just the first of these earns a note.
    t_ircodes codes{};
    std::memcpy(codes.slots[t_ircodes::play], code_a.data(), code_a.size());
    std::memcpy(codes.slots[t_ircodes::mute], code_b.data(), code_b.size());
    cfg_ircodes = codes;
    ASSERT_TRUE(open_buttons());
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "20 DF 10 EF, 20 DF 11 EF, 20 DF 12 EF, 20 DF 13 EF, 20 DF 14 EF, 20 DF 15 EF, 20 DF 16 EF, 20 DF 17 EF"
                          "\tPlayback / " + long_name + "!",
                          "11 22 33 44\t{01020304-0506-0708-090A-0B0C0D0E0F10} (not in this player)",
                          "20 DF 01 FE\tPlayback / Stop\trepeats\t20 DF 01 FE never fires: kavu / Play holds it",
                          "20 DF 81 FE\tkavu / Mute",
                      }));
    HWND list = control(IDC_BINDINGS);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            const std::wstring text = cell(row, column);
            const LRESULT needed = SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str()));
            // LVM_GETSTRINGWIDTHW gives the bare width of the text, and a cell needs some padding
            // around it. A column exactly as wide as its text would still show it cut, hence the 4
            // pixels more.
            EXPECT_GE(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0), needed + 4)
                << "row " << row << " column " << column << " is cut";
        }
    // What the list view asks when the pointer rests on a row.
    wchar_t tip[INFOTIPSIZE] = L"";
    // The notification is built by hand, so the test needs no pointer resting on a row. The page
    // writes into the buffer given here; INFOTIPSIZE is 1024, and the longest tip expected, a path
    // of 312 characters, a line break and 102 characters of codes, fits.
    NMLVGETINFOTIPW ask{};
    ask.hdr = {list, static_cast<UINT_PTR>(IDC_BINDINGS), static_cast<UINT>(LVN_GETINFOTIPW)};
    ask.pszText = tip;
    ask.cchTextMax = INFOTIPSIZE;
    ask.iItem = 0;
    SendMessageW(page, WM_NOTIFY, IDC_BINDINGS, reinterpret_cast<LPARAM>(&ask));
    EXPECT_EQ(narrow(tip), "Playback / " + long_name + "!\r\n" + rows()[0].substr(0, rows()[0].find('\t')));
    // The same buffer is used again with the first tip still in it, so the page must replace the
    // text and not add to it. Unlike the row, the tip gives each part a line of its own.
    ask.iItem = 2;
    SendMessageW(page, WM_NOTIFY, IDC_BINDINGS, reinterpret_cast<LPARAM>(&ask));
    EXPECT_EQ(narrow(tip), "Playback / Stop\r\n20 DF 01 FE\r\nrepeats\r\n20 DF 01 FE never fires: kavu / Play holds it");

    // What the row says is what happens: Play fires, Stop does not.
    press(code_a);
    EXPECT_EQ(commands.commands[0].executed, 0) << "a binding fired that its row says never fires";
    EXPECT_FALSE(host.playback.calls.empty()) << "Play, which holds the code, did not fire";
}

TEST_F(buttons_page_test, sixty_four_rows_are_all_listed_and_the_last_can_be_chosen) {
    for (std::uint8_t i = 0; i < 64; ++i) {
        GUID gone = removed;
        // Each binding needs a command of its own. With one shared GUID the page would join all 64
        // codes in a single row, and the test would say nothing about a long list.
        gone.Data4[7] = i;
        ASSERT_TRUE(cfg_bindings.add(buttons_page_test::binding({0x70, i, 0x01, 0x02}, gone)));
    }
    ASSERT_TRUE(open_buttons());
    ASSERT_EQ(rows().size(), 64u);
    EXPECT_EQ(rows()[63], "70 3F 01 02\t{01020304-0506-0708-090A-0B0C0D0E0F3F} (not in this player)");
    select_row(63);
    click(IDC_BINDING_REMOVE);
    EXPECT_EQ(cfg_bindings.count(), 63u);
    // Only the last binding went. Index 62 still has 62 as its second code byte, so the ones
    // before it neither moved nor changed.
    EXPECT_EQ(code_of(62), padded({0x70, 62, 0x01, 0x02}));
}

TEST_F(buttons_page_test, typing_into_the_command_list_finds_a_command_by_a_part_of_its_name) {
    ASSERT_TRUE(open_buttons());
    // The combo box's child window is its edit field. Characters sent straight to it act as typing
    // without the test needing the focus or a keyboard layout.
    HWND field = GetWindow(control(IDC_BINDING_COMMAND), GW_CHILD);
    ASSERT_NE(field, nullptr) << "the command list takes no typing";
    const auto type = [field](const wchar_t* text) {
        for (; *text; ++text) SendMessageW(field, WM_CHAR, *text, 1);
    };
    // The match ignores case and looks inside the names; of the two Volume commands the first is
    // taken. The next calls go on in the same text: "VOLume d" leaves Volume down, and "VOLume
    // dzz" leaves none.
    type(L"VOL");
    EXPECT_EQ(status(), "Add learns a button for kavu / Volume up");
    EXPECT_FALSE(enabled(IDC_BINDING_NEW_REPEATS)) << "one of the eleven repeats by its own rule";
    EXPECT_TRUE(checked(IDC_BINDING_NEW_REPEATS));
    type(L"ume d");
    EXPECT_EQ(status(), "Add learns a button for kavu / Volume down");
    type(L"zz");
    EXPECT_EQ(status(), "No command holds what is typed");
    click(IDC_BINDING_ADD);
    EXPECT_EQ(status(), "Choose a command first");
    EXPECT_FALSE(g_learning_binding);

    // The field is emptied first, since type adds to what is there; "on top" would otherwise be
    // searched for behind the text that matched nothing.
    SetWindowTextW(field, L"");
    type(L"on top");
    EXPECT_EQ(status(), "Add learns a button for View / Always on top");
    click(IDC_BINDING_ADD);
    press(code_c);
    press(code_c);
    ASSERT_EQ(cfg_bindings.count(), 1u);
    EXPECT_EQ(cfg_bindings[0].kind, t_binding::main_menu);
    EXPECT_TRUE(guid_equal(cfg_bindings[0].command, view_commands.commands[0].guid));
    EXPECT_EQ(rows(), std::vector<std::string>{"11 22 33 44\tView / Always on top"});
}

// One way for learning to be refused. prepare brings about the state before the page opens,
// pressed is the code to send after Add, empty when Add itself must refuse, and status is the
// exact text expected. The name becomes part of the test's name, so it may hold letters, digits
// and underscores only.
struct refusal_case {
    const char* name;
    void (*prepare)();
    code pressed;
    const char* status;
};
// GoogleTest calls this to print the parameter; without it a failure would show the struct as raw
// bytes.
void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class buttons_page_refusal : public buttons_page_test, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(buttons_page_refusal, learns_nothing_and_says_why) {
    const refusal_case& c = GetParam();
    c.prepare();
    const std::uint32_t before = cfg_bindings.count();
    // A copy, since the comparison after the presses has to be with the eleven as prepare left
    // them: a refusal must change neither the bindings nor these codes.
    const t_ircodes codes_before = cfg_ircodes;
    ASSERT_TRUE(open_buttons());
    choose_command("Playback / Play or pause");
    click(IDC_BINDING_ADD);
    if (!c.pressed.empty()) {
        press(c.pressed);
        press(c.pressed);
    }
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(cfg_bindings.count(), before);
    EXPECT_EQ(std::memcmp(&codes_before, &cfg_ircodes.get_value(), sizeof codes_before), 0) << "the eleven were touched";
    EXPECT_FALSE(g_learning_binding);
    EXPECT_TRUE(enabled(IDC_BINDING_COMMAND));
}

// The lambdas run inside the test, after SetUp, so what they store is not cleared again. They
// capture nothing, as a plain function pointer requires. A failed ASSERT in one leaves that lambda
// and marks the test failed, but the test goes on.
const refusal_case refusal_cases[] = {
    {"receiver_not_enabled", [] { cfg_enabled = false; }, {},
     "Tick Enabled on the kavu page first: learning needs the receiver on"},
    {"code_of_one_of_the_eleven",
     [] {
         t_ircodes codes{};
         std::memcpy(codes.slots[t_ircodes::mute], code_a.data(), code_a.size());
         cfg_ircodes = codes;
     },
     code_a, "20 DF 01 FE is held by kavu / Mute already; nothing was learned"},
    {"code_of_a_binding", [] { cfg_bindings.add(buttons_page_test::binding(code_a, stop_command)); }, code_a,
     "20 DF 01 FE is held by Playback / Stop already; nothing was learned"},
    {"all_zeros", [] {}, code{0, 0, 0, 0}, "The code that arrived is all zeros; nothing was learned"},
    {"sixty_four_bindings",
     [] {
         // The second byte makes each of the 64 codes different. All are for one command, so the
         // limit counts codes and not rows of the list; the next line checks that the store itself
         // takes no more than 64.
         for (std::uint8_t i = 0; i < 64; ++i) ASSERT_TRUE(cfg_bindings.add(buttons_page_test::binding({0x70, i, 0x01, 0x02}, stop_command)));
         ASSERT_FALSE(cfg_bindings.add(buttons_page_test::binding(code_c, stop_command))) << "a 65th binding was taken";
     },
     {}, "64 buttons at most; remove one first"},
};
INSTANTIATE_TEST_SUITE_P(refused, buttons_page_refusal, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

TEST_F(buttons_page_test, learn_again_remove_and_repeats_change_the_selected_binding) {
    cfg_bindings.add(buttons_page_test::binding(code_a, play_or_pause));
    cfg_bindings.add(eleven(code_b, t_ircodes::stop));
    ASSERT_TRUE(open_buttons());
    select_row(0);
    EXPECT_TRUE(enabled(IDC_BINDING_REPEATS));
    EXPECT_FALSE(checked(IDC_BINDING_REPEATS));
    click(IDC_BINDING_REPEATS);
    EXPECT_TRUE(cfg_bindings[0].repeats());
    EXPECT_EQ(rows()[0], "20 DF 01 FE\tPlayback / Play or pause\trepeats");

    // One of the eleven repeats as its row does: its box shows that and cannot change it.
    select_row(1);
    EXPECT_FALSE(enabled(IDC_BINDING_REPEATS));
    EXPECT_FALSE(checked(IDC_BINDING_REPEATS));

    select_row(0);
    click(IDC_BINDING_RELEARN);
    EXPECT_EQ(narrow(text_of(IDC_BINDING_RELEARN)), "Cancel");
    EXPECT_FALSE(enabled(IDC_BINDING_ADD));
    press(code_a);  // its own code may be learned again
    press(code_c);
    ASSERT_EQ(cfg_bindings.count(), 3u) << "the second, different code is one more code of the row";
    // The first code learned goes into the row's own binding at index 0, which keeps its flag. The
    // second, different one is added at the end, behind the binding for kavu / Stop at index 1.
    EXPECT_EQ(code_of(0), padded(code_a));
    EXPECT_TRUE(cfg_bindings[0].repeats()) << "learning again keeps the flag";
    EXPECT_EQ(code_of(2), padded(code_c));
    EXPECT_TRUE(guid_equal(cfg_bindings[2].command, play_or_pause));

    select_row(1);
    click(IDC_BINDING_REMOVE);
    ASSERT_EQ(cfg_bindings.count(), 2u);
    // Taking out index 1 moves the binding behind it down by one, so the code that was at index 2
    // is found at 1. Indexes noted before a removal no longer hold after it.
    EXPECT_EQ(code_of(1), padded(code_c));
    EXPECT_EQ(status(), "Removed a button for kavu / Stop");
    EXPECT_EQ(rows(), std::vector<std::string>{"20 DF 01 FE, 11 22 33 44\tPlayback / Play or pause\trepeats"});
}

TEST_F(buttons_page_test, cancel_ends_learning_and_a_closed_page_keeps_a_first_press) {
    ASSERT_TRUE(open_buttons());
    choose_command("Playback / Stop");
    click(IDC_BINDING_ADD);
    // The same control does both: during learning the Add button reads Cancel, so a second click
    // ends learning with nothing stored.
    click(IDC_BINDING_ADD);  // Cancel
    EXPECT_FALSE(g_learning_binding);
    EXPECT_EQ(status(), "Learning cancelled; nothing was learned");
    EXPECT_TRUE(has_line("foo_kavu: learning mode off"));
    press(code_a);
    EXPECT_EQ(cfg_bindings.count(), 0u);

    click(IDC_BINDING_ADD);
    press(code_c);
    host.clear_lines();
    // Closing after one press counts as the end of the wait, not as a cancel: the code that
    // arrived is stored, and that is logged before the line that says learning is off.
    close_page();
    EXPECT_EQ(lines(), (std::vector<std::string>{"foo_kavu: learned 11 22 33 44 for Playback / Stop",
                                                  "foo_kavu: learning mode off"}));
    ASSERT_EQ(cfg_bindings.count(), 1u);
    EXPECT_EQ(code_of(0), padded(code_c));
}

TEST_F(buttons_page_test, the_kavu_pages_learning_comes_first) {
    ASSERT_TRUE(open_buttons());
    g_learning_target = 1;  // a learn button of the kavu page is down
    choose_command("Playback / Stop");
    click(IDC_BINDING_ADD);
    EXPECT_EQ(status(), "The kavu page is learning a button; finish that first");
    EXPECT_FALSE(g_learning_binding);
    // Put back by hand, since this fixture's own SetUp and TearDown do not touch it, and a value
    // left at 1 would make later tests refuse to learn.
    g_learning_target = 0;
}

TEST_F(buttons_page_test, shows_each_code_as_it_arrives_and_what_it_fires) {
    t_ircodes codes{};
    std::memcpy(codes.slots[t_ircodes::next], code_c.data(), code_c.size());
    cfg_ircodes = codes;
    cfg_bindings.add(buttons_page_test::binding(code_a, play_or_pause));
    ASSERT_TRUE(open_buttons());
    EXPECT_EQ(arrival(), "Last code received: none yet");
    press(code_c);
    EXPECT_EQ(arrival(), "Last code received: 11 22 33 44\r\nIt fires: kavu / Next");
    press(code_a);
    EXPECT_EQ(arrival(), "Last code received: 20 DF 01 FE\r\nIt fires: Playback / Play or pause");
    EXPECT_EQ(commands.commands[1].executed, 1);
    press({0x55, 0x66, 0x77, 0x88});
    EXPECT_EQ(arrival(), "Last code received: 55 66 77 88\r\nIt fires: no command");
    // Within the command delay after a one-shot command the press is held back.
    press(code_c);
    line_script::queue.insert(line_script::queue.end(), code_c.begin(), code_c.end());
    handle_port_notification();
    EXPECT_EQ(arrival(), "Last code received: 11 22 33 44\r\nIt fires: nothing (within the command delay)");
    // Two codes in one burst: the second is shown once it is whole, not at each byte.
    press({0x55, 0x66, 0x77, 0x88, 0x99, 0xAA});
    EXPECT_EQ(arrival(), "Last code received: 55 66 77 88\r\nIt fires: no command");
}

TEST_F(buttons_page_test, reset_clears_the_bindings_and_leaves_the_fourteen) {
    cfg_bindings.add(buttons_page_test::binding(code_a, play_or_pause));
    // A value set on purpose, so that a reset reaching beyond the bindings would show up as a
    // difference between the two snapshots.
    cfg_commanddelay = 321;
    ASSERT_TRUE(open_buttons());
    const settings_snapshot before = settings_snapshot::take();
    buttons.reset();
    EXPECT_EQ(cfg_bindings.count(), 0u);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(settings_snapshot::take(), before);

    // Through an instance, as players from 1.0 on reset a page.
    cfg_bindings.add(buttons_page_test::binding(code_a, play_or_pause));
    close_page();
    counting_callback callback;
    preferences_page_instance* instance = nullptr;
    {
        // The block ends this object's life as soon as instantiate returns. From then on the
        // instance alone has a claim on the callback, and the count at the end of the test tells
        // whether it gave that up.
        callback_for_instantiate argument(&callback);
        EXPECT_EQ(buttons.instantiate(&instance, parent, argument.get()), &instance);
    }
    ASSERT_NE(instance, nullptr);
    // Put in page so that the fixture's helpers, such as rows, read the window of this instance.
    page = instance->get_wnd();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page, g_buttons_page_window);
    EXPECT_EQ(instance->get_state(), static_cast<t_uint32>(preferences_page_instance::state_resettable))
        << "this host offers no dark mode";
    EXPECT_EQ(rows().size(), 1u);
    instance->reset();
    EXPECT_EQ(cfg_bindings.count(), 0u);
    EXPECT_TRUE(rows().empty());
    // The reset tells the player of the change once. More calls would mean that opening the page
    // or filling its list was reported as a change too.
    EXPECT_EQ(callback.calls, 1);
    DestroyWindow(page);
    // The window is destroyed already, so the fixture must not be left with its handle to close
    // again. The instance outlives its window and then answers get_wnd with null.
    page = nullptr;
    EXPECT_EQ(instance->get_wnd(), nullptr);
    EXPECT_EQ(instance->service_release(), 0);
    EXPECT_EQ(callback.references, 0);
}

// The stored configuration in memory, as the player's streams hand it over and take it.
class config_bytes : public stream_reader, public stream_writer {
public:
    std::vector<std::uint8_t> data;
    // The read position. Reads and skips move it and never take it past the end, so the size minus
    // it cannot wrap around; writes append to data and leave it alone.
    std::size_t at = 0;
    // Gives what is left when fewer bytes remain than were asked for, and 0 at the end, without an
    // error. read_object is the strict form: it throws on a short read, after the remaining bytes
    // have been consumed.
    t_size read(void* buffer, t_size bytes, abort_callback&) override {
        const t_size n = std::min<t_size>(bytes, data.size() - at);
        if (n) std::memcpy(buffer, data.data() + at, n);
        at += n;
        return n;
    }
    void read_object(void* buffer, t_size bytes, abort_callback& abort) override {
        if (read(buffer, bytes, abort) != bytes) throw exception_io_data_truncation();
    }
    t_uint64 skip(t_uint64 bytes, abort_callback&) override {
        const t_uint64 n = std::min<t_uint64>(bytes, data.size() - at);
        at += static_cast<std::size_t>(n);
        return n;
    }
    void skip_object(t_uint64 bytes, abort_callback& abort) override {
        if (skip(bytes, abort) != bytes) throw exception_io_data_truncation();
    }
    void write(const void* buffer, t_size bytes, abort_callback&) override {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(buffer);
        data.insert(data.end(), p, p + bytes);
    }
};
class never_aborted : public abort_callback {
public:
    bool is_aborting() const override { return false; }
};

// {61C58C9C-7407-464D-A2C3-E96251B7774A} in its stored byte layout.
const std::uint8_t bindings_guid_bytes[16] = {0x9C, 0x8C, 0xC5, 0x61, 0x07, 0x74, 0x4D, 0x46,
                                              0xA2, 0xC3, 0xE9, 0x62, 0x51, 0xB7, 0x77, 0x4A};

// Feeds the settings a stored configuration with one record: the 16 bytes of the GUID, the
// payload's length in four bytes with the lowest first, then the payload. A payload of 40 bytes
// has the length 28 00 00 00.
void load_bindings_record(const code& payload) {
    config_bytes stored;
    stored.data.assign(bindings_guid_bytes, bindings_guid_bytes + 16);
    for (int i = 0; i < 4; ++i) stored.data.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    stored.data.insert(stored.data.end(), payload.begin(), payload.end());
    never_aborted abort;
    cfg_var::config_read(&stored, abort);
}

// The payload of the bindings' record that a save writes now; "none" without one.
std::string saved_bindings_record() {
    config_bytes saved;
    never_aborted abort;
    cfg_var::config_write(&saved, abort);
    // Steps from record to record, since other settings are saved in the same stream. Each has 20
    // bytes of header, 16 for the GUID and 4 for the length, so the next one starts at 20 plus the
    // length. The loop ends when no whole header is left.
    for (std::size_t at = 0; at + 20 <= saved.data.size();) {
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<std::size_t>(saved.data[at + 16 + i]) << (8 * i);
        if (std::memcmp(saved.data.data() + at, bindings_guid_bytes, 16) == 0) {
            std::string hex;
            char two[3];
            for (std::size_t i = 0; i < length; ++i) {
                std::snprintf(two, sizeof two, "%02X", saved.data[at + 20 + i]);
                hex += two;
            }
            return hex;
        }
        at += 20 + length;
    }
    return "none";
}

// A newer build's record is kept through whatever the page does that changes no binding, and the first
// binding learned, or the page's reset, replaces it.
TEST_F(buttons_page_test, a_record_this_build_cannot_read_is_kept_until_the_buttons_change) {
    // Version 2 with one 28-byte binding and four bytes more.
    code newer = {2, 0, 0, 0, 1, 0, 0, 0};
    // These 32 bytes, A0 to BF, are the binding of 28 bytes and the four more. With the 8 bytes in
    // front the payload has 40, and the text it must be saved as has 80 digits.
    for (std::uint8_t i = 0; i < 32; ++i) newer.push_back(static_cast<std::uint8_t>(0xA0 + i));
    std::string newer_hex;
    for (std::uint8_t b : newer) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        newer_hex += two;
    }
    load_bindings_record(newer);
    // The record must come out byte for byte as it went in, although cfg_bindings has no binding
    // from it. This is checked before the page opens, so a later loss can be put down to the page.
    ASSERT_EQ(saved_bindings_record(), newer_hex);

    ASSERT_TRUE(open_buttons());
    EXPECT_TRUE(rows().empty());
    // Learning cancelled, and learning refused, change nothing.
    choose_command("Playback / Stop");
    click(IDC_BINDING_ADD);
    click(IDC_BINDING_ADD);
    t_ircodes codes{};
    std::memcpy(codes.slots[t_ircodes::mute], code_c.data(), code_c.size());
    cfg_ircodes = codes;
    click(IDC_BINDING_ADD);
    press(code_c);
    press(code_c);
    EXPECT_EQ(status(), "11 22 33 44 is held by kavu / Mute already; nothing was learned");
    cfg_ircodes = t_ircodes{};
    EXPECT_EQ(saved_bindings_record(), newer_hex) << "the record went though no binding changed";

    // A binding learned: the bindings are saved, the newer record is gone.
    click(IDC_BINDING_ADD);
    press(code_a);
    press(code_a);
    ASSERT_EQ(cfg_bindings.count(), 1u);
    // The record in the form this build writes: version 1, one binding, the code filled up to 8
    // bytes, four more bytes, then the command's GUID as it lies in memory. There the first three
    // fields have their lowest byte first, so C3378028 reads 288037C3.
    EXPECT_EQ(saved_bindings_record(),
              "01000000" "01000000" "20DF01FE00000000" "01000000" "288037C35F167443966C2FA2E0FCD3A8");

    // The reset replaces a kept record too: no bindings, no record.
    load_bindings_record(newer);
    ASSERT_EQ(saved_bindings_record(), newer_hex);
    // The kept record does not count as bindings: the count is 0 while a save would still write
    // it. A reset that did nothing on finding an empty list would leave it in place.
    EXPECT_EQ(cfg_bindings.count(), 0u);
    buttons.reset();
    EXPECT_EQ(saved_bindings_record(), "none");
}

TEST_F(buttons_page_test, works_from_the_keyboard) {
    cfg_bindings.add(buttons_page_test::binding(code_a, play_or_pause));
    ASSERT_TRUE(open_buttons());
    // GetNextDlgTabItem passes over disabled controls, and the row's Repeats box is disabled with
    // no row selected, so the full order can be seen only with a selected row.
    select_row(0);
    // Tab goes through every control in reading order.
    std::vector<int> order;
    HWND at = control(IDC_BINDINGS);
    // The search wraps around to the list after the last control, which is where the loop stops.
    // The limit of eight steps is for a tab order that never comes back to the list; the seven
    // controls expected stay below it.
    for (int i = 0; i < 8 && at; ++i) {
        order.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(page, at, FALSE);
        if (at == control(IDC_BINDINGS)) break;
    }
    EXPECT_EQ(order, (std::vector<int>{IDC_BINDINGS, IDC_BINDING_REPEATS, IDC_BINDING_REMOVE, IDC_BINDING_RELEARN,
                                       IDC_BINDING_COMMAND, IDC_BINDING_NEW_REPEATS, IDC_BINDING_ADD}));
    // Every control has its access key.
    for (int id : {IDC_BINDING_REPEATS, IDC_BINDING_REMOVE, IDC_BINDING_RELEARN, IDC_BINDING_NEW_REPEATS, IDC_BINDING_ADD})
        EXPECT_NE(text_of(id).find(L'&'), std::wstring::npos) << "control " << id;
    // Alt+R, as the dialog manager takes it, removes the selected binding.
    MSG message{page, WM_SYSCHAR, 'r', 1 << 29, 0, {}};
    message.hwnd = control(IDC_BINDINGS);
    SetFocus(control(IDC_BINDINGS));
    EXPECT_TRUE(IsDialogMessageW(page, &message));
    EXPECT_EQ(cfg_bindings.count(), 0u);
}

}  // namespace
