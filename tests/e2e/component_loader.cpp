#include "component_loader.h"

#include "host_process.h"
#include "support/window_walk.h"

#include <algorithm>

t_size test_reader::read(void* buffer, t_size bytes, abort_callback&) {
    const std::size_t n = std::min<std::size_t>(bytes, data_.size() - at_);
    if (n) std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n;
}

void test_reader::read_object(void* buffer, t_size bytes, abort_callback& abort) {
    const t_size n = read(buffer, bytes, abort);
    if (n < bytes) {
        std::memset(static_cast<std::uint8_t*>(buffer) + n, 0, bytes - n);
        overrun = true;
    }
}

t_uint64 test_reader::skip(t_uint64 bytes, abort_callback&) {
    const t_uint64 n = std::min<t_uint64>(bytes, data_.size() - at_);
    at_ += static_cast<std::size_t>(n);
    return n;
}

void test_reader::skip_object(t_uint64 bytes, abort_callback& abort) {
    if (skip(bytes, abort) < bytes) overrun = true;
}

loaded_component::loaded_component(fake_host& host, const std::wstring& dll_path)
    : path_(dll_path.empty() ? kavu_dll_path() : dll_path) {
    module_ = LoadLibraryW(path_.c_str());
    if (!module_) return;
    const auto get_interface = reinterpret_cast<foobar2000_get_interface_t>(
        reinterpret_cast<void*>(GetProcAddress(module_, "foobar2000_get_interface")));
    if (get_interface) entry_ = get_interface(&host, module_);
}

loaded_component::~loaded_component() {
    if (!module_) return;
    if (started_) quit();
    // The window and its class outlive the quit, as in the player; they go before the library does.
    if (HWND window = find_receiver_window()) DestroyWindow(window);
    if (freed_) {
        // The test gave the reference back; the handle may name another library by now.
        if (GetModuleHandleW(path_.c_str()) != module_) return;
    } else {
        UnregisterClassW(L"kavuwndclass", module_);
        FreeLibrary(module_);
    }
    // The window gives its reference back from a thread of the library's own, just after it is
    // gone: the next load must find the library unloaded, to start from its load-time state.
    const DWORD start = GetTickCount();
    while (GetModuleHandleW(path_.c_str()) != nullptr && GetTickCount() - start < loaded_component::unload_bound_ms) Sleep(1);
}

service_factory_base* loaded_component::factory(const GUID& class_guid) const {
    if (!entry_) return nullptr;
    for (service_factory_base* f = entry_->service_factory_list(); f; f = f->next)
        if (guid_equal(*f->class_guid, class_guid)) return f;
    return nullptr;
}

service_base* loaded_component::service(const GUID& class_guid) {
    service_factory_base* f = factory(class_guid);
    if (!f) return nullptr;
    service_ptr_t<service_base> handed;
    f->instance_create(handed);
    return handed.get();  // a static object: the reference counts nothing
}

componentversion* loaded_component::version() { return static_cast<componentversion*>(service(componentversion::class_guid)); }
initquit* loaded_component::start_and_quit() { return static_cast<initquit*>(service(initquit::class_guid)); }
preferences_page* loaded_component::page() { return static_cast<preferences_page*>(service(preferences_page::class_guid)); }

void loaded_component::start(const std::vector<std::uint8_t>& configuration, bool services_available) {
    test_reader reader(configuration);
    test_abort abort;
    entry_->read_configuration(&reader, abort);
    entry_->set_library_path("Z:\\build\\component\\foo_kavu.dll", "foo_kavu.dll");
    entry_->set_services_available(services_available);
    start_and_quit()->on_init();
    started_ = true;
}

void loaded_component::quit() {
    start_and_quit()->on_quit();
    started_ = false;
}

HWND find_receiver_window() {
    // Message-only windows of every process are found; other tests may be running at the same time.
    const std::vector<HWND> found = windows_of_process(HWND_MESSAGE, L"kavuwndclass", L"kavuwnd");
    return found.empty() ? nullptr : found.front();
}

