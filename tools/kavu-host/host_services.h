// The player's side that kavu-host offers the component: the host API reference with a playback
// control and a console, the configuration streams and a text object.
//
// Nothing here may throw into the component: an exception that crosses the module boundary ends the
// process. So the streams never fail, the abort signal never aborts, and output goes out with C stdio.
#pragma once
#include "host/console.h"
#include "host/host_api.h"
#include "host/mainmenu.h"
#include "host/playback_control.h"
#include "host/stream.h"
#include "host/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kavu_host {

// One line on standard output, flushed at once (standard output may be a pipe).
void say(const std::string& line);

class host_console : public console_receiver {
public:
    // Sees each line after it was printed; it must not throw (exceptions are caught and dropped).
    using observer = void (*)(void* context, const std::string& line);

    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    // Prints the text exactly as received, as one line.
    void print(const char* text, t_size length) override;

    void watch(observer o, void* context) {
        observer_ = o;
        context_ = context;
    }

private:
    observer observer_ = nullptr;
    void* context_ = nullptr;
};

// Playback with real state: stopped, playing or paused; a volume in dB; mute; a position. Every call
// prints what it did, e.g. "playback: play -> playing".
class host_playback : public playback_control {
public:
    enum state_t { stopped, playing, paused };

    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    void reserved_3() override { unexpected(3); }
    void start(t_track_command command, bool paused_start) override;
    void stop() override;
    void reserved_6() override { unexpected(6); }
    bool is_paused() override;
    void pause(bool state) override;
    void reserved_9() override { unexpected(9); }
    void reserved_10() override { unexpected(10); }
    void reserved_11() override { unexpected(11); }
    void reserved_12() override { unexpected(12); }
    void volume_up() override;
    void volume_down() override;
    void volume_mute_toggle() override;
    void reserved_16() override { unexpected(16); }
    void playback_seek_delta(double seconds) override;

    // The player's own main-menu commands of playback, as the Playback menu runs them; one line each,
    // e.g. "playback: play or pause -> paused".
    enum menu_command { menu_play_or_pause, menu_play, menu_pause, menu_stop, menu_next, menu_previous, menu_random,
                        menu_volume_up, menu_volume_down, menu_mute };
    void run_menu_command(menu_command command);

    std::string status() const;
    // The volume playback starts at, in dB: 0 is full volume, as the player counts it.
    void set_volume(double db) { volume_db_ = db; }
    // Whether the component's questions (is paused) get a line, not only its commands.
    void show_questions(bool on) { show_questions_ = on; }
    static constexpr double volume_min_db = -100.0;

private:
    void unexpected(int position);
    static const char* name_of(state_t s);

    state_t state_ = stopped;
    double volume_db_ = -10.0;
    bool muted_ = false;
    double position_s_ = 0.0;
    bool show_questions_ = false;
};

// The player's main-menu commands of playback, with the player's GUIDs and names, in the player's
// Playback menu (its controls group).
class host_menu_commands : public mainmenu_commands {
public:
    explicit host_menu_commands(host_playback& playback) : playback_(playback) {}

    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    t_uint32 get_command_count() override;
    GUID* get_command(GUID* out, t_uint32 index) override;
    void get_name(t_uint32 index, string_base& out) override;
    bool get_description(t_uint32 index, string_base& out) override;
    GUID* get_parent(GUID* out) override;
    t_uint32 get_sort_priority() override { return 0; }
    bool get_display(t_uint32 index, string_base& text, t_uint32& flags) override;
    void execute(t_uint32 index, mainmenu_callback_arg callback) override;

private:
    host_playback& playback_;
};

// A group of the main menu: the Playback submenu, or its controls section (a group without a name).
class host_menu_group : public mainmenu_group_popup {
public:
    host_menu_group(const GUID& guid, const GUID& parent, const char* name) : guid_(guid), parent_(parent), name_(name) {}

    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    GUID* get_guid(GUID* out) override;
    GUID* get_parent(GUID* out) override;
    t_uint32 get_sort_priority() override { return 0; }
    void get_display_string(string_base& out) override;

private:
    GUID guid_;
    GUID parent_;
    const char* name_;  // null for a section
};

class host_api : public foobar2000_api {
public:
    host_api();

    host_console console;
    host_playback playback;
    host_menu_commands menu_commands{playback};
    host_menu_group menu_groups[2];

    t_service_class_ref service_enum_find_class(const GUID& guid) override;
    bool service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) override;
    t_size service_enum_get_count(t_service_class_ref c) override;
};

class never_abort : public abort_callback {
public:
    bool is_aborting() const override { return false; }
};

// Collects what write configuration writes.
class memory_writer : public stream_writer {
public:
    std::vector<std::uint8_t> data;
    bool failed = false;  // memory ran out; data is incomplete
    void write(const void* buffer, t_size bytes, abort_callback& abort) override;
};

// Hands read configuration the complete records that kavu-host checked beforehand; reading past the
// end can then not happen, and would only give zero bytes rather than an error.
class memory_reader : public stream_reader {
public:
    explicit memory_reader(const std::vector<std::uint8_t>& data) : data_(data) {}
    t_size read(void* buffer, t_size bytes, abort_callback& abort) override;
    void read_object(void* buffer, t_size bytes, abort_callback& abort) override;
    t_uint64 skip(t_uint64 bytes, abort_callback& abort) override;
    void skip_object(t_uint64 bytes, abort_callback& abort) override;
    bool overrun() const { return overrun_; }

private:
    const std::vector<std::uint8_t>& data_;
    std::size_t position_ = 0;
    bool overrun_ = false;
};

class host_string : public string_base {
public:
    const char* get_ptr() const override { return text_.c_str(); }
    void add_string(const char* text, t_size length) override;
    void set_string(const char* text, t_size length) override;
    void truncate(t_size length) override;
    t_size get_length() const override { return text_.size(); }
    char* lock_buffer(t_size length) override;
    void unlock_buffer() override;

private:
    std::string text_;
};

}  // namespace kavu_host
