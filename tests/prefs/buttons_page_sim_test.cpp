// The Buttons page with a real serial line: the simulated receiver's codes reach the page through
// Wine's COM port, the listener and the receiver window, for learning and for what arrives; a port
// lost while the page waits for a press comes back and learning goes on.
#include "page_fixture.h"

#include "host/menu_commands.h"
#include "prefs/buttons_page.h"
#include "receiver/learning.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "serial/serial.h"
#include "settings/bindings.h"
#include "settings/settings.h"
#include "support/sim_client.h"

#include <algorithm>

namespace {

constexpr DWORD arrival_timeout_ms = 5000;
// The lost port is probed once a second; a loaded machine is slower.
constexpr DWORD return_timeout_ms = 10000;
constexpr GUID play_or_pause = {0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}};
constexpr GUID root = {0x0c0c0c0c, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

class buttons_page_with_receiver : public page_fixture {
protected:
    service_impl_single_t<buttons_page> buttons;
    fake_menu_commands commands;
    fake_menu_group playback{mainmenu_groups::playback, root, "Playback"};
    sim_client sim;
    std::string com;

    void SetUp() override {
        page_fixture::SetUp();
        ASSERT_TRUE(sim.connected()) << "no receiver simulator (run through tests/with-sim): " << sim.error();
        com = narrow(sim_client::com_name());
        cfg_port.set_string(com.c_str());
        cfg_startupdelay = 0;
        cfg_bindings.clear();
        menu_commands::forget();
        commands.parent = mainmenu_groups::playback;
        commands.commands = {{play_or_pause, "Play or pause"}};
        host.menu_commands = {&commands};
        host.menu_groups = {&playback};
        cfg_enabled = true;
        open_port();
        ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms)) << joined();
        page = buttons.create(parent);
        ASSERT_NE(page, nullptr);
        ShowWindow(page, SW_SHOWNA);
        host.clear_lines();
    }
    void TearDown() override {
        page_fixture::TearDown();
        sim.set_ok(true);
        cfg_bindings.clear();
        cfg_enabled = false;
        menu_commands::forget();
    }
    bool has_line(const std::string& line) const { return std::find(lines().begin(), lines().end(), line) != lines().end(); }
    std::string joined() const {
        std::string all;
        for (const std::string& line : lines()) all += line + " | ";
        return all;
    }
    std::string status() const { return narrow(text_of(IDC_BINDING_STATUS)); }
    void add_for_play_or_pause() {
        const std::vector<std::wstring> offered = entries(IDC_BINDING_COMMAND);
        const auto at = std::find(offered.begin(), offered.end(), L"Playback / Play or pause");
        ASSERT_NE(at, offered.end());
        choose(IDC_BINDING_COMMAND, static_cast<int>(at - offered.begin()));
        click(IDC_BINDING_ADD);
        ASSERT_TRUE(g_learning_binding);
    }
    bool status_is(const std::string& text) {
        return pump_until([&] { return status() == text; }, arrival_timeout_ms);
    }
};

TEST_F(buttons_page_with_receiver, learns_both_codes_of_an_alternating_button_and_then_fires_on_each) {
    add_for_play_or_pause();
    ASSERT_TRUE(sim.send({0x20, 0xDF, 0x01, 0xFE}));
    ASSERT_TRUE(pump_until([&] { return status().rfind("Got 20 DF 01 FE. Press it again (", 0) == 0; }, arrival_timeout_ms))
        << status();
    ASSERT_TRUE(sim.send({0x20, 0xDF, 0x81, 0xFE}));
    ASSERT_TRUE(pump_until([] { return !g_learning_binding; }, arrival_timeout_ms)) << status();
    ASSERT_EQ(cfg_bindings.count(), 2u);
    EXPECT_TRUE(has_line("foo_kavu: the button sent 20 DF 01 FE, then 20 DF 81 FE; both are kept for Playback / Play or pause"))
        << joined();

    host.clear_lines();
    Sleep(250);  // past the command delay that the capture started
    ASSERT_TRUE(sim.send({0x20, 0xDF, 0x81, 0xFE}));
    ASSERT_TRUE(pump_until([this] { return commands.commands[0].executed == 1; }, arrival_timeout_ms)) << joined();
    EXPECT_EQ(lines(), std::vector<std::string>{"foo_kavu: Playback / Play or pause command received"});
    EXPECT_EQ(narrow(text_of(IDC_BINDING_ARRIVAL)), "Last code received: 20 DF 81 FE\r\nIt fires: Playback / Play or pause");
    Sleep(250);
    ASSERT_TRUE(sim.send({0x20, 0xDF, 0x01, 0xFE}));
    EXPECT_TRUE(pump_until([this] { return commands.commands[0].executed == 2; }, arrival_timeout_ms)) << joined();
}

