#include "prefs/kavu_config.h"

#include "host/core_dark_mode.h"
#include "host/host_api.h"
#include "module/module.h"
#include "prefs/page_dialog.h"
#include "receiver/port_connection.h"
#include "settings/settings.h"

#include <new>


HWND g_page_window = nullptr;

namespace {
// {D33C78CC-9ECD-41A7-B700-651C22F234DB}
constexpr GUID page_guid = {0xd33c78cc, 0x9ecd, 0x41a7, {0xb7, 0x00, 0x65, 0x1c, 0x22, 0xf2, 0x34, 0xdb}};
// {627C0767-0793-44F8-8087-BE4934311282}
constexpr GUID parent_page_guid = {0x627c0767, 0x0793, 0x44f8, {0x80, 0x87, 0xbe, 0x49, 0x34, 0x31, 0x12, 0x82}};

constexpr bool page_can_reset = true;

// A failed creation stores null too, so nothing addresses an older page.
HWND open_page_window(HWND parent, page_window_owner* owner) {
    install_learning_page_seams();
    g_page_window = create_page_dialog(parent, owner);
    return g_page_window;
}

void reset_settings() {
    // Closed first: the defaults have the receiver disabled.
    close_port();
    reset_settings_to_defaults();
}

// One page opened by instantiate. The player holds references to it; the last release deletes it.
// The player destroys the window before it releases the last reference, and the dialog tells the
// instance so; a window still there when the instance goes is destroyed by it, once.
class kavu_page_instance final : public preferences_page_instance, private page_window_owner {
public:
    // Takes over the callback's reference.
    explicit kavu_page_instance(service_ptr_t<preferences_page_callback>& callback) { callback_.attach(callback.detach()); }
    kavu_page_instance(const kavu_page_instance&) = delete;
    kavu_page_instance& operator=(const kavu_page_instance&) = delete;

    void open(HWND parent) { window_ = open_page_window(parent, this); }

    int service_release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<int>(left);
    }
    int service_add_ref() override { return static_cast<int>(InterlockedIncrement(&references_)); }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override {
        return service_query_interface<preferences_page_instance, service_base>(this, out, guid);
    }

    // Never changed: every change is stored at once (see apply). Dark mode is supported where the
    // player offers its own, which the dialog takes on.
    t_uint32 get_state() override {
        t_uint32 state = 0;
        if (page_can_reset) state |= state_resettable;
        try {
            service_ptr_t<service_base> dark_mode;
            if (service_try_lookup(core_dark_mode::class_guid, dark_mode)) state |= state_dark_mode_supported;
        } catch (...) {
        }
        return state;
    }
    HWND get_wnd() override { return window_; }
    // Every change is stored at once: there is never anything to apply.
    void apply() override {}
    void reset() override {
        try {
            // The player may destroy the window and release this instance inside the callback: this
            // reference keeps the instance until the call is done.
            service_ptr_t<preferences_page_instance> keep;
            keep.copy(this);
            reset_settings();
            if (window_) {
                show_page_settings(window_);
                refresh_page_state();
            }
            service_ptr_t<preferences_page_callback> callback;
            callback.copy(callback_.get());
            if (callback) callback->on_state_changed();
        } catch (...) {
        }
    }

private:
    ~kavu_page_instance() {
        HWND window = window_;
        window_ = nullptr;
        if (window) {
            forget_page_window_owner(window);
            DestroyWindow(window);
        }
    }

    void page_window_destroyed() override { window_ = nullptr; }

    LONG references_ = 1;  // the one that instantiate hands out
    HWND window_ = nullptr;
    service_ptr_t<preferences_page_callback> callback_;
};

}  // namespace

// The operations are entries that the player calls: nothing of the component's own may leave them
// (see host/service.h).
HWND kavu_config::create(HWND parent) {
    try {
        return open_page_window(parent, nullptr);
    } catch (...) {
        g_page_window = nullptr;
    }
    return nullptr;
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

bool kavu_config::reset_query() { return page_can_reset; }

void kavu_config::reset() {
    try {
        reset_settings();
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

double kavu_config::get_sort_priority() { return 0; }

// The same dialog as create's, held by an instance that the caller gets the only reference to. The
// callback's reference is the instance's from here on (released with it); without memory for the
// instance, the reference is released and the result is null.
preferences_page_instance** kavu_config::instantiate(preferences_page_instance** result, HWND parent,
                                                     preferences_page_callback_arg callback) {
    *result = nullptr;
    try {
        service_ptr_t<preferences_page_callback> taken;
        taken.attach(take_callback(callback));
        kavu_page_instance* instance = new (std::nothrow) kavu_page_instance(taken);
        if (!instance) return result;
        instance->open(parent);
        *result = instance;
    } catch (...) {
    }
    return result;
}
