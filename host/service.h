// The root of every player service and the reference that holds one.
//
// These classes are the binary interface to a player built with another compiler: each one declares
// exactly its operations, in table order, and no virtual destructor (which would add table entries).
#pragma once
#include "guid.h"
#include "types.h"

class service_base;

// Holds one reference to a service and releases it when replaced or destroyed.
template <class T>
class service_ptr_t {
public:
    service_ptr_t() = default;
    service_ptr_t(const service_ptr_t&) = delete;
    service_ptr_t& operator=(const service_ptr_t&) = delete;
    ~service_ptr_t() { release(); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // Takes over a reference that the caller already owns.
    void attach(T* p) {
        release();
        ptr_ = p;
    }
    // Stores p with a reference of its own: add first, then release the old one (p may be the old one).
    void copy(T* p);
    void release();
    T* detach() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

private:
    T* ptr_ = nullptr;
};

static_assert(sizeof(service_ptr_t<service_base>) == sizeof(void*), "a service reference is one pointer");

class service_base {
public:
    virtual int service_release() = 0;                                          // 0
    virtual int service_add_ref() = 0;                                          // 1
    virtual bool service_query(service_ptr_t<service_base>& out, const GUID& guid) = 0;  // 2

protected:
    service_base() = default;
    ~service_base() = default;
};

template <class T>
void service_ptr_t<T>::copy(T* p) {
    if (p) p->service_add_ref();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->service_release();
}

template <class T>
void service_ptr_t<T>::release() {
    T* old = ptr_;
    ptr_ = nullptr;
    if (old) old->service_release();
}

// The answer of the component's static services to a query: only their own class GUID.
template <class T>
bool service_query_own(T* self, const GUID& own, service_ptr_t<service_base>& out, const GUID& guid) {
    if (!guid_equal(own, guid)) return false;
    out.copy(self);
    return true;
}
