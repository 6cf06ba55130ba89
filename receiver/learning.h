// Learning mode: the command whose code the next complete window is stored for.
#pragma once
#include <cstdint>

// 0 when not learning, 1 ... 11 the command being learned (see the learn buttons on the page).
extern std::int32_t g_learning_target;

// Sets the learning target from the page's learn buttons; run by the page's refresh while enabled.
void learning_step();
// Stores the window into the target's slot, releases its learn button and tells the page.
void capture_learned_code();
