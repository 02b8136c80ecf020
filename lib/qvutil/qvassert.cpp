// The assertion box: builds the text and acts on the user's answer.
#include "qvutil/qvassert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win32/win32.h"

namespace {

// Composes the assertion box, shows it and acts on the button pressed. Both qvAssert overloads end
// in the one that takes a message; on a false condition it calls assertFailed, which gets its text
// from assertBoxText. This helper turns null into empty text, because appending a null pointer to
// a std::string is undefined.
const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

std::string assertBoxText(const char* expression, const char* message, const char* source, int line) {
  std::string text;
  if (message) {
    // strnlen stops at the limit, so a longer message is cut there without being scanned to its
    // end.
    text.append(message, ::strnlen(message, kAssertMessageLimit));
    text.append("\r\r");
  }
  text.append("Expression  < ").append(orEmpty(expression)).append(" >  is FALSE\r\r");
  text.append("in File:  ").append(orEmpty(source)).append("\r");
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(static_cast<std::int16_t>(line)));
  text.append("@ Line:  ").append(number).append("\r\r");
  text.append("Retry breaks to the Debugger");
  return text;
}

void assertFailed(const char* expression, const char* message, const char* source, int line) {
  const std::string text = assertBoxText(expression, message, source, line);
  const int answer =
      MessageBoxA(nullptr, text.c_str(), kAssertCaption, MB_SETFOREGROUND | MB_ICONERROR | MB_ABORTRETRYIGNORE);
  if (answer == IDABORT) {
    // Abnormal termination: no destructors, no atexit handlers, no flushing.
    std::_Exit(kAssertAbortExitCode);
  }
  if (answer == IDRETRY) DebugBreak();
}

// The null message makes the box text start directly with the expression.
bool qvAssert(bool condition, const char* expression, const char* source, int line) {
  return qvAssert(condition, expression, nullptr, source, line);
}

// The condition is handed back even after Retry or Ignore, so the caller still has to handle the
// failure.
bool qvAssert(bool condition, const char* expression, const char* message, const char* source, int line) {
  if (!condition) assertFailed(expression, message, source, line);
  return condition;
}
