// The preferences page "Buttons", under the kavu page: the user's bindings of remote buttons to the
// player's main-menu commands and to the eleven, learned from the remote, and what the receiver sends
// as it arrives.
#pragma once
#include "prefs/page_scaffold.h"

#include <windows.h>

#include <cstdint>

class buttons_page : public page_scaffold {
public:
    buttons_page();
};

// The Buttons page's dialog from its last creation; null before the first and once it is destroyed.
extern HWND g_buttons_page_window;
// How long the page waits for the second press of a button being learned.
extern UINT g_second_press_ms;
// Says on the console when code, just learned for the slot of one of the eleven, is a binding's too: the
// eleven are compared first, so that binding no longer fires. Learning takes the code all the same.
void report_binding_taken_over(const std::uint8_t* code, unsigned slot);
