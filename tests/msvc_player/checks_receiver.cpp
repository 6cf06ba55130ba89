// The Receiver page as players call it: v1's create and its operations, v3's instantiate with 2.x's
// dark mode and the callback, and the reset that puts the follow switch back on. The page lists the
// system's ports on a thread of its own: nothing here waits for it.
#include "checks.h"
#include "player.h"
#include "report.h"

namespace {

// These ids have to equal the ones the page gives its controls, since GetDlgItem finds the
// controls by them.
constexpr int ports_list_id = 1201;
constexpr int find_id = 1202;
constexpr int follow_id = 1206;
constexpr UINT BST_CHECKED = 1;

// The Receiver page among the component's factories: the preferences page whose GUID is its own.
preferences_page* find_receiver_page(component& c) {
    // Three factories share the preferences page class, so the class GUID narrows the search and
    // get_guid decides. The cast below relies on the class test.
    for (service_factory_base* f = c.entry()->get_service_list(); f; f = f->next) {
        if (!f->class_guid || !(*f->class_guid == guids::preferences_page)) continue;
        service_ptr handed;
        f->instance_create(handed);
        preferences_page* page = static_cast<preferences_page*>(handed.get());
        // The bare pointer may be returned after handed is gone because the component's services
        // are static, as check_factories_hand_out confirms.
        handed.set_raw(nullptr);  // a static object
        if (page && page->get_guid() == guids::receiver_page) return page;
    }
    return nullptr;
}

// The order of the members matters: c is built with host, and destruction runs backwards, so the
// parent window goes first, then the component, and the host last.
struct receiver_fixture {
    stand_in_host host;
    component c;
    parent_window parent;
    preferences_page* page = nullptr;

