// The kavu page's dialog and the refresh that keeps its controls in line with the settings.
#pragma once
#include "serial/serial.h"

#include <windows.h>

// The kavu page's handling of its dialog's messages (see page_definition::message): the dialog is made
// from the library's template 102 and filled at WM_INITDIALOG.
void handle_page_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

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

// The ports that the pages offer when they open: the fixed names (take gets the name that opens it and
// the one shown), then each of the system's SERIALCOMM list in its order (both the same text, valid
// only during the call). A name may come twice. take answers false to end the walk.
void walk_port_candidates(bool (*take)(void* context, const wchar_t* probe, const wchar_t* label), void* context);
