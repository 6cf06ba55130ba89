// The real page dialog, created from foo_kavu.dll's resources inside a real top-level window, driven
// the way its controls notify when a user works them.
#pragma once
#include "tests/support/message_loop.h"
#include "host/service_impl.h"
#include "prefs/kavu_config.h"
#include "prefs/resource.h"
#include "support/fake_host.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

class page_fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

public:

    // Creates the page through the service, as the player does; shown unless told otherwise (showing
    // is what first brings the controls in line with the settings).
    HWND open_page(bool show = true);
    void close_page();

    HWND control(int id) const { return GetDlgItem(page, id); }
    bool enabled(int id) const { return IsWindowEnabled(control(id)) != FALSE; }
    bool checked(int id) const { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
    std::wstring text_of(int id) const;
    int selection(int id) const;
    std::vector<std::wstring> entries(int id) const;
    std::wstring selected_text(int id) const;

    // A click as the user makes it: only an enabled button can be clicked.
    void click(int id);
    // Picks an entry of a list as the user does: the selection moves, then the combo box tells the page.
    void choose(int id, int index);
    // Programmatic text, which the edit field reports with EN_CHANGE like typed text.
    void set_text(int id, const wchar_t* text);
    // Characters typed into the editable field of a combo box.
    void type_into_combo(int id, const wchar_t* text);
    // The field's whole text replaced by typing, as a user who selects it all and types does; an
    // empty text is typed as a character typed and deleted again.
    void type_over_combo(int id, const wchar_t* text);
    // The focus moves from a list's field to another control (the Enabled button).
    void leave_field();
    // Enter pressed in a list's field, as the player's message loop hands it to the dialog manager.
    // True when the dialog manager took the key (it always should: then it has gone to the field).
    bool press_enter_in(int id);

    const std::vector<std::string>& lines() const { return host.lines(); }

    fake_host host;
    service_impl_single_t<kavu_config> service;
    HWND parent = nullptr;
    HWND page = nullptr;
};

// Every setting's value, to tell whether anything changed.
struct settings_snapshot {
    bool enabled;
    std::string port;
    int baudrate, databits, parity, stopbits, handshake;
    std::string initstring;
    bool dtr, rts;
    int codelength, startupdelay, commanddelay;
    std::vector<unsigned char> ircodes;

    static settings_snapshot take();
    bool operator==(const settings_snapshot& other) const;
};
std::ostream& operator<<(std::ostream& out, const settings_snapshot& s);

// Stands in for the devices behind the port list's candidates (g_page_port_probe; under Wine a slow
// device cannot be made otherwise, since its open() is made by wineserver and would stall every
// process). The fast paths open at once, each a little later than the next, so that their answers
// come in the reverse of their order in the list; the slow path opens too, but only once released
// (or after slow_open_ms, as a port whose device is off takes seconds). Any other path is absent, or
// asked of the system when told so.
class stand_in_ports {
public:
    static constexpr DWORD slow_open_ms = 10000;

    stand_in_ports(std::vector<std::wstring> fast, std::wstring slow, bool ask_system_for_others = false);
    // Puts the real probe back; a slow probe under way is released.
    ~stand_in_ports();
    stand_in_ports(const stand_in_ports&) = delete;
    stand_in_ports& operator=(const stand_in_ports&) = delete;

    // For the probes from now on; a slow probe under way stays slow.
    void reconfigure(std::vector<std::wstring> fast, std::wstring slow);
    // Lets every slow probe under way and to come answer at once, or makes them wait again.
    void release_slow();
    void hold_slow();
    // How many slow probes have answered.
    LONG slow_answers() const;
};


std::string narrow(const std::wstring& text);
