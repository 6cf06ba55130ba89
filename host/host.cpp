#include "console.h"
#include "host_api.h"
#include "playback_control.h"
#include "stream.h"

#include <cstring>

foobar2000_api* g_foobar2000_api = nullptr;

// {BF803668-2977-4C71-B9AB-5C77C338C970}
const GUID playback_control::class_guid = {0xbf803668, 0x2977, 0x4c71, {0xb9, 0xab, 0x5c, 0x77, 0xc3, 0x38, 0xc9, 0x70}};
// {90DF5270-65BB-4DBA-BAF5-86BE9E59DC20}
const GUID console_receiver::class_guid = {0x90df5270, 0x65bb, 0x4dba, {0xba, 0xf5, 0x86, 0xbe, 0x9e, 0x59, 0xdc, 0x20}};

void abort_callback::check() const {
    if (is_aborting()) throw exception_aborted();
}

void service_lookup(const GUID& class_guid, service_ptr_t<service_base>& out) {
    if (!g_foobar2000_api) throw exception_service_not_found();
    t_service_class_ref c = g_foobar2000_api->service_enum_find_class(class_guid);
    t_size count = g_foobar2000_api->service_enum_get_count(c);
    if (count == 0) throw exception_service_not_found();
    if (count > 1) throw exception_service_duplicated();
    if (!g_foobar2000_api->service_enum_create(out, c, 0)) throw exception_service_not_found();
}

bool service_try_lookup(const GUID& class_guid, service_ptr_t<service_base>& out) {
    if (!g_foobar2000_api) return false;
    t_service_class_ref c = g_foobar2000_api->service_enum_find_class(class_guid);
    if (g_foobar2000_api->service_enum_get_count(c) != 1) return false;
    return g_foobar2000_api->service_enum_create(out, c, 0) && out;
}

namespace host_log {
namespace {
bool g_available = false;
}

void set_services_available(bool available) { g_available = available; }
bool services_available() { return g_available; }

void print(const char* line) {
    if (!g_available || !g_foobar2000_api || !line) return;
    t_service_class_ref c = g_foobar2000_api->service_enum_find_class(console_receiver::class_guid);
    for (t_size index = 0;; ++index) {
        service_ptr_t<service_base> instance;
        if (!g_foobar2000_api->service_enum_create(instance, c, index)) break;
        static_cast<console_receiver*>(instance.get())->print(line, text_whole);
    }
}

// Called from the component's own code, which throws nothing, and the line goes to a player object,
// whose exception would pass through this frame without running destructors: so the joined line is
// built on the stack, never on the heap. The component's lines are far shorter than this buffer; a
// longer one is cut.
void error(const char* line) {
    if (!line) line = "";
    static constexpr char prefix[] = "Error: ";
    constexpr t_size prefix_length = sizeof prefix - 1;
    char joined[4096];
    t_size kept = std::strlen(line);
    if (kept > sizeof joined - prefix_length - 1) kept = sizeof joined - prefix_length - 1;
    std::memcpy(joined, prefix, prefix_length);
    std::memcpy(joined + prefix_length, line, kept);
    joined[prefix_length + kept] = '\0';
    print(joined);
}

}  // namespace host_log
