// The page's port list, in a prefix where every candidate's state is known (tests/prefs/with-port-prefix):
// COM1 ... COM10 are in use, the CNCx ports are absent, and a simulated device can appear as CNCB0
// (and as COM23, a name that only the system's own list of serial ports can bring to the page).
#include "page_fixture.h"

#include "receiver/receiver.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "support/sim_client.h"

#include <algorithm>

namespace {

const wchar_t* const candidates[] = {L"COM1", L"COM2", L"COM3", L"COM4", L"COM5", L"COM6", L"COM7",
                                     L"COM8", L"COM9", L"COM10", L"\\\\.\\CNCA0", L"\\\\.\\CNCB0",
                                     L"\\\\.\\CNCA1", L"\\\\.\\CNCB1"};

using port_entries = std::vector<std::pair<std::wstring, std::wstring>>;

// Entries of the system's own list of serial ports, written into Wine's registry for the test's time.
class system_ports {
public:
    explicit system_ports(const port_entries& entries) {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_, nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        for (const auto& entry : entries) {
            const DWORD bytes = static_cast<DWORD>((entry.second.size() + 1) * sizeof(wchar_t));
            if (RegSetValueExW(key_, entry.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.second.c_str()),
                               bytes) == ERROR_SUCCESS)
                names_.push_back(entry.first);
        }
    }
    ~system_ports() {
        for (const std::wstring& name : names_) RegDeleteValueW(key_, name.c_str());
        if (key_) RegCloseKey(key_);
    }
    system_ports(const system_ports&) = delete;
    system_ports& operator=(const system_ports&) = delete;
    size_t written() const { return names_.size(); }

private:
    HKEY key_ = nullptr;
    std::vector<std::wstring> names_;
};

class page_port_list : public page_fixture {
protected:
    void SetUp() override {
        page_fixture::SetUp();
        ASSERT_TRUE(sim.connected()) << "run through tests/prefs/with-port-prefix: " << sim.error();
    }
    // Whether a candidate opens right now, asked of the system directly.
    static bool opens(const wchar_t* path) {
        HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }
    sim_client sim;
};

TEST_F(page_port_list, with_no_port_that_opens_the_list_is_empty_and_nothing_is_selected) {
    ASSERT_TRUE(sim.unplug());
    for (const wchar_t* c : candidates) ASSERT_FALSE(opens(c)) << narrow(c) << " opens in this prefix";
    ASSERT_TRUE(open_page());
    EXPECT_TRUE(entries(IDC_PORT).empty()) << narrow(entries(IDC_PORT).front());
    EXPECT_EQ(selection(IDC_PORT), -1);
    EXPECT_EQ(text_of(IDC_PORT), L"");
    EXPECT_STREQ(cfg_port.get_ptr(), "COM1");
}

TEST_F(page_port_list, a_port_in_use_is_not_offered) {
    ASSERT_EQ(CSerial::CheckPort(L"COM3"), CSerial::EPortInUse) << "COM3 is not set up as in use";
    cfg_port.set_string("COM3");
    ASSERT_TRUE(open_page());
    const std::vector<std::wstring> listed = entries(IDC_PORT);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), L"COM3"), 0);
    EXPECT_EQ(selection(IDC_PORT), -1);
}

TEST_F(page_port_list, an_available_cncb0_is_offered_under_its_label_and_stored_without_the_device_prefix) {
    ASSERT_TRUE(opens(L"\\\\.\\CNCB0")) << "the simulated CNCB0 does not open";
    cfg_port.set_string("cncb0");  // letter case does not matter for the selection
    ASSERT_TRUE(open_page());
    EXPECT_EQ(entries(IDC_PORT), std::vector<std::wstring>{L"CNCB0"});
    EXPECT_EQ(selection(IDC_PORT), 0);

    cfg_port.set_string("COM1");
    choose(IDC_PORT, 0);
    EXPECT_STREQ(cfg_port.get_ptr(), "CNCB0");
}

TEST_F(page_port_list, the_open_port_is_listed_once_as_the_last_entry_and_selected) {
    cfg_port.set_string("CNCB0");
    cfg_startupdelay = 0;
    ASSERT_TRUE(open_page());
    click(IDC_ENABLED);
    ASSERT_NE(g_port.GetCommHandle(), nullptr) << "CNCB0 did not open";
    // Wine does not enforce the exclusive open, so the open port's own probe succeeds here (on
    // Windows it fails as a port in use): the page must not offer it a second time.
    ASSERT_EQ(CSerial::CheckPort(L"\\\\.\\CNCB0"), CSerial::EPortAvailable);
    ASSERT_TRUE(open_page());
    EXPECT_EQ(entries(IDC_PORT), std::vector<std::wstring>{L"CNCB0"});
    EXPECT_EQ(selection(IDC_PORT), 0);
}

