// Export throughput: a folder of 10,000 and one of 100,000 appointments (four in five
// single, one in five a weekly series with a deleted and a modified occurrence) exported
// through the module's entry points (PNAppt.fae loaded with dlopen, getRecordFAE until
// 501), against raw SQLite reads of the same properties of the same items in the same
// run. Counters: items per second (and the ratio of the two, printed at the end), and the
// memory of the walk, which must not grow with the folder: heap in use at the end compared
// with item 1000 (heap_growth_kb), the largest resident set during the walk compared with
// item 1000 (rss_growth_kb), the resident set after it (rss_kb) and the process's max RSS
// (max_rss_kb, which includes building the store when the run builds it).
//
// The stores are built once under $TMPDIR/pnappt-export-bench/<size> and kept for later
// runs (delete the directory to rebuild).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/common.h"
#include "fixtures.h"
#include "mapi/holders.h"
#include "mapi/profile.h"
#include "pnappt/host_records.h"
#include "recurrence_builder.h"
#include "store/cpn_error.h"

namespace {

namespace fs = std::filesystem;
namespace rb = recurrence_builder;
using fixtures::fileTimeOf;
using fixtures::minutesOf;

// ---- The stores ------------------------------------------------------------------------------

fs::path storeDirectory(int items) {
  return fs::temp_directory_path() / "pnappt-export-bench" / std::to_string(items);
}

fixtures::Appointment itemNumber(int i) {
  fixtures::Appointment a;
  a.subject = "Tapaaminen " + std::to_string(i);
  a.location = "Huone " + std::to_string(i % 40);
  a.body = "Asialista: " + std::string(static_cast<std::size_t>(40 + i % 200), 'a');
  int day = 1 + i % 28, month = 1 + (i / 28) % 12;
  a.start = fileTimeOf(2024, month, day, 7 + i % 8, 0);
  a.end = fileTimeOf(2024, month, day, 8 + i % 8, 0);
  a.importance = i % 3;
  a.sensitivity = i % 4;
  a.busyStatus = i % 4;
  a.reminderSet = i % 2 == 0;
  if (i % 2 == 0) a.reminderDelta = 15;
  a.categories = std::vector<std::string>{"Työ", "Projekti " + std::to_string(i % 10)};
  if (i % 5 != 0) return a;
  rb::Series s;
  s.frequency = rb::kWeekly, s.patternType = 1, s.period = 1, s.mask = 0x02 << (i % 5);
  s.endType = rb::kEndCount, s.occurrences = 10;
  s.startDate = minutesOf(2024, 6, 3);
  s.endDate = minutesOf(2024, 8, 5);
  s.startOffset = 540, s.endOffset = 600;
  s.deleted = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17)};
  s.modified = {minutesOf(2024, 6, 17)};
  s.exceptions = {{minutesOf(2024, 6, 17, 14), minutesOf(2024, 6, 17, 15), minutesOf(2024, 6, 17, 9), "Siirretty", "", false}};
  a.recurring = true;
  a.recurrence = rb::build(s);
  fixtures::ExceptionAttachment e = fixtures::movedOccurrence(
      "Siirretty", fileTimeOf(2024, 6, 17, 11, 0), fileTimeOf(2024, 6, 17, 12, 0), minutesOf(2024, 6, 17, 14));
  a.exceptions = {e};
  return a;
}

// True when the kept store still opens (a store of an older file format does not).
bool storeOpens() {
  mapi::Ref<IMAPISession> session;
  if (FAILED(mapi::OpenSession("", session.put()))) return false;
  bool ok = true;
  try {
    CalendarFolder folder;
    folder.OpenByPath(session.get(), fixtures::TestStore::calendarPath(), nullptr);
    folder.Close();
  } catch (const CPNError&) {
    ok = false;
  }
  session.reset();
  return ok;
}

// Builds the store of that size unless a usable one is there; points MAPI at it.
bool prepareStore(int items) {
  fs::path dir = storeDirectory(items);
  fs::path done = dir / "complete";
  mapi::SetProfileDirectory(dir);
  if (fs::exists(done) && storeOpens()) return true;
  fs::remove_all(dir);
  fs::create_directories(dir);
  mapi::SetProfileDirectory(dir);
  if (FAILED(mapi::CreateDefaultProfile())) return false;
  mapi::Ref<IMAPISession> session;
  if (FAILED(mapi::OpenSession("", session.put()))) return false;
  bool ok = true;
  {
    CalendarFolder folder;
    folder.OpenByPath(session.get(), fixtures::TestStore::calendarPath(), nullptr);
    for (int i = 0; i < items && ok; ++i) ok = fixtures::createAppointment(folder.ContentsFolder(), itemNumber(i));
    folder.Close();
  }
  session.reset();
  if (ok) std::ofstream(done) << items << '\n';
  return ok;
}

