// The checks, one function each; the table comes from checks.list (see CMakeLists.txt).
#pragma once

struct check_context {
    const char* dll_path;
};

#define KAVU_CHECK(ident, name, needs_sim, what) void check_##ident(const check_context& context);
#include "check_table.inc"
#undef KAVU_CHECK
