// The page's controls after creation: each change goes straight into its setting, "Enabled" opens and
// closes the port, and the enabling rules follow the receiver's state and learning mode.
#include "page_fixture.h"

#include "receiver/code_window.h"
#include "receiver/learning.h"
#include "receiver/receiver.h"
#include "settings/settings.h"

#include <climits>
#include <cstring>

namespace {

// A port name nothing maps, so "Enabled" never reaches a real or simulated line from these tests.
constexpr char missing_port[] = "KAVUNOPORT";

// The two settings are written after the base SetUp, so they hold whatever it does to them, and
// before a test opens the page. Tests that need another port name set it themselves before calling
// open_page.
class page_controls : public page_fixture {
protected:
    void SetUp() override {
        page_fixture::SetUp();
        cfg_port.set_string(missing_port);
        cfg_startupdelay = 0;
    }
};

// One row of the list test: choosing the entry at zero-based position index in list must put
// stored into *setting. Position and value are separate fields because they often differ, as with
// entry 4 of the baud rates, which stands for 14400.
struct choice_case {
    const char* name;
    int list;
    int index;
    cfg_int_t<int>* setting;
    int stored;
};
// Names the case in test listings.
void PrintTo(const choice_case& c, std::ostream* out) { *out << c.name; }

class page_list_choice : public page_controls, public ::testing::WithParamInterface<choice_case> {};

// The setting starts at a value that no row expects, so a row whose result equals the default,
// such as parity_none with 0, still fails if the choice stores nothing.
TEST_P(page_list_choice, stores_the_value_of_the_chosen_entry) {
    const choice_case& c = GetParam();
    *c.setting = -77;  // no entry stands for it
    ASSERT_TRUE(open_page());
    choose(c.list, c.index);
    EXPECT_EQ(static_cast<int>(*c.setting), c.stored);
}

// Parity is the list whose order departs from its codes: Even is entry 1 but stores 2, and Odd is
// entry 2 but stores 1. Code length stores the position plus one, so entry 7 gives 8, while the
// stop bits and flow control rows store the position itself. A page that stored the raw position
// would fail on baud rate, data bits, parity and code length.
const choice_case choice_cases[] = {
    {"baud_rate_1200", IDC_BAUDRATE, 0, &cfg_baudrate, 1200},
    {"baud_rate_14400", IDC_BAUDRATE, 4, &cfg_baudrate, 14400},
    {"baud_rate_115200", IDC_BAUDRATE, 8, &cfg_baudrate, 115200},
    {"data_bits_5", IDC_DATABITS, 0, &cfg_databits, 5},
    {"data_bits_7", IDC_DATABITS, 2, &cfg_databits, 7},
    {"parity_none", IDC_PARITY, 0, &cfg_parity, 0},
    {"parity_even_stores_2", IDC_PARITY, 1, &cfg_parity, 2},
    {"parity_odd_stores_1", IDC_PARITY, 2, &cfg_parity, 1},
    {"parity_mark", IDC_PARITY, 3, &cfg_parity, 3},
    {"parity_space", IDC_PARITY, 4, &cfg_parity, 4},
    {"stop_bits_one", IDC_STOPBITS, 0, &cfg_stopbits, 0},
    {"stop_bits_one_and_a_half", IDC_STOPBITS, 1, &cfg_stopbits, 1},
    {"stop_bits_two", IDC_STOPBITS, 2, &cfg_stopbits, 2},
    {"flow_control_none", IDC_HANDSHAKE, 0, &cfg_handshake, 0},
    {"flow_control_hardware", IDC_HANDSHAKE, 1, &cfg_handshake, 1},
    {"flow_control_xon_xoff", IDC_HANDSHAKE, 2, &cfg_handshake, 2},
    {"code_length_first_entry", IDC_CODELENGTH, 0, &cfg_codelength, 1},
    {"code_length_third_entry", IDC_CODELENGTH, 2, &cfg_codelength, 3},
    {"code_length_last_entry", IDC_CODELENGTH, 7, &cfg_codelength, 8},
};
// The lambda makes the row's name part of the test's name. GoogleTest accepts only letters, digits
// and underscores there and wants the names unique within the suite, so a new row must keep to
// both.
INSTANTIATE_TEST_SUITE_P(chosen, page_list_choice, ::testing::ValuesIn(choice_cases),
                         [](const ::testing::TestParamInfo<choice_case>& info) { return std::string(info.param.name); });

const int all_lists[] = {IDC_PORT, IDC_BAUDRATE, IDC_DATABITS, IDC_PARITY, IDC_STOPBITS, IDC_HANDSHAKE, IDC_CODELENGTH};

// The page is told of everything but the selection change while the list already shows a different
// entry. A handler that ignored the notification code would store that entry and break the
// comparison at the end.
TEST_F(page_controls, lists_store_nothing_on_notifications_other_than_a_selection_change) {
    ASSERT_TRUE(open_page());
    const settings_snapshot before = settings_snapshot::take();
    const WORD others[] = {CBN_EDITCHANGE, CBN_EDITUPDATE, CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELENDOK,
                           CBN_SELENDCANCEL, CBN_SETFOCUS, CBN_KILLFOCUS, CBN_DBLCLK};
    for (int id : all_lists) {
        // The last entry differs from every default.
        const LRESULT count = SendMessageW(control(id), CB_GETCOUNT, 0, 0);
        // An empty list gives 0 and a failed query gives CB_ERR, which is -1. Without the skip,
        // count - 1 would be no valid entry.
        if (count <= 0) continue;
        // CB_SETCURSEL moves the selection without sending CBN_SELCHANGE, so the page has had no
        // cause to store the new entry when the other codes arrive.
        SendMessageW(control(id), CB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);
        for (WORD code : others)
            SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control(id)));
    }
    EXPECT_EQ(settings_snapshot::take(), before);
}

