// Folders and message stores. Folder and store properties are written
// through at SetProps (each call one transaction); CopyMessages,
// DeleteMessages, CreateFolder and DeleteFolder are each one transaction,
// and the live tables of this process hear of every change at its commit.
#include <algorithm>
#include <cstring>

#include "objects.h"
#include "table.h"

namespace mapi::detail {
namespace {

// Writes values to a stored object in one transaction and tells the tables.
HRESULT writeThrough(StoreDb& db, std::int64_t id, const std::vector<Value>& values) {
  ObjInfo info;
  // The caller holds an open object, so an id that is no longer in the store means that the object
  // was deleted after it was opened.
  if (HRESULT hr = db.info(id, info); hr != S_OK) return hr == MAPI_E_NOT_FOUND ? MAPI_E_OBJECT_DELETED : hr;
  PropBag bag;
  // The bag is keyed by property id without the type, so if one call gives two values for the same
  // id, the later one wins.
  for (const Value& v : values) bag[PROP_ID(v.tag)] = v;
  StoreDb::Transaction tx(db);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  if (HRESULT hr = db.writeProps(id, bag); hr != S_OK) return hr;
  std::int64_t version = 0;
  // Raised in the same transaction as the values, so that the new version and the new values
  // become visible together.
  if (HRESULT hr = db.bumpVersion(id, version); hr != S_OK) return hr;
  // The parent and kind name the table that shows this object: a folder's change concerns the
  // hierarchy table of its parent. The note is queued on the transaction, before commit.
  tx.note(Change{Change::kSaved, id, info.parent, info.kind});
  return tx.commit();
}

// The counterpart of writeThrough for removal. It takes property ids, not full tags, and reports
// the object as saved, because the object itself stays and only its row content changes.
HRESULT deleteThrough(StoreDb& db, std::int64_t id, const std::vector<ULONG>& ids) {
  ObjInfo info;
  if (HRESULT hr = db.info(id, info); hr != S_OK) return hr == MAPI_E_NOT_FOUND ? MAPI_E_OBJECT_DELETED : hr;
  StoreDb::Transaction tx(db);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  if (HRESULT hr = db.deleteProps(id, ids); hr != S_OK) return hr;
  tx.note(Change{Change::kSaved, id, info.parent, info.kind});
  return tx.commit();
}

// An open folder: a store connection and an object id, with no cached properties. Reads go through
// snapshot and writes straight to the store, so two objects for the same folder see each other's
// changes. The id may outlive the stored folder, which is why several methods call exists first.
class FolderObj final : public PropObject<IMAPIFolder> {
 public:
  FolderObj(std::shared_ptr<StoreDb> db, std::int64_t id) : PropObject("IMAPIFolder"), db_(std::move(db)), id_(id) {}

