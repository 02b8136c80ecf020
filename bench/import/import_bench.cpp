// Import throughput: 10,000 and 100,000 host records (single appointments with
// texts, start and end, priority, show-time-as, reminder and categories) through
// the module's putRecordFAE (PNAppt.fae loaded with dlopen) in import modes 0
// (add), 1 (replace) and 3 (skip existing), against raw SQLite writing the same
// rows of the same items with one transaction per item in the same run (modes
// 1 and 3 also look the item up by subject and start, as the store's equality
// search does). Counters: records per second and the ratio raw/entry points.
//
// BM_ImportIntoFullFolder imports 1,000 records in modes 0, 1 and 3 into a
// folder that already holds 100,000 items and into an empty one;
// per_record_ratio is the per-record cost of the first divided by that of the
// second (goal for modes 1 and 3: <= 2). BM_RawIntoFullFolder does the same
// with the raw writes, which shows how much of the growth is the store's own.
//
// Every run builds its stores afresh under $TMPDIR/pnappt-import-bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/common.h"
#include "calendar/calendar.h"
#include "mapi/mapi.h"
#include "mapi/profile.h"
#include "pnappt/host_records.h"

namespace {

namespace fs = std::filesystem;

// ---- The host's records ------------------------------------------------------------

struct Field {
  std::int16_t index;
  std::vector<std::uint8_t> bytes;
};

template <typename T>
Field raw(std::int16_t index, const T& v) {
  Field f{index, std::vector<std::uint8_t>(sizeof v)};
  std::memcpy(f.bytes.data(), &v, sizeof v);
  return f;
}

Field textField(std::int16_t index, const std::string& s) {
  Field f{index, std::vector<std::uint8_t>(s.begin(), s.end())};
  f.bytes.push_back(0);
  return f;
}

CalDate dayOf(int i) {
  return CalDate{static_cast<std::int16_t>(2024 + i / 336), static_cast<std::int16_t>(1 + (i / 28) % 12),
                 static_cast<std::int16_t>(1 + i % 28)};
}

std::string subjectOf(int i) { return "Tapaaminen " + std::to_string(i); }

std::vector<Field> recordNumber(int i) {
  CalDate d = dayOf(i);
  std::int16_t hour = static_cast<std::int16_t>(7 + i % 8);
  Field categories = textField(12, "Työ");
  categories.bytes.push_back(0);
  return {textField(3, subjectOf(i)),
          textField(4, "Huone " + std::to_string(i % 40)),
          textField(5, "Asialista: " + std::string(static_cast<std::size_t>(40 + i % 200), 'a')),
          raw(7, d),
          raw(8, CalTime{hour, 0, 0}),
          raw(9, d),
          raw(10, CalTime{static_cast<std::int16_t>(hour + 1), 0, 0}),
          textField(11, i % 3 == 0 ? "Suuri" : "Normaali"),
          raw(16, static_cast<std::int16_t>(i % 5)),
          raw(13, d),
          raw(14, CalTime{static_cast<std::int16_t>(hour - 1), 45, 0}),
          raw(15, static_cast<std::uint8_t>(1)),
          categories};
}

// The record behind the FieldSourceProc.
std::vector<Field> g_record;
std::vector<FieldValue> g_values;
std::vector<bool> g_returned;

void present(std::vector<Field> record) {
  g_record = std::move(record);
  g_values.assign(g_record.size(), FieldValue{});
  g_returned.assign(g_record.size(), false);
  for (std::size_t i = 0; i < g_record.size(); ++i) {
    g_values[i].index = g_record[i].index;
    g_values[i].present = 1;
    g_values[i].length = static_cast<std::int32_t>(g_record[i].bytes.size());
    g_values[i].data = g_record[i].bytes.data();
  }
}

std::int16_t PNAPPT_CALL source(FieldValue** answer, std::int16_t index, std::int16_t sub, std::int16_t) {
  for (std::size_t i = 0; i < g_record.size(); ++i) {
    bool wanted = index == 0 ? !g_returned[i] : (g_record[i].index == index && sub == 0);
    if (!wanted) continue;
    g_returned[i] = true;
    *answer = &g_values[i];
    return kHostFieldOk;
  }
  return kHostNoField;
}

// ---- A minimal host over the module's entry points -----------------------------------------

struct Module {
  bench::ModuleLibrary library;
  decltype(&initializeFAE) initialize = nullptr;
  decltype(&openFileFAE) openFile = nullptr;
  decltype(&putMapInfoFAE) putMapInfo = nullptr;
  decltype(&putRecordFAE) putRecord = nullptr;
  decltype(&closeFileFAE) closeFile = nullptr;
  decltype(&terminateFAE) terminate = nullptr;

