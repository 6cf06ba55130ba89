/*
 * Stands in for a host's service registry, with playback, console and main menu services that a
 * component can look up and call. A GUID is turned into a class token, and the token gives an
 * instance count and pointers to objects held by the host. Playback, console and menu append text
 * to one shared log, so calls to different services appear there in a single order. Playback also
 * keeps a small state of stopped, playing or paused, which its calls update. The menu is a chain:
 * commands name the playback group as parent, and the group names the menu root.
 */
#include "fuzz/native_host.h"

#include "fuzz/check.h"

#include <cstdio>

namespace {
// These values are only tokens compared for equality; no object lives at such an address, so they
// must not be dereferenced.
t_service_class_ref const class_playback = reinterpret_cast<t_service_class_ref>(1);
t_service_class_ref const class_console = reinterpret_cast<t_service_class_ref>(2);
t_service_class_ref const class_other = reinterpret_cast<t_service_class_ref>(3);
t_service_class_ref const class_menu = reinterpret_cast<t_service_class_ref>(4);
t_service_class_ref const class_group = reinterpret_cast<t_service_class_ref>(5);
}  // namespace

std::string start_call(int command, bool paused) {
    return "start(" + std::to_string(command) + "," + (paused ? "1" : "0") + ")";
}
std::string pause_call(bool state) { return state ? "pause(1)" : "pause(0)"; }
std::string seek_call(double seconds) {
    char text[48];
    // The sign is always printed and 17 significant digits keep distinct doubles distinct: 5 gives
    // "seek(+5)" and 0.1 gives "seek(+0.10000000000000001)". The longest finite result is about 30
    // characters, so it fits the buffer.
    std::snprintf(text, sizeof text, "seek(%+.17g)", seconds);
    return text;
}

// Reaching zero destroys nothing here; the count is only reported back.
int native_playback::service_release() { return --references; }
int native_playback::service_add_ref() { return ++references; }
bool native_playback::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own<service_base>(this, class_guid, out, guid);
}

void native_playback::record(const std::string& call) {
    // The hook runs before the call is logged and before the caller changes state, so it sees the
    // player as it was, and anything it logs comes first.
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
    record("is_paused");
    return state == player_state::paused;
}
void native_playback::pause(bool p) {
    record(pause_call(p));
    // Pausing a stopped player is logged but leaves it stopped; only start() leaves that state.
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
    // text_whole means the text ends at its null character; any other length is taken exactly, so
    // such text needs no terminator.
    log->push_back("console: " + (length == text_whole ? std::string(text) : std::string(text, length)));
}

native_host::native_host() {
    // The services keep the address of this host's log, so the host must outlive their use and
    // stay where it is.
    playback.log = &log;
    console.log = &log;
    menu.log = &log;
}

t_service_class_ref native_host::service_enum_find_class(const GUID& guid) {
    if (guid_equal(guid, playback_control::class_guid)) return class_playback;
    if (guid_equal(guid, console_receiver::class_guid)) return class_console;
    if (guid_equal(guid, mainmenu_commands::class_guid)) return class_menu;
    if (guid_equal(guid, mainmenu_group::class_guid)) return class_group;
    // An unknown GUID still gets a token, but one with a count of 0 and for which creation fails.
    return class_other;
}

bool native_host::service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) {
    // Each index below playback_instances yields the same object: with 2 instances, indexes 0 and
    // 1 share one state and one reference count. The limit must match service_enum_get_count().
    if (c == class_playback && index < static_cast<t_size>(playback_instances)) {
        out.copy(&playback);
        return true;
    }
    if (c == class_console && index == 0) {
        out.copy(&console);
        return true;
    }
    if (c == class_menu && index == 0) {
        out.copy(&menu);
        return true;
    }
    if (c == class_group && index == 0) {
        out.copy(&group);
        return true;
    }
    return false;
}

