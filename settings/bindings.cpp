/*
 * Turns the user's list of bindings into its stored bytes and back, and edits the list in memory.
 * On a load, take_stored_form accepts a payload only as a whole through parse_bindings; when it
 * declines, the base class calls refused, which empties the list and notes a line for the console.
 * On a save, write_stored_form lays the list out with format_bindings. The line waits in one
 * module-wide pointer until the console can take it.
 */
#include "settings/bindings.h"

#include "host/console.h"
#include "host/exceptions.h"
#include "settings/settings.h"

#include <cstring>

namespace {

// 8 + 28 * 64 = 1800 bytes, the size of a full list's record.
constexpr std::size_t max_record_bytes =
    cfg_bindings_t::header_bytes + cfg_bindings_t::binding_bytes * t_bindings::max_count;

// The line that a refused record owes the console; null when none is owed.
const char* g_unreadable_line = nullptr;

void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// The standard GUID byte layout, as the record headers use it.
void put_guid(std::uint8_t* out, const GUID& guid) {
    put_u32(out, guid.Data1);
    out[4] = static_cast<std::uint8_t>(guid.Data2);
    out[5] = static_cast<std::uint8_t>(guid.Data2 >> 8);
    out[6] = static_cast<std::uint8_t>(guid.Data3);
    out[7] = static_cast<std::uint8_t>(guid.Data3 >> 8);
    std::memcpy(out + 8, guid.Data4, 8);
}
GUID get_guid(const std::uint8_t* in) {
    GUID guid;
    guid.Data1 = get_u32(in);
    guid.Data2 = static_cast<std::uint16_t>(in[4] | (in[5] << 8));
    guid.Data3 = static_cast<std::uint16_t>(in[6] | (in[7] << 8));
    std::memcpy(guid.Data4, in + 8, 8);
    return guid;
}

// Only the pointer is stored, so line must outlive the call, as a string literal does. A second
// refusal before the first is printed replaces its line.
void note_unreadable(const char* line) {
    g_unreadable_line = line;
    if (host_log::services_available()) report_unreadable_bindings();
}

}  // namespace

bool parse_bindings(const std::uint8_t* data, std::size_t length, t_bindings& out) {
    // Comes first because the version and the count are read from these 8 bytes.
    if (length < cfg_bindings_t::header_bytes) return false;
    if (get_u32(data) != cfg_bindings_t::stored_version) return false;
    // The count first: a size_t product of a larger count can wrap on x86 to a length that fits.
    const std::uint32_t count = get_u32(data + 4);
    if (count > t_bindings::max_count) return false;
    // The length must match exactly: two bindings need 8 + 2 * 28 = 64 bytes, and 63 or 65 are
    // refused. Past this check every read in the loop stays inside data.
    if (length != cfg_bindings_t::header_bytes + std::uint64_t{cfg_bindings_t::binding_bytes} * count) return false;

    t_bindings taken{};
    taken.count = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* in = data + cfg_bindings_t::header_bytes + cfg_bindings_t::binding_bytes * i;
        t_binding& b = taken.items[i];
        std::memcpy(b.code, in, t_binding::code_size);
        b.kind = in[8];
        b.slot = in[9];
        b.flags = in[10];
        b.command = get_guid(in + 12);
        // A binding that names no command this build knows cannot be used, and the record is never
        // taken in part.
        if (b.kind == t_binding::eleven) {
            if (b.slot >= t_ircodes::slot_count) return false;
        } else if (b.kind != t_binding::main_menu) {
            return false;
        }
    }
    out = taken;
    return true;
}

std::size_t format_bindings(const t_bindings& bindings, std::uint8_t* out) {
    put_u32(out, cfg_bindings_t::stored_version);
    put_u32(out + 4, bindings.count);
    for (std::uint32_t i = 0; i < bindings.count; ++i) {
        std::uint8_t* to = out + cfg_bindings_t::header_bytes + cfg_bindings_t::binding_bytes * i;
        const t_binding& b = bindings.items[i];
        std::memcpy(to, b.code, t_binding::code_size);
        to[8] = b.kind;
        to[9] = b.slot;
        to[10] = b.flags;
        // The caller's buffer is not initialised, so the reserved byte is set here rather than
        // storing whatever the stack held.
        to[11] = 0;
        put_guid(to + 12, b.command);
    }
    return cfg_bindings_t::header_bytes + std::size_t{cfg_bindings_t::binding_bytes} * bindings.count;
}

// Codes are not compared, so a binding with a code already in the list is appended as well.
bool cfg_bindings_t::add(const t_binding& binding) {
    if (value_.count >= t_bindings::max_count) return false;
    value_.items[value_.count++] = binding;
    value_changed();
    return true;
}

bool cfg_bindings_t::remove(std::uint32_t index) {
    if (index >= value_.count) return false;
    // Moves front to back, so each item is read before it is overwritten: removing index 1 of 4
    // copies 2 to 1, then 3 to 2.
    for (std::uint32_t i = index + 1; i < value_.count; ++i) value_.items[i - 1] = value_.items[i];
    --value_.count;
    value_changed();
    return true;
}

bool cfg_bindings_t::replace(std::uint32_t index, const t_binding& binding) {
    if (index >= value_.count) return false;
    value_.items[index] = binding;
    value_changed();
    return true;
}

void cfg_bindings_t::clear() {
    // The old items stay in the array but count hides them, and add overwrites them.
    value_.count = 0;
    value_changed();
}

bool cfg_bindings_t::take_stored_form(const unsigned char* data, t_uint32 length) {
    t_bindings taken;
    if (!parse_bindings(data, length, taken)) return false;
    value_ = taken;
    return true;
}

void cfg_bindings_t::write_stored_form(stream_writer* sink, abort_callback& abort) {
    std::uint8_t data[max_record_bytes];
    // The arguments are evaluated before the call, so data is filled by the time write reads it,
    // and the returned length leaves out the unused tail.
    sink->write(data, format_bindings(value_, data), abort);
}

void cfg_bindings_t::refused(refusal why) {
    // Bindings from an earlier load must not outlive a refused record. value_changed is not called
    // here, since a change would give up the record just kept.
    value_.count = 0;
    switch (why) {
    case refusal::kept:
        note_unreadable("foo_kavu: the stored buttons could not be read; none are used, and they are kept as they are "
                        "until the buttons are changed");
        break;
    case refusal::too_long:
        note_unreadable("foo_kavu: the stored buttons could not be read and are too long to keep; none are used");
        break;
    case refusal::cut_short:
        note_unreadable("foo_kavu: the stored buttons could not be read; none are used");
        break;
    }
}

void report_unreadable_bindings() {
    // When the console is not there yet the line stays owed, and a later call prints it.
    if (!g_unreadable_line || !host_log::services_available()) return;
    const char* line = g_unreadable_line;
    g_unreadable_line = nullptr;
    host_log::print(line);
}
