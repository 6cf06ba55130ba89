// The root of every player service and the reference that holds one.
//
// These classes are the binary interface to a player built with Microsoft's compiler, while the
// component is built with GCC. The two agree on a table of virtual functions with thiscall (x86) or the
// Windows x64 convention, on integer, pointer, bool and double arguments and results, and on who pops
// the stack; they do not agree on everything, so every interface here keeps to these rules:
// - each class declares exactly its operations, in table order, and no virtual destructor (which would
//   add table entries);
// - no structure is returned by value: Microsoft passes `this` first and the hidden result pointer
//   second, GCC the other way round, so a slot that the SDK declares as returning a GUID is declared
//   here as taking the result pointer and returning it (`GUID* f(GUID* out)`), which is exactly the
//   code Microsoft's compiler emits and expects for the SDK's form;
// - a service reference that the SDK returns by value (a class with a copy constructor and a
//   destructor, returned the same way as a structure) is declared as taking the address of the
//   caller's reference slot and returning it, the callee constructing the reference there; one that
//   the SDK passes by value is declared as what Microsoft's compiler passes for it (see
//   preferences_page_callback_arg); nothing else is passed by value but scalars;
// - no exception crosses: the player's (Microsoft C++) exceptions pass through GCC's frames without
//   running their destructors, so the component holds nothing across a call into a player object that
//   such a pass would leak or leave half-done; and a GCC exception that reached a player frame would end
//   the process, so every entry that the player calls catches at its edge.
#pragma once
#include "guid.h"
#include "types.h"

#include <type_traits>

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

// An interface that extends another names it as parent_interface; the others extend service_base only.
template <class I, class = void>
struct parent_interface_of {
    using type = void;
};
template <class I>
struct parent_interface_of<I, std::void_t<typename I::parent_interface>> {
    using type = typename I::parent_interface;
};

// True when guid is the class GUID of interface I or of one that I extends.
template <class I>
bool is_interface_or_parent(const GUID& guid) {
    if (guid_equal(I::class_guid, guid)) return true;
    using parent = typename parent_interface_of<I>::type;
    if constexpr (std::is_void_v<parent>)
        return false;
    else
        return is_interface_or_parent<parent>(guid);
}

// The answer of a service to a query: only its own class GUID.
template <class T>
bool service_query_own(T* self, const GUID& own, service_ptr_t<service_base>& out, const GUID& guid) {
    if (!guid_equal(own, guid)) return false;
    out.copy(self);
    return true;
}

// The answer of a service of interface I to a query: I's class GUID and those of the interfaces that
// I extends.
template <class I, class T>
bool service_query_interface(T* self, service_ptr_t<service_base>& out, const GUID& guid) {
    if (!is_interface_or_parent<I>(guid)) return false;
    out.copy(self);
    return true;
}
