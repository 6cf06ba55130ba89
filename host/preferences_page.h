// The player's preferences page interface, which the component's page implements.
#pragma once
#include "service.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

class preferences_page : public service_base {
public:
    // {7255E8D0-3FCF-4781-B93B-D06CB88DFAFA}
    static constexpr GUID class_guid = {0x7255e8d0, 0x3fcf, 0x4781, {0xb9, 0x3b, 0xd0, 0x6c, 0xb8, 0x8d, 0xfa, 0xfa}};

#ifdef _WIN32
    virtual HWND create(HWND parent) = 0;               // 3
#else
    virtual void* create(void* parent) = 0;             // 3
#endif
    virtual const char* get_name() = 0;                 // 4
    // The SDK returns these GUIDs by value. Microsoft's compiler calls that with `this` in ECX (RCX)
    // and the result pointer on the stack (RDX), the callee popping it and returning it in EAX (RAX);
    // GCC would take the two the other way round and write the GUID over the page object. The explicit
    // result pointer makes GCC emit exactly Microsoft's code on both architectures.
    virtual GUID* get_guid(GUID* out) = 0;              // 5
    virtual GUID* get_parent_guid(GUID* out) = 0;       // 6
    virtual bool reset_query() = 0;                     // 7
    virtual void reset() = 0;                           // 8
    virtual bool get_help_url(string_base& out) = 0;    // 9

protected:
    ~preferences_page() = default;
};
