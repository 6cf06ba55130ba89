#include "prefs/page_scaffold.h"

#include "host/core_dark_mode.h"
#include "host/host_api.h"
#include "module/module.h"

#include <memory>
#include <new>

namespace {

// What lives with one page dialog, in its DWLP_USER slot from WM_INITDIALOG to WM_DESTROY.
struct page_dialog_state {
    const page_definition* page = nullptr;
    page_window_owner* owner = nullptr;
    service_ptr_t<core_dark_mode_obj> dark_mode;
};

// Null before WM_INITDIALOG and once the dialog is being destroyed.
page_dialog_state* state_of(HWND dialog) {
    return dialog ? reinterpret_cast<page_dialog_state*>(GetWindowLongPtrW(dialog, DWLP_USER)) : nullptr;
}

// The player paints what is added to its automatic object in its own colours, and follows a switch of
// the mode while the page is open. The calls go to the player, which might destroy the dialog in one
// of them: the object is held here until they are done, and kept in the dialog's state only while the
// dialog still is.
void use_players_dark_mode(HWND window) {
    service_ptr_t<core_dark_mode> service;
    if (!standard_api_try_get_t(service)) return;
    core_dark_mode_obj* made = nullptr;
    service->createAuto(&made);
    service_ptr_t<core_dark_mode_obj> object;
    object.attach(made);
    if (!object) return;
    object->addDialog(window);
    object->addControls(window);
    if (page_dialog_state* state = state_of(window)) state->dark_mode.attach(object.detach());
}

void handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        // The creation hands over the dialog's state (see create_page_dialog).
        if (!lparam) return;
        page_dialog_state* state = reinterpret_cast<std::unique_ptr<page_dialog_state>*>(lparam)->release();
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
        state->page->message(window, message, wparam, lparam);
        use_players_dark_mode(window);
        return;
    }
    page_dialog_state* state = state_of(window);
    if (!state) return;
    state->page->message(window, message, wparam, lparam);
    if (message == WM_DESTROY) {
        // Taken out of the window first: what the owner or the player does in these calls finds none.
        std::unique_ptr<page_dialog_state> going(state);
        SetWindowLongPtrW(window, DWLP_USER, 0);
        if (going->owner) going->owner->page_window_destroyed();
    }
}

// Called by the dialog manager on the player's behalf: nothing of the component's own may leave it
// (see host/service.h). Returns FALSE for every message, so the dialog manager's own handling always
// follows.
INT_PTR CALLBACK page_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        handle_message(window, message, wparam, lparam);
    } catch (...) {
    }
    return FALSE;
}

HWND open_page(const page_definition& page, HWND parent, page_window_owner* owner) {
    if (page.before_create) page.before_create();
    HWND dialog = create_page_dialog(page, parent, owner);
    if (page.created) page.created(dialog);
    return dialog;
}

// One page opened by instantiate. The player holds references to it; the last release deletes it.
// The player destroys the window before it releases the last reference, and the dialog tells the
// instance so; a window still there when the instance goes is destroyed by it, once.
class page_instance final : public preferences_page_instance, private page_window_owner {
public:
    // Takes over the callback's reference.
    page_instance(const page_definition& page, service_ptr_t<preferences_page_callback>& callback) : page_(page) {
        callback_.attach(callback.detach());
    }
    page_instance(const page_instance&) = delete;
    page_instance& operator=(const page_instance&) = delete;

    void open(HWND parent) { window_ = open_page(page_, parent, this); }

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
        t_uint32 state = state_resettable;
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
            page_.reset();
            if (window_ && page_.show_reset) page_.show_reset(window_);
            service_ptr_t<preferences_page_callback> callback;
            callback.copy(callback_.get());
            if (callback) callback->on_state_changed();
        } catch (...) {
        }
    }

private:
    ~page_instance() {
        HWND window = window_;
        window_ = nullptr;
        if (window) {
            forget_page_window_owner(window);
            DestroyWindow(window);
        }
    }

    void page_window_destroyed() override { window_ = nullptr; }

    const page_definition& page_;
    LONG references_ = 1;  // the one that instantiate hands out
    HWND window_ = nullptr;
    service_ptr_t<preferences_page_callback> callback_;
};

}  // namespace

HWND create_page_dialog(const page_definition& page, HWND parent, page_window_owner* owner) {
    std::unique_ptr<page_dialog_state> state(new (std::nothrow) page_dialog_state);
    if (!state) return nullptr;
    state->page = &page;
    state->owner = owner;
    // WM_INITDIALOG takes the state over; a creation that fails before it leaves it here.
    return CreateDialogParamW(g_module_instance, MAKEINTRESOURCEW(page.dialog), parent, page_dialog_proc,
                              reinterpret_cast<LPARAM>(&state));
}

void forget_page_window_owner(HWND dialog) {
    if (page_dialog_state* state = state_of(dialog)) state->owner = nullptr;
}

bool is_live_page_dialog(HWND dialog) { return state_of(dialog) != nullptr; }

// The operations are entries that the player calls: nothing of the component's own may leave them
// (see host/service.h).
HWND page_scaffold::create(HWND parent) {
    try {
        return open_page(page_, parent, nullptr);
    } catch (...) {
    }
    return nullptr;
}

const char* page_scaffold::get_name() { return page_.name; }

GUID* page_scaffold::get_guid(GUID* out) {
    *out = page_.guid;
    return out;
}

GUID* page_scaffold::get_parent_guid(GUID* out) {
    *out = page_.parent_guid;
    return out;
}

bool page_scaffold::reset_query() { return true; }

void page_scaffold::reset() {
    try {
        page_.reset();
    } catch (...) {
    }
}

// The player opens what this gives as a web address: the help page that is installed beside the
// library, as a file address. Without it (no library path handed over, or no page there) there is no
// help, rather than a text that is no address.
bool page_scaffold::get_help_url(string_base& out) {
    const char* address = help_page_address();
    if (!address) return false;
    out.set_string(address, text_whole);
    return true;
}

double page_scaffold::get_sort_priority() { return page_.sort_priority; }

// The page's dialog as create makes it, held by an instance that the caller gets the only reference
// to. The callback's reference is the instance's from here on (released with it); without memory for
// the instance, the reference is released and the result is null.
preferences_page_instance** page_scaffold::instantiate(preferences_page_instance** result, HWND parent,
                                                       preferences_page_callback_arg callback) {
    *result = nullptr;
    try {
        service_ptr_t<preferences_page_callback> taken;
        taken.attach(take_callback(callback));
        page_instance* instance = new (std::nothrow) page_instance(page_, taken);
        if (!instance) return result;
        instance->open(parent);
        *result = instance;
    } catch (...) {
    }
    return result;
}
