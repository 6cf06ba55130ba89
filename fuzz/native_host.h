// The player's side for the native dispatch fuzzer: one playback control with real state and one
// console, both writing into a single event log so that the order of console lines and playback calls
// can be compared. Every playback call first runs a hook (the fuzzer's clock advances there, so that a
// time taken "after the action" differs from one taken before it).
//
// tests/support/fake_host keeps lines and calls in separate lists and has no such hook, hence this one.
#pragma once
#include "host/console.h"
#include "host/host_api.h"
#include "host/mainmenu.h"
#include "host/playback_control.h"

#include <string>
#include <vector>

enum class player_state { stopped, playing, paused };

class native_playback : public playback_control {
public:
    player_state state = player_state::stopped;
    int references = 0;  // add_ref minus release; 0 between notifications
    std::vector<std::string>* log = nullptr;
    void (*on_call)() = nullptr;

    int service_release() override;
    int service_add_ref() override;
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    void reserved_3() override;
    void start(t_track_command command, bool paused) override;
    void stop() override;
    void reserved_6() override;
    bool is_paused() override;
    void pause(bool state) override;
    void reserved_9() override;
    void reserved_10() override;
    void reserved_11() override;
    void reserved_12() override;
    void volume_up() override;
    void volume_down() override;
    void volume_mute_toggle() override;
    void reserved_16() override;
    void playback_seek_delta(double seconds) override;

private:
    void record(const std::string& call);
};

class native_console : public console_receiver {
public:
    int references = 0;
    std::vector<std::string>* log = nullptr;

    int service_release() override;
    int service_add_ref() override;
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    void print(const char* text, t_size length) override;
};

// The player's main-menu commands of one service, under one named group ("Playback"): the harness
// removes and puts back commands (the indices of the others move) and disables them. Runs are logged
// as "execute(<index>)", with "bad callback" when the callback is not a null one.
struct native_command {
    GUID guid;
    const char* name;
    bool present = true;
    bool disabled = false;
};
class native_menu : public mainmenu_commands {
public:
    static constexpr unsigned command_count = 3;
    native_command commands[command_count];
    int references = 0;
    std::vector<std::string>* log = nullptr;

    native_menu();
    // The present command at a service index, or null.
    const native_command* at(t_uint32 index) const;
    int service_release() override;
    int service_add_ref() override;
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    t_uint32 get_command_count() override;
    GUID* get_command(GUID* out, t_uint32 index) override;
    void get_name(t_uint32 index, string_base& out) override;
    bool get_description(t_uint32 index, string_base& out) override;
    GUID* get_parent(GUID* out) override;
    t_uint32 get_sort_priority() override;
    bool get_display(t_uint32 index, string_base& text, t_uint32& flags) override;
    void execute(t_uint32 index, mainmenu_callback_arg callback) override;
};
class native_group : public mainmenu_group_popup {
public:
    int references = 0;
    int service_release() override;
    int service_add_ref() override;
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    GUID* get_guid(GUID* out) override;
    GUID* get_parent(GUID* out) override;
    t_uint32 get_sort_priority() override;
    void get_display_string(string_base& out) override;
};

class native_host : public foobar2000_api {
public:
    std::vector<std::string> log;  // "console: <line>" and the playback calls, in order
    native_playback playback;
    native_console console;
    native_menu menu;
    native_group group;
    int playback_instances = 1;  // 0 or 2 make the lookup fail

    native_host();
    native_host(const native_host&) = delete;
    native_host& operator=(const native_host&) = delete;

    t_service_class_ref service_enum_find_class(const GUID& guid) override;
    bool service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) override;
    t_size service_enum_get_count(t_service_class_ref c) override;
};

// The playback calls as they appear in the log, for the reference model to produce the same texts.
std::string start_call(int command, bool paused);
std::string pause_call(bool state);
std::string seek_call(double seconds);
