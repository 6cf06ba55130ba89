// The one addition of the test build of the component (foo_kavu_layered.dll): the test hands the
// library its own fault layer's calls, which live in the test program and so outlive the library.
#include "serial/win32_calls.h"

extern "C" __declspec(dllexport) void kavu_use_win32_calls(const win32_calls* calls) {
    g_win32 = calls ? *calls : system_win32;
}
