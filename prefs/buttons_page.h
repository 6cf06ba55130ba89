// The preferences page "Buttons", under the kavu page: the user's bindings of remote buttons to the
// player's main-menu commands and to the eleven, learned from the remote, and what the receiver sends
// as it arrives.
#pragma once
#include "host/preferences_page.h"

#include <windows.h>

#include <cstdint>

// The same page interfaces as the kavu page: v1 create, v2/v3 instantiate, reset, the player's dark mode.
class buttons_page : public preferences_page_v3 {
public:
    HWND create(HWND parent) override;
    const char* get_name() override;
    GUID* get_guid(GUID* out) override;
    GUID* get_parent_guid(GUID* out) override;
    bool reset_query() override;
    void reset() override;
    bool get_help_url(string_base& out) override;
    double get_sort_priority() override;
    preferences_page_instance** instantiate(preferences_page_instance** result, HWND parent,
                                            preferences_page_callback_arg callback) override;
};

// The Buttons page's dialog from its last creation; null before the first and once it is destroyed.
extern HWND g_buttons_page_window;
// How long the page waits for the second press of a button being learned.
extern UINT g_second_press_ms;
// Says on the console when code, just learned for the slot of one of the eleven, is a binding's too: the
// eleven are compared first, so that binding no longer fires. Learning takes the code all the same.
void report_binding_taken_over(const std::uint8_t* code, unsigned slot);
