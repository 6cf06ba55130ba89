// Writing and reading the configuration through the stand-in's streams, with the player's exceptions
// (Microsoft's) thrown through the component, and the component's own failures kept inside it.
#include "checks.h"
#include "config.h"
#include "player.h"
#include "report.h"
#include "resources.h"

namespace {

// Enough rounds that a buffer kept per round shows as megabytes.
constexpr int leak_rounds = 1000;
// A text setting this long makes the component's buffers for it large.
constexpr size_t large_text_bytes = 64 * 1024;

enum class caught { nothing, truncation, aborted, other };

const char* caught_name(caught c) {
    switch (c) {
    case caught::nothing: return "no exception";
    case caught::truncation: return "exception_io_data_truncation";
    case caught::aborted: return "exception_aborted";
    case caught::other: return "another exception of the player's kind";
    }
    return "?";
}

// Runs f and tells which of the player's exceptions came back, caught by their common base as a
// player catches them.
template <class F>
caught run_catching(F f) {
    try {
        f();
    } catch (const player_exception& e) {
        if (dynamic_cast<const exception_io_data_truncation*>(&e)) return caught::truncation;
        if (dynamic_cast<const exception_aborted*>(&e)) return caught::aborted;
        return caught::other;
    }
    return caught::nothing;
}

bool expect_caught(const char* what, caught expected, caught got) {
    if (expected == got) return true;
    return fail("%s: the stand-in caught %s, expected %s", what, caught_name(got), caught_name(expected));
}

struct config_fixture {
    stand_in_host host;
    component c;
    bool ok;
    // The large text of the init string setting: letters, no NUL.
    byte_buffer large_text;

    explicit config_fixture(const char* dll_path) : c(dll_path, host), ok(require_loaded(c, dll_path)) {
        for (size_t i = 0; i < large_text_bytes; ++i) large_text.append_byte(static_cast<unsigned char>('a' + i % 26));
    }

    settings_values with_large_init_string() const {
        settings_values v;
        v.initstring = reinterpret_cast<const char*>(large_text.data());
        v.initstring_length = large_text.size();
        return v;
    }

    caught read(const byte_buffer& data, size_t throw_after = stand_in_reader::never) {
        stand_in_reader reader(data);
        reader.throw_after = throw_after;
        stand_in_abort abort;
        return run_catching([&] { c.entry()->set_config(&reader, abort); });
    }

    // Back to the defaults, by reading them.
    void read_defaults() {
        byte_buffer defaults;
        append_settings(defaults, settings_values());
        read(defaults);
    }

    caught write(byte_buffer& out, size_t throw_at_bytes = 0, int abort_after_queries = -1) {
        stand_in_writer writer;
        writer.throw_at_bytes = throw_at_bytes;
        stand_in_abort abort(abort_after_queries);
        const caught result = run_catching([&] { c.entry()->get_config(&writer, abort); });
        out.clear();
        out.append_copy(writer.written);
        return result;
    }

    // A following write gives exactly these settings.
    bool expect_written(const char* what, const settings_values& expected) {
        byte_buffer want;
        append_settings(want, expected);
        byte_buffer got;
        const caught result = write(got);
        bool fine = expect_caught(what, caught::nothing, result);
        return expect_config(what, want, got) && fine;
    }
};

// Rounds that must each end with the same exception, counted rather than printed one by one.
struct round_tally {
    int rounds = 0;
    int wrong = 0;
    caught last = caught::nothing;
    void take(caught expected, caught got) {
        ++rounds;
        if (got != expected) {
            ++wrong;
            last = got;
        }
    }
    bool expect_all(const char* what, caught expected) const {
        if (wrong == 0) return true;
        return fail("%s: %d of %d rounds ended with %s instead of %s", what, wrong, rounds, caught_name(last),
                    caught_name(expected));
    }
};

}  // namespace

