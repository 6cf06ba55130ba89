// The player's main-menu services for tests: commands and groups whose answers a test sets, down to
// the odd ones (no commands, empty or huge names, groups in a circle). fake_host offers those that a
// test puts in its lists.
#pragma once
#include "host/mainmenu.h"

#include <functional>
#include <string>
#include <vector>

struct fake_command {
    GUID guid;
    std::string name;
    t_uint32 flags = 0;  // as get_display answers them
    int executed = 0;
};

class fake_menu_commands final : public mainmenu_commands {
public:
    GUID parent{};
    std::vector<fake_command> commands;
    std::vector<std::string> calls;  // "execute(1)", "get_name(0)", ...
    int bad_callbacks = 0;           // execute calls whose callback was not a null one
    std::function<void(t_uint32)> during_execute;  // runs inside execute, e.g. a dialog's message loop
    int references = 0;

    int service_release() override { return --references; }
    int service_add_ref() override { return ++references; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override {
        return service_query_interface<mainmenu_commands>(this, out, guid);
    }
    t_uint32 get_command_count() override { return static_cast<t_uint32>(commands.size()); }
    GUID* get_command(GUID* out, t_uint32 index) override {
        calls.push_back("get_command(" + std::to_string(index) + ")");
        *out = index < commands.size() ? commands[index].guid : GUID{};
        return out;
    }
    void get_name(t_uint32 index, string_base& out) override {
        calls.push_back("get_name(" + std::to_string(index) + ")");
        out.set_string(index < commands.size() ? commands[index].name.c_str() : "", text_whole);
    }
    bool get_description(t_uint32, string_base&) override { return false; }
    GUID* get_parent(GUID* out) override {
        *out = parent;
        return out;
    }
    t_uint32 get_sort_priority() override { return 0; }
    bool get_display(t_uint32 index, string_base& text, t_uint32& flags) override {
        if (index >= commands.size()) return false;
        text.set_string(commands[index].name.c_str(), text_whole);
        flags = commands[index].flags;
        return true;
    }
    void execute(t_uint32 index, mainmenu_callback_arg callback) override {
        calls.push_back("execute(" + std::to_string(index) + ")");
#ifdef _WIN64
        if (!callback || *callback) ++bad_callbacks;
#else
        if (callback) ++bad_callbacks;
#endif
        if (index < commands.size()) ++commands[index].executed;
        if (during_execute) during_execute(index);
    }
};

class fake_menu_group final : public mainmenu_group_popup {
public:
    GUID guid{};
    GUID parent{};
    std::string name;
    bool popup = true;  // a submenu with a name; otherwise a section of its parent
    int references = 0;

    fake_menu_group(const GUID& g, const GUID& p, std::string n, bool is_popup = true)
        : guid(g), parent(p), name(std::move(n)), popup(is_popup) {}

    int service_release() override { return --references; }
    int service_add_ref() override { return ++references; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& g) override {
        if (popup) return service_query_interface<mainmenu_group_popup>(this, out, g);
        return service_query_interface<mainmenu_group>(this, out, g);
    }
    GUID* get_guid(GUID* out) override {
        *out = guid;
        return out;
    }
    GUID* get_parent(GUID* out) override {
        *out = parent;
        return out;
    }
    t_uint32 get_sort_priority() override { return 0; }
    void get_display_string(string_base& out) override { out.set_string(name.c_str(), text_whole); }
};
