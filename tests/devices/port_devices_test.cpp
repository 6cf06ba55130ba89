// The device manager's serial ports, listed from device nodes that the test makes in its prefix as a
// driver's installation leaves them (tools/kavu-devnode). The prefix is the device tests' own, and
// its programs take turns (with-device-prefix).
#include "serial/port_devices.h"
#include "tests/support/message_loop.h"
#include "tools/kavu-devnode/devnode.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

// Device nodes made through kavu_devnode are listed with list_port_devices, directly or through
// port_device_survey, and the results are compared with what was put in. The nodes in the prefix
// are the state that all the tests share, and the exact list sizes hold only because the fixture
// empties the prefix before a test and removes the test's nodes after it. The survey answers by
// posting a message with the number given to Start, so those tests own a window and must pump
// messages before they call Take with that number.
constexpr UINT listed_message = WM_APP + 7;
constexpr DWORD listing_timeout_ms = 20000;  // 200 nodes listed on a loaded machine
constexpr DWORD quiet_ms = 300;              // watching that no second post comes

// Makes a std::wstring of a field so that EXPECT_EQ compares characters, not addresses. It reads
// up to the terminator, so the field must have one and must not be null.
std::wstring text(const wchar_t* field) { return field; }

// Makes nodes and removes them again, whatever the test's end.
class device_nodes : public testing::Test {
protected:
    void SetUp() override {
        // A run that was cut short may have left its nodes: the prefix is these tests' own.
        std::vector<kavu_devnode::node> left;
        ASSERT_EQ(kavu_devnode::list(left), ERROR_SUCCESS);
        // The results are not looked at here: the second listing decides, and a node that stayed
        // fails the test before its body runs.
        for (const kavu_devnode::node& node : left) kavu_devnode::remove(node.instance_id);
        ASSERT_EQ(kavu_devnode::list(left), ERROR_SUCCESS);
        ASSERT_TRUE(left.empty()) << "the prefix keeps ports that cannot be removed";
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when an ASSERT ended the test early, so the nodes go in
        // that case too. Each test gets a new fixture, so made_ holds this test's nodes alone.
        for (const std::wstring& id : made_) EXPECT_EQ(kavu_devnode::remove(id), ERROR_SUCCESS);
    }

    // Makes one node and notes it for TearDown. A failed ASSERT in here leaves only this helper:
    // the test is marked as failed, but its body goes on.
    void add(const std::wstring& id, const wchar_t* port, const std::wstring& friendly = L"",
             const std::vector<std::wstring>& hardware_ids = {}) {
        kavu_devnode::node node;
        node.instance_id = id;
        // A null port means that the node has no PortName at all, while an empty string gives it
        // an empty one; the test of skipped nodes needs both.
        node.has_port_name = port != nullptr;
        if (port) node.port_name = port;
        node.friendly_name = friendly;
        node.hardware_ids = hardware_ids;
        const DWORD error = kavu_devnode::add(node);
        ASSERT_EQ(error, ERROR_SUCCESS) << kavu_devnode::error_text(error);
        // Noted only after success, so TearDown never tries to remove a node that was not made.
        made_.push_back(id);
    }

private:
    std::vector<std::wstring> made_;
};

// Lists into a new list. EXPECT is used because ASSERT needs a function that returns void; after a
// failure the caller gets whatever the list holds, and its size check stops the test.
port_device_list listed() {
    port_device_list list;
    EXPECT_TRUE(list_port_devices(list));
    return list;
}

