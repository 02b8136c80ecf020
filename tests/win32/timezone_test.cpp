// GetTimeZoneInformation over the system tz database and POSIX rules: real
// zones, the odd rules Windows cannot say directly, and the
// standard/daylight answer at pinned moments. No test reads the machine's
// own zone or clock.
#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win32/hosting.h"
#include "win32/win32.h"

namespace {

struct Rule {
  WORD month, weekday, occurrence, hour, minute;
};

struct ZoneCase {
  const char* zone;  // tz name or POSIX rule
  LONG bias, daylightBias;
  Rule daylight;  // month 0: no daylight time
  Rule standard;
  const char* standardName;
  const char* daylightName;
};

std::string narrow(const WCHAR* w) {
  std::string s;
  for (; *w; ++w) s += static_cast<char>(*w);
  return s;
}

void expectRule(const SYSTEMTIME& st, const Rule& r, const char* which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(st.wYear, 0);
  EXPECT_EQ(st.wMonth, r.month);
  if (r.month == 0) return;
  EXPECT_EQ(st.wDayOfWeek, r.weekday);
  EXPECT_EQ(st.wDay, r.occurrence);
  EXPECT_EQ(st.wHour, r.hour);
  EXPECT_EQ(st.wMinute, r.minute);
  EXPECT_EQ(st.wSecond, 0);
}

FILETIME utc(int y, int mo, int d, int h, int mi, int s = 0) {
  SYSTEMTIME st{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d), static_cast<WORD>(h),
                static_cast<WORD>(mi), static_cast<WORD>(s), 0};
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

class TimeZone : public testing::Test {
 protected:
  void SetUp() override { win32::setClock(utc(2024, 7, 1, 12, 0)); }
  void TearDown() override {
    win32::setTimeZone(std::nullopt);
    win32::setClock(std::nullopt);
  }
};

constexpr Rule kNone{0, 0, 0, 0, 0};

const ZoneCase kZones[] = {
    // Daylight from the last Sunday of March 03:00 to the last Sunday of October 04:00.
    {"Europe/Helsinki", -120, -60, {3, 0, 5, 3, 0}, {10, 0, 5, 4, 0}, "EET", "EEST"},
    {"America/New_York", 300, -60, {3, 0, 2, 2, 0}, {11, 0, 1, 2, 0}, "EST", "EDT"},
    // Southern hemisphere: daylight spans the new year.
    {"Australia/Sydney", -600, -60, {10, 0, 1, 2, 0}, {4, 0, 1, 3, 0}, "AEST", "AEDT"},
    {"Asia/Tokyo", -540, 0, kNone, kNone, "JST", ""},
    // Negative daylight saving "IST-1GMT0,M10.5.0,M3.5.0/1": winter is the standard time.
    {"Europe/Dublin", 0, -60, {3, 0, 5, 1, 0}, {10, 0, 5, 2, 0}, "GMT", "IST"},
    // "M3.5.0/-1": 23:00 on the Saturday before the last Sunday.
    {"America/Nuuk", 120, -60, {3, 6, 5, 23, 0}, {10, 0, 5, 0, 0}, "-02", "-01"},
    // "M9.1.6/24": midnight at the end of the first Saturday.
    {"America/Santiago", 240, -60, {9, 0, 1, 0, 0}, {4, 0, 1, 0, 0}, "-04", "-03"},
    // "M3.4.4/50": two days and two hours after the fourth Thursday.
    {"Asia/Gaza", -120, -60, {3, 6, 4, 2, 0}, {10, 6, 4, 2, 0}, "EET", "EEST"},
    {"Pacific/Chatham", -765, -60, {9, 0, 5, 2, 45}, {4, 0, 1, 3, 45}, "+1245", "+1345"},
    // Two hours of daylight saving.
    {"Antarctica/Troll", 0, -120, {3, 0, 5, 1, 0}, {10, 0, 5, 3, 0}, "+00", "+02"},
    {"Asia/Tehran", -210, 0, kNone, kNone, "+0330", ""},
    // POSIX rules taken as they are.
    {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, {3, 0, 5, 2, 0}, {10, 0, 5, 3, 0}, "CET", "CEST"},
    {"EST5EDT", 300, -60, {3, 0, 2, 2, 0}, {11, 0, 1, 2, 0}, "EST", "EDT"},
    {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 180, -60, {3, 6, 5, 22, 0}, {10, 6, 5, 23, 0}, "-03", "-02"},
    {"XXX5YYY4:30,M4.1.0/25,M10.2.1/-25", 300, -30, {4, 1, 1, 1, 0}, {10, 6, 2, 23, 0}, "XXX", "YYY"},
    // Daylight time all year is a fixed zone.
    {"EST5EDT,0/0,J365/25", 240, 0, kNone, kNone, "EDT", ""},
    {"UTC0", 0, 0, kNone, kNone, "UTC", ""},
};

TEST_F(TimeZone, RealZonesInWindowsForm) {
  for (const auto& c : kZones) {
    SCOPED_TRACE(c.zone);
    win32::setTimeZone(c.zone);
    TIME_ZONE_INFORMATION tz{};
    const DWORD id = GetTimeZoneInformation(&tz);
    EXPECT_EQ(tz.Bias, c.bias);
    EXPECT_EQ(tz.StandardBias, 0);
    EXPECT_EQ(tz.DaylightBias, c.daylightBias);
    expectRule(tz.DaylightDate, c.daylight, "daylight");
    expectRule(tz.StandardDate, c.standard, "standard");
    EXPECT_EQ(narrow(tz.StandardName), c.standardName);
    EXPECT_EQ(narrow(tz.DaylightName), c.daylightName);
    if (c.daylight.month == 0) EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN);
    else EXPECT_NE(id, TIME_ZONE_ID_UNKNOWN);

    TIME_ZONE_INFORMATION direct{};
    ASSERT_TRUE(win32::timeZoneFromName(c.zone, &direct));
    EXPECT_EQ(std::memcmp(&direct, &tz, sizeof tz), 0);
  }
}

