// A real message-only window whose procedure is the receiver's, as the start notification makes it.
#pragma once
#include "receiver/receiver.h"

#include <windows.h>

class test_receiver_window {
public:
    // procedure stands in front of the receiver's, e.g. to change what the listener reports.
    explicit test_receiver_window(const wchar_t* class_name, WNDPROC procedure = receiver_window_proc)
        : class_name_(class_name) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = class_name_;
        registered_ = RegisterClassExW(&wc) != 0;
        if (registered_)
            window_ = CreateWindowExW(0, class_name_, L"kavuwnd", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        error_ = GetLastError();
    }
    ~test_receiver_window() {
        if (window_) DestroyWindow(window_);
        if (registered_) UnregisterClassW(class_name_, GetModuleHandleW(nullptr));
    }
    test_receiver_window(const test_receiver_window&) = delete;
    test_receiver_window& operator=(const test_receiver_window&) = delete;

    HWND get() const { return window_; }
    // The system error when the window could not be made.
    DWORD error() const { return error_; }

private:
    const wchar_t* class_name_;
    bool registered_ = false;
    HWND window_ = nullptr;
    DWORD error_ = 0;
};