// ---- A minimal host over the module's entry points ---------------------------------------------

struct Module {
  bench::ModuleLibrary library;
  decltype(&initializeFAE) initialize = nullptr;
  decltype(&openFileForMapFAE) openFileForMap = nullptr;
  decltype(&getRecordFAE) getRecord = nullptr;
  decltype(&closeFileFAE) closeFile = nullptr;
  decltype(&terminateFAE) terminate = nullptr;

  bool load() {
    if (!library.open()) return false;
    initialize = library.symbol<decltype(initialize)>("INITIALIZEFAE");
    openFileForMap = library.symbol<decltype(openFileForMap)>("OPENFILEMAPFAE");
    getRecord = library.symbol<decltype(getRecord)>("GETRECORDFAE");
    closeFile = library.symbol<decltype(closeFile)>("CLOSEFILEFAE");
    terminate = library.symbol<decltype(terminate)>("TERMINATEFAE");
    return initialize && openFileForMap && getRecord && closeFile && terminate;
  }
};

Module g_module;
std::int64_t g_values = 0;
std::int64_t g_bytes = 0;
std::int16_t g_firstIndex = -1;  // field number of the first value of the current call

std::int16_t PNAPPT_CALL countingSink(const FieldValue* value) {
  if (g_firstIndex < 0) g_firstIndex = value->index;
  ++g_values;
  g_bytes += value->length;
  return 0;
}

constexpr std::int16_t kExceptionBlockIndex = 2;

std::size_t heapInUse() { return mallinfo2().uordblks; }

// Resident set now, from /proc/self/statm.
long currentRssKb() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long maxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ExportMemory {
  std::size_t heapGrowth = 0;  // heap in use at the end minus at item 1000
  long rssGrowthKb = 0;        // largest resident set during the walk minus at item 1000
};

// One export of the whole folder through the entry points; returns the items delivered.
std::int64_t exportFolder(ExportMemory* memory) {
  samINSTDef instance{};
  bench::SettingsBlock settingsBlock;
  instance.settingsHandle = settingsBlock.handle();
  FileSpec spec{};
  std::string folderText = fixtures::TestStore::calendarPath();
  spec.folderText = folderText.data();
  std::int64_t items = 0;
  if (g_module.initialize(&instance, &spec, 0, 0) == 0 && g_module.openFileForMap(nullptr, &spec) == 0) {
    RecordRequest request{};
    request.sink = countingSink;
    request.requestType = 1;
    std::size_t heapStart = 0;
    long rssStart = 0, rssPeak = 0;
    for (;;) {
      g_firstIndex = -1;
      std::int16_t result = g_module.getRecord(nullptr, &request);
      if (result != 0) {
        if (result != kFaeNoRecord) std::fprintf(stderr, "getRecordFAE: %d after %lld items\n", result, static_cast<long long>(items));
        break;
      }
      if (items == 1000 && heapStart == 0) {  // caches warm by now
        heapStart = heapInUse();
        rssStart = rssPeak = currentRssKb();
      }
      if (items % 1000 == 0 && rssStart != 0) rssPeak = std::max(rssPeak, currentRssKb());
      // Calls that deliver an Exception Block entry continue the item before them.
      if (g_firstIndex != kExceptionBlockIndex) ++items;
      request.requestType = 2;
    }
    if (memory) {
      memory->heapGrowth = heapInUse() > heapStart ? heapInUse() - heapStart : 0;
      memory->rssGrowthKb = rssPeak - rssStart;
    }
    g_module.closeFile(nullptr, nullptr, nullptr);
  }
  g_module.terminate(&instance);
  return items;
}

// ---- Raw SQLite reads of the same properties ----------------------------------------------------

std::vector<ULONG> exportedTags(IMAPIProp* folder) {
  std::vector<ULONG> tags = {PR_SUBJECT, PR_BODY, PR_IMPORTANCE, PR_PRIORITY, PR_SENSITIVITY};
  const std::pair<ULONG, ULONG> named[] = {
      {0x8223, PT_BOOLEAN}, {0x8216, PT_BINARY},  {0x8233, PT_BINARY},  {0x000C, PT_LONG},   {0x8231, PT_LONG},
      {0x8232, PT_STRING8}, {0x8208, PT_STRING8}, {0x820D, PT_SYSTIME}, {0x820E, PT_SYSTIME}, {0x8215, PT_BOOLEAN},
      {0x8516, PT_SYSTIME}, {0x8517, PT_SYSTIME}, {0x8235, PT_SYSTIME}, {0x8236, PT_SYSTIME}, {0x8502, PT_SYSTIME},
      {0x8503, PT_BOOLEAN}, {0x8501, PT_LONG},    {0x8205, PT_LONG},    {0x8535, PT_STRING8}, {0x8534, PT_STRING8},
      {0x9000, PT_MV_STRING8}};
  for (auto [id, type] : named) tags.push_back(fixtures::namedTag(folder, id, type));
  return tags;
}

