// The entry object, the factory records, the service query, the version texts, start and quit.
#include "checks.h"
#include "config.h"
#include "player.h"
#include "report.h"

namespace {

// Reads a configuration into the component through the stand-in's own stream.
void read_config(component& c, const byte_buffer& data) {
    // The reader and the abort object are locals, so set_config has to take what it needs from
    // them before it returns.
    stand_in_reader reader(data);
    stand_in_abort abort;
    c.entry()->set_config(&reader, abort);
}

// The buffer is cleared before the copy, so a caller can pass the same one again:
// check_entry_operations does so for the default and for the changed configuration.
void write_config(component& c, byte_buffer& out) {
    stand_in_writer writer;
    stand_in_abort abort;
    c.entry()->get_config(&writer, abort);
    out.clear();
    out.append_copy(writer.written);
}

// Enabled, with a port that cannot open (the empty name) and no startup delay: a start prints the
// opening line and the four failed steps.
void read_failing_port_config(component& c) {
    // Needs no library path or services: the configuration is just stored, and the lines come with
    // the next on_init once services_init(true) has been called.
    byte_buffer config;
    append_bool(config, setting::enabled, true);
    append_text(config, setting::port, "");
    append_int(config, setting::startupdelay, 0);
    read_config(c, config);
}

// Six texts, and that number is repeated as lines_before + 6 in start_and_expect and as the exact
// 6 in check_initquit_once. A line added or dropped here has to be followed there.
const char* const failing_port_lines[] = {
    "foo_kavu: opening port ",
    "Error: foo_kavu: can't open port ",
    "Error: foo_kavu: can't modify port  settings",
    "Error: foo_kavu: can't modify port  handshake setting",
    "Error: foo_kavu: error while sending initialization string",
    // Why, for an error the user can act on: an empty name is no port at all.
    "Error: foo_kavu: no port is chosen",
};

// Tests presence alone, not order or number, and goes on after a miss so that one run reports the
// whole set of missing lines. Lines left by an earlier start satisfy it too, which is why
// start_and_expect also counts.
bool expect_failing_port_lines(stand_in_host& host, const char* when) {
    bool ok = true;
    for (int i = 0; i < host.console_count; ++i)
        for (const char* line : failing_port_lines)
            if (!host.consoles[i].has_line(line))
                ok = fail("%s: console %d lacks the line \"%s\"; it has:\n%s", when, i, line, host.consoles[i].lines());
    return ok;
}

HWND receiver_window() { return own_receiver_window(); }

}  // namespace

