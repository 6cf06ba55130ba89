// The player's preferences page interface, which the component's page implements.
#pragma once
#include "service.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

class preferences_page : public service_base {
public:
    // {7255E8D0-3FCF-4781-B93B-D06CB88DFAFA}
    static constexpr GUID class_guid = {0x7255e8d0, 0x3fcf, 0x4781, {0xb9, 0x3b, 0xd0, 0x6c, 0xb8, 0x8d, 0xfa, 0xfa}};

#ifdef _WIN32
    virtual HWND create(HWND parent) = 0;               // 3
#else
    virtual void* create(void* parent) = 0;             // 3
#endif
    virtual const char* get_name() = 0;                 // 4
    // The SDK returns these GUIDs by value. Microsoft's compiler calls that with `this` in ECX (RCX)
    // and the result pointer on the stack (RDX), the callee popping it and returning it in EAX (RAX);
    // GCC would take the two the other way round and write the GUID over the page object. The explicit
    // result pointer makes GCC emit exactly Microsoft's code on both architectures.
    virtual GUID* get_guid(GUID* out) = 0;              // 5
    virtual GUID* get_parent_guid(GUID* out) = 0;       // 6
    virtual bool reset_query() = 0;                     // 7
    virtual void reset() = 0;                           // 8
    virtual bool get_help_url(string_base& out) = 0;    // 9

protected:
    ~preferences_page() = default;
};

// What players from 1.0 on ask a page for first: with it they never call create.
class preferences_page_v2 : public preferences_page {
public:
    // {CE4EBC9E-AB20-46F9-925F-883B084F0569}
    static constexpr GUID class_guid = {0xce4ebc9e, 0xab20, 0x46f9, {0x92, 0x5f, 0x88, 0x3b, 0x08, 0x4f, 0x05, 0x69}};
    using parent_interface = preferences_page;

    virtual double get_sort_priority() = 0;             // 10

protected:
    ~preferences_page_v2() = default;
};

// The player's side of an instantiated page: told when the page's state flags change.
class preferences_page_callback : public service_base {
public:
    // {3D26E08E-861C-4599-9C89-AAA719AF5070}
    static constexpr GUID class_guid = {0x3d26e08e, 0x861c, 0x4599, {0x9c, 0x89, 0xaa, 0xa7, 0x19, 0xaf, 0x50, 0x70}};

    virtual void on_state_changed() = 0;                // 3

protected:
    ~preferences_page_callback() = default;
};

// One open page: its window and its state, which the player asks for.
class preferences_page_instance : public service_base {
public:
    // {6893A996-A816-49FE-82CE-0CB804A4CFEC}
    static constexpr GUID class_guid = {0x6893a996, 0xa816, 0x49fe, {0x82, 0xce, 0x0c, 0xb8, 0x04, 0xa4, 0xcf, 0xec}};

    enum state_flags : t_uint32 {
        state_changed = 1,
        state_needs_restart = 2,
        state_needs_restart_playback = 4,
        state_resettable = 8,
        state_busy = 16,
        state_dark_mode_supported = 1u << 16,  // 2.x
    };

    virtual t_uint32 get_state() = 0;                   // 3
#ifdef _WIN32
    virtual HWND get_wnd() = 0;                         // 4
#else
    virtual void* get_wnd() = 0;                        // 4
#endif
    virtual void apply() = 0;                           // 5
    virtual void reset() = 0;                           // 6

protected:
    ~preferences_page_instance() = default;
};

// The SDK passes the callback reference by value: a class with a copy constructor and a destructor,
// which the callee destroys. Microsoft's x86 code copies it into the argument's stack slot, so the
// slot holds the pointer itself; its x64 code passes the address of a temporary of the caller's. Either
// way the reference is the callee's to keep or release, and the caller does not touch it afterwards.
#ifdef _WIN64
using preferences_page_callback_arg = preferences_page_callback**;
#else
using preferences_page_callback_arg = preferences_page_callback*;
#endif

// Takes over the reference that a callback argument carries (null for a null callback).
inline preferences_page_callback* take_callback(preferences_page_callback_arg arg) {
#ifdef _WIN64
    if (!arg) return nullptr;
    preferences_page_callback* callback = *arg;
    *arg = nullptr;  // moved out: the temporary's destruction is then nothing
    return callback;
#else
    return arg;
#endif
}

// Hands a callback reference to instantiate as a Microsoft-built player does: with a reference of its
// own, which the page keeps or releases.
class callback_for_instantiate {
public:
    // For one call of instantiate.
    explicit callback_for_instantiate(preferences_page_callback* callback) : slot_(callback) {
        if (slot_) slot_->service_add_ref();
    }
    callback_for_instantiate(const callback_for_instantiate&) = delete;
    callback_for_instantiate& operator=(const callback_for_instantiate&) = delete;

#ifdef _WIN64
    preferences_page_callback_arg get() { return &slot_; }
#else
    preferences_page_callback_arg get() { return slot_; }
#endif

private:
    preferences_page_callback* slot_;
};

// What every player from 1.0 on uses: instantiate in place of create.
class preferences_page_v3 : public preferences_page_v2 {
public:
    // {D6D0F741-9F17-4DF8-9D5C-87F28B1F0E64}
    static constexpr GUID class_guid = {0xd6d0f741, 0x9f17, 0x4df8, {0x9d, 0x5c, 0x87, 0xf2, 0x8b, 0x1f, 0x0e, 0x64}};
    using parent_interface = preferences_page_v2;

    // The SDK returns the instance reference by value, a class with a copy constructor and a destructor:
    // Microsoft's compiler passes the result's address after `this` and returns it (as for the GUIDs
    // above). The callee constructs the result: the slot holds nothing before, and the instance's
    // reference afterwards, which is the caller's.
#ifdef _WIN32
    virtual preferences_page_instance** instantiate(preferences_page_instance** result, HWND parent,
                                                    preferences_page_callback_arg callback) = 0;  // 11
#else
    virtual preferences_page_instance** instantiate(preferences_page_instance** result, void* parent,
                                                    preferences_page_callback_arg callback) = 0;  // 11
#endif

protected:
    ~preferences_page_v3() = default;
};
