// Message boxes and debugger breaks, routed to the handlers that a host
// installs. Without a handler a box is written to standard error and answered
// without waiting, so that nothing ever blocks on a missing terminal.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/hosting.h"

namespace win32 {
namespace {

std::mutex handlersMutex;
MessageBoxHandler boxHandler;
std::function<void()> breakHandler;

// The answer of a box nobody sees: OK for an OK box, the configured answer
// for Abort/Retry/Ignore, and the answer that changes nothing (Cancel, No)
// for the other sets.
int defaultAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_ABORTRETRYIGNORE: return detail::abortRetryIgnoreAnswer();
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

// Box texts break lines with "\r" or "\r\n"; a terminal wants "\n".
std::string forTerminal(const char* text) {
  std::string utf8 = detail::ansiToUtf8(text ? text : "");
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r') {
      out += '\n';
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

bool debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  return false;
}

}  // namespace

void setMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(handlersMutex);
  boxHandler = std::move(handler);
}

void setDebugBreakHandler(std::function<void()> handler) {
  std::lock_guard lock(handlersMutex);
  breakHandler = std::move(handler);
}

}  // namespace win32

using namespace win32;

extern "C" {

int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(handlersMutex);
    handler = boxHandler;
  }
  if (handler) return handler(lpText ? lpText : "", lpCaption, uType);
  const std::string caption = forTerminal(lpCaption ? lpCaption : "Error");
  std::fprintf(stderr, "%s\n%s\n", caption.c_str(), forTerminal(lpText).c_str());
  std::fflush(stderr);
  return defaultAnswer(uType);
}

void DebugBreak() {
  std::function<void()> handler;
  {
    std::lock_guard lock(handlersMutex);
    handler = breakHandler;
  }
  if (handler) {
    handler();
  } else if (debuggerAttached()) {
    raise(SIGTRAP);
  } else {
    std::fputs("DebugBreak: no debugger attached; continuing\n", stderr);
  }
}

}  // extern "C"