  bool load() {
    if (!library.open()) return false;
    initialize = library.symbol<decltype(initialize)>("INITIALIZEFAE");
    openFile = library.symbol<decltype(openFile)>("OPENFILEFAE");
    putMapInfo = library.symbol<decltype(putMapInfo)>("PUTMAPINFOFAE");
    putRecord = library.symbol<decltype(putRecord)>("PUTRECORDFAE");
    closeFile = library.symbol<decltype(closeFile)>("CLOSEFILEFAE");
    terminate = library.symbol<decltype(terminate)>("TERMINATEFAE");
    return initialize && openFile && putMapInfo && putRecord && closeFile && terminate;
  }
};

Module g_module;
constexpr char kCalendarPath[] = "Personal Folders\\Calendar";

// A session of the module with the calendar open for import in mode.
class ImportSession {
 public:
  explicit ImportSession(std::int16_t mode) {
    instance_.settingsHandle = settings_.handle();
    folderText_ = kCalendarPath;
    spec_.folderText = folderText_.data();
    ok_ = g_module.initialize(&instance_, &spec_, 0, 0) == 0 && g_module.openFile(nullptr, &spec_, nullptr) == 0;
    MapInfo info{};
    info.importMode = mode;
    if (ok_) g_module.putMapInfo(nullptr, nullptr, &info);
  }
  ~ImportSession() {
    g_module.closeFile(nullptr, nullptr, nullptr);
    g_module.terminate(&instance_);
  }
  bool ok() const { return ok_; }
  // Imports records first .. first + count - 1; returns those accepted with result 0.
  int import(int first, int count) {
    int done = 0;
    for (int i = first; i < first + count; ++i) {
      present(recordNumber(i));
      if (g_module.putRecord(&instance_, source) == 0) ++done;
    }
    return done;
  }

