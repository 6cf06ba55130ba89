// Windows of this process among those of every process in the Wine prefix.
#pragma once
#include <windows.h>

#include <vector>

// The windows of process_id among the children of parent (HWND_MESSAGE: the message-only ones) that
// match the class and title (either null: any), in the system's order. Tests that run beside this one
// make and destroy windows of the same class at any moment: a FindWindowEx walk that goes on from one
// of theirs that was destroyed in between ends early and would miss the rest, so such a walk is taken
// again from the start.
inline std::vector<HWND> windows_of_process(HWND parent, const wchar_t* class_name, const wchar_t* title,
                                            DWORD process_id = GetCurrentProcessId()) {
    std::vector<HWND> found;
    for (int walk = 0; walk < 1000; ++walk) {
        found.clear();
        HWND w = nullptr;
        bool whole = true;
        for (;;) {
            HWND next = FindWindowExW(parent, w, class_name, title);
            if (!next) {
                whole = !w || IsWindow(w);
                break;
            }
            w = next;
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == process_id) found.push_back(w);
        }
        if (whole) break;
    }
    return found;
}
