#include "host/host_api.h"
#include "settings/settings.h"

#include <windows.h>

extern "C" __declspec(dllexport) void* foobar2000_get_interface(foobar2000_api* api, HINSTANCE) {
    g_foobar2000_api = api;
    return nullptr;
}
