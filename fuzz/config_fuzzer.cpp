// fuzz_config: arbitrary bytes as the stored configuration that the player hands to cfg_var::config_read.
//
// The input is parsed here a second time, independently of the component, into its records (16-byte
// GUID, 32-bit little-endian length, payload). From that parse the harness knows
//   - where every record, length field and payload begins and ends: the host stream below refuses to
//     let any single read or skip cross one of those boundaries, so the component can neither consume
//     bytes of the next record while reading a payload nor start a record anywhere but at its start;
//   - what every setting must hold afterwards: its prior value, or a value read whole from its record;
//   - how the load must end: quietly, with the stream's data error, or with the error a variable threw.
// A probe variable with a GUID of its own takes part in the load. It runs a small script, spelled by
// its payload, of reads and skips on the payload view and checks each answer against the view's rules
// (at most what is left, exact reads fail when short, 64-bit skip counts); it also throws data and
// other errors, which the load must absorb and pass on respectively.
// Afterwards the configuration is written, checked record by record (a bindings or remembered-receiver
// record that the load refused, and the records of no variable, go back exactly as they came), read
// back, and written again to the same bytes.
#include "fuzz/check.h"
#include "host/exceptions.h"
#include "host/stream.h"
#include "settings/bindings.h"
#include "settings/receiver_identity.h"
#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> byte_vector;

// ----- The settings, written down here independently of settings.cpp -----

enum kind_t { kind_bool, kind_int, kind_string, kind_codes, kind_bindings, kind_receiver, kind_probe };

struct value_t {
    bool b = false;
    std::int32_t i = 0;
    std::string s;
    std::array<std::uint8_t, 88> codes{};
    byte_vector bindings;  // the record's stored form; empty for no bindings
    byte_vector receiver;  // the remembered receiver's stored form; empty while it writes no record
    bool kept = false;     // bindings or receiver holds a record that was refused, kept to be written back as it came
};

bool same_value(kind_t kind, const value_t& a, const value_t& b) {
    switch (kind) {
    case kind_bool: return a.b == b.b;
    case kind_int: return a.i == b.i;
    case kind_string: return a.s == b.s;
    case kind_codes: return a.codes == b.codes;
    case kind_bindings: return a.kept == b.kept && a.bindings == b.bindings;
    case kind_receiver: return a.kept == b.kept && a.receiver == b.receiver;
    case kind_probe: return true;
    }
    return false;
}

std::string describe(kind_t kind, const value_t& v) {
    char text[64];
    switch (kind) {
    case kind_bool: return v.b ? "true" : "false";
    case kind_int: std::snprintf(text, sizeof text, "%" PRId32, v.i); return text;
    case kind_string: {
        std::string out = "\"";
        for (unsigned char c : v.s) {
            if (c >= 0x20 && c < 0x7f && c != '"') {
                out += static_cast<char>(c);
            } else {
                std::snprintf(text, sizeof text, "\\x%02x", c);
                out += text;
            }
        }
        return out + "\" (" + std::to_string(v.s.size()) + " bytes)";
    }
    case kind_codes: {
        std::string out;
        for (std::size_t k = 0; k < v.codes.size(); ++k) {
            std::snprintf(text, sizeof text, "%02x%s", v.codes[k], k % 8 == 7 ? " " : "");
            out += text;
        }
        return out;
    }
    case kind_bindings: {
        if (v.bindings.empty()) return v.kept ? "an empty record, kept" : "no bindings";
        std::string out = v.kept ? "kept: " : "";
        for (std::size_t k = 0; k < v.bindings.size(); ++k) {
            std::snprintf(text, sizeof text, "%02x%s", v.bindings[k], (k >= 8 && (k - 8) % 28 == 27) || k == 7 ? " " : "");
            out += text;
        }
        return out;
    }
    case kind_receiver: {
        if (v.receiver.empty()) return v.kept ? "an empty record, kept" : "no record";
        std::string out = v.kept ? "kept: " : "";
        for (std::size_t k = 0; k < v.receiver.size(); ++k) {
            std::snprintf(text, sizeof text, "%02x%s", v.receiver[k], k % 2 == 1 || k < 6 ? " " : "");
            out += text;
        }
        return out;
    }
    case kind_probe: return "(probe)";
    }
    return "?";
}

struct setting_def {
    const char* name;
    kind_t kind;
    const char* guid_text;
    cfg_int_t<bool>* as_bool;
    cfg_int_t<int>* as_int;
    cfg_string* as_string;
    cfg_struct_t<t_ircodes>* as_codes;
    std::uint8_t guid[16];  // stored byte layout, filled from guid_text
};

// ----- The bindings' record, read here by its own rules -----
// Version 1 (32 bits), a count of at most 64, then 28 bytes each: 8 code bytes, kind (0 one of the
// eleven with a slot below 11, 1 a main-menu command), slot, flags, one reserved byte, a GUID. The whole
// payload is exactly that, or the record holds no binding and is kept as it came (up to the longest that
// is kept) to be written back unchanged.
constexpr std::size_t binding_bytes = 28;
bool valid_bindings(const std::uint8_t* p, std::size_t length) {
    if (length < 8) return false;
    std::uint32_t version = 0, count = 0;
    for (int k = 3; k >= 0; --k) {
        version = version << 8 | p[k];
        count = count << 8 | p[4 + k];
    }
    if (version != 1 || count > 64 || length != 8 + binding_bytes * count) return false;
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint8_t* b = p + 8 + binding_bytes * n;
        if (b[8] == 0 ? b[9] >= 11 : b[8] != 1) return false;
    }
    return true;
}

