/*
 * Plays the part of the player towards a component: it answers service lookups and reports
 * playback requests as lines on stdout, with no sound behind them. host_api turns a class GUID
 * into a small handle, then a handle and an index into one of its own member objects. Direct
 * playback calls and main-menu commands change the same state, position, volume and mute fields of
 * host_playback, so either route sees what the other did. The stream and string classes at the end
 * carry bytes and text in memory, and report trouble through flags, null or unchanged text, since
 * no exception may unwind into the component.
 */
#include "host_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kavu_host {

namespace {

// The handles are plain numbers in pointer form, only compared here and never dereferenced. Null
// is the answer for an unknown class; it then counts zero instances and creates none.
t_service_class_ref const class_none = nullptr;
t_service_class_ref const class_playback = reinterpret_cast<t_service_class_ref>(1);
t_service_class_ref const class_console = reinterpret_cast<t_service_class_ref>(2);
t_service_class_ref const class_menu_commands = reinterpret_cast<t_service_class_ref>(3);
t_service_class_ref const class_menu_group = reinterpret_cast<t_service_class_ref>(4);

// The player's own commands of its Playback menu: GUID, name, and what kavu-host does for it.
struct menu_entry {
    GUID guid;
    const char* name;
    host_playback::menu_command command;
};
// A command's index is its row here: the name, GUID and execute lookups share it, so a row can be
// added or moved without touching them. A new command value also needs its case in
// run_menu_command.
const menu_entry menu_entries[] = {
    {{0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}}, "Play or pause", host_playback::menu_play_or_pause},
    {{0xd3f83b15, 0xd4af, 0x4586, {0x8b, 0xd0, 0x4e, 0xa4, 0x15, 0xe3, 0x1f, 0xe1}}, "Play", host_playback::menu_play},
    {{0xfcef5262, 0x7fa5, 0x452e, {0xa5, 0x27, 0xc1, 0x4e, 0x0c, 0xb5, 0x82, 0xde}}, "Pause", host_playback::menu_pause},
    {{0xc3378028, 0x165f, 0x4374, {0x96, 0x6c, 0x2f, 0xa2, 0xe0, 0xfc, 0xd3, 0xa8}}, "Stop", host_playback::menu_stop},
    {{0xe58895a0, 0xa2f0, 0x45b6, {0x87, 0x99, 0x14, 0x40, 0xe4, 0xdb, 0x72, 0x84}}, "Next", host_playback::menu_next},
    {{0x059c4566, 0x4708, 0x4ebf, {0x81, 0x39, 0x6a, 0x8e, 0xa5, 0xa9, 0xdf, 0xc8}}, "Previous", host_playback::menu_previous},
    {{0x42bda765, 0x30a8, 0x40fa, {0xbf, 0xa4, 0x6a, 0x4e, 0x2f, 0x2b, 0x2c, 0xe9}}, "Random", host_playback::menu_random},
    {{0xa313e630, 0xa04a, 0x4ae8, {0xb5, 0xb4, 0x0a, 0x94, 0x4a, 0xc9, 0x64, 0xff}}, "Volume up", host_playback::menu_volume_up},
    {{0x11dc6526, 0x73c4, 0x44f0, {0x91, 0xb1, 0xde, 0x5c, 0x2d, 0x26, 0xb0, 0xc7}}, "Volume down", host_playback::menu_volume_down},
    {{0x4a36285b, 0xb4af, 0x46ed, {0xa1, 0xaa, 0x63, 0x33, 0x05, 0x7f, 0x48, 0x5b}}, "Mute", host_playback::menu_mute},
};
constexpr t_uint32 menu_entry_count = sizeof menu_entries / sizeof menu_entries[0];
// The main menu itself, which no group is: the Playback submenu's parent.
// {4A1B0F6C-0D47-4F8E-9A1E-6B1C3D5E7F90}
constexpr GUID main_menu_root = {0x4a1b0f6c, 0x0d47, 0x4f8e, {0x9a, 0x1e, 0x6b, 0x1c, 0x3d, 0x5e, 0x7f, 0x90}};

// Shared by the direct volume calls and the menu commands, so both move in equal steps.
constexpr double volume_step_db = 1.0;

// The length of a text handed over with a length: up to that many bytes, never past its terminator.
std::size_t text_length(const char* text, t_size length) {
    if (!text) return 0;
    // text_whole is a marker and not a byte count, so it has to be handled before memchr uses the
    // length as a bound.
    if (length == text_whole) return std::strlen(text);
    // With "ab", a terminator and "cd" at length 5 this gives 2; with "abcd" at length 3 no
    // terminator is found and the result is 3.
    const void* end = std::memchr(text, '\0', length);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : length;
}

