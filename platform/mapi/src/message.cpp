// Messages and attachments. A message object works on its own MessageState;
// SaveChanges writes the whole state (properties, recipients, the changed
// attachments and their embedded messages) in one store transaction. An
// attachment object works on a copy of its entry and hands it to its
// message at its SaveChanges; an embedded message hands a copy of its state
// to its attachment. Ids given out inside a transaction that fails are
// taken back, so a failed save can be retried.
#include <algorithm>

#include "objects.h"
#include "table.h"

namespace mapi::detail {

// Copying a MessageState copies only the shared_ptr of each embedded message, so both copies would
// edit the same nested state. Each embedded state is therefore cloned in turn, down through every
// level of nesting.
std::shared_ptr<MessageState> cloneState(const MessageState& s) {
  auto c = std::make_shared<MessageState>(s);
  for (auto& [num, e] : c->attachments)
    if (e.embeddedState) e.embeddedState = cloneState(*e.embeddedState);
  return c;
}

namespace {

// Records ids given out during a save, to take them back when it fails.
struct SaveLog {
  // Each pair holds the address of an id field and its former value. The addresses must stay valid
  // until undo; attachment entries allow this because they are nodes of a std::map, which do not
  // move.
  std::vector<std::pair<std::int64_t*, std::int64_t>> ids;
  void set(std::int64_t& field, std::int64_t v) {
    ids.emplace_back(&field, field);
    field = v;
  }
  void undo() {
    // Newest first, so a field set twice ends with the value it had before the save.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) *it->first = it->second;
  }
};

// Fills the recipient list on first use. A message with no dbId gets an empty list. The loaded
// flag is set only at the end, so a call that fails halfway is repeated in full, starting with the
// clear.
HRESULT loadRecipients(StoreDb& db, MessageState& s) {
  if (s.recipientsLoaded) return S_OK;
  std::vector<ObjInfo> rows;
  if (s.dbId)
    if (HRESULT hr = db.children(s.dbId, MAPI_MAILUSER, rows); hr != S_OK) return hr;
  s.recipients.clear();
  for (const ObjInfo& r : rows) {
    PropBag bag;
    if (HRESULT hr = db.loadProps(r.id, bag); hr != S_OK) return hr;
    // The row id is kept as the child object's number, not among its stored properties, so it is
    // put back here; writeMessage takes it out again.
    bag[PROP_ID(PR_ROWID)] = longValue(PR_ROWID, r.num);
    s.recipients.push_back(std::move(bag));
  }
  s.recipientsLoaded = true;
  return S_OK;
}

// Works like loadRecipients, but keys the entries by attachment number. The embedded message is
// not read here; AttachObj::openProperty fetches it from the store when asked.
HRESULT loadAttachments(StoreDb& db, MessageState& s) {
  if (s.attachmentsLoaded) return S_OK;
  std::vector<ObjInfo> rows;
  if (s.dbId)
    if (HRESULT hr = db.children(s.dbId, MAPI_ATTACH, rows); hr != S_OK) return hr;
  s.attachments.clear();
  for (const ObjInfo& r : rows) {
    AttachEntry e;
    e.num = r.num;
    e.dbId = r.id;
    if (HRESULT hr = db.loadProps(r.id, e.props); hr != S_OK) return hr;
    s.attachments[r.num] = std::move(e);
  }
  s.attachmentsLoaded = true;
  return S_OK;
}

// Loads only the message's own properties. Recipients and attachments wait for loadRecipients and
// loadAttachments, which need the dbId set here. The version is what saveChanges later compares
// with the store.
HRESULT loadState(StoreDb& db, std::int64_t id, MessageState& s, ObjInfo& info, ULONG& parentKind) {
  if (HRESULT hr = loadObject(db, id, info, parentKind, s.props); hr != S_OK) return hr;
  if (info.kind != MAPI_MESSAGE) return MAPI_E_NOT_FOUND;
  s.dbId = id;
  s.version = info.version;
  return S_OK;
}

// The properties the store keeps up to date at each save. PR_HASATTACH
// and the attachment bit of PR_MESSAGE_FLAGS are stored only while the
// message has attachments: without them the values are implied.
void finishProps(MessageState& s) {
  std::int64_t now = nowFileTime();
  s.props[PROP_ID(PR_LAST_MODIFICATION_TIME)] = longValue(PR_LAST_MODIFICATION_TIME, now);
  if (!s.props.count(PROP_ID(PR_CREATION_TIME))) s.props[PROP_ID(PR_CREATION_TIME)] = longValue(PR_CREATION_TIME, now);
  // With attachments not loaded, the list says nothing about what the store holds, so the stored
  // PR_HASATTACH and flags stay as they are.
  if (!s.attachmentsLoaded) return;
  bool has = !s.attachments.empty();
  // This iterator stays usable after the insertion of PR_HASATTACH below, since inserting into a
  // std::map does not invalidate iterators.
  auto it = s.props.find(PROP_ID(PR_MESSAGE_FLAGS));
  bool hasFlags = it != s.props.end() && it->second.type() == PT_LONG;
  if (has) {
    s.props[PROP_ID(PR_HASATTACH)] = longValue(PR_HASATTACH, 1);
    // Missing flags, or flags of another type, count as MSGFLAG_READ. With the standard values
    // 0x01 for read and 0x10 for attachments, a message without flags is stored as 0x11.
    s.props[PROP_ID(PR_MESSAGE_FLAGS)] =
        longValue(PR_MESSAGE_FLAGS, (hasFlags ? it->second.i : MSGFLAG_READ) | MSGFLAG_HASATTACH);
  } else {
    s.props.erase(PROP_ID(PR_HASATTACH));
    if (hasFlags) it->second.i &= ~std::int64_t(MSGFLAG_HASATTACH);
  }
}

PropBag without(const PropBag& bag, ULONG tag) {
  PropBag copy = bag;
  copy.erase(PROP_ID(tag));
  return copy;
}

// Writes one message below parent, which is a folder id or, for an embedded message, the id of its
// attachment. It must run inside the caller's transaction: an error returns at once with part of
// the tree written and ids already set, and the caller then calls log.undo(). Dirty marks are left
// alone, so a retry writes the same changes again.
HRESULT writeMessage(StoreDb& db, MessageState& s, std::int64_t parent, bool embedded, SaveLog& log) {
  finishProps(s);
  bool wasNew = s.dbId == 0;
  if (wasNew) {
    // A state without an id replaces whatever message the attachment held. Without this deletion
    // the attachment would have two, and openProperty reads only the first.
    if (embedded)
      if (HRESULT hr = db.deleteChildren(parent, MAPI_MESSAGE); hr != S_OK) return hr;
    std::int64_t id = 0;
    if (HRESULT hr = db.insertObject(MAPI_MESSAGE, parent, 0, id); hr != S_OK) return hr;
    // Everything below hangs on this id, so the message is inserted before its recipients and
    // attachments.
    log.set(s.dbId, id);
  }
  if (HRESULT hr = db.replaceProps(s.dbId, s.props, wasNew); hr != S_OK) return hr;
  // Recipients are not matched one by one: the stored rows are all deleted and the list is written
  // anew. The dirty flag is set only after the list was loaded, so recipients never looked at are
  // not lost.
  if (s.recipientsDirty) {
    if (HRESULT hr = db.deleteChildren(s.dbId, MAPI_MAILUSER); hr != S_OK) return hr;
    for (const PropBag& r : s.recipients) {
      auto it = r.find(PROP_ID(PR_ROWID));
      ULONG rowId = it != r.end() ? ULONG(it->second.i) : 0;
      std::int64_t rid = 0;
      if (HRESULT hr = db.insertObject(MAPI_MAILUSER, s.dbId, rowId, rid); hr != S_OK) return hr;
      if (HRESULT hr = db.replaceProps(rid, without(r, PR_ROWID), true); hr != S_OK) return hr;
    }
  }
  // Removed attachments go before the remaining ones are written, each with everything below it.
  for (std::int64_t gone : s.removedAttachments)
    if (HRESULT hr = db.deleteTree(gone); hr != S_OK) return hr;
  for (auto& [num, e] : s.attachments) {
    bool isNew = e.dbId == 0;
    if (isNew) {
      // A message inserted just above has no stored attachments yet, so the search is needed only
      // for an older one.
      if (!wasNew) {  // an attachment saved again through an older copy replaces its namesake
        std::vector<ObjInfo> existing;
        if (HRESULT hr = db.children(s.dbId, MAPI_ATTACH, existing); hr != S_OK) return hr;
        for (const ObjInfo& o : existing)
          if (o.num == num)
            if (HRESULT hr = db.deleteTree(o.id); hr != S_OK) return hr;
      }
      std::int64_t aid = 0;
      if (HRESULT hr = db.insertObject(MAPI_ATTACH, s.dbId, num, aid); hr != S_OK) return hr;
      log.set(e.dbId, aid);
    }
    // Unchanged stored attachments are skipped. PR_ATTACH_NUM is left out because the number is
    // kept with the object and loadAttachments and the snapshots supply it from there.
    if (isNew || e.dirty)
      if (HRESULT hr = db.replaceProps(e.dbId, without(e.props, PR_ATTACH_NUM), isNew); hr != S_OK) return hr;
    if (e.embedded == AttachEntry::Embedded::kReplaced && e.embeddedState) {
      // The recursion shares the log, so a failure at any depth also takes back the ids given out
      // at the other levels.
      if (HRESULT hr = writeMessage(db, *e.embeddedState, e.dbId, true, log); hr != S_OK) return hr;
    } else if (e.embedded == AttachEntry::Embedded::kRemoved) {
      if (HRESULT hr = db.deleteChildren(e.dbId, MAPI_MESSAGE); hr != S_OK) return hr;
    }
  }
  return S_OK;
}

// Call it only after the commit. Clearing the marks earlier would make a retry after a failed save
// leave out the recipients, deletions and attachments that never reached the store. Embedded
// states stay attached, so later opens clone them instead of reading the store.
void markSaved(MessageState& s) {
  s.recipientsDirty = false;
  s.removedAttachments.clear();
  for (auto& [num, e] : s.attachments) {
    e.dirty = false;
    if (e.embedded == AttachEntry::Embedded::kReplaced && e.embeddedState) markSaved(*e.embeddedState);
  }
}

class AttachObj;

// Property changes go straight into state_ and reach the store, or the parent attachment, only
// through saveChanges. References run upwards: an embedded message holds its attachment, and an
// attachment holds its message, so a child can outlive the caller's own reference to its parent.
class MessageObj final : public PropObject<IMessage> {
 public:
  MessageObj(std::shared_ptr<StoreDb> db, std::shared_ptr<MessageState> state, std::int64_t folder, AttachObj* parent);
  ~MessageObj() override;

