// The error record that the converter sends to the host's error handler ERRORHANDLERKD,
// and the calling convention of every call between host and converter. This header has
// no dependencies so that the record header shared with the host can include it.
//
// ErrorReport layout (all members 32-bit little-endian except the source-file pointer):
//
//   offset (32-bit) | offset (64-bit) | member       | value
//   ----------------+-----------------+--------------+------------------------------------
//    0              |  0              | kind         | 1
//    4              |  4              | code         | converter result code, sign-extended
//    8              |  8              | form         | 2
//   12              | 12              | severity     | severity class; the converter sends 3
//   16              | 16              | detail       | detail value (e.g. the MAPI result)
//   20              | 20              | reserved1    | 0
//   24              | 24              | extra1       | 0 in a class-3 report
//   28              | 28              | extra2       | 0 in a class-3 report
//   32              | 32              | extra3       | 0 in a class-3 report
//   -               | 36              | (alignment)  | 0
//   36              | 40              | sourceFile   | address of the NUL-terminated source text
//   40              | 48              | sourceLine   | source line, sign-extended from 16 bits
//   44              | 52              | reserved2    | 0
//   size 48         | size 56         |
//
// Only the pointer widens on a 64-bit target; it is naturally aligned there.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of the calls between host and converter: the host's entry points
// such as ERRORHANDLERKD and the converter's exported entry points. stdcall on 32-bit
// Windows, the platform's C convention everywhere else.
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define QV_HOSTCALL __stdcall
#else
#define QV_HOSTCALL
#endif

struct ErrorReport {
  std::int32_t kind;
  std::int32_t code;
  std::int32_t form;
  std::int32_t severity;
  std::int32_t detail;
  std::int32_t reserved1;
  std::int32_t extra1;
  std::int32_t extra2;
  std::int32_t extra3;
  const char* sourceFile;
  std::int32_t sourceLine;
  std::int32_t reserved2;
};

// The record's offsets for a target whose pointers are PointerSize bytes wide; the
// members before the pointer are nine 32-bit words, the pointer is naturally aligned,
// and the record is padded to the pointer's alignment.
template <std::size_t PointerSize>
struct ErrorReportLayout {
  static constexpr std::size_t alignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }
  static constexpr std::size_t sourceFile = alignUp(9 * 4, PointerSize);
  static constexpr std::size_t sourceLine = sourceFile + PointerSize;
  static constexpr std::size_t reserved2 = sourceLine + 4;
  static constexpr std::size_t size = alignUp(reserved2 + 4, PointerSize);
};

static_assert(ErrorReportLayout<4>::sourceFile == 36 && ErrorReportLayout<4>::sourceLine == 40 &&
                  ErrorReportLayout<4>::reserved2 == 44 && ErrorReportLayout<4>::size == 48,
              "ErrorReport is 48 bytes with the source pointer at 36 on a 32-bit target");
static_assert(ErrorReportLayout<8>::sourceFile == 40 && ErrorReportLayout<8>::sourceLine == 48 &&
                  ErrorReportLayout<8>::reserved2 == 52 && ErrorReportLayout<8>::size == 56,
              "ErrorReport widens only its source pointer on a 64-bit target");

static_assert(offsetof(ErrorReport, kind) == 0 && offsetof(ErrorReport, code) == 4 &&
              offsetof(ErrorReport, form) == 8 && offsetof(ErrorReport, severity) == 12 &&
              offsetof(ErrorReport, detail) == 16 && offsetof(ErrorReport, reserved1) == 20 &&
              offsetof(ErrorReport, extra1) == 24 && offsetof(ErrorReport, extra2) == 28 &&
              offsetof(ErrorReport, extra3) == 32);
static_assert(offsetof(ErrorReport, sourceFile) == ErrorReportLayout<sizeof(void*)>::sourceFile);
static_assert(offsetof(ErrorReport, sourceLine) == ErrorReportLayout<sizeof(void*)>::sourceLine);
static_assert(offsetof(ErrorReport, reserved2) == ErrorReportLayout<sizeof(void*)>::reserved2);
static_assert(sizeof(ErrorReport) == ErrorReportLayout<sizeof(void*)>::size);

extern "C" {
// The host's error handler, exported by KOLDRA.DLL as ERRORHANDLERKD. It reads the record
// during the call and keeps nothing; it returns nothing the converter uses.
typedef void(QV_HOSTCALL* ErrorHandlerProc)(const ErrorReport* report);
}
