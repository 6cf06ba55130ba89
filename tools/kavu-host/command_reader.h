// Standard input, read on a thread of its own: each line is posted to a window of the main thread, so
// every command runs there, between the messages that drive the component.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

namespace kavu_host {

// wParam 0, lParam a std::string* (the line without its end) that the receiver takes over.
constexpr UINT WM_HOST_LINE = WM_APP + 1;
// Standard input has ended.
constexpr UINT WM_HOST_EOF = WM_APP + 2;

// Starts the reader. It ends by itself at the end of input, or when target no longer takes messages.
// A read that waits on a console or pipe cannot be interrupted, so the thread is not joined: the end
// of the process stops it, and it holds nothing but its own buffer.
bool start_command_reader(HWND target);

// Takes over the line of a WM_HOST_LINE message.
std::unique_ptr<std::string> take_line(LPARAM lparam);

}  // namespace kavu_host
