// The pieces of a C++ run time that the compiler's code refers to and that msvcrt.dll does not export
// under the names it uses: the allocation operators, the type_info table, the floating-point marker and
// the terminate call.
#include "report.h"

namespace {
void* allocate(size_t size) {
    void* p = malloc(size ? size : 1);
    if (!p) {
        say("msvc_player: out of memory (%I64u bytes wanted)", static_cast<unsigned long long>(size));
        exit(70);
    }
    return p;
}
}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

extern "C" {
// The table that every RTTI type descriptor points to. The run time matches a thrown type with a
// catch clause by the descriptors' names and never calls through this table; the link maps
// type_info's table name onto it (/alternatename).
const void* msvc_player_type_info_table[4] = {nullptr, nullptr, nullptr, nullptr};

// Referred to by every object file that uses floating point.
int _fltused = 0;

// Where the compiler's code goes when an exception would leave a noexcept function.
void __cdecl __std_terminate() {
    say("CRASH: std::terminate (an exception left a function that may not throw; during: %s)", current_step());
    ExitProcess(3);
}
}
