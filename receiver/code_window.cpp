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

void append_code_byte(std::uint8_t byte) {
    const std::uint32_t capacity = usable_capacity();
    while (g_code_window.length >= capacity) drop_oldest_code_byte();
    g_code_window.storage[g_code_window.length++] = byte;
}

bool code_window_matches(unsigned slot) {
    if (slot >= t_ircodes::slot_count) return false;
    // The comparison starts at position 0 whatever the length: positions not yet filled take part
    // with the zeros that the last clear left there.
    const t_ircodes& codes = cfg_ircodes;
    return std::memcmp(g_code_window.storage, codes.slots[slot], effective_code_length()) == 0;
}
