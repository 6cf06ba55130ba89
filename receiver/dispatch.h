// Handling of one port notification: drain the waiting bytes into the code window, recognise the
// receiver's "OK" reply, match codes in the dispatch order and call the player's playback control.
#pragma once
#include <cstdint>

// What the dispatch needs from the platform, so the same logic also runs natively (fuzzing) and with
// a controlled clock in tests. The defaults are GetTickCount, the port object's one-byte read and a
// port notification posted to the receiver window.
struct receiver_seams {
    std::uint32_t (*tick_count)();
    // Reads one waiting byte into *byte; returns the number of bytes read, 0 when none is waiting.
    std::uint32_t (*read_byte)(std::uint8_t* byte);
    // Asks for one more notification; may be null.
    void (*notify_again)();
};
extern receiver_seams g_receiver_seams;

void handle_port_notification();

// --- the user's bindings, compared after the eleven ---------------------------------------------------

struct t_binding;
class playback_control;
// The first binding, in list order, whose code the window holds; null when none does.
const t_binding* matching_binding();
// Whether firing the binding starts the command delay: one of the eleven as its row does, a main-menu
// command unless it repeats while held.
bool binding_starts_delay(const t_binding& binding);
// Does what the binding is bound to: one of the eleven as its row does (its line, its action), or the
// player's main-menu command on this thread. Taken by value: the command may run a modal loop in
// which the list of bindings changes.
void fire_binding(t_binding binding, playback_control& playback);

// Told of each code as it arrives outside learning, with what it fires: a rule of the eleven, a
// binding, or neither (nothing, or held back by the command delay). Null unless the Buttons page is
// open.
struct command_rule;
extern void (*g_code_arrived)(const std::uint8_t* code, std::uint32_t length, const command_rule* rule,
                              const t_binding* binding);
