// The component declares the slots that the SDK has returning or taking a service reference by value
// in a form GCC compiles to plain pointers (host/preferences_page.h, host/core_dark_mode.h):
//   instantiate: instance** (this, instance** result, HWND parent, callback argument), where the
//                argument is the callback pointer itself on x86 and the address of a reference on x64
//   createAuto:  obj** (this, obj** result)
// Here that form calls into objects compiled by Microsoft's rules, with the SDK's by-value
// declarations: when the callee finds the same arguments, constructs the result where the caller
// said, returns its address and destroys its by-value parameter, the two forms are one.
#include "checks.h"
#include "player.h"
#include "report.h"

namespace {

class ms_built_instance : public preferences_page_instance {
public:
    int service_release() override { return refs.release(); }
    int service_add_ref() override { return refs.add(); }
    bool service_query(service_ptr&, const GUID&) override { return false; }
    t_uint32 get_state() override { return 0; }
    HWND get_wnd() override { return nullptr; }
    void apply() override {}
    void reset() override {}
    reference_count refs;
};

// A page built by Microsoft's rules; its instantiate records what it was given and does not keep the
// callback, so that the destruction of the parameter shows in the callback's count.
class ms_built_page : public preferences_page_v3 {
public:
    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr&, const GUID&) override { return false; }
    HWND create(HWND) override { return nullptr; }
    const char* get_name() override { return "ms"; }
    GUID get_guid() override { return GUID(); }
    GUID get_parent_guid() override { return GUID(); }
    bool reset_query() override { return false; }
    void reset() override {}
    bool get_help_url(string_base&) override { return false; }
    double get_sort_priority() override { return 0; }
    service_ref<preferences_page_instance> instantiate(HWND parent, service_ref<preferences_page_callback> callback) override {
        ++calls;
        got_parent = parent;
        got_callback = callback.get();
        refs_inside = callback_refs ? callback_refs->count() : -1;
        return service_ref<preferences_page_instance>(&instance);
    }

    ms_built_instance instance;
    const reference_count* callback_refs = nullptr;
    int calls = 0;
    HWND got_parent = nullptr;
    preferences_page_callback* got_callback = nullptr;
    int refs_inside = 0;
};

void* table_entry(void* object, int position) { return (*reinterpret_cast<void***>(object))[position]; }

}  // namespace

#if defined(_M_IX86)
#include "call_recorder_x86.h"

namespace {
// The component's form on x86: thiscall, the result's address and the callback pointer on the stack.
void* call_instantiate_as_declared(ms_built_page& page, preferences_page_instance** result, HWND parent,
                                   preferences_page_callback* callback) {
    const unsigned args[] = {reinterpret_cast<unsigned>(result), reinterpret_cast<unsigned>(parent),
                             reinterpret_cast<unsigned>(callback)};
    msvc_player_call_recorded(table_entry(&page, 11), &page, args, 3);
    expect_int("ESP after instantiate against before (the callee pops the result, the parent and the callback)",
               static_cast<long long>(msvc_player_call_record.esp_before) + 12, msvc_player_call_record.esp_after);
    return reinterpret_cast<void*>(msvc_player_call_record.eax);
}

void* call_create_auto_as_declared(core_dark_mode& service, core_dark_mode_obj** result) {
    const unsigned args[] = {reinterpret_cast<unsigned>(result)};
    msvc_player_call_recorded(table_entry(&service, 4), &service, args, 1);
    expect_int("ESP after createAuto against before (the callee pops the result's address)",
               static_cast<long long>(msvc_player_call_record.esp_before) + 4, msvc_player_call_record.esp_after);
    return reinterpret_cast<void*>(msvc_player_call_record.eax);
}
}  // namespace
#else
namespace {
// The component's form on x64: this, the result's address, the parent and the address of the
// callback reference in RCX, RDX, R8 and R9, as for a plain function of four pointers.
void* call_instantiate_as_declared(ms_built_page& page, preferences_page_instance** result, HWND parent,
                                   preferences_page_callback* callback) {
    typedef preferences_page_instance** (*declared)(void*, preferences_page_instance**, HWND, preferences_page_callback**);
    preferences_page_callback* temporary = callback;
    return reinterpret_cast<declared>(table_entry(&page, 11))(&page, result, parent, &temporary);
}

void* call_create_auto_as_declared(core_dark_mode& service, core_dark_mode_obj** result) {
    typedef core_dark_mode_obj** (*declared)(void*, core_dark_mode_obj**);
    return reinterpret_cast<declared>(table_entry(&service, 4))(&service, result);
}
}  // namespace
#endif

void check_abi_by_value(const check_context&) {
    parent_window parent;
    stand_in_page_callback callback;
    ms_built_page page;
    page.callback_refs = &callback.refs;

    step("instantiate in the component's form, into a page built by Microsoft's rules");
    preferences_page_instance* result;
    memset(&result, 0xEE, sizeof result);
    callback.service_add_ref();  // the caller's copy for the by-value parameter
    void* returned = call_instantiate_as_declared(page, &result, parent.handle(), &callback);
    expect_int("instantiate calls", 1, page.calls);
    expect_ptr("the result's address returned", &result, returned);
    expect_ptr("the instance constructed at the result's address", &page.instance, result);
    expect_ptr("the parent the callee found", parent.handle(), page.got_parent);
    expect_ptr("the callback the callee found", static_cast<preferences_page_callback*>(&callback), page.got_callback);
    expect_int("the callback's references inside the call (the stand-in's and the parameter's)", 2, page.refs_inside);
    expect_int("the callback's references after the call (the callee destroyed its parameter)", 1, callback.refs.count());
    expect_int("the instance's references (the stand-in's and the result's, now the caller's)", 2, page.instance.refs.count());
    if (result == &page.instance) result->service_release();

    step("createAuto in the component's form, into a dark mode service built by Microsoft's rules");
    stand_in_dark_mode service;
    core_dark_mode_obj* object = nullptr;
    returned = call_create_auto_as_declared(service, &object);
    expect_int("createAuto calls", 1, service.auto_calls);
    expect_ptr("the result's address returned", &object, returned);
    expect_ptr("the object constructed at the result's address", static_cast<core_dark_mode_obj*>(&service.object), object);
    expect_int("the object's references (the stand-in's and the result's)", 2, service.object.refs.count());
    if (object == &service.object) object->service_release();
    service.auto_gives_null = true;
    memset(&object, 0xEE, sizeof object);
    call_create_auto_as_declared(service, &object);
    expect_ptr("a null object constructed at the result's address", nullptr, object);
}