void write_line(const char* text, std::size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so that the output is visible at once even through a pipe, and is not lost
    // if the process dies inside the component.
    std::fflush(stdout);
}

// The operations that the component calls print with C stdio only: nothing in them can throw.
void print_line(const char* line) { write_line(line, std::strlen(line)); }

}  // namespace

void say(const std::string& line) { write_line(line.data(), line.size()); }

bool host_console::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own<service_base>(this, class_guid, out, guid);
}

// Null text prints an empty line. The line goes out before the observer is called, so a failing
// observer cannot suppress it; the observer gets its own copy, which needs no terminator in the
// source.
void host_console::print(const char* text, t_size length) {
    const std::size_t size = text_length(text, length);
    write_line(text ? text : "", size);
    if (!observer_) return;
    try {
        observer_(context_, std::string(text ? text : "", size));
    } catch (...) {
        // Nothing may unwind into the component; a remark of kavu-host's own is lost, no more.
    }
}

bool host_playback::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own<service_base>(this, class_guid, out, guid);
}

const char* host_playback::name_of(state_t s) {
    switch (s) {
    case playing: return "playing";
    case paused: return "paused";
    // Leaves the switch for the shared return, which also covers a value outside the three states.
    case stopped: break;
    }
    return "stopped";
}

void host_playback::unexpected(int position) {
    std::printf("playback: operation %d called, which the component is not known to use\n", position);
    std::fflush(stdout);
}

// The earlier state does not matter: each start goes to position 0, paused or playing as the
// caller asks. Next with paused_start prints "playback: next (paused) -> paused".
void host_playback::start(t_track_command command, bool paused_start) {
    // Stays in use for a command value that has no case below.
    const char* what = "start";
    switch (command) {
    case track_command_play: what = "play"; break;
    case track_command_next: what = "next"; break;
    case track_command_prev: what = "previous"; break;
    case track_command_rand: what = "random"; break;
    }
    state_ = paused_start ? paused : playing;
    position_s_ = 0.0;
    std::printf("playback: %s%s -> %s\n", what, paused_start ? " (paused)" : "", name_of(state_));
    std::fflush(stdout);
}

void host_playback::stop() {
    state_ = stopped;
    position_s_ = 0.0;
    print_line("playback: stop -> stopped");
}

bool host_playback::is_paused() {
    const bool answer = state_ == paused;
    // Asked before every play: a line each time only when asked for (--verbose).
    if (show_questions_) {
        std::printf("playback: is paused -> %s\n", answer ? "yes" : "no");
        std::fflush(stdout);
    }
    return answer;
}

void host_playback::pause(bool state) {
    // Like the player: pausing or resuming while stopped changes nothing.
    if (state_ != stopped) state_ = state ? paused : playing;
    // Printed even when nothing changed, with the resulting state: pause(true) while stopped shows
    // "-> stopped".
    std::printf("playback: pause(%s) -> %s\n", state ? "true" : "false", name_of(state_));
    std::fflush(stdout);
}

void host_playback::volume_up() {
    // Taken before the step, so the remark appears only when the volume was at the top already.
    // From -0.5 dB one call gives 0.0 without the remark, and the next call adds it.
    const bool full = volume_db_ >= 0.0;
    volume_db_ = std::min(0.0, volume_db_ + volume_step_db);
    std::printf("playback: volume up -> %.1f dB%s\n", volume_db_, full ? " (already full volume)" : "");
    std::fflush(stdout);
}

void host_playback::volume_down() {
    // Read before the change for the same reason as in volume_up; the lower limit is
    // volume_min_db.
    const bool lowest = volume_db_ <= volume_min_db;
    volume_db_ = std::max(volume_min_db, volume_db_ - volume_step_db);
    std::printf("playback: volume down -> %.1f dB%s\n", volume_db_, lowest ? " (already the lowest)" : "");
    std::fflush(stdout);
}

void host_playback::volume_mute_toggle() {
    muted_ = !muted_;
    std::printf("playback: mute -> %s\n", muted_ ? "on" : "off");
    std::fflush(stdout);
}

void host_playback::playback_seek_delta(double seconds) {
    // Clamped at the start only, since no track length is known: at 5 s, a seek of -10 gives 0.
    // While stopped the position stays as it is.
    if (state_ != stopped) position_s_ = std::max(0.0, position_s_ + seconds);
    std::printf("playback: seek %+.1f s -> %.1f s\n", seconds, position_s_);
    std::fflush(stdout);
}

std::string host_playback::status() const {
    char text[128];
    std::snprintf(text, sizeof text, "%s, position %.1f s, volume %.1f dB, mute %s", name_of(state_), position_s_,
                  volume_db_, muted_ ? "on" : "off");
    return text;
}

