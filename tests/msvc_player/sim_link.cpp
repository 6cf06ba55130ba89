/*
 * Drives the simulator over TCP with a line protocol: one command line out, one reply line back.
 * The constructor takes the address from the environment and connects; if that fails, it leaves a
 * message in error_, and later commands return without sending. The other calls build their line
 * and go through command, which keeps bytes read beyond a reply in pending_ for the next call.
 * Each command clears reply_ first, so a returned reply must be used before the next one is sent.
 */
#include "sim_link.h"

#include "report.h"

namespace {
// A simulator that stopped answering must fail the check, not hang it.
constexpr DWORD reply_timeout_ms = 30000;

// Cuts text that does not fit; size must be at least 1, as one byte goes to the terminator.
void copy_text(char* to, size_t size, const char* from) {
    size_t n = strlen(from);
    if (n >= size) n = size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}

// The word must end after "ok": "ok 3" passes, "okay" does not.
bool is_ok(const char* reply) { return strncmp(reply, "ok", 2) == 0 && (reply[2] == '\0' || reply[2] == ' '); }
}  // namespace

sim_link::sim_link() {
    char address[64] = {0};
    const DWORD length = GetEnvironmentVariableA("KAVU_SIM_CONTROL", address, sizeof address);
    // The call returns 0 for a missing variable and the size needed when the buffer is too small,
    // so both are refused.
    if (length == 0 || length >= sizeof address) {
        copy_text(error_, sizeof error_, "KAVU_SIM_CONTROL is not set (run the check through tests/with-sim)");
        return;
    }
    const DWORD com_length = GetEnvironmentVariableA("KAVU_SIM_COM", com_, sizeof com_);
    if (com_length == 0 || com_length >= sizeof com_) com_[0] = '\0';
    char* colon = address;
    while (*colon && *colon != ':') ++colon;
    if (*colon != ':') {
        copy_text(error_, sizeof error_, "KAVU_SIM_CONTROL is not HOST:PORT");
        return;
    }
    *colon = '\0';

    // Room for WSADATA in either architecture's layout; only its success matters here.
    alignas(8) unsigned char wsa_data[1024];
    if (WSAStartup(0x0202, wsa_data) != 0) {
        copy_text(error_, sizeof error_, "WSAStartup failed");
        return;
    }
    // Set only after WSAStartup succeeds, so that the destructor calls WSACleanup only to match
    // it.
    started_ = true;
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<unsigned short>(atoi(colon + 1)));
    // inet_addr resolves no names, so the host part must be a numeric IPv4 address.
    peer.sin_addr = inet_addr(address);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        copy_text(error_, sizeof error_, "socket failed");
        return;
    }
    if (connect(s, &peer, sizeof peer) != 0) {
        copy_text(error_, sizeof error_, "cannot connect to the simulator's control port");
        closesocket(s);
        return;
    }
    const BOOL no_delay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    const DWORD timeout = reply_timeout_ms;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    socket_ = s;
}

sim_link::~sim_link() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
}

const char* sim_link::command(const char* line) {
    reply_.clear();
    if (socket_ == INVALID_SOCKET) return reply_.text();
    byte_buffer request;
    request.append(line, strlen(line));
    request.append_byte('\n');
    for (size_t sent = 0; sent < request.size();) {
        const int n = send(socket_, reinterpret_cast<const char*>(request.data()) + sent,
                           static_cast<int>(request.size() - sent), 0);
        if (n <= 0) {
            copy_text(error_, sizeof error_, "lost the simulator while sending a command");
            return reply_.text();
        }
        sent += static_cast<size_t>(n);
    }
    for (;;) {
        const unsigned char* data = pending_.data();
        for (size_t i = 0; i < pending_.size(); ++i) {
            if (data[i] != '\n') continue;
            // Drops the line ending, "\n" or "\r\n": for "ok 1\r\nok", i is 5 and end becomes 4,
            // so the reply is "ok 1" and the last 2 bytes stay pending.
            size_t end = i;
            if (end > 0 && data[end - 1] == '\r') --end;
            reply_.append(data, end);
            // Keep what came after the reply line.
            byte_buffer rest;
            rest.append(data + i + 1, pending_.size() - i - 1);
            // data points into pending_, so the tail has to be copied out before this clears it.
            pending_.clear();
            pending_.append_copy(rest);
            if (!is_ok(reply_.text())) copy_text(error_, sizeof error_, reply_.text());
            return reply_.text();
        }
        char chunk[1024];
        const int n = recv(socket_, chunk, sizeof chunk, 0);
        // 0 means the simulator closed the connection; a negative result includes the receive
        // timeout running out.
        if (n <= 0) {
            copy_text(error_, sizeof error_, "no reply from the simulator");
            return reply_.text();
        }
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

bool sim_link::press(const char* button) {
    char line[64];
    format_text(line, sizeof line, "press %s", button);
    return is_ok(command(line));
}

const char* sim_link::received(unsigned count, unsigned timeout_ms) {
    char line[64];
    format_text(line, sizeof line, "received %u %u", count, timeout_ms);
    const char* reply = command(line);
    // "ok <count> <hex>": the hex after the second space, if any.
    if (!is_ok(reply)) return "";
    // Starts at the count and stops at the space after it: "ok 2 0aff" gives "0aff", and "ok 0"
    // gives an empty text.
    const char* at = reply + 3;
    while (*at && *at != ' ') ++at;
    return *at ? at + 1 : at;
}
