// The store file. Schema (version 1):
//
//   meta(key TEXT PRIMARY KEY, value)            schema, uid, display_name,
//                                                root, subtree, wastebasket
//   objects(id INTEGER PRIMARY KEY, kind, parent, num, version)
//       index objects_parent(parent, kind, num)  children of an object
//   props(obj, tag, value, hash, PRIMARY KEY(obj, tag)) WITHOUT ROWID
//       index props_hash(tag, hash) WHERE hash IS NOT NULL   equality search
//   searchable(tag INTEGER PRIMARY KEY)          tags whose rows carry a hash
//   names(id INTEGER PRIMARY KEY, guid, kind, lid, name, UNIQUE(guid, kind, lid, name))
//
// Object 1 is the store itself; the root folder, the IPM subtree and the
// wastebasket are named in meta. A message's properties are one range of
// the props primary key, so opening it is one query. Column value by type:
//   PT_SHORT, PT_LONG, PT_BOOLEAN, PT_I8, PT_SYSTIME, PT_CURRENCY  INTEGER
//   PT_FLOAT, PT_DOUBLE, PT_APPTIME                                  REAL
//   PT_STRING8, PT_UNICODE (UTF-16 units), PT_BINARY, PT_CLSID       BLOB
//   multi-valued: BLOB  = count u32, then per element
//                 numbers: 8 bytes (int64 or double bits), little-endian
//                 bytes:   length u32, the bytes
// hash is FNV-1a over the same bytes (SQL function pnhash), so an equality
// search reads only the index entries of one value. Only searchable tags
// carry a hash: indexing every property would touch one index page per
// property at each save. A tag becomes searchable (and its existing rows
// get their hash) the first time a restriction asks for it; until then, or
// in a read-only store, the search reads the folder's rows by primary key.
// index entries of one value. Every statement binds its values; none is
// ever built from data or names.
#include "storedb.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

#include <unistd.h>

namespace mapi::detail {
namespace {

// Reads and writes a message store held in one SQLite database, giving its callers objects,
// property bags and MAPI result codes. StoreDb::open hands out one shared connection per path and
// process, and load fills the in-memory copies of the names and the searchable tags. SQL runs
// through Query, which borrows a cached statement, binds values in their column form and resets it
// when it leaves scope. Writes belong between Transaction::begin and commit, since the write
// methods open no transaction themselves; makeSearchable and idsFromNames are the exceptions. The
// outermost commit tells the listeners, and its rollback rereads the names.
constexpr int kSchemaVersion = 1;
// How long SQLite waits for a lock held by another connection before the call fails, which result
// turns into MAPI_E_BUSY.
constexpr int kBusyWaitMs = 5000;

// ---- Column encoding ---------------------------------------------------------

enum class Storage { kInteger, kReal, kBytes };

// Picks the column form from the base type, so callers strip MV_FLAG first. bindValue,
// Query::value, hashOf and the multi-value coder share this choice; a type moved to another class
// here would make rows already written unreadable.
Storage storageOf(ULONG base) {
  switch (base) {
    case PT_FLOAT:
    case PT_DOUBLE:
    case PT_APPTIME: return Storage::kReal;
    case PT_STRING8:
    case PT_UNICODE:
    case PT_BINARY:
    case PT_CLSID: return Storage::kBytes;
    default: return Storage::kInteger;
  }
}

void putU32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(char((v >> (8 * k)) & 0xFF));
}
void putU64(std::string& out, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) out.push_back(char((v >> (8 * k)) & 0xFF));
}

// Packs a multi-valued property into one blob. Two PT_LONG elements give 4 count bytes plus 8 for
// each number, 20 bytes in all; integers take 8 bytes whatever their declared width. The elements'
// own tags are not written, so decodeMulti rebuilds them from the property's tag.
std::string encodeMulti(const Value& v) {
  ULONG base = v.type() & ~MV_FLAG;
  std::string out;
  putU32(out, std::uint32_t(v.mv.size()));
  for (const Value& e : v.mv) {
    switch (storageOf(base)) {
      case Storage::kInteger: putU64(out, std::uint64_t(e.i)); break;
      case Storage::kReal: {
        std::uint64_t bits;
        // The double is carried as its bit pattern, so it comes back unchanged.
        std::memcpy(&bits, &e.d, 8);
        putU64(out, bits);
        break;
      }
      case Storage::kBytes:
        putU32(out, std::uint32_t(e.s.size()));
        out += e.s;
        break;
    }
  }
  return out;
}

// Reverses encodeMulti over n stored bytes and gives false when they do not fit the layout. On
// false, out may be partly filled and must be dropped. A null p comes with n of 0 and fails at the
// first length check before anything is read.
bool decodeMulti(ULONG tag, const unsigned char* p, size_t n, Value& out) {
  ULONG base = PROP_TYPE(tag) & ~MV_FLAG;
  size_t at = 0;
  // The two readers below do no bounds check, so need must be asked before each of them is called.
  auto need = [&](size_t k) { return at + k <= n; };
  auto u32 = [&] {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | p[at + k];
    at += 4;
    return v;
  };
  auto u64 = [&] {
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[at + k];
    at += 8;
    return v;
  };
  if (!need(4)) return false;
  std::uint32_t count = u32();
  // An element takes at least 4 bytes, so a count above the byte length cannot be right. Checking
  // first keeps a damaged count from making resize ask for a huge amount of memory.
  if (count > n) return false;
  out.mv.resize(count);
  for (Value& e : out.mv) {
    e.tag = PROP_TAG(base, 0);
    switch (storageOf(base)) {
      case Storage::kInteger:
        if (!need(8)) return false;
        e.i = std::int64_t(u64());
        break;
      case Storage::kReal: {
        if (!need(8)) return false;
        std::uint64_t bits = u64();
        std::memcpy(&e.d, &bits, 8);
        break;
      }
      case Storage::kBytes: {
        if (!need(4)) return false;
        std::uint32_t len = u32();
        if (!need(len)) return false;
        e.s.assign(reinterpret_cast<const char*>(p + at), len);
        at += len;
        break;
      }
    }
  }
  // Bytes left over also mean a damaged value. For two numbers in 20 bytes, at goes 4, 12, 20 and
  // the result is true; with 21 bytes it is false.
  return at == n;
}

