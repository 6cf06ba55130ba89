// foo_kavu.dll loaded into the test process, reached only as the player reaches it: through its export,
// the entry object and the factory records. Unloading puts everything back (the receiver window and its
// class are removed first), so the next load starts from the library's load-time state.
#pragma once
#include "tests/support/message_loop.h"
#include "host/componentversion.h"
#include "host/entry.h"
#include "host/initquit.h"
#include "host/preferences_page.h"
#include "host/stream.h"
#include "support/fake_host.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The player's streams and abort signal, for the configuration operations. They never throw: nothing
// may unwind into the component's frames.
class test_abort : public abort_callback {
public:
    bool is_aborting() const override { return false; }
};

class test_writer : public stream_writer {
public:
    std::vector<std::uint8_t> data;
    void write(const void* buffer, t_size bytes, abort_callback&) override {
        data.insert(data.end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + bytes);
    }
};

// Over complete records only, so no read runs past the end.
class test_reader : public stream_reader {
public:
    explicit test_reader(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
    t_size read(void* buffer, t_size bytes, abort_callback&) override;
    void read_object(void* buffer, t_size bytes, abort_callback& abort) override;
    t_uint64 skip(t_uint64 bytes, abort_callback&) override;
    void skip_object(t_uint64 bytes, abort_callback& abort) override;
    bool overrun = false;

private:
    std::vector<std::uint8_t> data_;
    std::size_t at_ = 0;
};

class test_string : public string_base {
public:
    std::string text;
    const char* get_ptr() const override { return text.c_str(); }
    void add_string(const char* t, t_size length) override { text.append(t, length == text_whole ? std::strlen(t) : length); }
    void set_string(const char* t, t_size length) override { text.assign(t, length == text_whole ? std::strlen(t) : length); }
    void truncate(t_size length) override { if (length < text.size()) text.resize(length); }
    t_size get_length() const override { return text.size(); }
    char* lock_buffer(t_size length) override {
        text.resize(length);
        return &text[0];
    }
    void unlock_buffer() override { text.resize(std::strlen(text.c_str())); }
};

class loaded_component {
public:
    // Loads the DLL (foo_kavu.dll unless another is named) and calls its export with the fake player.
    explicit loaded_component(fake_host& host, const std::wstring& dll_path = std::wstring());
    ~loaded_component();
    loaded_component(const loaded_component&) = delete;
    loaded_component& operator=(const loaded_component&) = delete;

    // How long unloading waits for the library to be gone.
    static constexpr DWORD unload_bound_ms = 5000;

    bool loaded() const { return module_ && entry_; }
    HMODULE module() const { return module_; }
    foobar2000_client* entry() const { return entry_; }

    // The factory record for a class GUID, null when the list has none.
    service_factory_base* factory(const GUID& class_guid) const;
    // Each service as its factory hands it out.
    componentversion* version();
    initquit* start_and_quit();
    preferences_page* page();

    // Reads the stored configuration, declares services available and sends the start notification.
    void start(const std::vector<std::uint8_t>& configuration, bool services_available = true);
    void quit();
    // Unloads without the quit notification, as a host that skips it does.
    void unload_without_quit() { started_ = false; }
    // Gives the host's reference to the library back now, as a player that frees the library while the
    // receiver window still holds one; the end of the test then frees nothing more. Once the library
    // is gone its address may hold another library (rpcrt4, loaded late by a system thread), which a
    // second FreeLibrary of the old handle would unload under that thread.
    void free_library_now() {
        FreeLibrary(module_);
        freed_ = true;
    }

private:
    service_base* service(const GUID& class_guid);

    std::wstring path_;
    HMODULE module_ = nullptr;
    foobar2000_client* entry_ = nullptr;
    bool started_ = false;
    bool freed_ = false;  // the host's reference already given back (free_library_now)
};

// The receiver window the component made in this process, null when there is none.
HWND find_receiver_window();

