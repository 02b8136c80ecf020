// The assertion box of the runtime library: internal conditions of the converter are
// checked with qvAssert, and a false condition shows a message box (caption
// "Quorvane QV ASSERT:") with Abort, Retry and Ignore. Abort ends the process with exit
// code 3, Retry breaks into the debugger and then goes on, Ignore goes on. The box goes
// through the Win32 layer's MessageBoxA, so a host (or a test) decides how it is shown.
#pragma once

#include <cstddef>
#include <string>

// Caption of every assertion box.
inline constexpr char kAssertCaption[] = "Quorvane QV ASSERT:";

// Longest part of a message that an assertion box shows.
inline constexpr std::size_t kAssertMessageLimit = 255;

// Exit code of a process whose user chose Abort in an assertion box.
inline constexpr int kAssertAbortExitCode = 3;

// The box text for a failed condition: the first 255 characters of message followed by
// two carriage returns (nothing when message is null), then
//   "Expression  < EXPR >  is FALSE\r\rin File:  SOURCE\r@ Line:  LINE\r\rRetry breaks to the Debugger"
// where LINE is line taken as a signed 16-bit number. Null texts count as empty.
std::string assertBoxText(const char* expression, const char* message, const char* source, int line);

// Shows the assertion box for a failed condition. Abort ends the process at once
// (std::_Exit(3), no clean-up); Retry calls DebugBreak and returns; Ignore (and any
// other answer) returns.
void assertFailed(const char* expression, const char* message, const char* source, int line);

// Checks a condition: when it is false, shows the assertion box for expression (with
// message, if given) and returns false once the box returns; returns true otherwise.
// Callers write the condition's own text as expression, e.g.
//   if (!qvAssert(h != nullptr, "h != NULL", kSource, 62)) ...
bool qvAssert(bool condition, const char* expression, const char* source, int line);
bool qvAssert(bool condition, const char* expression, const char* message, const char* source, int line);
