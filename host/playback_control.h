// The player's playback control. Only the operations the component calls are named; the others are
// placeholders that keep the named ones at their table positions.
#pragma once
#include "service.h"

// Calls reach the player by table position alone: service_base fills slots 0 to 2, so the first
// operation here is slot 3, and adding, removing or reordering a declaration would send later
// calls to the wrong player function. An object is obtained by looking up class_guid and is given
// back through service_release.
class playback_control : public service_base {
public:
    static const GUID class_guid;

    // The numbers go to the player as a plain int, so they are written out; 4 is skipped, and
    // counting on from prev would give rand the wrong value.
    enum t_track_command : int {
        track_command_play = 1,
        track_command_next = 2,
        track_command_prev = 3,
        track_command_rand = 5,
    };

    virtual void reserved_3() = 0;                                     // 3
    virtual void start(t_track_command command, bool paused) = 0;     // 4
    virtual void stop() = 0;                                           // 5
    virtual void reserved_6() = 0;                                     // 6
    virtual bool is_paused() = 0;                                      // 7
    // Takes the wanted state, so a toggle has to read is_paused first.
    virtual void pause(bool state) = 0;                                // 8
    virtual void reserved_9() = 0;                                     // 9
    virtual void reserved_10() = 0;                                    // 10
    virtual void reserved_11() = 0;                                    // 11
    virtual void reserved_12() = 0;                                    // 12
    virtual void volume_up() = 0;                                      // 13
    virtual void volume_down() = 0;                                    // 14
    virtual void volume_mute_toggle() = 0;                             // 15
    virtual void reserved_16() = 0;                                    // 16
    virtual void playback_seek_delta(double seconds) = 0;              // 17

protected:
    // Protected, so that delete through this interface does not compile.
    ~playback_control() = default;
};
