/*
 * Formats progress and failure lines and writes them straight to standard output. Each line is
 * built in a stack buffer by say_list and sent by write_line; fail adds its prefix and raises
 * g_failures. The expect functions return true on a match and otherwise the false that fail
 * returns, so a mismatch is printed and counted once.
 */
#include "report.h"

namespace {

int g_failures = 0;
const char* g_step = "starting";

void write_line(const char* text, size_t length) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    WriteFile(out, text, static_cast<DWORD>(length), &written, nullptr);
    WriteFile(out, "\n", 1, &written, nullptr);
}

void say_list(const char* prefix, const char* format, va_list args) {
    char line[2048];
    const size_t prefix_length = strlen(prefix);
    memcpy(line, prefix, prefix_length);
    // The count leaves a byte for the terminator, which _vsnprintf omits when the text fills or
    // overruns it. After the 6-character "FAIL: " it is 2048 - 6 - 1 = 2041, so a cut line has
    // 2047 characters.
    const int n = _vsnprintf(line + prefix_length, sizeof line - prefix_length - 1, format, args);
    // A line too long for the buffer is cut, not lost.
    const size_t length = n < 0 ? sizeof line - 1 : prefix_length + static_cast<size_t>(n);
    line[length] = '\0';
    write_line(line, length);
}

}  // namespace

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    say_list("", format, args);
    va_end(args);
}

void format_text(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = _vsnprintf(out, size - 1, format, args);
    va_end(args);
    // A negative result means the text was cut; the terminator then takes the last byte, so size
    // must be at least 1.
    out[n < 0 ? size - 1 : static_cast<size_t>(n)] = '\0';
}

void step(const char* what) {
    // Only the pointer is kept, so the text must outlive the step.
    g_step = what;
    say("  - %s", what);
}

const char* current_step() { return g_step; }

bool fail(const char* format, ...) {
    ++g_failures;
    va_list args;
    va_start(args, format);
    say_list("FAIL: ", format, args);
    va_end(args);
    return false;
}

int failure_count() { return g_failures; }

bool expect_true(bool ok, const char* what) { return ok || fail("%s", what); }

// msvcrt's printf knows 64-bit values as %I64.
bool expect_uint(const char* what, unsigned long long expected, unsigned long long got) {
    return expected == got || fail("%s: expected %I64u, got %I64u", what, expected, got);
}

bool expect_int(const char* what, long long expected, long long got) {
    return expected == got || fail("%s: expected %I64d, got %I64d", what, expected, got);
}

bool expect_text(const char* what, const char* expected, const char* got) {
    if (got && strcmp(expected, got) == 0) return true;
    return got ? fail("%s: expected \"%s\", got \"%s\"", what, expected, got)
               : fail("%s: expected \"%s\", got a null pointer", what, expected);
}

bool expect_guid(const char* what, const GUID& expected, const GUID& got) {
    // The format_guid temporaries live until the whole expression ends, so both text pointers hold
    // while fail prints.
    return expected == got || fail("%s: expected %s, got %s", what, format_guid(expected).text, format_guid(got).text);
}

bool expect_ptr(const char* what, const void* expected, const void* got) {
    return expected == got || fail("%s: expected %p, got %p", what, expected, got);
}

guid_text format_guid(const GUID& g) {
    guid_text out;
    char* t = out.text;
    const char digits[] = "0123456789ABCDEF";
    // Writes count hex digits, highest first, advancing the shared cursor t: 0x2C with count 2
    // gives '2', then 'C'.
    auto put = [&t, &digits](unsigned long long value, int count) {
        for (int i = count - 1; i >= 0; --i) *t++ = digits[(value >> (4 * i)) & 15];
    };
    *t++ = '{';
    put(g.Data1, 8);
    *t++ = '-';
    put(g.Data2, 4);
    *t++ = '-';
    put(g.Data3, 4);
    *t++ = '-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    *t++ = '-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    *t++ = '}';
    *t = '\0';
    return out;
}
