/*
 * Makes, removes and lists device nodes of the Ports class through SetupAPI, with a fresh device
 * information set for every operation. add() registers a node before set_records() writes its
 * properties and its registry key, and takes it away again when a record fails. list() reads the
 * same records back, asking for a value's size before its data. Results are Win32 error codes,
 * which error_text() puts into words.
 */
#include "tools/kavu-devnode/devnode.h"

#include <setupapi.h>

#include <cstdio>

namespace kavu_devnode {
namespace {

const GUID ports_class = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Owns a device information set. SetupAPI signals failure with INVALID_HANDLE_VALUE, not null.
// Destroying the set frees only the list in memory; registered nodes stay.
class device_set {
public:
    explicit device_set(HDEVINFO set) : set_(set) {}
    ~device_set() {
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    }
    device_set(const device_set&) = delete;
    device_set& operator=(const device_set&) = delete;
    HDEVINFO get() const { return set_; }
    bool valid() const { return set_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO set_;
};

// Owns a registry key. The SetupDi key calls return INVALID_HANDLE_VALUE on failure; it becomes
// null here, so callers need only test get().
class key {
public:
    explicit key(HKEY handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~key() {
        if (handle_) RegCloseKey(handle_);
    }
    key(const key&) = delete;
    key& operator=(const key&) = delete;
    HKEY get() const { return handle_; }

private:
    HKEY handle_;
};

// Must come straight after the failed call, before another changes the thread's last error. A 0 is
// replaced because callers would read it as ERROR_SUCCESS.
DWORD last_error() {
    const DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
}

DWORD set_text(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, const std::wstring& text) {
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (!SetupDiSetDeviceRegistryPropertyW(set, data, property, reinterpret_cast<const BYTE*>(text.c_str()), bytes))
        return last_error();
    return ERROR_SUCCESS;
}

// Stops at the first error and leaves what was written before it; add() clears up by removing the
// node. Empty names and lists write no property.
DWORD set_records(HDEVINFO set, SP_DEVINFO_DATA* data, const node& device) {
    if (!device.friendly_name.empty()) {
        if (const DWORD error = set_text(set, data, SPDRP_FRIENDLYNAME, device.friendly_name)) return error;
    }
    if (!device.hardware_ids.empty()) {
        std::wstring list;
        // A REG_MULTI_SZ value: a null after each ID and one more to end the list. "A" and "B"
        // make 5 characters, or 10 bytes.
        for (const std::wstring& id : device.hardware_ids) list += id + L'\0';
        list += L'\0';
        const DWORD bytes = static_cast<DWORD>(list.size() * sizeof(wchar_t));
        if (!SetupDiSetDeviceRegistryPropertyW(set, data, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(list.data()),
                                               bytes))
            return last_error();
    }
    // Made even when no port name is wanted, so that such a node has a key without PortName.
    // SetupAPI makes it only for a registered device, hence the order in add().
    key device_key(SetupDiCreateDevRegKeyW(set, data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr));
    if (!device_key.get()) return last_error();
    if (device.has_port_name) {
        const DWORD bytes = static_cast<DWORD>((device.port_name.size() + 1) * sizeof(wchar_t));
        // The registry calls return their error instead of setting the last error, so last_error()
        // does not apply.
        const LONG error = RegSetValueExW(device_key.get(), L"PortName", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(device.port_name.c_str()), bytes);
        if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
    }
    return ERROR_SUCCESS;
}

// The first call only fetches the size. A missing property gives an empty string, as a failed read
// does. The result keeps its stored nulls, which the callers trim or split on.
std::wstring read_text(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* type_out) {
    DWORD type = 0, required = 0;
    SetupDiGetDeviceRegistryPropertyW(set, data, property, &type, nullptr, 0, &required);
    if (required == 0) return {};
    // The spare characters cover an odd byte count that the division rounds down: 5 bytes give 2 +
    // 2 characters, room for 8 bytes.
    std::wstring text(required / sizeof(wchar_t) + 2, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, data, property, &type, reinterpret_cast<BYTE*>(&text[0]),
                                           required, nullptr))
        return {};
    if (type_out) *type_out = type;
    text.resize(required / sizeof(wchar_t));
    return text;
}

}  // namespace

DWORD add(const node& device) {
    device_set set(SetupDiCreateDeviceInfoList(&ports_class, nullptr));
    if (!set.valid()) return last_error();
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof(data);
    if (!SetupDiCreateDeviceInfoW(set.get(), device.instance_id.c_str(), &ports_class, nullptr, nullptr, 0, &data))
        return last_error();
    if (!SetupDiRegisterDeviceInfo(set.get(), &data, 0, nullptr, nullptr, nullptr)) return last_error();
    if (const DWORD error = set_records(set.get(), &data, device)) {
        // Half a node is no node: take it away again.
        SetupDiRemoveDevice(set.get(), &data);
        return error;
    }
    return ERROR_SUCCESS;
}

DWORD remove(const std::wstring& instance_id) {
    device_set set(SetupDiCreateDeviceInfoList(&ports_class, nullptr));
    if (!set.valid()) return last_error();
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof(data);
    if (!SetupDiOpenDeviceInfoW(set.get(), instance_id.c_str(), nullptr, 0, &data)) return last_error();
    if (!SetupDiRemoveDevice(set.get(), &data)) return last_error();
    return ERROR_SUCCESS;
}

DWORD list(std::vector<node>& out) {
    out.clear();
    device_set set(SetupDiGetClassDevsW(&ports_class, nullptr, nullptr, DIGCF_PRESENT));
    if (!set.valid()) return last_error();
    // The loop ends only when the enumeration fails, normally with ERROR_NO_MORE_ITEMS. After
    // another error, out keeps the nodes read so far.
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA data = {};
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInfo(set.get(), index, &data)) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : error;
        }
        node device;
        DWORD required = 0;
        SetupDiGetDeviceInstanceIdW(set.get(), &data, nullptr, 0, &required);
        if (required) {
            device.instance_id.assign(required, L'\0');
            if (SetupDiGetDeviceInstanceIdW(set.get(), &data, &device.instance_id[0], required, nullptr))
                device.instance_id.resize(wcslen(device.instance_id.c_str()));
            else
                device.instance_id.clear();
        }
        device.friendly_name = read_text(set.get(), &data, SPDRP_FRIENDLYNAME, nullptr);
        device.friendly_name.resize(wcslen(device.friendly_name.c_str()));
        const std::wstring ids = read_text(set.get(), &data, SPDRP_HARDWAREID, nullptr);
        // Splits the list at its nulls: for "A" and "B" the entries start at 0 and 2, and the
        // empty one at 4 ends it. A list without its closing nulls ends with the text.
        for (std::size_t at = 0; at < ids.size() && ids[at];) {
            const std::size_t end = ids.find(L'\0', at);
            device.hardware_ids.push_back(ids.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
            if (end == std::wstring::npos) break;
            at = end + 1;
        }
        device.has_port_name = false;
        // A key that cannot be opened counts as a node without PortName, not as an error.
        key device_key(SetupDiOpenDevRegKey(set.get(), &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE));
        DWORD type = 0, bytes = 0;
        if (device_key.get() &&
            RegQueryValueExW(device_key.get(), L"PortName", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
            // Registry strings may be stored without a terminator; the extra zero character
            // guarantees one for wcslen().
            std::wstring name(bytes / sizeof(wchar_t) + 1, L'\0');
            if (RegQueryValueExW(device_key.get(), L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(&name[0]),
                                 &bytes) == ERROR_SUCCESS) {
                name.resize(wcslen(name.c_str()));
                device.port_name = name;
                device.has_port_name = true;
            }
        }
        out.push_back(device);
    }
}

std::string error_text(DWORD error) {
    const char* words = nullptr;
    switch (error) {
    case ERROR_DEVINST_ALREADY_EXISTS: words = "a device with this instance ID exists already"; break;
    case ERROR_NO_SUCH_DEVINST: words = "there is no device with this instance ID"; break;
    case ERROR_INVALID_DEVINST_NAME: words = "this is no valid instance ID (ENUMERATOR\\DEVICE\\INSTANCE)"; break;
    case ERROR_ACCESS_DENIED: words = "access is denied (on Windows, run it as administrator)"; break;
    default: break;
    }
    char number[32];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(error));
    if (words) return std::string(words) + " (" + number + ")";
    char text[512] = {};
    // No arguments are passed for placeholders such as %1, so inserts are ignored. A length of 0
    // means no message, and ends as "error" below.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    std::string out(text, length);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "error";
    return out + " (" + number + ")";
}

}  // namespace kavu_devnode