// The steps share one component and build on each other: the defaults have to be read before the
// first set_config, and the silent start has to come before the one that prints.
void check_entry_operations(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;
    foobar2000_client* entry = c.entry();

    step("0 get_version");
    // The interface revision that each player accepts from a component: 72 and up for the 32-bit
    // player, 80 and up for the 64-bit one.
#ifdef _WIN64
    expect_uint("get_version", 80, entry->get_version());
#else
    // 73 lies within the range of the 32-bit player, which begins at 72; the 64-bit build answers
    // exactly its lower bound, 80.
    expect_uint("get_version", 73, entry->get_version());
#endif

    step("1 get_service_list");
    expect_true(entry->get_service_list() != nullptr, "get_service_list returned null");

    step("2 get_config with every setting at its default");
    // The expected bytes come from a fresh settings_values, so this holds just while nothing has
    // been read into the component. The size is compared with a constant of its own as well.
    byte_buffer expected;
    append_settings(expected, settings_values());
    byte_buffer written;
    write_config(c, written);
    expect_config("the default configuration", expected, written);
    expect_uint("bytes of the default configuration", default_config_bytes, written.size());

    step("3 set_config: a baud rate and a port, then get_config");
    // Two records are enough for the round trip, and each differs from an untouched component's
    // value only if set_config really took it in, so they are looked up by GUID in the full
    // output.
    byte_buffer stored;
    append_int(stored, setting::baudrate, 19200);
    append_text(stored, setting::port, "COM7");
    read_config(c, stored);
    write_config(c, written);
    constexpr int max = 32;
    record_view records[max];
    int count = 0;
    expect_true(parse_records(written, records, max, &count), "get_config wrote no whole records");
    int baudrate = 0;
    if (record_int(records, count, setting::baudrate, "the baud rate", &baudrate))
        expect_int("the baud rate read back", 19200, baudrate);
    const record_view* port = find_record(records, count, setting::port);
    // The length is tested first, so memcmp does not read past a shorter payload. Four bytes for
    // "COM7" also means that the text is stored without a terminating zero.
    if (expect_true(port != nullptr, "no port record"))
        expect_true(port->length == 4 && memcmp(port->payload, "COM7", 4) == 0, "the port read back is not \"COM7\"");

    step("4 set_library_path, then the version's file name");
    // Path and file name arrive as two texts; the answer expected from get_file_name is the second
    // one, without the directory.
    entry->set_library_path("C:\\Program Files\\foobar2000\\components\\foo_kavu.dll", "foo_kavu.dll");
    stand_in_text name;
    c.version()->get_file_name(name);
    expect_text("the file name after set_library_path", "foo_kavu.dll", name.text());

    step("5 services_init(false): a start prints nothing");
    // The configuration is enabled and would print at a start, so the silence that follows can
    // come from services_init(false) alone and not from a disabled component.
    read_failing_port_config(c);
    entry->services_init(false);
    c.start_and_quit()->on_init();
    c.start_and_quit()->on_quit();
    // The counts cover the host's whole life, so this also requires that no earlier step has
    // printed anything.
    for (int i = 0; i < host.console_count; ++i)
        expect_int("lines on a console while services are not available", 0, host.consoles[i].line_count());

    step("5 services_init(true): a start prints to every console");
    // The configuration is not read again: the same component has to go from silent to printing
    // through this call and a new on_init.
    entry->services_init(true);
    c.start_and_quit()->on_init();
    c.start_and_quit()->on_quit();
    expect_failing_port_lines(host, "a start with services available");
    // expect_failing_port_lines would accept extra lines; equal counts show that neither of these
    // two consoles got more than the other.
    expect_int("lines on console 1 against console 0", host.consoles[0].line_count(), host.consoles[1].line_count());
    for (int i = 0; i < host.console_count; ++i)
        expect_int("console lines passed with a length other than -1", 0, host.consoles[i].counted_lengths);

    step("6 is_debug");
    expect_true(!entry->is_debug(), "is_debug returned true");

    // Stands after the last on_quit, so that references taken from the host's services during the
    // starts must have been given back by now.
    host.references_balanced();
}

void check_factories_walk(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;

    step("walk the list from its head");
    // The last three records carry the same class GUID, so the comparison cannot tell those pages
    // apart; their names serve the messages. find_receiver_page in the Receiver checks asks the
    // page itself for its GUID.
    const GUID* expected[] = {&guids::componentversion, &guids::initquit, &guids::preferences_page,
                              &guids::preferences_page, &guids::preferences_page};
    const char* names[] = {"version information", "start and quit", "preferences page", "Buttons page", "Receiver page"};
    service_factory_base* f = c.entry()->get_service_list();
    for (int i = 0; i < 5; ++i) {
        // A short list is reported with the record that was due: if it ends when i is 3, the
        // message says 3 records and names the Buttons page.
        if (!f) {
            fail("the list ends after %d records; expected the %s factory next", i, names[i]);
            return;
        }
        // Checked before the GUID is dereferenced below; a null one ends the walk, as the record
        // cannot be trusted for its next pointer either.
        if (!expect_true(f->class_guid != nullptr, "a factory record's class GUID is null")) return;
        char what[96];
        format_text(what, sizeof what, "class GUID of record %d (%s)", i + 1, names[i]);
        expect_guid(what, *expected[i], *f->class_guid);
        f = f->next;
    }
    // After five steps f is the fifth record's next, so null here proves that the list has exactly
    // five records and is terminated.
    expect_ptr("next of the last record", nullptr, f);

    step("the list's head is the same every time");
    expect_ptr("second get_service_list", c.entry()->get_service_list(), c.entry()->get_service_list());
}

