// Helpers of the calendar and values tests: short date literals, printing,
// and a scope that pins "now" and the zone through the Win32 layer.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "calendar/calendar.h"
#include "win32/hosting.h"
#include "win32/win32.h"

namespace caltest {

inline CalDate D(int y, int m, int d) {
  return CalDate{static_cast<std::int16_t>(y), static_cast<std::int16_t>(m), static_cast<std::int16_t>(d)};
}

inline std::string str(const CalDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// Pins the clock to the given UTC moment and the zone to `zone` for the
// lifetime of the object, then returns both to the machine's.
class PinnedToday {
 public:
  PinnedToday(int year, int month, int day, const char* zone = "UTC", int hour = 12, int minute = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    win32::setClock(ft);
    win32::setTimeZone(std::string(zone));
  }
  ~PinnedToday() {
    win32::setClock(std::nullopt);
    win32::setTimeZone(std::nullopt);
  }
  PinnedToday(const PinnedToday&) = delete;
  PinnedToday& operator=(const PinnedToday&) = delete;
};

}  // namespace caltest
