#include "prefs/kavu_config.h"

#include "module/module.h"
#include "prefs/page_dialog.h"
#include "prefs/resource.h"
#include "receiver/port_connection.h"
#include "settings/settings.h"


HWND g_page_window = nullptr;

namespace {
// {D33C78CC-9ECD-41A7-B700-651C22F234DB}
constexpr GUID page_guid = {0xd33c78cc, 0x9ecd, 0x41a7, {0xb7, 0x00, 0x65, 0x1c, 0x22, 0xf2, 0x34, 0xdb}};
// {627C0767-0793-44F8-8087-BE4934311282}
constexpr GUID parent_page_guid = {0x627c0767, 0x0793, 0x44f8, {0x80, 0x87, 0xbe, 0x49, 0x34, 0x31, 0x12, 0x82}};

}  // namespace

// The operations are entries that the player calls: nothing of the component's own may leave them
// (see host/service.h).
HWND kavu_config::create(HWND parent) {
    try {
        install_learning_page_seams();
        // A failed creation stores null too, so nothing addresses an older page.
        g_page_window =
            CreateDialogParamW(g_module_instance, MAKEINTRESOURCEW(IDD_KAVU_PAGE), parent, page_dialog_proc, 0);
    } catch (...) {
        g_page_window = nullptr;
    }
    return g_page_window;
}

const char* kavu_config::get_name() { return "kavu"; }

GUID* kavu_config::get_guid(GUID* out) {
    *out = page_guid;
    return out;
}

GUID* kavu_config::get_parent_guid(GUID* out) {
    *out = parent_page_guid;
    return out;
}

bool kavu_config::reset_query() { return true; }

void kavu_config::reset() {
    try {
        // Closed first: the defaults have the receiver disabled.
        close_port();
        reset_settings_to_defaults();
    } catch (...) {
    }
}

// The player opens what this gives as a web address: the help page that is installed beside the
// library, as a file address. Without it (no library path handed over, or no page there) there is no
// help, rather than a text that is no address.
bool kavu_config::get_help_url(string_base& out) {
    const char* address = help_page_address();
    if (!address) return false;
    out.set_string(address, text_whole);
    return true;
}
