// The player's side of the stored configuration for tests: memory streams with the player's semantics,
// an abort signal that fires on a chosen check, records built byte by byte, and a snapshot of all
// fourteen settings.
#pragma once
#include "host/exceptions.h"
#include "host/stream.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using bytes = std::vector<std::uint8_t>;

// A stored configuration in memory, read as the player's stream reads a file: a plain read returns
// fewer bytes only at the end; the exact forms fail with a data error and consume nothing.
class memory_reader : public stream_reader {
public:
    enum failure_kind { none, io_error, abort_error, data_error };

    explicit memory_reader(bytes data) : data_(std::move(data)) {}

    // The first operation that would reach offset throws the given error instead; later ones work
    // again, so that a caller that swallowed the error would carry on and show it.
    void break_at(std::size_t offset, failure_kind kind) {
        break_at_ = offset;
        failure_ = kind;
    }
    std::size_t position() const { return pos_; }

    t_size read(void* buffer, t_size count, abort_callback&) override {
        check_break(count);
        const std::size_t n = std::min<std::size_t>(count, data_.size() - pos_);
        if (n) std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    void read_object(void* buffer, t_size count, abort_callback&) override {
        check_break(count);
        if (count > data_.size() - pos_) throw exception_io_data_truncation();
        if (count) std::memcpy(buffer, data_.data() + pos_, count);
        pos_ += count;
    }
    t_uint64 skip(t_uint64 count, abort_callback&) override {
        check_break(count);
        const std::size_t n = static_cast<std::size_t>(std::min<t_uint64>(count, data_.size() - pos_));
        pos_ += n;
        return n;
    }
    void skip_object(t_uint64 count, abort_callback&) override {
        check_break(count);
        if (count > data_.size() - pos_) throw exception_io_data_truncation();
        pos_ += static_cast<std::size_t>(count);
    }

private:
    void check_break(t_uint64 count) {
        if (failure_ == none || count == 0 || pos_ + count <= break_at_) return;
        const failure_kind kind = failure_;
        failure_ = none;
        switch (kind) {
        case io_error: throw exception_io();
        case abort_error: throw exception_aborted();
        case data_error: throw exception_io_data();
        case none: break;
        }
    }

    bytes data_;
    std::size_t pos_ = 0;
    std::size_t break_at_ = 0;
    failure_kind failure_ = none;
};

class memory_writer : public stream_writer {
public:
    bytes data;
    void write(const void* buffer, t_size count, abort_callback&) override {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(buffer);
        data.insert(data.end(), p, p + count);
    }
};

// Answers "not aborting" to the first `quiet_checks` questions and "aborting" to every one after.
class abort_after : public abort_callback {
public:
    explicit abort_after(int quiet_checks) : quiet_(quiet_checks) {}
    bool is_aborting() const override { return ++asked_ > quiet_; }
    int asked() const { return asked_; }

private:
    int quiet_;
    mutable int asked_ = 0;
};

struct abort_never : abort_after {
    abort_never() : abort_after(1 << 30) {}
};

// The 16 bytes of a GUID written as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", in the standard layout:
// the first three fields little-endian, the last eight bytes as written.
inline bytes guid_bytes(const char* text) {
    std::string hex;
    for (const char* p = text; *p; ++p)
        if (*p != '-') hex += *p;
    auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16)); };
    bytes out;
    for (std::size_t i : {3, 2, 1, 0, 5, 4, 7, 6}) out.push_back(byte_at(i));
    for (std::size_t i = 8; i < 16; ++i) out.push_back(byte_at(i));
    return out;
}

inline bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 24)};
}

