/*
 * Turns the remembered receiver into a byte record and back, and decides what a change, a load or
 * a refused record does to the setting. Loaded bytes go through parse_receiver_record, which takes
 * a whole record or nothing; saves go through format_receiver_record. A refused record leaves no
 * identity with following on, and its console line waits in g_unreadable_line until the console
 * can take it. The free functions at the end all work on the one cfg_receiver object.
 */
#include "settings/receiver_identity.h"

#include "host/console.h"

#include <cstring>

namespace {

constexpr std::uint8_t flag_follow_off = 1;

// The line that a refused record owes the console; null when none is owed.
const char* g_unreadable_line = nullptr;

void put_u16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}
std::uint16_t get_u16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }
// Each byte is widened to unsigned 32 bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t get_u32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// A text of at most room - 1 units, terminated; a longer one is cut.
void copy_bounded(wchar_t* to, const wchar_t* from, std::size_t room) {
    std::size_t n = 0;
    while (n + 1 < room && from[n] != L'\0') {
        to[n] = from[n];
        ++n;
    }
    to[n] = L'\0';
}

std::size_t text_length(const wchar_t* text) {
    std::size_t n = 0;
    while (text[n] != L'\0') ++n;
    return n;
}

// Reads one counted text at *at into to (room units, terminator included); false when it does not fit
// the record, the room, or holds a NUL.
bool take_text(const std::uint8_t* data, std::size_t length, std::size_t* at, wchar_t* to, std::size_t room) {
    // The subtraction cannot wrap: the caller starts with *at = 10 and a length of at least 10,
    // and *at moves only past bytes already checked to be there.
    if (length - *at < 2) return false;
    const std::size_t count = get_u16(data + *at);
    *at += 2;
    // A count equal to room is refused too, since the terminator needs a unit: for the port (room
    // 16) 15 passes and 16 does not.
    if (count >= room || length - *at < 2 * count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t unit = get_u16(data + *at + 2 * i);
        // A NUL inside would end the text early in memory, so it would no longer match its count
        // when written back.
        if (unit == 0) return false;
        to[i] = static_cast<wchar_t>(unit);
    }
    to[count] = L'\0';
    *at += 2 * count;
    return true;
}

// Returns the bytes written, so that the caller can step on: "COM7" takes 2 + 2 * 4 = 10. It
// checks no room; out must be large enough.
std::size_t put_text(std::uint8_t* out, const wchar_t* text) {
    const std::size_t count = text_length(text);
    put_u16(out, static_cast<std::uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i) put_u16(out + 2 + 2 * i, static_cast<std::uint16_t>(text[i]));
    return 2 + 2 * count;
}

// Only the pointer is kept, so line must outlive the wait; the callers pass string literals. A
// newer line replaces one not yet printed.
void note_unreadable(const char* line) {
    g_unreadable_line = line;
    if (host_log::services_available()) report_unreadable_receiver();
}

}  // namespace

bool parse_receiver_record(const std::uint8_t* data, std::size_t length, receiver_identity& identity, bool& follow) {
    // Comes first, so that the reads of the ten header bytes stay inside data. The upper bound is
    // 10 + 8 + 2 * (400 + 255 + 15) = 1358 bytes.
    if (length < cfg_receiver_t::header_bytes || length > cfg_receiver_t::max_record_bytes) return false;
    if (get_u32(data) != cfg_receiver_t::stored_version) return false;
    const std::uint8_t flags = data[4];
    if ((flags & ~flag_follow_off) != 0 || data[5] != 0) return false;

    // Filled aside, because a text may fail after others were already taken.
    receiver_identity taken{};
    taken.vendor = get_u16(data + 6);
    taken.product = get_u16(data + 8);
    std::size_t at = cfg_receiver_t::header_bytes;
    // The calls run in the stored order, each starting where the one before stopped. Bytes left
    // over after the fourth text refuse the record.
    if (!take_text(data, length, &at, taken.instance_id, receiver_identity::id_chars) ||
        !take_text(data, length, &at, taken.hardware_id, receiver_identity::id_chars) ||
        !take_text(data, length, &at, taken.friendly, receiver_identity::name_chars) ||
        !take_text(data, length, &at, taken.last_port, receiver_identity::port_chars) || at != length)
        return false;
    // An identity is known by its instance ID and was last seen somewhere; without one, nothing else is.
    if (taken.known()) {
        if (taken.last_port[0] == L'\0') return false;
    } else if (taken.hardware_id[0] || taken.friendly[0] || taken.last_port[0] || taken.vendor || taken.product) {
        return false;
    }
    identity = taken;
    follow = (flags & flag_follow_off) == 0;
    return true;
}

