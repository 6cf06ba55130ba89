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

    // With one at a time (off until set; takes effect at once): at most one arrival notification
    // waits in the window's queue. The window calls NotificationTaken with the notification's wParam
    // as it takes one; until then later arrivals post nothing, as the reader of the waiting one reads
    // their bytes too. A notification that waited NotificationStaleMs without being taken (a window
    // that dropped it) no longer holds the next one back. Without it, every arrival posts.
    void SetOneNotificationAtATime(bool one_at_a_time);
    // False when a notification it had to post in its place was refused: the window then reads
    // without one shortly (the listener also tries again at the next arrival).
    bool NotificationTaken(WPARAM wparam);
    // Asks for one more notification, for bytes the window left waiting: posted when none waits
    // (it is the waiting one then), or when the one waiting carried line errors. False when the
    // window's queue refused it; it is then owed and tried again by the listener, like a refused
    // arrival: after ArrivalRetryMs, and at the next arrival.
    bool NotifyAgain();

    // A refused arrival notification is tried again after this long, and at the next arrival; a
    // refused loss every LostRetryMs until it is taken or the port closes.
    static constexpr DWORD ArrivalRetryMs = 50;
    static constexpr DWORD LostRetryMs = 100;
    static constexpr DWORD NotificationStaleMs = 3000;

protected:
    void OnEvent(DWORD events, DWORD errors) override;
    void OnPortLost(DWORD error) override;
    void OnRetry() override;

private:
    using CSerialEx::Open;  // a CSerialWnd always opens with its window
    void Detach();
    // Under target_lock_.
    bool PostArrival(WPARAM wparam);
    bool PostOwed();  // true when nothing is owed any more
    void OnRetryLocked();

    SRWLOCK target_lock_ = SRWLOCK_INIT;  // the listener posts and Close detaches under it
    HWND window_ = nullptr;
    UINT message_ = 0;
    LPARAM lparam_ = 0;
    UINT lost_message_ = 0;
    bool lost_posted_ = false;  // since the open
    bool lost_owed_ = false;    // its post was refused
    DWORD lost_error_ = 0;
    bool one_at_a_time_ = false;
    bool waiting_ = false;         // a notification is in the window's queue (one at a time)
    bool waiting_clean_ = false;   // and it carries no line error
    DWORD waiting_since_ = 0;
    // An arrival whose notification was refused or held back, and the events and errors it carried.
    bool arrival_owed_ = false;
    WPARAM owed_wparam_ = 0;
};
