// Owners of the MAPI objects and buffers that the store code holds for the length of
// one operation: an object reference (released), a MAPI buffer (MAPIFreeBuffer) and a
// row set (FreeProws). Internal to the store module.
#pragma once

#include "mapi/mapi.h"
#include "store/cpn_error.h"

namespace store_detail {

// One reference to a MAPI object, released at the end of the scope.
template <class T>
class MapiRef {
 public:
  MapiRef() = default;
  explicit MapiRef(T* p) : p_(p) {}
  ~MapiRef() { reset(); }
  MapiRef(const MapiRef&) = delete;
  MapiRef& operator=(const MapiRef&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Address for an out-parameter; drops what was held first.
  T** put() {
    reset();
    return &p_;
  }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// A MAPI buffer, freed with MAPIFreeBuffer at the end of the scope.
template <class T>
class MapiBuffer {
 public:
  MapiBuffer() = default;
  explicit MapiBuffer(T* p) : p_(p) {}
  ~MapiBuffer() { reset(); }
  MapiBuffer(const MapiBuffer&) = delete;
  MapiBuffer& operator=(const MapiBuffer&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset() {
    if (p_ != nullptr) MAPIFreeBuffer(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// A row set from QueryRows, freed with FreeProws at the end of the scope.
class RowSet {
 public:
  RowSet() = default;
  ~RowSet() { reset(); }
  RowSet(const RowSet&) = delete;
  RowSet& operator=(const RowSet&) = delete;
  RowSet(RowSet&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }

  SRowSet* get() const { return p_; }
  SRowSet* operator->() const { return p_; }
  SRowSet** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) FreeProws(p_);
    p_ = nullptr;
  }

 private:
  SRowSet* p_ = nullptr;
};

// Allocates a MAPI buffer of cb bytes; a failure throws CPNError {code, 350}.
template <class T>
T* allocateBuffer(ULONG cb) {
  void* p = nullptr;
  checkMapi(MAPIAllocateBuffer(cb, &p));
  if (p == nullptr) throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
  return static_cast<T*>(p);
}

}  // namespace store_detail