// Changes the fields itself instead of calling stop, pause or the volume methods, because those
// print their own line and each command would then be reported twice.
void host_playback::run_menu_command(menu_command command) {
    const char* what = "";
    char result[64];
    // Left empty by the commands that change the play state; the final line then shows the state's
    // name in its place.
    std::snprintf(result, sizeof result, "%s", "");
    switch (command) {
    case menu_play_or_pause:
        what = "play or pause";
        if (state_ == stopped) {
            state_ = playing;
            position_s_ = 0.0;
        } else {
            // Resuming from pause keeps the position; only a start from stopped resets it.
            state_ = state_ == playing ? paused : playing;
        }
        break;
    case menu_play:
        what = "play";
        // Play while paused resumes where it was; while playing or stopped it begins again at 0.
        if (state_ != paused) position_s_ = 0.0;
        state_ = playing;
        break;
    case menu_pause:
        what = "pause";
        // A toggle, unlike pause(bool): a second run resumes playing. While stopped it does
        // nothing.
        if (state_ != stopped) state_ = state_ == playing ? paused : playing;
        break;
    case menu_stop:
        what = "stop";
        state_ = stopped;
        position_s_ = 0.0;
        break;
    case menu_next:
    case menu_previous:
    case menu_random:
        what = command == menu_next ? "next" : command == menu_previous ? "previous" : "random";
        state_ = playing;
        position_s_ = 0.0;
        break;
    case menu_volume_up:
        what = "volume up";
        volume_db_ = std::min(0.0, volume_db_ + volume_step_db);
        std::snprintf(result, sizeof result, "%.1f dB", volume_db_);
        break;
    case menu_volume_down:
        what = "volume down";
        volume_db_ = std::max(volume_min_db, volume_db_ - volume_step_db);
        std::snprintf(result, sizeof result, "%.1f dB", volume_db_);
        break;
    case menu_mute:
        what = "mute";
        muted_ = !muted_;
        std::snprintf(result, sizeof result, "%s", muted_ ? "on" : "off");
        break;
    }
    std::printf("playback: %s -> %s\n", what, result[0] ? result : name_of(state_));
    std::fflush(stdout);
}

bool host_menu_commands::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_interface<mainmenu_commands>(this, out, guid);
}

t_uint32 host_menu_commands::get_command_count() { return menu_entry_count; }

// The caller provides the storage and gets the same pointer back. An index past the table yields
// the all-zero GUID.
GUID* host_menu_commands::get_command(GUID* out, t_uint32 index) {
    *out = index < menu_entry_count ? menu_entries[index].guid : GUID{};
    return out;
}

void host_menu_commands::get_name(t_uint32 index, string_base& out) {
    out.set_string(index < menu_entry_count ? menu_entries[index].name : "", text_whole);
}

// The table holds no separate descriptions, so the name serves as one.
bool host_menu_commands::get_description(t_uint32 index, string_base& out) {
    if (index >= menu_entry_count) return false;
    out.set_string(menu_entries[index].name, text_whole);
    return true;
}

// Every command sits in the nameless group that the host_api constructor places under the Playback
// submenu.
GUID* host_menu_commands::get_parent(GUID* out) {
    *out = mainmenu_groups::playback_controls;
    return out;
}

bool host_menu_commands::get_display(t_uint32 index, string_base& text, t_uint32& flags) {
    // Set before the range check, so flags is defined even when the answer is false.
    flags = 0;
    if (index >= menu_entry_count) return false;
    text.set_string(menu_entries[index].name, text_whole);
    return true;
}

void host_menu_commands::execute(t_uint32 index, mainmenu_callback_arg callback) {
    // The callback is the callee's to destroy; the component passes none.
#ifdef _WIN64
    service_base* passed = callback ? *callback : nullptr;
#else
    // Here the argument is the object pointer itself, while the 64-bit branch receives the address
    // of one and has to follow it.
    service_base* passed = callback;
#endif
    if (passed) {
        std::printf("playback: a main-menu command got a callback, which the component never passes\n");
        std::fflush(stdout);
        // Released before the index is checked, so that a bad index does not leak the callback.
        passed->service_release();
    }
    if (index >= menu_entry_count) {
        std::printf("playback: main-menu command %u run, which does not exist\n", static_cast<unsigned>(index));
        std::fflush(stdout);
        return;
    }
    playback_.run_menu_command(menu_entries[index].command);
}

bool host_menu_group::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    // Only a submenu answers as one.
    if (name_) return service_query_interface<mainmenu_group_popup>(this, out, guid);
    return service_query_interface<mainmenu_group>(this, out, guid);
}

GUID* host_menu_group::get_guid(GUID* out) {
    *out = guid_;
    return out;
}

GUID* host_menu_group::get_parent(GUID* out) {
    *out = parent_;
    return out;
}

