#include "receiver/receiver_follow.h"

namespace {

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Device IDs and port names are the system's, which compares them without case (ASCII only).
bool same_text(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

// An instance ID that Windows made from the USB socket or for one interface of a composite device:
// enumerator\device\instance, with '&' in its last part. An ID of the wrong form is not one: nothing
// is known of it that could be followed by model.
bool made_by_windows(const wchar_t* id) {
    if (instance_id_has_serial_number(id)) return false;
    int parts = 1;
    bool empty = true, ampersand = false;
    for (const wchar_t* p = id; *p; ++p) {
        if (*p <= L' ' || *p > L'~' || *p == L',') return false;
        if (*p == L'\\') {
            if (empty || ++parts > 3) return false;
            empty = true;
            continue;
        }
        empty = false;
        if (parts == 3 && *p == L'&') ampersand = true;
    }
    return parts == 3 && !empty && ampersand;
}

}  // namespace

follow_choice choose_followed_port(const receiver_identity& remembered, const wchar_t* configured_port,
                                   const port_device* devices, std::size_t count) {
    const follow_choice none{follow_choice::none, nullptr};
    if (!remembered.known()) return none;
    for (std::size_t i = 0; i < count; ++i)
        if (same_text(devices[i].port, configured_port)) return none;
    for (std::size_t i = 0; i < count; ++i)
        if (same_text(devices[i].instance_id, remembered.instance_id)) return {follow_choice::same_device, &devices[i]};

    // A socket-made ID changes with the socket: the model is all that is left to know it by, and only
    // while it is the one of its kind.
    if (!made_by_windows(remembered.instance_id)) return none;
    if (remembered.vendor == 0 && remembered.product == 0) return none;
    const port_device* only = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (devices[i].vendor != remembered.vendor || devices[i].product != remembered.product) continue;
        if (only) return none;
        only = &devices[i];
    }
    return only ? follow_choice{follow_choice::by_model, only} : none;
}