void check_factories_hand_out(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;

    int index = 0;
    // Both f and index advance in the loop header, so a factory that is given up with continue is
    // still counted in the total at the end.
    for (service_factory_base* f = c.entry()->get_service_list(); f; f = f->next, ++index) {
        char what[128];
        format_text(what, sizeof what, "factory %d %s", index + 1, format_guid(*f->class_guid).text);
        step(what);

        // The reference holds a service of the stand-in's own, with one reference for it.
        plain_service old;
        // This adds the reference that out is about to own, next to the one old has for itself:
        // the count is 2 before instance_create and 1 once the factory has released it.
        old.refs.add();
        service_ptr out;
        out.set_raw(&old);
        f->instance_create(out);
        service_base* handed = out.get();
        // Comparing with &old catches a factory that returns without storing anything, which a
        // test for null alone would miss.
        if (!expect_true(handed != nullptr && handed != &old, "instance_create left the reference as it was"))
            continue;
        expect_int("references of what the reference held before (the old one released once)", 1, old.refs.count());

        // Static objects: the same one every time; add and release do nothing and answer 1.
        f->instance_create(out);
        expect_ptr("the service handed out the second time", handed, out.get());
        // The add and the release are called as a pair, and the answer 1 both times shows that the
        // component keeps no count for its static services.
        expect_int("service_add_ref of the component's static service", 1, handed->service_add_ref());
        expect_int("service_release of the component's static service", 1, handed->service_release());
        out.reset();
    }
    expect_int("factories walked", 5, index);
}

void check_services_query(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;

    // The preferences page class has three factories, but c.service gives one service for a class,
    // so one page stands for them here.
    const GUID* classes[] = {&guids::componentversion, &guids::initquit, &guids::preferences_page};
    for (const GUID* own : classes) {
        service_base* s = c.service(*own);
        char what[128];
        format_text(what, sizeof what, "query of the service of %s", format_guid(*own).text);
        step(what);
        if (!expect_true(s != nullptr, "no factory hands out this service")) continue;

        // Every other class, and the own GUID with one byte changed in each of its four 32-bit words.
        const GUID known[] = {guids::componentversion, guids::initquit, guids::preferences_page, guids::console,
                              guids::playback_control, guids::kavu_page};
        constexpr int known_count = sizeof known / sizeof known[0];
        // The own GUID is among the six known ones and is left out, so five others and four
        // altered ones fill 9 of the 10 places; other_count, not the array's size, bounds the loop
        // below.
        GUID others[known_count + 4];
        int other_count = 0;
        for (const GUID& g : known)
            if (g != *own) others[other_count++] = g;
        for (int word = 0; word < 4; ++word) {
            GUID changed = *own;
            // Touches bytes 3, 7, 11 and 15 of the 16. Flipping one bit guarantees a different
            // value, so a comparison that skips one of the four words is found out.
            reinterpret_cast<unsigned char*>(&changed)[word * 4 + 3] ^= 0x01;
            others[other_count++] = changed;
        }
        for (int i = 0; i < other_count; ++i) {
            plain_service old;
            // Each query gets a fresh old and out, so a wrong answer does not disturb the next
            // one. old is declared before out and therefore outlives it, which matters because out
            // still points to it when the round ends.
            old.refs.add();
            service_ptr out;
            out.set_raw(&old);
            // A refused query has to leave the reference alone. The answer, the pointer and the
            // count are tested separately, because a query could answer false and still have
            // released or replaced what was there.
            if (s->service_query(out, others[i])) fail("the query answered true for %s", format_guid(others[i]).text);
            if (out.get() != &old) fail("the query for %s changed the reference", format_guid(others[i]).text);
            expect_int("references of the untouched reference's service", 2, old.refs.count());
        }

        plain_service old;
        old.refs.add();
        service_ptr out;
        out.set_raw(&old);
        expect_true(s->service_query(out, *own), "the query for the service's own class GUID answered false");
        // The query for the own class gives back the very object that was asked, and the old
        // service's count falls from 2 to 1.
        expect_ptr("the reference after the query for the own GUID", s, out.get());
        expect_int("references of what the reference held before (released once)", 1, old.refs.count());
    }
}