// Hashes are kept in the file, so changing the seed, the multiplier or the xor-then-multiply order
// would stop existing rows from matching new searches. With n of 0 the loop does not run and the
// seed is returned, so a null pointer is fine for an empty value.
std::uint64_t fnv(const void* data, size_t n, std::uint64_t h = 1469598103934665603ull) {
  auto p = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < n; ++k) {
    h ^= p[k];
    h *= 1099511628211ull;
  }
  return h;
}

// Must hash the same bytes that pnhashFunction sees in the column: the 8 bytes of the integer or
// double, the raw bytes, or the encodeMulti blob. If the two differ, rows hashed by makeSearchable
// are not found by lookupEq.
std::int64_t hashOf(const Value& v) {
  ULONG type = v.type();
  if (type & MV_FLAG) {
    std::string enc = encodeMulti(v);
    return std::int64_t(fnv(enc.data(), enc.size()));
  }
  switch (storageOf(type)) {
    case Storage::kInteger: return std::int64_t(fnv(&v.i, sizeof v.i));
    case Storage::kReal: return std::int64_t(fnv(&v.d, sizeof v.d));
    default: return std::int64_t(fnv(v.s.data(), v.s.size()));
  }
}

// Values that are never stored: no value, or structure rather than data.
bool storable(const Value& v) {
  ULONG t = v.type();
  return t != PT_ERROR && t != PT_NULL && t != PT_OBJECT && t != PT_UNSPECIFIED;
}

// ---- The process's open stores -------------------------------------------------

// A connection is shared inside one process only: a child made by fork
// must open its own (SQLite connections do not survive a fork).
struct Registered {
  pid_t pid;
  std::weak_ptr<StoreDb> db;
};
// Guards registry(). StoreDb::open holds it while loading and ~StoreDb takes it, so a StoreDb must
// not be destroyed by a thread that already holds it.
std::mutex g_registryMutex;
std::unordered_map<std::string, Registered>& registry() {
  static std::unordered_map<std::string, Registered> r;
  return r;
}

// Gives the registry key, so that two spellings of one path share a connection. The weak form also
// accepts a file that does not exist yet, as create needs. If resolving fails, the path is used as
// given.
std::string canonicalPath(const std::filesystem::path& file) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(file, ec);
  return ec ? file.string() : c.string();
}

}  // namespace

// A prepared statement of the connection's cache, reset when it goes.
class Query {
 public:
  Query(StoreDb& db, const char* sql) : stmt_(db.prepare(sql)) {}
  ~Query() {
    if (stmt_) {
      // Reset ends the statement, so a SELECT left half read no longer holds its read position
      // open.
      sqlite3_reset(stmt_);
      // Reset alone keeps the old bindings. The INSERTs into props leave parameter 4 unbound for
      // tags that are not searchable, and it must then be NULL rather than the hash of an earlier
      // row.
      sqlite3_clear_bindings(stmt_);
    }
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Query& bind(int k, std::int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, k, v);
    return *this;
  }
  Query& bindBlob(int k, const std::string& bytes) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. That is needed because callers pass
    // temporaries, such as the result of encodeMulti, which are gone before step runs. An empty
    // string binds as an empty blob, not as NULL, because data() is not null.
    if (stmt_) sqlite3_bind_blob(stmt_, k, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& bindText(int k, const std::string& text) {
    if (stmt_) sqlite3_bind_text(stmt_, k, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& bindValue(int k, const Value& v) {
    if (!stmt_) return *this;
    ULONG type = v.type();
    if (type & MV_FLAG) return bindBlob(k, encodeMulti(v));
    switch (storageOf(type)) {
      case Storage::kInteger: sqlite3_bind_int64(stmt_, k, v.i); break;
      case Storage::kReal: sqlite3_bind_double(stmt_, k, v.d); break;
      case Storage::kBytes: bindBlob(k, v.s); break;
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // For statements whose rows do not matter; a returned row counts as success.
  HRESULT run() {
    int rc = step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? S_OK : StoreDb::result(rc);
  }
  std::int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string bytes(int col) {
    // The blob is fetched before its length, the order SQLite advises, since fetching may convert
    // the value. SQLite gives a null pointer for an empty blob as well as for NULL, so both become
    // an empty string.
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, size_t(n)) : std::string();
  }
  // The value of column col for a property of this tag; false when the
  // stored bytes do not decode (a damaged row is skipped, not trusted).
  bool value(int col, ULONG tag, Value& out) {
    out = Value{};
    out.tag = tag;
    ULONG type = PROP_TYPE(tag);
    if (!isKnownType(type)) return false;
    if (type & MV_FLAG) {
      auto p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
      int n = sqlite3_column_bytes(stmt_, col);
      return decodeMulti(tag, p, size_t(n), out);
    }
    switch (storageOf(type)) {
      case Storage::kInteger: out.i = sqlite3_column_int64(stmt_, col); return true;
      case Storage::kReal: out.d = sqlite3_column_double(stmt_, col); return true;
      // A PT_CLSID value is later read as a GUID, so a blob of another size is refused here.
      case Storage::kBytes: out.s = bytes(col); return type != PT_CLSID || out.s.size() == sizeof(GUID);
    }
    return false;
  }

 private:
  friend HRESULT loadObject(StoreDb&, std::int64_t, ObjInfo&, ULONG&, PropBag&);
  sqlite3_stmt* stmt_;
};

// Maps an SQLite code to a MAPI one. The mask drops the extended part: SQLITE_BUSY_SNAPSHOT is
// 517, or 2 * 256 + 5, and 517 & 0xFF is 5, SQLITE_BUSY. A plain SQLITE_ERROR, such as a missing
// table, ends in MAPI_E_CALL_FAILED, which load relies on.
HRESULT StoreDb::result(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return S_OK;
    case SQLITE_NOMEM: return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL: return MAPI_E_NOT_ENOUGH_DISK;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return MAPI_E_NO_ACCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return MAPI_E_BUSY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT: return MAPI_E_CORRUPT_STORE;
    case SQLITE_IOERR:
    case SQLITE_PROTOCOL: return MAPI_E_DISK_ERROR;
    case SQLITE_CANTOPEN: return MAPI_E_NOT_FOUND;
    case SQLITE_TOOBIG: return MAPI_E_TOO_BIG;
    case SQLITE_CONSTRAINT: return MAPI_E_COLLISION;
    default: return MAPI_E_CALL_FAILED;
  }
}

// Returns the connection's statement for this SQL, preparing it at first use. The cache owns it
// and ~StoreDb finalizes it, so callers only reset it. A failure is not cached, so the next call
// tries again; the reason stays in sqlite3_errcode until another call on the connection.
sqlite3_stmt* StoreDb::prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

HRESULT StoreDb::exec(const char* sql) { return result(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

StoreDb::~StoreDb() {
  // Statements go first, because sqlite3_close refuses to close a connection that still has
  // unfinalized ones.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close(db_);
  std::lock_guard lock(g_registryMutex);
  auto it = registry().find(path_);
  // Another thread may have opened the path again between the last release and this lock. The
  // entry then points at a living store and must stay, so only an expired one is erased.
  if (it != registry().end() && it->second.db.expired()) registry().erase(it);
}

// Tells whether SQLite could open the main database for writing. A request for read-write access
// falls back to read-only on a write-protected file, so open can succeed and this still be true.
bool StoreDb::readOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

namespace {

// pnhash(value): the hash that hashOf gives the value stored in the column.
void pnhashFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
      std::int64_t i = sqlite3_value_int64(v);
      sqlite3_result_int64(ctx, std::int64_t(fnv(&i, sizeof i)));
      return;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(v);
      sqlite3_result_int64(ctx, std::int64_t(fnv(&d, sizeof d)));
      return;
    }
    case SQLITE_NULL: sqlite3_result_null(ctx); return;
    default: {
      const void* p = sqlite3_value_blob(v);
      int n = sqlite3_value_bytes(v);
      sqlite3_result_int64(ctx, std::int64_t(fnv(p, size_t(n))));
      return;
    }
  }
}

HRESULT openConnection(const std::string& path, int flags, sqlite3** out) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so two threads must not
  // use it at the same time.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually gives back a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    return StoreDb::result(rc);
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, kBusyWaitMs);
  sqlite3_create_function(db, "pnhash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, pnhashFunction, nullptr,
                          nullptr);
  *out = db;
  return S_OK;
}

void applyPragmas(sqlite3* db) {
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, storeSyncFull() ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr, nullptr,
               nullptr);
}

}  // namespace

