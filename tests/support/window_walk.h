// Windows of this process among those of every process in the Wine prefix.
#pragma once
#include <windows.h>

#include <vector>

namespace window_walk_detail {

struct search {
    HWND parent;
    const wchar_t* class_name;
    const wchar_t* title;
    DWORD process_id;
    std::vector<HWND> found;
};

inline BOOL CALLBACK match(HWND w, LPARAM parameter) {
    search& s = *reinterpret_cast<search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner != s.process_id || (s.parent && GetAncestor(w, GA_PARENT) != s.parent)) return TRUE;
    wchar_t name[256] = L"", text[256] = L"";
    if (s.class_name && (!GetClassNameW(w, name, 256) || lstrcmpiW(name, s.class_name) != 0)) return TRUE;
    // Read without a message to the window, which a thread that pumps none would never answer.
    if (s.title) InternalGetWindowText(w, text, 256);
    if (s.title && lstrcmpW(text, s.title) != 0) return TRUE;
    s.found.push_back(w);
    return TRUE;
}

// The parent of every message-only window, found through a message-only window of our own.
inline HWND message_root() {
    static HWND root = nullptr;
    if (!root) {
        const HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (probe) {
            root = GetAncestor(probe, GA_PARENT);
            DestroyWindow(probe);
        }
    }
    return root;
}

}  // namespace window_walk_detail

// The windows of process_id that are top-level (parent null) or message-only (HWND_MESSAGE), of the
// class and title given (either null: any), in the system's order.
//
// Programs beside this one make and destroy windows at any moment. A FindWindowEx walk goes on from
// the last window found; when that was one of theirs and it was being destroyed, the walk ended early
// (the window already out of the list, its handle still valid) and missed the rest: a receiver window
// or a kavu-host frame was not found now and then. EnumWindows and EnumChildWindows take the list at
// once, and the class and title are compared here, from what each window holds.
inline std::vector<HWND> windows_of_process(HWND parent, const wchar_t* class_name, const wchar_t* title,
                                            DWORD process_id = GetCurrentProcessId()) {
    using namespace window_walk_detail;
    search s{nullptr, class_name, title, process_id, {}};
    if (parent == HWND_MESSAGE) {
        s.parent = message_root();
        if (s.parent) EnumChildWindows(s.parent, match, reinterpret_cast<LPARAM>(&s));
    } else {
        EnumWindows(match, reinterpret_cast<LPARAM>(&s));
    }
    return s.found;
}