// The stored form of what cfg_bindings holds, spelled from its fields. The reserved byte is written 0;
// a read keeps no reserved byte, so a payload with another value there reads back with 0.
byte_vector bindings_form(const t_bindings& list) {
    byte_vector out;
    if (list.count == 0) return out;
    auto put32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    put32(1);
    put32(list.count);
    for (std::uint32_t n = 0; n < list.count; ++n) {
        const t_binding& b = list.items[n];
        out.insert(out.end(), b.code, b.code + 8);
        out.push_back(b.kind);
        out.push_back(b.slot);
        out.push_back(b.flags);
        out.push_back(0);
        put32(static_cast<std::uint32_t>(b.command.Data1));
        out.push_back(static_cast<std::uint8_t>(b.command.Data2));
        out.push_back(static_cast<std::uint8_t>(b.command.Data2 >> 8));
        out.push_back(static_cast<std::uint8_t>(b.command.Data3));
        out.push_back(static_cast<std::uint8_t>(b.command.Data3 >> 8));
        out.insert(out.end(), b.command.Data4, b.command.Data4 + 8);
    }
    return out;
}

// A valid payload as it reads back: its reserved bytes 0, and a count of 0 is no bindings.
byte_vector canonical_bindings(const std::uint8_t* p, std::size_t length) {
    byte_vector out(p, p + length);
    if (out.size() == 8) return byte_vector();
    for (std::size_t at = 8 + 11; at < out.size(); at += binding_bytes) out[at] = 0;
    return out;
}

// ----- The remembered receiver's record, read here by its own rules -----
// Version 1 (32 bits), a flags byte (bit 0: following is off; no other bit), a reserved 0 byte, vendor
// and product (16 bits each), then four texts, each a 16-bit count of UTF-16 units and the units: the
// instance ID and the hardware ID (at most 200 units each), the friendly name (at most 255) and the last
// port (at most 15). No unit is 0, and nothing follows the last text. With an instance ID the last port
// is not empty; without one the other texts are empty and vendor and product 0. The whole payload is
// exactly that, or the record holds no identity, following is on, and it is kept as it came (up to the
// longest that is kept) to be written back unchanged.
constexpr std::size_t receiver_header_bytes = 10;
constexpr std::size_t receiver_text_limit[4] = {200, 200, 255, 15};

unsigned le16(const std::uint8_t* p) { return static_cast<unsigned>(p[0] | p[1] << 8); }

bool valid_receiver(const std::uint8_t* p, std::size_t length) {
    if (length < receiver_header_bytes) return false;
    if (p[0] != 1 || p[1] != 0 || p[2] != 0 || p[3] != 0 || (p[4] & ~1u) != 0 || p[5] != 0) return false;
    std::size_t counts[4];
    std::size_t at = receiver_header_bytes;
    for (int t = 0; t < 4; ++t) {
        if (length - at < 2) return false;
        counts[t] = le16(p + at);
        at += 2;
        if (counts[t] > receiver_text_limit[t] || length - at < 2 * counts[t]) return false;
        for (std::size_t n = 0; n < counts[t]; ++n)
            if (le16(p + at + 2 * n) == 0) return false;
        at += 2 * counts[t];
    }
    if (at != length) return false;
    if (counts[0] != 0) return counts[3] != 0;
    return counts[1] == 0 && counts[2] == 0 && counts[3] == 0 && le16(p + 6) == 0 && le16(p + 8) == 0;
}

// A valid payload as it reads back: as it came, except that no identity with following on writes no
// record at all.
byte_vector canonical_receiver(const std::uint8_t* p, std::size_t length) {
    if (le16(p + receiver_header_bytes) == 0 && (p[4] & 1) == 0) return byte_vector();
    return byte_vector(p, p + length);
}

// A record of the component's own after the fourteen (the bindings, the remembered receiver): taken
// whole, or refused whole. A whole refused one is kept as it came, unless it is longer than what is
// kept; a part of one is not.
void take_kept_record(const std::uint8_t* payload, std::size_t length, bool whole,
                      bool (*valid)(const std::uint8_t*, std::size_t),
                      byte_vector (*canonical)(const std::uint8_t*, std::size_t), byte_vector& out, bool& kept) {
    if (!whole || length > cfg_kept_var::max_kept_bytes) return;
    if (valid(payload, length)) {
        out = canonical(payload, length);
    } else {
        out.assign(payload, payload + length);
        kept = true;
    }
}