HRESULT StoreDb::open(const std::filesystem::path& file, std::shared_ptr<StoreDb>& out) {
  std::string path = canonicalPath(file);
  // Declared before the lock: a store that fails to load is destroyed after
  // the lock is given back, since its destructor takes the lock too.
  std::shared_ptr<StoreDb> db;
  std::lock_guard lock(g_registryMutex);
  // An entry from another pid was inherited through fork. It is passed over, and the new
  // connection below replaces it.
  if (auto it = registry().find(path); it != registry().end() && it->second.pid == ::getpid())
    if (auto existing = it->second.db.lock()) {
      out = existing;
      return S_OK;
    }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return MAPI_E_NOT_FOUND;
  db.reset(new StoreDb());
  db->path_ = path;
  if (HRESULT hr = openConnection(path, SQLITE_OPEN_READWRITE, &db->db_); hr != S_OK) return hr;
  if (!db->readOnly()) applyPragmas(db->db_);
  if (HRESULT hr = db->load(); hr != S_OK) return hr;
  // Registered only after load succeeded, so no other caller is given a store that is half loaded.
  registry()[path] = Registered{::getpid(), db};
  out = db;
  return S_OK;
}

// Reads meta, the searchable tags and the names into memory. A missing schema, root or subtree
// entry, or a uid of the wrong length, gives MAPI_E_CORRUPT_STORE; another schema number gives
// MAPI_E_VERSION. A missing wastebasket is let through.
HRESULT StoreDb::load() {
  Query q(*this, "SELECT key, value FROM meta");
  if (!q.ok()) {
    // Taken right away, because a later SQLite call on this connection would overwrite the error
    // code.
    int rc = sqlite3_errcode(db_);
    HRESULT hr = result(rc);
    // A file without our tables is not a store of ours.
    return hr == MAPI_E_CALL_FAILED || hr == S_OK ? MAPI_E_CORRUPT_STORE : hr;
  }
  std::int64_t schema = 0;
  std::string uid;
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    std::string key = q.bytes(0);
    if (key == "schema") schema = q.integer(1);
    else if (key == "uid") uid = q.bytes(1);
    else if (key == "display_name") displayName_ = q.bytes(1);
    else if (key == "root") rootId_ = q.integer(1);
    else if (key == "subtree") subtreeId_ = q.integer(1);
    else if (key == "wastebasket") wastebasketId_ = q.integer(1);
  }
  if (rc != SQLITE_DONE) return result(rc);
  if (schema == 0 || uid.size() != sizeof uid_.ab || rootId_ <= 0 || subtreeId_ <= 0) return MAPI_E_CORRUPT_STORE;
  if (schema != kSchemaVersion) return MAPI_E_VERSION;
  std::memcpy(uid_.ab, uid.data(), sizeof uid_.ab);
  if (HRESULT hr = loadSearchable(); hr != S_OK) return hr == MAPI_E_CALL_FAILED ? MAPI_E_CORRUPT_STORE : hr;
  if (HRESULT hr = loadNames(); hr != S_OK) return hr;
  Query v(*this, "PRAGMA data_version");
  // The starting point for Transaction::begin, which rereads the names and tags once this number
  // has moved.
  if (v.step() == SQLITE_ROW) metaVersion_ = v.integer(0);
  return S_OK;
}

