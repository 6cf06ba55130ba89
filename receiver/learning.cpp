#include "receiver/learning.h"

#include "host/console.h"
#include "receiver/code_window.h"
#include "receiver/dispatch.h"
#include "settings/settings.h"

#include <cstring>

std::int32_t g_learning_target = 0;

// Targets and slots differ in two pairs: next random and previous (targets 5, 6 fill slots 5, 4) and
// forward and backward (targets 7, 8 fill slots 7, 6).
const learn_command learn_commands[learn_command_count] = {
    {1011, 1, t_ircodes::play, "foo_kavu: learning play button..."},
    {1013, 3, t_ircodes::stop, "foo_kavu: learning stop button..."},
    {1012, 2, t_ircodes::pause, "foo_kavu: learning pause button..."},
    {1015, 4, t_ircodes::next, "foo_kavu: learning next track button..."},
    {1016, 5, t_ircodes::next_random, "foo_kavu: learning next random track button..."},
    {1014, 6, t_ircodes::previous, "foo_kavu: learning previous track button..."},
    {1027, 8, t_ircodes::seek_backward, "foo_kavu: learning backward seek button..."},
    {1026, 7, t_ircodes::seek_forward, "foo_kavu: learning forward seek button..."},
    {1017, 9, t_ircodes::volume_up, "foo_kavu: learning volume up button..."},
    {1018, 10, t_ircodes::volume_down, "foo_kavu: learning volume down button..."},
    {1019, 11, t_ircodes::mute, "foo_kavu: learning mute button..."},
};

namespace {

bool no_button_checked(int) { return false; }
void no_button(int) {}
void no_message() {}

void print_learning_off() { host_log::print("foo_kavu: learning mode off"); }

struct held_press {
    std::uint8_t code[code_window_t::storage_size];
    std::uint32_t last_at;  // the tick count of its last arrival
    bool on;
};
held_press g_held = {{0, 0, 0, 0, 0, 0, 0, 0}, 0, false};

// Zeros are no code and are never held. Only the code's bytes are kept: a longer code length set
// later compares zeros beyond them, not what an earlier press left.
void hold_press(const std::uint8_t* code, std::uint32_t now) {
    if (!holds_code(code)) return;
    std::memset(g_held.code, 0, sizeof g_held.code);
    std::memcpy(g_held.code, code, effective_code_length());
    g_held.last_at = now;
    g_held.on = true;
}

}  // namespace

bool held_press_goes_on(std::uint32_t now) {
    if (!g_held.on) return false;
    if (std::memcmp(g_code_window.storage, g_held.code, effective_code_length()) != 0) return false;
    if (now - g_held.last_at > command_delay_ms()) {
        g_held.on = false;
        return false;
    }
    g_held.last_at = now;
    return true;
}

void forget_held_press() { g_held.on = false; }

bool is_held_press(const std::uint8_t* code, std::uint32_t now) {
    return g_held.on && g_held.last_at == now && std::memcmp(code, g_held.code, effective_code_length()) == 0;
}

constexpr learning_page_seams no_learning_page = {no_button_checked, no_button, no_message};
learning_page_seams g_learning_page = no_learning_page;

const learn_command* find_learn_command(std::int32_t target) {
    for (const learn_command& command : learn_commands)
        if (command.target == target) return &command;
    return nullptr;
}

void learning_step() {
    if (g_learning_target != 0) print_learning_off();
    g_learning_target = 0;
    for (const learn_command& command : learn_commands) {
        if (g_learning_page.learn_button_checked && g_learning_page.learn_button_checked(command.button_id)) {
            g_learning_target = command.target;
            host_log::print(command.line);
        }
    }
    // The code is collected from an empty window.
    if (g_learning_target != 0) clear_code_window();
}

void capture_learned_code() {
    const learn_command* command = find_learn_command(g_learning_target);
    if (!command) return;

    t_ircodes codes = cfg_ircodes;
    // The learned bytes stay in the window; the command delay from now keeps them from firing at once,
    // and the held press keeps its repeats from firing the command just learned.
    const std::uint32_t now = g_receiver_seams.tick_count();
    g_last_command_time = now;
    hold_press(g_code_window.storage, now);
    // Zeros are what a slot never learned holds (and what a line break delivers): such a code would
    // never fire, so the slot keeps the code it had. Otherwise only the code's bytes are stored; the
    // rest of the slot keeps what it held.
    if (holds_code(g_code_window.storage))
        std::memcpy(codes.slots[command->slot], g_code_window.storage, effective_code_length());
    else
        host_log::print("foo_kavu: the code that arrived is all zeros, which cannot be told from no code; it is not used");
    if (g_learning_page.release_learn_button) g_learning_page.release_learn_button(command->button_id);
    cfg_ircodes = codes;
    // The page's refresh, run before this returns, ends learning.
    if (g_learning_page.send_learned_message) g_learning_page.send_learned_message();
}

void end_learning() {
    if (g_learning_target != 0) print_learning_off();
    g_learning_target = 0;
}

bool g_learning_binding = false;

namespace {
void no_code_learned(const std::uint8_t*, std::uint32_t) {}
}  // namespace

constexpr binding_learning_seams no_binding_learning = {no_code_learned};
binding_learning_seams g_binding_learning = no_binding_learning;

void start_binding_learning() {
    g_learning_binding = true;
    clear_code_window();
}

void capture_binding_code() {
    if (!g_learning_binding) return;
    g_learning_binding = false;
    const std::uint32_t now = g_receiver_seams.tick_count();
    g_last_command_time = now;
    std::uint8_t code[code_window_t::storage_size] = {};
    const std::uint32_t length = effective_code_length();
    std::memcpy(code, g_code_window.storage, length);
    // Its repeats fire nothing, whether the page learns again or not.
    hold_press(code, now);
    // The learned bytes must not fire once learning is off: the window starts empty again.
    clear_code_window();
    if (!holds_code(code)) {
        host_log::print("foo_kavu: the code that arrived is all zeros, which cannot be told from no code; it is not used");
        if (g_binding_learning.code_learned) g_binding_learning.code_learned(nullptr, length);
        return;
    }
    if (g_binding_learning.code_learned) g_binding_learning.code_learned(code, length);
}

void end_binding_learning() { g_learning_binding = false; }
