// The player's core interface and the lookup of a player service by its class GUID.
#pragma once
#include "exceptions.h"
#include "service.h"

// Opaque number of a service class inside the player.
typedef void* t_service_class_ref;

class foobar2000_api {
public:
    virtual t_service_class_ref service_enum_find_class(const GUID& guid) = 0;                         // 0
    virtual bool service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) = 0;  // 1
    virtual t_size service_enum_get_count(t_service_class_ref c) = 0;                                   // 2

protected:
    ~foobar2000_api() = default;
};

// The host API reference that the entry point keeps; null until the player has called it.
extern foobar2000_api* g_foobar2000_api;

// Fills out with the single instance of the class. Throws exception_service_not_found when the
// player has none and exception_service_duplicated when it has more than one.
void service_lookup(const GUID& class_guid, service_ptr_t<service_base>& out);

template <class T>
void standard_api_create_t(service_ptr_t<T>& out) {
    service_ptr_t<service_base> found;
    service_lookup(T::class_guid, found);
    // The player's instance of class T is a T: its table starts with service_base's.
    out.attach(static_cast<T*>(found.detach()));
}

// The same without exceptions, for a service that players may lack: true when the player has exactly
// one instance of the class, which then fills out.
bool service_try_lookup(const GUID& class_guid, service_ptr_t<service_base>& out);

template <class T>
bool standard_api_try_get_t(service_ptr_t<T>& out) {
    service_ptr_t<service_base> found;
    if (!service_try_lookup(T::class_guid, found)) return false;
    out.attach(static_cast<T*>(found.detach()));
    return true;
}
