#include "serial/window_port.h"

#include "serial/threads.h"
#include "serial/win32_calls.h"

using kavu_serial::exclusive;

namespace {

// Only the byte-received event alone says "read": a notification with a break or a line error may
// be left unread by its window.
bool is_clean(WPARAM wparam) { return LOWORD(wparam) == EV_RXCHAR; }

}  // namespace

// No lock here: see ~CSerialEx, which does the rest.
CSerialWnd::~CSerialWnd() { window_ = nullptr; }

LONG CSerialWnd::Open(const wchar_t* device, HWND window, UINT message, LPARAM lparam, DWORD in_queue,
                      DWORD out_queue) {
    if (IsOpen()) return ERROR_ALREADY_INITIALIZED;
    {
        exclusive guard(target_lock_);
        window_ = window;
        message_ = message;
        lparam_ = lparam;
        lost_posted_ = false;
        lost_owed_ = false;
        waiting_ = false;
        arrival_owed_ = false;
    }
    const LONG result = CSerialEx::Open(device, in_queue, out_queue);
    if (result != 0) Detach();
    return result;
}

LONG CSerialWnd::Close() {
    if (OnListenerThread()) return ERROR_BUSY;
    Detach();
    return CSerialEx::Close();
}

void CSerialWnd::Detach() {
    exclusive guard(target_lock_);
    window_ = nullptr;
    message_ = 0;
    lost_owed_ = false;
    arrival_owed_ = false;
}

void CSerialWnd::SetPortLostMessage(UINT message) {
    exclusive guard(target_lock_);
    lost_message_ = message;
}

void CSerialWnd::SetOneNotificationAtATime(bool one_at_a_time) {
    exclusive guard(target_lock_);
    one_at_a_time_ = one_at_a_time;
    waiting_ = false;
}

bool CSerialWnd::PostArrival(WPARAM wparam) {
    if (!g_win32.PostMessageW(window_, message_, wparam, lparam_)) return false;
    waiting_ = one_at_a_time_;
    waiting_clean_ = is_clean(wparam);
    waiting_since_ = GetTickCount();
    return true;
}

// The owed notification stands for every arrival held back or refused since: a clean one among them
// makes it clean, so that their bytes are read.
// A window that is gone has nobody left to tell.
bool CSerialWnd::PostOwed() {
    if (!arrival_owed_) return true;
    if (PostArrival(owed_wparam_) || !IsWindow(window_)) arrival_owed_ = false;
    return !arrival_owed_;
}

void CSerialWnd::OnEvent(DWORD events, DWORD errors) {
    exclusive guard(target_lock_);
    if (!window_) return;
    const WPARAM wparam = MAKEWPARAM(events, errors);
    if (!arrival_owed_ || is_clean(wparam) || !is_clean(owed_wparam_)) owed_wparam_ = wparam;
    arrival_owed_ = true;
    const bool held = waiting_ && GetTickCount() - waiting_since_ < NotificationStaleMs;
    if (held) {
        // The waiting notification's reader reads these bytes too, unless it is one that may be left
        // unread: then this one is posted as it is taken.
        if (waiting_clean_) arrival_owed_ = false;
        return;
    }
    if (!PostOwed()) RetryIn(ArrivalRetryMs);
}

bool CSerialWnd::NotificationTaken(WPARAM wparam) {
    exclusive guard(target_lock_);
    waiting_ = false;
    if (!window_) return true;
    // A clean one's reader reads all the bytes that are there, those of any arrival owed included.
    if (is_clean(wparam)) {
        arrival_owed_ = false;
        return true;
    }
    return PostOwed();
}

// A refused one is owed as a refused arrival is, and the listener tries it again: the window's own
// fallback (a timer) may be refused too, and the bytes must not wait for the next press.
bool CSerialWnd::NotifyAgain() {
    {
        exclusive guard(target_lock_);
        if (!window_) return true;
        if (waiting_ && waiting_clean_ && GetTickCount() - waiting_since_ < NotificationStaleMs) return true;
        const WPARAM wparam = MAKEWPARAM(EV_RXCHAR, 0);
        if (PostArrival(wparam)) return true;
        owed_wparam_ = wparam;  // clean: its reader reads every byte that waits
        arrival_owed_ = true;
    }
    // Outside the port's lock, which the listener takes under its own.
    RetrySoon(ArrivalRetryMs);
    return false;
}

// Under the lock Close detaches with, so a closed (or closing) port posts nothing; the listener ends
// after a loss once it is handed on, and the flag keeps it to one message per open even so.
void CSerialWnd::OnPortLost(DWORD error) {
    exclusive guard(target_lock_);
    if (!window_ || lost_message_ == 0 || lost_posted_) return;
    lost_owed_ = true;
    lost_error_ = error;
    OnRetryLocked();
}

void CSerialWnd::OnRetry() {
    exclusive guard(target_lock_);
    if (!window_) return;
    OnRetryLocked();
}

// A refused loss is tried again until it is taken: a port left "open" on a dead handle would never
// be reopened. A window that is gone has nobody left to tell.
void CSerialWnd::OnRetryLocked() {
    DWORD next = INFINITE;
    if (lost_owed_) {
        if (g_win32.PostMessageW(window_, lost_message_, static_cast<WPARAM>(lost_error_), lparam_) || !IsWindow(window_)) {
            lost_owed_ = false;
            lost_posted_ = true;
        } else {
            next = LostRetryMs;
        }
    }
    if (arrival_owed_ && !(waiting_ && GetTickCount() - waiting_since_ < NotificationStaleMs) && !PostOwed() &&
        ArrivalRetryMs < next)
        next = ArrivalRetryMs;
    if (next != INFINITE) RetryIn(next);
}
