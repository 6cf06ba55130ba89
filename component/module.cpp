/*
 * Defines the single instance handle the library's sources share.
 */
#include "component/module.h"

// Null until foobar2000_get_interface sets it; window creation reads it later.
HINSTANCE g_module_instance = nullptr;
