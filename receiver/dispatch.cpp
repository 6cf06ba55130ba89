#include "receiver/dispatch.h"

#include "host/console.h"
#include "host/host_api.h"
#include "host/playback_control.h"
#include "receiver/code_window.h"
#include "receiver/learning.h"
#include "settings/settings.h"

namespace {

// The receiver's answer to the init string.
constexpr std::uint8_t reply_first = 0x4F;   // 'O'
constexpr std::uint8_t reply_second = 0x4B;  // 'K'

void toggle_pause(playback_control& playback) { playback.pause(!playback.is_paused()); }

// Play resumes a paused player rather than starting the track again.
void play(playback_control& playback) {
    if (playback.is_paused())
        toggle_pause(playback);
    else
        playback.start(playback_control::track_command_play, false);
}
void stop(playback_control& playback) { playback.stop(); }
void next(playback_control& playback) { playback.start(playback_control::track_command_next, false); }
void next_random(playback_control& playback) { playback.start(playback_control::track_command_rand, false); }
void previous(playback_control& playback) { playback.start(playback_control::track_command_prev, false); }
void seek_backward(playback_control& playback) { playback.playback_seek_delta(-5.0); }
void seek_forward(playback_control& playback) { playback.playback_seek_delta(5.0); }
void volume_up(playback_control& playback) { playback.volume_up(); }
void volume_down(playback_control& playback) { playback.volume_down(); }
void mute(playback_control& playback) { playback.volume_mute_toggle(); }

struct command_row {
    unsigned slot;
    const char* line;
    void (*action)(playback_control&);
    // One-shot commands start the command delay; seek and volume repeat with every code.
    bool one_shot;
};

// In comparison order, which is not slot order: when two slots hold the same code the earlier row
// wins, so pause is tried second to last and next random before previous.
const command_row dispatch_table[] = {
    {t_ircodes::play, "foo_kavu: play command received", play, true},
    {t_ircodes::stop, "foo_kavu: stop command received", stop, true},
    {t_ircodes::next, "foo_kavu: next track command received", next, true},
    {t_ircodes::next_random, "foo_kavu: next random track command received", next_random, true},
    {t_ircodes::previous, "foo_kavu: previous track command received", previous, true},
    {t_ircodes::seek_backward, "foo_kavu: seek backward command received", seek_backward, false},
    {t_ircodes::seek_forward, "foo_kavu: seek forward command received", seek_forward, false},
    {t_ircodes::volume_up, "foo_kavu: volume up command received", volume_up, false},
    {t_ircodes::volume_down, "foo_kavu: volume down command received", volume_down, false},
    {t_ircodes::pause, "foo_kavu: pause command received", toggle_pause, true},
    {t_ircodes::mute, "foo_kavu: mute command received", mute, true},
};

const command_row* matching_row() {
    for (const command_row& row : dispatch_table)
        if (code_window_matches(row.slot)) return &row;
    return nullptr;
}

// The lookup throws when the player has no playback control or more than one. Nothing may leave the
// window procedure, so a failed lookup is simply the end of this notification.
bool find_playback_control(service_ptr_t<playback_control>& out) {
    if (!g_foobar2000_api) return false;
    try {
        standard_api_create_t(out);
    } catch (...) {
        return false;
    }
    return static_cast<bool>(out);
}

// The command delay as it is used: a field that takes whatever is pasted, or a damaged configuration,
// can hold any number. Compared as the unsigned tick difference, a negative one (0xFFFFFFFF for -1)
// or a huge one would hold back every code for good after a port open (the last command time is 0
// then): the remote would be dead while learning still works. So a negative delay is none, and no
// delay is longer than this.
constexpr std::uint32_t max_command_delay_ms = 10000;

std::uint32_t command_delay_ms() {
    const int stored = cfg_commanddelay;
    if (stored <= 0) return 0;
    const std::uint32_t delay = static_cast<std::uint32_t>(stored);
    return delay < max_command_delay_ms ? delay : max_command_delay_ms;
}

bool reply_at_start() {
    return g_code_window.storage[0] == reply_first && g_code_window.storage[1] == reply_second;
}

}  // namespace

void handle_port_notification() {
    // Looked up once per notification, before the first byte is read. Without it nothing is read:
    // the bytes stay queued in the port.
    service_ptr_t<playback_control> playback;
    if (!find_playback_control(playback)) return;

    bool ended_early = false;
    for (;;) {
        std::uint8_t byte = 0;
        if (g_receiver_seams.read_byte(&byte) == 0) break;
        append_code_byte(byte);

        // While learning the bytes are only collected; the capture below takes them.
        if (g_learning_target != 0) continue;

        // Unsigned difference, so the test holds across the tick count's wrap. A code within the
        // delay stays in the window and slides on.
        const std::uint32_t now = g_receiver_seams.tick_count();
        if (now - g_last_command_time <= command_delay_ms()) continue;

        // Positions 0 and 1 whatever the length: with code length 1 position 1 is whatever an
        // earlier, longer window left there.
        if (!ok_received && reply_at_start()) {
            ok_received = true;
            host_log::print("foo_kavu: OK received");
            clear_code_window();
            ended_early = true;
            break;
        }

        const command_row* row = matching_row();
        if (!row) continue;
        host_log::print(row->line);
        row->action(*playback.get());
        clear_code_window();
        g_last_command_time = row->one_shot ? g_receiver_seams.tick_count() : 0;
        // The rest of the burst waits for the next notification.
        ended_early = true;
        break;
    }

    // The listener reports only new arrivals, so when a whole burst came in at once nothing would
    // bring that next notification until the remote sends again: codes pressed in quick succession
    // would be left in the port. Ask for it here; with nothing left it reads 0 bytes and ends.
    if (ended_early && g_receiver_seams.notify_again) g_receiver_seams.notify_again();

    if (g_learning_target != 0 && g_code_window.length == effective_code_length()) capture_learned_code();
}
