// SYSTEMTIME and FILETIME conversions, their limits, and the injected clock.
#include <gtest/gtest.h>

#include <cstring>

#include "win32/hosting.h"
#include "win32/win32.h"

namespace {

// Converts between SYSTEMTIME and FILETIME in both directions, up to the limits, and then replaces
// the clock behind the current-time calls. A FILETIME counts steps of 100 nanoseconds from the
// start of 1601 in two 32-bit halves; ticks and fileTime join and split them so that the tests can
// work with one 64-bit number. The conversions depend on their input alone, but the clock and zone
// are shared settings that have to be put back.
std::uint64_t ticks(const FILETIME& ft) { return std::uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime; }
// The first cast keeps the low 32 bits and the shift brings down the high ones: 0x8000000000000000
// becomes low 0 and high 0x80000000.
FILETIME fileTime(std::uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// The weekday is the third member of SYSTEMTIME, before the day: {2000, 2, 2, 29, ...} is Tuesday
// 29 February.
struct Reading {
  SYSTEMTIME st;  // wDayOfWeek holds the expected weekday
  std::uint64_t ticks;
};

TEST(SystemTime, KnownMomentsBothWays) {
  const Reading cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000},
      {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000},
      {{9999, 12, 5, 31, 23, 59, 59, 999}, 2650467743999990000},
      {{30827, 12, 5, 31, 23, 59, 59, 999}, 9223149887999990000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st.wYear);
    SYSTEMTIME in = c.st;
    // No case falls on weekday 3, so a conversion that used this field would disagree with the
    // table.
    in.wDayOfWeek = 3;  // ignored on input
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
    EXPECT_EQ(ticks(ft), c.ticks);
    SYSTEMTIME out{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &out));
    // Comparing raw memory works because SYSTEMTIME is eight 16-bit fields with no padding.
    EXPECT_EQ(std::memcmp(&out, &c.st, sizeof out), 0);
  }
}

TEST(SystemTime, ImpossibleReadingsAreRefused) {
  // Holds dates missing from the calendar, fields just outside their range, and the years on
  // either side of the accepted span. 1900 has no 29 February because it divides by 100 but not by
  // 400.
  const SYSTEMTIME bad[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0},   {2024, 2, 0, 30, 0, 0, 0, 0},  {1900, 2, 0, 29, 0, 0, 0, 0},
      {2024, 4, 0, 31, 0, 0, 0, 0},   {2024, 0, 0, 1, 0, 0, 0, 0},   {2024, 13, 0, 1, 0, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0, 0, 0},    {2024, 1, 0, 32, 0, 0, 0, 0},  {2024, 1, 0, 1, 24, 0, 0, 0},
      {2024, 1, 0, 1, 0, 60, 0, 0},   {2024, 1, 0, 1, 0, 0, 60, 0},  {2024, 1, 0, 1, 0, 0, 0, 1000},
      {1600, 12, 0, 31, 23, 59, 59, 999}, {30828, 1, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& st : bad) {
    SCOPED_TRACE(testing::Message() << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour << ":"
                                    << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds);
    FILETIME ft{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  const SYSTEMTIME good[] = {{2024, 2, 0, 29, 0, 0, 0, 0}, {2000, 2, 0, 29, 0, 0, 0, 0}, {2100, 2, 0, 28, 0, 0, 0, 0}};
  for (const auto& st : good) {
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft)) << st.wYear;
  }
  SYSTEMTIME st{2024, 1, 0, 1, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(&st, nullptr));
  EXPECT_FALSE(SystemTimeToFileTime(nullptr, nullptr));
}

TEST(SystemTime, FileTimeLimit) {
  SYSTEMTIME st{};
  const FILETIME last = fileTime(0x7FFFFFFFFFFFFFFF);
  ASSERT_TRUE(FileTimeToSystemTime(&last, &st));
  // Reading reaches into 30828, although SystemTimeToFileTime refuses that year.
  EXPECT_EQ(st.wYear, 30828);
  EXPECT_EQ(st.wMonth, 9);
  EXPECT_EQ(st.wDay, 14);
  EXPECT_EQ(st.wHour, 2);
  EXPECT_EQ(st.wMinute, 48);
  EXPECT_EQ(st.wSecond, 5);
  // The fraction left is 4,775,807 ticks, or 477.58 ms, and it is cut off rather than rounded.
  EXPECT_EQ(st.wMilliseconds, 477);
  // One tick more sets the top bit, which is refused.
  const FILETIME beyond = fileTime(0x8000000000000000);
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&beyond, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Every day from 1601 to 4500 converts both ways, one day after the other,
// with the weekday advancing by one.
TEST(SystemTime, EveryDayFrom1601To4500RoundTrips) {
  // 86,400 seconds of 10,000,000 ticks each.
  constexpr std::uint64_t kDay = 864'000'000'000;
  SYSTEMTIME previous{};
  const FILETIME first = fileTime(0);
  ASSERT_TRUE(FileTimeToSystemTime(&first, &previous));
  for (std::uint64_t d = 1;; ++d) {
    SYSTEMTIME st{};
    // The offset puts each reading at 00:02:03.456. It is a whole number of milliseconds, since
    // SYSTEMTIME holds nothing finer and the way back must be exact.
    const FILETIME ft = fileTime(d * kDay + 1'234'560'000);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    if (st.wYear > 4500) break;
    ASSERT_EQ(st.wDayOfWeek, (previous.wDayOfWeek + 1) % 7) << d;
    const bool nextDay = st.wDay == previous.wDay + 1 && st.wMonth == previous.wMonth;
    // The second half covers the step from December to January.
    const bool nextMonth = st.wDay == 1 && (st.wMonth == previous.wMonth + 1 || (st.wMonth == 1 && st.wYear == previous.wYear + 1));
    ASSERT_TRUE(nextDay || nextMonth) << d;
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
    ASSERT_EQ(ticks(back), ticks(ft)) << d;
    previous = st;
  }
  // The loop breaks before storing the first day of 4501, so previous still holds the last day of
  // 4500.
  EXPECT_EQ(previous.wYear, 4500);
  EXPECT_EQ(previous.wMonth, 12);
  EXPECT_EQ(previous.wDay, 31);
}

TEST(Clock, PinnedClockDrivesTheReadings) {
  // With the zone at UTC, the local reading must equal the system one.
  win32::setTimeZone("UTC");
  win32::setClock(fileTime(133'642'656'000'000'000));  // 2024-07-01 00:00 UTC, a Monday
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(ticks(now), 133'642'656'000'000'000u);
  SYSTEMTIME st{};
  GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 7);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wDayOfWeek, 1);
  SYSTEMTIME local{};
  GetLocalTime(&local);
  EXPECT_EQ(std::memcmp(&st, &local, sizeof st), 0);

  int calls = 0;
  std::uint64_t t = 0;
  // The source replaces the pinned clock and is asked once per reading. It moves one second on
  // before it answers, so the first reading is 10,000,000.
  win32::setClockSource([&] {
    ++calls;
    return fileTime(t += 10'000'000);
  });
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(ticks(now), 10'000'000u);
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(ticks(now), 20'000'000u);

  // Back to the system clock: the source is no longer asked.
  win32::setClock(std::nullopt);
  win32::setTimeZone(std::nullopt);
  GetSystemTimeAsFileTime(&now);
  // Still 2, so the last reading came from elsewhere. The source also had to go because it refers
  // to locals of this test.
  EXPECT_EQ(calls, 2);
}

}  // namespace
