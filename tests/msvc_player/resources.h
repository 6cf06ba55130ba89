// What a leak in the component would leave behind in the player's process: heap in use, kernel
// handles and windows, counted before and after many rounds of an operation.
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
    // USER objects: the windows of this thread (top-level, their children, and message-only ones of
    // this process), counted by enumeration, since Wine answers GetGuiResources with 0; that answer
    // is printed beside it for Windows.
    unsigned windows = 0;
    DWORD user_objects = 0;

    static resources now();
};

// After the rounds, the heap in use may have grown by this much at most: far less than one byte a
// round, so that any allocation a round keeps shows, while the heap's own bookkeeping may move.
constexpr unsigned long long heap_growth_tolerance = 4096;

// Prints the figures and fails when the heap grew past the tolerance, or a handle or a window stayed.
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

// The size of the C run-time heap block in use that starts at p; 0 when no block in use starts there.
size_t heap_block_in_use(const void* p);

// A trap for a touch of freed memory: takes the C run-time heap block that was just freed at an
// address (allocating blocks of its size until one lands there) and fills it with a pattern whose
// pointers fault. A component that still reads an object there jumps through the pattern and
// crashes; one that writes there changes it, which intact() shows.
class freed_block_trap {
public:
    freed_block_trap() = default;
    freed_block_trap(const freed_block_trap&) = delete;
    freed_block_trap& operator=(const freed_block_trap&) = delete;
    ~freed_block_trap() { free(block_); }

    // True when the block at address (size bytes, free now) holds the pattern.
    bool set(void* address, size_t size);
    bool is_set() const { return block_ != nullptr; }
    bool intact() const;

    static constexpr unsigned char pattern = 0xFE;

private:
    void* block_ = nullptr;
    size_t size_ = 0;
};
