// The component's fourteen persisted settings. The other subsystems read and assign them directly,
// on the player's main thread.
#pragma once
#include "settings/cfg_var.h"

// The learned command codes: eleven slots of eight bytes, a code's bytes at the start of its slot in
// the order they arrived. A slot never learned holds zeros.
struct t_ircodes {
    enum slot : unsigned {
        play = 0,
        pause = 1,
        stop = 2,
        next = 3,
        previous = 4,
        next_random = 5,
        seek_backward = 6,
        seek_forward = 7,
        volume_up = 8,
        volume_down = 9,
        mute = 10,
    };
    static constexpr unsigned slot_count = 11;
    static constexpr unsigned slot_size = 8;

    unsigned char slots[slot_count][slot_size];
};
static_assert(sizeof(t_ircodes) == 88, "the stored code table is 88 bytes");

extern cfg_int_t<bool> cfg_enabled;
extern cfg_int_t<int> cfg_baudrate;
extern cfg_string cfg_initstring;
extern cfg_string cfg_port;
extern cfg_int_t<int> cfg_parity;
extern cfg_int_t<int> cfg_databits;
extern cfg_int_t<int> cfg_stopbits;
extern cfg_int_t<int> cfg_handshake;
extern cfg_int_t<bool> cfg_dtr;
extern cfg_int_t<bool> cfg_rts;
extern cfg_int_t<int> cfg_codelength;
extern cfg_int_t<int> cfg_startupdelay;
extern cfg_int_t<int> cfg_commanddelay;
extern cfg_struct_t<t_ircodes> cfg_ircodes;

// Puts every setting back to its default, the code table to all zeros (the page's reset).
void reset_settings_to_defaults();
