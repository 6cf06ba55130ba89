// What the page shows when it is created: every list filled and selected from the settings, the fields
// and check marks set, and no setting changed by the filling.
#include "page_fixture.h"

#include "settings/settings.h"

#include <climits>

namespace {

// Adds nothing to the fixture, but gives the tests without parameters a suite name of their own.
// The fixture puts all settings back to their defaults before each test, so a test sets just the
// values it is about.
class page_filling : public page_fixture {};

// The positions matter as much as the texts, because the selection cases below expect an index
// into these same lists.
TEST_F(page_filling, lists_hold_their_entries_in_the_order_of_their_values) {
    ASSERT_TRUE(open_page());
    using L = std::vector<std::wstring>;
    EXPECT_EQ(entries(IDC_BAUDRATE), (L{L"1200", L"2400", L"4800", L"9600", L"14400", L"19200", L"38400", L"57600", L"115200"}));
    EXPECT_EQ(entries(IDC_DATABITS), (L{L"5", L"6", L"7", L"8"}));
    // The one list whose order is not that of the stored numbers: stored 1 is Odd at index 2, and
    // stored 2 is Even at index 1.
    EXPECT_EQ(entries(IDC_PARITY), (L{L"None", L"Even", L"Odd", L"Mark", L"Space"}));
    EXPECT_EQ(entries(IDC_STOPBITS), (L{L"1", L"1.5", L"2"}));
    EXPECT_EQ(entries(IDC_HANDSHAKE), (L{L"None", L"Hardware", L"Xon / Xoff"}));
    EXPECT_EQ(entries(IDC_CODELENGTH),
              (L{L"1 byte", L"2 bytes", L"3 bytes", L"4 bytes", L"5 bytes", L"6 bytes", L"7 bytes", L"8 bytes"}));
}

// One stored value and what its list must show for it. The pointer to the setting lets a single
// test body write whichever setting the case names.
struct shown_case {
    const char* name;
    cfg_int_t<int>* setting;
    int value;
    int list;
    int index;  // -1: nothing selected
    const wchar_t* text;
};
// Names the case in test listings.
void PrintTo(const shown_case& c, std::ostream* out) { *out << c.name; }

class page_list_selection : public page_fixture, public ::testing::WithParamInterface<shown_case> {};

// The value is stored before the page is created, since the lists are filled and selected during
// creation.
TEST_P(page_list_selection, shows_the_entry_for_the_stored_value_and_keeps_the_value) {
    const shown_case& c = GetParam();
    *c.setting = c.value;
    // Taken after the case's value is stored, so the comparison at the end fails if opening the
    // page alters this setting or any other in the snapshot.
    const settings_snapshot before = settings_snapshot::take();
    ASSERT_TRUE(open_page());
    EXPECT_EQ(selection(c.list), c.index);
    EXPECT_EQ(narrow(selected_text(c.list)), narrow(c.text));
    // A value without an entry must survive too: a stored 600 shows 9600, yet the setting has to
    // stay 600.
    EXPECT_EQ(static_cast<int>(*c.setting), c.value);
    EXPECT_EQ(settings_snapshot::take(), before);
}

// For most lists an unknown value falls back to a fixed entry, such as index 3 for both 9600 baud
// and 8 data bits. The code length has no fallback: 1 to 8 select the index one below the value,
// so 3 gives index 2, while 0, 9 and -1 select nothing.
const shown_case shown_cases[] = {
    {"baud_rate_1200", &cfg_baudrate, 1200, IDC_BAUDRATE, 0, L"1200"},
    {"baud_rate_115200", &cfg_baudrate, 115200, IDC_BAUDRATE, 8, L"115200"},
    {"baud_rate_600_shows_9600", &cfg_baudrate, 600, IDC_BAUDRATE, 3, L"9600"},
    {"data_bits_5", &cfg_databits, 5, IDC_DATABITS, 0, L"5"},
    {"data_bits_9_shows_8", &cfg_databits, 9, IDC_DATABITS, 3, L"8"},
    {"parity_1_is_odd", &cfg_parity, 1, IDC_PARITY, 2, L"Odd"},
    {"parity_2_is_even", &cfg_parity, 2, IDC_PARITY, 1, L"Even"},
    {"parity_3_is_mark", &cfg_parity, 3, IDC_PARITY, 3, L"Mark"},
    {"parity_4_is_space", &cfg_parity, 4, IDC_PARITY, 4, L"Space"},
    {"parity_7_shows_none", &cfg_parity, 7, IDC_PARITY, 0, L"None"},
    {"stop_bits_1_is_one_and_a_half", &cfg_stopbits, 1, IDC_STOPBITS, 1, L"1.5"},
    {"stop_bits_2_is_two", &cfg_stopbits, 2, IDC_STOPBITS, 2, L"2"},
    {"stop_bits_5_shows_one", &cfg_stopbits, 5, IDC_STOPBITS, 0, L"1"},
    {"flow_control_1_is_hardware", &cfg_handshake, 1, IDC_HANDSHAKE, 1, L"Hardware"},
    {"flow_control_2_is_xon_xoff", &cfg_handshake, 2, IDC_HANDSHAKE, 2, L"Xon / Xoff"},
    {"flow_control_minus_1_shows_none", &cfg_handshake, -1, IDC_HANDSHAKE, 0, L"None"},
    {"code_length_1", &cfg_codelength, 1, IDC_CODELENGTH, 0, L"1 byte"},
    {"code_length_3", &cfg_codelength, 3, IDC_CODELENGTH, 2, L"3 bytes"},
    {"code_length_8", &cfg_codelength, 8, IDC_CODELENGTH, 7, L"8 bytes"},
    {"code_length_0_selects_nothing", &cfg_codelength, 0, IDC_CODELENGTH, -1, L""},
    {"code_length_9_selects_nothing", &cfg_codelength, 9, IDC_CODELENGTH, -1, L""},
    {"code_length_minus_1_selects_nothing", &cfg_codelength, -1, IDC_CODELENGTH, -1, L""},
};
// The case name becomes part of the test name, so it must be unique in the table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(stored, page_list_selection, ::testing::ValuesIn(shown_cases),
                         [](const ::testing::TestParamInfo<shown_case>& info) { return std::string(info.param.name); });