std::size_t format_receiver_record(const receiver_identity& identity, bool follow, std::uint8_t* out) {
    const std::uint32_t version = cfg_receiver_t::stored_version;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(version >> (8 * i));
    out[4] = follow ? 0 : flag_follow_off;
    out[5] = 0;
    put_u16(out + 6, identity.vendor);
    put_u16(out + 8, identity.product);
    std::size_t at = cfg_receiver_t::header_bytes;
    // With four empty texts each step adds only its 2-byte count, so the shortest record is 10 + 8
    // = 18 bytes.
    at += put_text(out + at, identity.instance_id);
    at += put_text(out + at, identity.hardware_id);
    at += put_text(out + at, identity.friendly);
    at += put_text(out + at, identity.last_port);
    return at;
}

void cfg_receiver_t::set_identity(const receiver_identity& identity) {
    receiver_identity taken{};
    copy_bounded(taken.instance_id, identity.instance_id, receiver_identity::id_chars);
    // Without an instance ID there is nothing to follow, and nothing else is kept either.
    if (taken.known()) {
        copy_bounded(taken.hardware_id, identity.hardware_id, receiver_identity::id_chars);
        copy_bounded(taken.friendly, identity.friendly, receiver_identity::name_chars);
        copy_bounded(taken.last_port, identity.last_port, receiver_identity::port_chars);
        taken.vendor = identity.vendor;
        taken.product = identity.product;
    }
    identity_ = taken;
    // Called even if the identity is the same as before: after a refused record it is already
    // empty, and forgetting the receiver must still drop the kept payload.
    value_changed();
}

void cfg_receiver_t::set_follow(bool on) {
    // Setting the switch to what it already is leaves a kept payload alone; after a refusal that
    // is true.
    if (on == follow_) return;
    follow_ = on;
    value_changed();
}

bool cfg_receiver_t::take_stored_form(const unsigned char* data, t_uint32 length) {
    receiver_identity identity;
    bool follow;
    if (!parse_receiver_record(data, length, identity, follow)) return false;
    identity_ = identity;
    follow_ = follow;
    return true;
}

void cfg_receiver_t::write_stored_form(stream_writer* sink, abort_callback& abort) {
    std::uint8_t data[max_record_bytes];
    // The formatting call fills data while the arguments are evaluated, so the bytes are there
    // before write begins.
    sink->write(data, format_receiver_record(identity_, follow_, data), abort);
}

void cfg_receiver_t::refused(refusal why) {
    // The members are set directly, since set_identity and set_follow would call value_changed and
    // so give up the kept payload. With these values value_stored() is false, so a payload that is
    // not kept leaves no record at the next save.
    identity_ = receiver_identity{};
    follow_ = true;
    switch (why) {
    case refusal::kept:
        note_unreadable("foo_kavu: the stored receiver could not be read; it is not followed, and it is kept as it is "
                        "until another receiver is learned");
        break;
    case refusal::too_long:
        note_unreadable("foo_kavu: the stored receiver could not be read and is too long to keep; it is not followed");
        break;
    case refusal::cut_short:
        note_unreadable("foo_kavu: the stored receiver could not be read; it is not followed");
        break;
    }
}

void report_unreadable_receiver() {
    if (!g_unreadable_line || !host_log::services_available()) return;
    const char* line = g_unreadable_line;
    // Cleared before printing, so that another call prints nothing.
    g_unreadable_line = nullptr;
    host_log::print(line);
}

const receiver_identity& remembered_receiver() { return cfg_receiver.identity(); }
bool remembered_receiver_unreadable() { return cfg_receiver.holds_kept(); }
void remember_receiver(const receiver_identity& identity) { cfg_receiver.set_identity(identity); }
// Only the identity is emptied; the follow switch stays as it was.
void forget_receiver() { cfg_receiver.set_identity(receiver_identity{}); }
bool follow_receiver() { return cfg_receiver.follow(); }
void set_follow_receiver(bool on) { cfg_receiver.set_follow(on); }
