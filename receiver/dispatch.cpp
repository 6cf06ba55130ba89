#include "receiver/dispatch.h"

#include <cstring>

#include "host/console.h"
#include "host/host_api.h"
#include "host/menu_commands.h"
#include "host/playback_control.h"
#include "receiver/code_window.h"
#include "receiver/learning.h"
#include "settings/bindings.h"
#include "settings/settings.h"

namespace {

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

// What each command does to the player, by slot of t_ircodes.
void (*const actions[t_ircodes::slot_count])(playback_control&) = {
    play, toggle_pause, stop, next, previous, next_random, seek_backward, seek_forward, volume_up, volume_down, mute,
};
static_assert(t_ircodes::pause == 1 && t_ircodes::next_random == 5 && t_ircodes::mute == 10, "actions in slot order");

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

// The rule of the eleven for a slot.
const command_rule* rule_of_slot(unsigned slot) {
    for (const command_rule& rule : command_rules)
        if (rule.slot == slot) return &rule;
    return nullptr;
}

}  // namespace

void (*g_code_arrived)(const std::uint8_t* code, std::uint32_t length, const command_rule* rule,
                       const t_binding* binding) = nullptr;

namespace {
// Bytes since the last code reported, so that codes are reported as they arrive, one per code length
// of bytes, however the window slides.
std::uint32_t g_unreported_bytes = 0;

void report_arrival(const command_rule* rule, const t_binding* binding) {
    if (!g_code_arrived) return;
    const std::uint32_t length = effective_code_length();
    if (!rule && !binding && g_unreported_bytes < length) return;
    g_unreported_bytes = 0;
    g_code_arrived(g_code_window.storage, length, rule, binding);
}
}  // namespace

const t_binding* matching_binding() {
    const std::uint32_t length = effective_code_length();
    const t_bindings& bindings = cfg_bindings.get_value();
    for (std::uint32_t i = 0; i < bindings.count; ++i) {
        const t_binding& binding = bindings.items[i];
        // As for the eleven: the comparison starts at position 0, and all zeros are no code.
        if (holds_code(binding.code) && std::memcmp(g_code_window.storage, binding.code, length) == 0) return &binding;
    }
    return nullptr;
}

bool binding_starts_delay(const t_binding& binding) {
    if (binding.kind == t_binding::eleven) {
        const command_rule* rule = rule_of_slot(binding.slot);
        return rule && rule->one_shot;
    }
    return !binding.repeats();
}

void fire_binding(t_binding binding, playback_control& playback) {
    if (binding.kind == t_binding::eleven) {
        const command_rule* rule = rule_of_slot(binding.slot);
        if (!rule) return;
        host_log::print(rule->line);
        actions[rule->slot](playback);
        return;
    }
    menu_commands::run(binding.command);
}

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
        if (g_learning_target != 0 || g_learning_binding) continue;
        if (g_code_arrived) ++g_unreported_bytes;

        const std::uint32_t now = g_receiver_seams.tick_count();
        // The press that a capture took, still held: its bytes slide on, as within the command delay.
        if (held_press_goes_on(now)) {
            report_arrival(nullptr, nullptr);
            continue;
        }
        const window_verdict verdict = judge_code_window(now);
        if (verdict.what == window_verdict::reply) {
            g_unreported_bytes = 0;
            ok_received = true;
            host_log::print("foo_kavu: OK received");
            // What came after the reply stays: the next code may have begun.
            drop_reply_from_code_window();
            ended_early = true;
            break;
        }
        if (verdict.what == window_verdict::nothing) {
            // The bindings come after the eleven, in list order.
            const t_binding* bound = matching_binding();
            if (!bound) {
                report_arrival(nullptr, nullptr);
                continue;
            }
            report_arrival(nullptr, bound);
            // A main-menu command may run a modal loop (a dialog) in which codes are dispatched and the
            // list changes: the binding is copied first, and the window and the delay are settled
            // before it runs, so that what a nested dispatch leaves there is kept.
            const t_binding fired = *bound;
            clear_code_window();
            g_last_command_time = binding_starts_delay(fired) ? g_receiver_seams.tick_count() : 0;
            fire_binding(fired, *playback.get());
            ended_early = true;
            break;
        }
        if (verdict.what != window_verdict::command) {
            if (verdict.what == window_verdict::held_back) report_arrival(nullptr, nullptr);
            continue;
        }
        report_arrival(verdict.rule, nullptr);
        host_log::print(verdict.rule->line);
        actions[verdict.rule->slot](*playback.get());
        clear_code_window();
        g_last_command_time = verdict.rule->one_shot ? g_receiver_seams.tick_count() : 0;
        // The rest of the burst waits for the next notification.
        ended_early = true;
        break;
    }

    // The listener reports only new arrivals, so when a whole burst came in at once nothing would
    // bring that next notification until the remote sends again: codes pressed in quick succession
    // would be left in the port. Ask for it here; with nothing left it reads 0 bytes and ends.
    if (ended_early && g_receiver_seams.notify_again) g_receiver_seams.notify_again();

    if (g_learning_target != 0 && g_code_window.length == effective_code_length())
        capture_learned_code();
    else if (g_learning_target == 0 && g_learning_binding && g_code_window.length == effective_code_length())
        capture_binding_code();
}