void check_config_round_trip(const check_context& context) {
    config_fixture f(context.dll_path);
    if (!f.ok) return;

    step("every setting changed, a 64 KiB init string: read, then written");
    settings_values changed;
    changed.change_all();
    changed.initstring = reinterpret_cast<const char*>(f.large_text.data());
    changed.initstring_length = f.large_text.size();
    byte_buffer data;
    append_settings(data, changed);
    expect_caught("reading the changed configuration", caught::nothing, f.read(data));
    f.expect_written("the configuration written back", changed);

    step("the same records in the reverse order, over the defaults");
    f.read_defaults();
    byte_buffer reversed;
    append_settings(reversed, changed, record_order::reversed);
    expect_caught("reading the reversed configuration", caught::nothing, f.read(reversed));
    f.expect_written("the configuration written back", changed);

    step("rounds of reading and writing");
    byte_buffer defaults;
    append_settings(defaults, settings_values());
    byte_buffer written;
    round_tally tally;
    expect_rounds_keep_nothing("read changed, write, read defaults, write", leak_rounds, [&] {
        tally.take(caught::nothing, f.read(data));
        tally.take(caught::nothing, f.write(written));
        tally.take(caught::nothing, f.read(defaults));
        tally.take(caught::nothing, f.write(written));
    });
    tally.expect_all("the rounds", caught::nothing);
    f.expect_written("a write after the rounds", settings_values());
}

namespace {

// A configuration that ends in a way that makes the stand-in's stream throw while the component
// reads it; the records before that point are whole and must keep their effect.
void check_cut_config(const check_context& context, const char* what, void (*append_cut)(byte_buffer&)) {
    config_fixture f(context.dll_path);
    if (!f.ok) return;
    settings_values before_cut;
    before_cut.baudrate = 19200;
    byte_buffer data;
    append_int(data, setting::baudrate, before_cut.baudrate);
    append_record(data, setting::initstring, f.large_text.data(), f.large_text.size());
    append_cut(data);

    step(what);
    stand_in_reader reader(data);
    stand_in_abort abort;
    expect_caught(what, caught::truncation, run_catching([&] { f.c.entry()->set_config(&reader, abort); }));
    expect_int("exceptions the stand-in's stream threw", 1, reader.thrown);

    step("the records before the cut took effect, and the component writes afterwards");
    settings_values expected = f.with_large_init_string();
    expected.baudrate = before_cut.baudrate;
    f.expect_written("the configuration written after the cut read", expected);

    step("rounds: read the defaults, then the cut configuration");
    round_tally tally;
    expect_rounds_keep_nothing(what, leak_rounds, [&] {
        f.read_defaults();
        tally.take(caught::truncation, f.read(data));
    });
    tally.expect_all("the rounds", caught::truncation);
    f.expect_written("a write after the rounds", expected);
}

const GUID unknown_setting = {0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};

}  // namespace

void check_config_cut_length_field(const check_context& context) {
    check_cut_config(context, "a record whose length field is cut to 2 bytes", [](byte_buffer& data) {
        byte_buffer port;
        append_text(port, setting::port, "COM9");
        data.append(port.data(), 16 + 2);
    });
}

void check_config_cut_skip(const check_context& context) {
    check_cut_config(context, "an unknown record of 100000 bytes with 10 left", [](byte_buffer& data) {
        byte_buffer unknown;
        unsigned char payload[10] = {0};
        append_record(unknown, unknown_setting, payload, sizeof payload);
        // The length field claims 100000.
        unknown.truncate(16);
        unknown.append_u32(100000);
        unknown.append(payload, sizeof payload);
        data.append_copy(unknown);
    });
}

void check_config_read_aborted(const check_context& context) {
    config_fixture f(context.dll_path);
    if (!f.ok) return;
    byte_buffer data;
    append_int(data, setting::baudrate, 38400);
    const size_t text_payload_at = data.size() + 20;
    append_record(data, setting::initstring, f.large_text.data(), f.large_text.size());
    append_int(data, setting::codelength, 2);
    // Half of the text arrives, then the player's stream throws.
    const size_t abort_at = text_payload_at + large_text_bytes / 2;

    step("a read that the player aborts halfway through the 64 KiB init string");
    expect_caught("the aborted read", caught::aborted, f.read(data, abort_at));

    step("the setting read before took effect; the text and the settings after it did not");
    settings_values expected;
    expected.baudrate = 38400;
    f.expect_written("the configuration written after the aborted read", expected);

    step("rounds of aborted reads");
    round_tally tally;
    expect_rounds_keep_nothing("a read aborted inside a text setting", leak_rounds,
                               [&] { tally.take(caught::aborted, f.read(data, abort_at)); });
    tally.expect_all("the rounds", caught::aborted);
    f.expect_written("a write after the rounds", expected);
}

