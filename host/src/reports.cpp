// ERRORHANDLERKD and the texts of results and reports.
#include "koldra/reports.h"

#include <cstdio>
#include <cstring>

#include "mapi/profile.h"

namespace koldra {
namespace {

// Turns the converter's error callback into one readable line and passes it to the registered
// sink, or to stderr when none is set. ERRORHANDLERKD updates the count and the last detail before
// it calls the sink, so a sink that queries them sees the current report. That state sits in
// function-local statics, reached through accessors that return references. Resetting clears the
// count and the detail but keeps the sink.
struct ResultText {
  std::int32_t code;
  const char* text;
};

// The converter's result codes and the host's own callback result.
constexpr ResultText kResults[] = {
    {0, "success"},
    {350, "a MAPI call failed"},
    {405, "the folder is not one this converter handles"},
    {423, "the format description string is missing"},
    {-43, "the requested folder was not found"},
    {501, "no record at the requested position"},
    {502, "the host has no such field"},
    {-6, "the record was rejected"},
};

ReportSink& sink() {
  static ReportSink s;
  return s;
}

int& counter() {
  static int n = 0;
  return n;
}

// Longest source text shown; the converter's are short names such as "VESAPPT".
constexpr std::size_t kSourceLimit = 260;

}  // namespace

std::string resultMeaning(std::int32_t code) {
  for (const ResultText& r : kResults) {
    if (r.code == code) return r.text;
  }
  return "unknown result";
}

// The cast to unsigned gives negative codes their eight hex digits: -2147467259 prints as
// 0x80004005. A code without a known name is shown as hex alone.
std::string describeHresult(std::int32_t hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  const char* name = mapi::ResultName(static_cast<HRESULT>(hr));
  return name != nullptr ? std::string(hex) + " " + name : std::string(hex);
}

std::string describeReport(const ErrorReport& report) {
  std::string source = "(no source)";
  // The length is bounded, so a source text without a NUL is read for at most 260 bytes; a null
  // pointer keeps the placeholder.
  if (report.sourceFile != nullptr) source.assign(report.sourceFile, strnlen(report.sourceFile, kSourceLimit));
  return "converter report: result " + std::to_string(report.code) + " (" + resultMeaning(report.code) +
         "), class " + std::to_string(report.severity) + ", detail " + describeHresult(report.detail) + ", in " +
         source + " line " + std::to_string(report.sourceLine);
}

void setReportSink(ReportSink s) { sink() = std::move(s); }

std::int32_t& lastDetail() {
  static std::int32_t d = 0;
  return d;
}

int reportCount() { return counter(); }
void resetReportCount() {
  counter() = 0;
  lastDetail() = 0;
}
std::int32_t lastReportDetail() { return lastDetail(); }

}  // namespace koldra

extern "C" void QV_HOSTCALL ERRORHANDLERKD(const ErrorReport* report) {
  // A null report leaves the count and the last detail untouched.
  if (report == nullptr) return;
  ++koldra::counter();
  koldra::lastDetail() = report->detail;
  const std::string line = koldra::describeReport(*report);
  if (koldra::sink()) {
    koldra::sink()(line, *report);
  } else {
    std::fprintf(stderr, "koldra: %s\n", line.c_str());
  }
}