// A port whose answer comes after the page has opened goes before the open port's entry, which stays
// the last one and selected.
TEST_F(page_port_list, a_port_that_answers_late_is_listed_before_the_open_port_which_stays_last_and_selected) {
    cfg_port.set_string("CNCB0");
    cfg_startupdelay = 0;
    stand_in_ports ports({}, L"\\\\.\\CNCA0", true);
    ASSERT_TRUE(open_page());
    click(IDC_ENABLED);
    ASSERT_NE(g_port.GetCommHandle(), nullptr) << "CNCB0 did not open";
    ASSERT_TRUE(open_page());
    EXPECT_EQ(ports.slow_answers(), 0) << "the page waited for the slow port before it was created";
    EXPECT_EQ(entries(IDC_PORT), std::vector<std::wstring>{L"CNCB0"});
    EXPECT_EQ(selection(IDC_PORT), 0);

    ports.release_slow();
    EXPECT_TRUE(pump_until([&] { return entries(IDC_PORT).size() == 2; }, 5000));
    EXPECT_EQ(entries(IDC_PORT), (std::vector<std::wstring>{L"CNCA0", L"CNCB0"}));
    EXPECT_EQ(selected_text(IDC_PORT), L"CNCB0");
}

TEST_F(page_port_list, a_port_that_vanished_is_no_longer_offered_when_the_page_opens_again) {
    cfg_port.set_string("CNCB0");
    ASSERT_TRUE(open_page());
    ASSERT_EQ(entries(IDC_PORT), std::vector<std::wstring>{L"CNCB0"});
    ASSERT_TRUE(sim.unplug());
    ASSERT_TRUE(open_page());
    EXPECT_TRUE(entries(IDC_PORT).empty());
    EXPECT_EQ(selection(IDC_PORT), -1);
    ASSERT_TRUE(sim.replug());
    ASSERT_TRUE(open_page());
    EXPECT_EQ(entries(IDC_PORT), std::vector<std::wstring>{L"CNCB0"});
    EXPECT_EQ(selection(IDC_PORT), 0);
}

// Ports the system lists come after the fixed candidates, in the system's order; a name that is a
// fixed candidate is not listed twice, and one that does not open is not offered.
TEST_F(page_port_list, the_ports_that_the_system_lists_are_probed_and_offered_after_the_fixed_ones) {
    ASSERT_TRUE(opens(L"\\\\.\\COM23")) << "the simulated COM23 does not open";
    ASSERT_FALSE(opens(L"\\\\.\\COM99"));
    const system_ports listed(port_entries{{L"\\Device\\Serial30", L"COM99"},
                               {L"\\Device\\Serial31", L"COM23"},
                               {L"\\Device\\Serial32", L"cncb0"},
                               {L"\\Device\\Serial33", L"COM3"}});
    ASSERT_EQ(listed.written(), 4u);
    cfg_port.set_string("COM23");
    ASSERT_TRUE(open_page());
    EXPECT_EQ(entries(IDC_PORT), (std::vector<std::wstring>{L"CNCB0", L"COM23"}));
    EXPECT_EQ(selected_text(IDC_PORT), L"COM23");

    choose(IDC_PORT, 0);
    choose(IDC_PORT, 1);
    EXPECT_STREQ(cfg_port.get_ptr(), "COM23");
}

TEST_F(page_port_list, a_system_port_that_is_open_is_listed_once_as_the_last_entry) {
    const system_ports listed(port_entries{{L"\\Device\\Serial31", L"COM23"}});
    cfg_port.set_string("COM23");
    cfg_startupdelay = 0;
    ASSERT_TRUE(open_page());
    click(IDC_ENABLED);
    ASSERT_NE(g_port.GetCommHandle(), nullptr) << "COM23 did not open";
    ASSERT_TRUE(open_page());
    EXPECT_EQ(entries(IDC_PORT), (std::vector<std::wstring>{L"CNCB0", L"COM23"}));
    EXPECT_EQ(selection(IDC_PORT), 1);
}

}  // namespace
