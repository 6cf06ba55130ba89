// What a leak in the component would leave behind in the player's process: heap in use and kernel
// handles, counted before and after many rounds of an operation.
#pragma once
#include "report.h"

struct resources {
    // The C run time's heap (msvcrt.dll's, which the component's allocations come from too), by
    // _heapwalk: bytes and blocks in use.
    unsigned long long crt_heap_bytes = 0;
    unsigned long long crt_heap_blocks = 0;
    // Every heap of the process, by HeapWalk: bytes in use.
    unsigned long long process_heap_bytes = 0;
    // Kernel handles, found by walking the handle values with GetHandleInformation: Wine 8 answers
    // GetProcessHandleCount with 0, which is printed beside it for Windows.
    unsigned handles = 0;
    DWORD handle_count = 0;

    static resources now();
};

// After the rounds, the heap in use may have grown by this much at most: far less than one byte a
// round, so that any allocation a round keeps shows, while the heap's own bookkeeping may move.
constexpr unsigned long long heap_growth_tolerance = 4096;

// Prints both figures and fails when the heap grew past the tolerance or a handle stayed open.
bool expect_nothing_kept(const char* what, int rounds, const resources& before, const resources& after);

// Runs one round to warm up (first-time allocations of the run time or the component), then rounds
// more, and compares what the process holds before and after those.
template <class F>
bool expect_rounds_keep_nothing(const char* what, int rounds, F round) {
    round();
    const resources before = resources::now();
    for (int i = 0; i < rounds; ++i) round();
    const resources after = resources::now();
    return expect_nothing_kept(what, rounds, before, after);
}
