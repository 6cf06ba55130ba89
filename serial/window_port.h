// A port whose listener posts one window message per arrival, and one when the device goes away.
#pragma once
#include "serial/listener.h"

class CSerialWnd : public CSerialEx {
public:
    CSerialWnd() = default;
    ~CSerialWnd() override;

    // Opens the port and makes the listener post message to window for every arrival:
    // PostMessageW(window, message, MAKEWPARAM(events, errors), lparam).
    LONG Open(const wchar_t* device, HWND window, UINT message, LPARAM lparam = 0, DWORD in_queue = 0,
              DWORD out_queue = 0);
    // Detaches the window first, so nothing more is posted to it, then closes as CSerialEx does.
    LONG Close() override;

    // When the device goes away while open (unplugged, hung up; never for a Close), the listener posts
    // PostMessageW(window, message, error, lparam) once per open, error being the failed call's
    // Win32 error. 0, the default, posts nothing. Takes effect at once, also for an open port.
    // Nothing is posted once Close has detached the window, but a message posted just before can
    // still wait in the window's queue after Close returns.
    void SetPortLostMessage(UINT message);

protected:
    void OnEvent(DWORD events, DWORD errors) override;
    void OnPortLost(DWORD error) override;

private:
    using CSerialEx::Open;  // a CSerialWnd always opens with its window
    void Detach();

    SRWLOCK target_lock_ = SRWLOCK_INIT;  // the listener posts and Close detaches under it
    HWND window_ = nullptr;
    UINT message_ = 0;
    LPARAM lparam_ = 0;
    UINT lost_message_ = 0;
    bool lost_posted_ = false;  // since the open
};
