// Expansion speed of the recurrence engine: ten years of a daily, a weekly
// and two monthly n-th series, reported as occurrences per second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "calendar/recurrence.h"

namespace {

RepeatPattern basePattern(int kind) {
  RepeatPattern p;
  std::memset(&p, 0, sizeof p);
  p.startDate = CalDate{2000, 1, 1};
  p.patternKind = static_cast<std::int16_t>(kind);
  p.interval = 1;
  std::memcpy(p.weekDays, "-------", 8);
  std::memset(p.monthDays, '-', 31);
  std::memcpy(p.nthWeekDays, "-------:-------:-------:-------:-------", 40);
  return p;
}

void expandTenYears(benchmark::State& state, RepeatPattern pattern) {
  const RepeatWindow window = calMakeWindow(CalDate{2000, 1, 1}, CalDate{2009, 12, 31});
  std::int64_t occurrences = 0;
  std::int64_t daySum = 0;  // keeps the dates live
  for (auto _ : state) {
    RepeatPattern p = pattern;
    calClearEngine(&p);
    while (calNextOccurrence(&p, &window) == 1) {
      ++occurrences;
      daySum += p.cursorDate.day;
    }
  }
  benchmark::DoNotOptimize(daySum);
  state.counters["occurrences"] = benchmark::Counter(static_cast<double>(occurrences), benchmark::Counter::kIsRate);
  state.counters["per_expansion"] = static_cast<double>(occurrences) / static_cast<double>(state.iterations());
}

void BM_Daily(benchmark::State& state) { expandTenYears(state, basePattern(kRepeatDaily)); }

void BM_WeeklyMonWedFri(benchmark::State& state) {
  RepeatPattern p = basePattern(kRepeatWeekly);
  std::memcpy(p.weekDays, "M-W-F--", 7);
  expandTenYears(state, p);
}

// Second Tuesday and last Friday of every month (marked weeks).
void BM_MonthlyNthWeekday(benchmark::State& state) {
  RepeatPattern p = basePattern(kRepeatMonthlyByWeek);
  p.nthWeekDays[1 * 8 + 1] = 'X';
  p.nthWeekDays[4 * 8 + 4] = 'X';
  expandTenYears(state, p);
}

// Last weekday (Monday to Friday) of every month (weekday class).
void BM_MonthlyNthClass(benchmark::State& state) {
  RepeatPattern p = basePattern(kRepeatMonthlyByClass);
  p.weekDay = kCalClassWeekday;
  p.nth = -1;
  expandTenYears(state, p);
}

BENCHMARK(BM_Daily);
BENCHMARK(BM_WeeklyMonWedFri);
BENCHMARK(BM_MonthlyNthWeekday);
BENCHMARK(BM_MonthlyNthClass);

}  // namespace

BENCHMARK_MAIN();
