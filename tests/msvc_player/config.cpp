#include "config.h"

#include "report.h"

// The GUID's fields are written low byte first, so a Data2 of 0x1234 becomes 34 12, and Data4 is
// copied as it stands. A record takes 20 bytes plus its payload.
void append_record(byte_buffer& out, const GUID& guid, const void* payload, size_t length) {
    out.append_u32(guid.Data1);
    out.append_byte(static_cast<unsigned char>(guid.Data2));
    out.append_byte(static_cast<unsigned char>(guid.Data2 >> 8));
    out.append_byte(static_cast<unsigned char>(guid.Data3));
    out.append_byte(static_cast<unsigned char>(guid.Data3 >> 8));
    out.append(guid.Data4, 8);
    out.append_u32(static_cast<unsigned int>(length));
    out.append(payload, length);
}

void append_int(byte_buffer& out, const GUID& guid, int value) {
    unsigned char bytes[4];
    // The value is made unsigned before the shift, so negative numbers give their two's complement
    // bytes. 350, which is 0x15E, becomes 5E 01 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(static_cast<unsigned int>(value) >> (8 * i));
    append_record(out, guid, bytes, 4);
}

void append_bool(byte_buffer& out, const GUID& guid, bool value) {
    const unsigned char byte = value ? 1 : 0;
    append_record(out, guid, &byte, 1);
}

// The terminating zero is not stored: "COM4" gives a length of 4 and a record of 24 bytes. The
// text may be empty but not null.
void append_text(byte_buffer& out, const GUID& guid, const char* text) { append_record(out, guid, text, strlen(text)); }

namespace {
unsigned int get_u32(const unsigned char* in) {
    // Each byte is widened to unsigned before its shift, as a byte of 0x80 or more moved up by 24
    // would not fit a signed int.
    return static_cast<unsigned int>(in[0]) | static_cast<unsigned int>(in[1]) << 8 |
           static_cast<unsigned int>(in[2]) << 16 | static_cast<unsigned int>(in[3]) << 24;
}

GUID get_guid(const unsigned char* in) {
    GUID g;
    g.Data1 = get_u32(in);
    g.Data2 = static_cast<unsigned short>(in[4] | in[5] << 8);
    g.Data3 = static_cast<unsigned short>(in[6] | in[7] << 8);
    memcpy(g.Data4, in + 8, 8);
    return g;
}
}  // namespace

// True only if the data ends exactly at the end of a record, so empty data is true with a count of
// 0. On false, count still tells how many whole records were stored before the trouble.
bool parse_records(const byte_buffer& data, record_view* records, int max, int* count) {
    *count = 0;
    size_t at = 0;
    while (data.size() - at >= 20) {
        const size_t length = get_u32(data.data() + at + 16);
        // The length is compared with what is left instead of being added to at, where a huge
        // value could wrap. With 24 bytes and a length of 5, only 4 are left and the record is
        // refused. This also keeps at within the data, so the subtraction in the loop's condition
        // cannot wrap.
        if (length > data.size() - at - 20 || *count == max) return false;
        records[*count] = {get_guid(data.data() + at), data.data() + at + 20, length};
        ++*count;
        at += 20 + length;
    }
    return at == data.size();
}

// If a GUID occurs twice, the first record wins.
const record_view* find_record(const record_view* records, int count, const GUID& guid) {
    for (int i = 0; i < count; ++i)
        if (records[i].guid == guid) return &records[i];
    return nullptr;
}

// On failure value is left as it was.
bool record_int(const record_view* records, int count, const GUID& guid, const char* name, int* value) {
    const record_view* r = find_record(records, count, guid);
    if (!r) return fail("the configuration has no record for %s", name);
    if (r->length != 4) return fail("the record for %s holds %I64u bytes, expected 4", name, static_cast<unsigned long long>(r->length));
    *value = static_cast<int>(get_u32(r->payload));
    return true;
}

