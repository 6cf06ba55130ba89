/*
 * Finds the player's main-menu commands by GUID, runs them and reports the outcome on the console.
 * run asks find for a service and an index, has path_of build the menu path for the log line,
 * reads the display flags and then executes or declines. find tries a small cache of earlier
 * places before it scans the services. The cache and the text buffers are module-wide and have no
 * locking, so calls from two threads must not overlap; forget empties both.
 */
#include "menu_commands.h"

#include "console.h"
#include "host_api.h"

#include <cstdio>

namespace menu_commands {

namespace {

// The player's objects may throw their own exceptions through these frames, which then run no
// destructors: so the texts that are filled across such calls are module-wide and reused.
component_text g_line;
// Scratch for path_of and run, which both overwrite it, so path_of's out must be a different
// object; run passes g_path.
component_text g_name;
component_text g_path;
constexpr unsigned max_depth = 16;
component_text g_group_names[max_depth];

// Where a command was last found. Services and indices can shift, so find compares the GUID at
// that place before it uses the entry.
struct cached_place {
    GUID command;
    t_size service_index;
    t_uint32 index;
    bool used;
};
constexpr unsigned cache_size = 64;
cached_place g_cache[cache_size];
unsigned g_next_cache_entry = 0;

bool create_at(t_service_class_ref c, t_size at, service_ptr_t<mainmenu_commands>& out) {
    service_ptr_t<service_base> found;
    if (!g_foobar2000_api->service_enum_create(found, c, at) || !found) return false;
    out.attach(static_cast<mainmenu_commands*>(found.detach()));
    return true;
}

bool offers_at(mainmenu_commands& service, t_uint32 index, const GUID& command) {
    if (index >= service.get_command_count()) return false;
    GUID got;
    service.get_command(&got, index);
    return guid_equal(got, command);
}

void remember(const GUID& command, t_size service_index, t_uint32 index) {
    for (cached_place& place : g_cache) {
        // Updating in place keeps one entry per GUID, which lets find stop at the first match.
        if (place.used && guid_equal(place.command, command)) {
            place.service_index = service_index;
            place.index = index;
            return;
        }
    }
    // Slots are filled in a ring: after 64 commands the next new one overwrites slot 0, and the
    // command that lost its slot is merely scanned for again.
    g_cache[g_next_cache_entry] = {command, service_index, index, true};
    g_next_cache_entry = (g_next_cache_entry + 1) % cache_size;
}

// The group whose GUID is guid; false when no group has it.
bool find_group(const GUID& guid, service_ptr_t<mainmenu_group>& out) {
    const t_service_class_ref c = g_foobar2000_api->service_enum_find_class(mainmenu_group::class_guid);
    const t_size count = g_foobar2000_api->service_enum_get_count(c);
    for (t_size i = 0; i < count; ++i) {
        service_ptr_t<service_base> found;
        if (!g_foobar2000_api->service_enum_create(found, c, i) || !found) continue;
        mainmenu_group* group = static_cast<mainmenu_group*>(found.get());
        GUID own;
        group->get_guid(&own);
        if (guid_equal(own, guid)) {
            out.attach(static_cast<mainmenu_group*>(found.detach()));
            return true;
        }
    }
    return false;
}

void print_joined(const char* first, const char* second, const char* third) {
    g_line.set_string(first, text_whole);
    g_line.add_string(second, text_whole);
    g_line.add_string(third, text_whole);
    host_log::print(g_line.get_ptr());
}

}  // namespace

void guid_text(const GUID& g, char* out) {
    // The text takes 38 characters and a terminator, so out must hold at least 39 bytes.
    std::snprintf(out, 39, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(g.Data1),
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
}

bool find(const GUID& command, service_ptr_t<mainmenu_commands>& service, t_uint32& index) {
    if (!g_foobar2000_api) return false;
    const t_service_class_ref c = g_foobar2000_api->service_enum_find_class(mainmenu_commands::class_guid);
    const t_size count = g_foobar2000_api->service_enum_get_count(c);
    for (const cached_place& place : g_cache) {
        if (!place.used || !guid_equal(place.command, command)) continue;
        if (place.service_index < count && create_at(c, place.service_index, service) &&
            offers_at(*service.get(), place.index, command)) {
            index = place.index;
            return true;
        }
        // The remembered place no longer holds the command; if the full scan below finds it
        // elsewhere, remember corrects the entry.
        break;
    }
    for (t_size s = 0; s < count; ++s) {
        if (!create_at(c, s, service)) continue;
        const t_uint32 commands = service->get_command_count();
        for (t_uint32 i = 0; i < commands; ++i) {
            GUID got;
            service->get_command(&got, i);
            if (!guid_equal(got, command)) continue;
            remember(command, s, i);
            index = i;
            return true;
        }
    }
    // The last scanned service may still be held here, so it is let go before reporting failure.
    service.release();
    return false;
}

// Climbs from the command's parent group towards the root, collecting names innermost first, then
// joins them in reverse. With "Controls" and "Playback" collected in that order, a command named
// "Stop" becomes "Playback / Controls / Stop".
void path_of(mainmenu_commands& service, t_uint32 index, component_text& out) {
    unsigned names = 0;
    if (g_foobar2000_api) {
        GUID parent;
        service.get_parent(&parent);
        GUID seen[max_depth];
        unsigned depth = 0;
        while (depth < max_depth) {
            bool repeated = false;
            // Groups that name each other as parents would loop, so a GUID met before ends the
            // climb, as does the depth limit of 16.
            for (unsigned i = 0; i < depth; ++i) repeated = repeated || guid_equal(seen[i], parent);
            if (repeated) break;
            seen[depth++] = parent;
            service_ptr_t<mainmenu_group> group;
            if (!find_group(parent, group)) break;
            service_ptr_t<service_base> popup;
            if (group->service_query(popup, mainmenu_group_popup::class_guid) && popup) {
                component_text& name = g_group_names[names];
                name.set_string("", 0);
                static_cast<mainmenu_group_popup*>(popup.get())->get_display_string(name);
                // A popup with an empty name takes no slot, and the next one reuses the text.
                // names stays below depth at the lookup above, so the index is within the array.
                if (name.get_length() != 0) ++names;
            }
            group->get_parent(&parent);
        }
    }
    out.set_string("", 0);
    for (unsigned i = names; i-- > 0;) {
        out.add_string(g_group_names[i].get_ptr(), g_group_names[i].get_length());
        out.add_string(" / ", text_whole);
    }
    g_name.set_string("", 0);
    service.get_name(index, g_name);
    if (g_name.get_length() != 0) {
        out.add_string(g_name.get_ptr(), g_name.get_length());
    } else {
        // A command without a name is still told apart by its GUID.
        GUID command;
        service.get_command(&command, index);
        char text[39];
        guid_text(command, text);
        out.add_string(text, text_whole);
    }
}

outcome run(const GUID& command) {
    service_ptr_t<mainmenu_commands> service;
    t_uint32 index = 0;
    if (!find(command, service, index)) {
        char text[39];
        guid_text(command, text);
        print_joined("foo_kavu: no command ", text, " in this player");
        return outcome::missing;
    }
    component_text& path = g_path;
    path_of(*service.get(), index, path);
    print_joined("foo_kavu: ", path.get_ptr(), " command received");
    // Starts at 0, so a service that leaves flags untouched counts as enabled. The display text
    // lands in g_name and goes unused, while the path in g_path stays intact for the message
    // below.
    t_uint32 flags = 0;
    g_name.set_string("", 0);
    service->get_display(index, g_name, flags);
    if (flags & mainmenu_commands::flag_disabled) {
        print_joined("foo_kavu: ", path.get_ptr(), " is disabled in the player; it is not run");
        return outcome::disabled;
    }
#ifdef _WIN64
    service_base* no_callback = nullptr;
    service->execute(index, &no_callback);
#else
    service->execute(index, nullptr);
#endif
    return outcome::executed;
}

// visit returns false to end the whole walk, not just the current service. The service reference
// is dropped after its commands, so a visitor that keeps the service needs a reference of its own.
void for_each(bool (*visit)(void* context, mainmenu_commands& service, t_uint32 index, const GUID& command),
              void* context) {
    if (!g_foobar2000_api) return;
    const t_service_class_ref c = g_foobar2000_api->service_enum_find_class(mainmenu_commands::class_guid);
    const t_size count = g_foobar2000_api->service_enum_get_count(c);
    for (t_size s = 0; s < count; ++s) {
        service_ptr_t<mainmenu_commands> service;
        if (!create_at(c, s, service)) continue;
        const t_uint32 commands = service->get_command_count();
        for (t_uint32 i = 0; i < commands; ++i) {
            GUID got;
            service->get_command(&got, i);
            if (!visit(context, *service.get(), i, got)) return;
        }
    }
}

// Later calls still work: the texts allocate afresh and find scans again.
void forget() {
    for (cached_place& place : g_cache) place.used = false;
    g_next_cache_entry = 0;
    g_line.release();
    g_name.release();
    g_path.release();
    for (component_text& name : g_group_names) name.release();
}

}  // namespace menu_commands
