// The Receiver page, created for real from foo_kavu.dll's resources and driven through its controls:
// the ports come from device nodes of the Ports class that the test makes in its prefix
// (tools/kavu-devnode), and the receiver is the simulator on a COM port of that prefix. The runs take
// turns in the prefix (tests/devices/with-device-prefix): no other program sees these nodes.
#include "page_fixture.h"

#include "prefs/receiver_page.h"
#include "receiver/code_window.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "settings/receiver_identity.h"
#include "settings/settings.h"
#include "tests/support/message_loop.h"
#include "tests/support/sim_client.h"
#include "tests/support/win32_faults.h"
#include "tools/kavu-devnode/devnode.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// A listing and the probes on a loaded machine; the search's watch is a second per eight ports.
constexpr DWORD listed_bound_ms = 20000;
constexpr DWORD search_bound_ms = 30000;
const std::wstring dash = L" \x2014 ";

std::wstring numbered(const wchar_t* stem, int n) { return stem + std::to_wstring(n); }

class receiver_page_test : public page_fixture {
protected:
    void SetUp() override {
        page_fixture::SetUp();
        ASSERT_TRUE(sim.connected()) << sim.error();
        com = sim_client::com_name();
        ASSERT_FALSE(com.empty());
        ASSERT_TRUE(sim.set_ok(true));
        ASSERT_TRUE(sim.flush());
        forget_receiver();
        set_follow_receiver(true);
        // A run that was cut short may have left its nodes: the prefix is the device tests' own.
        std::vector<kavu_devnode::node> left;
        ASSERT_EQ(kavu_devnode::list(left), ERROR_SUCCESS);
        for (const kavu_devnode::node& node : left) kavu_devnode::remove(node.instance_id);
    }
    void TearDown() override {
        if (receiver_window && IsWindow(receiver_window)) DestroyWindow(receiver_window);
        receiver_window = nullptr;
        close_port();
        for (const std::wstring& id : made_) EXPECT_EQ(kavu_devnode::remove(id), ERROR_SUCCESS);
        forget_receiver();
        page_fixture::TearDown();
    }

    void add_node(const std::wstring& id, const std::wstring& port, const std::wstring& friendly) {
        kavu_devnode::node node;
        node.instance_id = id;
        node.port_name = port;
        node.friendly_name = friendly;
        node.hardware_ids = {L"USB\\VID_1A86&PID_7523&REV_0264"};
        const DWORD error = kavu_devnode::add(node);
        ASSERT_EQ(error, ERROR_SUCCESS) << kavu_devnode::error_text(error);
        made_.push_back(id);
    }

    // Opens the page as a 0.9-series player does; shown, as the player shows it.
    HWND open_receiver_page() {
        receiver_window = receiver.create(parent);
        EXPECT_NE(receiver_window, nullptr) << "CreateDialogParamW failed, error " << GetLastError();
        if (receiver_window) ShowWindow(receiver_window, SW_SHOWNA);
        return receiver_window;
    }

