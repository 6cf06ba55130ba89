// The page's dialog procedure and the refresh that keeps its controls in line with the settings.
#pragma once
#include "serial/serial.h"

#include <windows.h>

// Returns FALSE for every message, so the dialog manager's own handling always follows.
INT_PTR CALLBACK page_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Told when its page dialog is destroyed, so that it drops the dialog's handle.
class page_window_owner {
public:
    virtual void page_window_destroyed() = 0;

protected:
    ~page_window_owner() = default;
};

// Creates the page dialog on parent from the library's template 102, hidden and filled. In a player
// that offers its dark mode, the dialog and its controls are added to an automatic object of it, which
// the dialog releases when it goes. owner, unless null, hears of the dialog's destruction until
// forget_page_window_owner. Null when the dialog could not be created.
HWND create_page_dialog(HWND parent, page_window_owner* owner);
// The dialog no longer tells its owner of its destruction.
void forget_page_window_owner(HWND dialog);

// Shows the settings as they are now in the dialog's lists, fields and check boxes, as a new page
// would, with no learn button pressed (after a reset on an open page).
void show_page_settings(HWND dialog);

// Sets the "Enabled" check mark and the enabling of the controls from cfg_enabled and learning mode;
// while enabled it runs the learning step. Works on g_page_window; does nothing without a page.
void refresh_page_state();

// Points learning mode at the page's learn buttons (through g_page_window, and only while it exists);
// the page's WM_DESTROY puts the defaults back.
void install_learning_page_seams();

// The probe of the port list's candidates, which runs on threads of its own; tests stand in a slow
// device.
extern CSerialProbe::Probe g_page_port_probe;
