// The start and quit notifications that the player sends to every component.
#pragma once
#include "service_factory.h"

class initquit : public service_base {
public:
    // {113773C4-B387-4B48-8BDF-AB58BC6CE538}
    static constexpr GUID class_guid = {0x113773c4, 0xb387, 0x4b48, {0x8b, 0xdf, 0xab, 0x58, 0xbc, 0x6c, 0xe5, 0x38}};

    virtual void on_init() = 0;  // 3
    virtual void on_quit() = 0;  // 4

protected:
    ~initquit() = default;
};

initquit* service_interface_probe(initquit*);

template <class T>
class initquit_factory_t : public service_factory_single_t<T> {};
