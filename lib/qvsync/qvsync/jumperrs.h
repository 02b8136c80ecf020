// The error channel to the host: failures the host should know about are sent as an
// ErrorReport (qvsync/errorreport.h) to the handler ERRORHANDLERKD that the host library
// KOLDRA.DLL exports. The entry points send a class-3 report for every failure they
// catch. Reports are built on the caller's stack; nothing is kept between calls.
#pragma once

#include <cstdint>

#include "qvsync/errorreport.h"

// Name of the host library and of its error handler export.
inline constexpr char kHostLibraryName[] = "KOLDRA.DLL";
inline constexpr char kErrorHandlerName[] = "ERRORHANDLERKD";

// Delivers the record to the host's handler: loads KOLDRA.DLL (one more reference while
// the host has it loaded; never freed here), looks up ERRORHANDLERKD and calls it with
// the record's address; the handler's result is ignored. A library without the export is
// silently skipped. A library that cannot be loaded shows the assertion box
// (expression "0", message "Can not file Koldra Error Control entry point (from JumpErrs)",
// source "LIB\QVSYNC\jumperrs", line 68). A null record is not sent.
void sendReport(const ErrorReport* report);

// Builds and sends a class-3 report: kind 1, code, form 2, class 3, detail, source and
// line, every other member 0. A detail of 1 is replaced by the thread's last error
// (GetLastError, read before anything else). Nothing is sent when code is 0.
// source must stay valid for the call only.
void reportClass3(std::int16_t code, std::int32_t detail, const char* source, std::int16_t line);
