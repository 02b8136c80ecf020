// Helpers of the values tests: short literals for dates, times and moments,
// and printing.
#pragma once

#include <cstdio>
#include <string>

#include "calendar/calendar.h"
#include "values/datetime.h"

namespace valtest {

// Builds dates, times and moments from plain ints and prints them as zero-padded text for
// comparison. The ints are narrowed without a range check, so a test can also make a date such as
// 2001-02-31.
inline CalDate D(int y, int m, int d) {
  return CalDate{static_cast<std::int16_t>(y), static_cast<std::int16_t>(m), static_cast<std::int16_t>(d)};
}

inline CalTime T(int h, int m, int s = 0) {
  return CalTime{static_cast<std::int16_t>(h), static_cast<std::int16_t>(m), static_cast<std::int16_t>(s)};
}

inline CalDateTime DT(int y, int mo, int d, int h, int mi, int s = 0) { return CalDateTime(D(y, mo, d), T(h, mi, s)); }

inline std::string str(const CalDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

inline std::string str(const CalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

// Prints the fields without asking the flags. With a four-digit year the first 16 characters end
// at the minutes, which callers cut by position.
inline std::string str(const CalDateTime& v) { return str(v.Date()) + " " + str(v.Time()); }

}  // namespace valtest