// What is typed into a list's field counts once the field is left (or Enter is pressed there): the
// port's field stores its text as typed, the other lists take the entry of that text, and text that
// is no entry gives way to the entry of the stored value.
struct typed_case {
    const char* name;
    int list;
    const wchar_t* typed;
    cfg_int_t<int>* setting;  // null: the port
    int stored;               // or the port's stored text below
    const char* port;
    const wchar_t* shown;     // the field's text afterwards
};
void PrintTo(const typed_case& c, std::ostream* out) { *out << c.name; }

class page_typed_text : public page_controls, public ::testing::WithParamInterface<typed_case> {};

// The checks come in three steps: the text reached the field, nothing was stored during typing,
// and leaving the field stored the value and settled the text shown. Without the first check, a
// row that expects the old value to stay could pass with no typing at all.
TEST_P(page_typed_text, counts_once_the_field_is_left) {
    const typed_case& c = GetParam();
    ASSERT_TRUE(open_page());
    const settings_snapshot before = settings_snapshot::take();
    type_over_combo(c.list, c.typed);
    EXPECT_EQ(text_of(c.list), c.typed) << "the typing did not reach the field";
    EXPECT_EQ(settings_snapshot::take(), before) << "stored while the user was still typing";
    leave_field();
    if (c.setting) {
        EXPECT_EQ(static_cast<int>(*c.setting), c.stored);
    } else {
        EXPECT_STREQ(cfg_port.get_ptr(), c.port);
    }
    EXPECT_EQ(text_of(c.list), c.shown);
}

