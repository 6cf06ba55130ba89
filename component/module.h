// The library's instance handle, as the player hands it to the entry point.
#pragma once
#include <windows.h>

extern HINSTANCE g_module_instance;
