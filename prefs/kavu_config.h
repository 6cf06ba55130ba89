// The component's preferences page "kavu".
#pragma once
#include "prefs/page_scaffold.h"

#include <windows.h>

// Answers the three page interfaces: 0.9-series players call create, players from 1.0 on instantiate.
class kavu_config : public page_scaffold {
public:
    kavu_config();
};

// The page's dialog window from its last creation (null before the first).
extern HWND g_page_window;