  HRESULT GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) override;
  HRESULT CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) override;
  HRESULT DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
  HRESULT GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) override;
  HRESULT SubmitMessage(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetReadFlag(ULONG ulFlags) override;

  // Called from AttachObj::saveChanges. It replaces the whole entry of that number, so of two open
  // copies of one attachment the last one saved wins. The clone keeps later edits in the
  // attachment object out of the message, and the dirty mark makes writeMessage store the
  // properties.
  void commitAttach(const AttachEntry& entry) {
    AttachEntry e = entry;
    if (e.embeddedState) e.embeddedState = cloneState(*e.embeddedState);
    e.dirty = true;
    state_->attachments[e.num] = std::move(e);
  }
  const std::shared_ptr<StoreDb>& db() const { return db_; }

 protected:
  bool answers(REFIID riid) const override { return riid == IID_IMessage || riid == IID_IMAPIProp; }
  HRESULT snapshot(PropBag& bag) override;
  HRESULT applySet(const std::vector<Value>& values) override {
    // The key is the property id without the type, so setting a property in another type replaces
    // the old value.
    for (const Value& v : values) state_->props[PROP_ID(v.tag)] = v;
    return S_OK;
  }
  HRESULT applyDelete(const std::vector<ULONG>& ids) override {
    for (ULONG id : ids) state_->props.erase(id);
    return S_OK;
  }
  HRESULT saveChanges(ULONG flags) override;
  StoreDb* namedStore() override { return db_.get(); }

 private:
  std::shared_ptr<StoreDb> db_;
  std::shared_ptr<MessageState> state_;
  std::int64_t folder_;  // 0 for an embedded message
  AttachObj* parent_;    // the attachment of an embedded message (a reference held)
  // Meaningful only once nextAttachKnown_ is set by the first CreateAttach. It only counts up, so
  // deleting an attachment does not free its number for this object.
  ULONG nextAttach_ = 0;
  bool nextAttachKnown_ = false;
};

