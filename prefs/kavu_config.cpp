#include "prefs/kavu_config.h"

#include "prefs/page_dialog.h"
#include "prefs/resource.h"
#include "receiver/port_connection.h"
#include "settings/settings.h"

HWND g_page_window = nullptr;

namespace {

// A failed creation stores null too, so nothing addresses an older page.
void page_created(HWND dialog) { g_page_window = dialog; }

void reset_settings() {
    // Closed first: the defaults have the receiver disabled.
    close_port();
    reset_settings_to_defaults();
}

void show_reset_settings(HWND dialog) {
    show_page_settings(dialog);
    refresh_page_state();
}

constexpr page_definition kavu_page = {
    "kavu",
    // {D33C78CC-9ECD-41A7-B700-651C22F234DB}
    {0xd33c78cc, 0x9ecd, 0x41a7, {0xb7, 0x00, 0x65, 0x1c, 0x22, 0xf2, 0x34, 0xdb}},
    // The page it stands under: {627C0767-0793-44F8-8087-BE4934311282}
    {0x627c0767, 0x0793, 0x44f8, {0x80, 0x87, 0xbe, 0x49, 0x34, 0x31, 0x12, 0x82}},
    0,
    IDD_KAVU_PAGE,
    install_learning_page_seams,
    page_created,
    handle_page_message,
    reset_settings,
    show_reset_settings,
};

}  // namespace

kavu_config::kavu_config() : page_scaffold(kavu_page) {}
