// libmapi32's store at scale, against raw SQLite in the same run.
//
// Save: N messages of 30 properties each, one SaveChanges per message, and
// the same rows written by raw SQLite into the same schema (an objects row
// and 30 props rows a message, the searchable tags with their hash), one
// transaction per message, with the store's pragmas. The summary at the end
// gives both rates and their ratio.
//
// FindRow: the converter's duplicate search, an AND of RELOP_EQ on the
// subject and the (named) start, from BOOKMARK_BEGINNING in a live contents
// table of 1,000, 10,000 and 100,000 messages of one store; a hit and a miss
// (the subject of a message with a start that no message has). Its time
// per lookup must not grow with the folder. The same index lookups done
// with raw SQL on the store's file give the figure to compare with.
//
// The store lives in a temporary directory ($TMPDIR, else /tmp) that is
// removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common.h"
#include "folder_path.h"
#include "mapi/mapi.h"
#include "mapi/profile.h"

namespace {

using mapi::Ref;

constexpr std::int64_t kBaseTicks = 133500000000000000;  // early 2024
constexpr std::int64_t kHour = 36000000000;

void check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    std::fprintf(stderr, "mapi_bench: %s failed with %s\n", what, mapi::tool::ResultText(hr).c_str());
    std::exit(1);
  }
}

// ---- The environment: one profile directory, one session -----------------------------

struct Env {
  std::filesystem::path dir;
  Ref<IMAPISession> session;
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> subtree;
  std::vector<ULONG> named;                 // tags of the 15 named properties, in kNamed order
  std::map<long, Ref<IMAPIFolder>> filled;  // folders holding n messages of messageProps

  ~Env() {
    filled.clear();
    subtree.reset();
    store.reset();
    if (session.get()) session->Logoff(0, 0, 0);
    session.reset();
    MAPIUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct NamedProp {
  const GUID* set;
  LONG id;  // MNID_ID, or 0 for the string name "Keywords"
  ULONG type;
};
const NamedProp kNamed[] = {
    {&PSETID_Appointment, 0x820D, PT_SYSTIME},  // start (searched)
    {&PSETID_Appointment, 0x820E, PT_SYSTIME},  // end
    {&PSETID_Appointment, 0x8208, PT_STRING8},  // location
    {&PSETID_Appointment, 0x8205, PT_LONG},     // busy status
    {&PSETID_Appointment, 0x8213, PT_LONG},     // duration
    {&PSETID_Appointment, 0x8215, PT_BOOLEAN},  // all day
    {&PSETID_Appointment, 0x8216, PT_BINARY},   // recurrence
    {&PSETID_Appointment, 0x8223, PT_BOOLEAN},  // recurring
    {&PSETID_Appointment, 0x8217, PT_LONG},     // meeting status
    {&PSETID_Appointment, 0x8218, PT_LONG},     // response status
    {&PSETID_Common, 0x8501, PT_LONG},          // reminder delta
    {&PSETID_Common, 0x8503, PT_BOOLEAN},       // reminder set
    {&PSETID_Common, 0x8502, PT_SYSTIME},       // reminder time
    {&PSETID_Common, 0x8506, PT_BOOLEAN},       // private
    {&PS_PUBLIC_STRINGS, 0, PT_MV_STRING8},     // "Keywords"
};

Env& env() {
  static Env* e = [] {
    auto* e = new Env;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/mapi-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror("mapi_bench: mkdtemp");
      std::exit(1);
    }
    e->dir = tmpl;
    mapi::SetProfileDirectory(e->dir / "profiles");
    check(MAPIInitialize(nullptr), "MAPIInitialize");
    check(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT | MAPI_NEW_SESSION, e->session.put()),
          "MAPILogonEx");
    std::string error;
    check(mapi::tool::OpenFolderByPath(e->session.get(), "Personal Folders", true, e->store.put(), e->subtree.put(),
                                       error),
          "opening the store");
    std::vector<MAPINAMEID> names(std::size(kNamed));
    std::vector<LPMAPINAMEID> pointers;
    static char16_t keywords[] = u"Keywords";
    for (std::size_t k = 0; k < names.size(); ++k) {
      names[k].lpguid = const_cast<GUID*>(kNamed[k].set);
      names[k].ulKind = kNamed[k].id ? MNID_ID : MNID_STRING;
      if (kNamed[k].id)
        names[k].Kind.lID = kNamed[k].id;
      else
        names[k].Kind.lpwstrName = keywords;
      pointers.push_back(&names[k]);
    }
    LPSPropTagArray tags = nullptr;
    check(e->store->GetIDsFromNames(ULONG(pointers.size()), pointers.data(), MAPI_CREATE, &tags), "GetIDsFromNames");
    for (std::size_t k = 0; k < names.size(); ++k)
      e->named.push_back(PROP_TAG(kNamed[k].type, PROP_ID(tags->aulPropTag[k])));
    MAPIFreeBuffer(tags);
    return e;
  }();
  return *e;
}