struct Moment {
  const char* zone;
  FILETIME at;
  DWORD id;
  WORD hour, minute, day;  // local reading
};

TEST_F(TimeZone, DaylightAnswerAndLocalTimeAtPinnedMoments) {
  const Moment cases[] = {
      {"Europe/Helsinki", utc(2024, 1, 15, 12, 0), TIME_ZONE_ID_STANDARD, 14, 0, 15},
      {"Europe/Helsinki", utc(2024, 7, 1, 12, 0), TIME_ZONE_ID_DAYLIGHT, 15, 0, 1},
      // Daylight begins at 03:00 local standard time = 01:00 UTC, ends at 04:00 daylight = 01:00 UTC.
      {"Europe/Helsinki", utc(2024, 3, 31, 0, 59, 59), TIME_ZONE_ID_STANDARD, 2, 59, 31},
      {"Europe/Helsinki", utc(2024, 3, 31, 1, 0), TIME_ZONE_ID_DAYLIGHT, 4, 0, 31},
      {"Europe/Helsinki", utc(2024, 10, 27, 0, 59, 59), TIME_ZONE_ID_DAYLIGHT, 3, 59, 27},
      {"Europe/Helsinki", utc(2024, 10, 27, 1, 0), TIME_ZONE_ID_STANDARD, 3, 0, 27},
      {"Australia/Sydney", utc(2024, 1, 15, 0, 0), TIME_ZONE_ID_DAYLIGHT, 11, 0, 15},
      {"Australia/Sydney", utc(2024, 7, 1, 0, 0), TIME_ZONE_ID_STANDARD, 10, 0, 1},
      {"Europe/Dublin", utc(2024, 1, 15, 12, 0), TIME_ZONE_ID_STANDARD, 12, 0, 15},
      {"Europe/Dublin", utc(2024, 7, 1, 12, 0), TIME_ZONE_ID_DAYLIGHT, 13, 0, 1},
      // Nuuk 2024: daylight from Saturday 30 March 23:00 local (-02) = 01:00 UTC on the 31st.
      {"America/Nuuk", utc(2024, 3, 31, 0, 59), TIME_ZONE_ID_STANDARD, 22, 59, 30},
      {"America/Nuuk", utc(2024, 3, 31, 1, 0), TIME_ZONE_ID_DAYLIGHT, 0, 0, 31},
      {"Asia/Tokyo", utc(2024, 7, 1, 12, 0), TIME_ZONE_ID_UNKNOWN, 21, 0, 1},
      {"America/New_York", utc(2024, 12, 31, 23, 30), TIME_ZONE_ID_STANDARD, 18, 30, 31},
  };
  for (const auto& c : cases) {
    SYSTEMTIME at{};
    FileTimeToSystemTime(&c.at, &at);
    SCOPED_TRACE(testing::Message() << c.zone << " " << at.wYear << "-" << at.wMonth << "-" << at.wDay << " "
                                    << at.wHour << ":" << at.wMinute << ":" << at.wSecond << " UTC");
    win32::setTimeZone(c.zone);
    win32::setClock(c.at);
    TIME_ZONE_INFORMATION tz{};
    EXPECT_EQ(GetTimeZoneInformation(&tz), c.id);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, c.hour);
    EXPECT_EQ(local.wMinute, c.minute);
    EXPECT_EQ(local.wDay, c.day);
  }
}

