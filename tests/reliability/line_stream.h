// The receiver sending all along, from a thread of its own: the same chunk of bytes again and again
// through a control connection of its own, while the test works the port. A send that fails
// (the device unplugged, the line full for too long) is tried again after a moment.
#pragma once
#include "support/sim_client.h"

#include <atomic>
#include <cstddef>
#include <windows.h>

// times copies of a code, one after the other.
sim_client::bytes repeated(const sim_client::bytes& code, std::size_t times);

class line_stream {
public:
    // Starts sending at once: gap_ms between the bytes of a chunk, pause_ms after each chunk.
    explicit line_stream(sim_client::bytes chunk, unsigned gap_ms = 0, unsigned pause_ms = 0);
    ~line_stream();
    line_stream(const line_stream&) = delete;
    line_stream& operator=(const line_stream&) = delete;

    bool connected() const { return connected_; }
    // Ends the sending and waits for its thread. A send that waits on a full line (nobody reads the
    // port, or the port reads more slowly than the stream sends) is given a moment to finish, then
    // the line is emptied so that it can: drained_line() tells whether that was needed.
    void stop();
    bool drained_line() const { return drained_; }

    // Chunks written completely.
    std::size_t chunks_sent() const { return sent_; }
    // Waits until at least n chunks are written; false after timeout_ms.
    bool wait_for_chunks(std::size_t n, unsigned timeout_ms) const;

private:
    static DWORD WINAPI run(void* self);
    void send_all_along();

    sim_client sender_;
    sim_client helper_;  // drains the line so that a send blocked on a full line ends when stopping
    sim_client::bytes chunk_;
    unsigned gap_ms_;
    unsigned pause_ms_;
    bool connected_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> done_{false};
    bool drained_ = false;
    HANDLE thread_ = nullptr;  // Win32's own, so that it adds no handle the leak counts cannot place
};
