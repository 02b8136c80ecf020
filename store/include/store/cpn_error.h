// The converter's one thrown failure. The message-store and record code throws a
// CPNError by value when a MAPI call fails; every entry point catches it by reference,
// reports it to the host and returns resultCode. It carries exactly two values and has
// a trivial destructor, so throwing it never allocates beyond the exception object.
#pragma once

#include <cstdint>

struct CPNError {
  std::int32_t mapiCode;    // the HRESULT of the MAPI call that failed
  std::int16_t resultCode;  // the converter result the entry point returns (always 350)
};

static_assert(sizeof(CPNError) == 8);

// The converter result for "a MAPI call failed".
inline constexpr std::int16_t kResultMapiFailed = 350;

// Throws CPNError {hr, 350}. Used for every failing MAPI call.
[[noreturn]] inline void throwMapi(std::int32_t hr) { throw CPNError{hr, kResultMapiFailed}; }

// Throws CPNError {hr, 350} when hr is negative (a failure); a warning (positive) or
// success passes and is returned, so a caller can still look at it.
inline std::int32_t checkMapi(std::int32_t hr) {
  if (hr < 0) throwMapi(hr);
  return hr;
}
