/*
 * Plays the part of the player for the fuzzer: the component looks up a playback control and a
 * console here, and what it does with them is written as text to one log. Both objects share that
 * log, so the order between console lines and playback calls can be checked too. The playback
 * object also keeps a small player state, which decides what later pause queries answer.
 */
#include "fuzz/native_host.h"

#include "fuzz/check.h"

#include <cstdio>

namespace {
// Made-up handles that are compared but not dereferenced in this file; they need only differ from
// each other.
t_service_class_ref const class_playback = reinterpret_cast<t_service_class_ref>(1);
t_service_class_ref const class_console = reinterpret_cast<t_service_class_ref>(2);
t_service_class_ref const class_other = reinterpret_cast<t_service_class_ref>(3);
}  // namespace

std::string start_call(int command, bool paused) {
    return "start(" + std::to_string(command) + "," + (paused ? "1" : "0") + ")";
}
std::string pause_call(bool state) { return state ? "pause(1)" : "pause(0)"; }
std::string seek_call(double seconds) {
    char text[48];
    // Seventeen significant digits tell any two different doubles apart, and the sign is written
    // for positive values too: 5.0 gives "seek(+5)".
    std::snprintf(text, sizeof text, "seek(%+.17g)", seconds);
    return text;
}

// Reaching zero frees nothing, because the object is a member of the host. The fuzzer expects the
// count to be back at 0 after each event.
int native_playback::service_release() { return --references; }
int native_playback::service_add_ref() { return ++references; }
bool native_playback::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own<service_base>(this, class_guid, out, guid);
}

// The hook is optional, but log must be set before the first call.
void native_playback::record(const std::string& call) {
    if (on_call) on_call();
    log->push_back(call);
}

// Operations the component must never call.
void native_playback::reserved_3() { fuzz_fail(__FILE__, __LINE__, "playback operation 3 called"); }
void native_playback::reserved_6() { fuzz_fail(__FILE__, __LINE__, "playback operation 6 called"); }
void native_playback::reserved_9() { fuzz_fail(__FILE__, __LINE__, "playback operation 9 called"); }
void native_playback::reserved_10() { fuzz_fail(__FILE__, __LINE__, "playback operation 10 called"); }
void native_playback::reserved_11() { fuzz_fail(__FILE__, __LINE__, "playback operation 11 called"); }
void native_playback::reserved_12() { fuzz_fail(__FILE__, __LINE__, "playback operation 12 called"); }
void native_playback::reserved_16() { fuzz_fail(__FILE__, __LINE__, "playback operation 16 called"); }

void native_playback::start(t_track_command command, bool paused) {
    record(start_call(command, paused));
    state = paused ? player_state::paused : player_state::playing;
}
void native_playback::stop() {
    record("stop");
    state = player_state::stopped;
}
bool native_playback::is_paused() {
    // The query is logged and takes scripted time like any other call, so an extra or missing one
    // shows up as a mismatch.
    record("is_paused");
    return state == player_state::paused;
}
void native_playback::pause(bool p) {
    record(pause_call(p));
    // Pausing a stopped player is logged but leaves it stopped.
    if (state != player_state::stopped) state = p ? player_state::paused : player_state::playing;
}
void native_playback::volume_up() { record("volume_up"); }
void native_playback::volume_down() { record("volume_down"); }
void native_playback::volume_mute_toggle() { record("mute"); }
void native_playback::playback_seek_delta(double seconds) { record(seek_call(seconds)); }

int native_console::service_release() { return --references; }
int native_console::service_add_ref() { return ++references; }
bool native_console::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own<service_base>(this, class_guid, out, guid);
}
void native_console::print(const char* text, t_size length) {
    log->push_back("console: " + (length == text_whole ? std::string(text) : std::string(text, length)));
}

native_host::native_host() {
    // These point into this very object, so the host must stay where it was built.
    playback.log = &log;
    console.log = &log;
}

t_service_class_ref native_host::service_enum_find_class(const GUID& guid) {
    if (guid_equal(guid, playback_control::class_guid)) return class_playback;
    if (guid_equal(guid, console_receiver::class_guid)) return class_console;
    // An unknown class still gets a handle, but its count is 0 and creating it fails.
    return class_other;
}

bool native_host::service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) {
    // With two instances, indexes 0 and 1 both yield the same object.
    if (c == class_playback && index < static_cast<t_size>(playback_instances)) {
        out.copy(&playback);
        return true;
    }
    if (c == class_console && index == 0) {
        out.copy(&console);
        return true;
    }
    return false;
}

t_size native_host::service_enum_get_count(t_service_class_ref c) {
    if (c == class_playback) return static_cast<t_size>(playback_instances);
    if (c == class_console) return 1;
    return 0;
}
