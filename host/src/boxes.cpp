// The message-box handler: boxes on standard error, answers from the terminal.
#include "koldra/boxes.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "koldra/text.h"
#include "win32/hosting.h"

namespace koldra {
namespace {

// Shows each message box as one line on standard error and turns it into a button id.
// installBoxHandler registers a lambda that captures the fallback answer and the quiet flag by
// value, so both stay fixed until another handler is installed. Each box first raises the
// process-wide counter behind boxCount, then is printed, then answered by its button set. An
// abort/retry/ignore box asks on the terminal or takes the fallback; the other kinds are answered
// without asking.
int& shown() {
  static int n = 0;
  return n;
}

// Box texts break lines with CR; the terminal wants LF.
std::string printable(const char* ansi) {
  if (ansi == nullptr) return std::string();
  std::string text = fromAnsi(ansi);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // CR LF must become one line break, so the CR is dropped: "a\r\nb" becomes "a\nb", while
      // "a\rb" takes the branch below and also becomes "a\nb".
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        text.erase(i, 1);
      } else {
        text[i] = '\n';
      }
    }
  }
  return text;
}

int toId(BoxAnswer a) {
  switch (a) {
    case BoxAnswer::kAbort: return IDABORT;
    case BoxAnswer::kRetry: return IDRETRY;
    case BoxAnswer::kIgnore: break;
  }
  return IDIGNORE;
}

// Asks on the terminal until one of a, r or i is typed; end of input ignores.
int askTerminal() {
  for (;;) {
    std::fprintf(stderr, "(a)bort, (r)etry or (i)gnore? ");
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) return IDIGNORE;
    if (line == "a" || line == "abort") return IDABORT;
    if (line == "r" || line == "retry") return IDRETRY;
    if (line == "i" || line == "ignore") return IDIGNORE;
  }
}

}  // namespace

bool parseBoxAnswer(const std::string& text, BoxAnswer* out) {
  if (text == "abort") *out = BoxAnswer::kAbort;
  else if (text == "retry") *out = BoxAnswer::kRetry;
  else if (text == "ignore") *out = BoxAnswer::kIgnore;
  else return false;
  return true;
}

void installBoxHandler(BoxAnswer answerWithoutTerminal, bool quiet) {
  const int fallback = toId(answerWithoutTerminal);
  win32::setMessageBoxHandler([fallback, quiet](const char* text, const char* caption, UINT type) -> int {
    // Counted before the quiet test, so boxCount includes boxes that quiet keeps off standard
    // error.
    ++shown();
    const UINT buttons = type & MB_TYPEMASK;
    const bool needsAnswer = buttons == MB_ABORTRETRYIGNORE;
    if (!quiet || needsAnswer) {
      std::fprintf(stderr, "koldra: box \"%s\": %s\n", printable(caption).c_str(), printable(text).c_str());
    }
    if (buttons == MB_OK) return IDOK;
    // Boxes that offer a choice other than abort/retry/ignore get the declining answer: No for a
    // yes/no box, Cancel for the rest.
    if (!needsAnswer) return buttons == MB_YESNO ? IDNO : IDCANCEL;
    if (isatty(STDIN_FILENO)) return askTerminal();
    std::fprintf(stderr, "koldra: no terminal to ask; answering %s (--box-answer)\n",
                 fallback == IDABORT ? "abort" : fallback == IDRETRY ? "retry" : "ignore");
    return fallback;
  });
}

int boxCount() { return shown(); }

}  // namespace koldra
