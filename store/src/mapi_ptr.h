// MAPI memory helpers of the store code, internal to the store module. The owners of
// references, buffers and row sets are libmapi32's (mapi/holders.h); this adds the
// allocation that reports failure the store's way.
#pragma once

#include "mapi/holders.h"
#include "mapi/mapi.h"
#include "store/cpn_error.h"

namespace store_detail {

// Allocates a MAPI buffer of cb bytes; a failure throws CPNError {code, 350}.
template <class T>
T* allocateBuffer(ULONG cb) {
  void* p = nullptr;
  checkMapi(MAPIAllocateBuffer(cb, &p));
  if (p == nullptr) throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
  return static_cast<T*>(p);
}

}  // namespace store_detail
