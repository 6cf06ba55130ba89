// The control connection to the simulated receiver (tools/kavu-receiver-sim) that tests/with-sim
// starts: its address is in KAVU_SIM_CONTROL ("127.0.0.1:PORT"), the COM name of its line in
// KAVU_SIM_COM. One command line out, one reply line back ("ok ..." or "error ...").
#pragma once
#include "buffer.h"

class sim_link {
public:
    sim_link();
    ~sim_link();
    sim_link(const sim_link&) = delete;
    sim_link& operator=(const sim_link&) = delete;

    // Connected; otherwise error() says why.
    bool connected() const { return socket_ != INVALID_SOCKET; }
    const char* error() const { return error_; }
    // The line's COM name, e.g. "COM23"; empty outside with-sim.
    const char* com_name() const { return com_; }

    // Sends one command and returns its reply line (without its end); "" when the connection failed.
    const char* command(const char* line);
    // The simulator's button code on the line ("press play").
    bool press(const char* button);
    // The bytes the port wrote, as hex, after waiting up to timeout_ms for at least count of them.
    const char* received(unsigned count, unsigned timeout_ms);

private:
    SOCKET socket_ = INVALID_SOCKET;
    bool started_ = false;
    char com_[32] = {0};
    char error_[256] = {0};
    byte_buffer pending_;
    byte_buffer reply_;
};
