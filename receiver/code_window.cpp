#include "receiver/code_window.h"

#include "settings/settings.h"

#include <cstring>

code_window_t g_code_window = {{0, 0, 0, 0, 0, 0, 0, 0}, 0, code_window_t::storage_size};
std::uint32_t g_last_command_time = 0;
bool ok_received = false;

// effective_code_length() bounds every comparison and capture both by the window and by a slot.
static_assert(code_window_t::storage_size == t_ircodes::slot_size, "a window holds exactly one slot's bytes");

namespace {

// The capacity that the window's operations work with. Only a port open sets it, from
// effective_code_length(), so it is always 1 ... 8; anything else is taken as the full storage rather
// than letting a bad value write past it or make a window that can never hold a byte.
std::uint32_t usable_capacity() {
    const std::uint32_t capacity = g_code_window.capacity;
    return capacity >= 1 && capacity <= code_window_t::storage_size ? capacity : code_window_t::storage_size;
}

}  // namespace

std::uint32_t effective_code_length() {
    const int stored = cfg_codelength;
    if (stored >= 1 && stored <= static_cast<int>(code_window_t::storage_size)) return static_cast<std::uint32_t>(stored);
    return code_window_t::storage_size;
}

void clear_code_window() {
    // Positions at or beyond the capacity keep what an earlier, longer window left there.
    std::memset(g_code_window.storage, 0, usable_capacity());
    g_code_window.length = 0;
}

void drop_oldest_code_byte() {
    std::uint32_t& length = g_code_window.length;
    if (length == 0) return;
    if (length > 1) std::memmove(g_code_window.storage, g_code_window.storage + 1, length - 1);
    --length;
}

void drop_reply_from_code_window() {
    drop_oldest_code_byte();
    drop_oldest_code_byte();
    // The positions left behind are zeros again, as after a clear.
    const std::uint32_t capacity = usable_capacity();
    if (g_code_window.length < capacity)
        std::memset(g_code_window.storage + g_code_window.length, 0, capacity - g_code_window.length);
}

void append_code_byte(std::uint8_t byte) {
    const std::uint32_t capacity = usable_capacity();
    while (g_code_window.length >= capacity) drop_oldest_code_byte();
    g_code_window.storage[g_code_window.length++] = byte;
}

bool holds_code(const std::uint8_t* bytes) {
    const std::uint32_t length = effective_code_length();
    for (std::uint32_t i = 0; i < length; ++i)
        if (bytes[i] != 0) return true;
    return false;
}

bool code_window_matches(unsigned slot) {
    if (slot >= t_ircodes::slot_count) return false;
    // A slot never learned holds zeros, and so does an emptied window after a single 00 byte (a line
    // break delivers exactly such bytes): all-zero compared bytes stand for no code and match nothing.
    const t_ircodes& codes = cfg_ircodes;
    if (!holds_code(codes.slots[slot])) return false;
    // The comparison starts at position 0 whatever the length: positions not yet filled take part
    // with the zeros that the last clear left there.
    return std::memcmp(g_code_window.storage, codes.slots[slot], effective_code_length()) == 0;
}

const command_rule command_rules[11] = {
    {t_ircodes::play, "play", "foo_kavu: play command received", true},
    {t_ircodes::stop, "stop", "foo_kavu: stop command received", true},
    {t_ircodes::next, "next", "foo_kavu: next track command received", true},
    {t_ircodes::next_random, "random", "foo_kavu: next random track command received", true},
    {t_ircodes::previous, "previous", "foo_kavu: previous track command received", true},
    {t_ircodes::seek_backward, "backward", "foo_kavu: seek backward command received", false},
    {t_ircodes::seek_forward, "forward", "foo_kavu: seek forward command received", false},
    {t_ircodes::volume_up, "volume-up", "foo_kavu: volume up command received", false},
    {t_ircodes::volume_down, "volume-down", "foo_kavu: volume down command received", false},
    {t_ircodes::pause, "pause", "foo_kavu: pause command received", true},
    {t_ircodes::mute, "mute", "foo_kavu: mute command received", true},
};
static_assert(sizeof command_rules / sizeof command_rules[0] == t_ircodes::slot_count, "a rule for every slot");

namespace {

// The receiver's answer to the init string.
constexpr std::uint8_t reply_first = 0x4F;   // 'O'
constexpr std::uint8_t reply_second = 0x4B;  // 'K'

// A field that takes whatever is pasted, or a damaged configuration, can hold any delay. Compared as
// the unsigned tick difference, a negative one (0xFFFFFFFF for -1) or a huge one would hold back every
// code for good after a port open (the last command time is 0 then).
constexpr std::uint32_t max_command_delay_ms = 10000;

}  // namespace

std::uint32_t command_delay_ms() {
    const int stored = cfg_commanddelay;
    if (stored <= 0) return 0;
    const std::uint32_t delay = static_cast<std::uint32_t>(stored);
    return delay < max_command_delay_ms ? delay : max_command_delay_ms;
}

window_verdict judge_code_window(std::uint32_t now) {
    // Unsigned difference, so the test holds across the tick count's wrap. A code within the delay
    // stays in the window and slides on.
    if (now - g_last_command_time <= command_delay_ms()) return {window_verdict::held_back, nullptr};
    // Positions 0 and 1 whatever the length: with code length 1 position 1 is whatever an earlier,
    // longer window left there.
    if (!ok_received && g_code_window.storage[0] == reply_first && g_code_window.storage[1] == reply_second)
        return {window_verdict::reply, nullptr};
    for (const command_rule& rule : command_rules)
        if (code_window_matches(rule.slot)) return {window_verdict::command, &rule};
    return {window_verdict::nothing, nullptr};
}
