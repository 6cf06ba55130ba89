// The program's entry, in place of a C run time's start-up code (the program links no run-time
// library of Microsoft's, only the system's msvcrt.dll): runs the static initialisers, makes a crash
// or an abort end the process with a message that names the step, and calls main.
#include "report.h"

int main(int argc, char** argv);

namespace {

// The compiler puts the address of each dynamic initialiser into .CRT$XCU; the linker sorts the
// .CRT$XC* sections by name, so these two bracket them.
typedef void(__cdecl* initializer)();
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) const initializer first_initializer = nullptr;
__declspec(allocate(".CRT$XCZ")) const initializer last_initializer = nullptr;

void run_static_initializers() {
    for (const initializer* i = &first_initializer + 1; i < &last_initializer; ++i)
        if (*i) (*i)();  // the linker may pad between the sections with zeros
}

constexpr DWORD microsoft_cxx_exception = 0xE06D7363;
constexpr int exit_crash = 3;

LONG WINAPI report_crash(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode == microsoft_cxx_exception)
        say("CRASH: a C++ exception of the player's kind was not caught (during: %s)", current_step());
    else
        say("CRASH: exception %08lX at %p (during: %s)", record->ExceptionCode, record->ExceptionAddress,
            current_step());
    ExitProcess(exit_crash);
    return EXCEPTION_EXECUTE_HANDLER;
}

// std::terminate ends in abort(): that is how a GCC exception that reached this program's frames (which
// its unwinder cannot pass) shows.
void __cdecl report_abort(int) {
    say("CRASH: the process called abort(), e.g. through std::terminate after a GCC exception left the "
        "component (during: %s)",
        current_step());
    ExitProcess(exit_crash);
}

struct startup_info {
    int new_mode;
};

}  // namespace

extern "C" void __cdecl msvc_player_start() {
    run_static_initializers();
    SetUnhandledExceptionFilter(report_crash);
    signal(SIGABRT, report_abort);
    int argc = 0;
    char** argv = nullptr;
    char** environment = nullptr;
    startup_info info = {0};
    __getmainargs(&argc, &argv, &environment, 0, &info);
    exit(main(argc, argv));
}
