// The test stand-in of KOLDRA.DLL (libpnappt_testkoldra.so): its
// ERRORHANDLERKD passes every report to one recorder. The recorder must copy
// what it keeps; the report and its source text live only during the call.
#pragma once

#include "qvsync/errorreport.h"

extern "C" {
typedef void (*TestReportRecorder)(const ErrorReport* report, void* context);
// Installs the recorder (null: reports are dropped).
void testKoldraSetRecorder(TestReportRecorder recorder, void* context);
}