// Works on its own copy of the entry. Three saves are needed for a change inside an embedded
// message to reach the store: the embedded message's, which calls commitEmbedded, then this
// attachment's, which calls commitAttach, then the outer message's.
class AttachObj final : public PropObject<IAttach> {
 public:
  AttachObj(MessageObj* parent, AttachEntry entry) : PropObject("IAttach"), parent_(parent), entry_(std::move(entry)) {
    parent_->AddRef();
  }
  ~AttachObj() override { parent_->Release(); }

  // Takes over a state that the embedded message has already cloned, so further edits there do not
  // show here until it saves again.
  void commitEmbedded(std::shared_ptr<MessageState> state) {
    entry_.embedded = AttachEntry::Embedded::kReplaced;
    entry_.embeddedState = std::move(state);
  }

 protected:
  bool answers(REFIID riid) const override { return riid == IID_IAttachment || riid == IID_IMAPIProp; }
  HRESULT snapshot(PropBag& bag) override {
    bag = entry_.props;
    // The number and object type are laid over the stored properties, so a caller's own values for
    // them do not show.
    bag[PROP_ID(PR_ATTACH_NUM)] = longValue(PR_ATTACH_NUM, entry_.num);
    bag[PROP_ID(PR_OBJECT_TYPE)] = longValue(PR_OBJECT_TYPE, MAPI_ATTACH);
    return S_OK;
  }
  HRESULT applySet(const std::vector<Value>& values) override {
    for (const Value& v : values) entry_.props[PROP_ID(v.tag)] = v;
    return S_OK;
  }
  HRESULT applyDelete(const std::vector<ULONG>& ids) override {
    for (ULONG id : ids) entry_.props.erase(id);
    return S_OK;
  }
  HRESULT saveChanges(ULONG) override {
    // The entry is handed over as a copy and kept, so the object can be changed and saved again.
    // Nothing is written to the store here.
    parent_->commitAttach(entry_);
    return S_OK;
  }
  HRESULT openProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* out) override;
  StoreDb* namedStore() override { return parent_->db().get(); }

 private:
  MessageObj* parent_;
  AttachEntry entry_;
};

