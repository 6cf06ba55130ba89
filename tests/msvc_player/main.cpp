// The stand-in player: a program built by Microsoft's ABI that loads foo_kavu.dll as the player does and
// checks every operation across the boundary.
#include "checks.h"
#include "report.h"

namespace {

// needs_sim only adds the [sim] mark to the listing. main runs such a check like the others, so
// starting the simulated receiver is up to the caller.
struct check_entry {
    const char* name;
    void (*run)(const check_context&);
    bool needs_sim;
    const char* what;
};

// Each KAVU_CHECK entry becomes one row, its ident pasted onto check_ to name the function to run.
// The order of the entries is the order that --list prints.
const check_entry checks[] = {
#define KAVU_CHECK(ident, name, needs_sim, what) {name, check_##ident, needs_sim, what},
#include "check_table.inc"
#undef KAVU_CHECK
};

// usage() spells these numbers out in its text, so a change here needs one there.
constexpr int exit_passed = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

void usage() {
    say("usage: msvc_player --list");
    say("       msvc_player --dll PATH --check NAME");
    say("");
    say("A stand-in for the foobar2000 player, built to Microsoft's C++ ABI, that loads the component");
    say("(foo_kavu.dll) as the player does and checks the operations across the boundary. Each run");
    say("makes one check and exits 0 when it passed, 1 when it failed, 2 on a usage error and 3 when");
    say("the process crashed. Checks marked [sim] need the simulated receiver (run through tests/with-sim).");
    say("");
    say("  --list         print the checks, one a line");
    say("  --dll PATH     the component to load (a Windows path, or a Unix path, which Wine maps)");
    say("  --check NAME   run that check");
}

// Wine's Z: drive is the Unix root: a Unix path becomes Z:\path\with\backslashes.
void windows_path(const char* path, char* out, size_t size) {
    size_t at = 0;
    // A size above 2 leaves room for the drive and the terminator. For /tmp/a.dll the path's own
    // first slash becomes the backslash after Z:, while a path without a leading slash gets no
    // drive.
    if (path[0] == '/' && size > 2) {
        out[at++] = 'Z';
        out[at++] = ':';
    }
    // One byte stays reserved for the terminator: a 520-byte buffer takes at most 519 characters,
    // and a longer path is cut there.
    for (; *path && at + 1 < size; ++path) out[at++] = *path == '/' ? '\\' : *path;
    out[at] = '\0';
}

const check_entry* find_check(const char* name) {
    for (const check_entry& c : checks)
        if (strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dll = nullptr;
    const char* name = nullptr;
    bool list = false;
    // An option with a value matches only when another argument follows, so a trailing --dll ends
    // in the error branch. Of a repeated option the last value counts.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--list") == 0) {
            list = true;
        } else if (strcmp(argv[i], "--dll") == 0 && i + 1 < argc) {
            dll = argv[++i];
        } else if (strcmp(argv[i], "--check") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage();
            return exit_passed;
        } else {
            say("msvc_player: unknown or incomplete argument '%s' (see --help)", argv[i]);
            return exit_usage;
        }
    }
    if (list) {
        for (const check_entry& c : checks) say("%-28s %s%s", c.name, c.needs_sim ? "[sim] " : "", c.what);
        return exit_passed;
    }
    if (!name || !dll) {
        usage();
        return exit_usage;
    }
    const check_entry* check = find_check(name);
    if (!check) {
        say("msvc_player: no check named '%s' (see --list)", name);
        return exit_usage;
    }
    say("msvc_player: %s: %s", check->name, check->what);
    char path[520];
    windows_path(dll, path, sizeof path);
    say("  component: %s", path);
    const check_context context = {path};
    check->run(context);
    step("done");
    // A check returns nothing: its verdict is whether the failure count is still zero afterwards.
    if (failure_count() == 0) {
        say("msvc_player: %s passed", check->name);
        return exit_passed;
    }
    say("msvc_player: %s FAILED (%d failures)", check->name, failure_count());
    return exit_failed;
}
