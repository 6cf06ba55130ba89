// The component's stored configuration as the player keeps it: records of a 16-byte GUID (standard
// byte layout), a 32-bit little-endian payload length and the payload.
#pragma once
#include "buffer.h"
#include "player_sdk.h"

namespace setting {
constexpr GUID enabled = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x79}};
constexpr GUID baudrate = {0x66d9e027, 0xa2bb, 0x4feb, {0xbf, 0x2b, 0x5b, 0x72, 0x6b, 0xed, 0xf8, 0x45}};
constexpr GUID initstring = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1a}};
constexpr GUID port = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1b}};
constexpr GUID parity = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1c}};
constexpr GUID databits = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1d}};
constexpr GUID stopbits = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1e}};
constexpr GUID handshake = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1f}};
constexpr GUID dtr = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x78}};
constexpr GUID rts = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x77}};
constexpr GUID codelength = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x76}};
constexpr GUID startupdelay = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x75}};
constexpr GUID commanddelay = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x74}};
constexpr GUID ircodes = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x19}};
}  // namespace setting

// The slots of the code table, 8 bytes each.
enum ircode_slot { slot_play, slot_pause, slot_stop, slot_next, slot_previous, slot_random, slot_seek_backward,
                   slot_seek_forward, slot_volume_up, slot_volume_down, slot_mute, slot_count };
constexpr size_t ircodes_bytes = 88;

void append_record(byte_buffer& out, const GUID& guid, const void* payload, size_t length);
void append_int(byte_buffer& out, const GUID& guid, int value);
void append_bool(byte_buffer& out, const GUID& guid, bool value);
void append_text(byte_buffer& out, const GUID& guid, const char* text);

struct record_view {
    GUID guid;
    const unsigned char* payload;
    size_t length;
};

// Splits a configuration into its records; false when it does not end at a record's end or holds
// more than max records.
bool parse_records(const byte_buffer& data, record_view* records, int max, int* count);

// The one record of that GUID, or null.
const record_view* find_record(const record_view* records, int count, const GUID& guid);
// The record's payload as a 32-bit little-endian integer; fails when it is not 4 bytes long.
bool record_int(const record_view* records, int count, const GUID& guid, const char* name, int* value);

// The values of the fourteen settings, their defaults to begin with.
struct settings_values {
    unsigned char ircodes[ircodes_bytes] = {0};
    int commanddelay = 200;
    int startupdelay = 50;
    int codelength = 4;
    bool rts = true;
    bool dtr = true;
    int handshake = 0;
    int stopbits = 0;
    int databits = 8;
    int parity = 0;
    const char* port = "COM1";
    // Not terminated: the stored form has no terminator, and a text may be long.
    const char* initstring = "IR";
    size_t initstring_length = 2;
    int baudrate = 9600;
    bool enabled = false;

    // Every setting away from its default.
    void change_all();
};

// The records of all fourteen settings in the order the component writes them (the reverse of the
// order it constructs them in), or in the reverse of that.
enum class record_order { as_written, reversed };
void append_settings(byte_buffer& out, const settings_values& values, record_order order = record_order::as_written);

// With all defaults the component writes 14 records, 409 bytes.
constexpr size_t default_config_bytes = 409;
constexpr int setting_count = 14;

// Compares a written configuration with the expected one record by record, and says where they differ.
bool expect_config(const char* what, const byte_buffer& expected, const byte_buffer& got);

// One binding of the bindings' record: a code bound to a main-menu command (or one of the eleven).
struct binding_value {
    unsigned char code[8];
    unsigned char kind;  // 0 one of the eleven, 1 a main-menu command
    unsigned char slot;
    unsigned char flags;  // 1: repeats while held
    GUID command;
};
// The payload of the bindings' record: version, count, then 28 bytes per binding.
void append_bindings_payload(byte_buffer& out, const binding_value* items, int count, unsigned version = 1);
