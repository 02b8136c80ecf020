// The error channel to the host (see qvsync/jumperrs.h).
#include "qvsync/jumperrs.h"

#include <cstring>

#include "qvutil/qvassert.h"
#include "win32/win32.h"

namespace {

constexpr const char* kSource = "LIB\\QVSYNC\\jumperrs";

constexpr std::int32_t kReportKind = 1;
constexpr std::int32_t kReportForm = 2;
constexpr std::int32_t kClass3 = 3;
// A detail of this value asks for the thread's last error instead.
constexpr std::int32_t kDetailLastError = 1;

ErrorHandlerProc handlerOf(FARPROC proc) {
  // Through the generic function type, which converts to and from every other one.
  return reinterpret_cast<ErrorHandlerProc>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

void sendReport(const ErrorReport* report) {
  if (!report) return;
  HMODULE host = LoadLibraryA(kHostLibraryName);
  if (!host) {
    assertFailed("0", "Can not file Koldra Error Control entry point (from JumpErrs)", kSource, 68);
    return;
  }
  // The reference is kept: the host library stays loaded while the host runs anyway.
  if (FARPROC proc = GetProcAddress(host, kErrorHandlerName)) handlerOf(proc)(report);
}

void reportClass3(std::int16_t code, std::int32_t detail, const char* source, std::int16_t line) {
  if (code == 0) return;
  const std::int32_t lastError = static_cast<std::int32_t>(GetLastError());
  ErrorReport report;
  std::memset(&report, 0, sizeof report);  // padding too: the host sees every byte
  report.kind = kReportKind;
  report.code = code;
  report.form = kReportForm;
  report.severity = kClass3;
  report.detail = detail == kDetailLastError ? lastError : detail;
  report.sourceFile = source;
  report.sourceLine = line;
  sendReport(&report);
}
