// What folders, stores and messages share: computed properties, opening by
// entry id, and the named-property calls.
#include <cstring>

#include "objects.h"
#include "table.h"

namespace mapi::detail {

// Fills bag with values that are worked out rather than stored. An entry already in bag under the
// same property id is replaced, so the computed value wins over a stored one. If a count query
// fails, the error is returned and bag keeps what was put in up to then.
HRESULT addComputedProps(StoreDb& db, const ObjInfo& info, PropBag& bag) {
  // The key is the id alone, without the type, so a stored value of another type under that id is
  // replaced as well.
  auto put = [&bag](Value v) { bag[PROP_ID(v.tag)] = std::move(v); };
  put(binaryValue(PR_STORE_ENTRYID, db.entryId(MAPI_STORE, 0)));
  put(binaryValue(PR_STORE_RECORD_KEY, uidBytes(db.uid())));
  put(longValue(PR_OBJECT_TYPE, info.kind));
  put(longValue(PR_ACCESS, 3));
  put(longValue(PR_ACCESS_LEVEL, 1));
  if (info.kind == MAPI_MESSAGE) {
    std::string eid = db.entryId(MAPI_MESSAGE, info.id);
    put(binaryValue(PR_ENTRYID, eid));
    put(binaryValue(PR_RECORD_KEY, eid));
    put(binaryValue(PR_PARENT_ENTRYID, db.entryId(MAPI_FOLDER, info.parent)));
    return S_OK;
  }
  // Any other kind, such as the store itself, gets just the values common to the three kinds.
  if (info.kind != MAPI_FOLDER) return S_OK;
  std::string eid = db.entryId(MAPI_FOLDER, info.id);
  bool root = info.id == db.rootId();
  put(binaryValue(PR_ENTRYID, eid));
  put(binaryValue(PR_RECORD_KEY, eid));
  // The root names itself as its parent, so a walk upwards ends where the parent equals the entry;
  // info.parent is not used for it.
  put(binaryValue(PR_PARENT_ENTRYID, root ? eid : db.entryId(MAPI_FOLDER, info.parent)));
  put(longValue(PR_FOLDER_TYPE, root ? FOLDER_ROOT : FOLDER_GENERIC));
  std::int64_t messages = 0, folders = 0;
  // Both counts are queried on each call, so they follow children added or removed since the last
  // one.
  if (HRESULT hr = db.countChildren(info.id, MAPI_MESSAGE, messages); hr != S_OK) return hr;
  if (HRESULT hr = db.countChildren(info.id, MAPI_FOLDER, folders); hr != S_OK) return hr;
  put(longValue(PR_CONTENT_COUNT, messages));
  put(longValue(PR_CONTENT_UNREAD, 0));
  // This is 1 or 0, not a number of folders: three subfolders give 1.
  put(longValue(PR_SUBFOLDERS, folders > 0));
  return S_OK;
}

// Decides whether a requested interface suits an object. A null iid and the two base interfaces
// suit every kind; anything else must be in the caller's list.
bool interfaceIs(LPCIID iid, std::initializer_list<const IID*> accepted) {
  if (!iid || *iid == IID_IUnknown || *iid == IID_IMAPIProp) return true;
  for (const IID* a : accepted)
    if (*iid == *a) return true;
  return false;
}

// Turns an entry id into an object in three steps: find the reference, check that it belongs to
// this store, then build by type. The outputs are written after the object exists, so a failed
// call leaves them untouched.
HRESULT openStoreEntry(const std::shared_ptr<StoreDb>& db, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                       ULONG ulFlags, ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  (void)ulFlags;
  if (!lppUnk || !lpulObjType) return MAPI_E_INVALID_PARAMETER;
  EntryRef ref;
  // With no entry id the reference is built for the root folder, using this store's own uid so
  // that it passes the check below.
  if (cbEntryID == 0 || !lpEntryID) {
    ref.uid = db->uid();
    ref.type = MAPI_FOLDER;
    ref.id = db->rootId();
  } else if (HRESULT hr = parseEntryId(cbEntryID, lpEntryID, ref); hr != S_OK) {
    return hr;
  }
  // An entry id carries the uid of its store. One from another store is refused even if its
  // numeric id also exists here.
  if (!sameUid(ref.uid, db->uid())) return MAPI_E_INVALID_ENTRYID;
  if (ref.type == MAPI_FOLDER) {
    if (!interfaceIs(lpInterface, {&IID_IMAPIFolder, &IID_IMAPIContainer})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    ObjInfo info;
    if (HRESULT hr = db->info(ref.id, info); hr != S_OK) return hr;
    // The type so far is what the entry id claims. Comparing it with the stored kind keeps a
    // folder object from being put over a message whose number was given as a folder.
    if (info.kind != MAPI_FOLDER) return MAPI_E_NOT_FOUND;
    IMAPIFolder* f = nullptr;
    if (HRESULT hr = makeFolderObject(db, ref.id, &f); hr != S_OK) return hr;
    *lpulObjType = MAPI_FOLDER;
    *lppUnk = f;
    return S_OK;
  }
  if (ref.type == MAPI_MESSAGE) {
    if (!interfaceIs(lpInterface, {&IID_IMessage})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    IMessage* m = nullptr;
    if (HRESULT hr = openMessageObject(db, ref.id, &m); hr != S_OK) return hr;
    *lpulObjType = MAPI_MESSAGE;
    *lppUnk = m;
    return S_OK;
  }
  if (ref.type == MAPI_STORE) {
    if (!interfaceIs(lpInterface, {&IID_IMsgStore})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    IMsgStore* s = nullptr;
    if (HRESULT hr = makeStoreObject(db, false, &s); hr != S_OK) return hr;
    *lpulObjType = MAPI_STORE;
    *lppUnk = s;
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

// ---- Named properties ----------------------------------------------------------

HRESULT idsFromNamesImpl(StoreDb& db, ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                         LPSPropTagArray* lppPropTags) {
  if (!lppPropTags) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~(MAPI_CREATE | MAPI_NO_STRINGS | MAPI_NO_IDS)) return MAPI_E_UNKNOWN_FLAGS;
  // The count is bounded before it sizes the vectors below.
  if (cPropNames > 0x10000 || (cPropNames && !lppPropNames)) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> tags;
  if (cPropNames == 0) {  // every name the store knows
    for (const auto& [id, n] : db.allNames()) tags.push_back(PROP_TAG(PT_UNSPECIFIED, id));
    return tagsToArray(tags, lppPropTags);
  }
  // keys and valid run parallel to the caller's array, while asked holds the usable names without
  // gaps. The store therefore sees usable names only, and valid is what maps its answers back to
  // the caller's positions.
  std::vector<NameKey> keys(cPropNames);
  std::vector<bool> valid(cPropNames, false);
  std::vector<NameKey> asked;
  for (ULONG k = 0; k < cPropNames; ++k) {
    const MAPINAMEID* n = lppPropNames[k];
    if (!n || !n->lpguid) continue;
    NameKey& key = keys[k];
    key.guid = *n->lpguid;
    key.kind = n->ulKind;
    if (n->ulKind == MNID_ID) {
      key.lid = n->Kind.lID;
    } else if (n->ulKind == MNID_STRING && n->Kind.lpwstrName) {
      // At most 0x4000 characters of the name are taken.
      for (const WCHAR* w = n->Kind.lpwstrName; *w && key.name.size() < 0x4000; ++w) key.name.push_back(*w);
    } else {
      continue;
    }
    valid[k] = true;
    asked.push_back(key);
  }
  std::vector<ULONG> ids;
  if (HRESULT hr = db.idsFromNames(asked, (ulFlags & MAPI_CREATE) != 0, ids); hr != S_OK) return hr;
  bool errors = false;
  size_t at = 0;
  // The at index moves on for usable names only. For names {A, null, B} with ids {0x8001, 0x8002},
  // the result is 0x8001, an error tag, 0x8002.
  for (ULONG k = 0; k < cPropNames; ++k) {
    ULONG id = valid[k] ? ids[at++] : 0;
    if (id) tags.push_back(PROP_TAG(PT_UNSPECIFIED, id));
    else {
      // An unresolved name still takes a slot, so tag k answers name k.
      tags.push_back(PROP_TAG(PT_ERROR, 0));
      errors = true;
    }
  }
  if (HRESULT hr = tagsToArray(tags, lppPropTags); hr != S_OK) return hr;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Works in two ways. With *lppPropTags null it lists the store's names, narrowed by the property
// set and the flags, and hands back the matching tags. With tags given it looks up each one, and
// neither the set nor the flags filter anything.
HRESULT namesFromIdsImpl(StoreDb& db, LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                         ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) {
  if (!lppPropTags || !lpcPropNames || !lpppPropNames) return MAPI_E_INVALID_PARAMETER;
  std::vector<std::optional<NameKey>> names;
  std::vector<ULONG> allTags;
  bool all = *lppPropTags == nullptr;
  if (all) {
    for (const auto& [id, n] : db.allNames()) {
      if (lpPropSetGuid && !(n.guid == *lpPropSetGuid)) continue;
      if ((ulFlags & MAPI_NO_STRINGS) && n.kind == MNID_STRING) continue;
      if ((ulFlags & MAPI_NO_IDS) && n.kind == MNID_ID) continue;
      names.push_back(n);
      allTags.push_back(PROP_TAG(PT_UNSPECIFIED, id));
    }
  } else {
    if (!validTags(*lppPropTags)) return MAPI_E_INVALID_PARAMETER;
    for (ULONG k = 0; k < (*lppPropTags)->cValues; ++k) {
      ULONG id = PROP_ID((*lppPropTags)->aulPropTag[k]);
      NameKey n;
      // Ids below the named range have no entry in the store's name map. They are reported as
      // numeric names in PS_MAPI: tag 0x0037001F has id 0x37 and gives lid 55.
      if (id < MIN_NAMED_PROP_ID) {
        n.guid = PS_MAPI;
        n.kind = MNID_ID;
        n.lid = LONG(id);
        names.push_back(n);
      } else if (db.nameFromId(id, n)) {
        names.push_back(n);
      } else {
        // The empty entry keeps names in step with the caller's tags; it becomes a null pointer
        // and a warning below.
        names.push_back(std::nullopt);
      }
    }
  }
  ULONG count = ULONG(names.size());
  MAPINAMEID** arr = nullptr;
  // Room for at least one pointer is asked for, so the request is never for zero bytes.
  if (HRESULT hr = allocate(ULONG(sizeof(MAPINAMEID*) * (count ? count : 1)), &arr); hr != S_OK) return hr;
  bool errors = false;
  for (ULONG k = 0; k < count; ++k) {
    arr[k] = nullptr;
    if (!names[k]) {
      errors = true;
      continue;
    }
    const NameKey& n = *names[k];
    MAPINAMEID* m = nullptr;
    GUID* g = nullptr;
    // Everything is linked to arr, so a single freeBuffer(arr) releases the whole result, both for
    // the caller later and here when an allocation fails halfway.
    if (allocateLinked(sizeof(MAPINAMEID), arr, &m) != S_OK || allocateLinked(sizeof(GUID), arr, &g) != S_OK) {
      freeBuffer(arr);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *g = n.guid;
    m->lpguid = g;
    m->ulKind = n.kind;
    if (n.kind == MNID_ID) {
      m->Kind.lID = n.lid;
    } else {
      WCHAR* w = nullptr;
      // The extra character is for the terminator: a name of two characters needs three.
      if (allocateLinked(ULONG((n.name.size() + 1) * sizeof(WCHAR)), arr, &w) != S_OK) {
        freeBuffer(arr);
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
      std::memcpy(w, n.name.data(), n.name.size() * sizeof(WCHAR));
      w[n.name.size()] = 0;
      m->Kind.lpwstrName = w;
    }
    arr[k] = m;
  }
  // The tag array is built before any output is written, so a failure here can still drop arr and
  // leave the caller's variables alone. allTags was filled together with names, so both have the
  // same order.
  if (all) {
    SPropTagArray* tags = nullptr;
    if (HRESULT hr = tagsToArray(allTags, &tags); hr != S_OK) {
      freeBuffer(arr);
      return hr;
    }
    *lppPropTags = tags;
  }
  *lpcPropNames = count;
  *lpppPropNames = arr;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace mapi::detail
