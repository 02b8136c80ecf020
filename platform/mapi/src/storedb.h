// The SQLite side of a message store: one file per store, one connection
// per file and process (shared by every session that opens it), the object
// tree, property rows, named-property ids, and change notices that keep the
// process's live tables current. SQLite results become MAPI results only in
// StoreDb::result.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mapi::detail {

// One row of the object tree. kind is the MAPI object type: MAPI_STORE (the
// store's own properties), MAPI_FOLDER, MAPI_MESSAGE, MAPI_ATTACH, or
// MAPI_MAILUSER for a recipient row. parent: the folder of a folder or
// message, the message of an attachment or recipient, the attachment of an
// embedded message. num: attachment number or recipient row id.
struct ObjInfo {
  std::int64_t id = 0;
  ULONG kind = 0;
  std::int64_t parent = 0;
  ULONG num = 0;
  std::int64_t version = 0;
};

struct Change {
  enum Kind { kSaved, kRemoved } kind;
  std::int64_t id;
  std::int64_t parent;
  ULONG objKind;
};

class ChangeListener {
 public:
  virtual void onChange(const Change& change) = 0;

 protected:
  ~ChangeListener() = default;
};

struct NameKey {
  GUID guid{};
  ULONG kind = MNID_ID;
  LONG lid = 0;
  std::u16string name;  // MNID_STRING
};

class StoreDb {
 public:
  // The shared connection of an existing store file. MAPI_E_NOT_FOUND when
  // there is no file, MAPI_E_CORRUPT_STORE when it is not a store,
  // MAPI_E_VERSION for another schema version.
  static HRESULT open(const std::filesystem::path& file, std::shared_ptr<StoreDb>& out);
  // A new store file; MAPI_E_COLLISION when the file exists.
  static HRESULT create(const std::filesystem::path& file, const std::string& displayName, bool standardFolders,
                        MAPIUID& uid);
  ~StoreDb();
  StoreDb(const StoreDb&) = delete;
  StoreDb& operator=(const StoreDb&) = delete;

  const MAPIUID& uid() const { return uid_; }
  const std::string& displayName() const { return displayName_; }
  std::int64_t rootId() const { return rootId_; }
  std::int64_t subtreeId() const { return subtreeId_; }
  std::int64_t wastebasketId() const { return wastebasketId_; }
  static constexpr std::int64_t kStoreObject = 1;
  bool readOnly() const;
  std::string entryId(ULONG type, std::int64_t id) const { return makeEntryId(uid_, type, id); }

  // Reads.
  HRESULT info(std::int64_t id, ObjInfo& out);
  HRESULT loadProps(std::int64_t id, PropBag& out);
  // Adds the value of property propId (any type) of object id, if it has one.
  HRESULT loadProp(std::int64_t id, ULONG propId, PropBag& out);
  HRESULT children(std::int64_t parent, ULONG kind, std::vector<ObjInfo>& out);
  HRESULT childIds(std::int64_t parent, ULONG kind, std::vector<std::int64_t>& out);
  HRESULT countChildren(std::int64_t parent, ULONG kind, std::int64_t& n);
  // Children of parent of that kind whose property equals v, by id.
  HRESULT lookupEq(std::int64_t parent, ULONG kind, const Value& v, std::vector<std::int64_t>& out);
  // Children of parent of that kind that have property id propId, by id.
  HRESULT lookupExist(std::int64_t parent, ULONG kind, ULONG propId, std::vector<std::int64_t>& out);
  // Values of property propId of the children of parent of that kind.
  HRESULT loadColumn(std::int64_t parent, ULONG kind, ULONG propId, std::unordered_map<std::int64_t, Value>& out);

  // Writes; only between Transaction::begin and commit.
  class Transaction {
   public:
    explicit Transaction(StoreDb& db) : db_(db) {}
    ~Transaction();
    // MAPI_E_NO_ACCESS for a read-only store, MAPI_E_BUSY when another
    // writer holds the store beyond the wait.
    HRESULT begin();
    HRESULT commit();
    void note(const Change& change) { changes_.push_back(change); }

   private:
    StoreDb& db_;
    bool open_ = false;
    std::vector<Change> changes_;
  };
  HRESULT insertObject(ULONG kind, std::int64_t parent, ULONG num, std::int64_t& id);
  // fresh: the object was inserted in this transaction and has no rows yet.
  HRESULT replaceProps(std::int64_t id, const PropBag& props, bool fresh = false);
  HRESULT writeProps(std::int64_t id, const PropBag& props);  // sets these, keeps the others
  HRESULT deleteProps(std::int64_t id, const std::vector<ULONG>& propIds);
  HRESULT deleteTree(std::int64_t id);
  HRESULT deleteChildren(std::int64_t parent, ULONG kind);
  HRESULT moveObject(std::int64_t id, std::int64_t newParent);
  HRESULT copyTree(std::int64_t id, std::int64_t newParent, std::int64_t& newId);
  HRESULT bumpVersion(std::int64_t id, std::int64_t& version);

  // Named properties: ids[k] = the id of names[k], 0 when it is unknown and
  // create is false. Creation happens in its own transaction.
  HRESULT idsFromNames(const std::vector<NameKey>& names, bool create, std::vector<ULONG>& ids);
  bool nameFromId(ULONG id, NameKey& out) const;
  std::vector<std::pair<ULONG, NameKey>> allNames() const;

  // Live tables of this process.
  void subscribe(ChangeListener* l);
  void unsubscribe(ChangeListener* l);
  // Grows whenever another connection (another process) has committed.
  std::uint64_t externalVersion();

  // The one translation of SQLite results into MAPI results.
  static HRESULT result(int rc);

 private:
  StoreDb() = default;
  HRESULT load();
  sqlite3_stmt* prepare(const char* sql);
  HRESULT exec(const char* sql);
  void publish(const std::vector<Change>& changes);
  HRESULT loadNames();
  HRESULT loadSearchable();
  HRESULT makeSearchable(ULONG tag);

  friend class Query;
  sqlite3* db_ = nullptr;
  std::string path_;
  MAPIUID uid_{};
  std::string displayName_;
  std::int64_t rootId_ = 0, subtreeId_ = 0, wastebasketId_ = 0;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  std::vector<ChangeListener*> listeners_;
  std::vector<std::pair<ULONG, NameKey>> names_;
  std::unordered_set<ULONG> searchable_;
  std::int64_t metaVersion_ = -1;  // data_version when names and searchable tags were read
  std::int64_t dataVersion_ = -1;
  std::uint64_t externalVersion_ = 0;
  int txDepth_ = 0;
};

// Settings of the store, read from the environment once (settings.cpp).
bool storeSyncFull();  // PNAPPT_STORE_SYNC=full: fsync at every commit

}  // namespace mapi::detail

namespace mapi::detail {
// One query for an object, the kind of its parent and its properties.
HRESULT loadObject(StoreDb& db, std::int64_t id, ObjInfo& info, ULONG& parentKind, PropBag& props);
}  // namespace mapi::detail
