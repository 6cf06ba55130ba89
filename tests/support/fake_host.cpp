/*
 * Answers service lookups in the player's place: a GUID becomes a small class number, and that
 * number with an index becomes a pointer to a fake which the test can inspect. The playback fake
 * logs its playback calls as text and keeps the state they lead to, while a console keeps what is
 * printed to it. install() has to run before the code under test looks a service up, and the
 * destructor puts the former API reference back.
 */
#include "fake_host.h"

#include <cstdio>

namespace {
// Class numbers the fake hands out.
t_service_class_ref const class_playback = reinterpret_cast<t_service_class_ref>(1);
t_service_class_ref const class_console = reinterpret_cast<t_service_class_ref>(2);
// An unlisted GUID gets this number, whose count is 0 and whose creation fails, so the service
// looks like one without instances.
t_service_class_ref const class_unknown = reinterpret_cast<t_service_class_ref>(3);
t_service_class_ref const class_menu_commands = reinterpret_cast<t_service_class_ref>(4);
t_service_class_ref const class_menu_group = reinterpret_cast<t_service_class_ref>(5);
}  // namespace

// The count is only for the test to read: reaching 0 deletes nothing, as the object is a member of
// fake_host.
int fake_playback_control::service_release() { return --references; }
int fake_playback_control::service_add_ref() { return ++references; }
bool fake_playback_control::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own(this, class_guid, out, guid);
}

void fake_playback_control::start(t_track_command command, bool paused_start) {
    calls.push_back("start(" + std::to_string(command) + "," + std::to_string(paused_start) + ")");
    state = paused_start ? paused : playing;
    position = 0.0;
}
void fake_playback_control::stop() {
    calls.push_back("stop");
    state = stopped;
    position = 0.0;
}
bool fake_playback_control::is_paused() {
    calls.push_back("is_paused");
    return state == paused;
}
void fake_playback_control::pause(bool p) {
    calls.push_back(std::string("pause(") + (p ? "1" : "0") + ")");
    // A stopped control stays stopped: pause(true) is logged, but is_paused() still answers false.
    if (state != stopped) state = p ? paused : playing;
}
void fake_playback_control::volume_up() {
    calls.push_back("volume_up");
    ++volume_steps;
}
void fake_playback_control::volume_down() {
    calls.push_back("volume_down");
    --volume_steps;
}
void fake_playback_control::volume_mute_toggle() {
    calls.push_back("mute");
    muted = !muted;
}
void fake_playback_control::playback_seek_delta(double seconds) {
    char text[32];
    // Sign and one decimal are written each time: -5 is logged as "seek(-5.0)", 5 as "seek(+5.0)".
    std::snprintf(text, sizeof text, "seek(%+.1f)", seconds);
    calls.push_back(text);
    position += seconds;
    if (position < 0) position = 0;
}

int fake_console::service_release() { return --references; }
int fake_console::service_add_ref() { return ++references; }
bool fake_console::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own(this, class_guid, out, guid);
}
void fake_console::print(const char* text, t_size length) {
    lengths.push_back(length);
    // With an explicit length the text needs no terminating null.
    lines.push_back(length == text_whole ? std::string(text) : std::string(text, length));
}

fake_host::fake_host() { consoles.push_back(new fake_console); }

fake_host::~fake_host() {
    // A host that was never installed has nothing saved, and restoring would overwrite the
    // reference in use with null.
    if (installed_) {
        g_foobar2000_api = previous_;
        host_log::set_services_available(previous_available_);
    }
    // Consoles go whatever their reference count, those added by a test too, so they must come
    // from new.
    for (fake_console* c : consoles) delete c;
}

void fake_host::install() {
    previous_ = g_foobar2000_api;
    previous_available_ = host_log::services_available();
    g_foobar2000_api = this;
    host_log::set_services_available(true);
    installed_ = true;
}

void fake_host::clear_lines() {
    for (fake_console* c : consoles) c->lines.clear();
}

t_service_class_ref fake_host::service_enum_find_class(const GUID& guid) {
    if (guid_equal(guid, playback_control::class_guid)) return class_playback;
    if (guid_equal(guid, console_receiver::class_guid)) return class_console;
    if (guid_equal(guid, mainmenu_commands::class_guid)) return class_menu_commands;
    if (guid_equal(guid, mainmenu_group::class_guid)) return class_menu_group;
    return class_unknown;
}

bool fake_host::service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) {
    // Each index below playback_instances yields the same object; 0 makes the player one without
    // playback control.
    if (c == class_playback && index < static_cast<t_size>(playback_instances)) {
        out.copy(&playback);
        return true;
    }
    if (c == class_console && index < consoles.size()) {
        out.copy(consoles[index]);
        return true;
    }
    if (c == class_menu_commands && index < menu_commands.size()) {
        out.copy(menu_commands[index]);
        return true;
    }
    if (c == class_menu_group && index < menu_groups.size()) {
        out.copy(menu_groups[index]);
        return true;
    }
    return false;
}

t_size fake_host::service_enum_get_count(t_service_class_ref c) {
    if (c == class_playback) return static_cast<t_size>(playback_instances);
    if (c == class_console) return consoles.size();
    if (c == class_menu_commands) return menu_commands.size();
    if (c == class_menu_group) return menu_groups.size();
    return 0;
}