// Both delays are checked in one opening of the page, each against its own text, so fields that
// were swapped would show.
struct field_case {
    const char* name;
    int startup;
    int command;
    const wchar_t* startup_text;
    const wchar_t* command_text;
};
// Names the case in test listings.
void PrintTo(const field_case& c, std::ostream* out) { *out << c.name; }

class page_delay_fields : public page_fixture, public ::testing::WithParamInterface<field_case> {};

TEST_P(page_delay_fields, show_the_whole_number_and_keep_it) {
    const field_case& c = GetParam();
    cfg_startupdelay = c.startup;
    cfg_commanddelay = c.command;
    const settings_snapshot before = settings_snapshot::take();
    ASSERT_TRUE(open_page());
    EXPECT_EQ(narrow(text_of(IDC_STARTUPDELAY)), narrow(c.startup_text));
    EXPECT_EQ(narrow(text_of(IDC_COMMANDDELAY)), narrow(c.command_text));
    // Filling the fields raised EN_CHANGE, and the page read them back: the settings are unchanged.
    EXPECT_EQ(settings_snapshot::take(), before);
}

// Includes both ends of the int range. The lowest value needs eleven characters with its sign, so
// a field that cut the text, or a reading that overflowed, would change the snapshot.
const field_case field_cases[] = {
    {"defaults", 50, 200, L"50", L"200"},
    {"ten_digits", 2147483647, 1234567890, L"2147483647", L"1234567890"},
    {"negative_extremes", INT_MIN, -1, L"-2147483648", L"-1"},
    {"zero", 0, 0, L"0", L"0"},
};
INSTANTIATE_TEST_SUITE_P(stored, page_delay_fields, ::testing::ValuesIn(field_cases),
                         [](const ::testing::TestParamInfo<field_case>& info) { return std::string(info.param.name); });

TEST_F(page_filling, init_string_field_shows_the_setting) {
    cfg_initstring.set_string("AT+IR 1");
    ASSERT_TRUE(open_page());
    EXPECT_EQ(narrow(text_of(IDC_INITSTRING)), "AT+IR 1");
    EXPECT_STREQ(cfg_initstring.get_ptr(), "AT+IR 1");
}

// Compares the wide text directly, because narrow() would turn the accented letter into a question
// mark and hide a wrong conversion.
TEST_F(page_filling, init_string_in_the_ansi_code_page_goes_both_ways_unchanged) {
    // Byte E9 stands for U+00E9 in code page 1252, but can mean another character elsewhere, so
    // the expected text holds for this code page alone.
    if (GetACP() != 1252) GTEST_SKIP() << "the prefix's ANSI code page is " << GetACP() << ", not 1252";
    cfg_initstring.set_string("caf\xE9");
    ASSERT_TRUE(open_page());
    EXPECT_EQ(text_of(IDC_INITSTRING), L"caf\u00E9");
    EXPECT_STREQ(cfg_initstring.get_ptr(), "caf\xE9");
}

