// The code window: the most recent bytes from the receiver, oldest at position 0, and the receiving
// state around it. Touched only on the player's main thread.
#pragma once
#include <cstdint>

struct code_window_t {
    static constexpr std::uint32_t storage_size = 8;
    std::uint8_t storage[storage_size];
    std::uint32_t length;    // valid bytes, 0 ... capacity
    std::uint32_t capacity;  // bytes kept, 1 ... 8
};

extern code_window_t g_code_window;
// GetTickCount() of the last one-shot command (0 after seek and volume commands, and at each open).
extern std::uint32_t g_last_command_time;
// Whether the receiver's "OK" reply has been seen since the port was last opened.
extern bool ok_received;

void clear_code_window();
void drop_oldest_code_byte();
// Takes the receiver's "OK" (positions 0 and 1) out of the window and keeps what came after it: a port
// opened while a code was on its way has that code's tail before the reply, and the next code's first
// bytes have pushed it out by the time "OK" stands at the start.
void drop_reply_from_code_window();
void append_code_byte(std::uint8_t byte);
// Whether the first n bytes, n the code length, are a code (of a slot of cfg_ircodes, or the window's
// storage): all zeros is what a slot never learned holds, and cannot be told from it.
bool holds_code(const std::uint8_t* bytes);
// Storage positions 0 ... n-1 against the first n bytes of a slot of cfg_ircodes, n the code length;
// never true for a slot that holds no code.
bool code_window_matches(unsigned slot);

// The number of bytes that one code has, from cfg_codelength: the stored value when it is 1 to 8. A
// damaged configuration can hold anything (0, negative, 9 and more); those are taken as 8, the most
// the window and a slot hold, so no comparison or capture reaches beyond them. A port open sets the
// window's capacity to this value too.
std::uint32_t effective_code_length();

// --- the receiver's rule, which the dispatch follows (and kavu-monitor, to show what it will do) ----

// A command: its slot of cfg_ircodes, its name (as the tools call it), its console line, and whether
// it starts the command delay (one-shot commands do; seek and volume repeat with every code).
struct command_rule {
    unsigned slot;
    const char* name;
    const char* line;
    bool one_shot;
};
// In comparison order, which is not slot order: when two slots hold the same code the earlier rule
// wins, so pause is tried second to last and next random before previous.
extern const command_rule command_rules[11];

// What the window comes to after a byte was appended, outside learning mode, at the tick count now:
// held back within the command delay after a one-shot command; the receiver's "OK" reply while it
// has not been seen since the port was opened; the first command whose code the window holds; or
// nothing yet. Changes nothing: the caller empties the window and keeps the time.
struct window_verdict {
    enum kind { nothing, held_back, reply, command } what;
    const command_rule* rule;  // for a command
};
window_verdict judge_code_window(std::uint32_t now);

// The command delay as it is used: a negative stored delay is none, and none is longer than ten
// seconds, so a pasted or damaged value cannot silence the remote.
std::uint32_t command_delay_ms();
