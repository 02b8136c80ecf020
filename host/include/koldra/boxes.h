// The message boxes of the converter and its runtime, shown by the host. The
// handler installed in the Win32 layer prints each box to standard error; an
// Abort/Retry/Ignore box (the assertion box) asks on the terminal when
// standard input is one, otherwise it takes the configured answer.
#pragma once

#include <string>

namespace koldra {

enum class BoxAnswer { kAbort, kRetry, kIgnore };

// Parses "abort", "retry" or "ignore"; false for anything else.
bool parseBoxAnswer(const std::string& text, BoxAnswer* out);

// Installs the handler for the whole process. quiet suppresses the boxes
// that need no answer (the OK boxes); the answer is used when no terminal
// is attached to standard input.
void installBoxHandler(BoxAnswer answerWithoutTerminal, bool quiet);

// Number of boxes shown since the process started.
int boxCount();

}  // namespace koldra