void check_config_write_aborted(const check_context& context) {
    config_fixture f(context.dll_path);
    if (!f.ok) return;
    const settings_values values = f.with_large_init_string();
    byte_buffer data;
    append_settings(data, values);
    expect_caught("reading a 64 KiB init string", caught::nothing, f.read(data));

    step("a write that the player's stream aborts at the init string's payload");
    byte_buffer written;
    expect_caught("the aborted write", caught::aborted, f.write(written, large_text_bytes));
    // How much the stream took before it threw is the component's to choose (it may hand over the
    // records one by one or all at once); whatever it took is the configuration's beginning.
    expect_true(written.size() < data.size(), "the whole configuration was taken although the write was aborted");
    expect_true(written.size() <= data.size() && memcmp(written.data(), data.data(), written.size()) == 0,
                "what was written before the abort differs from the configuration's beginning");

    step("a write afterwards");
    f.expect_written("the configuration written after the aborted write", values);

    step("rounds of aborted writes");
    round_tally tally;
    expect_rounds_keep_nothing("a write aborted by the player's stream", leak_rounds,
                               [&] { tally.take(caught::aborted, f.write(written, large_text_bytes)); });
    tally.expect_all("the rounds", caught::aborted);
    f.expect_written("a write after the rounds", values);
}

// The component cannot throw the player's exception, and a normal return is a finished save to the
// player: an abort signalled at any moment gives either the whole configuration with a normal return
// or the stream's own exception at this frame, never a part or nothing with a normal return.
void check_config_abort_signalled(const check_context& context) {
    config_fixture f(context.dll_path);
    if (!f.ok) return;
    const settings_values values = f.with_large_init_string();
    byte_buffer data;
    append_settings(data, values);
    expect_caught("reading a 64 KiB init string", caught::nothing, f.read(data));

    // The abort signal turns on after that many questions (0: set before the write begins).
    const int aborts_after[] = {0, 1, 5, 13};
    for (int after : aborts_after) {
        const bool stream_checks_cases[] = {false, true};
        for (bool stream_checks : stream_checks_cases) {
            char what[128];
            format_text(what, sizeof what, "a write with abort signalled after %d questions, to a stream that %s",
                        after, stream_checks ? "asks the signal" : "does not ask it");
            step(what);
            stand_in_writer writer;
            writer.checks_abort = stream_checks;
            stand_in_abort abort(after);
            const caught result = run_catching([&] { f.c.entry()->get_config(&writer, abort); });
            if (result == caught::nothing) {
                record_view records[setting_count];
                int count = 0;
                const bool whole = parse_records(writer.written, records, setting_count, &count);
                expect_true(whole && count == setting_count,
                            "a normal return with less than the whole configuration: the player would store it");
                expect_config(what, data, writer.written);
            } else {
                expect_caught(what, caught::aborted, result);
                expect_true(writer.thrown == 1, "the exception at the player's catch was not its stream's own");
                expect_uint("bytes taken by the aborting stream", 0, writer.written.size());
            }
            // What the player's stream decides, once the signal is set before its one write.
            if (after == 0)
                expect_caught(what, stream_checks ? caught::aborted : caught::nothing, result);

            // What was written, read back after the defaults, restores every setting.
            if (result == caught::nothing) {
                byte_buffer saved;
                saved.append_copy(writer.written);
                f.read_defaults();
                expect_caught("reading back the configuration written under the abort signal", caught::nothing,
                              f.read(saved));
                f.expect_written("the settings read back", values);
            }
        }
    }

    step("a write afterwards, without abort");
    f.expect_written("the configuration written after the aborted writes", values);

    step("rounds of writes with the abort signalled");
    byte_buffer written;
    round_tally tally;
    expect_rounds_keep_nothing("a write with the abort signalled", leak_rounds,
                               [&] { tally.take(caught::nothing, f.write(written, 0, 0)); });
    tally.expect_all("the rounds", caught::nothing);
    expect_config("the last of the rounds", data, written);
    f.expect_written("a write after the rounds", values);
}

void check_config_damaged_record(const check_context& context) {
    config_fixture f(context.dll_path);
    if (!f.ok) return;
    byte_buffer data;
    const unsigned char two[2] = {0x00, 0x4b};
    append_record(data, setting::baudrate, two, sizeof two);          // an int of 2 bytes
    append_int(data, setting::codelength, 6);
    append_record(data, setting::enabled, nullptr, 0);               // a bool of no bytes
    unsigned char codes[100];
    for (int i = 0; i < 100; ++i) codes[i] = static_cast<unsigned char>(0x80 + i);
    append_record(data, setting::ircodes, codes, sizeof codes);      // longer than its 88 bytes
    append_record(data, setting::commanddelay, two, 1);              // an int of 1 byte
    append_record(data, setting::initstring, f.large_text.data(), f.large_text.size());
    append_int(data, setting::startupdelay, 25);

    settings_values expected = f.with_large_init_string();
    expected.codelength = 6;
    memcpy(expected.ircodes, codes, ircodes_bytes);
    expected.startupdelay = 25;

    step("records shorter than their kind, and one longer");
    expect_caught("reading the damaged records", caught::nothing, f.read(data));
    f.expect_written("the configuration written after the damaged records", expected);

    step("rounds of damaged reads");
    round_tally tally;
    expect_rounds_keep_nothing("damaged records", leak_rounds, [&] {
        f.read_defaults();
        tally.take(caught::nothing, f.read(data));
    });
    tally.expect_all("the rounds", caught::nothing);
    f.expect_written("a write after the rounds", expected);
}

