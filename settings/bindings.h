// The user's bindings: codes bound to any command, beside the fourteen settings. Each binding holds
// a code (in an 8-byte slot, as the code table does), its command (one of the eleven, by slot of
// t_ircodes, or a main-menu command of the player, by its GUID) and whether it repeats while held.
// Touched only on the player's main thread.
#pragma once
#include "settings/cfg_var.h"

#include <cstdint>

struct t_binding {
    enum kind_t : std::uint8_t { eleven = 0, main_menu = 1 };
    enum flag_t : std::uint8_t { repeats_while_held = 1 };
    static constexpr unsigned code_size = 8;

    std::uint8_t code[code_size];
    std::uint8_t kind;   // kind_t
    std::uint8_t slot;   // for eleven: the slot of t_ircodes; 0 otherwise
    std::uint8_t flags;  // flag_t
    GUID command;        // for main_menu: the command's GUID; zero otherwise

    bool repeats() const { return (flags & repeats_while_held) != 0; }
};

struct t_bindings {
    static constexpr unsigned max_count = 64;
    std::uint32_t count;
    t_binding items[max_count];
};

// The record of the bindings. Its stored form, little-endian: uint32 version (1), uint32 count (at most
// 64), then per binding 28 bytes: the 8 code bytes, kind, slot, flags, a reserved 0, the 16 GUID bytes.
// It is written only while there is a binding, so a configuration without any is exactly what it was
// before bindings existed. A record that is not exactly that form is taken as no bindings at all, and
// kept as it is for the next save until the bindings are changed (a newer build's record survives a
// downgrade).
class cfg_bindings_t : public cfg_kept_var {
public:
    static constexpr std::uint32_t stored_version = 1;
    static constexpr std::uint32_t header_bytes = 8;
    static constexpr std::uint32_t binding_bytes = 28;

    explicit cfg_bindings_t(const GUID& guid) : cfg_kept_var(guid), value_{} {}

    const t_bindings& get_value() const { return value_; }
    std::uint32_t count() const { return value_.count; }
    const t_binding& operator[](std::uint32_t index) const { return value_.items[index]; }

    // Each change replaces a kept record by the bindings.
    // Appends a binding; false when the list is full.
    bool add(const t_binding& binding);
    // Removes the binding at index; later ones move up. False for an index past the end.
    bool remove(std::uint32_t index);
    // Replaces the binding at index; false for an index past the end.
    bool replace(std::uint32_t index, const t_binding& binding);
    void clear();

private:
    bool take_stored_form(const unsigned char* data, t_uint32 length) override;
    void write_stored_form(stream_writer* sink, abort_callback& abort) override;
    bool value_stored() const override { return value_.count != 0; }
    void refused(refusal why) override;

    t_bindings value_;
};

extern cfg_bindings_t cfg_bindings;

// Says "the stored buttons could not be read" on the console once, if a read found the record unreadable
// while the console was not yet there (the player reads the configuration before its services are
// available); the start calls it.
void report_unreadable_bindings();

// Takes the record's stored form from bytes; false, leaving out untouched, unless it is exactly one
// valid form. The record's reading and the fuzzer share it.
bool parse_bindings(const std::uint8_t* data, std::size_t length, t_bindings& out);
// The stored form of bindings into out, which has room for header_bytes + binding_bytes * count.
std::size_t format_bindings(const t_bindings& bindings, std::uint8_t* out);
