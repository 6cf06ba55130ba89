#include "tools/kavu-monitor/code_grouper.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

constexpr std::uint8_t reply_first = 0x4F;   // 'O'
constexpr std::uint8_t reply_second = 0x4B;  // 'K'

// The hex column is wide enough for the longest code (8 bytes), so the times line up.
constexpr std::size_t hex_column = 8 * 3 + 1;

}  // namespace

code_grouper::code_grouper(std::uint32_t code_length, double gap_ms, double start_ms, sink out)
    : code_length_(code_length), gap_ms_(gap_ms), last_ms_(start_ms), out_(std::move(out)) {}

bool code_grouper::may_become_reply() const {
    return !ok_seen_ && line_.bytes.size() == 1 && line_.bytes[0] == reply_first;
}

void code_grouper::add(std::uint8_t byte, double at_ms) {
    idle(at_ms);
    // Only a code length of 1 can hold a lone 4F open; anything but 4B after it is a code of its own.
    if (may_become_reply() && byte != reply_second) end_line();

    line_.bytes.push_back(byte);
    line_.gaps_ms.push_back(at_ms - last_ms_);
    last_ms_ = at_ms;

    if (!ok_seen_ && line_.bytes.size() == 2 && line_.bytes[0] == reply_first && line_.bytes[1] == reply_second) {
        ok_seen_ = true;
        line_.ok_reply = true;
        end_line();
    } else if (line_.bytes.size() >= code_length_ && !may_become_reply()) {
        end_line();
    }
}

void code_grouper::idle(double now_ms) {
    if (line_open() && now_ms - last_ms_ >= gap_ms_) end_line();
}

void code_grouper::finish() {
    if (line_open()) end_line();
}

void code_grouper::end_line() {
    code_line done = std::move(line_);
    line_ = code_line{};
    out_(done);
}

std::string format_code_line(const code_line& line, std::uint32_t code_length) {
    std::string text;
    char piece[32];
    for (std::size_t i = 0; i < line.bytes.size(); ++i) {
        std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", line.bytes[i]);
        text += piece;
    }
    text.resize(text.size() < hex_column ? hex_column : text.size() + 2, ' ');
    for (double gap : line.gaps_ms) {
        std::snprintf(piece, sizeof piece, "+%.0f ", std::floor(gap + 0.5));
        text += piece;
    }
    text += "ms";
    if (line.ok_reply) {
        text += "  \"OK\" reply";
    } else if (line.bytes.size() < code_length) {
        std::snprintf(piece, sizeof piece, "  (%u of %u bytes)", static_cast<unsigned>(line.bytes.size()),
                      static_cast<unsigned>(code_length));
        text += piece;
    }
    return text;
}
