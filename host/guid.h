// The 16-byte class and setting identifiers. On Windows this is the system's GUID; the native build
// (fuzzing) gets a structure of the same layout.
#pragma once
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <guiddef.h>
#else
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
#endif

static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");

inline bool guid_equal(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