MessageObj::MessageObj(std::shared_ptr<StoreDb> db, std::shared_ptr<MessageState> state, std::int64_t folder,
                       AttachObj* parent)
    : PropObject("IMessage"), db_(std::move(db)), state_(std::move(state)), folder_(folder), parent_(parent) {
  // This reference keeps the attachment alive for commitEmbedded even if the caller has released
  // it; the destructor gives it back.
  if (parent_) parent_->AddRef();
}

MessageObj::~MessageObj() {
  if (parent_) parent_->Release();
}

// Builds the view a caller reads: the stored properties with the computed ones laid over them. It
// works on a copy, so the computed values do not enter state_.
HRESULT MessageObj::snapshot(PropBag& bag) {
  bag = state_->props;
  bag[PROP_ID(PR_OBJECT_TYPE)] = longValue(PR_OBJECT_TYPE, MAPI_MESSAGE);
  bag[PROP_ID(PR_STORE_ENTRYID)] = binaryValue(PR_STORE_ENTRYID, db_->entryId(MAPI_STORE, 0));
  bag[PROP_ID(PR_STORE_RECORD_KEY)] = binaryValue(PR_STORE_RECORD_KEY, uidBytes(db_->uid()));
  bag[PROP_ID(PR_ACCESS)] = longValue(PR_ACCESS, 3);
  bag[PROP_ID(PR_ACCESS_LEVEL)] = longValue(PR_ACCESS_LEVEL, 1);
  // An embedded message has folder_ 0 and gets neither a parent nor an entry id. A new message in
  // a folder shows its parent at once, but its entry id and record key only after the first save
  // has given it a dbId.
  if (folder_) {
    bag[PROP_ID(PR_PARENT_ENTRYID)] = binaryValue(PR_PARENT_ENTRYID, db_->entryId(MAPI_FOLDER, folder_));
    if (state_->dbId) {
      std::string eid = db_->entryId(MAPI_MESSAGE, state_->dbId);
      bag[PROP_ID(PR_ENTRYID)] = binaryValue(PR_ENTRYID, eid);
      bag[PROP_ID(PR_RECORD_KEY)] = binaryValue(PR_RECORD_KEY, eid);
    }
  }
  // Until the attachments are loaded, the mere presence of PR_HASATTACH answers the question,
  // because finishProps stores it only while there are attachments. Once loaded, the list itself
  // decides, unsaved changes included.
  bool has = state_->attachmentsLoaded ? !state_->attachments.empty() : bag.count(PROP_ID(PR_HASATTACH)) != 0;
  bag[PROP_ID(PR_HASATTACH)] = longValue(PR_HASATTACH, has);
  auto flags = bag.find(PROP_ID(PR_MESSAGE_FLAGS));
  std::int64_t f = flags != bag.end() && flags->second.type() == PT_LONG ? flags->second.i : MSGFLAG_READ;
  bag[PROP_ID(PR_MESSAGE_FLAGS)] = longValue(PR_MESSAGE_FLAGS, has ? (f | MSGFLAG_HASATTACH) : (f & ~std::int64_t(MSGFLAG_HASATTACH)));
  return S_OK;
}

