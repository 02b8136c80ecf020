// Scope owners for what MAPI hands its callers: a reference to an interface
// (given back with Release), a buffer of MAPIAllocateBuffer (MAPIFreeBuffer)
// and a row set of QueryRows (FreeProws). Header-only; used by the store,
// the converter, the host, mapitool, tests and benchmarks so that no module
// keeps its own copy. Each owner holds at most one object, is move-only,
// and frees what it holds when it is destroyed, reset or put() again.
#pragma once

#include <type_traits>
#include <utility>

#include "mapi/mapi.h"

namespace mapi {

namespace holders_detail {

// One owned pointer, freed by Free::operator()(T*) unless null.
template <class T, class Free>
class Owner {
 public:
  Owner() = default;
  // Takes over p (may be null).
  explicit Owner(T* p) noexcept : p_(p) {}
  ~Owner() { reset(); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  Owner(Owner&& o) noexcept : p_(o.release()) {}
  Owner& operator=(Owner&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // The address for an out-parameter: frees what was held first, so the
  // callee's result (or the null it leaves on failure) is what is owned.
  T** put() noexcept {
    reset();
    return &p_;
  }
  // Hands the object to the caller, who then frees it; the owner is empty.
  T* release() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // Frees what is held and takes over p (which must not be what is held).
  void reset(T* p = nullptr) noexcept {
    T* old = p_;
    p_ = p;
    if (old != nullptr) Free{}(old);
  }
  friend void swap(Owner& a, Owner& b) noexcept { std::swap(a.p_, b.p_); }

 protected:
  T* p_ = nullptr;
};

struct ReleaseRef {
  template <class T>
  void operator()(T* p) const noexcept {
    p->Release();
  }
};
struct FreeBuffer {
  void operator()(void* p) const noexcept { MAPIFreeBuffer(p); }
};
struct FreeRows {
  void operator()(SRowSet* p) const noexcept { FreeProws(p); }
};

}  // namespace holders_detail

// One reference to a MAPI interface (IUnknown and everything derived from
// it), given back with Release when the owner lets go of it.
template <class T>
class Ref : public holders_detail::Owner<T, holders_detail::ReleaseRef> {
  using Base = holders_detail::Owner<T, holders_detail::ReleaseRef>;

 public:
  using Base::Base;

  // put() for calls whose out-parameter is typed as a base interface
  // (OpenEntry's LPUNKNOWN*): the caller vouches that the object returned is
  // a T, as MAPI does for the interface or object type that was asked for.
  template <class U>
  U** putAs() noexcept {
    static_assert(std::is_base_of_v<U, T>, "putAs<U> needs U to be an interface T derives from");
    this->reset();
    return reinterpret_cast<U**>(&this->p_);
  }
};

// A block of MAPIAllocateBuffer (and its linked blocks), freed with
// MAPIFreeBuffer. T is the type the block is read as; void for raw memory.
template <class T = void>
using Buffer = holders_detail::Owner<T, holders_detail::FreeBuffer>;

// A row set of QueryRows (or any SRowSet whose rows were allocated
// separately), freed with FreeProws.
using RowSet = holders_detail::Owner<SRowSet, holders_detail::FreeRows>;

}  // namespace mapi
