// Module-wide values that the player hands over: the library's instance handle (to the entry point)
// and the library's path and file name (to the entry object), with what is made from them.
#pragma once
#include <windows.h>

extern HINSTANCE g_module_instance;

// Keeps copies of both texts (8-bit, in the ANSI code page); the player's may go after the call. A
// null text counts as empty. Also makes the address of the help page that is installed beside the
// library.
void set_library_path(const char* path, const char* file_name);
// The file name handed over; the empty text before.
const char* library_file_name();
// The file address (file:///C:/.../foo_kavu.html, file://server/share/.../foo_kavu.html for a share)
// of the help page beside the library, null when no library path was handed over or no help page is
// there.
const char* help_page_address();

// The help page's file name, beside the library.
constexpr wchar_t help_page_name[] = L"foo_kavu.html";