TEST_F(device_nodes, a_port_is_listed_with_its_names_and_ids_and_its_model_from_whichever_hardware_id_carries_it) {
    add(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", L"COM7", L"USB-SERIAL CH340 (COM7)",
        {L"USB\\VID_1A86&PID_7523&REV_0264", L"USB\\VID_1A86&PID_7523"});
    add(L"FTDIBUS\\VID_0403+PID_6001+A9XYZ12A\\0000", L"COM12", L"USB Serial Port (COM12)",
        {L"FTDIBUS\\COMPORT&VID_0403&PID_6001"});
    add(L"ACPI\\PNP0501\\1", L"COM1", L"Communications Port (COM1)", {L"*PNP0501", L"USB\\VID_2341&PID_0043&MI_00"});
    add(L"ROOT\\PORTS\\0000", L"COM3");

    const port_device_list list = listed();
    ASSERT_EQ(list.size(), 4u);

    // The lookup ignores case, while the port field keeps the node's own spelling, COM7.
    const port_device* ch340 = list.find_port(L"com7");
    ASSERT_NE(ch340, nullptr);
    EXPECT_EQ(text(ch340->port), L"COM7");
    EXPECT_EQ(text(ch340->friendly), L"USB-SERIAL CH340 (COM7)");
    EXPECT_EQ(text(ch340->instance_id), L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2");
    EXPECT_EQ(text(ch340->hardware_id), L"USB\\VID_1A86&PID_7523&REV_0264");
    EXPECT_EQ(ch340->vendor, 0x1A86);
    EXPECT_EQ(ch340->product, 0x7523);

    const port_device* ftdi = list.find_port(L"COM12");
    ASSERT_NE(ftdi, nullptr);
    EXPECT_EQ(text(ftdi->instance_id), L"FTDIBUS\\VID_0403+PID_6001+A9XYZ12A\\0000");
    EXPECT_EQ(text(ftdi->hardware_id), L"FTDIBUS\\COMPORT&VID_0403&PID_6001");
    EXPECT_EQ(ftdi->vendor, 0x0403);
    EXPECT_EQ(ftdi->product, 0x6001);

    // The first hardware ID is kept; the model comes from the second.
    const port_device* builtin = list.find_port(L"COM1");
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(text(builtin->hardware_id), L"*PNP0501");
    EXPECT_EQ(builtin->vendor, 0x2341);
    EXPECT_EQ(builtin->product, 0x0043);

    // Nothing but a port name.
    const port_device* bare = list.find_port(L"COM3");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(text(bare->friendly), L"");
    EXPECT_EQ(text(bare->instance_id), L"ROOT\\PORTS\\0000");
    EXPECT_EQ(text(bare->hardware_id), L"");
    EXPECT_EQ(bare->vendor, 0);
    EXPECT_EQ(bare->product, 0);

    EXPECT_EQ(list.find_port(L"COM8"), nullptr);
    // A lookup needs the full name: COM begins all four names here and still finds nothing.
    EXPECT_EQ(list.find_port(L"COM"), nullptr);

    // Listed again into the same list: the present devices, not twice.
    port_device_list again = listed();
    ASSERT_TRUE(list_port_devices(again));
    EXPECT_EQ(again.size(), 4u);
}

TEST_F(device_nodes, printer_ports_and_nodes_without_a_com_name_are_skipped) {
    struct skipped {
        const wchar_t* id;
        const wchar_t* port;  // null: no PortName at all
    };
    const skipped cases[] = {
        {L"ACPI\\PNP0400\\1", L"LPT1"},
        {L"ROOT\\PORTS\\0001", nullptr},
        {L"ROOT\\PORTS\\0002", L""},
        {L"ROOT\\PORTS\\0003", L"Serial0"},
        {L"ROOT\\PORTS\\0004", L"COM0"},
        {L"ROOT\\PORTS\\0005", L"\\\\.\\COM5"},
        {L"ROOT\\PORTS\\0006", L"COM12345678901234567890123456789012345"},  // longer than any port name
    };
    // Every case gets a friendly name, so a node can only be skipped for its port name and not for
    // a missing description.
    for (const skipped& c : cases) add(c.id, c.port, L"Port of the case");
    // One good port among the bad ones shows that a skipped node does not end the listing or leave
    // an empty entry: the size is 1 and the entry is COM4.
    add(L"ROOT\\PORTS\\0007", L"COM4", L"Communications Port (COM4)");

    const port_device_list list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(text(list[0].port), L"COM4");
    EXPECT_EQ(text(list[0].instance_id), L"ROOT\\PORTS\\0007");
}

TEST_F(device_nodes, names_too_long_or_outside_the_ansi_code_page_or_ids_of_the_wrong_form_are_listed_within_bounds) {
    const std::wstring thousand(1000, L'N');
    // Latin, Chinese and Cyrillic letters and an emoji together fit no single-byte code page, so a
    // detour through ANSI text would lose some of them.
    const std::wstring unicode = L"\u00DCber-Port \u7AEF\u53E3 \U0001F600 \u0416 (COM21)";
    // A cut at the field's end would split the emoji's surrogate pair.
    const std::wstring pair_at_end = std::wstring(port_device::name_chars - 2, L'P') + L"\U0001F600";
    // The prefix has 22 characters, so the ID has 1022, and its vendor and product stand within
    // the first 21, well before the cut.
    const std::wstring long_hardware_id = L"USB\\VID_1A86&PID_7523&" + std::wstring(1000, L'H');
    // The longest that the system takes: 199 characters (its buffers hold 200 with the terminator).
    const std::wstring longest_id = L"USB\\VID_0403&PID_6001\\" + std::wstring(199 - 22, L'S');
    add(L"ROOT\\PORTS\\0020", L"COM20", thousand, {long_hardware_id});
    add(L"ROOT\\PORTS\\0021", L"COM21", unicode);
    add(L"ROOT\\PORTS\\0022", L"COM22", pair_at_end);
    add(longest_id, L"COM23");
    // Forms Windows never makes, which this system lists all the same.
    add(L"USB\\VID_1A86 PID_7523\\A B", L"COM24");
    add(L"USB\\\u00C9\\A,B", L"COM25");

    const port_device_list list = listed();
    ASSERT_EQ(list.size(), 6u);
    // Each length must stay below the array's size, which leaves a place for the terminator even
    // where the text was cut.
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_LT(std::char_traits<wchar_t>::length(list[i].friendly), port_device::name_chars);
        EXPECT_LT(std::char_traits<wchar_t>::length(list[i].instance_id), port_device::id_chars);
        EXPECT_LT(std::char_traits<wchar_t>::length(list[i].hardware_id), port_device::id_chars);
    }

    const port_device* cut = list.find_port(L"COM20");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(text(cut->friendly), thousand.substr(0, port_device::name_chars - 1));
    EXPECT_EQ(text(cut->hardware_id), long_hardware_id.substr(0, port_device::id_chars - 1));
    EXPECT_EQ(cut->vendor, 0x1A86);  // the cut is after the model: it stays

    const port_device* wide = list.find_port(L"COM21");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(text(wide->friendly), unicode);

    const port_device* pair = list.find_port(L"COM22");
    ASSERT_NE(pair, nullptr);
    // The name has name_chars units: name_chars - 2 letters and the emoji's two. The field has
    // room for name_chars - 1 beside the terminator, which would keep half of the pair, so the
    // whole pair is dropped.
    EXPECT_EQ(text(pair->friendly), std::wstring(port_device::name_chars - 2, L'P'));

    const port_device* longest = list.find_port(L"COM23");
    ASSERT_NE(longest, nullptr);
    // The ID is expected whole, with all its 199 characters: a shortened one would name no device.
    EXPECT_EQ(text(longest->instance_id), longest_id);
    EXPECT_TRUE(instance_id_has_serial_number(longest->instance_id));

    // Both ports are listed, but their IDs are not taken to carry a serial number: the first has
    // spaces, the second a non-ASCII letter and a comma.
    for (const wchar_t* port : {L"COM24", L"COM25"}) {
        const port_device* odd = list.find_port(port);
        ASSERT_NE(odd, nullptr) << port;
        EXPECT_FALSE(instance_id_has_serial_number(odd->instance_id)) << port;
    }
    EXPECT_EQ(text(list.find_port(L"COM25")->instance_id), L"USB\\\u00C9\\A,B");
}

