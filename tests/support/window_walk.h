// Windows of this process among those of every process in the Wine prefix.
#pragma once
#include <windows.h>

#include <vector>

// The windows of process_id among the children of parent (HWND_MESSAGE: the message-only ones) with
// the class and title given (either null: any), in the system's order.
//
// The walk names no class or title to the system. Wine finds a class by its name through an atom
// that every process registering the class holds; with programs beside this one registering and
// unregistering the same classes (the component's receiver window, kavu-host's frame), a search by
// class name now and then found none of a class that was there (seen right after the component's quit:
// the same search a moment later found the window). The class and title are compared here instead,
// from what the window itself holds.
//
// Programs beside this one also make and destroy windows at any moment: a FindWindowEx walk that goes
// on from one of theirs that was destroyed in between ends early and would miss the rest, so such a
// walk is taken again from the start.
inline std::vector<HWND> windows_of_process(HWND parent, const wchar_t* class_name, const wchar_t* title,
                                            DWORD process_id = GetCurrentProcessId()) {
    std::vector<HWND> found;
    for (int walk = 0; walk < 1000; ++walk) {
        found.clear();
        HWND w = nullptr;
        bool whole = true;
        for (;;) {
            HWND next = FindWindowExW(parent, w, nullptr, nullptr);
            if (!next) {
                whole = !w || IsWindow(w);
                break;
            }
            w = next;
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner != process_id) continue;
            wchar_t name[256] = L"", text[256] = L"";
            if (class_name && (!GetClassNameW(w, name, 256) || lstrcmpiW(name, class_name) != 0)) continue;
            // Read without a message to the window, which a thread that pumps none would never answer.
            if (title) InternalGetWindowText(w, text, 256);
            if (title && lstrcmpW(text, title) != 0) continue;
            found.push_back(w);
        }
        if (whole) break;
    }
    return found;
}
