// The page as players from 1.0 on use it: the queries of the page interfaces v2 and v3, the sort
// priority, instantiate with the player's callback, the instance's operations, 2.x's dark mode, and
// the player destroying the window before it releases the instance.
#include "checks.h"
#include "config.h"
#include "player.h"
#include "report.h"
#include "resources.h"

namespace {

constexpr int enabled_button_id = 1003;
constexpr int baud_rate_list_id = 1005;
constexpr int default_baud_rate_index = 3;  // "9600"
// The step text in check_page3_rounds spells this number out as 1000, so the two change together.
constexpr int rounds = 1000;

// fail runs only on a mismatch, because || stops at an equal state. Both values print as eight hex
// digits, so a wrong flag shows as a bit.
bool expect_state(const char* what, t_uint32 expected, t_uint32 got) {
    return expected == got || fail("%s: get_state answered 0x%08X, expected 0x%08X", what, got, expected);
}

// The page's window as get_wnd gives it: a child of the player's window holding the Enabled button.
bool expect_page_window(HWND window, HWND parent) {
    // Without a window the calls below have nothing to ask about, so this check alone returns at
    // once. The later ones put "&& ok" on the right, so that each still runs and reports after an
    // earlier one has failed.
    if (!expect_true(window != nullptr, "get_wnd gave no window")) return false;
    bool ok = expect_true(IsWindow(window) != 0, "get_wnd gave a handle that is no window");
    // GA_PARENT gives the true parent only. GetParent would answer with the owner for a popup, and
    // a popup owned by the player's window would then pass for a child.
    ok = expect_ptr("the page window's parent", parent, GetAncestor(window, GA_PARENT)) && ok;
    ok = expect_true((GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0, "the page window is no child window") && ok;
    return expect_true(GetDlgItem(window, enabled_button_id) != nullptr, "the page window holds no control 1003") && ok;
}

struct v3_fixture {
    stand_in_host host;
    component c;
    preferences_page_v3* page = nullptr;
    parent_window parent;

    // The host's dark mode offer is set before services_init(true), so a component that asks
    // during its initialisation already sees the choice. need_v3 says whether a page that denies
    // the v3 interface is a failure here or is left to the check.
    v3_fixture(const char* dll_path, bool offer_dark_mode, bool need_v3 = true) : c(dll_path, host) {
        host.dark_mode_offered = offer_dark_mode;
        if (!require_loaded(c, dll_path)) return;
        c.set_library_path();
        c.entry()->services_init(true);
        if (!c.page()) {
            fail("no factory hands out the preferences page");
            return;
        }
        preferences_page* answer = c.page_as(guids::preferences_page_v3);
        if (!answer && need_v3) {
            fail("the page answers false to the query for the page interface v3 %s: a player from 1.0 on "
                 "finds no instantiate",
                 format_guid(guids::preferences_page_v3).text);
            return;
        }
        if (!expect_true(parent.handle() != nullptr, "the stand-in could not create its parent window")) return;
        // With need_v3 false a null answer gets this far. The cast keeps it null, so loaded
        // becomes true while page stays null. A check that passes false must therefore test loaded
        // and work on c.page().
        page = static_cast<preferences_page_v3*>(answer);
        loaded = true;
    }
    bool loaded = false;  // and the page found
};

// What the player holds of one instantiated page.
struct opened_page {
    service_ref<preferences_page_instance> instance;
    HWND window = nullptr;
};

// Instantiates the page and fills out for close or for a check that tears it down itself. A null
// callback is allowed and reaches the page as an empty reference. If the window turns out wrong,
// the result is false but out still holds the instance, which its service_ref has to release.
bool open(v3_fixture& f, opened_page& out, preferences_page_callback* callback) {
    step("11 instantiate on the player's window");
    // The callback reference is made here and passed by value: Microsoft's code hands it over as the
    // SDK's class, the page keeps or releases it.
    service_ref<preferences_page_instance> made = f.page->instantiate(f.parent.handle(), service_ref<preferences_page_callback>(callback));
    if (!expect_true(made.get() != nullptr, "instantiate gave a null instance")) return false;
    out.instance.take(made);
    step("4 get_wnd");
    out.window = out.instance->get_wnd();
    // Watching has to begin before anything can destroy the window, because close and
    // destroy_inside both expect a count of exactly 1 destruction afterwards.
    f.parent.watch_child(out.window);
    return expect_page_window(out.window, f.parent.handle());
}

// The player's order: the window first, then the instance.
bool close(v3_fixture& f, opened_page& p) {
    step("the player destroys the page window, then releases the instance");
    bool ok = expect_true(DestroyWindow(p.window) != 0, "DestroyWindow of the page window failed");
    ok = expect_int("WM_DESTROY of the page window seen by its parent", 1, f.parent.watched_child_destroyed()) && ok;
    // The address is taken before the release and is used afterwards only to ask the heap about
    // it, never to reach the object.
    const void* memory = p.instance.get();
    // An instance that the heap does not know as a block in use would also answer 0 after the
    // release. The leak check below is made only if the answer changes from in use to free, so it
    // needs this first reading.
    const bool held = heap_block_in_use(memory) != 0;
    p.instance.reset();
    // The count must stay at 1: releasing the instance after its window has gone may not destroy a
    // window a second time.
    ok = expect_int("the page window's destructions after the instance's release", 1, f.parent.watched_child_destroyed()) && ok;
    if (held) ok = expect_true(heap_block_in_use(memory) == 0, "the instance's memory is still in use after its last release: it leaks") && ok;
    return ok;
}

}  // namespace

void check_page3_query(const check_context& context) {
    // need_v3 is false so that a page without v3 still gets each of the queries below and the
    // report names the ones that fail. That is why the next line tests loaded and not page.
    v3_fixture f(context.dll_path, false, false);
    if (!f.loaded) return;
    preferences_page* page = f.c.page();
    step("2 service_query for each page interface: true, with the page itself");
    const struct {
        const char* name;
        const GUID* guid;
    } interfaces[] = {{"v1", &guids::preferences_page}, {"v2", &guids::preferences_page_v2}, {"v3", &guids::preferences_page_v3}};
    for (const auto& i : interfaces) {
        service_ptr out;
        char what[96];
        format_text(what, sizeof what, "the query for the page interface %s %s", i.name, format_guid(*i.guid).text);
        if (expect_true(page->service_query(out, *i.guid), what)) expect_ptr(what, page, out.get());
    }

    step("2 service_query for GUIDs that are no page interface: false, the reference still null");
    GUID unknown = guids::preferences_page_v3;
    // Flipping the lowest bit of the last byte gives a GUID that differs from v3's in that bit
    // alone, as 0x10 would become 0x11. A page that compares only the leading part of a GUID would
    // wrongly answer true.
    unknown.Data4[7] ^= 0x01;
    const GUID* others[] = {&unknown, &guids::preferences_page_instance, &guids::preferences_page_callback,
                            &guids::core_dark_mode};
    for (const GUID* g : others) {
        service_ptr out;
        char what[96];
        format_text(what, sizeof what, "the query for %s", format_guid(*g).text);
        // Both halves matter: a false answer that still filled the reference would leave the
        // caller holding a service it was told it did not get.
        expect_true(!page->service_query(out, *g), what);
        expect_ptr(what, nullptr, out.get());
    }
    f.host.references_balanced();
}

void check_page3_sort_priority(const check_context& context) {
    v3_fixture f(context.dll_path, false);
    if (!f.page) return;
    // Returned in ST(0) on x86: a callee that left the x87 stack unbalanced shows as a NaN within eight
    // calls.
    step("10 get_sort_priority, twelve times");
    for (int i = 0; i < 12; ++i) {
        const double priority = f.page->get_sort_priority();
        // A NaN is equal to nothing, so it fails this test along with any nonzero number, while a
        // negative zero passes.
        if (!(priority == 0.0)) {
            fail("get_sort_priority call %d answered %g, expected 0", i + 1, priority);
            return;
        }
    }
    step("4 get_name after it");
    expect_text("get_name", "kavu", f.page->get_name());
}

void check_page3_instantiate(const check_context& context) {
    v3_fixture f(context.dll_path, false);
    if (!f.page) return;
    stand_in_page_callback callback;
    opened_page p;
    if (!open(f, p, &callback)) return;
    const int kept = callback.refs.count() - 1;
    say("  the page keeps %d reference(s) to the callback while the instance lives", kept);
    expect_true(kept == 0 || kept == 1, "the callback's references after instantiate: the one passed, kept or released");

    step("2 the instance's query: its own interface only");
    service_ptr own;
    if (expect_true(p.instance->service_query(own, guids::preferences_page_instance), "the instance answers false for its own interface"))
        expect_ptr("the instance's answer", p.instance.get(), own.get());
    // own holds a reference to the instance. It has to go before close, which expects the
    // instance's memory to be free once p.instance is reset.
    own.reset();
    service_ptr other;
    expect_true(!p.instance->service_query(other, guids::preferences_page_v3), "the instance answers a page's interface");
    expect_ptr("the reference after a false answer", nullptr, other.get());

    step("3 get_state without the player's dark mode");
    expect_state("without dark mode", preferences_page_instance::state_resettable, p.instance->get_state());
    step("5 apply: nothing to do, nothing changed");
    p.instance->apply();
    expect_state("after apply", preferences_page_instance::state_resettable, p.instance->get_state());
    expect_ptr("get_wnd after apply", p.window, p.instance->get_wnd());
    // Neither opening the page nor apply may notify the player, as no setting has changed.
    expect_int("callback calls", 0, callback.calls);

    close(f, p);
    expect_int("the callback's references after the instance went", 1, callback.refs.count());
    f.host.references_balanced();

    step("11 instantiate again, with a null callback");
    // The same page object must serve a second instance after the first has gone. A fresh
    // opened_page keeps the two apart, and close again expects one destruction, this time of the
    // new window.
    opened_page second;
    if (!open(f, second, nullptr)) return;
    close(f, second);
}

void check_page3_dark_mode(const check_context& context) {
    v3_fixture f(context.dll_path, true);
    if (!f.page) return;
    stand_in_dark_mode& dark = f.host.dark_mode;
    opened_page p;
    if (!open(f, p, nullptr)) return;

    step("the page's use of the player's dark mode");
    expect_int("createAuto calls", 1, dark.auto_calls);
    expect_int("create calls (the page follows the player: createAuto)", 0, dark.create_calls);
    expect_int("addDialog calls", 1, dark.object.dialog_calls);
    expect_ptr("the window given to addDialog", p.window, dark.object.last_dialog);
    expect_int("addControls calls", 1, dark.object.controls_calls);
    expect_ptr("the window given to addControls", p.window, dark.object.last_controls_parent);
    expect_int("the dark mode object's references while the page is open (the stand-in's and the page's)", 2,
               dark.object.refs.count());
    // The page needs the service only to create its object, so its reference to the service must
    // already be given back.
    expect_int("the dark mode service's references while the page is open", 1, dark.refs.count());

    step("3 get_state with the player's dark mode");
    expect_state("with dark mode",
                 preferences_page_instance::state_resettable | preferences_page_instance::state_dark_mode_supported,
                 p.instance->get_state());

    step("the player destroys the window: the page releases its dark mode object with it");
    const HWND window = p.window;
    // close is not used here because the count has to be read between the two steps. The instance
    // is still held at this point, so a drop from 2 to 1 shows that the window's destruction
    // releases the object, not the instance's end.
    DestroyWindow(window);
    expect_int("the dark mode object's references once the window is gone", 1, dark.object.refs.count());
    p.window = nullptr;
    p.instance.reset();
    expect_int("the object's calls after all (no other operation used)", 0,
               dark.object.ctrl_auto_calls + dark.object.set_dark_calls);
    f.host.references_balanced();
}

void check_page3_dark_mode_null(const check_context& context) {
    v3_fixture f(context.dll_path, true);
    if (!f.page) return;
    // This has to be set before open, since the page calls createAuto while it is being
    // instantiated.
    f.host.dark_mode.auto_gives_null = true;
    opened_page p;
    if (!open(f, p, nullptr)) return;
    step("createAuto gave a null object: the page works without it");
    expect_int("createAuto calls", 1, f.host.dark_mode.auto_calls);
    // The dark mode flag is expected even though the object is null: it tells that the player's
    // service was found, not that an object was made.
    expect_state("with dark mode offered",
                 preferences_page_instance::state_resettable | preferences_page_instance::state_dark_mode_supported,
                 p.instance->get_state());
    expect_true(SendMessageW(GetDlgItem(p.window, baud_rate_list_id), CB_GETCURSEL, 0, 0) == default_baud_rate_index,
                "the page's baud-rate list does not show 9600");
    close(f, p);
    f.host.references_balanced();
}

namespace {

// Every setting changed, read in as the player reads the stored configuration.
void change_every_setting(component& c) {
    settings_values values;
    values.change_all();
    byte_buffer changed;
    append_settings(changed, values);
    stand_in_abort abort;
    stand_in_reader reader(changed);
    c.entry()->set_config(&reader, abort);
}

// Reads the configuration back through get_config and compares it with the records of a
// default-constructed settings_values. The order of the records counts as well as their contents.
bool expect_defaults(component& c, const char* what) {
    stand_in_abort abort;
    stand_in_writer after;
    c.entry()->get_config(&after, abort);
    byte_buffer defaults;
    append_settings(defaults, settings_values());
    return expect_config(what, defaults, after.written);
}

}  // namespace

void check_page3_reset(const check_context& context) {
    v3_fixture f(context.dll_path, false);
    if (!f.page) return;
    // The settings are changed before the page opens, so that its controls are filled from the
    // changed values and the reset has something to undo.
    change_every_setting(f.c);
    stand_in_page_callback callback;
    opened_page p;
    if (!open(f, p, &callback)) return;
    const LRESULT shown = SendMessageW(GetDlgItem(p.window, baud_rate_list_id), CB_GETCURSEL, 0, 0);
    // This guards the check after the reset. If the list already stood at index 3, a reset that
    // never touched the open page would pass.
    expect_true(shown != default_baud_rate_index, "the changed baud rate shows as 9600 before the reset");

    step("6 reset on the open page");
    p.instance->reset();
    expect_defaults(f.c, "the configuration after the instance's reset");
    expect_int("on_state_changed calls after the reset", 1, callback.calls);
    expect_int("the baud-rate list's selection after the reset (the open page shows the defaults)",
               default_baud_rate_index, SendMessageW(GetDlgItem(p.window, baud_rate_list_id), CB_GETCURSEL, 0, 0));
    expect_state("after the reset", preferences_page_instance::state_resettable, p.instance->get_state());
    close(f, p);
    expect_int("the callback's references after the instance went", 1, callback.refs.count());

    step("6 reset of an instance made with a null callback");
    // The first reset put the defaults back, so without a new change the second one could do
    // nothing and still pass.
    change_every_setting(f.c);
    opened_page q;
    if (!open(f, q, nullptr)) return;
    q.instance->reset();
    expect_defaults(f.c, "the configuration after the reset without a callback");
    close(f, q);
    f.host.references_balanced();
}

namespace {

// What the player does inside one of its own calls from the page: destroy the page window and
// release its last reference to the instance, then trap the instance's memory if it was freed.
struct destroy_inside {
    parent_window* parent;
    opened_page* page;
    freed_block_trap trap;
    size_t instance_size = 0;
    bool freed_inside = false;
    bool ran = false;