void host_menu_group::get_display_string(string_base& out) { out.set_string(name_ ? name_ : "", text_whole); }

// The parents form a chain: playback_controls, then playback, then main_menu_root, which has no
// group object. Walking up from a command therefore ends there.
host_api::host_api()
    : menu_groups{{mainmenu_groups::playback, main_menu_root, "Playback"},
                  {mainmenu_groups::playback_controls, mainmenu_groups::playback, nullptr}} {}

t_service_class_ref host_api::service_enum_find_class(const GUID& guid) {
    if (guid_equal(guid, playback_control::class_guid)) return class_playback;
    if (guid_equal(guid, console_receiver::class_guid)) return class_console;
    if (guid_equal(guid, mainmenu_commands::class_guid)) return class_menu_commands;
    if (guid_equal(guid, mainmenu_group::class_guid)) return class_menu_group;
    return class_none;
}

// The limits must agree with service_enum_get_count: two menu groups, one of each other class. The
// pointers handed out lead to members of this object, so it has to outlive the component's use of
// them.
bool host_api::service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) {
    if (c == class_menu_group && index < 2) {
        out.copy(&menu_groups[index]);
        return true;
    }
    if (c == class_menu_commands && index == 0) {
        out.copy(&menu_commands);
        return true;
    }
    // The classes left have a single instance, so any other index fails.
    if (index != 0) return false;
    if (c == class_playback) {
        out.copy(&playback);
        return true;
    }
    if (c == class_console) {
        out.copy(&console);
        return true;
    }
    return false;
}

t_size host_api::service_enum_get_count(t_service_class_ref c) {
    if (c == class_menu_group) return 2;
    return c == class_playback || c == class_console || c == class_menu_commands ? 1 : 0;
}

void memory_writer::write(const void* buffer, t_size bytes, abort_callback&) {
    // A failure is final: later writes are dropped, so data never has a gap in the middle with
    // newer bytes after it.
    if (failed || bytes == 0) return;
    try {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        data.insert(data.end(), p, p + bytes);
    } catch (...) {
        failed = true;  // reported by the caller; nothing may unwind into the component
    }
}

// May return fewer bytes than asked, and 0 at the end. The position never passes the size, so the
// subtraction cannot wrap: with 10 bytes and position 8, a request for 4 gives 2.
t_size memory_reader::read(void* buffer, t_size bytes, abort_callback&) {
    const std::size_t n = std::min<std::size_t>(bytes, data_.size() - position_);
    if (n) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

// For callers that need the full amount: with 2 bytes left and 4 wanted, the buffer gets those 2
// and two zeros, and overrun_ records the shortage. No exception is thrown, and the buffer is
// filled in either case.
void memory_reader::read_object(void* buffer, t_size bytes, abort_callback& abort) {
    const std::size_t n = read(buffer, bytes, abort);
    if (n < bytes) {
        std::memset(static_cast<std::uint8_t*>(buffer) + n, 0, bytes - n);
        overrun_ = true;
    }
}

t_uint64 memory_reader::skip(t_uint64 bytes, abort_callback&) {
    const t_uint64 left = data_.size() - position_;
    const t_uint64 n = std::min(bytes, left);
    // The cast loses nothing even where size_t has 32 bits, as n is at most the bytes left in
    // memory.
    position_ += static_cast<std::size_t>(n);
    return n;
}

void memory_reader::skip_object(t_uint64 bytes, abort_callback& abort) {
    if (skip(bytes, abort) < bytes) overrun_ = true;
}

// If memory runs out the text stays as it was, and the caller is not told.
void host_string::add_string(const char* text, t_size length) {
    try {
        text_.append(text ? text : "", text_length(text, length));
    } catch (...) {
    }
}

void host_string::set_string(const char* text, t_size length) {
    try {
        text_.assign(text ? text : "", text_length(text, length));
    } catch (...) {
    }
}

void host_string::truncate(t_size length) {
    // Only ever shortens; a plain resize to a larger length would pad the text with zero bytes.
    if (length < text_.size()) text_.resize(length);
}

// Gives the caller length writable characters, with the existing text kept up to that length. Null
// means the memory was not available. unlock_buffer must follow, since until then the size is the
// requested one.
char* host_string::lock_buffer(t_size length) {
    try {
        text_.resize(length);
    } catch (...) {
        return nullptr;
    }
    return &text_[0];
}

// Cuts the text at its first terminator: after lock_buffer(10) and a written "COM3", the size
// becomes 4. A buffer filled to the end still stops at the string's own terminator, and shrinking
// needs no allocation.
void host_string::unlock_buffer() { text_.resize(std::strlen(text_.c_str())); }

}  // namespace kavu_host