void put_text16(byte_vector& out, const std::vector<unsigned>& units) {
    out.push_back(static_cast<std::uint8_t>(units.size()));
    out.push_back(static_cast<std::uint8_t>(units.size() >> 8));
    for (unsigned u : units) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

// The units of a terminated text held in room wide characters.
std::vector<unsigned> units_of(const wchar_t* text, std::size_t room, const char* field) {
    std::vector<unsigned> units;
    std::size_t n = 0;
    for (; n < room && text[n] != L'\0'; ++n) {
        const unsigned long unit = static_cast<unsigned long>(text[n]);
        FUZZ_CHECK(unit <= 0xffff, "cfg_receiver: %s holds %lx, which is no UTF-16 unit", field, unit);
        units.push_back(static_cast<unsigned>(unit));
    }
    FUZZ_CHECK(n < room, "cfg_receiver: %s is not terminated within its %zu characters", field, room);
    return units;
}

// The stored form of what cfg_receiver holds, spelled from its fields; empty while it writes no record.
byte_vector receiver_form(const receiver_identity& id, bool follow) {
    byte_vector out;
    if (id.instance_id[0] == L'\0' && follow) return out;
    out = {1, 0, 0, 0, static_cast<std::uint8_t>(follow ? 0 : 1), 0, static_cast<std::uint8_t>(id.vendor),
           static_cast<std::uint8_t>(id.vendor >> 8), static_cast<std::uint8_t>(id.product),
           static_cast<std::uint8_t>(id.product >> 8)};
    put_text16(out, units_of(id.instance_id, receiver_identity::id_chars, "the instance ID"));
    put_text16(out, units_of(id.hardware_id, receiver_identity::id_chars, "the hardware ID"));
    put_text16(out, units_of(id.friendly, receiver_identity::name_chars, "the friendly name"));
    put_text16(out, units_of(id.last_port, receiver_identity::port_chars, "the last port"));
    return out;
}

// A valid stored form (or none) into the fields that remember_receiver takes.
void receiver_from_form(const byte_vector& form, receiver_identity& id, bool& follow) {
    id = receiver_identity{};
    follow = true;
    if (form.empty()) return;
    follow = (form[4] & 1) == 0;
    id.vendor = static_cast<unsigned short>(le16(form.data() + 6));
    id.product = static_cast<unsigned short>(le16(form.data() + 8));
    wchar_t* texts[4] = {id.instance_id, id.hardware_id, id.friendly, id.last_port};
    std::size_t at = receiver_header_bytes;
    for (wchar_t* text : texts) {
        const std::size_t count = le16(form.data() + at);
        for (std::size_t n = 0; n < count; ++n) text[n] = static_cast<wchar_t>(le16(form.data() + at + 2 + 2 * n));
        text[count] = L'\0';
        at += 2 + 2 * count;
    }
}

// In construction order; the stored configuration lists them in the reverse order.
setting_def g_defs[] = {
    {"cfg_enabled", kind_bool, "F7047F33-A595-4B15-8AE1-70629E4F9C79", &cfg_enabled, nullptr, nullptr, nullptr, {}},
    {"cfg_baudrate", kind_int, "66D9E027-A2BB-4FEB-BF2B-5B726BEDF845", nullptr, &cfg_baudrate, nullptr, nullptr, {}},
    {"cfg_initstring", kind_string, "CA0E104C-D972-4530-9071-957C2AB5371A", nullptr, nullptr, &cfg_initstring, nullptr, {}},
    {"cfg_port", kind_string, "CA0E104C-D972-4530-9071-957C2AB5371B", nullptr, nullptr, &cfg_port, nullptr, {}},
    {"cfg_parity", kind_int, "CA0E104C-D972-4530-9071-957C2AB5371C", nullptr, &cfg_parity, nullptr, nullptr, {}},
    {"cfg_databits", kind_int, "CA0E104C-D972-4530-9071-957C2AB5371D", nullptr, &cfg_databits, nullptr, nullptr, {}},
    {"cfg_stopbits", kind_int, "CA0E104C-D972-4530-9071-957C2AB5371E", nullptr, &cfg_stopbits, nullptr, nullptr, {}},
    {"cfg_handshake", kind_int, "CA0E104C-D972-4530-9071-957C2AB5371F", nullptr, &cfg_handshake, nullptr, nullptr, {}},
    {"cfg_dtr", kind_bool, "F7047F33-A595-4B15-8AE1-70629E4F9C78", &cfg_dtr, nullptr, nullptr, nullptr, {}},
    {"cfg_rts", kind_bool, "F7047F33-A595-4B15-8AE1-70629E4F9C77", &cfg_rts, nullptr, nullptr, nullptr, {}},
    {"cfg_codelength", kind_int, "F7047F33-A595-4B15-8AE1-70629E4F9C76", nullptr, &cfg_codelength, nullptr, nullptr, {}},
    {"cfg_startupdelay", kind_int, "F7047F33-A595-4B15-8AE1-70629E4F9C75", nullptr, &cfg_startupdelay, nullptr, nullptr, {}},
    {"cfg_commanddelay", kind_int, "F7047F33-A595-4B15-8AE1-70629E4F9C74", nullptr, &cfg_commanddelay, nullptr, nullptr, {}},
    {"cfg_ircodes", kind_codes, "CA0E104C-D972-4530-9071-957C2AB53719", nullptr, nullptr, nullptr, &cfg_ircodes, {}},
    // The bindings, written after the fourteen and only while there is one.
    {"cfg_bindings", kind_bindings, "61C58C9C-7407-464D-A2C3-E96251B7774A", nullptr, nullptr, nullptr, nullptr, {}},
    // The remembered receiver, written after the bindings and only while there is an identity or
    // following is off.
    {"cfg_receiver", kind_receiver, "B1D8CD59-3821-45FB-8ADF-E1EBA73D0748", nullptr, nullptr, nullptr, nullptr, {}},
    // The harness's own variable; see probe_var.
    {"probe", kind_probe, "5EED0001-F022-4A11-9B0E-00000000CAFE", nullptr, nullptr, nullptr, nullptr, {}},
};
constexpr int setting_count = 16;
constexpr int bindings_index = 14;
constexpr int receiver_index = 15;
constexpr int probe_index = 16;
constexpr int def_count = 17;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to the standard stored layout: the first three fields
// little-endian, the last eight bytes as written.
void parse_guid(const char* text, std::uint8_t out[16]) {
    std::uint8_t plain[16];
    int n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '-') continue;
        const int hi = hex_digit(p[0]), lo = hex_digit(p[1]);
        FUZZ_CHECK(hi >= 0 && lo >= 0 && n < 16, "bad GUID text %s", text);
        plain[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        ++p;
    }
    FUZZ_CHECK(n == 16, "bad GUID text %s", text);
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int k = 0; k < 16; ++k) out[k] = plain[order[k]];
}

GUID guid_from_layout(const std::uint8_t layout[16]) {
    GUID g;
    static_assert(sizeof g == 16, "GUID size");
    g.Data1 = static_cast<std::uint32_t>(layout[0]) | static_cast<std::uint32_t>(layout[1]) << 8 |
              static_cast<std::uint32_t>(layout[2]) << 16 | static_cast<std::uint32_t>(layout[3]) << 24;
    g.Data2 = static_cast<std::uint16_t>(layout[4] | layout[5] << 8);
    g.Data3 = static_cast<std::uint16_t>(layout[6] | layout[7] << 8);
    std::memcpy(g.Data4, layout + 8, 8);
    return g;
}

GUID probe_guid() {
    std::uint8_t layout[16];
    parse_guid(g_defs[probe_index].guid_text, layout);
    return guid_from_layout(layout);
}