    HWND item(int id) const { return GetDlgItem(receiver_window, id); }
    std::wstring text(int id) const {
        wchar_t buffer[1024] = L"";
        GetDlgItemTextW(receiver_window, id, buffer, 1024);
        return buffer;
    }
    std::vector<std::wstring> rows() const {
        std::vector<std::wstring> out;
        HWND list = item(IDC_RECEIVER_PORTS);
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring row(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0)) + 1, L'\0');
            SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&row[0]));
            row.resize(std::wcslen(row.c_str()));
            out.push_back(row);
        }
        return out;
    }
    // The row of a port: its name alone, or its name and what follows the dash; empty for none.
    std::wstring row_of(const std::wstring& port) const {
        for (const std::wstring& row : rows())
            if (row == port || row.compare(0, port.size() + dash.size(), port + dash) == 0) return row;
        return L"";
    }
    int index_of(const std::wstring& port) const {
        const std::vector<std::wstring> all = rows();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == port || all[i].compare(0, port.size() + dash.size(), port + dash) == 0) return static_cast<int>(i);
        return -1;
    }
    bool wait_for_row(const std::wstring& port, DWORD bound_ms = listed_bound_ms) {
        return pump_until([&] { return !row_of(port).empty(); }, bound_ms);
    }
    void click_item(int id) {
        ASSERT_TRUE(IsWindowEnabled(item(id))) << "control " << id << " is disabled; a user cannot click it";
        SendMessageW(item(id), BM_CLICK, 0, 0);
    }
    void select_row(int index) {
        ASSERT_NE(SendMessageW(item(IDC_RECEIVER_PORTS), LB_SETCURSEL, static_cast<WPARAM>(index), 0), LB_ERR);
        SendMessageW(receiver_window, WM_COMMAND, MAKEWPARAM(IDC_RECEIVER_PORTS, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(item(IDC_RECEIVER_PORTS)));
    }
    // Find, and the wait for its end: the status then names the ports that answered.
    bool find_and_wait() {
        SendMessageW(item(IDC_RECEIVER_FIND), BM_CLICK, 0, 0);
        if (text(IDC_RECEIVER_FIND) != L"Cancel") return false;
        return pump_until([&] { return text(IDC_RECEIVER_FIND) != L"Cancel"; }, search_bound_ms);
    }

    sim_client sim;
    std::wstring com;
    service_impl_single_t<receiver_page> receiver;
    HWND receiver_window = nullptr;

private:
    std::vector<std::wstring> made_;
};