// An embedded message only hands a clone to its attachment. Any other message is written in one
// transaction, and the object's version and dirty marks change only after the commit has
// succeeded.
HRESULT MessageObj::saveChanges(ULONG flags) {
  if (parent_) {  // an embedded message commits into its attachment
    parent_->commitEmbedded(cloneState(*state_));
    return S_OK;
  }
  StoreDb::Transaction tx(*db_);
  if (HRESULT hr = tx.begin(); hr != S_OK) return hr;
  if (state_->dbId) {
    ObjInfo info;
    HRESULT hr = db_->info(state_->dbId, info);
    if (hr == MAPI_E_NOT_FOUND) return MAPI_E_OBJECT_DELETED;
    if (hr != S_OK) return hr;
    // A state loaded at version 3 that finds version 4 in the store was overtaken by another save,
    // so it is refused. FORCE_SAVE writes over the other changes instead.
    if (info.version != state_->version && !(flags & FORCE_SAVE)) return MAPI_E_OBJECT_CHANGED;
    folder_ = info.parent;  // moved meanwhile: saved where it is now
  }
  SaveLog log;
  std::int64_t version = 0;
  // Must be read before writeMessage, which fills in dbId and would make a new message look like
  // an old one.
  bool wasNew = state_->dbId == 0;
  HRESULT hr = writeMessage(*db_, *state_, folder_, false, log);
  if (hr == S_OK) {
    if (wasNew) version = 1;  // as inserted
    else hr = db_->bumpVersion(state_->dbId, version);
  }
  if (hr == S_OK) {
    tx.note(Change{Change::kSaved, state_->dbId, folder_, MAPI_MESSAGE});
    hr = tx.commit();
  }
  // Covers a failed write, version update or commit alike. A new message gets its dbId of 0 back,
  // so the next attempt inserts it again instead of updating a row that does not exist.
  if (hr != S_OK) {
    log.undo();
    return hr;
  }
  state_->version = version;
  markSaved(*state_);
  return S_OK;
}

// The rows are copies of the current entries, including attachments saved into this message but
// not yet stored. Later changes to the attachments do not alter a table already handed out.
HRESULT MessageObj::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (HRESULT f = checkFault(iface_, "GetAttachmentTable")) return f;
  (void)ulFlags;
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = loadAttachments(*db_, *state_); hr != S_OK) return hr;
  std::vector<PropBag> rows;
  for (const auto& [num, e] : state_->attachments) {
    PropBag r = e.props;
    r[PROP_ID(PR_ATTACH_NUM)] = longValue(PR_ATTACH_NUM, num);
    r[PROP_ID(PR_OBJECT_TYPE)] = longValue(PR_OBJECT_TYPE, MAPI_ATTACH);
    rows.push_back(std::move(r));
  }
  return MemTable::make(std::move(rows),
                        {PR_ATTACH_NUM, PR_INSTANCE_KEY, PR_ATTACH_METHOD, PR_DISPLAY_NAME, PR_RENDERING_POSITION},
                        lppTable);
}