// ---- The 30 properties of message i ----------------------------------------------------

struct Message {
  std::string subject, body, location, sender, email, topic, prefix, blob;
  char* keywords[2];
  std::string kw0, kw1;
  std::vector<SPropValue> props;
};

SPropValue prop(ULONG tag) {
  SPropValue v{};
  v.ulPropTag = tag;
  return v;
}
FILETIME fileTime(std::int64_t ticks) { return FILETIME{DWORD(ticks & 0xFFFFFFFF), DWORD(std::uint64_t(ticks) >> 32)}; }
std::int64_t startOf(long i) { return kBaseTicks + i * kHour; }
std::string subjectOf(long i) { return "Palaveri " + std::to_string(i); }

void messageProps(long i, const std::vector<ULONG>& named, Message& m) {
  m.subject = subjectOf(i);
  m.body = "Agenda for meeting " + std::to_string(i) + ": " + std::string(240, 'x');
  m.location = "Room " + std::to_string(i % 40);
  m.sender = "Aino Virtanen";
  m.email = "aino@example.com";
  m.topic = m.subject;
  m.prefix = "";
  m.blob.assign(80, char(i & 0x7F));
  m.kw0 = "Work";
  m.kw1 = "Project " + std::to_string(i % 7);
  m.keywords[0] = m.kw0.data();
  m.keywords[1] = m.kw1.data();
  auto text = [](ULONG tag, std::string& s) {
    SPropValue v = prop(tag);
    v.Value.lpszA = s.data();
    return v;
  };
  auto number = [](ULONG tag, LONG n) {
    SPropValue v = prop(tag);
    v.Value.l = n;
    return v;
  };
  auto flag = [](ULONG tag, bool b) {
    SPropValue v = prop(tag);
    v.Value.b = b;
    return v;
  };
  auto time = [](ULONG tag, std::int64_t t) {
    SPropValue v = prop(tag);
    v.Value.ft = fileTime(t);
    return v;
  };
  static std::string cls = "IPM.Appointment", smtp = "SMTP";
  std::int64_t start = startOf(i);
  m.props = {
      text(PR_MESSAGE_CLASS, cls),
      text(PR_SUBJECT, m.subject),
      text(PR_BODY, m.body),
      number(PR_IMPORTANCE, LONG(i % 3)),
      number(PR_SENSITIVITY, 0),
      number(PR_PRIORITY, 0),
      time(PR_START_DATE, start),
      time(PR_END_DATE, start + kHour),
      text(PR_SENT_REPRESENTING_NAME, m.sender),
      text(PR_SENT_REPRESENTING_EMAIL_ADDRESS, m.email),
      text(PR_SENT_REPRESENTING_ADDRTYPE, smtp),
      text(PR_CONVERSATION_TOPIC, m.topic),
      flag(PR_RESPONSE_REQUESTED, true),
      text(PR_SUBJECT_PREFIX, m.prefix),
      time(PR_CLIENT_SUBMIT_TIME, start - kHour),
      time(named[0], start),
      time(named[1], start + kHour),
      text(named[2], m.location),
      number(named[3], 2),
      number(named[4], 60),
      flag(named[5], false),
      prop(named[6]),
      flag(named[7], false),
      number(named[8], 0),
      number(named[9], 0),
      number(named[10], 15),
      flag(named[11], true),
      time(named[12], start - 15 * 600000000ll),
      flag(named[13], false),
      prop(named[14]),
  };
  m.props[21].Value.bin.cb = ULONG(m.blob.size());
  m.props[21].Value.bin.lpb = reinterpret_cast<LPBYTE>(m.blob.data());
  m.props[29].Value.MVszA.cValues = 2;
  m.props[29].Value.MVszA.lppszA = m.keywords;
}