// Julian days have no rule form: they become dates of the current year.
TEST_F(TimeZone, JulianDaysBecomeDatesOfTheCurrentYear) {
  struct Case {
    int year;
    const char* rule;
    WORD month, day, hour;
  } cases[] = {
      {2023, "AAA3BBB,J60/2,J300", 3, 1, 2},  // J never counts 29 February
      {2024, "AAA3BBB,J60/2,J300", 3, 1, 2},
      {2023, "AAA3BBB,60/2,300", 3, 2, 2},    // zero-based days do
      {2024, "AAA3BBB,60/2,300", 3, 1, 2},
      {2024, "AAA3BBB,59/-1,300", 2, 28, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rule << " in " << c.year);
    win32::setClock(utc(c.year, 6, 1, 0, 0));
    TIME_ZONE_INFORMATION tz{};
    ASSERT_TRUE(win32::timeZoneFromPosixRule(c.rule, &tz));
    EXPECT_EQ(tz.DaylightDate.wYear, c.year);
    EXPECT_EQ(tz.DaylightDate.wMonth, c.month);
    EXPECT_EQ(tz.DaylightDate.wDay, c.day);
    EXPECT_EQ(tz.DaylightDate.wHour, c.hour);
    SYSTEMTIME noon{static_cast<WORD>(c.year), c.month, 0, c.day, 12, 0, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&noon, &ft);
    SYSTEMTIME back{};
    FileTimeToSystemTime(&ft, &back);
    EXPECT_EQ(tz.DaylightDate.wDayOfWeek, back.wDayOfWeek);
  }
}

TEST_F(TimeZone, MalformedRulesAreRefused) {
  const char* bad[] = {
      "",      "EST",       "E5",         "Europe/Nowhere", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
      "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,M11.1.0,", "EST5EDT,J0,J100", "EST5EDT,366,1",
      "<>5",   "<EST5",     "EST99",      "EST5EDT,M3.2.0/200,M11.1.0", "EST5:99",
  };
  for (const char* rule : bad) {
    SCOPED_TRACE(rule);
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = 4242;
    EXPECT_FALSE(win32::timeZoneFromPosixRule(rule, &tz));
    EXPECT_EQ(tz.Bias, 4242);
  }
}

TEST_F(TimeZone, UnreadableZoneIsUtcAndTzifPathsWork) {
  win32::setTimeZone("Nowhere/Atlantis");
  TIME_ZONE_INFORMATION tz{};
  tz.Bias = 77;
  EXPECT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(tz.Bias, 0);
  EXPECT_EQ(tz.DaylightDate.wMonth, 0);

  // A zone named by file path, with and without the POSIX ':' prefix.
  for (const char* spec : {"/usr/share/zoneinfo/Europe/Helsinki", ":Europe/Helsinki"}) {
    SCOPED_TRACE(spec);
    win32::setTimeZone(spec);
    EXPECT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tz.Bias, -120);
  }
  // A file that is not TZif.
  EXPECT_FALSE(win32::timeZoneFromName("/etc/passwd", &tz));
  EXPECT_FALSE(win32::timeZoneFromName("../../etc/passwd", &tz));
  SetLastError(0);
  EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- TZif files: the forms without a footer rule, and damaged files ----

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

