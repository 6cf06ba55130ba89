// The receiver's device, remembered from the last port that answered the init string, and whether the
// component follows it to a new port name. A record of the component's own after the others; it is
// written only once there is something to keep (an identity, or following turned off), so that a
// configuration without one stays what it was, and a record this build cannot read is kept as it was
// and never followed.
#pragma once
#include <cstddef>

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
// until the user forgets the receiver or another one is learned.
bool remembered_receiver_unreadable();
void remember_receiver(const receiver_identity& identity);
void forget_receiver();

// "Follow the receiver to a new port number", on by default.
bool follow_receiver();
void set_follow_receiver(bool on);