// Matching ignores letter case and outer spaces but not inner ones: "odd " is taken as Odd, while
// "xon/xoff" does not match "Xon / Xoff". The stored number is no substitute for the entry's text,
// so "2" selects neither Even nor "2 bytes". Rows that match no entry expect the default that was
// in force before, such as 9600 after typing 300, both in the setting and in the field.
const typed_case typed_cases[] = {
    {"port_com17", IDC_PORT, L"COM17", nullptr, 0, "COM17", L"COM17"},
    {"port_cnca0", IDC_PORT, L"CNCA0", nullptr, 0, "CNCA0", L"CNCA0"},
    {"port_device_path", IDC_PORT, L"\\\\.\\COM20", nullptr, 0, "\\\\.\\COM20", L"\\\\.\\COM20"},
    {"port_with_spaces_as_typed", IDC_PORT, L" COM 7 ", nullptr, 0, " COM 7 ", L" COM 7 "},
    {"port_reserved_name", IDC_PORT, L"NUL", nullptr, 0, "NUL", L"NUL"},
    {"port_emptied", IDC_PORT, L"", nullptr, 0, "", L""},
    {"baud_rate_38400", IDC_BAUDRATE, L"38400", &cfg_baudrate, 38400, nullptr, L"38400"},
    {"baud_rate_300_is_no_entry", IDC_BAUDRATE, L"300", &cfg_baudrate, 9600, nullptr, L"9600"},
    {"baud_rate_with_letters", IDC_BAUDRATE, L"96OO", &cfg_baudrate, 9600, nullptr, L"9600"},
    {"parity_even", IDC_PARITY, L"Even", &cfg_parity, EVENPARITY, nullptr, L"Even"},
    {"parity_in_small_letters", IDC_PARITY, L"odd ", &cfg_parity, ODDPARITY, nullptr, L"Odd"},
    {"parity_by_code_is_no_entry", IDC_PARITY, L"2", &cfg_parity, NOPARITY, nullptr, L"None"},
    {"data_bits_5", IDC_DATABITS, L"5", &cfg_databits, 5, nullptr, L"5"},
    {"data_bits_9_is_no_entry", IDC_DATABITS, L"9", &cfg_databits, 8, nullptr, L"8"},
    {"stop_bits_one_and_a_half", IDC_STOPBITS, L"1.5", &cfg_stopbits, ONE5STOPBITS, nullptr, L"1.5"},
    {"flow_control_xon_xoff", IDC_HANDSHAKE, L"xon / xoff", &cfg_handshake, 2, nullptr, L"Xon / Xoff"},
    {"flow_control_without_its_spaces_is_no_entry", IDC_HANDSHAKE, L"xon/xoff", &cfg_handshake, 0, nullptr, L"None"},
    {"code_length_2_bytes", IDC_CODELENGTH, L"2 bytes", &cfg_codelength, 2, nullptr, L"2 bytes"},
    {"code_length_bare_number_is_no_entry", IDC_CODELENGTH, L"2", &cfg_codelength, 4, nullptr, L"4 bytes"},
};
INSTANTIATE_TEST_SUITE_P(typed, page_typed_text, ::testing::ValuesIn(typed_cases),
                         [](const ::testing::TestParamInfo<typed_case>& info) { return std::string(info.param.name); });

// Enter has to take the text without the focus leaving, so leave_field is not called here;
// otherwise the values could have been stored by the loss of focus instead.
TEST_F(page_controls, enter_in_a_list_field_takes_the_typed_text_and_keeps_the_focus_there) {
    ASSERT_TRUE(open_page());
    type_over_combo(IDC_PORT, L"COM17");
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless cbSize is filled in beforehand. It is needed for hwndItem, the
    // edit field inside the combo box, since that inner window holds the focus and not the combo
    // box itself.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(control(IDC_PORT), &info));
    EXPECT_TRUE(press_enter_in(IDC_PORT));
    EXPECT_STREQ(cfg_port.get_ptr(), "COM17");
    EXPECT_EQ(GetFocus(), info.hwndItem);

    type_over_combo(IDC_BAUDRATE, L"57600");
    EXPECT_TRUE(press_enter_in(IDC_BAUDRATE));
    EXPECT_EQ(static_cast<int>(cfg_baudrate), 57600);
    // 56000 is no entry, so the setting must stay at the 57600 taken just before and the field
    // must go back to showing it. Using a value other than the default shows that the fallback is
    // the stored value, not 9600.
    type_over_combo(IDC_BAUDRATE, L"56000");
    EXPECT_TRUE(press_enter_in(IDC_BAUDRATE));
    EXPECT_EQ(static_cast<int>(cfg_baudrate), 57600);
    EXPECT_EQ(text_of(IDC_BAUDRATE), L"57600");
}