struct RawReader {
  sqlite3* db = nullptr;
  std::vector<ULONG> tags;
  std::int64_t folderId = 0;

  bool open(int items) {
    mapi::Ref<IMAPISession> session;
    if (FAILED(mapi::OpenSession("", session.put()))) return false;
    {
      CalendarFolder folder;
      folder.OpenByPath(session.get(), fixtures::TestStore::calendarPath(), nullptr);
      tags = exportedTags(folder.ContentsFolder());
      folder.Close();
    }
    session.reset();
    fs::path file = bench::storeFileIn(storeDirectory(items));
    if (file.empty() || sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    // The folder holding the most messages is the calendar.
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT parent FROM objects WHERE kind = 5 GROUP BY parent ORDER BY count(*) DESC LIMIT 1",
                       -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) folderId = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return folderId != 0;
  }

  // Every item of the folder and, per item, its exported properties by one query (and
  // those of its exception's embedded message), touching each value's bytes.
  std::int64_t readAll() {
    std::string in;
    for (ULONG tag : tags) {
      if (!in.empty()) in += ',';
      in += std::to_string(tag);
    }
    sqlite3_stmt* items = nullptr;
    sqlite3_stmt* props = nullptr;
    sqlite3_stmt* exceptions = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM objects WHERE parent = ?1 AND kind = 5 ORDER BY id", -1, &items, nullptr);
    sqlite3_prepare_v2(db, ("SELECT tag, value FROM props WHERE obj = ?1 AND tag IN (" + in + ")").c_str(), -1,
                       &props, nullptr);
    // The embedded messages of the item's attachments (kind 7 below the item, kind 5 below those).
    sqlite3_prepare_v2(db,
                       ("SELECT p.tag, p.value FROM objects a JOIN objects m ON m.parent = a.id AND m.kind = 5"
                        " JOIN props p ON p.obj = m.id WHERE a.parent = ?1 AND a.kind = 7 AND p.tag IN (" +
                        in + ")")
                           .c_str(),
                       -1, &exceptions, nullptr);
    sqlite3_bind_int64(items, 1, folderId);
    std::int64_t count = 0;
    while (sqlite3_step(items) == SQLITE_ROW) {
      for (sqlite3_stmt* q : {props, exceptions}) {
        sqlite3_bind_int64(q, 1, sqlite3_column_int64(items, 0));
        while (sqlite3_step(q) == SQLITE_ROW) g_bytes += sqlite3_column_bytes(q, 1);
        sqlite3_reset(q);
      }
      ++count;
    }
    sqlite3_finalize(items);
    sqlite3_finalize(props);
    sqlite3_finalize(exceptions);
    return count;
  }
};

std::map<int, double> g_entryRate;  // items per second through the entry points, by size
std::map<int, double> g_rawRate;    // items per second of the raw reads, by size

void BM_ExportThroughEntryPoints(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  if (!prepareStore(size) || !g_module.load()) {
    state.SkipWithError("store or module not available");
    return;
  }
  std::int64_t items = 0;
  ExportMemory memory;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    items = exportFolder(&memory);
    g_entryRate[size] = static_cast<double>(items) / bench::secondsSince(start);
  }
  if (items != size) {
    std::fprintf(stderr, "exported %lld of %d items\n", static_cast<long long>(items), size);
    state.SkipWithError("not every item was exported");
  }
  state.SetItemsProcessed(items * state.iterations());
  state.counters["items_per_s"] = benchmark::Counter(static_cast<double>(items * state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["heap_growth_kb"] = static_cast<double>(memory.heapGrowth) / 1024.0;
  state.counters["rss_growth_kb"] = static_cast<double>(memory.rssGrowthKb);
  state.counters["rss_kb"] = static_cast<double>(currentRssKb());
  state.counters["max_rss_kb"] = static_cast<double>(maxRssKb());
}

void BM_RawSqliteReads(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  RawReader reader;
  if (!prepareStore(size) || !reader.open(size)) {
    state.SkipWithError("store not available");
    return;
  }
  std::int64_t items = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    items = reader.readAll();
    g_rawRate[size] = static_cast<double>(items) / bench::secondsSince(start);
  }
  sqlite3_close(reader.db);
  state.SetItemsProcessed(items * state.iterations());
  state.counters["items_per_s"] = benchmark::Counter(static_cast<double>(items * state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ExportThroughEntryPoints)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawSqliteReads)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (auto [size, rate] : g_entryRate)
    if (g_rawRate.count(size))
      std::printf("%d items: entry points %.0f items/s, raw SQLite %.0f items/s, ratio raw/entry %.1f\n", size, rate,
                  g_rawRate[size], g_rawRate[size] / rate);
  benchmark::Shutdown();
  return 0;
}