int find_def(const std::uint8_t* guid) {
    for (int k = 0; k < def_count; ++k)
        if (std::memcmp(g_defs[k].guid, guid, 16) == 0) return k;
    return -1;
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

value_t read_actual(int k) {
    const setting_def& d = g_defs[k];
    value_t v;
    switch (d.kind) {
    case kind_bool: v.b = d.as_bool->get_value(); break;
    case kind_int: v.i = d.as_int->get_value(); break;
    case kind_string: {
        const char* text = d.as_string->get_ptr();
        const t_size length = d.as_string->length();
        FUZZ_CHECK(text != nullptr, "%s: get_ptr() is null", d.name);
        FUZZ_CHECK(text[length] == '\0', "%s: the text is not terminated at its length %zu", d.name,
                   static_cast<std::size_t>(length));
        v.s.assign(text, length);
        break;
    }
    case kind_codes: std::memcpy(v.codes.data(), &d.as_codes->get_value(), 88); break;
    case kind_bindings:
        FUZZ_CHECK(cfg_bindings.count() <= 64, "cfg_bindings holds %u bindings", cfg_bindings.count());
        v.kept = cfg_bindings.holds_kept();
        if (v.kept) {
            FUZZ_CHECK(cfg_bindings.count() == 0, "cfg_bindings keeps a record and holds %u bindings", cfg_bindings.count());
            v.bindings.assign(cfg_bindings.kept_data(), cfg_bindings.kept_data() + cfg_bindings.kept_length());
        } else {
            v.bindings = bindings_form(cfg_bindings.get_value());
        }
        break;
    case kind_receiver:
        v.kept = cfg_receiver.holds_kept();
        FUZZ_CHECK(remembered_receiver_unreadable() == v.kept, "remembered_receiver_unreadable() is %d, the record %s kept",
                   remembered_receiver_unreadable(), v.kept ? "is" : "is not");
        if (v.kept) {
            // A record this build cannot read is no identity, and following stays on.
            FUZZ_CHECK(!remembered_receiver().known() && follow_receiver(),
                       "cfg_receiver keeps a record and holds an identity (%d) or following off (%d)",
                       remembered_receiver().known(), !follow_receiver());
            v.receiver.assign(cfg_receiver.kept_data(), cfg_receiver.kept_data() + cfg_receiver.kept_length());
        } else {
            v.receiver = receiver_form(remembered_receiver(), follow_receiver());
        }
        break;
    case kind_probe: break;
    }
    return v;
}

void assign(int k, const value_t& v) {
    const setting_def& d = g_defs[k];
    switch (d.kind) {
    case kind_bool: *d.as_bool = v.b; break;
    case kind_int: *d.as_int = v.i; break;
    case kind_string: d.as_string->set_string(v.s.c_str()); break;
    case kind_codes: {
        t_ircodes codes;
        std::memcpy(&codes, v.codes.data(), 88);
        *d.as_codes = codes;
        break;
    }
    case kind_bindings: {
        cfg_bindings.clear();
        for (std::size_t at = 8; at + binding_bytes <= v.bindings.size(); at += binding_bytes) {
            const std::uint8_t* in = v.bindings.data() + at;
            t_binding b{};
            std::memcpy(b.code, in, 8);
            b.kind = in[8];
            b.slot = in[9];
            b.flags = in[10];
            std::uint8_t layout[16];
            std::memcpy(layout, in + 12, 16);
            b.command = guid_from_layout(layout);
            FUZZ_CHECK(cfg_bindings.add(b), "cfg_bindings refused binding %zu", (at - 8) / binding_bytes);
        }
        break;
    }
    case kind_receiver: {
        receiver_identity id;
        bool follow;
        receiver_from_form(v.receiver, id, follow);
        remember_receiver(id);
        set_follow_receiver(follow);
        break;
    }
    case kind_probe: break;
    }
}

std::vector<value_t> default_values() {
    std::vector<value_t> v(setting_count);
    v[0].b = false;
    v[1].i = 9600;
    v[2].s = "IR";
    v[3].s = "COM1";
    v[4].i = 0;
    v[5].i = 8;
    v[6].i = 0;
    v[7].i = 0;
    v[8].b = true;
    v[9].b = true;
    v[10].i = 4;
    v[11].i = 50;
    v[12].i = 200;
    return v;  // the code table stays all zeros, there are no bindings and no remembered receiver
}

std::vector<value_t> random_values(split_mix& rng) {
    std::vector<value_t> v(setting_count);
    for (int k = 0; k < setting_count; ++k) {
        switch (g_defs[k].kind) {
        case kind_bool: v[k].b = rng.next() & 1; break;
        case kind_int: v[k].i = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng.next())); break;
        case kind_string: {
            const unsigned length = static_cast<unsigned>(rng.next() % 24);
            for (unsigned n = 0; n < length; ++n) v[k].s += static_cast<char>(0x20 + rng.next() % 0x5f);
            break;
        }
        case kind_codes:
            for (auto& b : v[k].codes) b = static_cast<std::uint8_t>(rng.next());
            break;
        case kind_bindings: {
            const unsigned count = static_cast<unsigned>(rng.next() % 4);
            if (count == 0) break;
            byte_vector& out = v[k].bindings;
            out = {1, 0, 0, 0, static_cast<std::uint8_t>(count), 0, 0, 0};
            for (unsigned n = 0; n < count; ++n) {
                std::uint8_t b[binding_bytes];
                for (auto& x : b) x = static_cast<std::uint8_t>(rng.next());
                b[8] = b[8] & 1;
                if (b[8] == 0) b[9] %= 11;
                b[11] = 0;
                out.insert(out.end(), b, b + binding_bytes);
            }
            break;
        }
        case kind_receiver: {
            // None, following off without an identity, or an identity with texts up to their bounds.
            const unsigned shape = static_cast<unsigned>(rng.next() % 4);
            if (shape == 0) break;
            const bool follow = rng.next() & 1;
            byte_vector& out = v[k].receiver;
            if (shape == 1) {
                if (follow) break;
                out = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
                break;
            }
            out = {1, 0, 0, 0, static_cast<std::uint8_t>(follow ? 0 : 1), 0};
            for (int n = 0; n < 4; ++n) out.push_back(static_cast<std::uint8_t>(rng.next()));
            for (int t = 0; t < 4; ++t) {
                const std::size_t limit = receiver_text_limit[t];
                std::size_t count = rng.next() % 3 == 0 ? limit : static_cast<std::size_t>(rng.next() % (limit + 1));
                if ((t == 0 || t == 3) && count == 0) count = 1;
                std::vector<unsigned> units(count);
                for (unsigned& u : units) u = 1 + static_cast<unsigned>(rng.next() % 0xffff);
                put_text16(out, units);
            }
            break;
        }
        case kind_probe: break;
        }
    }
    return v;
}