// Moving through the fields without typing must never store what they show: a stored port that the
// list does not offer shows an empty field, which would otherwise replace it.
TEST_F(page_controls, passing_through_the_list_fields_without_typing_stores_nothing) {
    cfg_port.set_string("COM7");
    cfg_baudrate = 31337;  // no entry stands for it: the field shows the default entry
    ASSERT_TRUE(open_page());
    // This is the condition the test depends on: the field is empty while COM7 is stored. If the
    // list offered COM7, storing the field's text would change nothing and the test would prove
    // little.
    ASSERT_EQ(text_of(IDC_PORT), L"");
    const settings_snapshot before = settings_snapshot::take();
    // Both ways of taking a field's text, Enter and leaving it, are tried on each list with
    // nothing typed.
    for (int id : all_lists) {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(control(id), &info));
        SetFocus(info.hwndItem);
        press_enter_in(id);
        leave_field();
    }
    // Closing comes before the comparison because a closing page also takes text still pending in
    // a field, and that path must store nothing here either.
    close_page();
    EXPECT_EQ(settings_snapshot::take(), before);
}

// Entry 1 is COM3. The choice has to cancel the pending COM17, or leaving the field afterwards
// would write the typed name over the chosen one.
TEST_F(page_controls, a_choice_after_typing_stores_the_entry_and_leaves_nothing_typed_to_take) {
    stand_in_ports ports({L"COM2", L"COM3"}, L"");
    ASSERT_TRUE(open_page());
    type_over_combo(IDC_PORT, L"COM17");
    choose(IDC_PORT, 1);
    leave_field();
    EXPECT_STREQ(cfg_port.get_ptr(), "COM3");
}

// There is no leave_field before close_page, so closing the page must itself take the pending
// text.
TEST_F(page_controls, a_page_closed_while_its_field_holds_typed_text_takes_it) {
    ASSERT_TRUE(open_page());
    type_over_combo(IDC_PORT, L"COM31");
    close_page();
    EXPECT_STREQ(cfg_port.get_ptr(), "COM31");
}