// Builds a new store in one transaction and closes it again; callers then use open. An existing
// file gives MAPI_E_COLLISION and is left alone. The result of making the parent directories is
// not checked, because opening the file fails if they are missing.
HRESULT StoreDb::create(const std::filesystem::path& file, const std::string& displayName, bool standardFolders,
                        MAPIUID& uid) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return MAPI_E_COLLISION;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::random_device rd;
  for (auto& b : uid.ab) b = BYTE(rd());

  std::shared_ptr<StoreDb> db(new StoreDb());
  db->path_ = canonicalPath(file);
  if (HRESULT hr = openConnection(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db->db_); hr != S_OK)
    return hr;
  applyPragmas(db->db_);
  static const char* kSchema[] = {
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID",
      "CREATE TABLE objects(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, parent INTEGER NOT NULL,"
      " num INTEGER NOT NULL DEFAULT 0, version INTEGER NOT NULL DEFAULT 0)",
      "CREATE INDEX objects_parent ON objects(parent, kind, num)",
      "CREATE TABLE props(obj INTEGER NOT NULL, tag INTEGER NOT NULL, value, hash INTEGER,"
      " PRIMARY KEY(obj, tag)) WITHOUT ROWID",
      "CREATE INDEX props_hash ON props(tag, hash) WHERE hash IS NOT NULL",
      "CREATE TABLE searchable(tag INTEGER PRIMARY KEY)",
      "CREATE TABLE names(id INTEGER PRIMARY KEY, guid BLOB NOT NULL, kind INTEGER NOT NULL,"
      " lid INTEGER NOT NULL, name BLOB NOT NULL, UNIQUE(guid, kind, lid, name))",
  };
  HRESULT hr = S_OK;
  {
    Transaction tx(*db);
    if ((hr = tx.begin()) != S_OK) goto failed;
    for (const char* sql : kSchema)
      if ((hr = db->exec(sql)) != S_OK) goto failed;
    // These tags are marked before any folder is written, so replaceProps finds them in
    // searchable_ and stores a hash with the first rows. Marked later, those rows would lack the
    // hash and equality searches would miss them.
    for (ULONG tag : {PR_SUBJECT, PR_MESSAGE_CLASS, PR_DISPLAY_NAME, PR_CONTAINER_CLASS}) {
      Query q(*db, "INSERT INTO searchable(tag) VALUES(?1)");
      q.bind(1, tag);
      if ((hr = q.run()) != S_OK) goto failed;
      db->searchable_.insert(tag);
    }
    std::int64_t store = 0, root = 0, subtree = 0, waste = 0;
    // This is the first row in an empty table, so the store gets id 1. Its parent is 0, which no
    // object has.
    if ((hr = db->insertObject(MAPI_STORE, 0, 0, store)) != S_OK) goto failed;
    // Adds one folder with its name and, when cls is not null, its container class, and gives back
    // the new id for use as a parent.
    auto folder = [&](std::int64_t parent, const std::string& name, const char* cls, std::int64_t& id) {
      HRESULT r = db->insertObject(MAPI_FOLDER, parent, 0, id);
      if (r != S_OK) return r;
      PropBag props;
      props[PROP_ID(PR_DISPLAY_NAME)] = stringValue(PR_DISPLAY_NAME, name);
      if (cls) props[PROP_ID(PR_CONTAINER_CLASS)] = stringValue(PR_CONTAINER_CLASS, cls);
      return db->replaceProps(id, props);
    };
    if ((hr = folder(store, "Root", nullptr, root)) != S_OK) goto failed;
    if ((hr = folder(root, "Top of " + displayName, nullptr, subtree)) != S_OK) goto failed;
    {
      struct Standard {
        const char* name;
        const char* cls;
      };
      static const Standard kStandard[] = {{"Calendar", "IPF.Appointment"}, {"Contacts", "IPF.Contact"},
                                           {"Tasks", "IPF.Task"},          {"Notes", "IPF.StickyNote"},
                                           {"Inbox", "IPF.Note"}};
      std::int64_t id = 0;
      if (standardFolders)
        for (const Standard& s : kStandard)
          if ((hr = folder(subtree, s.name, s.cls, id)) != S_OK) goto failed;
    }
    if ((hr = folder(subtree, "Deleted Items", "IPF.Note", waste)) != S_OK) goto failed;
    {
      PropBag storeProps;
      storeProps[PROP_ID(PR_DISPLAY_NAME)] = stringValue(PR_DISPLAY_NAME, displayName);
      if ((hr = db->replaceProps(store, storeProps)) != S_OK) goto failed;
    }
    struct Meta {
      const char* key;
      std::int64_t n;
    };
    for (Meta m : {Meta{"schema", kSchemaVersion}, Meta{"root", root}, Meta{"subtree", subtree},
                   Meta{"wastebasket", waste}}) {
      Query q(*db, "INSERT INTO meta(key, value) VALUES(?1, ?2)");
      q.bindText(1, m.key).bind(2, m.n);
      if ((hr = q.run()) != S_OK) goto failed;
    }
    {
      Query q(*db, "INSERT INTO meta(key, value) VALUES('uid', ?1)");
      q.bindBlob(1, uidBytes(uid));
      if ((hr = q.run()) != S_OK) goto failed;
    }
    {
      Query q(*db, "INSERT INTO meta(key, value) VALUES('display_name', ?1)");
      q.bindText(1, displayName);
      if ((hr = q.run()) != S_OK) goto failed;
    }
    if ((hr = tx.commit()) != S_OK) goto failed;
    return S_OK;
  }
// A jump here leaves the block above, so the Transaction has already rolled back while db was
// still alive. The connection is then closed before the file is removed.
failed:
  db.reset();
  std::filesystem::remove(file, ec);
  return hr;
}

// ---- Transactions ------------------------------------------------------------

HRESULT StoreDb::Transaction::begin() {
  if (db_.txDepth_ > 0) {  // nested: part of the enclosing transaction
    ++db_.txDepth_;
    open_ = true;
    return S_OK;
  }
  if (db_.readOnly()) return MAPI_E_NO_ACCESS;
  // IMMEDIATE takes the write lock now, so any waiting happens here and not at the first write. It
  // also means that what is read inside the transaction cannot be changed by another process
  // before the commit.
  HRESULT hr = db_.exec("BEGIN IMMEDIATE");
  if (hr != S_OK) return hr;
  db_.txDepth_ = 1;
  open_ = true;
  // Another process may have named properties or made tags searchable.
  Query v(db_, "PRAGMA data_version");
  // Read under the write lock, so no other process can commit between this check and our own
  // writes. A negative metaVersion_ skips the check.
  if (db_.metaVersion_ >= 0 && v.step() == SQLITE_ROW && v.integer(0) != db_.metaVersion_) {
    db_.metaVersion_ = v.integer(0);
    if ((hr = db_.loadNames()) != S_OK || (hr = db_.loadSearchable()) != S_OK) return hr;
  }
  return S_OK;
}

