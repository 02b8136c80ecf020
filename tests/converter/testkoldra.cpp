// A stand-in for the host library KOLDRA.DLL in tests: it exports the error
// handler ERRORHANDLERKD and hands every report to the recorder that the test
// host installed. The Win32 layer's library map sends "KOLDRA.DLL" here.
#include "testkoldra.h"

namespace {
TestReportRecorder gRecorder = nullptr;
void* gContext = nullptr;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void QV_HOSTCALL ERRORHANDLERKD(const ErrorReport* report) {
  if (gRecorder && report) gRecorder(report, gContext);
}

__attribute__((visibility("default"))) void testKoldraSetRecorder(TestReportRecorder recorder, void* context) {
  gRecorder = recorder;
  gContext = context;
}

}  // extern "C"
