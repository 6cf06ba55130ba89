#include "serial/port_devices.h"

#include "serial/threads.h"
#include "serial/win32_calls.h"

#include <setupapi.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

using kavu_serial::exclusive;
using kavu_serial::start_module_thread;

namespace {

// The Ports class: serial and printer ports.
const GUID ports_class = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A property longer than this is left empty rather than read: no device has one, and a damaged
// record must not make the listing allocate without bound.
constexpr DWORD max_property_bytes = 64 * 1024;

struct device_set {
    explicit device_set(HDEVINFO set) : set(set) {}
    ~device_set() {
        if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
    }
    device_set(const device_set&) = delete;
    device_set& operator=(const device_set&) = delete;
    HDEVINFO set;
};

struct registry_key {
    explicit registry_key(HKEY key) : key(key) {}
    ~registry_key() {
        if (key != INVALID_HANDLE_VALUE && key) RegCloseKey(key);
    }
    registry_key(const registry_key&) = delete;
    registry_key& operator=(const registry_key&) = delete;
    HKEY key;
};

// A buffer for one property, on the heap: grows to what the property needs, within the bound.
class property_buffer {
public:
    property_buffer() = default;
    property_buffer(const property_buffer&) = delete;
    property_buffer& operator=(const property_buffer&) = delete;
    ~property_buffer() { delete[] data_; }

    // The property as characters, always terminated; null when the device has none or it is out
    // of bounds. *chars receives the number of characters read (terminators included).
    const wchar_t* read(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD type_wanted, DWORD* chars) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            DWORD type = 0, required = 0;
            if (SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, reinterpret_cast<BYTE*>(data_),
                                                  capacity_bytes(), &required)) {
                if (type != type_wanted) return nullptr;
                // Room for two terminators was kept past what the system wrote.
                const DWORD written = required <= capacity_bytes() ? required : capacity_bytes();
                const DWORD count = written / sizeof(wchar_t);
                data_[count] = L'\0';
                data_[count + 1] = L'\0';
                *chars = count;
                return data_;
            }
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required > max_property_bytes) return nullptr;
            if (!grow(required)) return nullptr;
        }
        return nullptr;
    }

private:
    DWORD capacity_bytes() const { return capacity_ ? static_cast<DWORD>((capacity_ - 2) * sizeof(wchar_t)) : 0; }
    bool grow(DWORD bytes) {
        const std::size_t chars = bytes / sizeof(wchar_t) + 3;
        wchar_t* data = new (std::nothrow) wchar_t[chars];
        if (!data) return false;
        delete[] data_;
        data_ = data;
        capacity_ = chars;
        return true;
    }

    wchar_t* data_ = nullptr;
    std::size_t capacity_ = 0;  // in characters, two of them kept for terminators
};

// Copies text into a field of size chars, cut to fit and terminated; a cut never splits a pair of
// UTF-16 surrogates.
void copy_cut(wchar_t* field, std::size_t size, const wchar_t* text) {
    std::size_t length = 0;
    while (length + 1 < size && text[length]) ++length;
    if (text[length] && length > 0 && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) --length;
    std::memcpy(field, text, length * sizeof(wchar_t));
    field[length] = L'\0';
}

// The device's port name, when it is a COM name.
bool read_com_name(HDEVINFO set, SP_DEVINFO_DATA* device, wchar_t (&port)[port_device::port_chars]) {
    registry_key key(SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE));
    if (key.key == INVALID_HANDLE_VALUE || !key.key) return false;
    wchar_t name[port_device::port_chars + 1] = {};
    DWORD type = 0;
    DWORD bytes = sizeof(name) - sizeof(wchar_t);
    if (RegQueryValueExW(key.key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    name[bytes / sizeof(wchar_t)] = L'\0';
    if (!is_com_port_name(name)) return false;
    copy_cut(port, port_device::port_chars, name);
    return true;
}

void read_device(HDEVINFO set, SP_DEVINFO_DATA* device, property_buffer& buffer, port_device& out) {
    DWORD chars = 0;
    if (const wchar_t* friendly = buffer.read(set, device, SPDRP_FRIENDLYNAME, REG_SZ, &chars))
        copy_cut(out.friendly, port_device::name_chars, friendly);

    DWORD required = 0;
    if (!SetupDiGetDeviceInstanceIdW(set, device, out.instance_id, port_device::id_chars, &required)) {
        out.instance_id[0] = L'\0';
        // Longer than Windows allows: read whole, then cut like the other texts.
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && required < max_property_bytes / sizeof(wchar_t)) {
            std::unique_ptr<wchar_t[]> whole(new (std::nothrow) wchar_t[required + 1]);
            if (whole && SetupDiGetDeviceInstanceIdW(set, device, whole.get(), required + 1, nullptr)) {
                whole[required] = L'\0';
                copy_cut(out.instance_id, port_device::id_chars, whole.get());
            }
        }
    }
    out.instance_id[port_device::id_chars - 1] = L'\0';

    // A list of strings: the first is kept, vendor and product come from whichever carries them.
    if (const wchar_t* ids = buffer.read(set, device, SPDRP_HARDWAREID, REG_MULTI_SZ, &chars)) {
        const wchar_t* const end = ids + chars;
        bool first = true, model = false;
        for (const wchar_t* id = ids; id < end && *id; id += std::wcslen(id) + 1) {
            if (first) copy_cut(out.hardware_id, port_device::id_chars, id);
            first = false;
            if (!model) model = vendor_and_product_of(id, &out.vendor, &out.product);
        }
    }
}

}  // namespace