// ----- The independent parse -----

struct segment {
    std::uint64_t start, end;  // nominal extent, which may reach beyond the end of the data
    const char* part;          // "GUID", "length", "payload"
    int record;
};

struct record {
    std::size_t start;
    int def;  // -1 for a GUID that no variable has
    std::uint32_t length;
    std::size_t payload_start;
    std::size_t available;  // payload bytes that the stream actually holds
};

enum end_kind { end_quiet, end_data_error, end_io_error, end_probe_error };
const char* end_name(end_kind e) {
    switch (e) {
    case end_quiet: return "no error";
    case end_data_error: return "a data error (exception_io_data)";
    case end_io_error: return "the probe's exception_io";
    case end_probe_error: return "the probe's own error";
    }
    return "?";
}

struct expectation {
    std::vector<segment> segments;
    std::vector<record> records;
    // Each setting may end with any of these values (more than one only where the text is damaged).
    std::vector<std::vector<value_t>> acceptable;
    end_kind end = end_quiet;
    // The whole records of no variable, back to back as they came, while they fit in the space kept.
    byte_vector unknown;
};

// The probe's script over a payload: one op byte, op = low 3 bits, k = high 5 bits.
enum probe_op { op_read, op_read_object, op_skip, op_skip_object, op_throw_data, op_throw_io, op_throw_own, op_return };
std::uint64_t read_count(unsigned k) { return k * 3u; }
std::uint64_t skip_count(unsigned k) {
    if (k == 31) return 0xfffffffffffffff0ull;      // overflows a position or a 32-bit count
    if (k == 30) return (1ull << 32) + 1;           // a view that cuts the count to 32 bits skips 1
    return k * 3u;
}

// How the probe's script ends on a payload that the stream holds whole.
end_kind simulate_probe(const std::uint8_t* payload, std::uint32_t length) {
    std::uint64_t offset = 0;
    for (;;) {
        if (offset >= length) return end_quiet;
        const std::uint8_t c = payload[offset++];
        const unsigned op = c & 7, k = c >> 3;
        const std::uint64_t left = length - offset;
        switch (op) {
        case op_read: offset += std::min(read_count(k), left); break;
        case op_read_object:
            if (read_count(k) > left) return end_data_error;
            offset += read_count(k);
            break;
        case op_skip: offset += std::min(skip_count(k), left); break;
        case op_skip_object:
            if (skip_count(k) > left) return end_data_error;
            offset += skip_count(k);
            break;
        case op_throw_data: return end_data_error;
        case op_throw_io: return end_io_error;
        case op_throw_own: return end_probe_error;
        default: return end_quiet;
        }
    }
}

void take(expectation& e, int k, const value_t& v, bool keep_allowed) {
    if (!keep_allowed) e.acceptable[k].clear();
    e.acceptable[k].push_back(v);
}

// A text payload: the bytes as they are, or, where they hold a NUL, the text up to it (texts hold no
// NUL, so either reading of a damaged record is sound).
void take_text(expectation& e, int k, const std::uint8_t* bytes, std::size_t count, bool keep_allowed) {
    value_t v;
    v.s.assign(reinterpret_cast<const char*>(bytes), count);
    take(e, k, v, keep_allowed);
    const std::size_t nul = v.s.find('\0');
    if (nul != std::string::npos) {
        value_t cut;
        cut.s = v.s.substr(0, nul);
        e.acceptable[k].push_back(cut);
    }
}

expectation parse(const std::uint8_t* data, std::size_t size, const std::vector<value_t>& priors) {
    expectation e;
    e.acceptable.resize(setting_count);
    for (int k = 0; k < setting_count; ++k) e.acceptable[k].push_back(priors[k]);
    std::size_t p = 0;
    for (int n = 0;; ++n) {
        e.segments.push_back({p, p + 16ull, "GUID", n});
        if (size - p < 16) {
            e.end = end_quiet;
            return e;
        }
        e.segments.push_back({p + 16ull, p + 20ull, "length", n});
        if (size - p - 16 < 4) {
            e.end = end_data_error;
            return e;
        }
        record r;
        r.start = p;
        r.def = find_def(data + p);
        r.length = le32(data + p + 16);
        r.payload_start = p + 20;
        r.available = std::min<std::size_t>(r.length, size - r.payload_start);
        e.records.push_back(r);
        if (r.length > 0) e.segments.push_back({r.payload_start, r.payload_start + static_cast<std::uint64_t>(r.length), "payload", n});
        const bool whole = r.available == r.length;
        const std::uint8_t* payload = data + r.payload_start;
        value_t v;
        if (r.def >= 0) {
            switch (g_defs[r.def].kind) {
            case kind_bool:
                if (r.length >= 1 && r.available >= 1) {
                    v.b = payload[0] != 0;
                    take(e, r.def, v, false);
                }
                break;
            case kind_int:
                if (r.length >= 4 && r.available >= 4) {
                    v.i = static_cast<std::int32_t>(le32(payload));
                    take(e, r.def, v, false);
                }
                break;
            case kind_codes:
                if (r.length >= 88 && r.available >= 88) {
                    std::memcpy(v.codes.data(), payload, 88);
                    take(e, r.def, v, false);
                }
                break;
            case kind_string:
                // A payload cut short by the end of the stream: the text of what arrived, or the
                // previous text if the short read is taken as damage.
                take_text(e, r.def, payload, r.available, !whole);
                break;
            case kind_bindings:
                // Refused whole: no binding, not the prior ones.
                take_kept_record(payload, r.length, whole, valid_bindings, canonical_bindings, v.bindings, v.kept);
                take(e, r.def, v, false);
                break;
            case kind_receiver:
                // Refused whole: no identity, with following on.
                take_kept_record(payload, r.length, whole, valid_receiver, canonical_receiver, v.receiver, v.kept);
                take(e, r.def, v, false);
                break;
            case kind_probe:
                if (whole) {
                    const end_kind probe_end = simulate_probe(payload, r.length);
                    if (probe_end == end_io_error || probe_end == end_probe_error) {
                        e.end = probe_end;
                        return e;
                    }
                }
                break;
            }
        } else if (whole && 20 + std::uint64_t{r.length} <= cfg_var::unknown_bytes - e.unknown.size()) {
            e.unknown.insert(e.unknown.end(), data + r.start, data + r.payload_start + r.length);
        }
        if (!whole) {
            e.end = end_data_error;
            return e;
        }
        p = r.payload_start + r.length;
    }
}

