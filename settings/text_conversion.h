// Conversions between UTF-16 and 8-bit text in the system's ANSI code page. Each result is a new
// terminated text that the caller owns and frees with delete[].
#pragma once

// Null for a null input or when the system conversion fails; an empty text for an empty input.
char* wide_to_ansi(const wchar_t* text);
// When the system conversion fails the result is the empty text; null only when memory runs out.
wchar_t* ansi_to_wide(const char* text);