// The typed name is the one the open reports on, whatever it is; the page passes it on unchanged.
TEST_F(page_controls, enabled_opens_the_typed_port_and_reports_what_the_system_says) {
    const struct {
        const wchar_t* typed;
        std::string name;
    } cases[] = {{L"COM 7", "COM 7"}, {L"KAVU17", "KAVU17"}, {L"", ""}, {L"NUL", "NUL"}, {L"com7.cfg", "com7.cfg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open_page());
        // Clearing the console lines makes positions 0 and 1 belong to this case's click and not
        // to an earlier case.
        host.clear_lines();
        type_over_combo(IDC_PORT, c.typed);
        click(IDC_ENABLED);  // the click moves the focus to the button first, as the mouse does
        EXPECT_STREQ(cfg_port.get_ptr(), c.name.c_str());
        ASSERT_GE(lines().size(), 2u);
        EXPECT_EQ(lines().at(0), "foo_kavu: opening port " + c.name);
        EXPECT_EQ(lines().at(1), "Error: foo_kavu: can't open port " + c.name);
        // The second click switches the receiver off again. Otherwise the next case would start
        // enabled, and its first click would close instead of open.
        click(IDC_ENABLED);
    }
}

// A name longer than the field is wide can only be typed as far as the field takes it, and that is
// what is stored. One longer still (a stored configuration can hold any) is opened as it is, and the
// open reports on it in lines cut to the console's length.
TEST_F(page_controls, a_port_name_longer_than_the_field_is_stored_as_the_field_holds_it) {
    const std::wstring long_name = L"COM" + std::wstring(300, L'7');
    ASSERT_TRUE(open_page());
    type_over_combo(IDC_PORT, long_name.c_str());
    leave_field();
    const std::wstring held = text_of(IDC_PORT);
    // An empty field would pass the prefix comparison below, since zero characters match anything.
    // Requiring four means that at least "COM7" was kept.
    EXPECT_GE(held.size(), 4u);
    EXPECT_EQ(long_name.compare(0, held.size(), held), 0) << narrow(held);
    EXPECT_EQ(cfg_port.get_ptr(), narrow(held));
    close_page();

    // Setting the name directly goes around the field's limit, so all 303 characters are stored
    // when the page opens. The field cannot be relied on to show them, and the click must not
    // write a shortened name back.
    cfg_port.set_string(narrow(long_name).c_str());
    ASSERT_TRUE(open_page());
    host.clear_lines();
    click(IDC_ENABLED);
    EXPECT_EQ(cfg_port.get_ptr(), narrow(long_name)) << "opening the page changed the stored name";
    ASSERT_GE(lines().size(), 2u);
    // Calling rfind with position 0 tests whether the line starts with the text. Just the
    // beginning is compared, because the rest of the long name may be cut off.
    EXPECT_EQ(lines().at(0).rfind("foo_kavu: opening port COM777", 0), 0u) << lines().at(0);
    EXPECT_EQ(lines().at(1).rfind("Error: foo_kavu: can't open port COM777", 0), 0u) << lines().at(1);
    for (const std::string& line : lines()) {
        // The seven characters of "Error: " do not count towards the limit of 254, so an error
        // line may be up to 261 characters long as recorded here.
        const std::size_t marker = line.rfind("Error: ", 0) == 0 ? 7 : 0;  // the console's own error mark
        EXPECT_LE(line.size() - marker, 254u) << line;
    }
    click(IDC_ENABLED);
}

struct delay_case {
    const char* name;
    const wchar_t* text;
    int stored;
};
// Names the case in test listings.
void PrintTo(const delay_case& c, std::ostream* out) { *out << c.name; }

class page_delay_parsing : public page_controls, public ::testing::WithParamInterface<delay_case> {};

// Both delays start at 31337, which no row expects. After the first edit the command delay must
// still hold it, which shows that the two fields do not write into each other's setting.
TEST_P(page_delay_parsing, stores_the_leading_number_of_the_field) {
    const delay_case& c = GetParam();
    cfg_startupdelay = 31337;
    cfg_commanddelay = 31337;
    ASSERT_TRUE(open_page());
    set_text(IDC_STARTUPDELAY, c.text);
    EXPECT_EQ(static_cast<int>(cfg_startupdelay), c.stored);
    EXPECT_EQ(static_cast<int>(cfg_commanddelay), 31337);
    set_text(IDC_COMMANDDELAY, c.text);
    EXPECT_EQ(static_cast<int>(cfg_commanddelay), c.stored);
}

// Leading spaces and one sign are accepted, and reading stops at the first character that is no
// digit: "12 34" gives 12. Text without a leading number gives 0. Numbers outside the int range
// stop at its ends, so 99999999999 becomes INT_MAX instead of wrapping round.
const delay_case delay_cases[] = {
    {"digits", L"250", 250},
    {"digits_then_letters", L"250abc", 250},
    {"leading_spaces", L"   42", 42},
    {"leading_minus", L"-15", -15},
    {"leading_plus", L"+8", 8},
    {"digits_space_digits", L"12 34", 12},
    {"empty", L"", 0},
    {"letters", L"abc", 0},
    {"ten_digits", L"2147483647", INT_MAX},
    {"beyond_the_32_bit_range", L"99999999999", INT_MAX},
    {"below_the_32_bit_range", L"-99999999999", INT_MIN},
};
INSTANTIATE_TEST_SUITE_P(typed, page_delay_parsing, ::testing::ValuesIn(delay_cases),
                         [](const ::testing::TestParamInfo<delay_case>& info) { return std::string(info.param.name); });

// Spaces are part of the string, so "  IR  " keeps all six characters, and 300 characters must
// arrive uncut. The length is compared as well as the text, so that the setting's own count agrees
// with its contents.
TEST_F(page_controls, init_string_stores_the_field_text_exactly) {
    ASSERT_TRUE(open_page());
    const std::wstring long_text(300, L'x');
    struct {
        std::wstring text;
        std::string stored;
    } cases[] = {{L"ATZ", "ATZ"}, {L"  IR  ", "  IR  "}, {L"", ""}, {long_text, std::string(300, 'x')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        set_text(IDC_INITSTRING, c.text.c_str());
        EXPECT_EQ(std::string(cfg_initstring.get_ptr()), c.stored);
        EXPECT_EQ(cfg_initstring.length(), c.stored.size());
    }
}

TEST_F(page_controls, dtr_and_rts_follow_their_check_boxes) {
    ASSERT_TRUE(open_page());
    // A click toggles the box, so the expectations below hold only if both settings start out
    // true.
    ASSERT_TRUE(cfg_dtr);
    ASSERT_TRUE(cfg_rts);
    click(IDC_DTR);
    EXPECT_FALSE(cfg_dtr);
    EXPECT_TRUE(cfg_rts);
    click(IDC_RTS);
    EXPECT_FALSE(cfg_rts);
    // DTR comes back on while RTS stays off. With the steps before, this shows that neither box
    // writes the other's setting or copies its state.
    click(IDC_DTR);
    EXPECT_TRUE(cfg_dtr);
    EXPECT_FALSE(cfg_rts);
}

// Each id is sent with each code, 24 commands in all. The codes include those that real buttons,
// lists and edit fields send, so the page must decide by the control's id and not by the code
// alone.
TEST_F(page_controls, commands_outside_the_page_controls_change_nothing) {
    ASSERT_TRUE(open_page());
    const settings_snapshot before = settings_snapshot::take();
    const int ids[] = {IDC_WEB_ADDRESS, IDC_LEARN_GROUP, 1002, 1029, 0, 0xFFFF};
    const WORD codes[] = {BN_CLICKED, STN_DBLCLK, CBN_SELCHANGE, EN_CHANGE};
    for (int id : ids)
        for (WORD code : codes) SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, code), 0);
    EXPECT_EQ(settings_snapshot::take(), before);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(g_port.GetCommHandle(), nullptr);
}

