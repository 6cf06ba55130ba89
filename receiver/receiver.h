// The receiver window and the port object, shared by the lifecycle, the page and the dispatch.
#pragma once
#include "serial/serial.h"

#include <windows.h>

// The port notification message that the listener posts to the receiver window.
constexpr UINT WM_KAVU_PORT = WM_USER;
// The learned message that a capture sends to the page window.
constexpr UINT WM_KAVU_LEARNED = WM_USER + 1;
// Posted by the listener when the port's device went away; wParam is the system error.
constexpr UINT WM_KAVU_PORT_LOST = WM_APP + 1;
// Posted by the probing of a lost port when the device can be opened again; lParam is the probing's
// number.
constexpr UINT WM_KAVU_PORT_BACK = WM_APP + 2;

// Posted by the system's suspend and resume notification, which records the events themselves
// (take_power_events): it only wakes the receiver window.
constexpr UINT WM_KAVU_POWER = WM_APP + 5;

// The single port object of the module.
extern CSerialWnd g_port;
// The hidden message-only window that receives port notifications; null until created.
extern HWND g_receiver_window;

LRESULT CALLBACK receiver_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Takes a reference to the library for the receiver window just created; the window gives it back
// when it is destroyed. Its procedure is the library's code, and a message can reach it at any time.
void hold_library_for_receiver_window();