t_size native_host::service_enum_get_count(t_service_class_ref c) {
    if (c == class_playback) return static_cast<t_size>(playback_instances);
    if (c == class_console) return 1;
    if (c == class_menu || c == class_group) return 1;
    return 0;
}

// ----- The main menu -----

namespace {
// {0C0C0C0C-0001-0002-0304-05060708090A}: the main menu itself, which no group is.
constexpr GUID menu_root = {0x0c0c0c0c, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID playback_group = {0x53fa5b8a, 0xfcbc, 0x4296, {0xb9, 0x68, 0x45, 0xba, 0xe6, 0x88, 0x88, 0x45}};
}  // namespace

native_menu::native_menu() {
    commands[0] = {{0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}}, "Play or pause"};
    commands[1] = {{0xc3378028, 0x165f, 0x4374, {0x96, 0x6c, 0x2f, 0xa2, 0xe0, 0xfc, 0xd3, 0xa8}}, "Stop"};
    commands[2] = {{0xa313e630, 0xa04a, 0x4ae8, {0xb5, 0xb4, 0x0a, 0x94, 0x4a, 0xc9, 0x64, 0xff}}, "Volume up"};
}

// Index counts present commands only, so absent ones leave no gap. With "Stop" absent, index 1
// drops to 0 at "Play or pause", skips "Stop" and returns "Volume up". Past the last present
// command the result is null, which callers must check.
const native_command* native_menu::at(t_uint32 index) const {
    for (const native_command& c : commands) {
        if (!c.present) continue;
        if (index == 0) return &c;
        --index;
    }
    return nullptr;
}

int native_menu::service_release() { return --references; }
int native_menu::service_add_ref() { return ++references; }
bool native_menu::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own<service_base>(this, class_guid, out, guid);
}
t_uint32 native_menu::get_command_count() {
    t_uint32 n = 0;
    for (const native_command& c : commands) n += c.present ? 1 : 0;
    return n;
}
GUID* native_menu::get_command(GUID* out, t_uint32 index) {
    const native_command* c = at(index);
    *out = c ? c->guid : GUID{};
    return out;
}
void native_menu::get_name(t_uint32 index, string_base& out) {
    const native_command* c = at(index);
    out.set_string(c ? c->name : "", text_whole);
}
bool native_menu::get_description(t_uint32, string_base&) { return false; }
GUID* native_menu::get_parent(GUID* out) {
    *out = playback_group;
    return out;
}
t_uint32 native_menu::get_sort_priority() { return 0; }
bool native_menu::get_display(t_uint32 index, string_base& text, t_uint32& flags) {
    const native_command* c = at(index);
    // On failure neither text nor flags is written.
    if (!c) return false;
    text.set_string(c->name, text_whole);
    flags = c->disabled ? flag_disabled : 0;
    return true;
}
void native_menu::execute(t_uint32 index, mainmenu_callback_arg callback) {
#ifdef _WIN64
    // On 64-bit Windows the argument is the address of a callback pointer, so the address must be
    // set and the pointer it holds must be null. Elsewhere the argument is the callback pointer
    // itself and must be null.
    const bool bad = !callback || *callback;
#else
    const bool bad = callback != nullptr;
#endif
    // The index is logged as received, without a range check, and playback is left untouched.
    if (log) log->push_back("execute(" + std::to_string(index) + ")" + (bad ? " bad callback" : ""));
}

int native_group::service_release() { return --references; }
int native_group::service_add_ref() { return ++references; }
bool native_group::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_interface<mainmenu_group_popup>(this, out, guid);
}
// This must be the GUID that native_menu::get_parent() gives, or the commands would belong to no
// group here.
GUID* native_group::get_guid(GUID* out) {
    *out = playback_group;
    return out;
}
GUID* native_group::get_parent(GUID* out) {
    *out = menu_root;
    return out;
}
t_uint32 native_group::get_sort_priority() { return 0; }
void native_group::get_display_string(string_base& out) { out.set_string("Playback", text_whole); }