port_device_list::port_device_list(port_device_list&& other) noexcept : items_(other.items_), count_(other.count_) {
    other.items_ = nullptr;
    other.count_ = 0;
}

port_device_list& port_device_list::operator=(port_device_list&& other) noexcept {
    if (this != &other) {
        delete[] items_;
        items_ = other.items_;
        count_ = other.count_;
        other.items_ = nullptr;
        other.count_ = 0;
    }
    return *this;
}

port_device_list::~port_device_list() { delete[] items_; }

const port_device* port_device_list::find_port(const wchar_t* port) const {
    if (!port) return nullptr;
    for (std::size_t i = 0; i < count_; ++i) {
        if (_wcsicmp(items_[i].port, port) == 0) return &items_[i];
    }
    return nullptr;
}

bool port_device_list::reserve() {
    if (items_) return true;
    items_ = new (std::nothrow) port_device[max_devices];
    return items_ != nullptr;
}

port_device* port_device_list::add() {
    if (!items_ || count_ == max_devices) return nullptr;
    port_device* device = &items_[count_++];
    std::memset(device, 0, sizeof(*device));
    return device;
}

bool list_port_devices(port_device_list& out) {
    if (!out.reserve()) return false;
    out.clear();
    device_set set(SetupDiGetClassDevsW(&ports_class, nullptr, nullptr, DIGCF_PRESENT));
    if (set.set == INVALID_HANDLE_VALUE) return false;
    property_buffer buffer;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(set.set, index, &device)) return GetLastError() == ERROR_NO_MORE_ITEMS;
        wchar_t port[port_device::port_chars];
        if (!read_com_name(set.set, &device, port)) continue;
        port_device* entry = out.add();
        if (!entry) return true;  // full: the first max_devices are kept
        std::memcpy(entry->port, port, sizeof(port));
        read_device(set.set, &device, buffer, *entry);
    }
}

struct port_device_survey::Listing {
    static DWORD WINAPI Main(void* parameter);
    void Run();
    void Release() {
        if (InterlockedDecrement(&references) == 0) delete this;
    }

    LONG references = 2;  // the survey's and the thread's
    SRWLOCK lock = SRWLOCK_INIT;
    bool stopped = false;  // under lock: nothing is posted once it is set
    bool done = false;     // under lock: the list is complete
    bool taken = false;    // under lock
    HANDLE stop_event = nullptr;
    HWND window = nullptr;
    UINT message = 0;
    LPARAM number = 0;
    HMODULE module = nullptr;
    port_device_list list;

    ~Listing() {
        if (stop_event) CloseHandle(stop_event);
    }
};

DWORD WINAPI port_device_survey::Listing::Main(void* parameter) {
    Listing* listing = static_cast<Listing*>(parameter);
    const HMODULE module = listing->module;
    listing->Run();
    listing->Release();
    // May unload the library: nothing of it runs after this call.
    FreeLibraryAndExitThread(module, 0);
}

void port_device_survey::Listing::Run() {
    // A list that could not be read whole is still what the system gave: shown as it is.
    list_port_devices(list);
    // A refused post (a full queue) is tried again a few times; a window that is gone has nobody
    // left to tell.
    constexpr DWORD retry_ms = 100;
    for (int attempt = 0; attempt < 50; ++attempt) {
        {
            exclusive guard(lock);
            if (stopped) return;
            done = true;
            if (g_win32.PostMessageW(window, message, 0, number)) return;
            if (!IsWindow(window)) return;
        }
        if (WaitForSingleObject(stop_event, retry_ms) != WAIT_TIMEOUT) return;
    }
}

bool port_device_survey::Start(HWND window, UINT message, LPARAM number) {
    Stop();
    std::unique_ptr<Listing> listing(new (std::nothrow) Listing);
    if (!listing) return false;
    listing->window = window;
    listing->message = message;
    listing->number = number;
    listing->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!listing->stop_event) return false;
    HANDLE thread = start_module_thread(&Listing::Main, listing.get(), &listing->module, nullptr);
    if (!thread) return false;
    g_win32.CloseHandle(thread);
    listing_ = listing.release();
    return true;
}

bool port_device_survey::Take(LPARAM number, port_device_list& out) {
    Listing* listing = listing_;
    if (!listing) return false;
    exclusive guard(listing->lock);
    if (listing->number != number || !listing->done || listing->taken) return false;
    out = static_cast<port_device_list&&>(listing->list);
    listing->taken = true;
    return true;
}

void port_device_survey::Stop() {
    Listing* listing = listing_;
    if (!listing) return;
    listing_ = nullptr;
    {
        exclusive guard(listing->lock);
        listing->stopped = true;
    }
    SetEvent(listing->stop_event);
    listing->Release();
}

port_device_survey::~port_device_survey() {
    Listing* listing = listing_;
    if (!listing) return;
    listing_ = nullptr;
    listing->stopped = true;
    SetEvent(listing->stop_event);
    listing->Release();
}
