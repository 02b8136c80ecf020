// Handle memory manager: blocks of moveable Win32 global memory that carry their own
// payload size, so a block knows its length and can grow by appending. The converter
// keeps its instance state, field map, value buffers and date lists in such blocks, and
// the host hands in blocks of the same format (its settings block and format list).
//
// Block layout (the global-memory allocation is always payload size + 4 bytes):
//   offset 0  int32  payload size in bytes (the header itself is not counted)
//   offset 4  size bytes of payload
//
// Every operation checks its arguments with the assertion box (qvutil/qvassert.h), source
// "LIB\QVUTIL\qvmemw32"; when the user ignores a box the operation goes on as described
// at the function. Lock and unlock nest like Win32 global-memory locks.
#pragma once

#include <cstdint>

// A Win32 global-memory handle (HGLOBAL) of a block in the format above; null is no block.
using MemHandle = void*;

// Largest payload of a block.
inline constexpr std::int32_t QVMAXBLOCK = 0x7FFFFFFF;

// Allocates a moveable block with a payload of size bytes (contents unspecified).
// Returns the handle, or null for a negative size or when memory cannot be had. On
// success the thread's last error is 0. The caller frees the block with qvFree.
MemHandle qvAlloc(std::int32_t size);

// Locks the block and returns the address of its payload (just past the header), or
// null when the block cannot be locked. Every successful lock needs a qvUnlock.
void* qvLock(MemHandle block);

// Drops one lock; returns GlobalUnlock's result (nonzero while still locked).
std::int32_t qvUnlock(MemHandle block);

// Frees the block (locked or not). The handle is invalid afterwards.
void qvFree(MemHandle block);

// Appends count bytes from bytes to the payload and returns the block's handle after
// growth, which may differ from the one given; the given handle must then no longer be
// used. Returns null, leaving the block and its contents as they were, when the grown
// block would reach 0x7FFFFFFF bytes with its header, when count is negative, when bytes
// is null while count is positive, or when memory cannot be had. Appending 0 bytes
// reallocates to the same size. On success the thread's last error is 0. bytes must not
// point into the block itself (growing may move it).
MemHandle qvAppend(const void* bytes, MemHandle block, std::int32_t count);

// The payload size of the block, or 0 when it cannot be locked. A header outside the
// block's real capacity (a damaged foreign block) reads as that capacity, a negative
// one as 0, so callers never index past the allocation. On success the last error is 0.
std::int32_t qvSize(MemHandle block);
