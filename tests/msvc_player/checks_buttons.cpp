// The Buttons page as players call it: v1's create and its operations, v3's instantiate with 2.x's
// dark mode and the callback, and the reset that clears the bindings. The page lists the player's
// main-menu commands, which it asks for through the stand-in's services by Microsoft's rules.
#include "checks.h"
#include "config.h"
#include "player.h"
#include "report.h"

namespace {

constexpr int bindings_list_id = 1101;
constexpr int command_list_id = 1105;
// Doubles as the zero-based index of the first player command in the combo box: the eleven take 0
// to 10, the player's two take 11 and 12.
constexpr int eleven = 11;

// The Buttons page among the component's factories: the preferences page whose GUID is its own.
preferences_page* find_buttons_page(component& c) {
    for (service_factory_base* f = c.entry()->get_service_list(); f; f = f->next) {
        if (!f->class_guid || !(*f->class_guid == guids::preferences_page)) continue;
        service_ptr handed;
        f->instance_create(handed);
        // The cast relies on the class GUID compared above; other kinds of service never reach it.
        preferences_page* page = static_cast<preferences_page*>(handed.get());
        handed.set_raw(nullptr);  // a static object
        if (page && page->get_guid() == guids::buttons_page) return page;
    }
    return nullptr;
}

// Member order matters: c is built with a reference to host, so host must come first, and reverse
// destruction then ends the component before its host.
struct buttons_fixture {
    stand_in_host host;
    component c;
    parent_window parent;
    preferences_page* page = nullptr;

    buttons_fixture(const char* dll_path, bool dark_mode) : c(dll_path, host) {
        // Both offers are set before services_init, so they already hold when the component's
        // services start.
        host.dark_mode_offered = dark_mode;
        host.menu_offered = true;
        if (!require_loaded(c, dll_path)) return;
        c.set_library_path();
        c.entry()->services_init(true);
        page = find_buttons_page(c);
        if (!page) fail("no factory hands out a preferences page with the Buttons page's GUID %s",
                        format_guid(guids::buttons_page).text);
        if (!expect_true(parent.handle() != nullptr, "the stand-in could not create its parent window")) page = nullptr;
    }

