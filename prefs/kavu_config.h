// The component's preferences page "kavu".
#pragma once
#include "host/preferences_page.h"

#include <windows.h>

// Answers the three page interfaces: 0.9-series players call create, players from 1.0 on instantiate.
class kavu_config : public preferences_page_v3 {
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

// The page's dialog window from its last creation (null before the first).
extern HWND g_page_window;