TEST_F(receiver_page_test, each_port_shows_the_systems_name_and_what_is_known_of_it) {
    win32_faults faults;
    faults.one_handle_per_port(true);
    faults.hold_port(com, true);  // another program has it
    add_node(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", L"COM47", L"USB-SERIAL CH340 (COM47)");
    add_node(L"ACPI\\PNP0501\\1", L"COM41", L"Communications Port (COM41)");
    add_node(L"USB\\VID_0403&PID_6001\\A9XYZ12", com, L"USB Serial Port (" + com + L")");
    add_node(L"ROOT\\PORTS\\0000", L"COM48", L"");

    ASSERT_NE(open_receiver_page(), nullptr);
    // Ready at once: the system's list comes later, off the main thread.
    EXPECT_EQ(text(IDC_RECEIVER_STATUS), L"Looking for the ports of this computer\x2026");
    ASSERT_TRUE(wait_for_row(L"COM48"));
    ASSERT_TRUE(pump_until([&] { return row_of(com).find(L"in use") != std::wstring::npos; }, listed_bound_ms))
        << "the held port: " << narrow(row_of(com));
    const struct {
        std::wstring port, row;
    } cases[] = {
        {L"COM47", L"COM47" + dash + L"USB-SERIAL CH340"},
        {L"COM41", L"COM41" + dash + L"Communications Port"},
        {com, com + dash + L"USB Serial Port" + dash + L"in use by another program"},
        {L"COM48", L"COM48"},
    };
    for (const auto& c : cases) EXPECT_EQ(narrow(row_of(c.port)), narrow(c.row));
    EXPECT_EQ(text(IDC_RECEIVER_STATUS), L"");
    faults.hold_port(com, false);
}

TEST_F(receiver_page_test, long_and_foreign_names_and_two_hundred_ports_stay_inside_the_page) {
    const std::wstring thousand(1000, L'N');
    const std::wstring foreign = L"\x041F\x043E\x0440\x0442 \x2603 \x4E32\x53E3";  // none of it is in code page 1252
    add_node(L"USB\\VID_1A86&PID_7523\\LONG", L"COM30", thousand);
    add_node(L"USB\\VID_1A86&PID_7523\\FOREIGN", L"COM31", foreign + L" (COM31)");
    for (int n = 0; n < 198; ++n)
        add_node(numbered(L"USB\\VID_1A86&PID_7523\\5&1&", n), numbered(L"COM", 1000 + n), numbered(L"Port ", n));

    ASSERT_NE(open_receiver_page(), nullptr);
    ASSERT_TRUE(pump_until([&] { return !row_of(L"COM1197").empty() && !row_of(L"COM30").empty(); }, listed_bound_ms));
    for (int n = 0; n < 198; ++n) EXPECT_EQ(narrow(row_of(numbered(L"COM", 1000 + n))), narrow(numbered(L"COM", 1000 + n) + dash + numbered(L"Port ", n)));
    EXPECT_EQ(narrow(row_of(L"COM31")), narrow(L"COM31" + dash + foreign));
    const std::wstring cut = row_of(L"COM30");
    EXPECT_LT(cut.size(), 120u) << "the long name is shown whole";
    EXPECT_EQ(cut.back(), L'\x2026') << "the long name is cut without an ellipsis";
    EXPECT_EQ(cut.compare(0, 5 + dash.size() + 20, L"COM30" + dash + std::wstring(20, L'N')), 0);

    // The list keeps its place in the page and scrolls to what it holds.
    RECT page_rect, list_rect;
    GetWindowRect(receiver_window, &page_rect);
    GetWindowRect(item(IDC_RECEIVER_PORTS), &list_rect);
    EXPECT_TRUE(list_rect.left >= page_rect.left && list_rect.right <= page_rect.right &&
                list_rect.top >= page_rect.top && list_rect.bottom <= page_rect.bottom);
    RECT inside;
    GetClientRect(item(IDC_RECEIVER_PORTS), &inside);
    EXPECT_GT(SendMessageW(item(IDC_RECEIVER_PORTS), LB_GETHORIZONTALEXTENT, 0, 0), inside.right)
        << "the long row cannot be scrolled to";
}

// The one port of three that answers "OK" is listed; the silent one and the missing one say so, and
// "Use this port" makes it the receiver's port and opens it. A port chosen so is the user's: the
// receiver remembered on another port is forgotten.
TEST_F(receiver_page_test, find_lists_the_port_that_answers_and_use_this_port_opens_it) {
    receiver_identity earlier{};
    std::wcscpy(earlier.instance_id, L"USB\\VID_0403&PID_6001\\OTHER");
    std::wcscpy(earlier.friendly, L"USB Serial Port");
    std::wcscpy(earlier.last_port, L"COM7");
    remember_receiver(earlier);
    const std::wstring silent = sim.map("/dev/ptmx");
    ASSERT_FALSE(silent.empty()) << sim.error();
    add_node(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", com, L"USB-SERIAL CH340 (" + com + L")");
    add_node(L"USB\\VID_0403&PID_6001\\A9XYZ12", silent, L"USB Serial Port");
    add_node(L"USB\\VID_067B&PID_2303\\6&1&1", L"COM250", L"Prolific USB-to-Serial Comm Port");
    ASSERT_NE(open_receiver_page(), nullptr);
    ASSERT_TRUE(wait_for_row(L"COM250"));
    ASSERT_TRUE(wait_for_row(com) && wait_for_row(silent));

    ASSERT_TRUE(find_and_wait());
    EXPECT_EQ(narrow(row_of(com)), narrow(com + dash + L"USB-SERIAL CH340" + dash + L"the receiver: answered OK"));
    EXPECT_EQ(narrow(row_of(silent)), narrow(silent + dash + L"USB Serial Port" + dash + L"no answer to the init string"));
    EXPECT_EQ(narrow(row_of(L"COM250")), narrow(L"COM250" + dash + L"Prolific USB-to-Serial Comm Port" + dash + L"not there"));
    EXPECT_EQ(narrow(text(IDC_RECEIVER_STATUS)), narrow(L"Answered \"OK\": " + com));
    EXPECT_EQ(SendMessageW(item(IDC_RECEIVER_PORTS), LB_GETCURSEL, 0, 0), index_of(com)) << "the port that answered is chosen";

    ASSERT_TRUE(sim.clear());
    click_item(IDC_RECEIVER_USE);
    EXPECT_EQ(std::string(cfg_port.get_ptr()), narrow(com));
    EXPECT_TRUE(static_cast<bool>(cfg_enabled));
    EXPECT_TRUE(g_port.IsOpen());
    EXPECT_EQ(to_hex(sim.received(2)), "4952") << "the init string of the open";
    EXPECT_EQ(narrow(text(IDC_RECEIVER_STATUS)), narrow(com + L" is the receiver's port now."));
    EXPECT_FALSE(remembered_receiver().known()) << "the receiver of COM7 is still remembered";
    EXPECT_EQ(narrow(text(IDC_RECEIVER_IDENTITY)), "None yet: the receiver is remembered when its port answers \"OK\".");
}

// The component's port is not opened a second time (Windows would refuse it, one handle per port;
// Wine lets it through, so here it would be seen): it answered at its own open.
TEST_F(receiver_page_test, the_components_own_port_is_shown_as_the_receiver_without_a_second_open) {
    win32_faults faults;  // counts the opens that go through
    add_node(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", com, L"USB-SERIAL CH340 (" + com + L")");
    cfg_port.set_string(narrow(com).c_str());
    cfg_enabled = true;
    open_port();
    ASSERT_TRUE(g_port.IsOpen());
    ASSERT_TRUE(pump_until([] { return ok_received; }, 5000)) << "the receiver did not answer its open";
    const unsigned opens = faults.opens_of(com);
    ASSERT_GT(opens, 0u) << "the layer does not see the port's opens";
    ASSERT_TRUE(sim.clear());

    ASSERT_NE(open_receiver_page(), nullptr);
    ASSERT_TRUE(wait_for_row(com));
    ASSERT_TRUE(find_and_wait());
    EXPECT_EQ(to_hex(sim.received(0, 0)), "") << "the init string went to the open port again";
    EXPECT_EQ(narrow(row_of(com)), narrow(com + dash + L"USB-SERIAL CH340" + dash + L"the receiver: answered OK"));
    EXPECT_EQ(narrow(text(IDC_RECEIVER_STATUS)), narrow(L"Answered \"OK\": " + com));
    EXPECT_EQ(faults.opens_of(com), opens) << "the open port was opened again";
    EXPECT_TRUE(g_port.IsOpen());
}

TEST_F(receiver_page_test, cancel_ends_the_search_and_nothing_it_started_shows_afterwards) {
    win32_faults faults;  // counts the opens that go through
    std::vector<std::wstring> silent;
    for (int i = 0; i < 12; ++i) {
        silent.push_back(sim.map("/dev/ptmx"));
        ASSERT_FALSE(silent.back().empty()) << sim.error();
        add_node(numbered(L"USB\\VID_0403&PID_6001\\S", i), silent.back(), L"");
    }
    ASSERT_NE(open_receiver_page(), nullptr);
    ASSERT_TRUE(wait_for_row(silent.back()));
    const auto opens = [&] {
        unsigned n = 0;
        for (const std::wstring& port : silent) n += faults.opens_of(port);
        return n;
    };
    // The page's probes open each port once.
    ASSERT_TRUE(pump_until([&] { return opens() >= silent.size(); }, listed_bound_ms));
    const unsigned probed = opens();
    click_item(IDC_RECEIVER_FIND);
    ASSERT_EQ(text(IDC_RECEIVER_FIND), L"Cancel");
    EXPECT_FALSE(IsWindowEnabled(item(IDC_RECEIVER_USE)));
    click_item(IDC_RECEIVER_FIND);
    EXPECT_EQ(text(IDC_RECEIVER_FIND), L"&Find the receiver");
    EXPECT_EQ(text(IDC_RECEIVER_STATUS), L"The search was cancelled.");
    // The watches under way had their second to go: none of them shows, and the four ports after the
    // first eight are never opened.
    pump_for(2 * CSerialSearch::WatchMs);
    for (const std::wstring& port : silent) EXPECT_EQ(narrow(row_of(port)), narrow(port));
    EXPECT_LE(opens() - probed, CSerialSearch::MaxAtOnce) << "the search went on after Cancel";
}

TEST_F(receiver_page_test, the_remembered_receiver_is_shown_followed_as_ticked_and_forgotten) {
    receiver_identity identity{};
    std::wcscpy(identity.instance_id, L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2");
    std::wcscpy(identity.hardware_id, L"USB\\VID_1A86&PID_7523&REV_0264");
    // As it is learned: the device's name as Windows gives it on the port where it answered.
    std::wcscpy(identity.friendly, L"USB-SERIAL CH340 (COM7)");
    std::wcscpy(identity.last_port, L"COM7");
    identity.vendor = 0x1a86;
    identity.product = 0x7523;
    remember_receiver(identity);
    // A name that the prefix maps to nothing: its probe finds no port, and the row keeps its note
    // whenever that answer comes (COM1 to COM10 answer "in use", which a row shows first).
    add_node(identity.instance_id, L"COM15", L"USB-SERIAL CH340 (COM15)");

    ASSERT_NE(open_receiver_page(), nullptr);
    EXPECT_EQ(narrow(text(IDC_RECEIVER_IDENTITY)),
              "USB-SERIAL CH340, USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2, last seen on COM7");
    EXPECT_EQ(IsDlgButtonChecked(receiver_window, IDC_RECEIVER_FOLLOW), BST_CHECKED);
    ASSERT_TRUE(wait_for_row(L"COM15"));
    EXPECT_EQ(narrow(row_of(L"COM15")), narrow(L"COM15" + dash + L"USB-SERIAL CH340" + dash + L"the remembered receiver"));

    click_item(IDC_RECEIVER_FOLLOW);
    EXPECT_FALSE(follow_receiver());
    click_item(IDC_RECEIVER_FOLLOW);
    EXPECT_TRUE(follow_receiver());

    click_item(IDC_RECEIVER_FORGET);
    EXPECT_FALSE(remembered_receiver().known());
    EXPECT_EQ(narrow(text(IDC_RECEIVER_IDENTITY)), "None yet: the receiver is remembered when its port answers \"OK\".");
    EXPECT_FALSE(IsWindowEnabled(item(IDC_RECEIVER_FORGET)));
    EXPECT_EQ(narrow(row_of(L"COM15")), narrow(L"COM15" + dash + L"USB-SERIAL CH340"));
}

// A receiver learned while the page is open (at its port's "OK", whose device is listed off the
// main thread too) is shown once the page's own listing is in.
TEST_F(receiver_page_test, a_receiver_learned_while_the_page_opens_is_shown_with_the_ports) {
    add_node(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", L"COM9", L"USB-SERIAL CH340 (COM9)");
    ASSERT_NE(open_receiver_page(), nullptr);
    EXPECT_EQ(narrow(text(IDC_RECEIVER_IDENTITY)), "None yet: the receiver is remembered when its port answers \"OK\".");
    receiver_identity identity{};
    std::wcscpy(identity.instance_id, L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2");
    std::wcscpy(identity.friendly, L"USB-SERIAL CH340");
    std::wcscpy(identity.last_port, L"COM9");
    remember_receiver(identity);
    ASSERT_TRUE(wait_for_row(L"COM9"));
    EXPECT_EQ(narrow(text(IDC_RECEIVER_IDENTITY)), "USB-SERIAL CH340, USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2, last seen on COM9");
    EXPECT_TRUE(IsWindowEnabled(item(IDC_RECEIVER_FORGET)));
}

// The keyboard: Tab walks the controls in the page's order, and each mnemonic names one control.
TEST_F(receiver_page_test, tab_walks_the_controls_in_order_and_each_mnemonic_is_one_controls) {
    receiver_identity identity{};
    std::wcscpy(identity.instance_id, L"USB\\VID_0403&PID_6001\\A9XYZ12");
    remember_receiver(identity);  // so that Forget it is there to be reached
    ASSERT_NE(open_receiver_page(), nullptr);
    const int order[] = {IDC_RECEIVER_PORTS, IDC_RECEIVER_FIND, IDC_RECEIVER_FOLLOW, IDC_RECEIVER_FORGET};
    // Use this port is disabled until a row is chosen: Tab passes it.
    EXPECT_FALSE(IsWindowEnabled(item(IDC_RECEIVER_USE)));
    HWND at = item(order[0]);
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) {
        at = GetNextDlgTabItem(receiver_window, at, FALSE);
        EXPECT_EQ(GetDlgCtrlID(at), order[i]) << "after control " << order[i - 1];
    }
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(receiver_window, at, FALSE)), order[0]) << "Tab does not come round";
    std::wstring letters;
    for (HWND child = GetWindow(receiver_window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t label[128] = L"", kind[32] = L"";
        GetClassNameW(child, kind, 32);
        // A static that shows no mnemonics holds a device's texts, whose '&' is no mnemonic.
        if (lstrcmpiW(kind, L"Static") == 0 && (GetWindowLongW(child, GWL_STYLE) & SS_NOPREFIX)) continue;
        GetWindowTextW(child, label, 128);
        if (const wchar_t* amp = std::wcschr(label, L'&'); amp && amp[1]) {
            const wchar_t letter = static_cast<wchar_t>(towlower(amp[1]));
            EXPECT_EQ(letters.find(letter), std::wstring::npos) << "a second &" << static_cast<char>(letter);
            letters += letter;
        }
    }
    EXPECT_EQ(letters.size(), 6u) << narrow(letters);
}

// The page as players from 1.0 on open it, under kavu after the Buttons page; its reset forgets the
// receiver and follows again, on the open page too.
TEST_F(receiver_page_test, the_page_interfaces_and_the_reset) {
    EXPECT_STREQ(receiver.get_name(), "Receiver");
    GUID guid{}, parent_guid{}, kavu_guid{};
    receiver.get_guid(&guid);
    receiver.get_parent_guid(&parent_guid);
    service.get_guid(&kavu_guid);
    EXPECT_EQ(std::memcmp(&parent_guid, &kavu_guid, sizeof(GUID)), 0) << "not under the kavu page";
    EXPECT_NE(std::memcmp(&guid, &kavu_guid, sizeof(GUID)), 0);
    EXPECT_GT(receiver.get_sort_priority(), 1.0) << "not after the Buttons page";
    EXPECT_TRUE(receiver.reset_query());

    receiver_identity identity{};
    std::wcscpy(identity.instance_id, L"USB\\VID_0403&PID_6001\\A9XYZ12");
    std::wcscpy(identity.friendly, L"USB Serial Port");
    remember_receiver(identity);
    set_follow_receiver(false);
    add_node(identity.instance_id, L"COM12", L"USB Serial Port (COM12)");

    preferences_page_instance* instance = nullptr;
    callback_for_instantiate argument(nullptr);
    ASSERT_EQ(receiver.instantiate(&instance, parent, argument.get()), &instance);
    ASSERT_NE(instance, nullptr);
    receiver_window = instance->get_wnd();
    ASSERT_NE(receiver_window, nullptr);
    EXPECT_EQ(GetAncestor(receiver_window, GA_PARENT), parent);
    EXPECT_EQ(instance->get_state(), static_cast<t_uint32>(preferences_page_instance::state_resettable));
    EXPECT_EQ(IsDlgButtonChecked(receiver_window, IDC_RECEIVER_FOLLOW), BST_UNCHECKED);
    ASSERT_TRUE(wait_for_row(L"COM12"));
    EXPECT_EQ(narrow(row_of(L"COM12")), narrow(L"COM12" + dash + L"USB Serial Port" + dash + L"the remembered receiver"));
    instance->reset();
    EXPECT_EQ(narrow(row_of(L"COM12")), narrow(L"COM12" + dash + L"USB Serial Port"));
    EXPECT_FALSE(remembered_receiver().known());
    EXPECT_TRUE(follow_receiver());
    EXPECT_EQ(IsDlgButtonChecked(receiver_window, IDC_RECEIVER_FOLLOW), BST_CHECKED);
    EXPECT_EQ(narrow(text(IDC_RECEIVER_IDENTITY)), "None yet: the receiver is remembered when its port answers \"OK\".");
    instance->service_release();
    EXPECT_FALSE(IsWindow(receiver_window));
    receiver_window = nullptr;
}

}  // namespace
