// The service factories through which the player finds the component's services. The player walks the
// list and reads the first three fields of each record directly (after the operation table pointer:
// next, then the class GUID reference), so their order is part of the interface.
#pragma once
#include "service_impl.h"

#include <type_traits>
#include <utility>

class service_factory_base {
public:
    // Hands out the service: stores it, with a reference of its own, in out.
    virtual void instance_create(service_ptr_t<service_base>& out) = 0;  // 0

    service_factory_base* next;  // the next record, null at the end of the list
    const GUID* class_guid;      // the class GUID of the service handed out

    // The head of the module's list. Each factory is linked in at the head when it is constructed, so
    // the list runs from the factory constructed last to the first.
    static inline service_factory_base* list_head = nullptr;

protected:
    explicit service_factory_base(const GUID& guid) : next(list_head), class_guid(&guid) { list_head = this; }
    service_factory_base(const service_factory_base&) = delete;
    service_factory_base& operator=(const service_factory_base&) = delete;
    ~service_factory_base() = default;
};

// A factory for a service of the player interface I.
template <class I>
class service_factory_base_t : public service_factory_base {
protected:
    service_factory_base_t() : service_factory_base(I::class_guid) {}
    ~service_factory_base_t() = default;
};

// The player interface that a service class implements. Each interface header declares one
// service_interface_probe overload for itself; overload resolution picks the interface among T's bases.
template <class T>
using service_interface_t = std::remove_pointer_t<decltype(service_interface_probe(static_cast<T*>(nullptr)))>;

// A factory that embeds the one static instance of T and hands out that instance every time.
template <class T>
class service_factory_single_t : public service_factory_base_t<service_interface_t<T>> {
public:
    template <class... Args>
    explicit service_factory_single_t(Args&&... args) : object_(std::forward<Args>(args)...) {}

    void instance_create(service_ptr_t<service_base>& out) override { out.copy(&object_); }
    T& get_static_instance() { return object_; }

private:
    service_impl_single_t<T> object_;
};

// The same, for a service built from constructor arguments (the version information's texts).
template <class T>
class service_factory_single_transparent_t : public service_factory_single_t<T> {
public:
    using service_factory_single_t<T>::service_factory_single_t;
};