    receiver_fixture(const char* dll_path, bool dark_mode) : c(dll_path, host) {
        // Set before the library is used, so that the component finds the dark mode service
        // offered or absent from the start.
        host.dark_mode_offered = dark_mode;
        if (!require_loaded(c, dll_path)) return;
        c.set_library_path();
        c.entry()->services_init(true);
        page = find_receiver_page(c);
        if (!page) fail("no factory hands out a preferences page with the Receiver page's GUID %s",
                        format_guid(guids::receiver_page).text);
        // A null page is the one sign of a failed setup, so a missing parent window clears it too
        // and the checks have a single thing to test.
        if (!expect_true(parent.handle() != nullptr, "the stand-in could not create its parent window")) page = nullptr;
    }
};

// A missing control counts as not ticked: GetDlgItem gives null and SendMessageW then returns 0.
bool follow_ticked(HWND window) { return SendMessageW(GetDlgItem(window, follow_id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The page's window: a child of the player's window with its port list, Find and the follow switch.
bool expect_receiver_window(HWND window, HWND parent) {
    // Without a window nothing else can be asked, so this returns at once; the later checks are
    // gathered in ok and run even after a failure.
    if (!expect_true(window != nullptr, "the page gave no window")) return false;
    bool ok = expect_ptr("the page window's parent", parent, GetAncestor(window, GA_PARENT));
    ok = expect_true((GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0, "the page window is no child window") && ok;
    ok = expect_true(GetDlgItem(window, ports_list_id) != nullptr, "the page has no list of ports") && ok;
    wchar_t text[64] = {};
    char narrow_text[64] = {};
    GetWindowTextW(GetDlgItem(window, find_id), text, 64);
    // Stops at 63 characters, so the zero from the initialisation stays as terminator. The cast
    // suits the plain ASCII text expected here; the ampersand marks the access key and is part of
    // the window text.
    for (int i = 0; i < 63 && text[i]; ++i) narrow_text[i] = static_cast<char>(text[i]);
    ok = expect_text("the search's button", "&Find the receiver", narrow_text) && ok;
    return expect_true(follow_ticked(window), "the follow switch is not ticked: it is on by default") && ok;
}

// A click of the follow switch, as the user makes it: it is off afterwards.
void untick_follow(HWND window) {
    // BM_CLICK acts like a mouse click and notifies the page, which merely setting the check state
    // would not do. It toggles, so the switch has to be ticked beforehand.
    SendMessageW(GetDlgItem(window, follow_id), BM_CLICK, 0, 0);
    expect_true(!follow_ticked(window), "a click left the follow switch ticked");
}

}  // namespace

void check_receiver_v1(const check_context& context) {
    receiver_fixture f(context.dll_path, false);
    if (!f.page) return;

    step("4 get_name, 5 get_guid and 6 get_parent_guid by value");
    expect_text("get_name", "Receiver", f.page->get_name());
    expect_guid("get_guid", guids::receiver_page, f.page->get_guid());
    expect_guid("get_parent_guid: the kavu page", guids::kavu_page, f.page->get_parent_guid());
    expect_true(f.page->reset_query(), "reset_query answered false");

    step("3 create on the player's window");
    HWND window = f.page->create(f.parent.handle());
    expect_receiver_window(window, f.parent.handle());
    // The switch is on by default, so it has to be turned off first; otherwise a reset that does
    // nothing would pass.
    untick_follow(window);

    step("8 reset: the follow switch is on again, on the open page");
    f.page->reset();
    expect_true(window && follow_ticked(window), "the reset left the follow switch off");
    // The window goes before the references are counted, so that what the page held for it has to
    // be given back.
    if (window) DestroyWindow(window);
    f.host.references_balanced();
}

void check_receiver_v3(const check_context& context) {
    receiver_fixture f(context.dll_path, true);
    if (!f.page) return;
    service_ptr v3;
    if (!expect_true(f.page->service_query(v3, guids::preferences_page_v3), "the page answers false for the page interface v3"))
        return;
    v3.reset();
    // The cast relies on the query having answered true. The queried reference is dropped first,
    // and the page stays valid because it is static.
    preferences_page_v3* page = static_cast<preferences_page_v3*>(f.page);
    expect_true(page->get_sort_priority() == 2.0, "get_sort_priority (a double) is not 2, after the Buttons page's 1");

    step("11 instantiate on the player's window, with a callback");
    // Declared before instance, so it outlives the instance that refers to it even when a check
    // returns early.
    stand_in_page_callback callback;
    service_ref<preferences_page_instance> instance =
        page->instantiate(f.parent.handle(), service_ref<preferences_page_callback>(&callback));
    if (!expect_true(instance.get() != nullptr, "instantiate gave a null instance")) return;
    step("4 get_wnd");
    HWND window = instance->get_wnd();
    // Has to come before DestroyWindow, or the parent would not know which child's WM_DESTROY to
    // count.
    f.parent.watch_child(window);
    expect_receiver_window(window, f.parent.handle());

    step("the page's use of the player's dark mode");
    stand_in_dark_mode& dark = f.host.dark_mode;
    expect_int("createAuto calls", 1, dark.auto_calls);
    expect_int("addDialog calls", 1, dark.object.dialog_calls);
    expect_ptr("the window given to addDialog", window, dark.object.last_dialog);
    expect_int("addControls calls", 1, dark.object.controls_calls);
    expect_ptr("the window given to addControls", window, dark.object.last_controls_parent);
    step("3 get_state");
    // Compared for equality, so a further state bit, such as one for unsaved changes, would fail
    // here.
    expect_int("get_state", preferences_page_instance::state_resettable | preferences_page_instance::state_dark_mode_supported,
               instance->get_state());

    step("6 the instance's reset: following is on again, the player is called back");
    untick_follow(window);
    instance->reset();
    expect_true(follow_ticked(window), "the reset left the follow switch off");
    // Counts from instantiate onwards: neither building the page nor the click on the switch may
    // call back, just the reset.
    expect_int("callback calls", 1, callback.calls);

    step("the player destroys the window, then releases the instance");
    expect_true(DestroyWindow(window) != 0, "DestroyWindow of the page window failed");
    expect_int("WM_DESTROY of the page window seen by its parent", 1, f.parent.watched_child_destroyed());
    // The instance is still held here, so the dark mode object must be released with the window
    // and not with the instance.
    expect_int("the dark mode object's references once the window is gone", 1, dark.object.refs.count());
    expect_ptr("get_wnd after the window went", nullptr, instance->get_wnd());
    instance.reset();
    expect_int("the callback's references after the instance went", 1, callback.refs.count());
    f.host.references_balanced();
}