// Ends one level. An inner commit only lowers the depth; the data reaches the file when the
// outermost one commits.
HRESULT StoreDb::Transaction::commit() {
  if (!open_) return MAPI_E_CALL_FAILED;
  if (db_.txDepth_ > 1) {
    --db_.txDepth_;
    open_ = false;
    return S_OK;
  }
  HRESULT hr = db_.exec("COMMIT");
  if (hr != S_OK) return hr;  // the destructor rolls back
  // The transaction is closed before the listeners are told, so a listener may start one of its
  // own.
  db_.txDepth_ = 0;
  open_ = false;
  db_.publish(changes_);
  return S_OK;
}

// Dropping an outermost transaction without commit rolls it back. Dropping a nested one undoes
// nothing, so the code holding the outer transaction must pass the error on and not commit.
StoreDb::Transaction::~Transaction() {
  if (!open_) return;
  if (db_.txDepth_ > 1) {
    --db_.txDepth_;
    return;
  }
  db_.exec("ROLLBACK");
  db_.txDepth_ = 0;
  db_.loadNames();  // names made inside the failed transaction are gone
}

// ---- Reads -----------------------------------------------------------------

HRESULT StoreDb::info(std::int64_t id, ObjInfo& out) {
  Query q(*this, "SELECT kind, parent, num, version FROM objects WHERE id = ?1");
  q.bind(1, id);
  int rc = q.step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return result(rc);
  out = ObjInfo{id, ULONG(q.integer(0)), q.integer(1), ULONG(q.integer(2)), q.integer(3)};
  return S_OK;
}

// Adds the (tag, value) rows of a bound query to out, keyed by property id.
static HRESULT readPropRows(Query& q, PropBag& out) {
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    ULONG tag = ULONG(q.integer(0));
    Value v;
    if (q.value(1, tag, v)) out[PROP_ID(tag)] = std::move(v);
  }
  return rc == SQLITE_DONE ? S_OK : StoreDb::result(rc);
}

HRESULT StoreDb::loadProps(std::int64_t id, PropBag& out) {
  out.clear();
  Query q(*this, "SELECT tag, value FROM props WHERE obj = ?1");
  q.bind(1, id);
  return readPropRows(q, out);
}

// Finds a property whatever its type. A tag is the id in the high 16 bits and the type in the low
// 16, so id 0x0037 covers 0x00370000 to 0x0037FFFF. An absent property gives S_OK and leaves out
// unchanged.
HRESULT StoreDb::loadProp(std::int64_t id, ULONG propId, PropBag& out) {
  Query q(*this, "SELECT tag, value FROM props WHERE obj = ?1 AND tag BETWEEN ?2 AND ?3");
  // Widened to 64 bits before the shift, so ids from 0x8000 up give positive bounds that compare
  // rightly with the stored tags.
  q.bind(1, id).bind(2, std::int64_t(propId) << 16).bind(3, (std::int64_t(propId) << 16) | 0xFFFF);
  return readPropRows(q, out);
}

// Sorted by num, then by id, so children with equal num come in the order of their ids.
HRESULT StoreDb::children(std::int64_t parent, ULONG kind, std::vector<ObjInfo>& out) {
  out.clear();
  Query q(*this, "SELECT id, num, version FROM objects WHERE parent = ?1 AND kind = ?2 ORDER BY num, id");
  q.bind(1, parent).bind(2, kind);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back(ObjInfo{q.integer(0), kind, parent, ULONG(q.integer(1)), q.integer(2)});
  return rc == SQLITE_DONE ? S_OK : result(rc);
}

HRESULT StoreDb::childIds(std::int64_t parent, ULONG kind, std::vector<std::int64_t>& out) {
  out.clear();
  Query q(*this, "SELECT id FROM objects WHERE parent = ?1 AND kind = ?2 ORDER BY id");
  q.bind(1, parent).bind(2, kind);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back(q.integer(0));
  return rc == SQLITE_DONE ? S_OK : result(rc);
}

HRESULT StoreDb::countChildren(std::int64_t parent, ULONG kind, std::int64_t& n) {
  Query q(*this, "SELECT COUNT(*) FROM objects WHERE parent = ?1 AND kind = ?2");
  q.bind(1, parent).bind(2, kind);
  int rc = q.step();
  // COUNT gives a row even when nothing matches, so a parent without children yields 0 and not an
  // error.
  if (rc != SQLITE_ROW) return result(rc);
  n = q.integer(0);
  return S_OK;
}

// Finds the children whose property has exactly this tag, type included, and this value. Both
// branches return the same ids in ascending order; they differ only in the rows they read. The
// first search for a tag may be slow, as it hashes that tag's rows throughout the store.
HRESULT StoreDb::lookupEq(std::int64_t parent, ULONG kind, const Value& v, std::vector<std::int64_t>& out) {
  out.clear();
  if (!searchable_.count(v.tag) && !readOnly()) makeSearchable(v.tag);  // without it: the folder's rows
  int rc;
  if (searchable_.count(v.tag)) {
    // The hash only narrows the search; two values can share one, so the value is compared too.
    // Comparing hash with = also rules out NULL, which lets SQLite use the partial index
    // props_hash.
    Query q(*this,
            "SELECT p.obj FROM props p JOIN objects o ON o.id = p.obj"
            " WHERE p.tag = ?1 AND p.hash = ?2 AND p.value = ?3 AND o.parent = ?4 AND o.kind = ?5"
            " ORDER BY p.obj");
    q.bind(1, v.tag).bind(2, hashOf(v)).bindValue(3, v).bind(4, parent).bind(5, kind);
    while ((rc = q.step()) == SQLITE_ROW) out.push_back(q.integer(0));
  } else {
    Query q(*this,
            "SELECT o.id FROM objects o JOIN props p ON p.obj = o.id AND p.tag = ?1"
            " WHERE o.parent = ?2 AND o.kind = ?3 AND p.value = ?4 ORDER BY o.id");
    q.bind(1, v.tag).bind(2, parent).bind(3, kind).bindValue(4, v);
    while ((rc = q.step()) == SQLITE_ROW) out.push_back(q.integer(0));
  }
  return rc == SQLITE_DONE ? S_OK : result(rc);
}