// A held button over the real line: the remote sends its code again and again while it is down. The
// repeats are paced as a remote's (110 ms); the command delay is wide, so that a loaded machine's late
// reads still count as the press held.
TEST_F(buttons_page_with_receiver, a_held_press_then_the_toggled_code_learns_both_and_fires_nothing) {
    cfg_commanddelay = 1000;
    const std::vector<std::uint8_t> first = {0x20, 0xDF, 0x0C, 0xF3};
    const std::vector<std::uint8_t> toggled = {0x20, 0xDF, 0x8C, 0xF3};
    const auto hold = [this](const std::vector<std::uint8_t>& code, int repeats) {
        for (int i = 0; i < repeats; ++i) {
            if (i) pump_for(110);  // the remote's pace; the page and the receiver run meanwhile
            ASSERT_TRUE(sim.send(code));
        }
    };
    add_for_play_or_pause();
    hold(first, 12);  // longer than the command delay
    ASSERT_TRUE(pump_until([&] { return status().rfind("Got 20 DF 0C F3. Press it again (", 0) == 0; }, arrival_timeout_ms))
        << status();
    EXPECT_TRUE(g_learning_binding) << "a repeat of the held press was taken for the second press: " << status();
    hold(toggled, 7);
    // A code of no button after them: once the page shows it, every repeat before it was dispatched.
    ASSERT_TRUE(sim.send({0x11, 0x22, 0x33, 0x44}));
    ASSERT_TRUE(pump_until([this] { return narrow(text_of(IDC_BINDING_ARRIVAL)).rfind("Last code received: 11 22 33 44", 0) == 0; },
                           arrival_timeout_ms))
        << narrow(text_of(IDC_BINDING_ARRIVAL));
    EXPECT_FALSE(g_learning_binding);
    ASSERT_EQ(cfg_bindings.count(), 2u) << status();
    EXPECT_EQ(status(), "Learned 20 DF 0C F3 and 20 DF 8C F3 (the remote alternates) for Playback / Play or pause");
    EXPECT_EQ(commands.commands[0].executed, 0) << joined();
}

TEST_F(buttons_page_with_receiver, a_port_lost_while_waiting_for_the_press_comes_back_and_learning_goes_on) {
    add_for_play_or_pause();
    ASSERT_TRUE(sim.unplug());
    ASSERT_TRUE(pump_until([this] { return has_line("Error: foo_kavu: lost port " + com); }, arrival_timeout_ms)) << joined();
    EXPECT_TRUE(g_learning_binding) << "the loss ended learning";
    // While learning, whatever arrives is the code being learned, the init string's reply too, as on
    // the kavu page: this receiver stays silent.
    ASSERT_TRUE(sim.set_ok(false));
    ASSERT_TRUE(sim.clear());
    ASSERT_TRUE(sim.replug());
    ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: " + com + " opened successfully"); }, return_timeout_ms))
        << joined();
    pump_for(300);
    EXPECT_TRUE(g_learning_binding) << "the reopen ended learning";
    g_second_press_ms = 200;
    ASSERT_TRUE(sim.send({0x11, 0x22, 0x33, 0x44}));
    ASSERT_TRUE(pump_until([] { return !g_learning_binding; }, arrival_timeout_ms)) << status();
    g_second_press_ms = 4000;
    ASSERT_EQ(cfg_bindings.count(), 1u);
    EXPECT_EQ(status(), "Learned 11 22 33 44 for Playback / Play or pause");
}

}  // namespace
