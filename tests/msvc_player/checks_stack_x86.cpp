// x86 only. Calls into the component through call_recorder_x86.S, which makes each call by Microsoft's
// rules and records the registers a Microsoft-built caller relies on afterwards.
#include "call_recorder_x86.h"
#include "checks.h"
#include "player.h"
#include "report.h"

static_assert(sizeof(void*) == 4, "this file is for x86");

call_record msvc_player_call_record;

namespace {

constexpr unsigned ebx_loaded = 0x0B0B0B0B;
constexpr unsigned esi_loaded = 0x5E5E5E5E;
constexpr unsigned edi_loaded = 0xD1D1D1D1;

void* table_entry(void* object, int position) { return (*reinterpret_cast<void***>(object))[position]; }

// Calls operation `position` of object with the given stack arguments; checks that the callee popped
// exactly them (thiscall) and kept EBX, ESI, EDI and EBP. Returns the record.
call_record call_and_check(const char* what, void* object, int position, const unsigned* args, unsigned words) {
    step(what);
    msvc_player_call_recorded(table_entry(object, position), object, args, words);
    const call_record r = msvc_player_call_record;
    // EBP as it was at the call: the recorder's own frame, 12 bytes of saved registers above ESP
    // before the arguments were pushed.
    const unsigned frame = r.esp_before + 4 * words + 12;
    char label[160];
    format_text(label, sizeof label, "%s: ESP after the call against before (the callee pops %u bytes of arguments)", what,
                4 * words);
    expect_int(label, static_cast<long long>(r.esp_before) + 4 * words, r.esp_after);
    format_text(label, sizeof label, "%s: EBX kept", what);
    expect_uint(label, ebx_loaded, r.ebx);
    format_text(label, sizeof label, "%s: ESI kept", what);
    expect_uint(label, esi_loaded, r.esi);
    format_text(label, sizeof label, "%s: EDI kept", what);
    expect_uint(label, edi_loaded, r.edi);
    format_text(label, sizeof label, "%s: EBP kept", what);
    expect_uint(label, frame, r.ebp);
    return r;
}

}  // namespace

void check_stack_esp(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;
    foobar2000_client* entry = c.entry();

    // The entry object, no console involved.
    call_record r = call_and_check("entry 0 get_version", entry, 0, nullptr, 0);
    expect_uint("get_version in EAX", 73, r.eax);
    r = call_and_check("entry 6 is_debug", entry, 6, nullptr, 0);
    expect_uint("is_debug in AL", 0, r.eax & 0xFF);
    const unsigned available[] = {1};
    call_and_check("entry 5 services_init(true)", entry, 5, available, 1);

    // A version operation, with the stand-in's text object.
    stand_in_text name;
    const unsigned text_argument[] = {reinterpret_cast<unsigned>(static_cast<string_base*>(&name))};
    call_and_check("version 4 get_component_name", c.version(), 4, text_argument, 1);
    expect_text("the component name", "kavu Infrared Remote Control", name.text());

    // The page's GUID operations: Microsoft's structure return passes the result's address as the
    // first stack argument (popped by the callee) and expects it back in EAX.
    preferences_page* page = c.page();
    if (!expect_true(page != nullptr, "no preferences page")) return;
    void* const table = *reinterpret_cast<void**>(page);
    struct guid_case {
        const char* what;
        int position;
        const GUID* expected;
    };
    const guid_case cases[] = {{"page 5 get_guid", 5, &guids::kavu_page},
                               {"page 6 get_parent_guid", 6, &guids::kavu_page_parent}};
    for (const guid_case& g : cases) {
        GUID result;
        memset(&result, 0xEE, sizeof result);
        const unsigned hidden[] = {reinterpret_cast<unsigned>(&result)};
        r = call_and_check(g.what, page, g.position, hidden, 1);
        expect_ptr("the result's address in EAX", &result, reinterpret_cast<void*>(r.eax));
        expect_guid("the GUID at the result's address", *g.expected, result);
        if (*reinterpret_cast<void**>(page) != table) {
            fail("%s wrote over the page object (its table pointer is now %p, was %p); no further call on it", g.what,
                 *reinterpret_cast<void**>(page), table);
            return;
        }
    }
    r = call_and_check("page 4 get_name", page, 4, nullptr, 0);
    expect_text("get_name", "kavu", reinterpret_cast<const char*>(r.eax));
}

void check_stack_page3(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;
    c.entry()->services_init(true);
    preferences_page* page = c.page_as(guids::preferences_page_v3);
    if (!expect_true(page != nullptr, "the page answers false to the query for the page interface v3")) return;
    parent_window parent;
    if (!expect_true(parent.handle() != nullptr, "the stand-in could not create its parent window")) return;
    stand_in_page_callback callback;

    // Microsoft's call of instantiate(HWND, callback) returning the instance by value: the result's
    // address, the parent and the callback reference itself (copied into its stack slot, with the
    // reference that the copy added) on the stack; the callee pops 12 bytes and returns the address.
    preferences_page_instance* result;
    memset(&result, 0xEE, sizeof result);  // the callee constructs the result: nothing is there before
    callback.service_add_ref();
    const unsigned args[] = {reinterpret_cast<unsigned>(&result), reinterpret_cast<unsigned>(parent.handle()),
                             reinterpret_cast<unsigned>(static_cast<preferences_page_callback*>(&callback))};
    call_record r = call_and_check("page 11 instantiate", page, 11, args, 3);
    expect_ptr("the result's address in EAX", &result, reinterpret_cast<void*>(r.eax));
    if (!expect_true(result != nullptr && reinterpret_cast<unsigned>(result) != 0xEEEEEEEE,
                     "instantiate wrote no instance into the result"))
        return;

    r = call_and_check("instance 4 get_wnd", result, 4, nullptr, 0);
    const HWND window = reinterpret_cast<HWND>(r.eax);
    expect_true(IsWindow(window) != 0, "get_wnd in EAX is no window");
    expect_ptr("the page window's parent", parent.handle(), GetAncestor(window, GA_PARENT));
    r = call_and_check("instance 3 get_state", result, 3, nullptr, 0);
    expect_uint("get_state in EAX", preferences_page_instance::state_resettable, r.eax);
    call_and_check("instance 5 apply", result, 5, nullptr, 0);
    call_and_check("instance 6 reset", result, 6, nullptr, 0);
    expect_int("on_state_changed calls after reset", 1, callback.calls);

    DestroyWindow(window);
    r = call_and_check("instance 0 service_release, the last reference", result, 0, nullptr, 0);
    expect_uint("the references left in EAX", 0, r.eax);
    expect_int("the callback's references after the instance went", 1, callback.refs.count());
}
