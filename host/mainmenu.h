// The player's main-menu commands and the groups that give them their menu paths. The component
// enumerates the player's services of these classes; it offers none of its own.
#pragma once
#include "service.h"
#include "text.h"

// The SDK passes execute's callback reference by value, which the callee destroys: on x86 Microsoft's
// code copies the pointer into the argument's stack slot, on x64 it passes the address of a temporary.
// The component always passes a null one.
#ifdef _WIN64
using mainmenu_callback_arg = service_base**;
#else
using mainmenu_callback_arg = service_base*;
#endif

class mainmenu_commands : public service_base {
public:
    // {35077B8C-6E70-47BA-B9DD-D51500E12F2E}
    static constexpr GUID class_guid = {0x35077b8c, 0x6e70, 0x47ba, {0xb9, 0xdd, 0xd5, 0x15, 0x00, 0xe1, 0x2f, 0x2e}};

    enum display_flags : t_uint32 {
        flag_disabled = 1,
        flag_checked = 2,
        flag_radio_checked = 4,
        flag_hidden_by_default = 8,
    };

    virtual t_uint32 get_command_count() = 0;                                       // 3
    // GUID results by value, declared as the code Microsoft emits for them (see service.h).
    virtual GUID* get_command(GUID* out, t_uint32 index) = 0;                       // 4
    virtual void get_name(t_uint32 index, string_base& out) = 0;                    // 5
    virtual bool get_description(t_uint32 index, string_base& out) = 0;             // 6
    virtual GUID* get_parent(GUID* out) = 0;                                        // 7
    virtual t_uint32 get_sort_priority() = 0;                                       // 8
    virtual bool get_display(t_uint32 index, string_base& text, t_uint32& flags) = 0;  // 9
    virtual void execute(t_uint32 index, mainmenu_callback_arg callback) = 0;       // 10

protected:
    ~mainmenu_commands() = default;
};

class mainmenu_group : public service_base {
public:
    // {21656AB9-0255-4F8C-8FB9-1A7748BCE93A}
    static constexpr GUID class_guid = {0x21656ab9, 0x0255, 0x4f8c, {0x8f, 0xb9, 0x1a, 0x77, 0x48, 0xbc, 0xe9, 0x3a}};

    virtual GUID* get_guid(GUID* out) = 0;     // 3
    virtual GUID* get_parent(GUID* out) = 0;   // 4
    virtual t_uint32 get_sort_priority() = 0;  // 5

protected:
    ~mainmenu_group() = default;
};

// A group that is a submenu of its own, with a name.
class mainmenu_group_popup : public mainmenu_group {
public:
    // {2E673A2E-A4EE-419C-94C8-9C838660414C}
    static constexpr GUID class_guid = {0x2e673a2e, 0xa4ee, 0x419c, {0x94, 0xc8, 0x9c, 0x83, 0x86, 0x60, 0x41, 0x4c}};
    using parent_interface = mainmenu_group;

    virtual void get_display_string(string_base& out) = 0;  // 6

protected:
    ~mainmenu_group_popup() = default;
};

namespace mainmenu_groups {
// {53FA5B8A-FCBC-4296-B968-45BAE6888845}
constexpr GUID playback = {0x53fa5b8a, 0xfcbc, 0x4296, {0xb9, 0x68, 0x45, 0xba, 0xe6, 0x88, 0x88, 0x45}};
// {12F5E247-5A81-4734-8119-8F9BC114FE74}
constexpr GUID playback_controls = {0x12f5e247, 0x5a81, 0x4734, {0x81, 0x19, 0x8f, 0x9b, 0xc1, 0x14, 0xfe, 0x74}};
}  // namespace mainmenu_groups