    // Two bindings, read as the player reads the configuration.
    void load_two_bindings() {
        binding_value bound[2] = {};
        // The codes become 30 31 32 33 and 99 31 32 33, so the two bindings differ in the first
        // byte alone.
        for (int j = 0; j < 4; ++j) bound[0].code[j] = bound[1].code[j] = static_cast<unsigned char>(0x30 + j);
        bound[1].code[0] = 0x99;
        // Kind 1 carries a command GUID and kind 0 a slot number, so one binding of each kind
        // reaches the list.
        bound[0].kind = 1;
        bound[0].command = guids::command_play_or_pause;
        bound[1].kind = 0;
        bound[1].slot = slot_mute;
        byte_buffer payload;
        append_bindings_payload(payload, bound, 2);
        byte_buffer data;
        append_settings(data, settings_values());
        append_record(data, guids::bindings, payload.data(), payload.size());
        stand_in_reader reader(data);
        stand_in_abort abort;
        c.entry()->set_config(&reader, abort);
    }
};

LRESULT rows_of(HWND page) { return SendMessageW(GetDlgItem(page, bindings_list_id), LVM_GETITEMCOUNT, 0, 0); }

// The page's window: a child of the player's window that lists the bindings and offers the eleven and
// the player's two commands, the last of them named by their menu path.
bool expect_buttons_window(HWND window, HWND parent, LRESULT bindings) {
    if (!expect_true(window != nullptr, "the page gave no window")) return false;
    // GA_PARENT gives the true parent, whereas GetParent may answer with an owner for a window
    // that is no child.
    bool ok = expect_ptr("the page window's parent", parent, GetAncestor(window, GA_PARENT));
    // The check stands left of && ok so that it still runs, and reports, after an earlier one has
    // failed.
    ok = expect_true((GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0, "the page window is no child window") && ok;
    ok = expect_int("rows of the bindings' list", bindings, rows_of(window)) && ok;
    HWND commands = GetDlgItem(window, command_list_id);
    ok = expect_int("commands offered (the eleven and the player's two)", eleven + 2, SendMessageW(commands, CB_GETCOUNT, 0, 0)) && ok;
    wchar_t text[64] = {};
    char narrow_text[64] = {};
    SendMessageW(commands, CB_GETLBTEXT, eleven, reinterpret_cast<LPARAM>(text));
    // Stopping at 63 leaves the zeroed last element as the terminator; the plain cast is enough
    // because the expected text is ASCII.
    for (int i = 0; i < 63 && text[i]; ++i) narrow_text[i] = static_cast<char>(text[i]);
    return expect_text("the first of the player's commands", "Playback / Play or pause", narrow_text) && ok;
}

}  // namespace

void check_buttons_v1(const check_context& context) {
    buttons_fixture f(context.dll_path, false);
    if (!f.page) return;
    f.load_two_bindings();

    step("4 get_name, 5 get_guid and 6 get_parent_guid by value");
    expect_text("get_name", "Buttons", f.page->get_name());
    expect_guid("get_guid", guids::buttons_page, f.page->get_guid());
    expect_guid("get_parent_guid: the kavu page", guids::kavu_page, f.page->get_parent_guid());
    expect_true(f.page->reset_query(), "reset_query answered false");

    step("3 create on the player's window");
    HWND window = f.page->create(f.parent.handle());
    expect_buttons_window(window, f.parent.handle(), 2);
    expect_int("wrong results of the component's text object", 0, f.host.menu_commands.text_faults);
    expect_true(f.host.menu_commands.name_calls > 0, "the page never asked a command's name");

    step("8 reset: the bindings are gone, the list shows none");
    f.page->reset();
    // The window is still the one opened before the reset, so the page must refresh a list already
    // on screen as well as drop its bindings.
    expect_int("rows after the reset", 0, rows_of(window));
    if (window) DestroyWindow(window);

    step("3 create again: the list stays empty");
    window = f.page->create(f.parent.handle());
    // A fresh window fills its list anew, so zero rows here show that the bindings themselves
    // went, not just the old window's rows.
    expect_buttons_window(window, f.parent.handle(), 0);
    if (window) DestroyWindow(window);
    f.host.references_balanced();
}

void check_buttons_v3(const check_context& context) {
    buttons_fixture f(context.dll_path, true);
    if (!f.page) return;
    f.load_two_bindings();
    service_ptr v3;
    if (!expect_true(f.page->service_query(v3, guids::preferences_page_v3), "the page answers false for the page interface v3"))
        return;
    v3.reset();
    // This downcast is valid only because service_query has just confirmed the v3 interface.
    preferences_page_v3* page = static_cast<preferences_page_v3*>(f.page);
    expect_true(page->get_sort_priority() == 1.0, "get_sort_priority (a double) is not 1, after the kavu page's 0");

    step("11 instantiate on the player's window, with a callback");
    // Declared before the instance so that it outlives it: locals are destroyed in reverse order.
    stand_in_page_callback callback;
    service_ref<preferences_page_instance> instance =
        page->instantiate(f.parent.handle(), service_ref<preferences_page_callback>(&callback));
    if (!expect_true(instance.get() != nullptr, "instantiate gave a null instance")) return;
    step("4 get_wnd");
    HWND window = instance->get_wnd();
    // Watching has to begin before DestroyWindow, or the count checked further down would miss the
    // message.
    f.parent.watch_child(window);
    expect_buttons_window(window, f.parent.handle(), 2);

    step("the page's use of the player's dark mode");
    stand_in_dark_mode& dark = f.host.dark_mode;
    expect_int("createAuto calls", 1, dark.auto_calls);
    expect_int("addDialog calls", 1, dark.object.dialog_calls);
    expect_ptr("the window given to addDialog", window, dark.object.last_dialog);
    expect_int("addControls calls", 1, dark.object.controls_calls);
    expect_ptr("the window given to addControls", window, dark.object.last_controls_parent);
    step("3 get_state");
    // The comparison is exact, so any further state bit on a newly made instance fails too.
    expect_int("get_state", preferences_page_instance::state_resettable | preferences_page_instance::state_dark_mode_supported,
               instance->get_state());

    step("6 the instance's reset: the bindings go, the player is called back");
    instance->reset();
    expect_int("rows after the reset", 0, rows_of(window));
    // The count runs from the callback's construction, so a call made during instantiate would
    // also show up here as a second one.
    expect_int("callback calls", 1, callback.calls);

    step("the player destroys the window, then releases the instance");
    // The window goes while the instance still lives, which separates the two clean-ups: the dark
    // mode object must be released and get_wnd must turn null at this point, without waiting for
    // the instance's release.
    expect_true(DestroyWindow(window) != 0, "DestroyWindow of the page window failed");
    expect_int("WM_DESTROY of the page window seen by its parent", 1, f.parent.watched_child_destroyed());
    expect_int("the dark mode object's references once the window is gone", 1, dark.object.refs.count());
    expect_ptr("get_wnd after the window went", nullptr, instance->get_wnd());
    // This is the smart pointer's reset, which gives up the reference; the reset through the arrow
    // above was the page's own operation.
    instance.reset();
    // The one reference left is the local object's own, so the instance has returned whatever it
    // took.
    expect_int("the callback's references after the instance went", 1, callback.refs.count());
    f.host.references_balanced();
}