  HRESULT GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                    LPUNKNOWN* lppUnk) override {
    // The fault check comes before the argument checks here and in the other methods that have
    // one, so an injected result is returned whatever the arguments are.
    if (HRESULT f = checkFault(iface_, "OpenEntry")) return f;
    // The entry id is resolved against the whole store, not this folder: the folder's own id is
    // not passed on, so the call behaves as IMsgStore::OpenEntry does.
    return openStoreEntry(db_, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
  }
  // The methods that just return MAPI_E_NO_SUPPORT skip checkFault, so a fault armed for one of
  // them does not fire and its calls are not counted.
  HRESULT SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE* lppMessage) override;
  HRESULT CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG_PTR ulUIParam,
                       LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
  HRESULT DeleteMessages(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                         ULONG ulFlags) override;
  HRESULT CreateFolder(ULONG ulFolderType, LPSTR lpszFolderName, LPSTR lpszFolderComment, LPCIID lpInterface,
                       ULONG ulFlags, LPMAPIFOLDER* lppFolder) override;
  HRESULT CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPSTR, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                       ULONG ulFlags) override;
  HRESULT SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SaveContentsSort(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT EmptyFolder(ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;

  // dbPtr and id let CopyMessages look into the destination folder, which it receives as another
  // FolderObj.
  StoreDb* dbPtr() const { return db_.get(); }
  std::int64_t id() const { return id_; }

 protected:
  bool answers(REFIID riid) const override {
    return riid == IID_IMAPIFolder || riid == IID_IMAPIContainer || riid == IID_IMAPIProp;
  }
  // Builds the property set afresh from the store: the stored values first, then the computed ones
  // on top. A folder deleted in the meantime gives MAPI_E_OBJECT_DELETED instead of an empty set.
  HRESULT snapshot(PropBag& bag) override {
    ObjInfo info;
    ULONG parentKind = 0;
    HRESULT hr = loadObject(*db_, id_, info, parentKind, bag);
    if (hr == MAPI_E_NOT_FOUND) return MAPI_E_OBJECT_DELETED;
    if (hr != S_OK) return hr;
    return addComputedProps(*db_, info, bag);
  }
  HRESULT applySet(const std::vector<Value>& values) override { return writeThrough(*db_, id_, values); }
  HRESULT applyDelete(const std::vector<ULONG>& ids) override { return deleteThrough(*db_, id_, ids); }
  StoreDb* namedStore() override { return db_.get(); }
  bool readOnly() override { return db_->readOnly(); }

 private:
  // Tells a deleted folder from a failing store: only MAPI_E_NOT_FOUND is translated, and other
  // errors pass through unchanged.
  HRESULT exists() {
    ObjInfo info;
    HRESULT hr = db_->info(id_, info);
    return hr == MAPI_E_NOT_FOUND ? MAPI_E_OBJECT_DELETED : hr;
  }
  // The message ids of the list that are messages of this folder.
  HRESULT messagesOf(LPENTRYLIST list, std::vector<std::int64_t>& ids, bool& partial);

  // Shared ownership keeps the connection open as long as a folder uses it, even after the session
  // or store object has been released.
  std::shared_ptr<StoreDb> db_;
  std::int64_t id_;
};

HRESULT FolderObj::GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (HRESULT f = checkFault(iface_, "GetContentsTable")) return f;
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  // Without this check a table on a deleted folder could be made and would look like that of an
  // empty one.
  if (HRESULT hr = exists(); hr != S_OK) return hr;
  if (ulFlags & MAPI_ASSOCIATED)  // this store keeps no associated (hidden) messages
    return MemTable::make({}, {PR_INSTANCE_KEY, PR_ENTRYID, PR_MESSAGE_CLASS}, lppTable);
  return StoreTable::make(db_, id_, MAPI_MESSAGE, lppTable);
}

HRESULT FolderObj::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (HRESULT f = checkFault(iface_, "GetHierarchyTable")) return f;
  (void)ulFlags;  // CONVENIENT_DEPTH is not provided: the direct sub-folders only
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = exists(); hr != S_OK) return hr;
  // Same table class as the contents table; the object kind alone selects sub-folders instead of
  // messages.
  return StoreTable::make(db_, id_, MAPI_FOLDER, lppTable);
}