void check_version_texts(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;
    componentversion* version = c.version();
    if (!expect_true(version != nullptr, "no version information service")) return;

    // A table of member pointers sends the four getters through the same checks. The texts are
    // read by fixed index after the loop, so the order of the cases must stay as it is.
    struct text_case {
        const char* name;
        void (componentversion::*get)(string_base&);
    };
    const text_case cases[] = {
        {"3 get_file_name before set_library_path", &componentversion::get_file_name},
        {"4 get_component_name", &componentversion::get_component_name},
        {"5 get_component_version", &componentversion::get_component_version},
        {"6 get_about_message", &componentversion::get_about_message},
    };
    stand_in_text texts[4];
    // Each getter writes to its own text object, so the call counts belong to that getter alone
    // and must be exactly one set_string.
    for (int i = 0; i < 4; ++i) {
        step(cases[i].name);
        (version->*cases[i].get)(texts[i]);
        expect_int("set_string calls", 1, texts[i].set_calls);
        expect_int("add_string and get_ptr calls", 0, texts[i].wrong_calls);
        expect_uint("the length passed to set_string ((t_size)-1: the whole text)", whole_text, texts[i].last_length);
    }
    expect_text("the file name before set_library_path", "", texts[0].text());
    expect_text("the component name", "kavu Infrared Remote Control", texts[1].text());
    expect_text("the component version", "0.1.2", texts[2].text());
    const char* about = texts[3].text();
    // The line feed is part of the compared text, so the name has to be the whole first line and
    // not just the start of a longer one.
    const char* name_line = "kavu Infrared Remote Control\n";
    expect_true(strncmp(about, name_line, strlen(name_line)) == 0, "the about text does not begin with the name line");
    int line_feeds = 0;
    // Adds 1 for each line feed. Four lines have three between them, so a line feed after the last
    // line would make 4 and fail.
    for (const char* at = about; *at; ++at) line_feeds += *at == '\n';
    expect_int("line feeds in the about text (four lines)", 3, line_feeds);

    step("3 get_file_name after set_library_path with the library's real path");
    // Left until the end because it changes what get_file_name answers, and the loop above needs
    // the state before it.
    c.set_library_path();
    stand_in_text after;
    version->get_file_name(after);
    expect_text("the file name after set_library_path", "foo_kavu.dll", after.text());
    expect_int("add_string and get_ptr calls", 0, after.wrong_calls);
    expect_uint("the length passed to set_string", whole_text, after.last_length);
}

// --- start and quit --------------------------------------------------------------------------------

namespace {

// The count taken before the start is what proves a repeated start: with 6 lines already there,
// the second one must reach at least 12, although has_line would be content with the old lines.
bool start_and_expect(component& c, stand_in_host& host, const char* when) {
    const int lines_before = host.consoles[0].line_count();
    c.start_and_quit()->on_init();
    // The window is expected even though the port cannot open. The checks stand to the left of &&
    // ok, so a failure does not keep the later ones from running.
    bool ok = expect_true(receiver_window() != nullptr, "no message-only window \"kavuwnd\" of class \"kavuwndclass\" after the start");
    ok = expect_failing_port_lines(host, when) && ok;
    return expect_true(host.consoles[0].line_count() >= lines_before + 6, "a start printed fewer than six lines") && ok;
}

bool quit_and_expect_silence(component& c, stand_in_host& host) {
    const int lines_before = host.consoles[0].line_count();
    c.start_and_quit()->on_quit();
    return expect_int("lines printed by the quit", lines_before, host.consoles[0].line_count());
}

}  // namespace

void check_initquit_once(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;
    read_failing_port_config(c);
    c.entry()->services_init(true);

    step("on_init (Enabled, a port that cannot open)");
    start_and_expect(c, host, "the start");
    // start_and_expect accepts more than six lines; on a fresh host this pins the number exactly.
    expect_int("lines printed by the start", 6, host.consoles[0].line_count());
    step("on_quit");
    quit_and_expect_silence(c, host);
    host.references_balanced();
}

void check_initquit_twice(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;
    read_failing_port_config(c);
    c.entry()->services_init(true);

    // The second round shows that on_quit leaves the component able to start again, with its
    // window and its lines, without a new configuration.
    for (int round = 1; round <= 2; ++round) {
        char what[64];
        format_text(what, sizeof what, "start %d", round);
        step(what);
        // Each start opens the port again and prints its lines once more.
        start_and_expect(c, host, what);
        format_text(what, sizeof what, "quit %d", round);
        step(what);
        quit_and_expect_silence(c, host);
    }
    host.references_balanced();
}

void check_initquit_quit_without_start(const check_context& context) {
    stand_in_host host;
    component c(context.dll_path, host);
    if (!require_loaded(c, context.dll_path)) return;
    read_failing_port_config(c);
    c.entry()->services_init(true);

    step("on_quit without a start");
    quit_and_expect_silence(c, host);
    // Looked up after a quit, so it also shows that on_quit without a start does not create the
    // window.
    expect_ptr("the receiver window before any start", nullptr, receiver_window());
    step("on_quit a second time");
    quit_and_expect_silence(c, host);
    step("a start and two quits afterwards");
    start_and_expect(c, host, "the start after the quits");
    quit_and_expect_silence(c, host);
    // A second quit after a real start takes a different path from the idle quits above: there was
    // something to close, and it is already closed.
    quit_and_expect_silence(c, host);
    host.references_balanced();
}