TEST_F(page_controls, an_emptied_port_field_says_once_that_no_port_is_chosen) {
    ASSERT_TRUE(open_page());
    // The first child of the combo box is its edit field. The test writes there directly, instead
    // of through type_over_combo, to empty it.
    HWND field = GetWindow(control(IDC_PORT), GW_CHILD);
    ASSERT_NE(field, nullptr);
    SetWindowTextW(field, L"");
    // Setting an edit field's text clears its modified flag, so the flag has to be raised after
    // the text is replaced, not before.
    SendMessageW(field, EM_SETMODIFY, TRUE, 0);  // as typing marks it
    click(IDC_ENABLED);
    EXPECT_STREQ(cfg_port.get_ptr(), "");
    // The whole list is compared, so a repeated or additional line fails the test. The two spaces
    // in "port  settings" and "port  handshake" are where the empty port name stands.
    EXPECT_EQ(lines(), (std::vector<std::string>{"foo_kavu: opening port ", "Error: foo_kavu: can't open port ",
                                                  "Error: foo_kavu: can't modify port  settings",
                                                  "Error: foo_kavu: can't modify port  handshake setting",
                                                  "Error: foo_kavu: error while sending initialization string",
                                                  "Error: foo_kavu: no port is chosen"}));
}

// A failed open does not undo the click: the setting and the check box stay on, and the enabling
// rules treat the receiver as enabled. The second click then reverses all of this without writing
// a line.
TEST_F(page_controls, enabled_tries_the_port_and_stays_on_when_it_cannot_be_opened) {
    ASSERT_TRUE(open_page());
    click(IDC_ENABLED);
    EXPECT_TRUE(cfg_enabled);
    EXPECT_TRUE(checked(IDC_ENABLED));
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().front(), "foo_kavu: opening port KAVUNOPORT");
    EXPECT_EQ(lines().at(1), "Error: foo_kavu: can't open port KAVUNOPORT");
    // The receiver counts as enabled: port settings are locked and the learn buttons usable.
    EXPECT_FALSE(enabled(IDC_BAUDRATE));
    EXPECT_TRUE(enabled(IDC_LEARN_PLAY));

    // The lines of the failed open are dropped so that the emptiness check below speaks for
    // switching off alone.
    host.clear_lines();
    click(IDC_ENABLED);
    EXPECT_FALSE(cfg_enabled);
    EXPECT_FALSE(checked(IDC_ENABLED));
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(enabled(IDC_BAUDRATE));
    EXPECT_FALSE(enabled(IDC_LEARN_PLAY));
}

