// The receiver's device, remembered from the last port that answered the init string, and whether the
// component follows it to a new port name. A record of the component's own after the others; it is
// written only once there is something to keep (an identity, or following turned off), so that a
// configuration without one stays what it was, and a record this build cannot read is kept as it was
// and never followed.
#pragma once
#include "settings/cfg_var.h"

#include <cstddef>
#include <cstdint>

struct receiver_identity {
    static constexpr std::size_t port_chars = 16;
    static constexpr std::size_t name_chars = 256;
    static constexpr std::size_t id_chars = 201;

    wchar_t instance_id[id_chars];   // empty: no identity
    wchar_t hardware_id[id_chars];
    wchar_t friendly[name_chars];
    wchar_t last_port[port_chars];   // where it answered last
    unsigned short vendor;
    unsigned short product;

    bool known() const { return instance_id[0] != L'\0'; }
};

// What is remembered now; known() is false without an identity, and for a stored record this build
// cannot read.
const receiver_identity& remembered_receiver();
// A record was stored that this build cannot read (another version's, or damaged): it is kept as it is
// until the user forgets the receiver, another one is learned or the follow switch is changed.
bool remembered_receiver_unreadable();
void remember_receiver(const receiver_identity& identity);
void forget_receiver();

// "Follow the receiver to a new port number", on by default.
bool follow_receiver();
void set_follow_receiver(bool on);

// The record. Its stored form, little-endian: uint32 version (1), a flags byte (bit 0: following is off;
// the others 0), a reserved 0 byte, uint16 vendor, uint16 product, then four texts in UTF-16, each as a
// uint16 count of code units and the units without terminator: the instance ID, the hardware ID (each
// at most 200 units), the friendly name (at most 255) and the last port (at most 15). No text holds a
// NUL. Without an instance ID every other text is empty and vendor and product are 0: the record then
// holds only the switch. A record of any other form is read as no identity, following on, and kept.
class cfg_receiver_t : public cfg_kept_var {
public:
    static constexpr std::uint32_t stored_version = 1;
    static constexpr std::uint32_t header_bytes = 10;
    static constexpr std::uint32_t max_record_bytes =
        header_bytes + 4 * 2 +
        2 * (2 * (receiver_identity::id_chars - 1) + (receiver_identity::name_chars - 1) +
             (receiver_identity::port_chars - 1));

    explicit cfg_receiver_t(const GUID& guid) : cfg_kept_var(guid), identity_{}, follow_(true) {}

    const receiver_identity& identity() const { return identity_; }
    bool follow() const { return follow_; }
    // Each change replaces a kept record.
    void set_identity(const receiver_identity& identity);
    void set_follow(bool on);

private:
    bool take_stored_form(const unsigned char* data, t_uint32 length) override;
    void write_stored_form(stream_writer* sink, abort_callback& abort) override;
    bool value_stored() const override { return identity_.known() || !follow_; }
    void refused(refusal why) override;

    receiver_identity identity_;
    bool follow_;
};

extern cfg_receiver_t cfg_receiver;

// Says "the stored receiver could not be read" on the console once, if a read found the record unreadable
// while the console was not yet there; the start calls it.
void report_unreadable_receiver();

// The record's stored form from bytes; false, leaving both outputs untouched, unless it is exactly one
// valid form.
bool parse_receiver_record(const std::uint8_t* data, std::size_t length, receiver_identity& identity, bool& follow);
// The stored form into out, which has room for max_record_bytes; returns its length.
std::size_t format_receiver_record(const receiver_identity& identity, bool follow, std::uint8_t* out);
