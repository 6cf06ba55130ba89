// The component's stored configuration as the tests build and read it: records of a 16-byte GUID, a
// 32-bit little-endian payload length and the payload.
#pragma once
#include <guiddef.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace stored {

using bytes = std::vector<std::uint8_t>;

// {F7047F33-A595-4B15-8AE1-70629E4F9C79}
constexpr GUID enabled = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x79}};
// {F7047F33-A595-4B15-8AE1-70629E4F9C75}
constexpr GUID startupdelay = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x75}};
// {CA0E104C-D972-4530-9071-957C2AB5371A}
constexpr GUID initstring = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1a}};
// {CA0E104C-D972-4530-9071-957C2AB5371B}
constexpr GUID port = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1b}};
// {CA0E104C-D972-4530-9071-957C2AB53719}
constexpr GUID codes = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x19}};
// The bindings of the Buttons page, after the fourteen.
constexpr GUID bindings = {0x61c58c9c, 0x7407, 0x464d, {0xa2, 0xc3, 0xe9, 0x62, 0x51, 0xb7, 0x77, 0x4a}};

// The GUID is copied as it lies in memory, so on Windows its first three fields come out
// little-endian: enabled begins 33 7F 04 F7 95 A5 15 4B, and its last eight bytes follow as
// written.
inline bytes record(const GUID& guid, const bytes& payload) {
    bytes out(reinterpret_cast<const std::uint8_t*>(&guid), reinterpret_cast<const std::uint8_t*>(&guid) + 16);
    const auto length = static_cast<std::uint32_t>(payload.size());
    // Lowest byte first, whatever the machine's own order: a payload of 258 bytes gives 02 01 00
    // 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Shifting the unsigned form gives negative values defined bytes too: -2 becomes FE FF FF FF.
inline bytes int32(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

// The terminator is left out, since the record's length field marks the end; t must not be null.
inline bytes text(const char* t) { return bytes(t, t + std::strlen(t)); }

// Records one after the other, as a whole configuration.
inline bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct parsed_record {
    GUID guid;
    bytes payload;
};

// The records of a whole configuration; complete is false when it ends inside a record.
inline std::vector<parsed_record> parse(const bytes& data, bool* complete = nullptr) {
    std::vector<parsed_record> records;
    std::size_t at = 0;
    // A header takes 20 bytes, GUID and length field together. at never passes data.size(), so the
    // unsigned subtraction cannot wrap.
    while (data.size() - at >= 20) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(data[at + 16 + i]) << (8 * i);
        // at stays on the start of a record whose payload is cut, and that makes complete false
        // below.
        if (data.size() - at - 20 < length) break;
        parsed_record r;
        // A record can start at any offset, so the GUID is copied out rather than read in place
        // through a possibly misaligned pointer.
        std::memcpy(&r.guid, &data[at], 16);
        r.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(at + 20),
                         data.begin() + static_cast<std::ptrdiff_t>(at + 20 + length));
        records.push_back(r);
        at += 20 + length;
    }
    // Empty data gives no records and counts as complete.
    if (complete) *complete = at == data.size();
    return records;
}

// The result points into records, so it holds only while that vector lives unchanged. Of records
// with the same GUID the first wins.
inline const parsed_record* find(const std::vector<parsed_record>& records, const GUID& guid) {
    for (const parsed_record& r : records)
        if (std::memcmp(&r.guid, &guid, sizeof guid) == 0) return &r;
    return nullptr;
}

}  // namespace stored
