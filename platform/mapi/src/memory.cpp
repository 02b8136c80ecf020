// MAPI memory. A block from MAPIAllocateBuffer carries a header in front of
// the caller's bytes; blocks from MAPIAllocateMore hang on their root's
// list and are freed with it.
//
//   header (32 bytes, 16-aligned): magic u64 | root* | next* | first child*
//   data   (cb bytes)
//
// magic tells a root from a linked block, so freeing a linked block alone
// is refused instead of freeing memory that its root still owns.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

constexpr std::uint64_t kRootMagic = 0x4D41504942554652ull;  // "MAPIBUFR"
constexpr std::uint64_t kMoreMagic = 0x4D4150494D4F5245ull;  // "MAPIMORE"

struct alignas(16) Header {
  std::uint64_t magic;
  Header* root;
  Header* next;                    // next linked block of the same root
  std::atomic<Header*> children;   // first linked block (roots only)
};
static_assert(sizeof(Header) == 32);

Header* headerOf(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - sizeof(Header)); }
void* dataOf(Header* h) { return reinterpret_cast<char*>(h) + sizeof(Header); }

Header* newBlock(ULONG cb, std::uint64_t magic) {
  void* raw = std::malloc(sizeof(Header) + (cb ? cb : 1));
  if (!raw) return nullptr;
  auto* h = new (raw) Header{magic, nullptr, nullptr, {nullptr}};
  std::memset(dataOf(h), 0, cb);
  return h;
}

}  // namespace

namespace mapi::detail {

SCODE allocateBuffer(ULONG cb, void** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  Header* h = newBlock(cb, kRootMagic);
  if (!h) {
    *out = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  h->root = h;
  *out = dataOf(h);
  return S_OK;
}

SCODE allocateMore(ULONG cb, void* parent, void** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  if (!parent) return allocateBuffer(cb, out);  // an unlinked block, as before any parent exists
  Header* p = headerOf(parent);
  if (p->magic != kRootMagic && p->magic != kMoreMagic) return MAPI_E_INVALID_PARAMETER;
  Header* root = p->root;
  Header* h = newBlock(cb, kMoreMagic);
  if (!h) {
    *out = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  h->root = root;
  Header* head = root->children.load(std::memory_order_relaxed);
  do {
    h->next = head;
  } while (!root->children.compare_exchange_weak(head, h, std::memory_order_release, std::memory_order_relaxed));
  *out = dataOf(h);
  return S_OK;
}

void freeBuffer(void* p) {
  if (!p) return;
  Header* h = headerOf(p);
  if (h->magic != kRootMagic) return;  // a linked block goes with its root
  Header* c = h->children.load(std::memory_order_acquire);
  while (c) {
    Header* next = c->next;
    c->magic = 0;
    std::free(c);
    c = next;
  }
  h->magic = 0;
  std::free(h);
}

}  // namespace mapi::detail

extern "C" {

MAPI_API SCODE W32_CALL MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer) {
  if (HRESULT f = mapi::detail::checkFault("MAPIAllocateBuffer"); f != S_OK) return f;
  return mapi::detail::allocateBuffer(cbSize, lppBuffer);
}

MAPI_API SCODE W32_CALL MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) {
  if (HRESULT f = mapi::detail::checkFault("MAPIAllocateMore"); f != S_OK) return f;
  return mapi::detail::allocateMore(cbSize, lpObject, lppBuffer);
}

MAPI_API ULONG W32_CALL MAPIFreeBuffer(LPVOID lpBuffer) {
  mapi::detail::freeBuffer(lpBuffer);
  return 0;
}

MAPI_API void W32_CALL FreeProws(LPSRowSet lpRows) {
  if (!lpRows) return;
  for (ULONG i = 0; i < lpRows->cRows; ++i) mapi::detail::freeBuffer(lpRows->aRow[i].lpProps);
  mapi::detail::freeBuffer(lpRows);
}

MAPI_API void W32_CALL FreePadrlist(LPADRLIST lpAdrList) {
  if (!lpAdrList) return;
  for (ULONG i = 0; i < lpAdrList->cEntries; ++i) mapi::detail::freeBuffer(lpAdrList->aEntries[i].rgPropVals);
  mapi::detail::freeBuffer(lpAdrList);
}

}  // extern "C"
