// kavu-monitor's grouping of received bytes into lines: one code per line, ended after the code length
// or by a pause on the line. It also picks out the receiver's "OK" reply the way the component does: the
// first 4F 4B at the start of a line since the port was opened.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct code_line {
    std::vector<std::uint8_t> bytes;
    std::vector<double> gaps_ms;  // per byte: milliseconds since the byte before (the first: since the start)
    bool ok_reply = false;
};

class code_grouper {
public:
    using sink = std::function<void(const code_line&)>;

    // code_length 1 ... 8; gap_ms > 0; start_ms is the time the first byte's gap is measured from.
    code_grouper(std::uint32_t code_length, double gap_ms, double start_ms, sink out);

    // One byte received at at_ms. A line still open since gap_ms or longer is ended first.
    void add(std::uint8_t byte, double at_ms);
    // Ends an open line once gap_ms have passed since its last byte.
    void idle(double now_ms);
    // Ends an open line whatever the time (the monitor stops).
    void finish();

    bool line_open() const { return !line_.bytes.empty(); }
    // When an open line ends by itself unless a byte comes first.
    double line_expires_ms() const { return last_ms_ + gap_ms_; }
    bool ok_seen() const { return ok_seen_; }
    std::uint32_t code_length() const { return code_length_; }

private:
    // A lone 4F that may still become the reply, which a line of one byte would otherwise cut in two.
    bool may_become_reply() const;
    void end_line();

    std::uint32_t code_length_;
    double gap_ms_;
    double last_ms_;
    sink out_;
    code_line line_;
    bool ok_seen_ = false;
};

// "20 DF 01 FE              +512 +1 +1 +1 ms", with a note for the reply or a short line.
std::string format_code_line(const code_line& line, std::uint32_t code_length);
