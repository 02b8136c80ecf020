// The MAPI objects of the provider: the property base shared by store,
// folder, message, attachment and address entry, the transacted state of a
// message, and the classes themselves. Each object holds the StoreDb it
// lives in, so it stays usable after the object that opened it is released.
#pragma once

#include <memory>
#include <vector>

#include "internal.h"
#include "storedb.h"

namespace mapi::detail {

// ---- Transacted message state ----------------------------------------------------

struct MessageState;

// One attachment as its message sees it. dbId 0: not yet in the store.
struct AttachEntry {
  ULONG num = 0;
  std::int64_t dbId = 0;
  PropBag props;
  bool dirty = false;  // props to write at the message's save
  // Kept apart from dirty, which speaks for props alone, so a change to the embedded message can
  // be told from a change to the attachment's own properties.
  enum class Embedded { kUnchanged, kReplaced, kRemoved } embedded = Embedded::kUnchanged;
  std::shared_ptr<MessageState> embeddedState;  // kReplaced: what to write
};

// The working copy of a message between opening and saving. Properties, recipients and attachments
// are changed here, and the dirty flags and removedAttachments record what a save has to carry
// over.
struct MessageState {
  std::int64_t dbId = 0;  // 0 until the first save
  std::int64_t version = 0;
  PropBag props;
  // Tells a message without recipients from one whose recipients have not been read yet, as the
  // vector is empty in both cases. attachmentsLoaded does the same for the map.
  bool recipientsLoaded = false;
  bool recipientsDirty = false;
  std::vector<PropBag> recipients;  // each with PR_ROWID
  bool attachmentsLoaded = false;
  std::map<ULONG, AttachEntry> attachments;
  std::vector<std::int64_t> removedAttachments;  // dbIds to delete at save
};

std::shared_ptr<MessageState> cloneState(const MessageState& s);

// ---- The property base ----------------------------------------------------------

template <class Iface>
class PropObject : public RefCounted<Iface> {
 public:
  HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    return makeMapiError(hResult, ulFlags, lppMAPIError);
  }
  // The pattern for most methods of this class: checkFault may end the call with its own result,
  // the arguments are checked, and then a protected virtual does the work. A subclass overrides
  // the virtual and so keeps these checks.
  HRESULT SaveChanges(ULONG ulFlags) override {
    if (HRESULT f = checkFault(iface_, "SaveChanges")) return f;
    if (ulFlags & ~(KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE | FORCE_SAVE | MAPI_DEFERRED_ERRORS))
      return MAPI_E_UNKNOWN_FLAGS;
    return saveChanges(ulFlags);
  }
  HRESULT GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                   LPSPropValue* lppPropArray) override {
    if (HRESULT f = checkFault(iface_, "GetProps")) return f;
    // A null tag array is allowed and passed on to propsToArray; one that is given must be valid.
    if (!lpcValues || !lppPropArray || (lpPropTagArray && !validTags(lpPropTagArray))) return MAPI_E_INVALID_PARAMETER;
    PropBag bag;
    // The whole bag is built anew on each call, even when a single property is asked for, so the
    // answer reflects the object's present state.
    if (HRESULT hr = snapshot(bag); hr != S_OK) return hr;
    return propsToArray(bag, lpPropTagArray, ulFlags, lpcValues, lppPropArray);
  }
  HRESULT GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override {
    if (HRESULT f = checkFault(iface_, "GetPropList")) return f;
    if (!lppPropTagArray) return MAPI_E_INVALID_PARAMETER;
    PropBag bag;
    if (HRESULT hr = snapshot(bag); hr != S_OK) return hr;
    std::vector<ULONG> tags;
    for (const auto& [id, v] : bag) {
      ULONG t = v.tag;
      // Under MAPI_UNICODE, 8-bit strings are announced as Unicode. The multi-value flag is masked
      // off for the test and put back afterwards, so 0x001E becomes 0x001F and 0x101E becomes
      // 0x101F. Only the reported tag changes, not the value in the bag.
      if ((ulFlags & MAPI_UNICODE) && (PROP_TYPE(t) & ~MV_FLAG) == PT_STRING8)
        t = CHANGE_PROP_TYPE(t, (PROP_TYPE(t) & MV_FLAG) | PT_UNICODE);
      tags.push_back(t);
    }
    return tagsToArray(tags, lppPropTagArray);
  }
  HRESULT OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                       LPUNKNOWN* lppUnk) override {
    if (HRESULT f = checkFault(iface_, "OpenProperty")) return f;
    if (!lppUnk) return MAPI_E_INVALID_PARAMETER;
    return openProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
  }
  // Sorts the values into good and bad ones. The good ones go to applySet in one batch, and the
  // bad ones are reported one by one without failing the call. An error from applySet itself fails
  // the call, and no problem list is returned.
  HRESULT SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) override {
    if (HRESULT f = checkFault(iface_, "SetProps")) return f;
    if ((cValues && !lpPropArray) || cValues > 0x10000) return MAPI_E_INVALID_PARAMETER;
    // Cleared ahead of the later exits, so a caller that frees the list after an error does not
    // meet a stale pointer.
    if (lppProblems) *lppProblems = nullptr;
    if (readOnly()) return MAPI_E_NO_ACCESS;
    std::vector<Value> values;
    std::vector<SPropProblem> problems;
    for (ULONG k = 0; k < cValues; ++k) {
      ULONG tag = lpPropArray[k].ulPropTag, type = PROP_TYPE(tag);
      SCODE problem = S_OK;
      Value v;
      // These ids and types cannot name a stored value. Computed properties are refused next, as
      // they are derived by the object and not set from outside.
      if (PROP_ID(tag) == PROP_ID_NULL || PROP_ID(tag) == PROP_ID_INVALID || type == PT_ERROR || type == PT_NULL || type == PT_OBJECT || type == PT_UNSPECIFIED)
        problem = MAPI_E_INVALID_TYPE;
      else if (isComputedProp(PROP_ID(tag)))
        problem = MAPI_E_COMPUTED;
      else
        problem = valueFromProp(lpPropArray[k], v);
      // The problem holds the position in the caller's array. With three values of which the
      // second is computed, values gets the first and third, and one problem is reported with
      // index 1.
      if (problem != S_OK) problems.push_back(SPropProblem{k, tag, problem});
      else values.push_back(std::move(v));
    }
    if (HRESULT hr = applySet(values); hr != S_OK) return hr;
    return problemsToArray(problems, lppProblems);
  }
  // Works like SetProps: computed properties become problems and the rest are deleted in one
  // batch.
  HRESULT DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override {
    if (HRESULT f = checkFault(iface_, "DeleteProps")) return f;
    if (!validTags(lpPropTagArray)) return MAPI_E_INVALID_PARAMETER;
    if (lppProblems) *lppProblems = nullptr;
    if (readOnly()) return MAPI_E_NO_ACCESS;
    // Deletion goes by id alone, so the type half of a tag plays no part.
    std::vector<ULONG> ids;
    std::vector<SPropProblem> problems;
    for (ULONG k = 0; k < lpPropTagArray->cValues; ++k) {
      ULONG tag = lpPropTagArray->aulPropTag[k];
      if (isComputedProp(PROP_ID(tag))) problems.push_back(SPropProblem{k, tag, MAPI_E_COMPUTED});
      else ids.push_back(PROP_ID(tag));
    }
    if (HRESULT hr = applyDelete(ids); hr != S_OK) return hr;
    return problemsToArray(problems, lppProblems);
  }
  HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                 LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                    LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG* lpcPropNames,
                          LPMAPINAMEID** lpppPropNames) override {
    if (HRESULT f = checkFault(iface_, "GetNamesFromIDs")) return f;
    // A class that supplies no store through namedStore has no name map to ask, so both name calls
    // answer that they are not supported.
    StoreDb* db = namedStore();
    if (!db) return MAPI_E_NO_SUPPORT;
    return namesFromIds(*db, lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames);
  }
  HRESULT GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                          LPSPropTagArray* lppPropTags) override {
    if (HRESULT f = checkFault(iface_, "GetIDsFromNames")) return f;
    StoreDb* db = namedStore();
    if (!db) return MAPI_E_NO_SUPPORT;
    return idsFromNames(*db, cPropNames, lppPropNames, ulFlags, lppPropTags);
  }

 protected:
  // The pointer is kept, not the text, so iface must outlive the object; a string literal does.
  explicit PropObject(const char* iface) : iface_(iface) {}

  // Every property the object has now, computed ones included.
  virtual HRESULT snapshot(PropBag& bag) = 0;
  // Receives only values that passed the checks in SetProps, so it meets no computed property. The
  // vector may be empty when every value was refused.
  virtual HRESULT applySet(const std::vector<Value>& values) = 0;
  virtual HRESULT applyDelete(const std::vector<ULONG>& ids) = 0;
  // The default reports success without doing anything. A class that holds back changes until a
  // save must override it.
  virtual HRESULT saveChanges(ULONG) { return S_OK; }
  virtual HRESULT openProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) { return MAPI_E_NO_SUPPORT; }
  // The pointer is borrowed for the length of one call; the object keeps ownership of its store.
  virtual StoreDb* namedStore() { return nullptr; }
  // Asked by SetProps and DeleteProps before they look at a single value. Objects are writable
  // unless a subclass says otherwise.
  virtual bool readOnly() { return false; }

  const char* iface_;

 public:
  static HRESULT namesFromIds(StoreDb& db, LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                              ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames);
  static HRESULT idsFromNames(StoreDb& db, ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                              LPSPropTagArray* lppPropTags);
};

