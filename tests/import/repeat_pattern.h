// The host's Repeat Block with only kind, start date and interval set: every day
// mark of the week, month and nth-week texts is '-'. Used by the import tests
// and the recurrence property tests to build the patterns they vary.
#pragma once

#include <cstdint>
#include <cstring>

#include "calendar/recurrence.h"

namespace importtest {

inline RepeatPattern repeat(std::int16_t kind, CalDate start, std::int16_t interval) {
  RepeatPattern p{};
  p.patternKind = kind;
  p.startDate = start;
  p.interval = interval;
  std::memcpy(p.weekDays, "-------", 8);
  std::memset(p.monthDays, '-', 31);
  std::memcpy(p.nthWeekDays, "-------:-------:-------:-------:-------", 40);
  return p;
}

}  // namespace importtest
