/*
 * Talks to the simulator over one blocking TCP connection, with a text line out and a text line
 * back for each request. The constructor connects or leaves a reason in error_, and the other
 * requests are wrappers that build a line, hand it to command() and interpret the reply. Calls
 * share the socket, the receive buffer and the error text without a lock, so one client belongs to
 * one thread at a time.
 */
#include "tests/support/sim_client.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A simulator that stopped answering must fail the test, not hang it.
constexpr DWORD reply_timeout_ms = 30000;

// An unset variable and one too long for the buffer both give an empty string: on overflow the
// call returns the size needed, which is not below 256. The longest value that fits has 255
// characters.
std::string environment(const char* name) {
    char value[256];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// The space matters: "ok 3" passes, while a word that merely begins with ok does not.
bool is_ok(const std::string& reply) { return reply == "ok" || reply.rfind("ok ", 0) == 0; }

}  // namespace

std::string to_hex(const sim_client::bytes& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : data) {
        // High half first, so 0x3F becomes "3F", always two digits per byte.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

sim_client::sim_client() {
    const std::string address = environment("KAVU_SIM_CONTROL");
    // The last colon separates host from port; without one, an unset variable included, no
    // connection is tried.
    const std::string::size_type colon = address.rfind(':');
    if (colon == std::string::npos) {
        error_ = "KAVU_SIM_CONTROL is not set (run the test through tests/with-sim)";
        return;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error_ = "WSAStartup failed";
        return;
    }
    // Set before the steps that can still fail, so that the destructor balances WSAStartup even
    // when no connection was made.
    wsa_started_ = true;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<u_short>(std::atoi(address.c_str() + colon + 1)));
    if (InetPtonA(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1) {
        error_ = "bad KAVU_SIM_CONTROL: " + address;
        return;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error_ = "socket failed";
        return;
    }
    if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error_ = "cannot connect to the simulator at " + address;
        closesocket(s);
        return;
    }
    // Commands are short and each waits for its answer, so they should leave at once instead of
    // being gathered into larger packets.
    const BOOL no_delay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    const DWORD timeout = reply_timeout_ms;
    // Makes a silent recv() in command() fail after the limit, which then reports that no reply
    // came.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // Stored only once connected, so connected() needs no other flag; the failed connect above
    // closes its own socket.
    socket_ = s;
}

sim_client::~sim_client() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (wsa_started_) WSACleanup();
}

std::wstring sim_client::com_name() {
    const std::string name = environment("KAVU_SIM_COM");
    // Widens byte by byte, which is right for ASCII names only.
    return std::wstring(name.begin(), name.end());
}

std::string sim_client::command(const std::string& line) {
    if (socket_ == INVALID_SOCKET) return std::string();
    const std::string request = line + "\n";
    // One send() may accept only part of the request, so the loop continues from what was taken.
    for (size_t sent = 0; sent < request.size();) {
        const int n = ::send(socket_, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n <= 0) {
            error_ = "lost the simulator while sending '" + line + "'";
            return std::string();
        }
        sent += static_cast<size_t>(n);
    }
    for (;;) {
        // TCP keeps no line boundaries: a reply may arrive in pieces, or with further bytes behind
        // it. Those stay in pending_ and are looked at before the next recv().
        const std::string::size_type end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string reply = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!reply.empty() && reply.back() == '\r') reply.pop_back();
            // A refusal is still returned to the caller. A later success does not clear error_, so
            // it holds the latest failure, not the state of the last command.
            if (!is_ok(reply)) error_ = "'" + line + "': " + reply;
            return reply;
        }
        char buffer[4096];
        const int n = recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            error_ = "no reply from the simulator to '" + line + "'";
            return std::string();
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

bool sim_client::send(const bytes& data, unsigned gap_ms, double* last_byte_ms) {
    const std::string reply = command("send " + to_hex(data) + " " + std::to_string(gap_ms));
    if (!is_ok(reply)) return false;
    if (last_byte_ms) {
        unsigned count = 0;
        *last_byte_ms = 0;
        // From "ok 3 1234.5" the count 3 is dropped and 1234.5 is handed out; a reply without a
        // time leaves 0.
        std::sscanf(reply.c_str(), "ok %u %lf", &count, last_byte_ms);
    }
    return true;
}

sim_client::bytes sim_client::received(std::size_t n, unsigned timeout_ms) {
    const std::string reply = command("received " + std::to_string(n) + " " + std::to_string(timeout_ms));
    bytes data;
    if (!is_ok(reply)) return data;
    // "ok <count> <hex>"
    const std::string::size_type hex = reply.find(' ', 3);
    // The search starts behind "ok ", so in "ok 2 4F4B" it finds the space after the count, and
    // the pairs give 0x4F and 0x4B. Without that space there is no data. A failed command also
    // gives an empty result.
    if (hex == std::string::npos) return data;
    for (size_t i = hex + 1; i + 1 < reply.size(); i += 2)
        data.push_back(static_cast<std::uint8_t>(std::strtoul(reply.substr(i, 2).c_str(), nullptr, 16)));
    return data;
}

bool sim_client::clear() { return is_ok(command("clear")); }
bool sim_client::flush() { return is_ok(command("flush")); }
bool sim_client::set_ok(bool on) { return is_ok(command(on ? "ok on" : "ok off")); }
bool sim_client::hold(bool on) { return is_ok(command(on ? "hold on" : "hold off")); }
bool sim_client::unplug() { return is_ok(command("unplug")); }
bool sim_client::replug() { return is_ok(command("replug")); }

std::wstring sim_client::map(const std::string& unix_target) {
    const std::string reply = command("map " + unix_target);
    // A bare "ok" carries no name; "ok COM57" yields "COM57" from index 3.
    if (!is_ok(reply) || reply.size() < 4) return std::wstring();
    const std::string name = reply.substr(3);
    return std::wstring(name.begin(), name.end());
}
