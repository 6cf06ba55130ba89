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


std::string narrow(const std::wstring& text);
