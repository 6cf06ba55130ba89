// What a check prints: each line goes out at once (no buffering), so that the lines before a crash
// are seen; a failure says what was expected and what came.
#pragma once
#include "player_sdk.h"

// One line to standard output.
void say(const char* format, ...);

// printf-style into a buffer, always terminated (cut when too long).
void format_text(char* out, size_t size, const char* format, ...);

// What the check is doing now; a crash report names it.
void step(const char* what);
const char* current_step();

// Counts and prints a failure ("FAIL: ..."); returns false so that a caller can stop.
bool fail(const char* format, ...);
int failure_count();

bool expect_true(bool ok, const char* what);
bool expect_uint(const char* what, unsigned long long expected, unsigned long long got);
bool expect_int(const char* what, long long expected, long long got);
bool expect_text(const char* what, const char* expected, const char* got);
bool expect_guid(const char* what, const GUID& expected, const GUID& got);
bool expect_ptr(const char* what, const void* expected, const void* got);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
struct guid_text {
    char text[39];
};
guid_text format_guid(const GUID& guid);