HRESULT MessageObj::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) {
  if (HRESULT f = checkFault(iface_, "OpenAttach")) return f;
  (void)ulFlags;
  if (!lppAttach) return MAPI_E_INVALID_PARAMETER;
  if (!interfaceIs(lpInterface, {&IID_IAttachment})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (HRESULT hr = loadAttachments(*db_, *state_); hr != S_OK) return hr;
  auto it = state_->attachments.find(ulAttachmentNum);
  if (it == state_->attachments.end()) return MAPI_E_NOT_FOUND;
  // The object gets its own copy, embedded state included, so edits stay private until its
  // SaveChanges and are lost if it is released without one.
  AttachEntry copy = it->second;
  if (copy.embeddedState) copy.embeddedState = cloneState(*copy.embeddedState);
  auto* a = new (std::nothrow) AttachObj(this, std::move(copy));
  if (!a) return MAPI_E_NOT_ENOUGH_MEMORY;
  *lppAttach = a;
  return S_OK;
}

// Reserves a number and returns an object, but adds nothing to state_: the attachment joins the
// message only at its own SaveChanges. One that is never saved leaves just a gap in the numbers.
HRESULT MessageObj::CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) {
  if (HRESULT f = checkFault(iface_, "CreateAttach")) return f;
  (void)ulFlags;
  if (!lppAttach || !lpulAttachmentNum) return MAPI_E_INVALID_PARAMETER;
  if (!interfaceIs(lpInterface, {&IID_IAttachment})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  // Loading comes first because numbering from an empty list would start at 0 and the new
  // attachment would replace a stored one.
  if (HRESULT hr = loadAttachments(*db_, *state_); hr != S_OK) return hr;
  if (!nextAttachKnown_) {
    // One above the highest number in use: with attachments 0 and 2 the first new one is 3, and
    // the next is 4 even if 3 was never saved.
    nextAttach_ = state_->attachments.empty() ? 0 : state_->attachments.rbegin()->first + 1;
    nextAttachKnown_ = true;
  }
  AttachEntry e;
  e.num = nextAttach_++;
  e.dirty = true;
  auto* a = new (std::nothrow) AttachObj(this, std::move(e));
  if (!a) return MAPI_E_NOT_ENOUGH_MEMORY;
  *lpulAttachmentNum = nextAttach_ - 1;
  *lppAttach = a;
  return S_OK;
}

HRESULT MessageObj::DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  if (HRESULT f = checkFault(iface_, "DeleteAttach")) return f;
  if (HRESULT hr = loadAttachments(*db_, *state_); hr != S_OK) return hr;
  auto it = state_->attachments.find(ulAttachmentNum);
  if (it == state_->attachments.end()) return MAPI_E_NOT_FOUND;
  // The entry vanishes from this object at once, but the stored attachment is deleted only when
  // writeMessage works through this list.
  if (it->second.dbId) state_->removedAttachments.push_back(it->second.dbId);
  state_->attachments.erase(it);
  return S_OK;
}

// Shows the working list, unsaved changes included. Its PR_ROWID column holds the ids by which
// ModifyRecipients finds rows to modify or remove.
HRESULT MessageObj::GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (HRESULT f = checkFault(iface_, "GetRecipientTable")) return f;
  (void)ulFlags;
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = loadRecipients(*db_, *state_); hr != S_OK) return hr;
  return MemTable::make(state_->recipients,
                        {PR_ROWID, PR_INSTANCE_KEY, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_RECIPIENT_TYPE,
                         PR_ENTRYID},
                        lppTable);
}

