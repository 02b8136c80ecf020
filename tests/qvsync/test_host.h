// What the test host library exports besides ERRORHANDLERKD: the reports it received,
// each as the record's bytes, the record's address and a copy of its source text.
#pragma once

#include "qvsync/errorreport.h"

extern "C" {
typedef int (*TestHostCountProc)();
typedef void (*TestHostResetProc)();
// Copies report i's bytes to *out and returns its source text; null when i is out of range.
typedef const char* (*TestHostReportProc)(int i, ErrorReport* out, const void** address);
}
