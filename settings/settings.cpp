#include "settings/settings.h"

#include "settings/bindings.h"
#include "settings/receiver_identity.h"

// All fourteen live in this one file so that they are constructed in this order (and linked into the
// lists in it); the stored configuration therefore lists them from cfg_ircodes back to cfg_enabled.

namespace {

// Used by both the constructors and the reset, so the two cannot drift apart. Being compile-time
// constants, they are ready before the constructors below run.
constexpr bool default_enabled = false;
constexpr int default_baudrate = 9600;
constexpr char default_initstring[] = "IR";
constexpr char default_port[] = "COM1";
constexpr int default_parity = 0;    // none
constexpr int default_databits = 8;
constexpr int default_stopbits = 0;  // one
constexpr int default_handshake = 0; // none
constexpr bool default_dtr = true;
constexpr bool default_rts = true;
constexpr int default_codelength = 4;
constexpr int default_startupdelay = 50;    // ms
constexpr int default_commanddelay = 200;   // ms

// {F7047F33-A595-4B15-8AE1-70629E4F9C79}
constexpr GUID guid_enabled = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x79}};
// {66D9E027-A2BB-4FEB-BF2B-5B726BEDF845}
constexpr GUID guid_baudrate = {0x66d9e027, 0xa2bb, 0x4feb, {0xbf, 0x2b, 0x5b, 0x72, 0x6b, 0xed, 0xf8, 0x45}};
// {CA0E104C-D972-4530-9071-957C2AB5371A}
constexpr GUID guid_initstring = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1a}};
// {CA0E104C-D972-4530-9071-957C2AB5371B}
constexpr GUID guid_port = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1b}};
// {CA0E104C-D972-4530-9071-957C2AB5371C}
constexpr GUID guid_parity = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1c}};
// {CA0E104C-D972-4530-9071-957C2AB5371D}
constexpr GUID guid_databits = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1d}};
// {CA0E104C-D972-4530-9071-957C2AB5371E}
constexpr GUID guid_stopbits = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1e}};
// {CA0E104C-D972-4530-9071-957C2AB5371F}
constexpr GUID guid_handshake = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1f}};
// {F7047F33-A595-4B15-8AE1-70629E4F9C78}
constexpr GUID guid_dtr = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x78}};
// {F7047F33-A595-4B15-8AE1-70629E4F9C77}
constexpr GUID guid_rts = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x77}};
// {F7047F33-A595-4B15-8AE1-70629E4F9C76}
constexpr GUID guid_codelength = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x76}};
// {F7047F33-A595-4B15-8AE1-70629E4F9C75}
constexpr GUID guid_startupdelay = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x75}};
// {F7047F33-A595-4B15-8AE1-70629E4F9C74}
constexpr GUID guid_commanddelay = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x74}};
// {CA0E104C-D972-4530-9071-957C2AB53719}
constexpr GUID guid_ircodes = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x19}};

// {61C58C9C-7407-464D-A2C3-E96251B7774A}
constexpr GUID guid_bindings = {0x61c58c9c, 0x7407, 0x464d, {0xa2, 0xc3, 0xe9, 0x62, 0x51, 0xb7, 0x77, 0x4a}};
// {B1D8CD59-3821-45FB-8ADF-E1EBA73D0748}
constexpr GUID guid_receiver = {0xb1d8cd59, 0x3821, 0x45fb, {0x8a, 0xdf, 0xe1, 0xeb, 0xa7, 0x3d, 0x07, 0x48}};

}  // namespace

// Constructed before the fourteen, so that they are linked in last and their records (when there are
// any) come after theirs: an older build that reads up to its own records finds them where they were.
// The remembered receiver, newer, comes after the bindings.
cfg_receiver_t cfg_receiver(guid_receiver);
cfg_bindings_t cfg_bindings(guid_bindings);

// The GUID is the only link between a setting and its stored record. If it changed, config_read
// would skip the old record as unknown and the setting would keep its default.
cfg_int_t<bool> cfg_enabled(guid_enabled, default_enabled);
// Stored as four bytes, low byte first: 9600 is 0x2580, so the payload is 80 25 00 00 and the
// record takes 16 + 4 + 4 = 24 bytes.
cfg_int_t<int> cfg_baudrate(guid_baudrate, default_baudrate);
cfg_string cfg_initstring(guid_initstring, default_initstring);
cfg_string cfg_port(guid_port, default_port);
cfg_int_t<int> cfg_parity(guid_parity, default_parity);
cfg_int_t<int> cfg_databits(guid_databits, default_databits);
cfg_int_t<int> cfg_stopbits(guid_stopbits, default_stopbits);
cfg_int_t<int> cfg_handshake(guid_handshake, default_handshake);
cfg_int_t<bool> cfg_dtr(guid_dtr, default_dtr);
cfg_int_t<bool> cfg_rts(guid_rts, default_rts);
cfg_int_t<int> cfg_codelength(guid_codelength, default_codelength);
cfg_int_t<int> cfg_startupdelay(guid_startupdelay, default_startupdelay);
cfg_int_t<int> cfg_commanddelay(guid_commanddelay, default_commanddelay);
// The stored form is the struct's memory, so its layout must stay as it is. A stored record
// shorter than the struct leaves the table unchanged, and the surplus of a longer one is skipped.
cfg_struct_t<t_ircodes> cfg_ircodes(guid_ircodes, t_ircodes{});

// Changes the values in memory only; stored records stay as they are until the next config_write.
void reset_settings_to_defaults() {
    cfg_enabled = default_enabled;
    cfg_baudrate = default_baudrate;
    // Needs memory for the copy, unlike the plain assignments: if that runs out, the old text
    // stays while the numeric settings still change.
    cfg_initstring.set_string(default_initstring);
    cfg_port.set_string(default_port);
    cfg_parity = default_parity;
    cfg_databits = default_databits;
    cfg_stopbits = default_stopbits;
    cfg_handshake = default_handshake;
    cfg_dtr = default_dtr;
    cfg_rts = default_rts;
    cfg_codelength = default_codelength;
    cfg_startupdelay = default_startupdelay;
    cfg_commanddelay = default_commanddelay;
    cfg_ircodes = t_ircodes{};
}
