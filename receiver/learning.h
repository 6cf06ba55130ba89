// Learning mode: the command whose code the next complete window is stored for.
#pragma once
#include <cstdint>

// 0 when not learning, 1 ... 11 the command being learned (see the learn buttons on the page).
extern std::int32_t g_learning_target;

// One learn button of the page: the target it sets, the slot of cfg_ircodes that the capture fills
// and the line printed when learning starts.
struct learn_command {
    int button_id;
    std::int32_t target;
    unsigned slot;
    const char* line;
};
constexpr unsigned learn_command_count = 11;
// In the order the learning step looks at the buttons; a later checked button overrides an earlier one.
extern const learn_command learn_commands[learn_command_count];
// The entry for a learning target, null for 0 and anything outside 1 ... 11.
const learn_command* find_learn_command(std::int32_t target);

// How learning reaches the page's window. The page installs these while its window exists; the
// defaults stand for no page: no button is checked and nothing is sent.
struct learning_page_seams {
    bool (*learn_button_checked)(int button_id);  // BM_GETCHECK gives BST_CHECKED
    void (*release_learn_button)(int button_id);  // BM_SETCHECK with BST_UNCHECKED
    void (*send_learned_message)();               // SendMessageW(page, WM_USER + 1, 0, 0)
};
extern learning_page_seams g_learning_page;
// The default table, for putting it back when the page goes away.
extern const learning_page_seams no_learning_page;

// Sets the learning target from the page's learn buttons; run by the page's refresh while enabled.
void learning_step();
// Stores the window into the target's slot, releases its learn button and tells the page.
void capture_learned_code();
// Ends learning mode without looking at any button, e.g. when the page's window is destroyed.
void end_learning();

// --- the press that a capture took ------------------------------------------------------------------

// A remote repeats its code every ~110 ms while the button is down. After a capture (of either page),
// the same code within the command delay of its last arrival is that press still held, however long it
// lasts: it fires nothing, and each such arrival moves the last arrival on. A later arrival ends it.
// Answers whether the window, with a byte just appended at the tick count now, holds the held code.
bool held_press_goes_on(std::uint32_t now);
// No press is held any more (a fresh load).
void forget_held_press();
// Whether the code (code length bytes) is the held press's, last arrived at this very tick count: what
// the Buttons page shows for a repeat that fired nothing.
bool is_held_press(const std::uint8_t* code, std::uint32_t now);

// --- learning a binding (the Buttons page) -------------------------------------------------------------

// While on, the bytes are collected as for a learn button, and the complete window goes to the Buttons
// page instead of a slot. The kavu page's learning comes first: this one captures only while no learn
// button's target is set.
extern bool g_learning_binding;

// How the capture reaches the Buttons page; the default (no page) takes nothing.
struct binding_learning_seams {
    // The learned code (code length bytes), or null when what arrived was all zeros.
    void (*code_learned)(const std::uint8_t* code, std::uint32_t length);
};
extern binding_learning_seams g_binding_learning;
extern const binding_learning_seams no_binding_learning;

// Starts collecting from an empty window.
void start_binding_learning();
// Hands the window to the page, starts the command delay (as a learn button's capture does) and ends this
// learning; the page may start it again from inside code_learned (a second press).
void capture_binding_code();
void end_binding_learning();
