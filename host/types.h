// Integer types of the player's interface.
#pragma once
#include <cstddef>
#include <cstdint>

typedef std::size_t t_size;
typedef std::uint8_t t_uint8;
typedef std::uint32_t t_uint32;
typedef std::int32_t t_int32;
typedef std::uint64_t t_uint64;

// A length of -1 means "the whole terminated text".
constexpr t_size text_whole = ~static_cast<t_size>(0);