// ----- The host stream -----

class abort_never : public abort_callback {
public:
    bool is_aborting() const override { return false; }
};

class checked_stream : public stream_reader {
public:
    checked_stream(const std::uint8_t* data, std::size_t size, const expectation& e, bool consume_on_failure)
        : data_(data), size_(size), e_(e), consume_on_failure_(consume_on_failure) {}

    std::size_t position() const { return pos_; }
    const expectation& expected() const { return e_; }

    t_size read(void* buffer, t_size bytes, abort_callback&) override {
        check("read", bytes);
        const std::size_t count = std::min<std::size_t>(bytes, size_ - pos_);
        if (count) std::memcpy(buffer, data_ + pos_, count);
        pos_ += count;
        return count;
    }
    void read_object(void* buffer, t_size bytes, abort_callback&) override {
        check("read_object", bytes);
        if (bytes > size_ - pos_) {
            // A file read would hand over what there is before failing; a careful stream would not.
            if (consume_on_failure_) {
                if (size_ > pos_) std::memcpy(buffer, data_ + pos_, size_ - pos_);
                pos_ = size_;
            }
            throw exception_io_data_truncation();
        }
        if (bytes) std::memcpy(buffer, data_ + pos_, bytes);
        pos_ += bytes;
    }
    t_uint64 skip(t_uint64 bytes, abort_callback&) override {
        check("skip", bytes);
        const std::size_t count = static_cast<std::size_t>(std::min<t_uint64>(bytes, size_ - pos_));
        pos_ += count;
        return count;
    }
    void skip_object(t_uint64 bytes, abort_callback&) override {
        check("skip_object", bytes);
        if (bytes > size_ - pos_) {
            if (consume_on_failure_) pos_ = size_;
            throw exception_io_data_truncation();
        }
        pos_ += static_cast<std::size_t>(bytes);
    }

private:
    // No single read or skip may run past the end of the record part it starts in. At the end of the
    // data nothing more can be consumed, whatever is asked: after a failed exact read the stream
    // may have handed over its last bytes without the payload view knowing how many.
    void check(const char* op, t_uint64 bytes) {
        if (bytes == 0 || pos_ == size_) return;
        while (segment_ < e_.segments.size() && pos_ >= e_.segments[segment_].end) ++segment_;
        FUZZ_CHECK(segment_ < e_.segments.size(), "%s(%" PRIu64 ") at offset %zu, after the configuration has ended",
                   op, static_cast<std::uint64_t>(bytes), pos_);
        const segment& s = e_.segments[segment_];
        FUZZ_CHECK(bytes <= s.end - pos_,
                   "%s(%" PRIu64 ") at offset %zu runs past the end of the %s of record %d (bytes %" PRIu64 " to %" PRIu64 ")",
                   op, static_cast<std::uint64_t>(bytes), pos_, s.part, s.record, s.start, s.end);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    const expectation& e_;
    bool consume_on_failure_;
    std::size_t pos_ = 0;
    std::size_t segment_ = 0;
};

checked_stream* g_stream = nullptr;
const std::uint8_t* g_data = nullptr;

struct probe_own_error : std::exception {
    const char* what() const noexcept override { return "probe's own error"; }
};

// A variable of the harness's own. Its reads check the payload view against the record the independent
// parse found at the stream's position.
class probe_var : public cfg_var {
public:
    probe_var() : cfg_var(probe_guid()) {}

    void get_data_raw(stream_reader* source, t_uint32 size_hint, abort_callback& abort) override {
        FUZZ_CHECK(g_stream != nullptr, "probe read outside a load");
        const record* r = nullptr;
        for (const record& candidate : g_stream->expected().records)
            if (candidate.def == probe_index && candidate.payload_start == g_stream->position()) r = &candidate;
        FUZZ_CHECK(r != nullptr, "the probe's read starts at offset %zu, which is no probe payload's start",
                   g_stream->position());
        FUZZ_CHECK(size_hint == r->length, "the probe's size hint is %u, its payload is %u bytes", size_hint, r->length);
        run_script(source, *r, abort);
    }
    void set_data_raw(stream_writer*, abort_callback&) override {}

private:
    static void run_script(stream_reader* view, const record& r, abort_callback& abort) {
        const std::uint8_t* payload = g_data + r.payload_start;
        const bool whole = r.available == r.length;
        std::uint64_t offset = 0;  // payload bytes consumed so far
        for (;;) {
            const std::uint64_t left = r.length - offset;
            const std::uint64_t held = r.available - offset;  // what the stream still has of the payload
            std::uint8_t c = 0;
            const t_size got = guarded(view, whole, [&] { return view->read(&c, 1, abort); });
            FUZZ_CHECK(got == std::min<std::uint64_t>({1, left, held}),
                       "view read(1) with %" PRIu64 " payload bytes left returned %zu", left, static_cast<std::size_t>(got));
            if (got == 0) return;
            FUZZ_CHECK(c == payload[offset], "view read(1) gave %02x, the payload holds %02x", c, payload[offset]);
            ++offset;
            const unsigned op = c & 7, k = c >> 3;
            step(view, op, k, payload, r, offset, whole, abort);
            if (op >= op_throw_data) return;
        }
    }

    // While the stream holds the whole payload, the view must not fail where its rules say it answers;
    // when the stream ends inside the payload, a data error is a fair answer to any read.
    template <class F>
    static auto guarded(stream_reader*, bool whole, F f) -> decltype(f()) {
        try {
            return f();
        } catch (const exception_io_data&) {
            FUZZ_CHECK(!whole, "the payload view threw a data error where its rules say it answers");
            throw;
        }
    }

