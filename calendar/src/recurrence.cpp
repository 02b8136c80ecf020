// The recurrence expansion engine. Each call of calNextOccurrence runs a loop
// of passes; a pass runs the action of the pattern's cursorState, which either
// yields a candidate date in cursorDate, ends the series, or asks for another
// pass. Candidates are then checked against the series' start, its end count,
// the window and the end date. The layout of RepeatPattern is in
// calendar/recurrence.h.
//
// Besides the step bound, two rules keep every call finite and every read in
// bounds whatever the pattern holds: dates only move forwards once a series
// has started (a negative interval makes the pattern unusable), and an action
// that would move the cursor into a year after windowEnd's ends the series at
// once, since no later date could be yielded. Month lengths come from
// calMonthLength, which answers 0 for a month outside 1..12.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "calendar/recurrence.h"

namespace {

enum class Action { kCandidate, kNothing, kAgain };

// A state of cursorState after the first call that has no action of its own:
// the start date of a pattern of unknown kind has been yielded.
constexpr std::int16_t kStateSingleDone = 8;

bool isMarked(char c) { return static_cast<unsigned char>(c) >= static_cast<unsigned char>('A'); }

int floorDiv(int a, int b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

int monthLength(const CalDate& d) { return calMonthLength(d.year, d.month); }

bool weekdayInClass(int weekday, int weekdayClass) {
  switch (weekdayClass) {
    case kCalClassAnyDay:
      return true;
    case kCalClassWeekday:
      return weekday <= 4;
    case kCalClassWeekend:
      return weekday >= 5;
    default:
      return false;
  }
}

// Moves the cursor's year by n. False (cursor unchanged) when the new year
// lies after windowEnd's or outside the int16 years.
bool moveYears(RepeatPattern& p, int n) {
  int year = p.cursorDate.year + n;
  if (year > p.windowEnd.year || year < std::numeric_limits<std::int16_t>::min()) return false;
  p.cursorDate.year = static_cast<std::int16_t>(year);
  return true;
}

// Moves the cursor's month by n, crossing years as needed; the day is kept.
// False (cursor unchanged) as for moveYears.
bool moveMonths(RepeatPattern& p, int n) {
  int months = p.cursorDate.month - 1 + n;
  int yearShift = floorDiv(months, 12);
  if (!moveYears(p, yearShift)) return false;
  p.cursorDate.month = static_cast<std::int16_t>(months - yearShift * 12 + 1);
  return true;
}

// Next month of a monthly series, from day 0.
Action nextMonth(RepeatPattern& p) {
  p.cursorDate.day = 0;
  return moveMonths(p, p.interval) ? Action::kAgain : Action::kNothing;
}

// Looks through the rest of the cursor's month, from the day after the
// cursor, for a day that `matches` (called with the day's week flags and
// weekday). Leaves cursorDate, cursorWeekday and cursorWeekFlags at the day
// found, or at the month's last day.
template <typename Matches>
bool scanRestOfMonth(RepeatPattern& p, Matches matches) {
  int length = monthLength(p.cursorDate);
  p.cursorWeekday = static_cast<std::int16_t>(calWeekday(p.cursorDate));
  while (p.cursorDate.day < length) {
    ++p.cursorDate.day;
    p.cursorWeekday = static_cast<std::int16_t>((p.cursorWeekday + 1) % 7);
    p.cursorWeekFlags = static_cast<std::int16_t>(calWeekFlags(p.cursorDate));
    if (matches(p.cursorWeekFlags, p.cursorWeekday)) return true;
  }
  return false;
}

// The nth day (from the end when nth < 0) of the cursor's month whose weekday
// belongs to weekDay's class.
Action selectClassDay(RepeatPattern& p) {
  int length = monthLength(p.cursorDate);
  if (p.nth == 0 || length == 0) return Action::kNothing;
  CalDate first = p.cursorDate;
  first.day = 1;
  const int firstWeekday = calWeekday(first);
  const int wanted = p.nth > 0 ? p.nth : -static_cast<int>(p.nth);
  int count = 0;
  for (int i = 0; i < length; ++i) {
    int day = p.nth > 0 ? 1 + i : length - i;
    if (weekdayInClass((firstWeekday + day - 1) % 7, p.weekDay) && ++count == wanted) {
      p.cursorDate.day = static_cast<std::int16_t>(day);
      return Action::kCandidate;
    }
  }
  return Action::kNothing;
}

// ---- Actions of the states after the first call ------------------------------

Action stepDaily(RepeatPattern& p) {
  return calAddDays(&p.cursorDate, p.interval) ? Action::kCandidate : Action::kNothing;
}

// First marked weekday from `from` to Sunday, reached from the cursor.
bool reachMarkedWeekday(RepeatPattern& p, int from) {
  for (int k = from; k <= kCalSunday; ++k) {
    if (isMarked(p.weekDays[k])) {
      calAddDays(&p.cursorDate, k - p.cursorWeekday);
      p.cursorWeekday = static_cast<std::int16_t>(k);
      return true;
    }
  }
  return false;
}

Action stepWeekly(RepeatPattern& p) {
  p.cursorWeekday = static_cast<std::int16_t>(calWeekday(p.cursorDate));
  if (reachMarkedWeekday(p, p.cursorWeekday + 1)) return Action::kCandidate;
  // To the Monday `interval` weeks on.
  if (!calAddDays(&p.cursorDate, p.interval * 7 - p.cursorWeekday)) return Action::kNothing;
  p.cursorWeekday = static_cast<std::int16_t>(calWeekday(p.cursorDate));
  return reachMarkedWeekday(p, p.cursorWeekday) ? Action::kCandidate : Action::kNothing;
}

Action stepMonthlyByDay(RepeatPattern& p) {
  int length = monthLength(p.cursorDate);
  if (p.cursorDate.day < length) {
    for (int day = p.cursorDate.day + 1; day <= 31; ++day) {
      if (isMarked(p.monthDays[day - 1])) {
        p.cursorDate.day = static_cast<std::int16_t>(std::min(day, length));
        return Action::kCandidate;
      }
    }
  }
  return nextMonth(p);
}

bool nthWeekDayMarked(const RepeatPattern& p, int flags, int weekday) {
  for (int block = 0; block < 5; ++block) {
    if ((flags & (1 << block)) != 0 && isMarked(p.nthWeekDays[block * 8 + weekday])) return true;
  }
  return false;
}

Action stepMonthlyByWeek(RepeatPattern& p) {
  auto matches = [&p](int flags, int weekday) { return nthWeekDayMarked(p, flags, weekday); };
  if (scanRestOfMonth(p, matches)) return Action::kCandidate;
  return nextMonth(p);
}

Action stepYearlyByDate(RepeatPattern& p) {
  if (!moveYears(p, p.interval)) return Action::kNothing;
  p.cursorDate.day = static_cast<std::int16_t>(std::min<int>(p.monthDay, monthLength(p.cursorDate)));
  return Action::kCandidate;
}

Action stepYearlyByWeek(RepeatPattern& p) {
  auto matches = [&p](int flags, int weekday) {
    return (flags & p.weekBits) != 0 && weekday == p.weekDay;
  };
  if (scanRestOfMonth(p, matches)) return Action::kCandidate;
  p.cursorDate.day = 0;
  return moveYears(p, p.interval) ? Action::kAgain : Action::kNothing;
}

Action stepMonthlyByClass(RepeatPattern& p) {
  if (!moveMonths(p, p.interval)) return Action::kNothing;
  return selectClassDay(p);
}

Action stepYearlyByClass(RepeatPattern& p) {
  if (!moveYears(p, p.interval)) return Action::kNothing;
  return selectClassDay(p);
}

Action stepNothing(RepeatPattern&) { return Action::kNothing; }

// ---- The first call, by patternKind ------------------------------------------

Action startDaily(RepeatPattern&) { return Action::kCandidate; }

Action startWeekly(RepeatPattern& p) {
  return isMarked(p.weekDays[p.cursorWeekday]) ? Action::kCandidate : Action::kAgain;
}

// The start is a candidate when its day is marked, and also when it is the
// month's last day and a marked day lies beyond the month's length: that day
// is cut to the last day in every later month, so the start month is no
// different (a day-31 series starting on 30 April begins on 30 April).
Action startMonthlyByDay(RepeatPattern& p) {
  const int day = p.cursorDate.day;
  if (isMarked(p.monthDays[day - 1])) return Action::kCandidate;
  const int length = monthLength(p.cursorDate);
  if (day == length) {
    for (int beyond = length + 1; beyond <= 31; ++beyond) {
      if (isMarked(p.monthDays[beyond - 1])) return Action::kCandidate;
    }
  }
  return Action::kAgain;
}

Action startMonthlyByWeek(RepeatPattern& p) {
  --p.cursorDate.day;  // the scan starts at the day after the cursor: the start itself
  return Action::kAgain;
}

bool isMonth(int month) { return month >= 1 && month <= 12; }

bool isWeekdayClass(int c) { return c >= kCalClassAnyDay && c <= kCalClassWeekend; }

Action startYearlyByDate(RepeatPattern& p) {
  if (p.monthDay < 1 || !isMonth(p.month)) return Action::kNothing;
  p.cursorDate.month = p.month;
  p.cursorDate.day = static_cast<std::int16_t>(std::min<int>(p.monthDay, monthLength(p.cursorDate)));
  return calCompare(p.cursorDate, p.startDate) < 0 ? Action::kAgain : Action::kCandidate;
}

Action startYearlyByWeek(RepeatPattern& p) {
  if (p.weekBits == 0 || !isMonth(p.month) || p.weekDay < 0 || p.weekDay > kCalSunday) {
    return Action::kNothing;
  }
  p.cursorDate.month = p.month;
  p.cursorDate.day = 0;
  return Action::kAgain;
}

Action startMonthlyByClass(RepeatPattern& p) {
  if (!isWeekdayClass(p.weekDay) || p.nth == 0) return Action::kNothing;
  if (!moveMonths(p, -p.interval)) return Action::kNothing;
  p.cursorDate.day = 0;
  return Action::kAgain;
}

Action startYearlyByClass(RepeatPattern& p) {
  if (!isWeekdayClass(p.weekDay) || !isMonth(p.month) || p.nth == 0) return Action::kNothing;
  if (!moveYears(p, -p.interval)) return Action::kNothing;
  p.cursorDate.month = p.month;
  p.cursorDate.day = 0;
  return Action::kAgain;
}

// Any other kind yields its start date once.
Action startSingle(RepeatPattern& p) {
  p.cursorState = kStateSingleDone;
  return Action::kCandidate;
}

struct KindActions {
  Action (*start)(RepeatPattern&);  // the first call, after the common set-up
  Action (*step)(RepeatPattern&);   // every later pass
};

// Indexed by patternKind (for the first call) and by cursorState (later).
constexpr KindActions kKinds[] = {
    /* 0 */ {startSingle, stepNothing},
    /* 1 */ {startDaily, stepDaily},
    /* 2 */ {startWeekly, stepWeekly},
    /* 3 */ {startMonthlyByDay, stepMonthlyByDay},
    /* 4 */ {startMonthlyByWeek, stepMonthlyByWeek},
    /* 5 */ {startYearlyByDate, stepYearlyByDate},
    /* 6 */ {startSingle, stepNothing},
    /* 7 */ {startYearlyByWeek, stepYearlyByWeek},
    /* 8 */ {startSingle, stepNothing},
    /* 9 */ {startMonthlyByClass, stepMonthlyByClass},
    /* 10 */ {startYearlyByClass, stepYearlyByClass},
};
constexpr int kKindCount = static_cast<int>(std::size(kKinds));

const KindActions& actionsOf(int kindOrState) {
  return kindOrState >= 0 && kindOrState < kKindCount ? kKinds[kindOrState] : kKinds[0];
}

// The default window: from the first day of the month two months before
// today to the last day of the month five months and two years after today's.
void fillDefaultWindow(RepeatPattern& p) {
  CalDate today{};
  const bool needStart = !calIsValidDate(&p.windowStart);
  const bool needEnd = !calIsValidDate(&p.windowEnd);
  if (!needStart && !needEnd) return;
  calToday(&today, nullptr);
  if (needStart) {
    int month = today.month - 2, year = today.year;
    if (month < 1) month += 12, --year;
    p.windowStart = CalDate{static_cast<std::int16_t>(year), static_cast<std::int16_t>(month), 1};
  }
  if (needEnd) {
    int month = today.month + 5, year = today.year;
    if (month > 12) month -= 12, ++year;
    year += 2;
    p.windowEnd = CalDate{static_cast<std::int16_t>(year), static_cast<std::int16_t>(month), 0};
    p.windowEnd.day = static_cast<std::int16_t>(monthLength(p.windowEnd));
  }
}

Action runFirstCall(RepeatPattern& p, const RepeatWindow* window) {
  p.cursorDate = p.startDate;
  p.cursorWeekFlags = static_cast<std::int16_t>(calWeekFlags(p.cursorDate));
  p.cursorWeekday = static_cast<std::int16_t>(calWeekday(p.cursorDate));
  calSetYear(p.cursorDate.year);

  RepeatWindow copy{};
  if (window != nullptr) copy = *window;
  p.windowReserved1 = copy.unused1;
  p.windowStart = copy.start;
  p.windowEnd = copy.end;
  std::memcpy(p.windowReserved2, copy.unused2, sizeof p.windowReserved2);
  fillDefaultWindow(p);

  if (p.interval == 0) p.interval = 1;
  // A negative interval would walk the series backwards without end.
  if (p.interval < 0) return Action::kNothing;
  if (!calIsValidDate(&p.startDate)) return Action::kNothing;

  // cursorState becomes the kind; a kind without actions of its own changes
  // it to kStateSingleDone in startSingle.
  p.cursorState = p.patternKind;
  return actionsOf(p.patternKind).start(p);
}

// A later call must find what the engine itself leaves behind: a month, a day
// 0..31, a real window end (its year bounds the cursor's) and a positive
// interval. Anything else is a damaged pattern.
bool engineStateSound(const RepeatPattern& p) {
  return p.finished == 0 && isMonth(p.cursorDate.month) && p.cursorDate.day >= 0 &&
         p.cursorDate.day <= 31 && calIsValidDate(&p.windowEnd) && p.interval >= 1;
}

int finish(RepeatPattern& p) {
  p.finished = 1;
  return 0;
}

}  // namespace

int calNextOccurrence(RepeatPattern* pattern, const RepeatWindow* window) {
  if (pattern == nullptr) return 0;
  RepeatPattern& p = *pattern;
  if (p.cursorState != 0 && !engineStateSound(p)) return finish(p);

  for (int step = 1; step <= kRepeatStepLimit; ++step) {
    const Action action =
        p.cursorState == 0 ? runFirstCall(p, window) : actionsOf(p.cursorState).step(p);
    if (action == Action::kNothing) return finish(p);
    if (action == Action::kAgain) continue;

    // Never before the series' start (the n-th weekday of the start month or
    // year may lie before it); such a date is not an occurrence and is not counted.
    if (calCompare(p.cursorDate, p.startDate) < 0) continue;
    const int number = p.occurrenceNumber + 1;
    p.occurrenceNumber = static_cast<std::int16_t>(std::min<int>(number, std::numeric_limits<std::int16_t>::max()));
    if (p.endCount != 0 && number > p.endCount) return finish(p);
    if (calCompare(p.cursorDate, p.windowStart) < 0) continue;
    if (calIsValidDate(&p.endDate) && calCompare(p.cursorDate, p.endDate) > 0) return finish(p);
    if (calCompare(p.cursorDate, p.windowEnd) > 0) return finish(p);
    return 1;
  }
  return finish(p);
}

void calClearEngine(RepeatPattern* pattern) {
  if (pattern == nullptr) return;
  std::memset(reinterpret_cast<unsigned char*>(pattern) + kRepeatEngineOffset, 0, kRepeatEngineSize);
}

RepeatWindow calMakeWindow(CalDate start, CalDate end) {
  RepeatWindow w{};
  w.start = start;
  w.end = end;
  return w;
}
