// The page's port list, in a prefix where every candidate's state is known (tests/prefs/with-port-prefix):
// COM1 ... COM10 are in use, the CNCx ports are absent, and a simulated device can appear as CNCB0.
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

}  // namespace