    static void step(stream_reader* view, unsigned op, unsigned k, const std::uint8_t* payload, const record& r,
                     std::uint64_t& offset, bool whole, abort_callback& abort) {
        const std::uint64_t left = r.length - offset;
        const std::uint64_t held = r.available - offset;
        switch (op) {
        case op_read: {
            const std::uint64_t n = read_count(k);
            byte_vector buffer(static_cast<std::size_t>(n) + (n == 0));  // exactly n, so ASan sees overruns
            const t_size got = guarded(view, whole, [&] { return view->read(buffer.data(), static_cast<t_size>(n), abort); });
            FUZZ_CHECK(got == std::min({n, left, held}), "view read(%" PRIu64 ") with %" PRIu64 " left returned %zu", n,
                       left, static_cast<std::size_t>(got));
            FUZZ_CHECK(std::memcmp(buffer.data(), payload + offset, got) == 0, "view read(%" PRIu64 ") gave other bytes", n);
            offset += got;
            break;
        }
        case op_read_object: {
            const std::uint64_t n = read_count(k);
            byte_vector buffer(static_cast<std::size_t>(n) + (n == 0));
            const bool must_fail = n > left || n > held;
            try {
                view->read_object(buffer.data(), static_cast<t_size>(n), abort);
            } catch (const exception_io_data_truncation&) {
                FUZZ_CHECK(must_fail, "view read_object(%" PRIu64 ") with %" PRIu64 " left failed", n, left);
                throw;  // a data error: the load absorbs it
            }
            FUZZ_CHECK(!must_fail, "view read_object(%" PRIu64 ") with %" PRIu64 " left (%" PRIu64 " in the stream) succeeded",
                       n, left, held);
            FUZZ_CHECK(std::memcmp(buffer.data(), payload + offset, n) == 0, "view read_object(%" PRIu64 ") gave other bytes", n);
            offset += n;
            break;
        }
        case op_skip: {
            const std::uint64_t n = skip_count(k);
            const t_uint64 got = guarded(view, whole, [&] { return view->skip(n, abort); });
            FUZZ_CHECK(got == std::min({n, left, held}), "view skip(%" PRIu64 ") with %" PRIu64 " left returned %" PRIu64, n,
                       left, static_cast<std::uint64_t>(got));
            offset += got;
            break;
        }
        case op_skip_object: {
            const std::uint64_t n = skip_count(k);
            const bool must_fail = n > left || n > held;
            try {
                view->skip_object(n, abort);
            } catch (const exception_io_data_truncation&) {
                FUZZ_CHECK(must_fail, "view skip_object(%" PRIu64 ") with %" PRIu64 " left failed", n, left);
                throw;
            }
            FUZZ_CHECK(!must_fail, "view skip_object(%" PRIu64 ") with %" PRIu64 " left (%" PRIu64 " in the stream) succeeded",
                       n, left, held);
            offset += n;
            break;
        }
        case op_throw_data: throw exception_io_data();
        // In a cut-short payload the end is the stream's data error, whatever the probe does.
        case op_throw_io:
            if (!whole) throw exception_io_data();
            throw exception_io();
        case op_throw_own:
            if (!whole) throw exception_io_data();
            throw probe_own_error();
        default: break;
        }
    }
};

probe_var g_probe;

// ----- One load, checked -----

std::vector<value_t> load_and_check(const std::uint8_t* data, std::size_t size, const std::vector<value_t>& priors,
                                    bool consume_on_failure, const char* which, byte_vector& unknown) {
    for (int k = 0; k < setting_count; ++k) assign(k, priors[k]);
    for (int k = 0; k < setting_count; ++k)
        FUZZ_CHECK(same_value(g_defs[k].kind, read_actual(k), priors[k]), "%s: assignment did not take", g_defs[k].name);

    const expectation e = parse(data, size, priors);
    unknown = e.unknown;
    checked_stream stream(data, size, e, consume_on_failure);
    abort_never abort;
    g_stream = &stream;
    g_data = data;
    end_kind got = end_quiet;
    try {
        cfg_var::config_read(&stream, abort);
    } catch (const exception_io_data&) {
        got = end_data_error;
    } catch (const exception_io&) {
        got = end_io_error;
    } catch (const probe_own_error&) {
        got = end_probe_error;
    } catch (const std::exception& x) {
        fuzz_fail(__FILE__, __LINE__, "%s load: unexpected exception %s (%s)", which, typeid(x).name(), x.what());
    }
    g_stream = nullptr;
    g_data = nullptr;
    FUZZ_CHECK(got == e.end, "%s load of %zu bytes ended with %s, expected %s", which, size, end_name(got), end_name(e.end));
    if (got == end_quiet)
        FUZZ_CHECK(stream.position() == size, "%s load ended quietly at offset %zu of %zu", which, stream.position(), size);

    std::vector<value_t> actual(setting_count);
    for (int k = 0; k < setting_count; ++k) {
        actual[k] = read_actual(k);
        bool ok = false;
        for (const value_t& v : e.acceptable[k]) ok = ok || same_value(g_defs[k].kind, actual[k], v);
        if (!ok) {
            std::string wanted;
            for (const value_t& v : e.acceptable[k]) wanted += "\n    " + describe(g_defs[k].kind, v);
            fuzz_fail(__FILE__, __LINE__, "%s load: %s holds\n    %s\n  expected one of%s\n  prior\n    %s", which,
                      g_defs[k].name, describe(g_defs[k].kind, actual[k]).c_str(), wanted.c_str(),
                      describe(g_defs[k].kind, priors[k]).c_str());
        }
    }
    return actual;
}

class memory_sink : public stream_writer {
public:
    byte_vector bytes;
    void write(const void* buffer, t_size count, abort_callback&) override {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
    }
};

// The written configuration: one record per variable, the fourteen settings in the reverse of their
// construction order, each payload the setting's stored form, then the bindings and the remembered
// receiver while each has a record; then the records of no variable that the load kept, exactly as
// they came.
void check_written(const byte_vector& out, const std::vector<value_t>& values, const byte_vector& unknown) {
    std::vector<int> order;
    std::size_t p = 0;
    bool unknown_written = false;
    while (p < out.size()) {
        FUZZ_CHECK(out.size() - p >= 20, "written configuration: a record header is cut at offset %zu", p);
        const int k = find_def(out.data() + p);
        if (k < 0) {
            unknown_written = true;
            FUZZ_CHECK(out.size() - p == unknown.size() && std::memcmp(out.data() + p, unknown.data(), unknown.size()) == 0,
                       "written configuration: %zu bytes of records of no variable from offset %zu, the load kept %zu",
                       out.size() - p, p, unknown.size());
            p = out.size();
            break;
        }
        const std::uint32_t length = le32(out.data() + p + 16);
        FUZZ_CHECK(length <= out.size() - p - 20, "written configuration: payload of %s runs past the end", g_defs[k].name);
        const std::uint8_t* payload = out.data() + p + 20;
        for (int seen : order) FUZZ_CHECK(seen != k, "written configuration: %s is written twice", g_defs[k].name);
        order.push_back(k);
        if (k < setting_count) {
            const value_t& v = values[k];
            switch (g_defs[k].kind) {
            case kind_bool:
                FUZZ_CHECK(length == 1 && payload[0] == (v.b ? 1 : 0), "written %s: %u bytes, first %02x, value %d",
                           g_defs[k].name, length, length ? payload[0] : 0, v.b);
                break;
            case kind_int:
                FUZZ_CHECK(length == 4 && static_cast<std::int32_t>(le32(payload)) == v.i, "written %s is wrong", g_defs[k].name);
                break;
            case kind_string:
                FUZZ_CHECK(length == v.s.size() && std::memcmp(payload, v.s.data(), length) == 0,
                           "written %s: %u bytes for a text of %zu", g_defs[k].name, length, v.s.size());
                break;
            case kind_codes:
                FUZZ_CHECK(length == 88 && std::memcmp(payload, v.codes.data(), 88) == 0, "written %s is wrong", g_defs[k].name);
                break;
            case kind_bindings:
                FUZZ_CHECK(v.kept || !v.bindings.empty(), "written configuration: a bindings record without a binding");
                FUZZ_CHECK(length == v.bindings.size() && (length == 0 || std::memcmp(payload, v.bindings.data(), length) == 0),
                           "written %s: %u bytes for a stored form of %zu", g_defs[k].name, length, v.bindings.size());
                break;
            case kind_receiver:
                FUZZ_CHECK(v.kept || !v.receiver.empty(),
                           "written configuration: a receiver record without an identity, following on");
                FUZZ_CHECK(length == v.receiver.size() && (length == 0 || std::memcmp(payload, v.receiver.data(), length) == 0),
                           "written %s: %u bytes for a stored form of %zu", g_defs[k].name, length, v.receiver.size());
                break;
            case kind_probe: break;
            }
        }
        p += 20 + static_cast<std::size_t>(length);
    }
    FUZZ_CHECK(unknown.empty() || unknown_written, "written configuration: none of the %zu bytes of records of no variable",
               unknown.size());
    const bool bound = values[bindings_index].kept || !values[bindings_index].bindings.empty();
    const bool remembered = values[receiver_index].kept || !values[receiver_index].receiver.empty();
    FUZZ_CHECK(order.size() == static_cast<std::size_t>(def_count - (bound ? 0 : 1) - (remembered ? 0 : 1)),
               "written configuration has %zu records", order.size());
    // The fourteen in the reverse of their construction order, then the bindings, then the receiver.
    int expected_next = bindings_index - 1;
    bool receiver_written = false;
    for (int k : order) {
        if (k == probe_index) continue;
        if (k == bindings_index) {
            FUZZ_CHECK(expected_next == -1, "written configuration: the bindings come before %s", g_defs[expected_next].name);
            FUZZ_CHECK(!receiver_written, "written configuration: the remembered receiver comes before the bindings");
            continue;
        }
        if (k == receiver_index) {
            FUZZ_CHECK(expected_next == -1, "written configuration: the remembered receiver comes before %s",
                       g_defs[expected_next].name);
            receiver_written = true;
            continue;
        }
        FUZZ_CHECK(k == expected_next, "written configuration: %s where %s was due", g_defs[k].name,
                   g_defs[expected_next].name);
        --expected_next;
    }
}

void check_defaults() {
    reset_settings_to_defaults();
    // The kavu page's reset keeps the bindings (the Buttons page's reset clears them) and the remembered
    // receiver.
    cfg_bindings.clear();
    forget_receiver();
    set_follow_receiver(true);
    const std::vector<value_t> defaults = default_values();
    for (int k = 0; k < setting_count; ++k)
        FUZZ_CHECK(same_value(g_defs[k].kind, read_actual(k), defaults[k]), "after the reset %s holds %s", g_defs[k].name,
                   describe(g_defs[k].kind, read_actual(k)).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (setting_def& d : g_defs) parse_guid(d.guid_text, d.guid);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    split_mix rng(fnv1a(data, size));
    check_defaults();
    const std::vector<value_t> priors = random_values(rng);
    const bool consume_on_failure = rng.next() & 1;
    byte_vector unknown;
    const std::vector<value_t> loaded = load_and_check(data, size, priors, consume_on_failure, "fuzzed", unknown);

    memory_sink sink;
    abort_never abort;
    cfg_var::config_write(&sink, abort);
    check_written(sink.bytes, loaded, unknown);

    // Read back over the defaults: every setting takes its written value again, and the save after it
    // is the same bytes.
    byte_vector unknown_again;
    const std::vector<value_t> again = load_and_check(sink.bytes.data(), sink.bytes.size(), default_values(),
                                                      consume_on_failure, "written", unknown_again);
    memory_sink second;
    cfg_var::config_write(&second, abort);
    FUZZ_CHECK(second.bytes == sink.bytes, "the save after reading a save back is %zu bytes, the save was %zu",
               second.bytes.size(), sink.bytes.size());
    for (int k = 0; k < setting_count; ++k)
        FUZZ_CHECK(same_value(g_defs[k].kind, again[k], loaded[k]), "%s reads back as %s, was written as %s", g_defs[k].name,
                   describe(g_defs[k].kind, again[k]).c_str(), describe(g_defs[k].kind, loaded[k]).c_str());
    return 0;
}
