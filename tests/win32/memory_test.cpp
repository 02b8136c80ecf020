// Global memory: opaque handles, lock counts, moving reallocation, and
// detection of null, freed and forged handles.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "win32/win32.h"

namespace {

// Follows global memory blocks through allocating, locking, resizing and freeing. A handle names a
// block without being its address, so the bytes are reached through GlobalLock, and the lock count
// decides whether a resize may move them. Failures are told apart by the last error, which belongs
// to each thread, while a handle made in one thread works in another.
TEST(GlobalMemory, HandleIsNotTheAddressAndLocksNest) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 16u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_EQ(GlobalUnlock(h), TRUE);  // still locked once
  // Seeded with an odd value to prove that GlobalUnlock writes NO_ERROR itself. FALSE alone is
  // ambiguous: the last error tells a count that reached zero from a block that was not locked.
  SetLastError(12345);
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // count reached zero
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // not locked at all
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, ZeroInitAndGrowthKeepContents) {
  HGLOBAL h = GlobalAlloc(GHND, 8);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
  std::memcpy(p, "abcdefgh", 8);
  GlobalUnlock(h);

  // An unlocked block moves when it grows; the handle stays.
  EXPECT_EQ(GlobalReAlloc(h, 4096, GMEM_ZEROINIT), h);
  auto* q = static_cast<unsigned char*>(GlobalLock(h));
  // The old address is out of date by now; p is compared but no longer read.
  EXPECT_NE(q, p);
  EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0);
  // Only the added bytes, 8 to 4095, are cleared; the first eight keep their text.
  for (int i = 8; i < 4096; ++i) ASSERT_EQ(q[i], 0) << i;

  // A locked block does not move unless the caller allows it.
  EXPECT_EQ(GlobalReAlloc(h, 8192, 0), nullptr);
  EXPECT_EQ(GlobalSize(h), 4096u);
  EXPECT_EQ(GlobalReAlloc(h, 100, 0), h);  // shrinking stays in place
  // This second lock raises the count to two, hence the two unlocks that follow.
  EXPECT_EQ(GlobalLock(h), q);
  GlobalUnlock(h);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalSize(h), 100u);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, EmptyBlockHasNoAddress) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  // The discarded flag tells an empty block from a bad handle, since GlobalLock returns null for
  // both.
  EXPECT_NE(GlobalFlags(h) & GMEM_DISCARDED, 0u);
  EXPECT_EQ(GlobalReAlloc(h, 4, 0), h);
  EXPECT_NE(GlobalLock(h), nullptr);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, BadHandlesAreRefusedWithoutCrashing) {
  HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_EQ(GlobalFree(freed), nullptr);
  // The slot is reused by the next block, but the stale handle stays invalid.
  HGLOBAL reused = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(reused, freed);

  int onStack = 0;
  // Null, a freed handle, an address that is no handle, and all bits set.
  const HGLOBAL bad[] = {nullptr, freed, &onStack, reinterpret_cast<HGLOBAL>(~std::uintptr_t{0})};
  for (HGLOBAL h : bad) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(h));
    SetLastError(0);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalReAlloc(h, 8, 0), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFlags(h), GMEM_INVALID_HANDLE);
    SetLastError(0);
    // GlobalFree hands the handle back on failure and returns null on success.
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // The calls on the stale handle must not have reached the block that now has its slot.
  EXPECT_EQ(GlobalSize(reused), 4u);
  EXPECT_EQ(GlobalFree(reused), nullptr);
  EXPECT_EQ(GlobalFree(reused), reused);  // double free
}

TEST(GlobalMemory, UnknownFlagsAndHugeSizesFail) {
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(0x80000000u, 4), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Adding even one byte of bookkeeping to the largest SIZE_T would wrap round to a small number.
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, ~SIZE_T{0}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(GlobalMemory, LastErrorIsPerThreadAndTableIsShared) {
  SetLastError(7);
  std::vector<HGLOBAL> made(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes its own
    // element of made, which already has its full size, so no lock is needed.
    threads.emplace_back([t, &made] {
      SetLastError(100 + t);
      for (int i = 0; i < 500; ++i) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
        GlobalReAlloc(h, 64, 0);
        GlobalFree(h);
      }
      made[t] = GlobalAlloc(GMEM_MOVEABLE, 10 + t);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(100 + t));
    });
  }
  for (auto& th : threads) th.join();
  // Still the 7 set before the threads started, whatever they stored for themselves.
  EXPECT_EQ(GetLastError(), 7u);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(GlobalSize(made[t]), static_cast<SIZE_T>(10 + t));  // usable from another thread
    EXPECT_EQ(GlobalFree(made[t]), nullptr);
  }
}

}  // namespace