// --- the enabling rules ----------------------------------------------------------------------------

const int port_settings[] = {IDC_PORT,       IDC_BAUDRATE,     IDC_DATABITS,     IDC_PARITY,
                             IDC_STOPBITS,   IDC_HANDSHAKE,    IDC_INITSTRING,   IDC_DTR,
                             IDC_RTS,        IDC_CODELENGTH,   IDC_STARTUPDELAY, IDC_COMMANDDELAY};
const int learn_buttons[] = {IDC_LEARN_PLAY,      IDC_LEARN_PAUSE,     IDC_LEARN_STOP,      IDC_LEARN_PREVIOUS,
                             IDC_LEARN_NEXT,      IDC_LEARN_NEXT_RANDOM, IDC_LEARN_VOLUME_UP, IDC_LEARN_VOLUME_DOWN,
                             IDC_LEARN_MUTE,      IDC_LEARN_FORWARD,   IDC_LEARN_BACKWARD};

// What the learn buttons are expected to allow; only_play_enabled means that Play can be used and
// the other buttons are disabled.
enum class learn_state { all_enabled, all_disabled, only_play_enabled };

// One row of the state test: reach drives the page into a state, and the remaining fields are what
// must then be seen. The target is compared with g_learning_target, which is 0 in the rows without
// learning and 1 once Play has been clicked.
struct rules_case {
    const char* name;
    void (*reach)(page_fixture&);  // brings the page into the state
    bool enabled_checked;
    bool port_settings_enabled;
    bool group_enabled;
    learn_state learn;
    bool play_checked;
    std::int32_t target;
};
// Names the case in test listings.
void PrintTo(const rules_case& c, std::ostream* out) { *out << c.name; }

class page_enabling_rules : public page_controls, public ::testing::WithParamInterface<rules_case> {};

// The setting says enabled, yet the row for this state expects an unchecked box. That shows the
// page has not yet carried its settings into the controls.
void reach_template_state(page_fixture& f) {
    cfg_enabled = true;
    f.open_page(false);
}
void reach_disabled(page_fixture& f) { f.open_page(true); }
void reach_enabled(page_fixture& f) {
    f.open_page(true);
    f.click(IDC_ENABLED);
}
// The reach functions build on one another. Starting from reach_enabled, Play begins learning,
// another click on Enabled switches the receiver off, and a further one switches it on again, so a
// change to an early step alters the later states too.
void reach_learning(page_fixture& f) {
    reach_enabled(f);
    f.click(IDC_LEARN_PLAY);
}
void reach_learning_while_disabled(page_fixture& f) {
    reach_learning(f);
    f.click(IDC_ENABLED);
}
void reach_learning_resumed(page_fixture& f) {
    reach_learning_while_disabled(f);
    f.click(IDC_ENABLED);
}

TEST_P(page_enabling_rules, controls_follow_the_receiver_state) {
    const rules_case& c = GetParam();
    c.reach(*this);
    // A fatal failure inside a helper leaves only that helper, and the reach functions ignore what
    // open_page returns. These two checks stop the test before it queries a page that is not
    // there.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(page);
    EXPECT_TRUE(enabled(IDC_ENABLED));
    EXPECT_EQ(checked(IDC_ENABLED), c.enabled_checked);
    for (int id : port_settings) EXPECT_EQ(enabled(id), c.port_settings_enabled) << "port setting " << id;
    EXPECT_EQ(enabled(IDC_LEARN_GROUP), c.group_enabled);
    for (int id : learn_buttons) {
        // Play is enabled in two of the three states, the other buttons in just one. The check
        // mark is tested separately, because Play can be checked while it is disabled.
        const bool expected = c.learn == learn_state::all_enabled ||
                              (c.learn == learn_state::only_play_enabled && id == IDC_LEARN_PLAY);
        EXPECT_EQ(enabled(id), expected) << "learn button " << id;
        EXPECT_EQ(checked(id), id == IDC_LEARN_PLAY && c.play_checked) << "learn button " << id;
    }
    EXPECT_EQ(g_learning_target, c.target);
    // Statics, the port settings group box and the web address are never touched.
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(child);
        // Statics commonly share the id -1, which reads as 0xFFFF when the template keeps it in 16
        // bits, so both forms are accepted.
        if (id == 0xFFFF || id == -1 || id == IDC_WEB_ADDRESS) {
            EXPECT_TRUE(IsWindowEnabled(child)) << "control " << id;
        }
    }
}

