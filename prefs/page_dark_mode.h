// The player's dark mode for a page dialog, shared by the component's pages.
#pragma once
#include <windows.h>

#include "host/core_dark_mode.h"
#include "host/host_api.h"

// The player paints what is added to its automatic object in its own colours, and follows a switch of
// the mode while the page is open. The calls go to the player, which might destroy the dialog in one
// of them: the object is held here until they are done, and kept (in the dialog's state, whose
// dark_mode member holds it) only while the dialog still is: state_of gives null once it is going.
template <class State>
void use_players_dark_mode(HWND window, State* (*state_of)(HWND)) {
    service_ptr_t<core_dark_mode> service;
    if (!standard_api_try_get_t(service)) return;
    core_dark_mode_obj* made = nullptr;
    service->createAuto(&made);
    service_ptr_t<core_dark_mode_obj> object;
    object.attach(made);
    if (!object) return;
    object->addDialog(window);
    object->addControls(window);
    if (State* state = state_of(window)) state->dark_mode.attach(object.detach());
}
