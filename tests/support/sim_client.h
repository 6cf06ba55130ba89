// Test side of the receiver simulator's control connection (tools/kavu-receiver-sim): a Windows test
// run by tests/with-sim finds the simulator's control port in KAVU_SIM_CONTROL and the COM name of
// its pseudo-terminal in KAVU_SIM_COM. Every call sends one command line and waits for its reply.
#pragma once
#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

class sim_client {
public:
    using bytes = std::vector<std::uint8_t>;

    // Connects at once; connected() tells whether that worked, error() why not.
    sim_client();
    ~sim_client();
    sim_client(const sim_client&) = delete;
    sim_client& operator=(const sim_client&) = delete;

    bool connected() const { return socket_ != INVALID_SOCKET; }
    const std::string& error() const { return error_; }

    // The simulated port's name, e.g. L"COM23"; empty outside with-sim.
    static std::wstring com_name();

    // Writes the bytes to the line one at a time, gap_ms apart. last_byte_ms, when given, gets the
    // simulator's CLOCK_MONOTONIC time of the last byte in milliseconds.
    bool send(const bytes& data, unsigned gap_ms = 0, double* last_byte_ms = nullptr);
    // Everything received since the last clear, after waiting until at least n bytes arrived or
    // timeout_ms passed.
    bytes received(std::size_t n = 0, unsigned timeout_ms = 2000);
    bool clear();
    // Drops the bytes that wait in the line in either direction, e.g. left unread by an earlier open.
    bool flush();
    // Whether the simulator answers the init string with "OK".
    bool set_ok(bool on);
    // Stops or resumes reading the line, so that a writer fills it up and blocks.
    bool hold(bool on);
    // The device disappears (its link too), and comes back under the same COM name.
    bool unplug();
    bool replug();

    // Points a further COM name at a Unix path (a directory, a regular file, nothing) for tests of
    // what is not a serial port; returns it (L"COM57"), empty on failure. Removed when the simulator ends.
    std::wstring map(const std::string& unix_target);

    // One raw command; returns the reply line without its end, "" when the connection failed.
    std::string command(const std::string& line);

private:
    SOCKET socket_ = INVALID_SOCKET;
    bool wsa_started_ = false;
    std::string error_;
    std::string pending_;  // bytes received after the last reply line
};

std::string to_hex(const sim_client::bytes& data);