// These two are ordinary functions rather than members of the template, so one body serves every
// interface type.
HRESULT namesFromIdsImpl(StoreDb& db, LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                         ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames);
HRESULT idsFromNamesImpl(StoreDb& db, ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                         LPSPropTagArray* lppPropTags);

// Defined down here because the function it calls has to be declared first: none of the arguments
// depends on Iface, so the name is looked up where the template is defined.
template <class Iface>
HRESULT PropObject<Iface>::namesFromIds(StoreDb& db, LPSPropTagArray* a, LPGUID g, ULONG f, ULONG* c, LPMAPINAMEID** n) {
  return namesFromIdsImpl(db, a, g, f, c, n);
}
template <class Iface>
HRESULT PropObject<Iface>::idsFromNames(StoreDb& db, ULONG c, LPMAPINAMEID* n, ULONG f, LPSPropTagArray* t) {
  return idsFromNamesImpl(db, c, n, f, t);
}

// ---- Opening by entry id -----------------------------------------------------------

// Opens a folder or message of db (null entry id: the root folder).
HRESULT openStoreEntry(const std::shared_ptr<StoreDb>& db, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                       ULONG ulFlags, ULONG* lpulObjType, LPUNKNOWN* lppUnk);
// A new IMsgStore over db.
HRESULT makeStoreObject(const std::shared_ptr<StoreDb>& db, bool isDefault, LPMDB* out);
// A folder object over a stored folder.
HRESULT makeFolderObject(const std::shared_ptr<StoreDb>& db, std::int64_t id, IMAPIFolder** out);
// A message object: a stored message (dbId), or a new one in folder.
HRESULT openMessageObject(const std::shared_ptr<StoreDb>& db, std::int64_t id, IMessage** out);
HRESULT newMessageObject(const std::shared_ptr<StoreDb>& db, std::int64_t folder, IMessage** out);
// An address entry with fixed properties (the identity).
HRESULT makeMailUser(PropBag props, IMailUser** out);

}  // namespace mapi::detail
