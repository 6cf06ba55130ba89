/*
 * Keeps a serial line busy from a worker thread, which repeats one chunk while the caller's thread
 * polls its atomics. stop() raises stopping_ and waits for done_, flushing through the second
 * connection if a send stays stuck, then joins the thread.
 */
#include "line_stream.h"

#include <windows.h>

#include <utility>

namespace {

constexpr DWORD retry_pause_ms = 5;
constexpr DWORD stop_poll_ms = 20;
// How long the last send may take on its own before the line is emptied for it.
constexpr ULONGLONG last_send_grace_ms = 200;

}  // namespace

sim_client::bytes repeated(const sim_client::bytes& code, std::size_t times) {
    sim_client::bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), code.begin(), code.end());
    return out;
}

line_stream::line_stream(sim_client::bytes chunk, unsigned gap_ms, unsigned pause_ms)
    : chunk_(std::move(chunk)), gap_ms_(gap_ms), pause_ms_(pause_ms), connected_(sender_.connected() && helper_.connected()) {
    // Started in the body, once all members are initialised, because the new thread reads them at
    // once.
    if (connected_) thread_ = CreateThread(nullptr, 0, &line_stream::run, this, 0, nullptr);
}

line_stream::~line_stream() { stop(); }

void line_stream::stop() {
    // Null after an earlier stop(), so the destructor may follow an explicit call.
    if (!thread_) return;
    stopping_ = true;
    const ULONGLONG grace_end = GetTickCount64() + last_send_grace_ms;
    while (!done_ && GetTickCount64() < grace_end) Sleep(1);
    // Still waiting: the line is full. Dropping what waits there lets the send finish its chunk.
    while (!done_) {
        drained_ = true;
        helper_.flush();
        Sleep(stop_poll_ms);
    }
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

bool line_stream::wait_for_chunks(std::size_t n, unsigned timeout_ms) const {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    // The count is tested before the clock, so a zero timeout still succeeds if n is reached.
    while (sent_ < n) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(1);
    }
    return true;
}

DWORD WINAPI line_stream::run(void* self) {
    static_cast<line_stream*>(self)->send_all_along();
    return 0;
}

void line_stream::send_all_along() {
    while (!stopping_) {
        if (sender_.send(chunk_, gap_ms_)) {
            ++sent_;
            if (pause_ms_ != 0) Sleep(pause_ms_);
        } else {
            Sleep(retry_pause_ms);
        }
    }
    // Set after the last send has returned, which ends the flushing in stop().
    done_ = true;
}
