// Test host library: ERRORHANDLERKD records each report for the test to read back.
#include <cstring>
#include <string>
#include <vector>

#include "test_host.h"

namespace {

// Each handler call appends one entry with the record's bytes, the address it came from and its
// own copy of the source text. The query functions read that shared list by index, in order of
// arrival, until a reset empties it.
struct Received {
  ErrorReport bytes;
  const void* address;
  std::string source;
};

std::vector<Received>& received() {
  static std::vector<Received> all;
  return all;
}

}  // namespace

#define TEST_EXPORT __attribute__((visibility("default")))

extern "C" {

TEST_EXPORT void QV_HOSTCALL ERRORHANDLERKD(const ErrorReport* report) {
  Received r;
  std::memcpy(&r.bytes, report, sizeof r.bytes);
  r.address = report;
  r.source = report->sourceFile ? report->sourceFile : "";
  received().push_back(r);
}

TEST_EXPORT int testHostCount() { return static_cast<int>(received().size()); }

TEST_EXPORT void testHostReset() { received().clear(); }

TEST_EXPORT const char* testHostReport(int i, ErrorReport* out, const void** address) {
  if (i < 0 || i >= testHostCount()) return nullptr;
  std::memcpy(out, &received()[i].bytes, sizeof *out);
  *address = received()[i].address;
  // The text belongs to the stored entry, so the pointer holds only until the next report or
  // reset.
  return received()[i].source.c_str();
}
}