struct TzType {
  std::int32_t utoff;
  bool isdst;
  std::string abbr;
};

// One TZif data block with the given transition types (the last transition
// uses lastType), preceded by its header.
std::string tzifBlock(char version, const std::vector<TzType>& types, unsigned lastType, std::size_t timeSize) {
  std::string chars;
  std::string typeBytes;
  for (const auto& t : types) {
    typeBytes += be32(static_cast<std::uint32_t>(t.utoff)) + static_cast<char>(t.isdst) +
                 static_cast<char>(chars.size());
    chars += t.abbr + '\0';
  }
  std::string out = "TZif" + std::string(1, version) + std::string(15, '\0');
  out += be32(0) + be32(0) + be32(0) + be32(2) + be32(static_cast<std::uint32_t>(types.size())) +
         be32(static_cast<std::uint32_t>(chars.size()));
  out += std::string(timeSize, '\x10') + std::string(timeSize, '\x20');  // two transition times
  out += std::string(1, '\0') + static_cast<char>(lastType);
  return out + typeBytes + chars;
}

class TzifFile : public TimeZone {
 protected:
  void TearDown() override {
    std::remove(path_.c_str());
    TimeZone::TearDown();
  }
  bool read(const std::string& bytes, TIME_ZONE_INFORMATION* tz) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    return win32::timeZoneFromName(path_, tz);
  }
  std::string path_ = testing::TempDir() + "win32_zone_" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
};

TEST_F(TzifFile, WithoutFooterRuleTheLastTypeGivesAFixedZone) {
  const std::vector<TzType> types = {{3600, false, "CET"}, {7200, true, "CEST"}, {10800, false, "MSK"}};
  struct Case {
    const char* label;
    std::string bytes;
    LONG bias;
    const char* name;
  } cases[] = {
      {"version 1", tzifBlock('\0', types, 2, 4), -180, "MSK"},
      {"version 2, empty footer", tzifBlock('2', types, 0, 4) + tzifBlock('2', types, 0, 8) + "\n\n", -60, "CET"},
      {"version 3, bad footer", tzifBlock('3', types, 2, 4) + tzifBlock('3', types, 2, 8) + "\n%%%\n", -180, "MSK"},
      {"version 2 with a rule", tzifBlock('2', types, 0, 4) + tzifBlock('2', types, 0, 8) + "\nCET-1CEST,M3.5.0,M10.5.0/3\n",
       -60, "CET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TIME_ZONE_INFORMATION tz{};
    ASSERT_TRUE(read(c.bytes, &tz));
    EXPECT_EQ(tz.Bias, c.bias);
    EXPECT_EQ(narrow(tz.StandardName), c.name);
    EXPECT_EQ(tz.DaylightDate.wMonth, std::string(c.label).find("rule") != std::string::npos ? 3 : 0);
  }
}

// Every prefix of a real zone file, and the file with each header count
// corrupted, is read without a fault: either a zone or a refusal.
TEST_F(TzifFile, DamagedFilesAreRefusedSafely) {
  std::ifstream in("/usr/share/zoneinfo/Europe/Helsinki", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string real = ss.str();
  TIME_ZONE_INFORMATION tz{};
  ASSERT_TRUE(read(real, &tz));
  EXPECT_EQ(tz.Bias, -120);
  for (std::size_t n = 0; n < real.size(); n += 7) {
    TIME_ZONE_INFORMATION partial{};
    if (read(real.substr(0, n), &partial)) {
      EXPECT_EQ(partial.Bias, -120) << n;
    }
  }
  for (std::size_t field = 20; field < 44; field += 4) {
    for (const std::uint32_t v : {0u, 1u, 0xFFu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      std::string bad = real;
      bad.replace(field, 4, be32(v));
      TIME_ZONE_INFORMATION damaged{};
      read(bad, &damaged);
    }
  }
}

}  // namespace
