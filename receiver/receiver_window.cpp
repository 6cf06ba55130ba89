#include "receiver/receiver.h"

#include "receiver/code_window.h"
#include "receiver/dispatch.h"
#include "receiver/port_connection.h"
#include "receiver/receiver_devices.h"
#include "serial/win32_calls.h"

#include <new>

CSerialWnd g_port;
HWND g_receiver_window = nullptr;

namespace {

std::uint32_t system_tick_count() { return GetTickCount(); }

// The port is set up so that this read returns at once, with 0 bytes when none is waiting. Its result
// code does not matter: a closed port or a failed read reports 0 bytes too.
std::uint32_t read_port_byte(std::uint8_t* byte) {
    DWORD read = 0;
    g_port.Read(byte, 1, &read, nullptr, INFINITE);
    return read;
}

// A notification that stopped early (after a command or the reply) leaves bytes that the next
// notification reads. That next one is handled at once, in the same turn of the message loop, up to
// a bound; only then is it posted as a message. A burst of many codes (a held seek button, a line
// that delivers a backlog) is worked through without a message round trip per code, and the player's
// thread still gets back to its other messages within a few milliseconds.
constexpr int notifications_per_turn = 256;
constexpr DWORD turn_budget_ms = 8;
bool g_notify_again = false;

// Only for bytes already waiting: any later arrival is reported by the listener itself.
void ask_for_another_notification() {
    if (g_port.BytesWaiting() != 0) g_notify_again = true;
}

// A notification that the queue refused (a full queue) is made up for by a timer, whose message is
// never refused: bytes must not wait for the next press, which may not come.
constexpr UINT_PTR read_again_timer = 1;

void read_again_soon(HWND window, bool notified) {
    if (!notified) g_win32.SetTimer(window, read_again_timer, CSerialWnd::ArrivalRetryMs, nullptr);
}

void handle_port_notifications_of_a_turn(HWND window) {
    const DWORD start = GetTickCount();
    for (int handled = 0;;) {
        g_notify_again = false;
        handle_port_notification();
        if (!g_notify_again) return;
        if (++handled >= notifications_per_turn || GetTickCount() - start >= turn_budget_ms) break;
    }
    read_again_soon(window, g_port.NotifyAgain());
}

// The receiver's first "OK" since the open names the device behind the port.
void handle_port_notifications(HWND window) {
    const bool answered_before = ok_received;
    handle_port_notifications_of_a_turn(window);
    if (!answered_before && ok_received && g_port.IsOpen()) receiver_answered();
}

// The listener read these before the device went, and their notification may still be queued
// behind the loss (one posted again after a busy turn): they are presses of the user's, handled
// before the close lets them go.
void handle_bytes_read_before_the_loss() {
    for (DWORD waiting = g_port.BytesWaiting(); waiting != 0;) {
        handle_port_notification();
        const DWORD left = g_port.BytesWaiting();
        if (left >= waiting) return;  // nothing was read (no playback control): nothing to wait for
        waiting = left;
    }
}

HMODULE g_window_library = nullptr;

// How long the hand-back waits for the destroyed window's handle to go. The window's thread frees it
// right after its procedure has returned from WM_NCDESTROY; a handle that stays longer than this is
// someone else's window with the same value, and the reference is then kept rather than risked.
constexpr DWORD window_gone_bound_ms = 10000;

struct library_hand_back {
    HMODULE library;
    HWND window;
};

// Gives the window's reference back from a thread of its own once the window's procedure has
// returned: given back inside the procedure, the last reference would unmap the code that is
// running. FreeLibraryAndExitThread never returns into the library.
DWORD WINAPI hand_back_library(void* parameter) {
    const library_hand_back hand_back = *static_cast<library_hand_back*>(parameter);
    delete static_cast<library_hand_back*>(parameter);
    const DWORD start = GetTickCount();
    while (IsWindow(hand_back.window)) {
        if (GetTickCount() - start >= window_gone_bound_ms) ExitThread(0);
        Sleep(1);
    }
    FreeLibraryAndExitThread(hand_back.library, 0);
}

// On WM_NCDESTROY of the receiver window. Should no thread start, the reference is kept for the
// life of the process: the library then simply stays loaded.
void release_library_after_window(HWND window) {
    const HMODULE library = g_window_library;
    g_window_library = nullptr;
    if (!library) return;
    library_hand_back* hand_back = new (std::nothrow) library_hand_back{library, window};
    if (!hand_back) return;
    const HANDLE thread = CreateThread(nullptr, 0, hand_back_library, hand_back, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    else
        delete hand_back;
}

}  // namespace

receiver_seams g_receiver_seams = {system_tick_count, read_port_byte, ask_for_another_notification};

void hold_library_for_receiver_window() {
    if (g_window_library) return;
    HMODULE library = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&receiver_window_proc),
                           &library))
        g_window_library = library;
}

// A window procedure is an entry that the system calls on the player's behalf: nothing of the
// component's own may leave it (see host/service.h).
LRESULT CALLBACK receiver_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        // A power event whose message the queue refused is taken up at the next message.
        if (window == g_receiver_window && message != WM_NCDESTROY && power_events_waiting()) take_power_events();
        if (message == WM_KAVU_PORT) {
            // Taken: the listener may post the next one from now on.
            read_again_soon(window, g_port.NotificationTaken(wparam));
            // The low word is the event set. Only the byte-received event alone is handled; with a
            // break or a line error the bytes stay queued until a later notification.
            if (LOWORD(wparam) == EV_RXCHAR) handle_port_notifications(window);
            return 0;
        }
        if (message == WM_TIMER && wparam == read_again_timer) {
            KillTimer(window, read_again_timer);
            handle_port_notifications(window);
            return 0;
        }
        if (message == WM_KAVU_PORT_LOST) {
            handle_bytes_read_before_the_loss();
            handle_port_lost();
            return 0;
        }
        if (message == WM_KAVU_POWER || (message == WM_TIMER && wparam == power_timer)) {
            take_power_events();
            return 0;
        }
        if (message == WM_KAVU_PORT_BACK) {
            handle_port_back(lparam, static_cast<unsigned>(wparam));
            return 0;
        }
        if (message == WM_KAVU_DEVICES) {
            handle_device_listing(lparam);
            return 0;
        }
        if (message == WM_DEVICECHANGE) {
            // The removal of the open port's device is its loss, now rather than at the listener's
            // next failed wait.
            if (handle_device_change(wparam, lparam)) {
                handle_bytes_read_before_the_loss();
                handle_port_lost();
            }
            return TRUE;
        }
        if (message == WM_NCDESTROY && window == g_receiver_window) {
            // Destroyed by a host that is about to unload the library (the component never destroys
            // it): that host still holds its own reference while it does so. The system must not
            // call back into the library once it may go, and the library's unload runs under the
            // loader lock, where user32 must not be called: the registration goes here.
            stop_power_watch();
            stop_device_watch();
            g_receiver_window = nullptr;
            release_library_after_window(window);
        }
    } catch (...) {
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
