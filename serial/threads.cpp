/*
 * Starts a thread, taking its module reference first so the code cannot unload before the thread
 * runs.
 */
#include "serial/threads.h"
#include "serial/win32_calls.h"

namespace kavu_serial {

HANDLE start_module_thread(LPTHREAD_START_ROUTINE main, void* parameter, HMODULE* module, DWORD* thread_id) {
    // With this flag, main is an address inside the module, not a name.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(main), module))
        return nullptr;
    HANDLE thread = g_win32.CreateThread(nullptr, 0, main, parameter, 0, thread_id);
    if (!thread) {
        // FreeLibrary may overwrite CreateThread's error, so it is saved here.
        const DWORD error = GetLastError();
        FreeLibrary(*module);
        *module = nullptr;
        SetLastError(error);
    }
    return thread;
}

}  // namespace kavu_serial
