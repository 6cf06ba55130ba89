// The component's services are static objects: release and add reference do nothing and answer 1,
// and a query answers the service's own interface and the interfaces that it extends.
#pragma once
#include "service.h"

template <class T>
class service_impl_single_t : public T {
public:
    using T::T;  // a service built from arguments (the version texts) takes them through

    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override {
        return service_query_interface<T, service_base>(this, out, guid);
    }
};