// One record: GUID, payload length, payload.
inline bytes record(const char* guid, const bytes& payload) {
    bytes out = guid_bytes(guid);
    const bytes length = le32(static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

inline bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The settings' GUIDs, in the order of the settings table (the order of construction).
namespace guids {
constexpr const char* enabled = "F7047F33-A595-4B15-8AE1-70629E4F9C79";
constexpr const char* baudrate = "66D9E027-A2BB-4FEB-BF2B-5B726BEDF845";
constexpr const char* initstring = "CA0E104C-D972-4530-9071-957C2AB5371A";
constexpr const char* port = "CA0E104C-D972-4530-9071-957C2AB5371B";
constexpr const char* parity = "CA0E104C-D972-4530-9071-957C2AB5371C";
constexpr const char* databits = "CA0E104C-D972-4530-9071-957C2AB5371D";
constexpr const char* stopbits = "CA0E104C-D972-4530-9071-957C2AB5371E";
constexpr const char* handshake = "CA0E104C-D972-4530-9071-957C2AB5371F";
constexpr const char* dtr = "F7047F33-A595-4B15-8AE1-70629E4F9C78";
constexpr const char* rts = "F7047F33-A595-4B15-8AE1-70629E4F9C77";
constexpr const char* codelength = "F7047F33-A595-4B15-8AE1-70629E4F9C76";
constexpr const char* startupdelay = "F7047F33-A595-4B15-8AE1-70629E4F9C75";
constexpr const char* commanddelay = "F7047F33-A595-4B15-8AE1-70629E4F9C74";
constexpr const char* ircodes = "CA0E104C-D972-4530-9071-957C2AB53719";
constexpr const char* unknown = "0BADC0DE-1234-5678-9ABC-DEF012345678";
}  // namespace guids

// The values of all fourteen settings at one moment.
struct settings_snapshot {
    bool enabled, dtr, rts;
    int baudrate, parity, databits, stopbits, handshake, codelength, startupdelay, commanddelay;
    std::string initstring, port;
    bytes ircodes;

    static settings_snapshot take() {
        settings_snapshot s;
        s.enabled = cfg_enabled;
        s.baudrate = cfg_baudrate;
        s.initstring.assign(cfg_initstring.get_ptr(), cfg_initstring.length());
        s.port.assign(cfg_port.get_ptr(), cfg_port.length());
        s.parity = cfg_parity;
        s.databits = cfg_databits;
        s.stopbits = cfg_stopbits;
        s.handshake = cfg_handshake;
        s.dtr = cfg_dtr;
        s.rts = cfg_rts;
        s.codelength = cfg_codelength;
        s.startupdelay = cfg_startupdelay;
        s.commanddelay = cfg_commanddelay;
        const std::uint8_t* codes = &cfg_ircodes.get_value().slots[0][0];
        s.ircodes.assign(codes, codes + sizeof(t_ircodes));
        return s;
    }

    // The defaults of the settings table.
    static settings_snapshot defaults() {
        return {false, true, true, 9600, 0, 8, 0, 0, 4, 50, 200, "IR", "COM1", bytes(88, 0)};
    }

    void apply() const {
        cfg_enabled = enabled;
        cfg_baudrate = baudrate;
        cfg_initstring.set_string(initstring.c_str());
        cfg_port.set_string(port.c_str());
        cfg_parity = parity;
        cfg_databits = databits;
        cfg_stopbits = stopbits;
        cfg_handshake = handshake;
        cfg_dtr = dtr;
        cfg_rts = rts;
        cfg_codelength = codelength;
        cfg_startupdelay = startupdelay;
        cfg_commanddelay = commanddelay;
        t_ircodes codes;
        std::memcpy(&codes, ircodes.data(), sizeof codes);
        cfg_ircodes = codes;
    }

    bool operator==(const settings_snapshot& o) const {
        return enabled == o.enabled && dtr == o.dtr && rts == o.rts && baudrate == o.baudrate && parity == o.parity &&
               databits == o.databits && stopbits == o.stopbits && handshake == o.handshake &&
               codelength == o.codelength && startupdelay == o.startupdelay && commanddelay == o.commanddelay &&
               initstring == o.initstring && port == o.port && ircodes == o.ircodes;
    }
};

inline std::ostream& operator<<(std::ostream& out, const settings_snapshot& s) {
    out << "{enabled " << s.enabled << ", baudrate " << s.baudrate << ", initstring \"" << s.initstring << "\", port \""
        << s.port << "\", parity " << s.parity << ", databits " << s.databits << ", stopbits " << s.stopbits
        << ", handshake " << s.handshake << ", dtr " << s.dtr << ", rts " << s.rts << ", codelength " << s.codelength
        << ", startupdelay " << s.startupdelay << ", commanddelay " << s.commanddelay << ", ircodes";
    for (std::uint8_t b : s.ircodes) out << ' ' << static_cast<int>(b);
    return out << '}';
}

// A value other than the default for every setting.
inline settings_snapshot changed_values() {
    bytes codes(88);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(0x80 + i);
    return {true, false, false, 115200, 2, 7, 2, 1, 6, 1000, 350, "ATZ+IR", "\\\\.\\COM12", codes};
}

// The records of a stored configuration, split by their length fields.
struct split_record {
    bytes guid;
    bytes payload;
};

inline std::vector<split_record> split_records(const bytes& data) {
    std::vector<split_record> out;
    std::size_t p = 0;
    while (p < data.size()) {
        if (data.size() - p < 20) {
            ADD_FAILURE() << "a record header is cut at offset " << p;
            return out;
        }
        const std::uint32_t length = data[p + 16] | (data[p + 17] << 8) | (data[p + 18] << 16) |
                                     (static_cast<std::uint32_t>(data[p + 19]) << 24);
        if (length > data.size() - p - 20) {
            ADD_FAILURE() << "the payload at offset " << p << " runs past the end";
            return out;
        }
        out.push_back({bytes(data.begin() + p, data.begin() + p + 16),
                       bytes(data.begin() + p + 20, data.begin() + p + 20 + length)});
        p += 20 + length;
    }
    return out;
}

inline bytes join_records(const std::vector<split_record>& records) {
    bytes out;
    for (const split_record& r : records) {
        out.insert(out.end(), r.guid.begin(), r.guid.end());
        const bytes length = le32(static_cast<std::uint32_t>(r.payload.size()));
        out.insert(out.end(), length.begin(), length.end());
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    return out;
}

inline bytes write_configuration() {
    memory_writer sink;
    abort_never abort;
    cfg_var::config_write(&sink, abort);
    return sink.data;
}

// Settings are module-wide: every test leaves them at their defaults for the next one.
class settings_test : public ::testing::Test {
protected:
    void TearDown() override { reset_settings_to_defaults(); }
};