    static void run(void* self) { static_cast<destroy_inside*>(self)->now(); }
    void now() {
        ran = true;
        // The address must be read before the reset clears the reference. The window goes first
        // and the instance second, the same order as in close. If the page holds a reference of
        // its own during the call, the block is still in use afterwards and no trap is set.
        void* memory = page->instance.get();
        DestroyWindow(page->window);
        page->instance.reset();
        freed_inside = heap_block_in_use(memory) == 0;
        if (freed_inside) trap.set(memory, instance_size);
    }

    // Called once the page has returned. Three outcomes are possible: the instance was still held,
    // it was freed and its block was trapped, or it was freed but the block could not be taken.
    // Only the second can show a write to freed memory; the others are reported without failing.
    bool expect_afterwards(const char* where) {
        bool ok = expect_true(ran, "the player's call did not come");
        ok = expect_int("the page window's destructions", 1, parent->watched_child_destroyed()) && ok;
        if (!freed_inside) {
            say("  the instance was still held while %s ran (its memory in use): nothing freed to touch", where);
        } else if (trap.is_set()) {
            say("  the instance was freed inside %s; its memory was filled with 0x%02X until the page returned", where,
                freed_block_trap::pattern);
            ok = expect_true(trap.intact(), "the page wrote to the instance's freed memory after the player released it") && ok;
        } else {
            say("  the instance was freed inside %s; its block could not be taken for the trap", where);
        }
        return ok;
    }
};

}  // namespace

void check_page3_destroy_in_callback(const check_context& context) {
    v3_fixture f(context.dll_path, false);
    if (!f.page) return;
    stand_in_page_callback callback;
    opened_page p;
    if (!open(f, p, &callback)) return;
    destroy_inside inside{&f.parent, &p, {}};
    // The size is measured while the instance is alive, because now() sets the trap after the
    // block has been freed, when the heap can no longer tell it.
    inside.instance_size = heap_block_in_use(p.instance.get());
    // The action is armed only after open, so nothing the page does while it is being made can set
    // it off.
    callback.action = destroy_inside::run;
    callback.context = &inside;

    step("6 reset, and on_state_changed destroys the window and releases the instance");
    // The last outside reference to the instance goes while its own reset is still running, so
    // whatever the method does after on_state_changed must not touch its members. p.instance is
    // null on return, which is why close is not called.
    p.instance->reset();
    inside.expect_afterwards("on_state_changed");
    expect_int("on_state_changed calls", 1, callback.calls);
    expect_int("the callback's references after the instance went", 1, callback.refs.count());
    f.host.references_balanced();
}

void check_page3_destroy_in_message(const check_context& context) {
    v3_fixture f(context.dll_path, true);
    if (!f.page) return;
    opened_page p;
    if (!open(f, p, nullptr)) return;
    ShowWindow(p.window, SW_SHOWNA);
    destroy_inside inside{&f.parent, &p, {}};
    inside.instance_size = heap_block_in_use(p.instance.get());
    f.host.consoles[0].action = destroy_inside::run;
    f.host.consoles[0].context = &inside;

    step("a click on Enabled: the console line of the port's opening destroys the window and releases the instance");
    // SendMessageW returns only when the click has been handled. The window, and with it the
    // button that was clicked, is therefore destroyed in the middle of the button's own message,
    // with the page's handler still on the stack.
    SendMessageW(GetDlgItem(p.window, enabled_button_id), BM_CLICK, 0, 0);
    inside.expect_afterwards("the console's print");
    expect_int("the dark mode object's references once the window is gone", 1, f.host.dark_mode.object.refs.count());
    f.host.references_balanced();
}

void check_page3_rounds(const check_context& context) {
    v3_fixture f(context.dll_path, true);
    if (!f.page) return;
    stand_in_page_callback callback;
    int wrong = 0;
    step("instantiate, get_wnd, get_state, reset, destroy the window, release the instance: 1000 rounds");
    // The body calls the page directly instead of through open and close, whose steps would be
    // reported in each round. Failures are only counted in wrong and checked once at the end.
    expect_rounds_keep_nothing("a page instance with dark mode", rounds, [&] {
        service_ref<preferences_page_instance> instance =
            f.page->instantiate(f.parent.handle(), service_ref<preferences_page_callback>(&callback));
        if (!instance.get()) {
            ++wrong;
            return;
        }
        const HWND window = instance->get_wnd();
        if (!window || instance->get_state() !=
                           (preferences_page_instance::state_resettable | preferences_page_instance::state_dark_mode_supported))
            ++wrong;
        instance->reset();
        DestroyWindow(window);
        instance.reset();
    });
    expect_int("rounds without an instance, its window or its state", 0, wrong);
    // The body is expected to run once more than rounds, so 1000 rounds give 1001 calls. A round
    // that returned early without an instance would miss its reset and lower this count.
    expect_int("on_state_changed calls (one a round)", rounds + 1, callback.calls);
    expect_int("createAuto calls (one a round)", rounds + 1, f.host.dark_mode.auto_calls);
    expect_int("the callback's references after the rounds", 1, callback.refs.count());
    f.host.references_balanced();
}
