// The preferences page's operations 3 to 9, called as the player calls them.
#include "checks.h"
#include "config.h"
#include "player.h"
#include "report.h"

namespace {

// expect_page_window finds the control by this number and wants a Button with the text "Enabled".
constexpr int enabled_button_id = 1003;

// The page object is the component's static service; its first field is its table pointer. A call
// that writes over the object (a structure result stored through `this`) changes it, and the next
// call through the object would jump through whatever was written there.
class page_guard {
public:
    // Reads the table pointer at once, so the guard has to be made before the first call on the
    // page, and the page must not be null.
    explicit page_guard(preferences_page* page) : page_(page), table_(*reinterpret_cast<void* const*>(page)) {}

    // Once this answers false, the caller has to return without another call through the page.
    // That is why the checks below test it after each operation.
    bool intact(const char* after) const {
        void* now = *reinterpret_cast<void* const*>(page_);
        if (now == table_) return true;
        return fail("after %s the page object's table pointer is %p, it was %p: the call wrote over the page "
                    "object, as a structure result stored through `this` does; a further call would fault",
                    after, now, table_);
    }

private:
    preferences_page* page_;
    void* table_;
};

// Stops at the first difference or at the end of a, then compares the characters reached. For
// "But" and "Button" these are the terminator and 't', so the answer is false. Upper and lower
// case count as different.
bool same_wide(const wchar_t* a, const wchar_t* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// For messages: the wide text with every character outside ASCII as '?'.
void narrow(const wchar_t* from, char* to, size_t size) {
    // The condition i + 1 < size keeps one place for the terminator: a size of 64 takes at most 63
    // characters and cuts off the rest. The size must be at least 1.
    size_t i = 0;
    for (; from[i] && i + 1 < size; ++i) to[i] = from[i] < 128 ? static_cast<char>(from[i]) : '?';
    to[i] = '\0';
}

// A null handle or a missing control ends the check, since nothing more can be asked of it. Other
// failures are gathered in ok, so one run reports them together.
bool expect_page_window(HWND page_window, HWND parent, const char* which) {
    char what[128];
    format_text(what, sizeof what, "%s: create returned null", which);
    if (!expect_true(page_window != nullptr, what)) return false;
    bool ok = expect_true(IsWindow(page_window) != 0, "create returned a handle that is no window");
    format_text(what, sizeof what, "%s: the page window's parent", which);
    // GA_PARENT gives the real parent. GetParent could answer with an owner for a window that is
    // not a child.
    ok = expect_ptr(what, parent, GetAncestor(page_window, GA_PARENT)) && ok;
    ok = expect_true((GetWindowLongW(page_window, GWL_STYLE) & WS_CHILD) != 0, "the page window is no child window") && ok;
    HWND enabled = GetDlgItem(page_window, enabled_button_id);
    if (!expect_true(enabled != nullptr, "the page window holds no control 1003")) return false;
    wchar_t text[64] = {0};
    char shown[64];
    GetClassNameW(enabled, text, 64);
    narrow(text, shown, sizeof shown);
    ok = expect_true(same_wide(text, L"Button"), "control 1003 is no Button") && ok;
    GetWindowTextW(enabled, text, 64);
    narrow(text, shown, sizeof shown);
    return expect_text("the text of control 1003", "Enabled", shown) && ok;
}

// Also serves as the closing step of the page checks: one more call through the object shows that
// it still works after the operation under test.
bool expect_name(preferences_page* page) { return expect_text("get_name", "kavu", page->get_name()); }

bool expect_help(preferences_page* page) {
    stand_in_text help;
    bool ok = expect_true(page->get_help_url(help), "get_help_url answered false");
    ok = expect_int("add_string and get_ptr calls", 0, help.wrong_calls) && ok;
    // At least one call is enough here, unlike the version texts, which must be set exactly once.
    ok = expect_true(help.set_calls >= 1, "get_help_url wrote nothing through set_string") && ok;
    const char* text = help.text();
    ok = expect_true(text[0] != '\0', "the help address is empty") && ok;
    say("  help address \"%s\", set_string length %I64d", text, static_cast<long long>(help.last_length));
    // (t_size)-1, or the text's own length: either gives the player the whole text.
    if (help.last_length != whole_text && help.last_length != strlen(text))
        ok = fail("set_string got the length %I64u for a text of %I64u bytes", static_cast<unsigned long long>(help.last_length),
                  static_cast<unsigned long long>(strlen(text)));
    return ok;
}

// Goes through the entry object to set and read the configuration and through the page only for
// the reset. It leaves the component at its defaults, so it can be run again.
bool expect_reset(component& c, preferences_page* page) {
    settings_values values;
    values.change_all();
    byte_buffer changed;
    append_settings(changed, values);
    stand_in_abort abort;
    stand_in_reader reader(changed);
    c.entry()->set_config(&reader, abort);
    stand_in_writer before;
    c.entry()->get_config(&before, abort);
    // Without this check a set_config that stored nothing would leave the defaults in place, and a
    // reset that does nothing would then pass.
    bool ok = expect_config("the configuration read before the reset", changed, before.written);

    page->reset();
    stand_in_writer after;
    c.entry()->get_config(&after, abort);
    byte_buffer defaults;
    append_settings(defaults, settings_values());
    return expect_config("the configuration after the reset", defaults, after.written) && ok;
}

// The page stays null when any step of the setup fails, and the failure is already reported, so
// callers test only that. The host is declared before the component that uses it and is therefore
// destroyed after it.
struct page_fixture {
    stand_in_host host;
    component c;
    preferences_page* page = nullptr;

    explicit page_fixture(const char* dll_path) : c(dll_path, host) {
        if (!require_loaded(c, dll_path)) return;
        // The library path is set for all page checks, and the help address check names it as its
        // precondition.
        c.set_library_path();
        c.entry()->services_init(true);
        page = c.page();
        if (!page) fail("no factory hands out the preferences page");
    }
};

}  // namespace

void check_page_create(const check_context& context) {
    page_fixture f(context.dll_path);
    if (!f.page) return;
    page_guard guard(f.page);
    // Declared after the fixture and so destroyed before it: the parent window goes while the
    // component is still there. The second page window is not destroyed explicitly in this check.
    parent_window parent;
    if (!expect_true(parent.handle() != nullptr, "the stand-in could not create its parent window")) return;

    step("3 create on the player's window");
    HWND first = f.page->create(parent.handle());
    // Tested before the window is examined, because an overwritten page object rules out the
    // second create.
    if (!guard.intact("create")) return;
    expect_page_window(first, parent.handle(), "the first create");

    step("3 create again after the player destroyed the first window");
    // The page gets no call that announces this, so it has to cope with its earlier window being
    // gone when create comes again.
    DestroyWindow(first);
    HWND second = f.page->create(parent.handle());
    if (!guard.intact("the second create")) return;
    expect_page_window(second, parent.handle(), "the second create");

    step("further calls on the page");
    expect_name(f.page);
    expect_true(f.page->reset_query(), "reset_query answered false after create");
}

void check_page_name(const check_context& context) {
    page_fixture f(context.dll_path);
    if (!f.page) return;
    page_guard guard(f.page);
    step("4 get_name, twice");
    expect_name(f.page);
    if (!guard.intact("get_name")) return;
    expect_name(f.page);
}

namespace {

// The GUID is a 16-byte structure returned by value, so caller and component have to agree on
// where the result is stored. Testing the value and the object separately shows which of the two
// went wrong.
void check_guid_operation(const check_context& context, GUID (preferences_page::*get)(), const char* name,
                          const GUID& expected) {
    page_fixture f(context.dll_path);
    if (!f.page) return;
    page_guard guard(f.page);
    step(name);
    GUID got = (f.page->*get)();
    // Taken first but acted on only after the comparison, so a wrong GUID is still reported when
    // the object was overwritten. The second call is made only if it is intact.
    const bool intact = guard.intact(name);
    expect_guid(name, expected, got);
    if (!intact) return;

    step("the same again, then get_name");
    got = (f.page->*get)();
    expect_guid(name, expected, got);
    if (!guard.intact(name)) return;
    expect_name(f.page);
}

}  // namespace

void check_page_guid(const check_context& context) {
    check_guid_operation(context, &preferences_page::get_guid, "5 get_guid", guids::kavu_page);
}

void check_page_parent_guid(const check_context& context) {
    check_guid_operation(context, &preferences_page::get_parent_guid, "6 get_parent_guid", guids::kavu_page_parent);
}

void check_page_reset_query(const check_context& context) {
    page_fixture f(context.dll_path);
    if (!f.page) return;
    page_guard guard(f.page);
    step("7 reset_query");
    expect_true(f.page->reset_query(), "reset_query answered false");
    if (!guard.intact("reset_query")) return;
    expect_name(f.page);
}

void check_page_reset(const check_context& context) {
    page_fixture f(context.dll_path);
    if (!f.page) return;
    page_guard guard(f.page);
    step("8 reset after every setting was changed");
    // Passes the component as well, because the changed settings are stored and read back through
    // its entry object.
    expect_reset(f.c, f.page);
    if (!guard.intact("reset")) return;
    expect_name(f.page);
}

void check_page_help_url(const check_context& context) {
    page_fixture f(context.dll_path);
    if (!f.page) return;
    page_guard guard(f.page);
    step("9 get_help_url after set_library_path with the library's real path");
    say("  library path \"%s\"", f.c.path());
    expect_help(f.page);
    if (!guard.intact("get_help_url")) return;
    expect_name(f.page);
}

void check_page_all_operations(const check_context& context) {
    page_fixture f(context.dll_path);
    if (!f.page) return;
    page_guard guard(f.page);
    parent_window parent;
    if (!expect_true(parent.handle() != nullptr, "the stand-in could not create its parent window")) return;

    // The second round runs on the same page object after its window was destroyed and its
    // settings reset, so leftovers of the first round would show.
    for (int round = 1; round <= 2; ++round) {
        char what[64];
        format_text(what, sizeof what, "round %d: 3 create", round);
        step(what);
        // The window stays open until the end of the round, so the reset below happens while the
        // page exists.
        HWND window = f.page->create(parent.handle());
        if (!guard.intact("create")) return;
        expect_page_window(window, parent.handle(), what);

        step("4 get_name");
        expect_name(f.page);
        if (!guard.intact("get_name")) return;

        step("5 get_guid");
        const GUID page_guid = f.page->get_guid();
        const bool intact_after_guid = guard.intact("get_guid");
        expect_guid("get_guid", guids::kavu_page, page_guid);
        if (!intact_after_guid) return;

        step("6 get_parent_guid");
        const GUID parent_guid = f.page->get_parent_guid();
        const bool intact_after_parent = guard.intact("get_parent_guid");
        expect_guid("get_parent_guid", guids::kavu_page_parent, parent_guid);
        if (!intact_after_parent) return;

        step("7 reset_query");
        expect_true(f.page->reset_query(), "reset_query answered false");
        if (!guard.intact("reset_query")) return;

        step("8 reset");
        expect_reset(f.c, f.page);
        if (!guard.intact("reset")) return;

        step("9 get_help_url");
        expect_help(f.page);
        if (!guard.intact("get_help_url")) return;

        // Destroyed here so that the next round's create starts without an earlier page window.
        DestroyWindow(window);
    }
}