void settings_values::change_all() {
    for (size_t i = 0; i < ircodes_bytes; ++i) ircodes[i] = static_cast<unsigned char>(i + 1);
    commanddelay = 350;
    startupdelay = 10;
    codelength = 6;
    rts = false;
    dtr = false;
    handshake = 2;
    stopbits = 2;
    databits = 7;
    parity = 1;
    port = "COM4";
    initstring = "HELLO";
    // The length is kept by hand beside the text and decides how many bytes are stored, so it has
    // to change with the literal.
    initstring_length = 5;
    baudrate = 115200;
    enabled = true;
}

void append_settings(byte_buffer& out, const settings_values& v, record_order order) {
    // Each record gets its own buffer first, so that the loop at the end can write them forwards
    // or, for the other order, from the last index down to 0.
    byte_buffer records[setting_count];
    append_record(records[0], setting::ircodes, v.ircodes, ircodes_bytes);
    append_int(records[1], setting::commanddelay, v.commanddelay);
    append_int(records[2], setting::startupdelay, v.startupdelay);
    append_int(records[3], setting::codelength, v.codelength);
    append_bool(records[4], setting::rts, v.rts);
    append_bool(records[5], setting::dtr, v.dtr);
    append_int(records[6], setting::handshake, v.handshake);
    append_int(records[7], setting::stopbits, v.stopbits);
    append_int(records[8], setting::databits, v.databits);
    append_int(records[9], setting::parity, v.parity);
    append_text(records[10], setting::port, v.port);
    append_record(records[11], setting::initstring, v.initstring, v.initstring_length);
    append_int(records[12], setting::baudrate, v.baudrate);
    append_bool(records[13], setting::enabled, v.enabled);
    for (int i = 0; i < setting_count; ++i)
        out.append_copy(records[order == record_order::as_written ? i : setting_count - 1 - i]);
}

bool expect_config(const char* what, const byte_buffer& expected, const byte_buffer& got) {
    // Both tables stay below a page on x64 too: msvcrt.dll has no stack probe (__chkstk) to link.
    constexpr int max = 32;
    record_view want[max];
    record_view have[max];
    int want_count = 0;
    int have_count = 0;
    parse_records(expected, want, max, &want_count);
    if (!parse_records(got, have, max, &have_count))
        return fail("%s: %I64u bytes that do not split into whole records (%d records, then a cut one)", what,
                    static_cast<unsigned long long>(got.size()), have_count);
    bool ok = true;
    // Records are compared by position up to the shorter count, so the same records in another
    // order fail. The length is tested before memcmp, which then never reads past the shorter
    // payload.
    for (int i = 0; i < want_count && i < have_count; ++i) {
        if (want[i].guid != have[i].guid) {
            ok = fail("%s: record %d is %s, expected %s", what, i + 1, format_guid(have[i].guid).text,
                      format_guid(want[i].guid).text);
        } else if (want[i].length != have[i].length ||
                   memcmp(want[i].payload, have[i].payload, want[i].length) != 0) {
            ok = fail("%s: record %d (%s) holds %I64u bytes that differ from the %I64u expected", what, i + 1,
                      format_guid(want[i].guid).text, static_cast<unsigned long long>(have[i].length),
                      static_cast<unsigned long long>(want[i].length));
        }
    }
    if (want_count != have_count) ok = fail("%s: %d records, expected %d", what, have_count, want_count);
    if (expected.size() != got.size())
        ok = fail("%s: %I64u bytes, expected %I64u", what, static_cast<unsigned long long>(got.size()),
                  static_cast<unsigned long long>(expected.size()));
    return ok;
}

void append_bindings_payload(byte_buffer& out, const binding_value* items, int count, unsigned version) {
    out.append_u32(version);
    out.append_u32(static_cast<unsigned int>(count));
    for (int i = 0; i < count; ++i) {
        const binding_value& b = items[i];
        out.append(b.code, 8);
        out.append_byte(b.kind);
        out.append_byte(b.slot);
        out.append_byte(b.flags);
        out.append_byte(0);
        out.append_u32(b.command.Data1);
        out.append_byte(static_cast<unsigned char>(b.command.Data2));
        out.append_byte(static_cast<unsigned char>(b.command.Data2 >> 8));
        out.append_byte(static_cast<unsigned char>(b.command.Data3));
        out.append_byte(static_cast<unsigned char>(b.command.Data3 >> 8));
        out.append(b.command.Data4, 8);
    }
}
