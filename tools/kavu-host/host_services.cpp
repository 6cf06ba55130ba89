#include "host_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kavu_host {

namespace {

t_service_class_ref const class_none = nullptr;
t_service_class_ref const class_playback = reinterpret_cast<t_service_class_ref>(1);
t_service_class_ref const class_console = reinterpret_cast<t_service_class_ref>(2);

constexpr double volume_step_db = 1.0;

// The length of a text handed over with a length: up to that many bytes, never past its terminator.
std::size_t text_length(const char* text, t_size length) {
    if (!text) return 0;
    if (length == text_whole) return std::strlen(text);
    const void* end = std::memchr(text, '\0', length);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : length;
}

void write_line(const char* text, std::size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The operations that the component calls print with C stdio only: nothing in them can throw.
void print_line(const char* line) { write_line(line, std::strlen(line)); }

}  // namespace

void say(const std::string& line) { write_line(line.data(), line.size()); }

bool host_console::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own<service_base>(this, class_guid, out, guid);
}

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
    case stopped: break;
    }
    return "stopped";
}

void host_playback::unexpected(int position) {
    std::printf("playback: operation %d called, which the component is not known to use\n", position);
    std::fflush(stdout);
}

void host_playback::start(t_track_command command, bool paused_start) {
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
    std::printf("playback: pause(%s) -> %s\n", state ? "true" : "false", name_of(state_));
    std::fflush(stdout);
}

void host_playback::volume_up() {
    const bool full = volume_db_ >= 0.0;
    volume_db_ = std::min(0.0, volume_db_ + volume_step_db);
    std::printf("playback: volume up -> %.1f dB%s\n", volume_db_, full ? " (already full volume)" : "");
    std::fflush(stdout);
}

void host_playback::volume_down() {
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

t_service_class_ref host_api::service_enum_find_class(const GUID& guid) {
    if (guid_equal(guid, playback_control::class_guid)) return class_playback;
    if (guid_equal(guid, console_receiver::class_guid)) return class_console;
    return class_none;
}

bool host_api::service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) {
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
    return c == class_playback || c == class_console ? 1 : 0;
}

void memory_writer::write(const void* buffer, t_size bytes, abort_callback&) {
    if (failed || bytes == 0) return;
    try {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        data.insert(data.end(), p, p + bytes);
    } catch (...) {
        failed = true;  // reported by the caller; nothing may unwind into the component
    }
}

t_size memory_reader::read(void* buffer, t_size bytes, abort_callback&) {
    const std::size_t n = std::min<std::size_t>(bytes, data_.size() - position_);
    if (n) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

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
    position_ += static_cast<std::size_t>(n);
    return n;
}

void memory_reader::skip_object(t_uint64 bytes, abort_callback& abort) {
    if (skip(bytes, abort) < bytes) overrun_ = true;
}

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

}  // namespace kavu_host
