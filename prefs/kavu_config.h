// The component's preferences page "kavu".
#pragma once
#include "host/preferences_page.h"

#include <windows.h>

class kavu_config : public preferences_page {
public:
    HWND create(HWND parent) override;
    const char* get_name() override;
    GUID* get_guid(GUID* out) override;
    GUID* get_parent_guid(GUID* out) override;
    bool reset_query() override;
    void reset() override;
    bool get_help_url(string_base& out) override;
};

// The page's dialog window from its last creation (null before the first).
extern HWND g_page_window;