// ---- Saving through MAPI -------------------------------------------------------------

Ref<IMAPIFolder> newFolder(const std::string& name) {
  Ref<IMAPIFolder> folder;
  std::string n = name;
  check(env().subtree->CreateFolder(FOLDER_GENERIC, n.data(), nullptr, nullptr, OPEN_IF_EXISTS, folder.put()),
        "CreateFolder");
  return folder;
}

void saveMessages(IMAPIFolder* folder, long from, long to) {
  Message m;
  for (long i = from; i < to; ++i) {
    messageProps(i, env().named, m);
    Ref<IMessage> msg;
    check(folder->CreateMessage(nullptr, 0, msg.put()), "CreateMessage");
    check(msg->SetProps(ULONG(m.props.size()), m.props.data(), nullptr), "SetProps");
    check(msg->SaveChanges(0), "SaveChanges");
  }
}

// Rates measured in this run, for the summary.
std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

void BM_SaveMapi(benchmark::State& state) {
  long n = long(state.range(0));
  Env& e = env();
  for (auto _ : state) {
    Ref<IMAPIFolder> folder = newFolder("Saved " + std::to_string(n));
    auto t0 = std::chrono::steady_clock::now();
    saveMessages(folder.get(), 0, n);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rates()["mapi/" + std::to_string(n)] = double(n) / s;
    state.SetIterationTime(s);
    e.filled[n] = std::move(folder);  // the FindRow benchmarks search it
  }
  state.counters["msg/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Saving through raw SQLite -----------------------------------------------------------

// The store's encoding of a value (storedb.cpp): integers as INTEGER, texts
// and binaries as BLOB, multi-valued as a counted BLOB.
void bindValue(sqlite3_stmt* st, int col, const SPropValue& v, std::string& scratch) {
  switch (PROP_TYPE(v.ulPropTag)) {
    case PT_LONG:
      sqlite3_bind_int64(st, col, v.Value.l);
      break;
    case PT_BOOLEAN:
      sqlite3_bind_int64(st, col, v.Value.b ? 1 : 0);
      break;
    case PT_SYSTIME:
      sqlite3_bind_int64(st, col,
                         std::int64_t((std::uint64_t(v.Value.ft.dwHighDateTime) << 32) | v.Value.ft.dwLowDateTime));
      break;
    case PT_STRING8:
      sqlite3_bind_blob(st, col, v.Value.lpszA, int(std::strlen(v.Value.lpszA)), SQLITE_STATIC);
      break;
    case PT_BINARY:
      sqlite3_bind_blob(st, col, v.Value.bin.lpb, int(v.Value.bin.cb), SQLITE_STATIC);
      break;
    case PT_MV_STRING8: {
      scratch.clear();
      auto u32 = [&](std::uint32_t x) {
        for (int k = 0; k < 4; ++k) scratch.push_back(char((x >> (8 * k)) & 0xFF));
      };
      u32(v.Value.MVszA.cValues);
      for (ULONG k = 0; k < v.Value.MVszA.cValues; ++k) {
        std::size_t len = std::strlen(v.Value.MVszA.lppszA[k]);
        u32(std::uint32_t(len));
        scratch.append(v.Value.MVszA.lppszA[k], len);
      }
      sqlite3_bind_blob(st, col, scratch.data(), int(scratch.size()), SQLITE_STATIC);
      break;
    }
    default:
      sqlite3_bind_null(st, col);
  }
}

using bench::fnv;  // the store's value hash

class RawStore {
 public:
  explicit RawStore(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    for (const char* sql : {
             "PRAGMA journal_mode=WAL",
             "PRAGMA synchronous=NORMAL",
             "CREATE TABLE objects(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, parent INTEGER NOT NULL,"
             " num INTEGER NOT NULL DEFAULT 0, version INTEGER NOT NULL DEFAULT 0)",
             "CREATE INDEX objects_parent ON objects(parent, kind, num)",
             "CREATE TABLE props(obj INTEGER NOT NULL, tag INTEGER NOT NULL, value, hash INTEGER,"
             " PRIMARY KEY(obj, tag)) WITHOUT ROWID",
             "CREATE INDEX props_hash ON props(tag, hash) WHERE hash IS NOT NULL",
         })
      exec(sql);
    sqlite3_prepare_v2(db_, "INSERT INTO objects(kind, parent, num, version) VALUES(?1, ?2, 0, 1)", -1, &object_,
                       nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO props(obj, tag, value, hash) VALUES(?1, ?2, ?3, ?4)", -1, &prop_, nullptr);
    sqlite3_prepare_v2(db_, "BEGIN IMMEDIATE", -1, &begin_, nullptr);
    sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, nullptr);
  }
  ~RawStore() {
    for (sqlite3_stmt* st : {object_, prop_, begin_, commit_}) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  void save(const Message& m) {
    run(begin_);
    sqlite3_bind_int64(object_, 1, MAPI_MESSAGE);
    sqlite3_bind_int64(object_, 2, 4);
    run(object_);
    std::int64_t id = sqlite3_last_insert_rowid(db_);
    std::string scratch;
    for (const SPropValue& v : m.props) {
      sqlite3_bind_int64(prop_, 1, id);
      sqlite3_bind_int64(prop_, 2, std::int64_t(v.ulPropTag));
      bindValue(prop_, 3, v, scratch);
      // The store hashes its searchable tags, which a new store has for the class and subject.
      if (v.ulPropTag == PR_SUBJECT || v.ulPropTag == PR_MESSAGE_CLASS)
        sqlite3_bind_int64(prop_, 4, fnv(v.Value.lpszA, std::strlen(v.Value.lpszA)));
      else
        sqlite3_bind_null(prop_, 4);
      run(prop_);
    }
    run(commit_);
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  }
  void run(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) fail();
    sqlite3_reset(st);
  }
  [[noreturn]] void fail() {
    std::fprintf(stderr, "mapi_bench: raw SQLite: %s\n", sqlite3_errmsg(db_));
    std::exit(1);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *object_ = nullptr, *prop_ = nullptr, *begin_ = nullptr, *commit_ = nullptr;
};

void BM_SaveRawSqlite(benchmark::State& state) {
  long n = long(state.range(0));
  Env& e = env();
  for (auto _ : state) {
    RawStore raw(e.dir / ("raw-" + std::to_string(n) + ".db"));
    Message m;
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
      messageProps(i, e.named, m);
      raw.save(m);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rates()["raw/" + std::to_string(n)] = double(n) / s;
    state.SetIterationTime(s);
  }
  state.counters["msg/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- FindRow ---------------------------------------------------------------------------------

// The folders searched, filled before the first search so that every size
// is searched in the same store (its file size, not the folder's, decides
// how much of it the page cache holds).
constexpr long kFindSizes[] = {1000, 10000, 100000};

IMAPIFolder* fill(long n) {
  Env& e = env();
  auto it = e.filled.find(n);
  if (it != e.filled.end()) return it->second.get();
  Ref<IMAPIFolder> folder = newFolder("Find " + std::to_string(n));
  saveMessages(folder.get(), 0, n);
  return (e.filled[n] = std::move(folder)).get();
}

IMAPIFolder* folderWith(long n) {
  for (long size : kFindSizes) fill(size);
  return fill(n);
}

std::map<std::string, double>& lookups() {
  static std::map<std::string, double> l;
  return l;
}

void findRow(benchmark::State& state, bool hit) {
  long n = long(state.range(0));
  IMAPIFolder* folder = folderWith(n);
  Ref<IMAPITable> table;
  check(folder->GetContentsTable(0, table.put()), "GetContentsTable");
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_SUBJECT}};
  check(table->SetColumns(columns.get(), 0), "SetColumns");
  std::mt19937 random(7);
  SPropValue subject = prop(PR_SUBJECT), start = prop(env().named[0]);
  std::string text;
  SRestriction terms[2]{};
  for (int k = 0; k < 2; ++k) {
    terms[k].rt = RES_PROPERTY;
    terms[k].res.resProperty.relop = RELOP_EQ;
  }
  terms[0].res.resProperty.ulPropTag = PR_SUBJECT;
  terms[0].res.resProperty.lpProp = &subject;
  terms[1].res.resProperty.ulPropTag = start.ulPropTag;
  terms[1].res.resProperty.lpProp = &start;
  SRestriction both{};
  both.rt = RES_AND;
  both.res.resAnd.cRes = 2;
  both.res.resAnd.lpRes = terms;
  auto aim = [&](long i) {
    text = subjectOf(i);
    subject.Value.lpszA = text.data();
    // A miss: the subject of message i with a start no message has.
    start.Value.ft = fileTime(startOf(i) + (hit ? 0 : kHour / 2));
  };
  // The first search on a tag may prepare the store for it; that is not a lookup.
  aim(0);
  table->FindRow(&both, BOOKMARK_BEGINNING, 0);
  for (auto _ : state) {
    aim(long(random() % std::uint32_t(n)));
    HRESULT hr = table->FindRow(&both, BOOKMARK_BEGINNING, 0);
    if (hit ? hr != S_OK : hr != MAPI_E_NOT_FOUND) {
      state.SkipWithError("FindRow gave the wrong answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The same two index lookups as raw SQL on the store's own file, through a
// connection of its own: what the lookup costs without MAPI around it.
class RawLookup {
 public:
  RawLookup(const std::filesystem::path& file, const std::string& folderName) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* folder = nullptr;
    sqlite3_prepare_v2(db_,
                       "SELECT p.obj FROM props p JOIN objects o ON o.id = p.obj"
                       " WHERE p.tag = ?1 AND p.value = ?2 AND o.kind = ?3",
                       -1, &folder, nullptr);
    sqlite3_bind_int64(folder, 1, PR_DISPLAY_NAME);
    sqlite3_bind_blob(folder, 2, folderName.data(), int(folderName.size()), SQLITE_STATIC);
    sqlite3_bind_int64(folder, 3, MAPI_FOLDER);
    if (sqlite3_step(folder) == SQLITE_ROW) folderId_ = sqlite3_column_int64(folder, 0);
    sqlite3_finalize(folder);
    sqlite3_prepare_v2(db_,
                       "SELECT p.obj FROM props p JOIN objects o ON o.id = p.obj"
                       " WHERE p.tag = ?1 AND p.hash = ?2 AND p.value = ?3 AND o.parent = ?4 AND o.kind = ?5"
                       " ORDER BY p.obj",
                       -1, &find_, nullptr);
  }
  ~RawLookup() {
    sqlite3_finalize(find_);
    sqlite3_close(db_);
  }
  bool ok() const { return folderId_ != 0 && find_ != nullptr; }

  // Messages of the folder with this subject and start, as lookupEq and
  // the intersection of its results find them.
  std::size_t find(const std::string& subject, std::int64_t start) {
    std::vector<std::int64_t> a = ids(PR_SUBJECT, fnv(subject.data(), subject.size()), [&](sqlite3_stmt* st) {
      sqlite3_bind_blob(st, 3, subject.data(), int(subject.size()), SQLITE_STATIC);
    });
    std::vector<std::int64_t> b =
        ids(env().named[0], fnv(&start, sizeof start), [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 3, start); });
    std::vector<std::int64_t> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both.size();
  }

 private:
  template <class Bind>
  std::vector<std::int64_t> ids(ULONG tag, std::int64_t hash, Bind bind) {
    std::vector<std::int64_t> out;
    sqlite3_bind_int64(find_, 1, tag);
    sqlite3_bind_int64(find_, 2, hash);
    bind(find_);
    sqlite3_bind_int64(find_, 4, folderId_);
    sqlite3_bind_int64(find_, 5, MAPI_MESSAGE);
    while (sqlite3_step(find_) == SQLITE_ROW) out.push_back(sqlite3_column_int64(find_, 0));
    sqlite3_reset(find_);
    return out;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  std::int64_t folderId_ = 0;
};

void BM_FindRawSqlite(benchmark::State& state) {
  long n = long(state.range(0));
  folderWith(n);
  // The MAPI search made the start searchable; the raw one reads the same index.
  Ref<IMAPITable> table;
  check(folderWith(n)->GetContentsTable(0, table.put()), "GetContentsTable");
  SPropValue start = prop(env().named[0]);
  start.Value.ft = fileTime(startOf(0));
  SRestriction r{};
  r.rt = RES_PROPERTY;
  r.res.resProperty.relop = RELOP_EQ;
  r.res.resProperty.ulPropTag = start.ulPropTag;
  r.res.resProperty.lpProp = &start;
  table->FindRow(&r, BOOKMARK_BEGINNING, 0);
  mapi::ProfileInfo profile;
  check(mapi::GetProfile("", profile), "GetProfile");
  LPSPropValue name = nullptr;
  check(HrGetOneProp(folderWith(n), PR_DISPLAY_NAME, &name), "GetProps");
  RawLookup raw(profile.stores.at(0).file, name->Value.lpszA);
  MAPIFreeBuffer(name);
  if (!raw.ok()) {
    state.SkipWithError("the raw lookup found no folder");
    return;
  }
  std::mt19937 random(7);
  for (auto _ : state) {
    long i = long(random() % std::uint32_t(n));
    if (raw.find(subjectOf(i), startOf(i)) != 1) {
      state.SkipWithError("the raw lookup gave the wrong answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FindRowHit(benchmark::State& state) { findRow(state, true); }
void BM_FindRowMiss(benchmark::State& state) { findRow(state, false); }

BENCHMARK(BM_SaveMapi)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveRawSqlite)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRowHit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRowMiss)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRawSqlite)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Collects each FindRow benchmark's time per lookup for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.benchmark_name().rfind("BM_Find", 0) == 0 && !r.error_occurred)
        lookups()[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nSummary (one SaveChanges / one transaction per message of 30 properties)\n");
  for (long n : {10000L, 100000L}) {
    auto m = rates().find("mapi/" + std::to_string(n)), r = rates().find("raw/" + std::to_string(n));
    if (m == rates().end() || r == rates().end()) continue;
    std::printf("  %6ld messages: MAPI %8.0f msg/s, raw SQLite %8.0f msg/s, ratio %.2f (target >= 0.50)\n", n,
                m->second, r->second, m->second / r->second);
  }
  for (const auto& [name, us] : lookups()) std::printf("  %-24s %8.1f us per lookup\n", name.c_str(), us);
  delete &env();
  return 0;
}
