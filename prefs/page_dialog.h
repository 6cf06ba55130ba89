// The page's dialog procedure and the refresh that keeps its controls in line with the settings.
#pragma once
#include "serial/serial.h"

#include <windows.h>

// Returns FALSE for every message, so the dialog manager's own handling always follows.
INT_PTR CALLBACK page_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Sets the "Enabled" check mark and the enabling of the controls from cfg_enabled and learning mode;
// while enabled it runs the learning step. Works on g_page_window; does nothing without a page.
void refresh_page_state();

// Points learning mode at the page's learn buttons (through g_page_window, and only while it exists);
// the page's WM_DESTROY puts the defaults back.
void install_learning_page_seams();

// The probe of the port list's candidates, which runs on threads of its own; tests stand in a slow
// device.
extern CSerialProbe::Probe g_page_port_probe;