// A stored text can be longer than any field takes by typing, and longer than a 16-bit count: it is
// shown whole, opening the page keeps it, and a change that the user makes stores the whole text.
TEST_F(page_filling, a_long_init_string_is_shown_whole_kept_and_stored_whole_when_changed) {
    // Each length breaks a 16-bit count in its own way: 70000 would wrap to 4464, 65536 to 0, and
    // 40000 would turn negative if the count were signed.
    for (std::size_t length : {std::size_t{70000}, std::size_t{65536}, std::size_t{40000}}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        std::string stored(length, 'x');
        // Puts a changing letter at every seventh position (A at 0, H at 7, O at 14, V at 21, C at
        // 28), so a lost or shifted piece is noticed even where the length is right.
        for (std::size_t i = 0; i < length; i += 7) stored[i] = static_cast<char>('A' + i % 26);
        cfg_initstring.set_string(stored.c_str());
        ASSERT_TRUE(open_page());
        EXPECT_EQ(text_of(IDC_INITSTRING).size(), length);
        EXPECT_EQ(cfg_initstring.length(), length) << "opening the page changed the init string";
        // Compared inside EXPECT_TRUE, so a failure does not print tens of thousands of
        // characters.
        EXPECT_TRUE(cfg_initstring.get_ptr() == stored) << "opening the page changed the init string";

        // Widening character by character is correct here because the text is pure ASCII. Setting
        // the window text is not held to the limit that an edit control puts on typing.
        set_text(IDC_INITSTRING, (std::wstring(stored.begin(), stored.end()) + L"!").c_str());
        EXPECT_EQ(cfg_initstring.length(), length + 1);
        EXPECT_TRUE(cfg_initstring.get_ptr() == stored + "!") << "the changed text was not stored whole";
        // Closed here so that the next, shorter text is stored while no page is open.
        close_page();
    }
}

TEST_F(page_filling, empty_init_string_shows_an_empty_field) {
    cfg_initstring.set_string("");
    ASSERT_TRUE(open_page());
    EXPECT_EQ(text_of(IDC_INITSTRING), L"");
    EXPECT_STREQ(cfg_initstring.get_ptr(), "");
}

TEST_F(page_filling, dtr_and_rts_check_marks_follow_their_settings) {
    // The two mixed pairs reveal check marks wired to each other's setting, which equal values
    // could not.
    const bool cases[][2] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("dtr ") + (c[0] ? "on" : "off") + ", rts " + (c[1] ? "on" : "off"));
        cfg_dtr = c[0];
        cfg_rts = c[1];
        // Opening closes the page of the previous pair first, so the marks are filled anew from
        // the settings just written.
        ASSERT_TRUE(open_page());
        EXPECT_EQ(checked(IDC_DTR), c[0]);
        EXPECT_EQ(checked(IDC_RTS), c[1]);
        EXPECT_EQ(static_cast<bool>(cfg_dtr), c[0]);
        EXPECT_EQ(static_cast<bool>(cfg_rts), c[1]);
    }
}

TEST_F(page_filling, filling_prints_nothing) {
    cfg_enabled = true;
    ASSERT_TRUE(open_page());
    // The streamed front() is evaluated only when the check fails, that is, when there is at least
    // one line.
    EXPECT_TRUE(lines().empty()) << lines().front();
}

}  // namespace

namespace {

// A label cut by its own control's width: the text measured in the dialog's font against the control.
TEST_F(page_filling, every_label_shows_its_whole_text) {
    ASSERT_TRUE(open_page());
    int labels = 0;
    // Walks the direct children of the page, whatever their kind; the test below picks out the
    // labels.
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[16] = L"";
        GetClassNameW(child, kind, 16);
        // Keeps static controls without an identifier of their own, which may be reported as -1 or
        // as 0xFFFF depending on how the 16-bit value was widened.
        if (lstrcmpiW(kind, L"Static") != 0 || (GetDlgCtrlID(child) != -1 && GetDlgCtrlID(child) != 0xFFFF)) continue;
        wchar_t text[128] = L"";
        const int length = GetWindowTextW(child, text, 128);
        RECT client{};
        GetClientRect(child, &client);
        HDC dc = GetDC(child);
        // A fresh device context holds the system font, so without this step the width would be
        // that of a different font.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(child, WM_GETFONT, 0, 0)));
        SIZE extent{};
        GetTextExtentPoint32W(dc, text, length, &extent);
        // The old font goes back before the context is released, so the control's font is not left
        // selected in it.
        SelectObject(dc, old);
        ReleaseDC(child, dc);
        // A client rectangle starts at 0, so its right edge is the width available.
        EXPECT_LE(extent.cx, client.right) << "\"" << narrow(text) << "\" is cut: " << extent.cx << " pixels in " << client.right;
        ++labels;
    }
    // Without a lower bound the test would pass when the filter matched no label at all.
    EXPECT_GE(labels, 10);
}

}  // namespace
