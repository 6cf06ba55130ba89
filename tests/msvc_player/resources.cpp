#include "resources.h"

#include "player.h"

namespace {

// EnumChildWindows reaches every descendant, not only the direct children.
BOOL WINAPI count_child(HWND, LPARAM counter) {
    ++*reinterpret_cast<unsigned*>(counter);
    return 1;
}

void walk_crt_heap(resources& r) {
    heapinfo entry = {};
    while (_heapwalk(&entry) == HEAPOK) {
        if (entry.useflag != USEDENTRY) continue;
        r.crt_heap_bytes += entry.size;
        ++r.crt_heap_blocks;
    }
}

void walk_process_heaps(resources& r) {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) r.process_heap_bytes += entry.cbData;
        HeapUnlock(heaps[i]);
    }
}

// Handle values are multiples of 4 handed out from the bottom, freed ones used again, so the live
// ones lie close together: a long run of free values ends the walk.
void walk_handles(resources& r) {
    constexpr ULONG_PTR free_run_that_ends = 1024;
    ULONG_PTR free_run = 0;
    for (ULONG_PTR value = 4; free_run < free_run_that_ends; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++r.handles;
            free_run = 0;
        } else {
            ++free_run;
        }
    }
}

BOOL WINAPI count_window_and_children(HWND window, LPARAM counter) {
    ++*reinterpret_cast<unsigned*>(counter);
    EnumChildWindows(window, count_child, counter);
    return 1;
}

void count_windows(resources& r) {
    EnumThreadWindows(GetCurrentThreadId(), count_window_and_children, reinterpret_cast<LPARAM>(&r.windows));
    r.windows += own_message_windows(nullptr, nullptr, nullptr, 0);
}

}  // namespace

resources resources::now() {
    resources r;
    // First: the first window call of a thread sets up its message queue and desktop, handles and
    // heap that would otherwise show as the rounds' growth.
    count_windows(r);
    r.user_objects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    walk_crt_heap(r);
    walk_process_heaps(r);
    walk_handles(r);
    GetProcessHandleCount(GetCurrentProcess(), &r.handle_count);
    return r;
}

bool expect_nothing_kept(const char* what, int rounds, const resources& before, const resources& after) {
    const long long crt_growth = static_cast<long long>(after.crt_heap_bytes - before.crt_heap_bytes);
    const long long process_growth = static_cast<long long>(after.process_heap_bytes - before.process_heap_bytes);
    say("  %s, %d rounds: C run-time heap in use %I64u -> %I64u bytes (%+I64d), %I64u -> %I64u blocks; "
        "all heaps %I64u -> %I64u bytes (%+I64d); handles %u -> %u (GetProcessHandleCount %lu -> %lu); "
        "windows %u -> %u (GetGuiResources %lu -> %lu)",
        what, rounds, before.crt_heap_bytes, after.crt_heap_bytes, crt_growth, before.crt_heap_blocks,
        after.crt_heap_blocks, before.process_heap_bytes, after.process_heap_bytes, process_growth,
        before.handles, after.handles, before.handle_count, after.handle_count, before.windows, after.windows,
        before.user_objects, after.user_objects);
    bool ok = true;
    // Divided in 32 bits (x86 has no 64-bit division without a helper of the run time): a 32-bit
    // process cannot grow its heap by 2 GiB anyway.
    if (crt_growth > static_cast<long long>(heap_growth_tolerance))
        ok = fail("%s: the C run-time heap grew by %I64d bytes over %d rounds (about %I64d a round): the "
                  "component keeps memory each round",
                  what, crt_growth, rounds, static_cast<long long>(static_cast<long>(crt_growth) / rounds));
    if (process_growth > static_cast<long long>(heap_growth_tolerance))
        ok = fail("%s: the process's heaps grew by %I64d bytes over %d rounds", what, process_growth, rounds);
    if (after.handles > before.handles)
        ok = fail("%s: %u kernel handles more after %d rounds", what, after.handles - before.handles, rounds);
    if (after.windows > before.windows)
        ok = fail("%s: %u windows more after %d rounds", what, after.windows - before.windows, rounds);
    if (after.user_objects > before.user_objects)
        ok = fail("%s: %lu USER objects more after %d rounds (GetGuiResources)", what,
                  after.user_objects - before.user_objects, rounds);
    return ok;
}

size_t heap_block_in_use(const void* p) {
    heapinfo entry = {};
    while (_heapwalk(&entry) == HEAPOK)
        if (entry.useflag == USEDENTRY && entry.pentry == p) return entry.size;
    return 0;
}

bool freed_block_trap::set(void* address, size_t size) {
    if (block_ || size == 0) return false;
    // The heap hands a freed block out again for a request of its size, though not always the one
    // just freed first: a few tries, the misses given back at the end.
    constexpr int tries = 64;
    void* misses[tries];
    int missed = 0;
    for (; missed < tries; ++missed) {
        void* p = malloc(size);
        if (!p) break;
        if (p == address) {
            block_ = p;
            break;
        }
        misses[missed] = p;
    }
    for (int i = 0; i < missed; ++i) free(misses[i]);
    if (!block_) return false;
    size_ = size;
    memset(block_, pattern, size_);
    return true;
}

bool freed_block_trap::intact() const {
    const unsigned char* bytes = static_cast<const unsigned char*>(block_);
    for (size_t i = 0; i < size_; ++i)
        if (bytes[i] != pattern) return false;
    return true;
}
