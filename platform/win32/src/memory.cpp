// Global memory and the per-thread last error.
//
// A handle is a token, never an address:
//   handle bits = generation << kIndexBits | (slot index + 1)
// The table keeps per slot the data, its size, the lock count and the
// generation, which grows each time the slot is freed, so a stale or forged
// handle is recognised (ERROR_INVALID_HANDLE) instead of touching memory.
// The data of an unlocked block moves on every growth, so that a caller who
// keeps an address across GlobalReAlloc is caught by the sanitizers rather
// than by chance. One mutex guards the table; blocks may be shared between
// threads as Win32 allows.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

constexpr unsigned kIndexBits = sizeof(void*) == 8 ? 32 : 20;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;
constexpr std::uintptr_t kGenerationMask = (sizeof(void*) == 8) ? 0x7FFFFFFF : 0x7FF;
// Sizes travel as 32-bit values through the host's records; nothing larger is handed out.
constexpr SIZE_T kMaxBlockSize = 0xFFFFFFFF;
// GMEM_MOVEABLE and GMEM_ZEROINIT act; the other documented allocation flags
// (GMEM_NOCOMPACT, GMEM_NODISCARD, GMEM_DISCARDABLE, GMEM_LOWER,
// GMEM_NOT_BANKED, GMEM_SHARE, GMEM_NOTIFY) are accepted and change nothing.
constexpr UINT kKnownAllocFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | 0x0010 | 0x0020 | 0x0100 | 0x1000 | 0x2000 | 0x4000;

struct Block {
  unsigned char* data = nullptr;  // null when size is 0
  SIZE_T size = 0;
  std::uintptr_t generation = 1;
  unsigned lockCount = 0;
  UINT flags = 0;
  bool live = false;
};

std::mutex tableMutex;
std::vector<Block> table;
std::vector<std::size_t> freeSlots;

HGLOBAL handleOf(std::size_t index, std::uintptr_t generation) {
  return reinterpret_cast<HGLOBAL>((generation << kIndexBits) | (index + 1));
}

// The live block of a handle, or null (last error set). Caller holds the mutex.
Block* find(HGLOBAL h) {
  const auto bits = reinterpret_cast<std::uintptr_t>(h);
  const std::uintptr_t slot = bits & kIndexMask;
  const std::uintptr_t generation = bits >> kIndexBits;
  if (slot == 0 || slot > table.size() || table[slot - 1].generation != generation || !table[slot - 1].live) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return &table[slot - 1];
}

// New storage of n bytes (null for n = 0); false when memory runs out.
bool allocateBytes(SIZE_T n, bool zero, unsigned char** out) {
  *out = nullptr;
  if (n == 0) return true;
  if (n > kMaxBlockSize) return false;
  *out = static_cast<unsigned char*>(zero ? std::calloc(n, 1) : std::malloc(n));
  return *out != nullptr;
}

}  // namespace

extern "C" {

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if ((uFlags & ~kKnownAllocFlags) != 0) {
    lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  unsigned char* data = nullptr;
  if (!allocateBytes(dwBytes, (uFlags & GMEM_ZEROINIT) != 0, &data)) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  std::lock_guard lock(tableMutex);
  std::size_t index;
  if (!freeSlots.empty()) {
    index = freeSlots.back();
    freeSlots.pop_back();
  } else if (table.size() < kIndexMask) {
    index = table.size();
    table.emplace_back();
  } else {
    std::free(data);
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  Block& b = table[index];
  b.data = data;
  b.size = dwBytes;
  b.lockCount = 0;
  b.flags = uFlags & (GMEM_MOVEABLE);
  b.live = true;
  return handleOf(index, b.generation);
}

LPVOID GlobalLock(HGLOBAL hMem) {
  std::lock_guard lock(tableMutex);
  Block* b = find(hMem);
  if (!b) return nullptr;
  if (b->size == 0) return nullptr;  // a discarded (empty) block has no bytes to lock
  ++b->lockCount;
  return b->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  std::lock_guard lock(tableMutex);
  Block* b = find(hMem);
  if (!b) return FALSE;
  if (b->lockCount == 0) {
    lastError = ERROR_NOT_LOCKED;
    return FALSE;
  }
  if (--b->lockCount == 0) {
    lastError = NO_ERROR;
    return FALSE;
  }
  return TRUE;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  std::lock_guard lock(tableMutex);
  Block* b = find(hMem);
  if (!b) return nullptr;
  if (uFlags & GMEM_MODIFY) {
    b->flags = uFlags & GMEM_MOVEABLE ? (b->flags | GMEM_MOVEABLE) : b->flags;
    return hMem;
  }
  if (dwBytes <= b->size) {
    // Shrinking stays in place; a size of 0 discards the bytes.
    if (dwBytes == 0 && b->lockCount == 0) {
      std::free(b->data);
      b->data = nullptr;
    }
    b->size = dwBytes;
    return hMem;
  }
  // Growing moves the data. A locked block may only move when the caller
  // says so (GMEM_MOVEABLE), as on Win32: otherwise its holder's address
  // would dangle.
  if (b->lockCount > 0 && !(uFlags & GMEM_MOVEABLE)) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  unsigned char* grown = nullptr;
  if (!allocateBytes(dwBytes, false, &grown)) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (b->size > 0) std::memcpy(grown, b->data, b->size);
  if (uFlags & GMEM_ZEROINIT) std::memset(grown + b->size, 0, dwBytes - b->size);
  std::free(b->data);
  b->data = grown;
  b->size = dwBytes;
  return hMem;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  std::lock_guard lock(tableMutex);
  Block* b = find(hMem);
  if (!b) return hMem;
  std::free(b->data);
  b->data = nullptr;
  b->size = 0;
  b->lockCount = 0;
  b->live = false;
  b->generation = (b->generation + 1) & kGenerationMask;
  if (b->generation == 0) b->generation = 1;
  freeSlots.push_back(static_cast<std::size_t>(b - table.data()));
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  std::lock_guard lock(tableMutex);
  const Block* b = find(hMem);
  return b ? b->size : 0;
}

UINT GlobalFlags(HGLOBAL hMem) {
  std::lock_guard lock(tableMutex);
  const Block* b = find(hMem);
  if (!b) return GMEM_INVALID_HANDLE;
  UINT flags = b->lockCount > GMEM_LOCKCOUNT ? GMEM_LOCKCOUNT : b->lockCount;
  if (b->size == 0) flags |= GMEM_DISCARDED;
  return flags;
}

}  // extern "C"