// Opens no transaction and notes no change, unlike CreateFolder: the new message object only
// receives this folder's id as its parent.
HRESULT FolderObj::CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE* lppMessage) {
  if (HRESULT f = checkFault(iface_, "CreateMessage")) return f;
  (void)ulFlags;
  if (!lppMessage) return MAPI_E_INVALID_PARAMETER;
  if (!interfaceIs(lpInterface, {&IID_IMessage})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  // Refused up front, so that the caller learns of a read-only store now and not after filling in
  // the message.
  if (db_->readOnly()) return MAPI_E_NO_ACCESS;
  if (HRESULT hr = exists(); hr != S_OK) return hr;
  return newMessageObject(db_, id_, lppMessage);
}

// Turns an entry list into object ids. An entry that does not fit is skipped and sets partial,
// whereas a store error ends the call. CopyMessages and DeleteMessages call it inside their
// transaction, so membership is checked against the same state that they then change.
HRESULT FolderObj::messagesOf(LPENTRYLIST list, std::vector<std::int64_t>& ids, bool& partial) {
  partial = false;
  for (ULONG k = 0; k < list->cValues; ++k) {
    EntryRef ref;
    const SBinary& b = list->lpbin[k];
    // Checks what the entry id itself says, before any lookup: an id from another store could
    // otherwise match an unrelated object with the same number here.
    if (parseEntryId(b.cb, b.lpb, ref) != S_OK || !sameUid(ref.uid, db_->uid()) || ref.type != MAPI_MESSAGE) {
      partial = true;
      continue;
    }
    ObjInfo info;
    HRESULT hr = db_->info(ref.id, info);
    // The type in the entry id is only a claim, so the stored kind and parent are checked too. A
    // message that has since moved to another folder counts as not found.
    if (hr == MAPI_E_NOT_FOUND || (hr == S_OK && (info.kind != MAPI_MESSAGE || info.parent != id_))) {
      partial = true;
      continue;
    }
    if (hr != S_OK) return hr;
    // Drops repeats without setting partial: a list naming 5, 5 and 7 yields 5 and 7. Otherwise
    // DeleteMessages would try to delete 5 twice, and CopyMessages would copy it twice. The search
    // is linear, so the cost grows with the square of the list length.
    if (std::find(ids.begin(), ids.end(), ref.id) == ids.end()) ids.push_back(ref.id);
  }
  return S_OK;
}

// Copies or moves messages within one store, all in one transaction: unusable list entries are
// skipped, but the first store error returns before commit. The progress object and window
// parameter are ignored.
HRESULT FolderObj::CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG_PTR,
                                LPMAPIPROGRESS, ULONG ulFlags) {
  if (HRESULT f = checkFault(iface_, "CopyMessages")) return f;
  // At most 0x100000 (1,048,576) entries are accepted. An empty list may have a null lpbin, and it
  // succeeds without changing anything.
  if (!lpMsgList || lpMsgList->cValues > 0x100000 || (lpMsgList->cValues && !lpMsgList->lpbin) || !lpDestFolder)
    return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~(MESSAGE_MOVE | MESSAGE_DIALOG)) return MAPI_E_UNKNOWN_FLAGS;
  if (!interfaceIs(lpInterface, {&IID_IMAPIFolder, &IID_IMAPIContainer})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  // lpDestFolder is untyped, so it must really point to an IMAPIFolder; the static_cast cannot
  // check that. The dynamic_cast then turns away folders of another implementation, whose store
  // and id could not be read here.
  auto* dest = dynamic_cast<FolderObj*>(static_cast<IMAPIFolder*>(lpDestFolder));
  if (!dest) return MAPI_E_INVALID_PARAMETER;
  // Compares connections, not store identities. Sessions of one process share a connection per
  // store file, so folders opened through different sessions still pass.
  if (dest->dbPtr() != db_.get()) return MAPI_E_NO_SUPPORT;  // between stores: not provided
  // The destination has to be looked up separately, since exists covers only this folder. Its
  // content is not needed, only the fact that it is there.
  ObjInfo destInfo;
  if (HRESULT hr = db_->info(dest->id(), destInfo); hr != S_OK) return hr == MAPI_E_NOT_FOUND ? MAPI_E_NOT_FOUND : hr;
  std::vector<std::int64_t> ids;
  bool partial = false;
  StoreDb::Transaction tx(*db_);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  if (HRESULT hr = messagesOf(lpMsgList, ids, partial); hr != S_OK) return hr;
  bool move = (ulFlags & MESSAGE_MOVE) != 0;
  for (std::int64_t id : ids) {
    if (move) {
      // Moving a message to the folder it is already in changes nothing, so no store write and no
      // notes are made.
      if (dest->id() == id_) continue;
      if (HRESULT hr = db_->moveObject(id, dest->id()); hr != S_OK) return hr;
      // A move touches two contents tables: the source has to drop the row and the destination has
      // to add it. Both notes carry the same id, because a move keeps the object.
      tx.note(Change{Change::kRemoved, id, id_, MAPI_MESSAGE});
      tx.note(Change{Change::kSaved, id, dest->id(), MAPI_MESSAGE});
    } else {
      std::int64_t copy = 0;
      // The copy gets an id of its own, returned in copy. Only the destination needs a note, as
      // the source row is unchanged.
      if (HRESULT hr = db_->copyTree(id, dest->id(), copy); hr != S_OK) return hr;
      tx.note(Change{Change::kSaved, copy, dest->id(), MAPI_MESSAGE});
    }
  }
  if (HRESULT hr = tx.commit(); hr != S_OK) return hr;
  // The warning comes after a successful commit: with three entries of which one is foreign, the
  // other two have been copied. Callers that compare with S_OK must treat it as a success.
  return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

// Deletes for good rather than moving to the wastebasket, and ignores the flags. List limits,
// skipped entries and the partial result follow CopyMessages.
HRESULT FolderObj::DeleteMessages(LPENTRYLIST lpMsgList, ULONG_PTR, LPMAPIPROGRESS, ULONG ulFlags) {
  if (HRESULT f = checkFault(iface_, "DeleteMessages")) return f;
  if (!lpMsgList || lpMsgList->cValues > 0x100000 || (lpMsgList->cValues && !lpMsgList->lpbin))
    return MAPI_E_INVALID_PARAMETER;
  (void)ulFlags;
  std::vector<std::int64_t> ids;
  bool partial = false;
  StoreDb::Transaction tx(*db_);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  if (HRESULT hr = messagesOf(lpMsgList, ids, partial); hr != S_OK) return hr;
  for (std::int64_t id : ids) {
    // deleteTree takes the message id as the root of what is removed. A failure leaves by return
    // before commit, so the earlier deletions of the list are not committed either.
    if (HRESULT hr = db_->deleteTree(id); hr != S_OK) return hr;
    tx.note(Change{Change::kRemoved, id, id_, MAPI_MESSAGE});
  }
  if (HRESULT hr = tx.commit(); hr != S_OK) return hr;
  return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

// Creates a generic sub-folder, or opens the existing one of that name. The checks run from
// arguments to store, and the transaction begins only once it is known that a row must be added.
HRESULT FolderObj::CreateFolder(ULONG ulFolderType, LPSTR lpszFolderName, LPSTR lpszFolderComment, LPCIID lpInterface,
                                ULONG ulFlags, LPMAPIFOLDER* lppFolder) {
  if (HRESULT f = checkFault(iface_, "CreateFolder")) return f;
  if (!lpszFolderName || !lppFolder) return MAPI_E_INVALID_PARAMETER;
  if (ulFolderType == FOLDER_SEARCH) return MAPI_E_NO_SUPPORT;
  if (ulFolderType != FOLDER_GENERIC) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~(OPEN_IF_EXISTS | MAPI_UNICODE | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
  if (!interfaceIs(lpInterface, {&IID_IMAPIFolder, &IID_IMAPIContainer})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  // Reads a string parameter as the flags say. With MAPI_UNICODE the LPSTR really points to
  // UTF-16, so its units are collected two bytes at a time up to the terminator, then converted to
  // PT_STRING8. A false return means that the conversion failed.
  auto text = [ulFlags](LPSTR p, ULONG tag, Value& out) -> bool {
    if (ulFlags & MAPI_UNICODE) {
      Value w;
      w.tag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
      for (auto* c = reinterpret_cast<const WCHAR*>(p); *c; ++c) w.s.append(reinterpret_cast<const char*>(c), 2);
      return valueAs(w, PT_STRING8, out);
    }
    out = stringValue(tag, p);
    return true;
  };
  Value name, comment;
  // The emptiness test follows the conversion, so it applies to both encodings. A missing comment
  // is allowed, a missing name is not.
  if (!text(lpszFolderName, PR_DISPLAY_NAME, name) || name.s.empty()) return MAPI_E_INVALID_PARAMETER;
  if (lpszFolderComment && !text(lpszFolderComment, PR_COMMENT, comment)) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = exists(); hr != S_OK) return hr;
  std::vector<std::int64_t> same;
  // Searches only the folders directly under this one, so the same name may occur under different
  // parents.
  if (HRESULT hr = db_->lookupEq(id_, MAPI_FOLDER, name, same); hr != S_OK) return hr;
  if (!same.empty()) {
    if (!(ulFlags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
    // The existing folder is returned as it is: a comment passed in this call is not written to
    // it.
    return makeFolderObject(db_, same.front(), lppFolder);
  }
  StoreDb::Transaction tx(*db_);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  std::int64_t id = 0;
  // The row comes first because it provides the id under which the properties are stored. Both
  // writes share the transaction, so no nameless folder becomes visible in between.
  if (HRESULT hr = db_->insertObject(MAPI_FOLDER, id_, 0, id); hr != S_OK) return hr;
  PropBag props;
  props[PROP_ID(PR_DISPLAY_NAME)] = name;
  if (lpszFolderComment) props[PROP_ID(PR_COMMENT)] = comment;
  if (HRESULT hr = db_->replaceProps(id, props); hr != S_OK) return hr;
  tx.note(Change{Change::kSaved, id, id_, MAPI_FOLDER});
  if (HRESULT hr = tx.commit(); hr != S_OK) return hr;
  // Made after the commit, so the object handed out refers to a folder that is really stored.
  return makeFolderObject(db_, id, lppFolder);
}

// Deletes a direct sub-folder with all it holds. Without DEL_MESSAGES or DEL_FOLDERS a folder that
// still has such children is refused.
HRESULT FolderObj::DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR, LPMAPIPROGRESS, ULONG ulFlags) {
  if (HRESULT f = checkFault(iface_, "DeleteFolder")) return f;
  EntryRef ref;
  if (HRESULT hr = parseEntryId(cbEntryID, lpEntryID, ref); hr != S_OK) return hr;
  // An entry id of another store or of a message is a wrong argument; a valid folder id that is
  // not a child of this folder gives MAPI_E_NOT_FOUND further down.
  if (!sameUid(ref.uid, db_->uid()) || ref.type != MAPI_FOLDER) return MAPI_E_INVALID_ENTRYID;
  ObjInfo info;
  if (HRESULT hr = db_->info(ref.id, info); hr != S_OK) return hr;
  if (info.kind != MAPI_FOLDER || info.parent != id_) return MAPI_E_NOT_FOUND;
  // The store refers to these folders by id, for example in PR_IPM_SUBTREE_ENTRYID, so deleting
  // one would leave that reference pointing nowhere.
  if (ref.id == db_->subtreeId() || ref.id == db_->wastebasketId() || ref.id == db_->rootId()) return MAPI_E_NO_ACCESS;
  std::int64_t messages = 0, folders = 0;
  if (HRESULT hr = db_->countChildren(ref.id, MAPI_MESSAGE, messages); hr != S_OK) return hr;
  if (HRESULT hr = db_->countChildren(ref.id, MAPI_FOLDER, folders); hr != S_OK) return hr;
  // Messages are tested first: a folder holding both kinds, deleted with no flags, returns
  // MAPI_E_HAS_MESSAGES.
  if (messages && !(ulFlags & DEL_MESSAGES)) return MAPI_E_HAS_MESSAGES;
  if (folders && !(ulFlags & DEL_FOLDERS)) return MAPI_E_HAS_FOLDERS;
  StoreDb::Transaction tx(*db_);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  if (HRESULT hr = db_->deleteTree(ref.id); hr != S_OK) return hr;
  // One note for the top folder is made, with this folder as parent; the objects deleted beneath
  // it are not noted one by one.
  tx.note(Change{Change::kRemoved, ref.id, id_, MAPI_FOLDER});
  return tx.commit();
}

// Removes the messages and sub-folders but keeps the folder itself and its properties. All
// deletions form one transaction, so an error part way commits none of them.
HRESULT FolderObj::EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG ulFlags) {
  if (HRESULT f = checkFault(iface_, "EmptyFolder")) return f;
  (void)ulFlags;
  std::vector<std::int64_t> messages, folders;
  if (HRESULT hr = db_->childIds(id_, MAPI_MESSAGE, messages); hr != S_OK) return hr;
  if (HRESULT hr = db_->childIds(id_, MAPI_FOLDER, folders); hr != S_OK) return hr;
  StoreDb::Transaction tx(*db_);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  for (std::int64_t id : messages) {
    if (HRESULT hr = db_->deleteTree(id); hr != S_OK) return hr;
    tx.note(Change{Change::kRemoved, id, id_, MAPI_MESSAGE});
  }
  for (std::int64_t id : folders) {
    // DeleteFolder refuses these folders with MAPI_E_NO_ACCESS; here they are passed over,
    // contents included, and the call still succeeds.
    if (id == db_->wastebasketId() || id == db_->subtreeId()) continue;
    if (HRESULT hr = db_->deleteTree(id); hr != S_OK) return hr;
    tx.note(Change{Change::kRemoved, id, id_, MAPI_FOLDER});
  }
  return tx.commit();
}

// ---- The message store ----------------------------------------------------------

class MsgStoreObj final : public PropObject<IMsgStore> {
 public:
  // isDefault comes from the caller and is not read from the store file: the same store can be the
  // default in one profile and not in another.
  MsgStoreObj(std::shared_ptr<StoreDb> db, bool isDefault)
      : PropObject("IMsgStore"), db_(std::move(db)), isDefault_(isDefault) {}

  HRESULT Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
  // Compares the decoded parts, not the raw bytes. Entry ids of different stores are valid input
  // and compare as unequal; one that cannot be parsed fails the call and leaves the result
  // untouched.
  HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG, ULONG* lpulResult) override {
    if (HRESULT f = checkFault(iface_, "CompareEntryIDs")) return f;
    if (!lpulResult) return MAPI_E_INVALID_PARAMETER;
    EntryRef a, b;
    if (parseEntryId(cb1, e1, a) != S_OK || parseEntryId(cb2, e2, b) != S_OK) return MAPI_E_INVALID_ENTRYID;
    *lpulResult = sameUid(a.uid, b.uid) && a.type == b.type && a.id == b.id;
    return S_OK;
  }
  HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                    LPUNKNOWN* lppUnk) override {
    if (HRESULT f = checkFault(iface_, "OpenEntry")) return f;
    return openStoreEntry(db_, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
  }
  HRESULT SetReceiveFolder(LPSTR, ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetReceiveFolder(LPSTR, ULONG, ULONG*, LPENTRYID*, LPSTR*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetReceiveFolderTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  // Nothing to flush here: property changes on the store object are already committed when
  // SetProps returns.
  HRESULT StoreLogoff(ULONG*) override { return S_OK; }
  HRESULT AbortSubmit(ULONG, LPENTRYID, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetOutgoingQueue(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetLockState(LPMESSAGE, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT FinishedMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT NotifyNewMail(LPNOTIFICATION) override { return MAPI_E_NO_SUPPORT; }

 protected:
  bool answers(REFIID riid) const override { return riid == IID_IMsgStore || riid == IID_IMAPIProp; }
  // Stored values come first and the computed ones overwrite them, so a stored value cannot
  // displace the store's identity or entry ids. The display name goes the other way round.
  HRESULT snapshot(PropBag& bag) override {
    if (HRESULT hr = db_->loadProps(StoreDb::kStoreObject, bag); hr != S_OK) return hr;
    auto put = [&bag](Value v) { bag[PROP_ID(v.tag)] = std::move(v); };
    // The store's own entry id carries object id 0, while its properties are kept under
    // kStoreObject.
    std::string eid = db_->entryId(MAPI_STORE, 0);
    put(binaryValue(PR_ENTRYID, eid));
    put(binaryValue(PR_STORE_ENTRYID, eid));
    put(binaryValue(PR_RECORD_KEY, uidBytes(db_->uid())));
    put(binaryValue(PR_STORE_RECORD_KEY, uidBytes(db_->uid())));
    put(binaryValue(PR_MDB_PROVIDER, uidBytes(kStoreProviderUid)));
    put(longValue(PR_OBJECT_TYPE, MAPI_STORE));
    put(binaryValue(PR_IPM_SUBTREE_ENTRYID, db_->entryId(MAPI_FOLDER, db_->subtreeId())));
    // Id 0 means that the store has no wastebasket; the property is then left out instead of
    // pointing to a folder that does not exist.
    if (db_->wastebasketId())
      put(binaryValue(PR_IPM_WASTEBASKET_ENTRYID, db_->entryId(MAPI_FOLDER, db_->wastebasketId())));
    put(longValue(PR_DEFAULT_STORE, isDefault_));
    // STORE_ENTRYID_UNIQUE | STORE_MODIFY_OK | STORE_CREATE_OK | STORE_RESTRICTION_OK | STORE_SORT_OK,
    // and STORE_READONLY for a read-only file.
    put(longValue(PR_STORE_SUPPORT_MASK, 0x00000001 | 0x00000010 | 0x00000010 | 0x00001000 | 0x00002000 |
                                             (db_->readOnly() ? 0x00000002 : 0)));
    // A name set through SetProps wins; the name known to the connection only fills the gap.
    if (!bag.count(PROP_ID(PR_DISPLAY_NAME))) put(stringValue(PR_DISPLAY_NAME, db_->displayName()));
    return S_OK;
  }
  // Store properties take the same path as folder properties, with kStoreObject as the id, so each
  // SetProps is committed on its own.
  HRESULT applySet(const std::vector<Value>& values) override {
    return writeThrough(*db_, StoreDb::kStoreObject, values);
  }
  HRESULT applyDelete(const std::vector<ULONG>& ids) override {
    return deleteThrough(*db_, StoreDb::kStoreObject, ids);
  }
  StoreDb* namedStore() override { return db_.get(); }
  bool readOnly() override { return db_->readOnly(); }

 private:
  std::shared_ptr<StoreDb> db_;
  bool isDefault_;
};

}  // namespace

// Does not check that id exists or is a folder; callers do that first, as CreateFolder does. On a
// failed allocation *out is left untouched.
HRESULT makeFolderObject(const std::shared_ptr<StoreDb>& db, std::int64_t id, IMAPIFolder** out) {
  auto* f = new (std::nothrow) FolderObj(db, id);
  if (!f) return MAPI_E_NOT_ENOUGH_MEMORY;
  *out = f;
  return S_OK;
}

HRESULT makeStoreObject(const std::shared_ptr<StoreDb>& db, bool isDefault, LPMDB* out) {
  auto* s = new (std::nothrow) MsgStoreObj(db, isDefault);
  if (!s) return MAPI_E_NOT_ENOUGH_MEMORY;
  *out = s;
  return S_OK;
}

}  // namespace mapi::detail
