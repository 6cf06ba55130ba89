// kavu-monitor's grouping of received bytes into lines: one code per line, ended after the code length
// or by a pause on the line. It also shows what the component makes of the bytes, by the component's
// own rule (receiver/code_window.h): the receiver's "OK" reply, taken once per port open wherever the
// sliding code window brings 4F 4B to its start and outside the command delay, and the command that a
// learned code or, after the eleven, a binding of the Buttons page fires.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct code_line {
    std::vector<std::uint8_t> bytes;
    std::vector<double> gaps_ms;  // per byte: milliseconds since the byte before (the first: since the start)
    bool ok_reply = false;           // the component takes the reply with this line's last byte
    std::vector<std::string> fired;  // the commands it fires within this line, by name
};

class code_grouper {
public:
    using sink = std::function<void(const code_line&)>;

    // gap_ms > 0; start_ms is the time the first byte's gap is measured from. The code length and the
    // learned codes are the component's settings (cfg_codelength, cfg_ircodes, cfg_commanddelay);
    // the receiving state starts as a port open leaves it.
    code_grouper(double gap_ms, double start_ms, sink out);

    // One byte received at at_ms (milliseconds on a steady clock; the command delay is measured on
    // it). A line still open since gap_ms or longer is ended first.
    void add(std::uint8_t byte, double at_ms);
    // Ends an open line once gap_ms have passed since its last byte.
    void idle(double now_ms);
    // Ends an open line whatever the time (the monitor stops).
    void finish();

    bool line_open() const { return !line_.bytes.empty(); }
    // When an open line ends by itself unless a byte comes first.
    double line_expires_ms() const { return last_ms_ + gap_ms_; }
    bool ok_seen() const;
    std::uint32_t code_length() const { return code_length_; }

private:
    void end_line();

    std::uint32_t code_length_;
    double gap_ms_;
    double last_ms_;
    sink out_;
    code_line line_;
};

// "20 DF 01 FE              +512 +1 +1 +1 ms", with a note for the reply, the commands fired or a
// short line.
std::string format_code_line(const code_line& line, std::uint32_t code_length);
