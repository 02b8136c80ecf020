// The common frame of the entry points: the steps of a guarded entry point run
// inside runGuarded, which turns a thrown CPNError into a class-3 report to the
// host (source "VESAPPT", the entry point's line) and the error's result code.
// Nothing is rolled back. No C++ exception ever leaves an entry point: other
// failures (memory exhaustion, anything unforeseen) are reported the same way
// as 350 with a MAPI detail code.
#pragma once

#include <cstdint>
#include <new>

#include "mapi/mapi.h"
#include "qvsync/jumperrs.h"
#include "store/cpn_error.h"

namespace converter {

// The entry-point module's source name in every report.
inline constexpr char kSourceName[] = "VESAPPT";

// The line reported for each guarded entry point.
inline constexpr std::int16_t kLineGetFormatList = 101;
inline constexpr std::int16_t kLineInitialize = 170;
inline constexpr std::int16_t kLineGetFormatDesc = 198;
inline constexpr std::int16_t kLineGetDefaultFile = 219;
inline constexpr std::int16_t kLineRecognizeFile = 291;
inline constexpr std::int16_t kLineOpenFile = 336;
inline constexpr std::int16_t kLineOpenFileForMap = 356;
inline constexpr std::int16_t kLineGetMapInfo = 378;
inline constexpr std::int16_t kLineGetRecord = 536;
inline constexpr std::int16_t kLinePutRecord = 632;
inline constexpr std::int16_t kLineCloseFile = 702;
inline constexpr std::int16_t kLineTerminate = 736;

// Sends the class-3 report for error at line and returns its result code.
std::int16_t reportFailure(const CPNError& error, std::int16_t line);

// Runs steps (a callable returning the entry point's int16 result) in the frame.
template <typename Steps>
std::int16_t runGuarded(std::int16_t line, Steps&& steps) noexcept {
  try {
    return steps();
  } catch (const CPNError& error) {
    return reportFailure(error, line);
  } catch (const std::bad_alloc&) {
    return reportFailure(CPNError{MAPI_E_NOT_ENOUGH_MEMORY, kResultMapiFailed}, line);
  } catch (...) {
    return reportFailure(CPNError{MAPI_E_CALL_FAILED, kResultMapiFailed}, line);
  }
}

// Refusals thrown inside the frame (each a CPNError with result 350):
// no InstanceState (initializeFAE not called, or termination already done).
[[noreturn]] void refuseNoInstance();
// a null host record or buffer where the call needs one.
[[noreturn]] void refuseBadArgument();

}  // namespace converter
