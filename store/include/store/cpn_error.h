// The converter's one thrown failure. The message-store and record code throws a
// CPNError by value when a MAPI call fails; every entry point catches it by reference,
// reports it to the host and returns resultCode. It carries exactly two values and has
// a trivial destructor, so throwing it never allocates beyond the exception object.
#pragma once

#include <cstdint>
#include <type_traits>

#include "mapi/types.h"

struct CPNError {
  HRESULT mapiCode;         // the result of the MAPI call that failed
  std::int16_t resultCode;  // the converter result the entry point returns (always 350)
};

static_assert(sizeof(CPNError) == 8);
static_assert(std::is_trivially_destructible_v<CPNError>);

// The converter result for "a MAPI call failed".
inline constexpr std::int16_t kResultMapiFailed = 350;

// Throws CPNError {hr, 350}. Used for every failing MAPI call.
[[noreturn]] inline void throwMapi(HRESULT hr) { throw CPNError{hr, kResultMapiFailed}; }

// Throws CPNError {hr, 350} when hr is negative (a failure); a warning (positive) or
// success passes and is returned, so a caller can still look at it.
inline HRESULT checkMapi(HRESULT hr) {
  if (hr < 0) throwMapi(hr);
  return hr;
}