// Joins a prefix and a decimal number without padding: COM and 1007 give COM1007.
std::wstring numbered(const wchar_t* prefix, int n) { return prefix + std::to_wstring(n); }

TEST_F(device_nodes, two_hundred_ports_are_all_listed_and_more_than_the_list_holds_are_cut_at_its_size) {
    constexpr int ports = 200;
    for (int n = 0; n < ports; ++n) {
        // The names run from COM1000 to COM1199, with instance IDs ending in 0 to 199, so the loop
        // below can tell whether each port kept its own ID. The temporary string behind c_str()
        // lives until add returns.
        add(numbered(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&", n), numbered(L"COM", 1000 + n).c_str(),
            L"USB-SERIAL CH340 (" + numbered(L"COM", 1000 + n) + L")", {L"USB\\VID_1A86&PID_7523&REV_0264"});
    }
    {
        const port_device_list list = listed();
        ASSERT_EQ(list.size(), static_cast<std::size_t>(ports));
        for (int n = 0; n < ports; ++n) {
            const port_device* device = list.find_port(numbered(L"COM", 1000 + n).c_str());
            ASSERT_NE(device, nullptr) << n;
            EXPECT_EQ(text(device->instance_id), numbered(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&", n));
            EXPECT_EQ(text(device->friendly), L"USB-SERIAL CH340 (" + numbered(L"COM", 1000 + n) + L")");
        }
    }
    // Adds nodes until there are four more than the list holds. The numbers go on from COM1200 and
    // must stay within 9999, or the nodes would be skipped and the list would not fill, so a much
    // larger max_devices needs a lower start.
    for (int n = ports; n < static_cast<int>(port_device_list::max_devices) + 4; ++n)
        add(numbered(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&", n), numbered(L"COM", 1000 + n).c_str());
    const port_device_list full = listed();
    // The surplus is dropped without an error: listed() also expects the call to return true.
    EXPECT_EQ(full.size(), port_device_list::max_devices);
}

// A message-only window that counts the survey's posts.
class survey_window {
public:
    survey_window() {
        WNDCLASSW window_class = {};
        window_class.lpfnWndProc = &survey_window::procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"kavu_survey_test";
        // The result is not checked: the class is never unregistered, so a second window in the
        // same process fails to register it and simply uses the one that exists.
        RegisterClassW(&window_class);
        window_ = CreateWindowExW(0, L"kavu_survey_test", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        // The procedure finds its object through this pointer. Messages sent during
        // CreateWindowExW arrive before it is set, hence the null check there, and copying is
        // deleted because the window knows only this address.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~survey_window() { DestroyWindow(window_); }
    survey_window(const survey_window&) = delete;
    survey_window& operator=(const survey_window&) = delete;

    HWND get() const { return window_; }
    std::vector<LPARAM> numbers;  // of each post, in order

private:
    // Runs on the thread that made the window, while that thread pumps messages, so numbers needs
    // no lock. The survey's number comes in lparam, and wparam is expected to be 0.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == listed_message) {
            auto* self = reinterpret_cast<survey_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            EXPECT_EQ(wparam, 0u);
            if (self) self->numbers.push_back(lparam);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    HWND window_ = nullptr;
};

// Counts this process's threads, or gives -1 when no snapshot can be taken. The snapshot covers
// the threads of the whole system, so each entry's owner is compared. dwSize must be set first, or
// Thread32First fails.
int thread_count() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

TEST_F(device_nodes, the_survey_posts_once_with_its_number_and_take_moves_the_list_once) {
    add(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", L"COM7", L"USB-SERIAL CH340 (COM7)");
    survey_window window;
    ASSERT_NE(window.get(), nullptr);
    port_device_survey survey;
    port_device_list out;
    ASSERT_TRUE(survey.Start(window.get(), listed_message, 41));
    ASSERT_TRUE(pump_until([&] { return !window.numbers.empty(); }, listing_timeout_ms));
    // The wait above ends with the first post; pumping on for 300 ms lets a second one arrive and
    // break the comparison below.
    pump_for(quiet_ms);
    ASSERT_EQ(window.numbers, std::vector<LPARAM>{41});

    // A number other than the finished listing's is refused and leaves out empty, and the list
    // stays there for the right number, 41.
    EXPECT_FALSE(survey.Take(40, out));
    EXPECT_EQ(out.size(), 0u);
    ASSERT_TRUE(survey.Take(41, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text(out[0].port), L"COM7");
    EXPECT_EQ(text(out[0].friendly), L"USB-SERIAL CH340 (COM7)");
    EXPECT_FALSE(survey.Take(41, out)) << "the same list taken twice";
    EXPECT_EQ(out.size(), 1u) << "a refused take changed the list";

    // A moved list owns its devices alone.
    port_device_list moved(static_cast<port_device_list&&>(out));
    // The source is read after the move on purpose: it must be empty, so that the devices have one
    // owner.
    EXPECT_EQ(out.size(), 0u);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved.find_port(L"COM7"), nullptr);
}

// Four listings are started and only the second may post: starting 2 stops 1, Stop ends 3, and the
// survey's destructor ends 4. The window therefore has to record 2 and nothing else.
TEST_F(device_nodes, a_survey_stopped_or_started_again_posts_nothing_for_the_listing_it_had_under_way) {
    // Enough nodes that a listing takes a while, so the stops below meet listings under way.
    for (int n = 0; n < 40; ++n) add(numbered(L"ROOT\\PORTS\\", 100 + n), numbered(L"COM", 100 + n).c_str());
    // Counted before the first survey starts, so that a later count no higher than this one shows
    // that the listing threads are gone.
    const int threads_before = thread_count();
    ASSERT_GT(threads_before, 0);
    // Declared outside the block so that it outlives the survey: a late post would still find the
    // window and be counted.
    survey_window window;
    {
        port_device_survey survey;
        ASSERT_TRUE(survey.Start(window.get(), listed_message, 1));
        ASSERT_TRUE(survey.Start(window.get(), listed_message, 2));  // the first stops
        ASSERT_TRUE(pump_until([&] { return !window.numbers.empty(); }, listing_timeout_ms));
        port_device_list out;
        EXPECT_FALSE(survey.Take(1, out));
        ASSERT_TRUE(survey.Take(2, out));
        EXPECT_EQ(out.size(), 40u);

        ASSERT_TRUE(survey.Start(window.get(), listed_message, 3));
        survey.Stop();
        // A stopped listing cannot be taken, even with its own number and whether or not it had
        // finished.
        EXPECT_FALSE(survey.Take(3, out));
        ASSERT_TRUE(survey.Start(window.get(), listed_message, 4));
    }  // gone with a listing under way
    // Every listing thread has ended, and with it any post it could make.
    ASSERT_TRUE(pump_until([&] { return thread_count() <= threads_before; }, listing_timeout_ms))
        << thread_count() << " threads, " << threads_before << " before";
    // A post made just before a thread ended may still wait in the queue, so messages are pumped
    // once more before the final comparison.
    pump_for(quiet_ms);
    EXPECT_EQ(window.numbers, std::vector<LPARAM>{2});
}

}  // namespace
