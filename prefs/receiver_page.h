// The preferences page "Receiver", under the kavu page: every serial port of the system with its
// friendly name and what is known of it, a search that finds the receiver among them, and the
// receiver that the component remembers, with the switch that follows it to a new port number.
#pragma once
#include "prefs/page_scaffold.h"

#include <windows.h>

class receiver_page : public page_scaffold {
public:
    receiver_page();
};

// The Receiver page's dialog from its last creation; null before the first and once it is destroyed.
extern HWND g_receiver_page_window;