// Flags of 0 replace the whole list, MODRECIP_ADD appends, and the other two act on rows found by
// PR_ROWID. Only the list in memory changes; the store follows at the next save.
HRESULT MessageObj::ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) {
  if (HRESULT f = checkFault(iface_, "ModifyRecipients")) return f;
  const ULONG kinds = MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE;
  if (ulFlags & ~kinds) return MAPI_E_UNKNOWN_FLAGS;
  // Clearing the lowest set bit must leave nothing. Two kinds such as 2 and 4 give 6 & 5 = 4 and
  // are refused; 4 & 3 and a plain 0 both give 0 and pass.
  if ((ulFlags & (ulFlags - 1)) != 0) return MAPI_E_INVALID_PARAMETER;  // one kind at a time
  if (!lpMods || lpMods->cEntries > 0x10000) return MAPI_E_INVALID_PARAMETER;
  // Needed even for an append: a save deletes all stored recipients and writes this list, so rows
  // not loaded here would be lost.
  if (HRESULT hr = loadRecipients(*db_, *state_); hr != S_OK) return hr;
  // Take every entry in first, so that a bad one changes nothing.
  std::vector<PropBag> entries;
  for (ULONG k = 0; k < lpMods->cEntries; ++k) {
    const ADRENTRY& e = lpMods->aEntries[k];
    if (e.cValues > 0x10000 || (e.cValues && !e.rgPropVals)) return MAPI_E_INVALID_PARAMETER;
    PropBag bag;
    for (ULONG j = 0; j < e.cValues; ++j) {
      ULONG type = PROP_TYPE(e.rgPropVals[j].ulPropTag);
      // Entries without a value, as GetProps returns for missing properties, are skipped rather
      // than refused, so a caller can pass back a row it has read.
      if (type == PT_ERROR || type == PT_NULL || PROP_ID(e.rgPropVals[j].ulPropTag) == 0) continue;
      Value v;
      if (valueFromProp(e.rgPropVals[j], v) != S_OK || type == PT_OBJECT) return MAPI_E_INVALID_PARAMETER;
      bag[PROP_ID(v.tag)] = std::move(v);
    }
    entries.push_back(std::move(bag));
  }
  auto& recips = state_->recipients;
  // A row id that is missing or not PT_LONG gives no value, which the modify and remove path
  // answers with MAPI_E_INVALID_PARAMETER.
  auto rowIdOf = [](const PropBag& b) -> std::optional<std::int64_t> {
    auto it = b.find(PROP_ID(PR_ROWID));
    if (it == b.end() || it->second.type() != PT_LONG) return std::nullopt;
    return it->second.i;
  };
  auto findRow = [&](std::int64_t id) {
    return std::find_if(recips.begin(), recips.end(), [&](const PropBag& r) { return rowIdOf(r) == id; });
  };
  // The next free row id is one above the highest in use: rows 0, 1 and 4 give 5, an empty list
  // gives 0.
  std::int64_t next = 0;
  for (const PropBag& r : recips)
    if (auto id = rowIdOf(r)) next = std::max(next, *id + 1);
  if (ulFlags == 0 || ulFlags == MODRECIP_ADD) {
    std::vector<PropBag> result = ulFlags == 0 ? std::vector<PropBag>{} : recips;
    if (ulFlags == 0) next = 0;
    for (PropBag& b : entries) {
      // Overwrites any PR_ROWID the caller sent, so new rows cannot clash with existing ones. A
      // full replacement numbers its rows from 0 again.
      b[PROP_ID(PR_ROWID)] = longValue(PR_ROWID, next++);
      result.push_back(std::move(b));
    }
    recips = std::move(result);
  } else {
    // This pass only checks. A missing or unknown id returns before any row is touched, so the
    // list stays as it was.
    for (const PropBag& b : entries) {
      auto id = rowIdOf(b);
      if (!id) return MAPI_E_INVALID_PARAMETER;
      if (findRow(*id) == recips.end()) return MAPI_E_NOT_FOUND;
    }
    for (PropBag& b : entries) {
      auto it = findRow(*rowIdOf(b));
      // The entry replaces the whole row instead of merging into it, so properties it does not
      // carry are gone. It keeps the row's id, since it was found by that id.
      if (ulFlags == MODRECIP_MODIFY) *it = std::move(b);
      else recips.erase(it);
    }
  }
  // Set even when no entries were passed: flags of 0 with an empty list is how all recipients are
  // removed, and the save must see it.
  state_->recipientsDirty = true;
  return S_OK;
}

// Changes only the state in memory. Since snapshot reads missing flags as MSGFLAG_READ, marking
// such a message unread has to store an explicit 0 rather than leave the property out.
HRESULT MessageObj::SetReadFlag(ULONG ulFlags) {
  if (HRESULT f = checkFault(iface_, "SetReadFlag")) return f;
  constexpr ULONG kClearReadFlag = 0x00000004;
  auto it = state_->props.find(PROP_ID(PR_MESSAGE_FLAGS));
  std::int64_t flags = it != state_->props.end() && it->second.type() == PT_LONG ? it->second.i : 0;
  flags = (ulFlags & kClearReadFlag) ? (flags & ~std::int64_t(MSGFLAG_READ)) : (flags | MSGFLAG_READ);
  state_->props[PROP_ID(PR_MESSAGE_FLAGS)] = longValue(PR_MESSAGE_FLAGS, flags);
  return S_OK;
}