// Marks the tag and hashes its existing rows in one transaction, so that no process sees the tag
// as searchable while rows still lack their hash.
HRESULT StoreDb::makeSearchable(ULONG tag) {
  Transaction tx(*this);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  // begin may just have reread searchable_. The commit ends a transaction that wrote nothing.
  if (searchable_.count(tag)) return tx.commit();  // another process did it meanwhile
  {
    Query q(*this, "INSERT OR IGNORE INTO searchable(tag) VALUES(?1)");
    q.bind(1, tag);
    if (HRESULT hr = q.run(); hr != S_OK) return hr;
  }
  {
    Query q(*this, "UPDATE props SET hash = pnhash(value) WHERE tag = ?1");
    q.bind(1, tag);
    if (HRESULT hr = q.run(); hr != S_OK) return hr;
  }
  if (HRESULT hr = tx.commit(); hr != S_OK) return hr;
  // Added after the commit, so that a failed attempt leaves lookupEq on its slower branch.
  searchable_.insert(tag);
  return S_OK;
}

HRESULT StoreDb::loadSearchable() {
  searchable_.clear();
  Query q(*this, "SELECT tag FROM searchable");
  if (!q.ok()) return result(sqlite3_errcode(db_));
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) searchable_.insert(ULONG(q.integer(0)));
  return rc == SQLITE_DONE ? S_OK : result(rc);
}

// Finds the children that have the property in any type. EXISTS lists an object once even if
// several tags fall in the range.
HRESULT StoreDb::lookupExist(std::int64_t parent, ULONG kind, ULONG propId, std::vector<std::int64_t>& out) {
  out.clear();
  Query q(*this,
          "SELECT o.id FROM objects o WHERE o.parent = ?1 AND o.kind = ?2"
          " AND EXISTS(SELECT 1 FROM props p WHERE p.obj = o.id AND p.tag BETWEEN ?3 AND ?4) ORDER BY o.id");
  q.bind(1, parent).bind(2, kind).bind(3, std::int64_t(propId) << 16).bind(4, (std::int64_t(propId) << 16) | 0xFFFF);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back(q.integer(0));
  return rc == SQLITE_DONE ? S_OK : result(rc);
}

// Fetches one property for the children of a parent in a single query, for example to sort or
// filter a table. Children without it, or whose value does not decode, have no entry in out.
HRESULT StoreDb::loadColumn(std::int64_t parent, ULONG kind, ULONG propId,
                            std::unordered_map<std::int64_t, Value>& out) {
  out.clear();
  Query q(*this,
          "SELECT p.obj, p.tag, p.value FROM objects o JOIN props p ON p.obj = o.id"
          " WHERE o.parent = ?1 AND o.kind = ?2 AND p.tag BETWEEN ?3 AND ?4");
  q.bind(1, parent).bind(2, kind).bind(3, std::int64_t(propId) << 16).bind(4, (std::int64_t(propId) << 16) | 0xFFFF);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    Value v;
    if (q.value(2, ULONG(q.integer(1)), v)) out[q.integer(0)] = std::move(v);
  }
  return rc == SQLITE_DONE ? S_OK : result(rc);
}

// ---- Writes ----------------------------------------------------------------

HRESULT StoreDb::insertObject(ULONG kind, std::int64_t parent, ULONG num, std::int64_t& id) {
  Query q(*this, "INSERT INTO objects(kind, parent, num, version) VALUES(?1, ?2, ?3, 1)");
  q.bind(1, kind).bind(2, parent).bind(3, num);
  if (HRESULT hr = q.run(); hr != S_OK) return hr;
  // The row id is kept per connection, so it must be read before anything else is inserted on this
  // one.
  id = sqlite3_last_insert_rowid(db_);
  return S_OK;
}

// Sets the given properties and leaves the object's others alone. A value that is not storable is
// skipped, and an older stored value of that property then stays.
HRESULT StoreDb::writeProps(std::int64_t id, const PropBag& props) {
  for (const auto& [pid, v] : props) {
    if (!storable(v)) continue;
    {
      // Clears the id's whole tag range, not just the one tag. If a property changes from
      // PT_STRING8 (0x001E) to PT_UNICODE (0x001F), its tag changes too, and the old row would
      // otherwise remain beside the new one.
      Query del(*this, "DELETE FROM props WHERE obj = ?1 AND tag BETWEEN ?2 AND ?3");
      del.bind(1, id).bind(2, std::int64_t(pid) << 16).bind(3, (std::int64_t(pid) << 16) | 0xFFFF);
      if (HRESULT hr = del.run(); hr != S_OK) return hr;
    }
    Query q(*this, "INSERT INTO props(obj, tag, value, hash) VALUES(?1, ?2, ?3, ?4)");
    q.bind(1, id).bind(2, v.tag).bindValue(3, v);
    if (searchable_.count(v.tag)) q.bind(4, hashOf(v));
    if (HRESULT hr = q.run(); hr != S_OK) return hr;
  }
  return S_OK;
}

// Makes props the object's complete set. fresh skips the delete and is meant for an object that
// has no rows yet; on one that has them, a repeated tag breaks the primary key and gives
// MAPI_E_COLLISION.
HRESULT StoreDb::replaceProps(std::int64_t id, const PropBag& props, bool fresh) {
  if (!fresh) {
    Query del(*this, "DELETE FROM props WHERE obj = ?1");
    del.bind(1, id);
    if (HRESULT hr = del.run(); hr != S_OK) return hr;
  }
  for (const auto& [pid, v] : props) {
    if (!storable(v)) continue;
    Query q(*this, "INSERT INTO props(obj, tag, value, hash) VALUES(?1, ?2, ?3, ?4)");
    q.bind(1, id).bind(2, v.tag).bindValue(3, v);
    if (searchable_.count(v.tag)) q.bind(4, hashOf(v));
    if (HRESULT hr = q.run(); hr != S_OK) return hr;
  }
  return S_OK;
}

