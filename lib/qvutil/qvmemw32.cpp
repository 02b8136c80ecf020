// Handle memory manager over Win32 moveable global memory (see qvutil/qvmemw32.h for the
// block layout). The assertion texts and line numbers are those this library has always
// shown, so that a box names the same condition in every build.
#include "qvutil/qvmemw32.h"

#include <cstring>
#include <type_traits>

#include "qvutil/qvassert.h"
#include "win32/win32.h"

static_assert(std::is_same_v<MemHandle, HGLOBAL>, "a MemHandle is a global-memory handle");

namespace {

constexpr const char* kSource = "LIB\\QVUTIL\\qvmemw32";
constexpr std::size_t kHeaderSize = 4;
// An append is refused when payload + header would reach this many bytes.
constexpr std::uint64_t kAllocationLimit = 0x7FFFFFFF;

bool check(bool condition, const char* expression, int line) {
  return qvAssert(condition, expression, kSource, line);
}

std::int32_t readHeader(const void* block) {
  std::int32_t size;
  std::memcpy(&size, block, sizeof size);
  return size;
}

void writeHeader(void* block, std::int32_t size) { std::memcpy(block, &size, sizeof size); }

std::byte* payload(void* block) { return static_cast<std::byte*>(block) + kHeaderSize; }

}  // namespace

MemHandle qvAlloc(std::int32_t lSize) {
  const std::int64_t size = lSize;  // widened: the upper check must stay meaningful
  check(size >= 0, "lSize >= 0", 28);
  check(size <= QVMAXBLOCK, "lSize <= QVMAXBLOCK", 29);
  if (size < 0 || size > QVMAXBLOCK) return nullptr;

  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size) + kHeaderSize);
  if (!h) return nullptr;
  void* p = GlobalLock(h);
  check(p != nullptr, "p != NULL", 36);
  if (!p) {
    GlobalFree(h);
    return nullptr;
  }
  writeHeader(p, lSize);
  GlobalUnlock(h);
  SetLastError(0);
  return h;
}

void* qvLock(MemHandle h) {
  check(h != nullptr, "h != NULL", 62);
  void* p = GlobalLock(h);
  check(p != nullptr, "p != NULL", 66);
  return p ? payload(p) : nullptr;
}

std::int32_t qvUnlock(MemHandle h) {
  check(h != nullptr, "h != NULL", 52);
  return GlobalUnlock(h);
}

void qvFree(MemHandle h) {
  check(h != nullptr, "h != NULL", 79);
  HGLOBAL hFreeSuccess = GlobalFree(h);
  check(hFreeSuccess == nullptr, "hFreeSuccess == NULL", 83);
}

MemHandle qvAppend(const void* d, MemHandle h, std::int32_t l) {
  check(h != nullptr, "h != NULL", 95);
  check(d != nullptr, "d != NULL", 96);
  check(l >= 0, "l >= 0", 97);
  // Going on past these two would shrink the block or copy from nowhere.
  if (l < 0 || (d == nullptr && l > 0)) return nullptr;

  const std::int64_t old = qvSize(h);
  const std::int64_t grown = old + l;
  if (grown < 0 || static_cast<std::uint64_t>(grown) + kHeaderSize >= kAllocationLimit) return nullptr;

  HGLOBAL hNew = GlobalReAlloc(h, static_cast<SIZE_T>(grown) + kHeaderSize, 0);
  check(hNew != nullptr, "hNew != NULL", 103);
  if (!hNew) return nullptr;  // the old block is still valid and unchanged

  void* pb = GlobalLock(hNew);
  check(pb != nullptr, "pb != NULL", 108);
  if (!pb) return nullptr;  // grown, but its header still says the old size
  writeHeader(pb, static_cast<std::int32_t>(grown));
  if (l > 0) std::memcpy(payload(pb) + old, d, static_cast<std::size_t>(l));
  GlobalUnlock(hNew);
  SetLastError(0);
  return hNew;
}

std::int32_t qvSize(MemHandle h) {
  check(h != nullptr, "h != NULL", 130);
  void* pb = GlobalLock(h);
  if (!pb) {
    check(false, "pb != NULL", 133);
    return 0;
  }
  const SIZE_T allocated = GlobalSize(h);
  std::int64_t size = 0;
  if (allocated >= kHeaderSize) {
    const std::int64_t capacity = static_cast<std::int64_t>(allocated - kHeaderSize);
    size = readHeader(pb);
    if (size < 0) size = 0;
    if (size > capacity) size = capacity;
  }
  GlobalUnlock(h);
  SetLastError(0);
  return static_cast<std::int32_t>(size);
}