// Opens the embedded message behind PR_ATTACH_DATA_OBJ. The source is chosen in order: a fresh
// state for MAPI_CREATE, then one already committed to this attachment, then the one in the store.
// The first two must precede the store, which may still hold an older message.
HRESULT AttachObj::openProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* out) {
  if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_OBJ)) return MAPI_E_NO_SUPPORT;
  if (!iid) return MAPI_E_INVALID_PARAMETER;
  if (!(*iid == IID_IMessage)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  std::shared_ptr<MessageState> state;
  if (flags & MAPI_CREATE) {
    state = std::make_shared<MessageState>();
    // A new state has nothing to load, so its empty lists count as complete. The message it is to
    // replace stays in place until the new one is saved.
    state->recipientsLoaded = state->attachmentsLoaded = true;
    // A method the caller has already chosen is kept.
    if (!entry_.props.count(PROP_ID(PR_ATTACH_METHOD)))
      entry_.props[PROP_ID(PR_ATTACH_METHOD)] = longValue(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
  } else if (entry_.embedded == AttachEntry::Embedded::kReplaced && entry_.embeddedState) {
    state = cloneState(*entry_.embeddedState);
  } else if (entry_.embedded == AttachEntry::Embedded::kRemoved || entry_.dbId == 0) {
    return MAPI_E_NOT_FOUND;
  } else {
    StoreDb& db = *parent_->db();
    std::vector<std::int64_t> ids;
    if (HRESULT hr = db.childIds(entry_.dbId, MAPI_MESSAGE, ids); hr != S_OK) return hr;
    if (ids.empty()) return MAPI_E_NOT_FOUND;
    state = std::make_shared<MessageState>();
    ObjInfo info;
    ULONG parentKind = 0;
    if (HRESULT hr = loadState(db, ids.front(), *state, info, parentKind); hr != S_OK) return hr;
  }
  // Folder 0 and a parent mark the object as embedded, which sends its saveChanges to
  // commitEmbedded instead of the store.
  auto* m = new (std::nothrow) MessageObj(parent_->db(), std::move(state), 0, this);
  if (!m) return MAPI_E_NOT_ENOUGH_MEMORY;
  *out = static_cast<IMessage*>(m);
  return S_OK;
}

}  // namespace

HRESULT openMessageObject(const std::shared_ptr<StoreDb>& db, std::int64_t id, IMessage** out) {
  auto state = std::make_shared<MessageState>();
  ObjInfo info;
  ULONG parentKind = 0;
  if (HRESULT hr = loadState(*db, id, *state, info, parentKind); hr != S_OK) return hr;
  if (parentKind != MAPI_FOLDER) return MAPI_E_NOT_FOUND;  // embedded messages have no entry id
  // The folder found here is only a starting value; saveChanges reads the parent again in case the
  // message has moved.
  auto* m = new (std::nothrow) MessageObj(db, std::move(state), info.parent, nullptr);
  if (!m) return MAPI_E_NOT_ENOUGH_MEMORY;
  *out = m;
  return S_OK;
}

// Creates the message in memory only; its dbId stays 0 until the first SaveChanges inserts it, so
// releasing it unsaved leaves nothing in the store.
HRESULT newMessageObject(const std::shared_ptr<StoreDb>& db, std::int64_t folder, IMessage** out) {
  auto state = std::make_shared<MessageState>();
  // Marking the attachments as loaded also lets finishProps settle PR_HASATTACH from the real list
  // at the first save, instead of leaving whatever a caller has set.
  state->recipientsLoaded = state->attachmentsLoaded = true;
  auto* m = new (std::nothrow) MessageObj(db, std::move(state), folder, nullptr);
  if (!m) return MAPI_E_NOT_ENOUGH_MEMORY;
  *out = m;
  return S_OK;
}

}  // namespace mapi::detail
