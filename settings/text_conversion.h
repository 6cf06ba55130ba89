// Conversions between UTF-16 and 8-bit text in the system's ANSI code page. Each result is a new
// terminated text that the caller owns and frees with delete[].
#pragma once
#include <cstddef>

// Null for a null input or when the system conversion fails; an empty text for an empty input.
char* wide_to_ansi(const wchar_t* text);
// When the system conversion fails the result is the empty text; null only when memory runs out.
wchar_t* ansi_to_wide(const char* text);

// The same conversions into a buffer of the caller's (capacity in elements, terminator included), for
// texts that go to the player, across whose calls nothing on the heap may be held. A text that does not
// fit is cut to what fits and the result is false; out is always terminated (capacity must be at least
// 1). wide_to_ansi_into also gives false, with out empty, when the system conversion fails.
bool wide_to_ansi_into(const wchar_t* text, char* out, std::size_t capacity);
bool ansi_to_wide_into(const char* text, wchar_t* out, std::size_t capacity);
