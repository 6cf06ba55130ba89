#include "serial/window_port.h"

#include "serial/threads.h"
#include "serial/win32_calls.h"

using kavu_serial::exclusive;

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
}

void CSerialWnd::SetPortLostMessage(UINT message) {
    exclusive guard(target_lock_);
    lost_message_ = message;
}

void CSerialWnd::OnEvent(DWORD events, DWORD errors) {
    exclusive guard(target_lock_);
    if (window_) g_win32.PostMessageW(window_, message_, MAKEWPARAM(events, errors), lparam_);
}

// Under the lock Close detaches with, so a closed (or closing) port posts nothing; the listener ends
// after a loss, and the flag keeps it to one message per open even so.
void CSerialWnd::OnPortLost(DWORD error) {
    exclusive guard(target_lock_);
    if (!window_ || lost_message_ == 0 || lost_posted_) return;
    lost_posted_ = true;
    g_win32.PostMessageW(window_, lost_message_, static_cast<WPARAM>(error), lparam_);
}

