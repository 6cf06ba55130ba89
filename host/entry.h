// The entry object: what the library's export hands the player, and through which the player reaches
// the factory list and the stored configuration.
#pragma once
#include "host_api.h"
#include "service_factory.h"
#include "stream.h"

#ifdef _WIN32
#include <windows.h>
#endif

class foobar2000_client {
public:
    // The interface revision the component is built for. The 64-bit player accepts 80 and up, the
    // 32-bit one 72 and up.
#ifdef _WIN64
    static constexpr t_uint32 client_version_number = 80;
#else
    static constexpr t_uint32 client_version_number = 73;
#endif

    virtual t_uint32 client_version() = 0;                                                // 0
    virtual service_factory_base* service_factory_list() = 0;                             // 1
    virtual void write_configuration(stream_writer* stream, abort_callback& abort) = 0;  // 2
    virtual void read_configuration(stream_reader* stream, abort_callback& abort) = 0;   // 3
    // Both texts in the ANSI code page: the library's full path and its file name.
    virtual void set_library_path(const char* path, const char* file_name) = 0;           // 4
    virtual void set_services_available(bool available) = 0;                              // 5
    virtual bool is_debug_build() = 0;                                                    // 6

protected:
    ~foobar2000_client() = default;
};

#ifdef _WIN32
// The library's only export, foobar2000_get_interface, with the plain C calling convention: it keeps the
// host API reference and the module instance and answers the entry object.
typedef foobar2000_client* (__cdecl* foobar2000_get_interface_t)(foobar2000_api* api, HINSTANCE module_instance);
#endif