// An id the object does not have is no error; its DELETE simply matches no row.
HRESULT StoreDb::deleteProps(std::int64_t id, const std::vector<ULONG>& propIds) {
  for (ULONG pid : propIds) {
    Query del(*this, "DELETE FROM props WHERE obj = ?1 AND tag BETWEEN ?2 AND ?3");
    del.bind(1, id).bind(2, std::int64_t(pid) << 16).bind(3, (std::int64_t(pid) << 16) | 0xFFFF);
    if (HRESULT hr = del.run(); hr != S_OK) return hr;
  }
  return S_OK;
}

// Deletes the object and everything below it. The properties must go first: the walk follows
// parent links in objects, and once those rows are gone the descendants can no longer be found.
// The walk ends only if the parent links form no loop.
HRESULT StoreDb::deleteTree(std::int64_t id) {
  {
    Query q(*this,
            "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT o.id FROM objects o JOIN sub ON o.parent = sub.id)"
            " DELETE FROM props WHERE obj IN sub");
    q.bind(1, id);
    if (HRESULT hr = q.run(); hr != S_OK) return hr;
  }
  Query q(*this,
          "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT o.id FROM objects o JOIN sub ON o.parent = sub.id)"
          " DELETE FROM objects WHERE id IN sub");
  q.bind(1, id);
  return q.run();
}

HRESULT StoreDb::deleteChildren(std::int64_t parent, ULONG kind) {
  std::vector<std::int64_t> ids;
  // The ids are collected before any tree is deleted, so the listing is not read while its rows
  // vanish.
  if (HRESULT hr = childIds(parent, kind, ids); hr != S_OK) return hr;
  for (std::int64_t id : ids)
    if (HRESULT hr = deleteTree(id); hr != S_OK) return hr;
  return S_OK;
}

// Only the object's own row changes; its descendants follow because they name it as their parent.
// newParent must not be the object itself or lie below it, or the parent links form a loop. An
// unknown id updates no row and still gives S_OK.
HRESULT StoreDb::moveObject(std::int64_t id, std::int64_t newParent) {
  Query q(*this, "UPDATE objects SET parent = ?2, version = version + 1 WHERE id = ?1");
  q.bind(1, id).bind(2, newParent);
  return q.run();
}

// Copies the object, its properties and its descendants, parents before children. newParent must
// lie outside the copied tree, since the new object would otherwise turn up among the children
// still to be copied. Copies start again at version 1.
HRESULT StoreDb::copyTree(std::int64_t id, std::int64_t newParent, std::int64_t& newId) {
  ObjInfo src;
  if (HRESULT hr = info(id, src); hr != S_OK) return hr;
  if (HRESULT hr = insertObject(src.kind, newParent, src.num, newId); hr != S_OK) return hr;
  {
    // The hash can be copied as it stands, because it depends only on the value and the tag is
    // unchanged.
    Query q(*this, "INSERT INTO props(obj, tag, value, hash) SELECT ?2, tag, value, hash FROM props WHERE obj = ?1");
    q.bind(1, id).bind(2, newId);
    if (HRESULT hr = q.run(); hr != S_OK) return hr;
  }
  // The list is read to its end and its Query closed before the recursion, which runs the same
  // cached statement. Going by ascending id keeps the siblings in their order.
  std::vector<std::int64_t> kids;
  {
    Query q(*this, "SELECT id FROM objects WHERE parent = ?1 ORDER BY id");
    q.bind(1, id);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) kids.push_back(q.integer(0));
    if (rc != SQLITE_DONE) return result(rc);
  }
  for (std::int64_t kid : kids) {
    std::int64_t copied = 0;
    if (HRESULT hr = copyTree(kid, newId, copied); hr != S_OK) return hr;
  }
  return S_OK;
}

// Raises the version and reads the new number in one statement, so no other writer can come
// between the two.
HRESULT StoreDb::bumpVersion(std::int64_t id, std::int64_t& version) {
  Query q(*this, "UPDATE objects SET version = version + 1 WHERE id = ?1 RETURNING version");
  q.bind(1, id);
  int rc = q.step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return result(rc);
  version = q.integer(0);
  // The row arrives before the statement is finished. The second step runs it to its end and picks
  // up an error raised there.
  return q.step() == SQLITE_DONE ? S_OK : MAPI_E_CALL_FAILED;
}

// ---- Named properties ----------------------------------------------------------

namespace {
std::string guidBytes(const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof g); }
std::string nameBytes(const std::u16string& n) {
  return std::string(reinterpret_cast<const char*>(n.data()), n.size() * sizeof(char16_t));
}
// Compares the number for MNID_ID names and the string for others; the field that is not used is
// ignored, whatever it holds.
bool sameName(const NameKey& a, const NameKey& b) {
  return a.guid == b.guid && a.kind == b.kind && (a.kind == MNID_ID ? a.lid == b.lid : a.name == b.name);
}
}  // namespace

// Rereads the whole table, so a name added by another process appears and one from a rolled-back
// transaction goes. Sorting by id puts the highest last, which idsFromNames needs.
HRESULT StoreDb::loadNames() {
  names_.clear();
  Query q(*this, "SELECT id, guid, kind, lid, name FROM names ORDER BY id");
  if (!q.ok()) return result(sqlite3_errcode(db_));
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    NameKey k;
    std::string g = q.bytes(1);
    if (g.size() != sizeof(GUID)) continue;
    std::memcpy(&k.guid, g.data(), sizeof(GUID));
    k.kind = ULONG(q.integer(2));
    k.lid = LONG(q.integer(3));
    std::string n = q.bytes(4);
    // Counts UTF-16 units, two bytes each, so an odd last byte is dropped and the copy stays
    // within the blob.
    k.name.resize(n.size() / 2);
    std::memcpy(k.name.data(), n.data(), k.name.size() * 2);
    names_.emplace_back(ULONG(q.integer(0)), std::move(k));
  }
  return rc == SQLITE_DONE ? S_OK : result(rc);
}