 private:
  samINSTDef instance_{};
  bench::SettingsBlock settings_;
  FileSpec spec_{};
  std::string folderText_;
  bool ok_ = false;
};

fs::path benchDirectory(const std::string& name) { return fs::temp_directory_path() / "pnappt-import-bench" / name; }

// A fresh profile with the default store under name; MAPI points at it.
bool freshProfile(const std::string& name) {
  fs::path dir = benchDirectory(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  mapi::SetProfileDirectory(dir);
  return SUCCEEDED(mapi::CreateDefaultProfile());
}

fs::path storeFile(const std::string& name) { return bench::storeFileIn(benchDirectory(name)); }

// ---- Raw SQLite writes of the same rows ---------------------------------------------------

// The rows one imported item left in the store, replayed per record with
// the record's own subject and start.
struct RawWriter {
  struct Row {
    std::int64_t tag;
    int type;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_BLOB, SQLITE_TEXT
    std::int64_t integer = 0;
    double real = 0;
    std::string blob;
  };
  sqlite3* db = nullptr;
  std::int64_t parent = 0, kind = 0;
  std::vector<Row> rows;
  std::int64_t subjectTag = 0x0037001E;
  std::int64_t startTag = 0;  // the named start's tag in this store
  sqlite3_stmt *insertObject = nullptr, *insertProp = nullptr, *find = nullptr;

  // Learns the rows from the one item of the template store, then opens target.
  bool open(const fs::path& templateFile, const fs::path& target) {
    sqlite3* t = nullptr;
    if (sqlite3_open_v2(templateFile.c_str(), &t, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(t, "SELECT o.id, o.parent, o.kind FROM objects o JOIN props p ON p.obj = o.id"
                          " WHERE p.tag = 3604510 LIMIT 1", -1, &q, nullptr);  // PR_SUBJECT
    std::int64_t item = 0;
    if (sqlite3_step(q) == SQLITE_ROW) {
      item = sqlite3_column_int64(q, 0);
      parent = sqlite3_column_int64(q, 1);
      kind = sqlite3_column_int64(q, 2);
    }
    sqlite3_finalize(q);
    sqlite3_prepare_v2(t, "SELECT tag, value, hash FROM props WHERE obj = ?1", -1, &q, nullptr);
    sqlite3_bind_int64(q, 1, item);
    while (sqlite3_step(q) == SQLITE_ROW) {
      Row r;
      r.tag = sqlite3_column_int64(q, 0);
      r.type = sqlite3_column_type(q, 1);
      r.integer = sqlite3_column_int64(q, 1);
      r.real = sqlite3_column_double(q, 1);
      if (r.type == SQLITE_BLOB || r.type == SQLITE_TEXT)
        r.blob.assign(static_cast<const char*>(sqlite3_column_blob(q, 1)), sqlite3_column_bytes(q, 1));
      rows.push_back(r);
    }
    sqlite3_finalize(q);
    // The start: the named property 0x820D (appointment start) of this store.
    sqlite3_prepare_v2(t, "SELECT id FROM names WHERE kind = 0 AND lid = 33293", -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) startTag = (sqlite3_column_int64(q, 0) << 16) | 0x0040;
    sqlite3_finalize(q);
    sqlite3_close(t);
    if (item == 0) return false;

    if (sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO objects(kind, parent, num, version) VALUES(?1, ?2, 0, 1)", -1, &insertObject,
                       nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO props(obj, tag, value, hash) VALUES(?1, ?2, ?3, ?4)", -1, &insertProp,
                       nullptr);
    sqlite3_prepare_v2(db,
                       "SELECT o.id FROM props p JOIN objects o ON o.id = p.obj"
                       " JOIN props s ON s.obj = p.obj AND s.tag = ?6 AND s.value = ?7"
                       " WHERE p.tag = ?1 AND p.hash = ?2 AND p.value = ?3 AND o.parent = ?4 AND o.kind = ?5",
                       -1, &find, nullptr);
    return true;
  }

  void close() {
    for (sqlite3_stmt* s : {insertObject, insertProp, find}) sqlite3_finalize(s);
    sqlite3_close(db);
  }

  // The start value of record i: the template's start moved by i.
  std::int64_t startOf(int i) const {
    for (const Row& r : rows)
      if (r.tag == startTag) return r.integer + i;
    return i;
  }

  // Subject and start equal, as the store's search for the two match values.
  bool exists(const std::string& subject, std::int64_t start) {
    sqlite3_bind_int64(find, 1, subjectTag);
    sqlite3_bind_int64(find, 2, bench::fnv(subject.data(), subject.size()));
    sqlite3_bind_blob(find, 3, subject.data(), static_cast<int>(subject.size()), SQLITE_STATIC);
    sqlite3_bind_int64(find, 4, parent);
    sqlite3_bind_int64(find, 5, kind);
    sqlite3_bind_int64(find, 6, startTag);
    sqlite3_bind_int64(find, 7, start);
    bool found = sqlite3_step(find) == SQLITE_ROW;
    sqlite3_reset(find);
    return found;
  }

  // One item in one transaction, as SaveChanges commits it. Only the values
  // that a search asks for (subject and start, in modes 1 and 3) carry a hash
  // and so an index entry, as in the store.
  void write(int i, bool lookUp) {
    std::string subject = subjectOf(i);
    const std::int64_t start = startOf(i);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (lookUp) exists(subject, start);
    sqlite3_bind_int64(insertObject, 1, kind);
    sqlite3_bind_int64(insertObject, 2, parent);
    sqlite3_step(insertObject);
    sqlite3_reset(insertObject);
    std::int64_t id = sqlite3_last_insert_rowid(db);
    for (const Row& r : rows) {
      sqlite3_bind_int64(insertProp, 1, id);
      sqlite3_bind_int64(insertProp, 2, r.tag);
      const bool searched = lookUp && (r.tag == subjectTag || r.tag == startTag);
      if (r.tag == subjectTag) {
        sqlite3_bind_blob(insertProp, 3, subject.data(), static_cast<int>(subject.size()), SQLITE_TRANSIENT);
      } else if (r.type == SQLITE_INTEGER) {
        sqlite3_bind_int64(insertProp, 3, r.tag == startTag ? start : r.integer);
      } else if (r.type == SQLITE_FLOAT) {
        sqlite3_bind_double(insertProp, 3, r.real);
      } else {
        sqlite3_bind_blob(insertProp, 3, r.blob.data(), static_cast<int>(r.blob.size()), SQLITE_STATIC);
      }
      if (!searched) sqlite3_bind_null(insertProp, 4);
      else if (r.tag == subjectTag) sqlite3_bind_int64(insertProp, 4, bench::fnv(subject.data(), subject.size()));
      else sqlite3_bind_int64(insertProp, 4, bench::fnv(&start, sizeof start));
      sqlite3_step(insertProp);
      sqlite3_reset(insertProp);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

std::map<std::pair<int, int>, double> g_entryRate;  // (mode, size) -> records/s
std::map<std::pair<int, int>, double> g_rawRate;

void BM_ImportThroughEntryPoints(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  if (!g_module.load()) {
    state.SkipWithError("PNAppt.fae not available");
    return;
  }
  int done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool ok = freshProfile("entry-" + std::to_string(mode) + "-" + std::to_string(size));
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("profile not created");
      return;
    }
    ImportSession session(static_cast<std::int16_t>(mode));
    if (!session.ok()) {
      state.SkipWithError("folder not opened");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    done = session.import(0, size);
    g_entryRate[{mode, size}] = done / bench::secondsSince(start);
  }
  if (done != size) state.SkipWithError("not every record was imported");
  state.counters["records_per_s"] = g_entryRate[{mode, size}];
}

void BM_RawSqliteWrites(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  if (!g_module.load()) {
    state.SkipWithError("PNAppt.fae not available");
    return;
  }
  // One item imported through the module shows which rows an item has.
  if (!freshProfile("template")) {
    state.SkipWithError("profile not created");
    return;
  }
  {
    ImportSession session(0);
    session.import(0, 1);
  }
  fs::path templateFile = storeFile("template");
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = "raw-" + std::to_string(mode) + "-" + std::to_string(size);
    freshProfile(name);
    {
      ImportSession opened(0);  // the store file exists once a session opened it
    }
    RawWriter writer;
    bool ok = writer.open(templateFile, storeFile(name));
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("raw store not opened");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < size; ++i) writer.write(i, mode == 1 || mode == 3);
    g_rawRate[{mode, size}] = size / bench::secondsSince(start);
    writer.close();
  }
  state.counters["records_per_s"] = g_rawRate[{mode, size}];
}

// ---- A folder that already holds 100,000 items ----------------------------------------------

constexpr int kFull = 100000, kBatch = 1000;

// Builds the full store once per run (100,000 records imported in mode 0);
// each measurement works on a copy of it.
bool prepareFullStore() {
  static bool built = false;
  if (built) return true;
  if (!freshProfile("full-base")) return false;
  {
    ImportSession filler(0);
    if (!filler.ok() || filler.import(0, kFull) != kFull) return false;
  }
  built = true;
  return true;
}

bool copyOfFullStore(const std::string& name) {
  fs::path dir = benchDirectory(name);
  fs::remove_all(dir);
  std::error_code ec;
  fs::copy(benchDirectory("full-base"), dir, fs::copy_options::recursive, ec);
  mapi::SetProfileDirectory(dir);
  return !ec;
}

// Records imported untimed before a batch, so that a batch measures the
// steady cost per record (the store builds its search index of a property on
// the first search for it).
constexpr int kWarmUp = 50;

// Seconds per record of kBatch imports in mode into the folder MAPI points at.
double importBatch(int mode) {
  ImportSession session(static_cast<std::int16_t>(mode));
  session.import(2 * kFull, kWarmUp);
  auto start = std::chrono::steady_clock::now();
  session.import(kFull, kBatch);
  return bench::secondsSince(start) / kBatch;
}

// Per-record cost of 1,000 imports into a folder of 100,000 items against an
// empty folder, through putRecordFAE in mode 0, 1 or 3.
void BM_ImportIntoFullFolder(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (!g_module.load()) {
    state.SkipWithError("PNAppt.fae not available");
    return;
  }
  double empty = 0, full = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool ok = prepareFullStore() && freshProfile("empty-" + std::to_string(mode));
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("stores not built");
      return;
    }
    empty = importBatch(mode);
    state.PauseTiming();
    ok = copyOfFullStore("full-" + std::to_string(mode));
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("full store not copied");
      return;
    }
    full = importBatch(mode);
  }
  state.counters["empty_us_per_record"] = empty * 1e6;
  state.counters["full_us_per_record"] = full * 1e6;
  state.counters["per_record_ratio"] = empty > 0 ? full / empty : 0;
}

// The same for the raw SQLite writes (with the lookup of modes 1 and 3), to
// tell the store's own growth from the converter's.
void BM_RawIntoFullFolder(benchmark::State& state) {
  if (!g_module.load()) {
    state.SkipWithError("PNAppt.fae not available");
    return;
  }
  auto batch = [](const std::string& name) {
    RawWriter writer;
    fs::path templateFile = storeFile("full-base");
    if (!writer.open(templateFile, storeFile(name))) return 0.0;
    for (int i = 2 * kFull; i < 2 * kFull + kWarmUp; ++i) writer.write(i, true);
    auto start = std::chrono::steady_clock::now();
    for (int i = kFull; i < kFull + kBatch; ++i) writer.write(i, true);
    double perRecord = bench::secondsSince(start) / kBatch;
    writer.close();
    return perRecord;
  };
  double empty = 0, full = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool ok = prepareFullStore() && freshProfile("raw-empty");
    if (ok) ImportSession opened(0);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("stores not built");
      return;
    }
    empty = batch("raw-empty");
    state.PauseTiming();
    ok = copyOfFullStore("raw-full");
    state.ResumeTiming();
    full = ok ? batch("raw-full") : 0;
  }
  state.counters["empty_us_per_record"] = empty * 1e6;
  state.counters["full_us_per_record"] = full * 1e6;
  state.counters["per_record_ratio"] = empty > 0 ? full / empty : 0;
}

BENCHMARK(BM_ImportThroughEntryPoints)
    ->ArgsProduct({{0, 1, 3}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_RawSqliteWrites)->ArgsProduct({{0, 1, 3}, {10000, 100000}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportIntoFullFolder)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawIntoFullFolder)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (auto [key, rate] : g_entryRate)
    if (g_rawRate.count(key))
      std::printf("mode %d, %d records: putRecordFAE %.0f records/s, raw SQLite %.0f records/s, ratio raw/entry %.1f\n",
                  key.first, key.second, rate, g_rawRate[key], g_rawRate[key] / rate);
  benchmark::Shutdown();
  fs::remove_all(fs::temp_directory_path() / "pnappt-import-bench");
  return 0;
}
