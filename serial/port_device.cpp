#include "serial/port_device.h"

namespace {

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

int hex_value(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    c = upper(c);
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The four hex digits after "tag" (any case) where the tag starts a part of the ID: at its start or
// after one of the separators that enumerators use ('\', '&', '+'). The digits must end the part.
bool find_hex4(const wchar_t* id, const wchar_t* tag, unsigned short* value) {
    for (const wchar_t* at = id; *at; ++at) {
        if (at != id && at[-1] != L'\\' && at[-1] != L'&' && at[-1] != L'+') continue;
        const wchar_t* p = at;
        const wchar_t* t = tag;
        while (*t && upper(*p) == *t) ++p, ++t;
        if (*t) continue;
        unsigned v = 0;
        int digits = 0;
        for (; digits < 4; ++digits, ++p) {
            const int h = hex_value(*p);
            if (h < 0) break;
            v = v * 16 + static_cast<unsigned>(h);
        }
        if (digits != 4 || hex_value(*p) >= 0) continue;
        *value = static_cast<unsigned short>(v);
        return true;
    }
    return false;
}

}  // namespace

bool is_com_port_name(const wchar_t* name) {
    if (!name || upper(name[0]) != L'C' || upper(name[1]) != L'O' || upper(name[2]) != L'M') return false;
    const wchar_t* digits = name + 3;
    if (*digits < L'1' || *digits > L'9') return false;
    int count = 0;
    for (; *digits; ++digits, ++count) {
        if (*digits < L'0' || *digits > L'9' || count == 4) return false;
    }
    return true;
}

bool vendor_and_product_of(const wchar_t* hardware_id, unsigned short* vendor, unsigned short* product) {
    if (!hardware_id) return false;
    unsigned short v = 0, p = 0;
    if (!find_hex4(hardware_id, L"VID_", &v) || !find_hex4(hardware_id, L"PID_", &p)) return false;
    if (vendor) *vendor = v;
    if (product) *product = p;
    return true;
}

bool instance_id_has_serial_number(const wchar_t* instance_id) {
    // enumerator\device\instance: three parts, none empty, of the printable ASCII that Windows allows
    // in a device ID (no space, no comma), 200 characters at most.
    if (!instance_id) return false;
    int parts = 1, length = 0;
    bool part_empty = true, ampersand = false;
    for (const wchar_t* p = instance_id; *p; ++p) {
        if (++length > 200) return false;
        const wchar_t c = *p;
        if (c <= L' ' || c > L'~' || c == L',') return false;
        if (c == L'\\') {
            if (part_empty || ++parts > 3) return false;
            part_empty = true;
            continue;
        }
        part_empty = false;
        if (parts == 3 && c == L'&') ampersand = true;
    }
    return parts == 3 && !part_empty && !ampersand;
}