// Gives one id per name, in the same order. Without create, an unknown name yields 0 and the call
// still succeeds. Known names are answered from memory without a transaction, so a read-only store
// can resolve them.
HRESULT StoreDb::idsFromNames(const std::vector<NameKey>& names, bool create, std::vector<ULONG>& ids) {
  ids.assign(names.size(), 0);
  auto lookup = [this](const NameKey& k) -> ULONG {
    for (const auto& [id, n] : names_)
      if (sameName(n, k)) return id;
    return 0;
  };
  bool missing = false;
  for (size_t k = 0; k < names.size(); ++k) {
    ids[k] = lookup(names[k]);
    missing |= ids[k] == 0;
  }
  if (!missing || !create) return S_OK;
  Transaction tx(*this);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  // Worked out after begin, which holds the write lock and has brought names_ up to date, so no
  // other process can take the same id. With the highest id at 0x8005, the next new name gets
  // 0x8006.
  ULONG next = names_.empty() ? MIN_NAMED_PROP_ID : names_.back().first + 1;
  std::vector<std::pair<ULONG, NameKey>> added;
  for (size_t k = 0; k < names.size(); ++k) {
    if (ids[k]) continue;
    // Looks again because begin may have reread names_ and found a name that another process added
    // since the first pass.
    if (ULONG again = lookup(names[k])) {  // asked twice in one call
      ids[k] = again;
      continue;
    }
    bool dup = false;
    // New names are not in names_ until the commit, so a name given twice in one call is matched
    // here. The second one gets the first one's id and does not break the UNIQUE constraint.
    for (const auto& [id, n] : added)
      if (sameName(n, names[k])) {
        ids[k] = id;
        dup = true;
      }
    if (dup) continue;
    if (next > MAX_NAMED_PROP_ID) return MAPI_E_NOT_ENOUGH_RESOURCES;
    Query q(*this, "INSERT INTO names(id, guid, kind, lid, name) VALUES(?1, ?2, ?3, ?4, ?5)");
    const NameKey& n = names[k];
    // The field that does not apply is stored as 0 or as an empty blob, not as the caller left it.
    // The UNIQUE constraint covers both fields, so stray contents would let one name get two rows.
    q.bind(1, next).bindBlob(2, guidBytes(n.guid)).bind(3, n.kind).bind(4, n.kind == MNID_ID ? n.lid : 0);
    q.bindBlob(5, n.kind == MNID_STRING ? nameBytes(n.name) : std::string());
    if (HRESULT hr = q.run(); hr != S_OK) return hr;
    added.emplace_back(next, n);
    ids[k] = next++;
  }
  if (HRESULT hr = tx.commit(); hr != S_OK) return hr;
  // Appended in ascending id order, which keeps the highest id last.
  for (auto& a : added) names_.push_back(std::move(a));
  return S_OK;
}

bool StoreDb::nameFromId(ULONG id, NameKey& out) const {
  for (const auto& [nid, n] : names_)
    if (nid == id) {
      out = n;
      return true;
    }
  return false;
}

std::vector<std::pair<ULONG, NameKey>> StoreDb::allNames() const { return names_; }

// ---- Change notices ------------------------------------------------------------

void StoreDb::subscribe(ChangeListener* l) { listeners_.push_back(l); }
void StoreDb::unsubscribe(ChangeListener* l) { listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end()); }

// Each change goes to the listeners in the order they subscribed. The search in listeners_ before
// each call skips one that was removed during this round; one added during it hears nothing until
// the next publish.
void StoreDb::publish(const std::vector<Change>& changes) {
  if (changes.empty()) return;
  // A listener may unsubscribe while it is told; work on a copy.
  std::vector<ChangeListener*> ls = listeners_;
  for (const Change& c : changes)
    for (ChangeListener* l : ls)
      if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->onChange(c);
  // Our own commits leave PRAGMA data_version as it is: only others' move it.
}

// Returns a counter that rises when a commit by another connection is noticed; several commits
// between two calls count once. The first reading only sets the starting point. It keeps its own
// dataVersion_ apart from metaVersion_, so a check here does not hide a change from
// Transaction::begin.
std::uint64_t StoreDb::externalVersion() {
  Query q(*this, "PRAGMA data_version");
  if (q.step() == SQLITE_ROW) {
    std::int64_t v = q.integer(0);
    if (dataVersion_ >= 0 && v != dataVersion_) ++externalVersion_;
    dataVersion_ = v;
  }
  return externalVersion_;
}

// Reads an object, its parent's kind and its properties in a single query, with one row per
// property and the object's columns repeated in each. A parent that does not exist, such as the
// store's 0, gives parentKind 0.
HRESULT loadObject(StoreDb& db, std::int64_t id, ObjInfo& info, ULONG& parentKind, PropBag& props) {
  props.clear();
  Query q(db,
          "SELECT o.kind, o.parent, o.num, o.version, COALESCE(f.kind, 0), p.tag, p.value"
          " FROM objects o LEFT JOIN objects f ON f.id = o.parent LEFT JOIN props p ON p.obj = o.id"
          " WHERE o.id = ?1");
  q.bind(1, id);
  int rc;
  bool found = false;
  while ((rc = q.step()) == SQLITE_ROW) {
    if (!found) {
      info = ObjInfo{id, ULONG(q.integer(0)), q.integer(1), ULONG(q.integer(2)), q.integer(3)};
      parentKind = ULONG(q.integer(4));
      found = true;
    }
    // An object without properties still yields one row through the LEFT JOIN, with a NULL tag. It
    // counts as found, but there is no value to decode.
    if (sqlite3_column_type(q.stmt_, 5) == SQLITE_NULL) continue;
    ULONG tag = ULONG(q.integer(5));
    Value v;
    if (q.value(6, tag, v)) props[PROP_ID(tag)] = std::move(v);
  }
  if (rc != SQLITE_DONE) return StoreDb::result(rc);
  return found ? S_OK : MAPI_E_NOT_FOUND;
}

}  // namespace mapi::detail