// The bindings' record after the fourteen: taken and written back exactly; any other form refused
// whole, the fourteen read around it all the same, and the record written back as it came.
void check_config_bindings(const check_context& context) {
    config_fixture f(context.dll_path);
    if (!f.ok) return;
    binding_value bound[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) bound[i].code[j] = static_cast<unsigned char>(0x20 + 16 * i + j);
    bound[0].kind = 1;
    bound[0].command = guids::command_play_or_pause;
    bound[1].kind = 1;
    bound[1].flags = 1;
    bound[1].command = guids::command_stop;
    bound[2].kind = 0;
    bound[2].slot = slot_mute;
    settings_values changed;
    changed.change_all();

    step("three bindings after the fourteen, read and written back");
    byte_buffer payload;
    append_bindings_payload(payload, bound, 3);
    byte_buffer data;
    append_settings(data, changed);
    append_record(data, guids::bindings, payload.data(), payload.size());
    expect_caught("reading the configuration with bindings", caught::nothing, f.read(data));
    byte_buffer written;
    expect_caught("writing it back", caught::nothing, f.write(written));
    expect_config("the configuration written back", data, written);

    step("records of no variable, before and among the fourteen, written back after them as they came");
    const unsigned char later_payload[] = {9, 8, 7, 6, 5};
    byte_buffer with_later;
    append_record(with_later, unknown_setting, later_payload, sizeof later_payload);
    append_settings(with_later, changed);
    append_record(with_later, unknown_setting, nullptr, 0);
    append_record(with_later, guids::bindings, payload.data(), payload.size());
    expect_caught("reading the configuration with them", caught::nothing, f.read(with_later));
    byte_buffer later_expected;
    later_expected.append_copy(data);
    append_record(later_expected, unknown_setting, later_payload, sizeof later_payload);
    append_record(later_expected, unknown_setting, nullptr, 0);
    byte_buffer later_written;
    expect_caught("writing it back", caught::nothing, f.write(later_written));
    expect_config("the configuration written back", later_expected, later_written);

    // Each damaged form over the defaults, between two of the fourteen.
    struct damaged {
        const char* name;
        int count;        // bindings in the payload
        int count_field;  // what the payload says
        unsigned version;
        int cut;          // bytes cut off the end
    };
    const damaged cases[] = {
        {"a count of 3 over two bindings", 2, 3, 1, 0},
        {"one byte short", 3, 3, 1, 1},
        {"a version 2", 3, 3, 2, 0},
        {"65 bindings", 65, 65, 1, 0},
    };
    // Static: the stand-in has no stack probe for frames past a page.
    static binding_value many[65] = {};
    for (int i = 0; i < 65; ++i) many[i] = bound[i % 3];
    for (const damaged& d : cases) {
        step(d.name);
        f.read_defaults();
        byte_buffer bad;
        append_bindings_payload(bad, many, d.count, d.version);
        // The count field is the second 32 bits.
        for (int i = 0; i < 4; ++i) bad.data()[4 + i] = static_cast<unsigned char>(static_cast<unsigned>(d.count_field) >> (8 * i));
        byte_buffer config;
        append_int(config, setting::baudrate, 1200);
        append_record(config, guids::bindings, bad.data(), bad.size() - static_cast<size_t>(d.cut));
        append_int(config, setting::codelength, 6);
        expect_caught(d.name, caught::nothing, f.read(config));
        settings_values values;
        values.baudrate = 1200;
        values.codelength = 6;
        byte_buffer expected;
        append_settings(expected, values);
        append_record(expected, guids::bindings, bad.data(), bad.size() - static_cast<size_t>(d.cut));
        byte_buffer kept;
        expect_caught("writing it back", caught::nothing, f.write(kept));
        expect_config("the configuration written after it: the fourteen, then the record unchanged", expected, kept);
    }
}