// Switching the receiver off while learning keeps the mode: Play stays checked and the target
// stays 1, though the group is disabled. Switching it on again enables the group but leaves Play
// and the other buttons disabled, which is where learning_resumed differs from learning.
const rules_case rules_cases[] = {
    // Until the page is first shown, the controls are as the template made them.
    {"before_the_page_is_shown", reach_template_state, false, true, true, learn_state::all_enabled, false, 0},
    {"receiver_disabled", reach_disabled, false, true, false, learn_state::all_disabled, false, 0},
    {"receiver_enabled", reach_enabled, true, false, true, learn_state::all_enabled, false, 0},
    {"learning", reach_learning, true, false, true, learn_state::only_play_enabled, true, 1},
    {"learning_while_disabled", reach_learning_while_disabled, false, true, false, learn_state::all_disabled, true, 1},
    {"learning_resumed", reach_learning_resumed, true, false, true, learn_state::all_disabled, true, 1},
};
INSTANTIATE_TEST_SUITE_P(state, page_enabling_rules, ::testing::ValuesIn(rules_cases),
                         [](const ::testing::TestParamInfo<rules_case>& info) { return std::string(info.param.name); });

// --- reset -----------------------------------------------------------------------------------------

TEST_F(page_controls, reset_puts_every_setting_back_to_its_default_and_forgets_the_codes) {
    cfg_enabled = true;
    cfg_port.set_string("COM9");
    cfg_baudrate = 115200;
    cfg_databits = 7;
    cfg_parity = 1;
    cfg_stopbits = 2;
    cfg_handshake = 2;
    cfg_initstring.set_string("ATZ");
    cfg_dtr = false;
    cfg_rts = false;
    cfg_codelength = 2;
    cfg_startupdelay = 5000;
    cfg_commanddelay = 1;
    t_ircodes codes;
    // The codes are filled with a nonzero byte throughout, so a part that reset failed to clear
    // would stand out against the 88 zero bytes expected below.
    std::memset(&codes, 0x5A, sizeof codes);
    cfg_ircodes = codes;

    service.reset();
    settings_snapshot now = settings_snapshot::take();
    EXPECT_FALSE(now.enabled);
    EXPECT_EQ(now.port, "COM1");
    EXPECT_EQ(now.baudrate, 9600);
    EXPECT_EQ(now.databits, 8);
    EXPECT_EQ(now.parity, 0);
    EXPECT_EQ(now.stopbits, 0);
    EXPECT_EQ(now.handshake, 0);
    EXPECT_EQ(now.initstring, "IR");
    EXPECT_TRUE(now.dtr);
    EXPECT_TRUE(now.rts);
    EXPECT_EQ(now.codelength, 4);
    EXPECT_EQ(now.startupdelay, 50);
    EXPECT_EQ(now.commanddelay, 200);
    EXPECT_EQ(now.ircodes, std::vector<unsigned char>(88, 0));
}

// Reset switches the setting off but does not act as a click on Enabled would: the learning target
// stays at 1, the two bytes stay in the code window, and no line is written. The lines are cleared
// first because enabling the missing port has already reported errors.
TEST_F(page_controls, reset_leaves_learning_mode_and_the_code_window_alone) {
    ASSERT_TRUE(open_page());
    click(IDC_ENABLED);
    click(IDC_LEARN_PLAY);
    append_code_byte(0x11);
    append_code_byte(0x22);
    host.clear_lines();
    service.reset();
    EXPECT_EQ(g_learning_target, 1);
    EXPECT_EQ(g_code_window.length, 2u);
    EXPECT_FALSE(cfg_enabled);
    EXPECT_TRUE(lines().empty());
}

}  // namespace
