// The converter's reports in words. The converter sends every failure it
// catches to ERRORHANDLERKD, which libkoldra exports (the Win32 layer maps
// "KOLDRA.DLL" to this library); the handler turns the record into one line
// and hands it to the installed report sink (standard error by default).
// Also the texts of the entry points' result codes, used by the commands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qvsync/errorreport.h"

extern "C" {
// The host's error handler. Reads the record during the call, keeps nothing.
__attribute__((visibility("default"))) void QV_HOSTCALL ERRORHANDLERKD(const ErrorReport* report);
}

namespace koldra {

// What an entry point's 16-bit result means ("a MAPI call failed"), or
// "unknown result" for a code the converter does not define.
std::string resultMeaning(std::int32_t code);

// "0x8004010F MAPI_E_NOT_FOUND", or the hex value alone for an unknown HRESULT.
std::string describeHresult(std::int32_t hr);

// One report as a line of words, e.g. "converter report: result 350 (a MAPI
// call failed), class 3, detail 0x8004010F MAPI_E_NOT_FOUND, in VESAPPT line 336".
std::string describeReport(const ErrorReport& report);

// Receives each report's line. An empty function restores the default sink,
// which writes "koldra: <line>" to standard error.
using ReportSink = std::function<void(const std::string& line, const ErrorReport& report)>;
void setReportSink(ReportSink sink);

// Number of reports received since the process started (or the last reset).
int reportCount();
void resetReportCount();
// The detail (HRESULT) of the last report received, 0 when none came.
std::int32_t lastReportDetail();

}  // namespace koldra
