// Sessions, the identity's address entry and MAPI start-up. A session opens
// each of its profile's stores once and hands out objects of them; the
// identity is an address entry with fixed properties.
#include <atomic>
#include <cstring>
#include <map>

#include "objects.h"
#include "session.h"
#include "storedb.h"
#include "table.h"

namespace mapi::detail {
namespace {

// Counts MAPI start-ups, logs on to profiles and serves the sessions that result. MAPILogonEx
// needs a count above zero and leaves the choice of profile to mapi::OpenSession. Within a session
// an entry id leads to an object in steps: it is parsed to a store uid, storeByUid finds the
// profile's store, openDb opens or reuses its database, and an object is made over that. The
// identity's id is matched before any parsing and yields a read-only MailUserObj. After Logoff the
// calls that list or open things return MAPI_E_END_OF_SESSION.
std::atomic<int> g_initCount{0};

std::string bytesOf(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// An address entry whose properties are fixed at construction. snapshot gives out a copy of the
// bag, so changes to that copy do not reach the object, and both ways of writing are refused with
// MAPI_E_NO_ACCESS.
class MailUserObj final : public PropObject<IMailUser> {
 public:
  explicit MailUserObj(PropBag props) : PropObject("IMailUser"), props_(std::move(props)) {}

 protected:
  bool answers(REFIID riid) const override { return riid == IID_IMailUser || riid == IID_IMAPIProp; }
  HRESULT snapshot(PropBag& bag) override {
    bag = props_;
    return S_OK;
  }
  HRESULT applySet(const std::vector<Value>&) override { return MAPI_E_NO_ACCESS; }
  HRESULT applyDelete(const std::vector<ULONG>&) override { return MAPI_E_NO_ACCESS; }
  bool readOnly() override { return true; }

 private:
  PropBag props_;
};

// Works on its own copy of the profile, taken at construction, so later changes to the caller's
// ProfileInfo are not seen. The parts of IMAPISession it does not offer return MAPI_E_NO_SUPPORT
// and leave their out parameters alone.
class SessionObj final : public RefCounted<IMAPISession> {
 public:
  explicit SessionObj(mapi::ProfileInfo profile) : profile_(std::move(profile)) {}

  HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    return makeMapiError(hResult, ulFlags, lppMAPIError);
  }
  HRESULT GetMsgStoresTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT OpenMsgStore(ULONG_PTR ulUIParam, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                       LPMDB* lppMDB) override;
  HRESULT OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProfileSection(LPMAPIUID, LPCIID, ULONG, LPPROFSECT*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetStatusTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                    LPUNKNOWN* lppUnk) override;
  HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG, ULONG* lpulResult) override {
    // A non-zero result of checkFault ends the call at once, before the arguments are looked at;
    // the other methods that call it do the same.
    if (HRESULT f = checkFault(kIface, "CompareEntryIDs")) return f;
    // A null id is accepted when its length is 0. Two empty ids then compare as equal, and the cb1
    // == 0 test keeps memcmp from being called with null pointers.
    if (!lpulResult || (cb1 && !e1) || (cb2 && !e2)) return MAPI_E_INVALID_PARAMETER;
    *lpulResult = cb1 == cb2 && (cb1 == 0 || std::memcmp(e1, e2, cb1) == 0);
    return S_OK;
  }
  HRESULT Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT MessageOptions(ULONG_PTR, ULONG, LPSTR, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryDefaultMessageOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT EnumAdrTypes(ULONG, ULONG*, LPSTR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryIdentity(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) override;
  HRESULT Logoff(ULONG_PTR, ULONG, ULONG) override {
    if (HRESULT f = checkFault(kIface, "Logoff")) return f;
    loggedOff_ = true;
    // Drops only the session's own references; a StoreDb that something else still shares lives on
    // until that last reference goes. Calling Logoff again finds an empty map and succeeds too.
    stores_.clear();
    return S_OK;
  }
  HRESULT SetDefaultStore(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT AdminServices(ULONG, LPSERVICEADMIN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE, ULONG, ULONG, ULONG, ULONG,
                   LPSTR) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT PrepareForm(LPCIID, LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }

 protected:
  bool answers(REFIID riid) const override { return riid == IID_IMAPISession; }

 private:
  static constexpr const char* kIface = "IMAPISession";
  // The pointer leads into profile_.stores, which no method changes, so it stays valid as long as
  // the session. If two stores had the same uid, the first would win.
  const mapi::StoreInfo* storeByUid(const MAPIUID& uid) const {
    for (const auto& s : profile_.stores)
      if (sameUid(s.uid, uid)) return &s;
    return nullptr;
  }
  HRESULT openDb(const mapi::StoreInfo& info, std::shared_ptr<StoreDb>& out);

  mapi::ProfileInfo profile_;
  std::map<std::string, std::shared_ptr<StoreDb>> stores_;  // by uid bytes
  bool loggedOff_ = false;
};

// Gives the one StoreDb this session keeps for a store, opening the file on first use. A failure
// changes neither stores_ nor out, so the next call tries the file again.
HRESULT SessionObj::openDb(const mapi::StoreInfo& info, std::shared_ptr<StoreDb>& out) {
  std::string key = uidBytes(info.uid);
  if (auto it = stores_.find(key); it != stores_.end()) {
    out = it->second;
    return S_OK;
  }
  std::shared_ptr<StoreDb> db;
  if (HRESULT hr = StoreDb::open(info.file, db); hr != S_OK) return hr;
  // Tested before the database enters stores_; otherwise a later call would find it under the
  // wrong uid and skip this check.
  if (!sameUid(db->uid(), info.uid)) return MAPI_E_CORRUPT_STORE;  // the profile names another store's file
  stores_[key] = db;
  out = db;
  return S_OK;
}

// Builds the rows from the profile alone and opens no store, so a store whose file is missing or
// damaged is still listed and fails only when it is opened.
HRESULT SessionObj::GetMsgStoresTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (HRESULT f = checkFault(kIface, "GetMsgStoresTable")) return f;
  (void)ulFlags;
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  if (loggedOff_) return MAPI_E_END_OF_SESSION;
  std::vector<PropBag> rows;
  for (const auto& s : profile_.stores) {
    PropBag r;
    // Takes the key from the value's own tag, so a value cannot land under another property's id.
    auto put = [&r](Value v) { r[PROP_ID(v.tag)] = std::move(v); };
    // This is the id a client hands back to OpenMsgStore, which requires the type MAPI_STORE and
    // finds the store by the uid.
    put(binaryValue(PR_ENTRYID, makeEntryId(s.uid, MAPI_STORE, 0)));
    put(stringValue(PR_DISPLAY_NAME, s.displayName));
    put(longValue(PR_DEFAULT_STORE, s.isDefault));
    put(binaryValue(PR_RECORD_KEY, uidBytes(s.uid)));
    // The uid serves as instance key as well as record key, so a store keeps the same row key in
    // every table made from the profile.
    put(binaryValue(PR_INSTANCE_KEY, uidBytes(s.uid)));
    put(longValue(PR_OBJECT_TYPE, MAPI_STORE));
    put(longValue(PR_RESOURCE_FLAGS, s.isDefault ? STATUS_DEFAULT_STORE : 0));
    put(binaryValue(PR_MDB_PROVIDER, uidBytes(kStoreProviderUid)));
    put(stringValue(PR_PROVIDER_DISPLAY, "PNAppt Personal Folders"));
    rows.push_back(std::move(r));
  }
  return MemTable::make(std::move(rows),
                        {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE, PR_RECORD_KEY,
                         PR_OBJECT_TYPE, PR_RESOURCE_FLAGS, PR_MDB_PROVIDER},
                        lppTable);
}

HRESULT SessionObj::OpenMsgStore(ULONG_PTR, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                 LPMDB* lppMDB) {
  if (HRESULT f = checkFault(kIface, "OpenMsgStore")) return f;
  (void)ulFlags;
  if (!lppMDB) return MAPI_E_INVALID_PARAMETER;
  if (loggedOff_) return MAPI_E_END_OF_SESSION;
  // A null lpInterface asks for the default interface. The test comes before the id is parsed, so
  // an unsupported interface is reported even when the id is bad as well.
  if (lpInterface && !(*lpInterface == IID_IMsgStore || *lpInterface == IID_IMAPIProp || *lpInterface == IID_IUnknown))
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  EntryRef ref;
  if (HRESULT hr = parseEntryId(cbEntryID, lpEntryID, ref); hr != S_OK) return hr;
  // An id of another type is refused even if its store belongs to the session; OpenEntry is the
  // way to open those.
  if (ref.type != MAPI_STORE) return MAPI_E_INVALID_ENTRYID;
  const mapi::StoreInfo* info = storeByUid(ref.uid);
  // OpenEntry answers the same case, a well-formed id with an unknown uid, with
  // MAPI_E_INVALID_ENTRYID, so callers must expect different codes from the two.
  if (!info) return MAPI_E_NOT_FOUND;
  std::shared_ptr<StoreDb> db;
  if (HRESULT hr = openDb(*info, db); hr != S_OK) return hr;
  return makeStoreObject(db, info->isDefault, lppMDB);
}

// Tries the identity first, then a store itself, and passes any other id to openStoreEntry
// together with the requested interface and flags.
HRESULT SessionObj::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  if (HRESULT f = checkFault(kIface, "OpenEntry")) return f;
  if (!lpulObjType || !lppUnk) return MAPI_E_INVALID_PARAMETER;
  if (loggedOff_) return MAPI_E_END_OF_SESSION;
  // Turning away empty ids here also means that an identity with an empty entry id can never match
  // below.
  if (cbEntryID == 0 || !lpEntryID) return MAPI_E_INVALID_ENTRYID;
  const auto& id = profile_.identity;
  // The identity's id is compared as raw bytes from the profile and must match in full length; it
  // is not put through parseEntryId.
  if (cbEntryID == id.entryId.size() && std::memcmp(lpEntryID, id.entryId.data(), cbEntryID) == 0) {
    if (lpInterface && !(*lpInterface == IID_IMailUser || *lpInterface == IID_IMAPIProp ||
                         *lpInterface == IID_IUnknown))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    PropBag props;
    props[PROP_ID(PR_ENTRYID)] = binaryValue(PR_ENTRYID, bytesOf(id.entryId));
    props[PROP_ID(PR_DISPLAY_NAME)] = stringValue(PR_DISPLAY_NAME, id.displayName);
    props[PROP_ID(PR_EMAIL_ADDRESS)] = stringValue(PR_EMAIL_ADDRESS, id.emailAddress);
    props[PROP_ID(PR_ADDRTYPE)] = stringValue(PR_ADDRTYPE, id.addressType);
    props[PROP_ID(PR_SEARCH_KEY)] = binaryValue(PR_SEARCH_KEY, bytesOf(id.searchKey));
    props[PROP_ID(PR_OBJECT_TYPE)] = longValue(PR_OBJECT_TYPE, MAPI_MAILUSER);
    props[PROP_ID(PR_RECORD_KEY)] = binaryValue(PR_RECORD_KEY, bytesOf(id.entryId));
    // A typed local receives the object, and the caller's two out parameters are written only
    // after success, so an error leaves them as they were. The store branch below does the same.
    IMailUser* u = nullptr;
    if (HRESULT hr = makeMailUser(std::move(props), &u); hr != S_OK) return hr;
    *lpulObjType = MAPI_MAILUSER;
    *lppUnk = u;
    return S_OK;
  }
  EntryRef ref;
  if (HRESULT hr = parseEntryId(cbEntryID, lpEntryID, ref); hr != S_OK) return hr;
  const mapi::StoreInfo* info = storeByUid(ref.uid);
  if (!info) return MAPI_E_INVALID_ENTRYID;  // no store of this session made it
  std::shared_ptr<StoreDb> db;
  if (HRESULT hr = openDb(*info, db); hr != S_OK) return hr;
  if (ref.type == MAPI_STORE) {
    IMsgStore* s = nullptr;
    if (HRESULT hr = makeStoreObject(db, info->isDefault, &s); hr != S_OK) return hr;
    *lpulObjType = MAPI_STORE;
    *lppUnk = s;
    return S_OK;
  }
  return openStoreEntry(db, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT SessionObj::QueryIdentity(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) {
  if (HRESULT f = checkFault(kIface, "QueryIdentity")) return f;
  if (!lpcbEntryID || !lppEntryID) return MAPI_E_INVALID_PARAMETER;
  if (loggedOff_) return MAPI_E_END_OF_SESSION;
  const auto& eid = profile_.identity.entryId;
  BYTE* p = nullptr;
  // Asks for at least one byte, so an empty id still yields a buffer: size 0 allocates 1, copies
  // nothing and reports length 0. The buffer passes to the caller.
  if (HRESULT hr = allocate(ULONG(eid.size() ? eid.size() : 1), &p); hr != S_OK) return hr;
  std::memcpy(p, eid.data(), eid.size());
  *lpcbEntryID = ULONG(eid.size());
  *lppEntryID = reinterpret_cast<LPENTRYID>(p);
  return S_OK;
}

}  // namespace

HRESULT makeMailUser(PropBag props, IMailUser** out) {
  auto* u = new (std::nothrow) MailUserObj(std::move(props));
  if (!u) return MAPI_E_NOT_ENOUGH_MEMORY;
  *out = u;
  return S_OK;
}

// The constructor takes the profile by value, so the session does not depend on the caller's
// object afterwards. Without memory for the session, *out is not written.
HRESULT makeSession(const mapi::ProfileInfo& profile, IMAPISession** out) {
  auto* s = new (std::nothrow) SessionObj(profile);
  if (!s) return MAPI_E_NOT_ENOUGH_MEMORY;
  *out = s;
  return S_OK;
}

}  // namespace mapi::detail

using namespace mapi::detail;

extern "C" {

MAPI_API HRESULT W32_CALL MAPIInitialize(LPVOID lpMapiInit) {
  if (HRESULT f = checkFault("MAPIInitialize")) return f;
  if (lpMapiInit) {
    auto* init = static_cast<const MAPIINIT_0*>(lpMapiInit);
    // Checked before the count goes up, so a refused call needs no matching MAPIUninitialize. A
    // null lpMapiInit skips the check and counts as a normal start-up.
    if (init->ulVersion != MAPI_INIT_VERSION) return MAPI_E_VERSION;
  }
  ++g_initCount;
  return S_OK;
}

MAPI_API void W32_CALL MAPIUninitialize() {
  int n = g_initCount.load();
  // Lowers the count but never below zero. A plain decrement on a surplus call would leave -1, and
  // the next MAPIInitialize would reach only 0, with MAPILogonEx still refusing. When the exchange
  // fails, n is reloaded with the current count, so n > 0 is tested afresh: of two threads that
  // both read 1, one stores 0 and the other then stops.
  while (n > 0 && !g_initCount.compare_exchange_weak(n, n - 1)) {
  }
}

MAPI_API HRESULT W32_CALL MAPILogonEx(ULONG_PTR ulUIParam, LPSTR lpszProfileName, LPSTR lpszPassword, ULONG flFlags,
                                      LPMAPISESSION* lppSession) {
  if (HRESULT f = checkFault("MAPILogonEx")) return f;
  (void)ulUIParam;
  (void)lpszPassword;  // profiles have no passwords
  if (!lppSession) return MAPI_E_INVALID_PARAMETER;
  // The count is consulted at logon only; SessionObj does not look at it, so a session already
  // open keeps answering after the last MAPIUninitialize.
  if (g_initCount.load() <= 0) return MAPI_E_NOT_INITIALIZED;
  // MAPI_USE_DEFAULT wins over a name given with it; a null or empty name has the same effect as
  // the flag.
  bool useDefault = (flFlags & MAPI_USE_DEFAULT) || !lpszProfileName || !*lpszProfileName;
  HRESULT hr = mapi::OpenSession(useDefault ? std::string() : std::string(lpszProfileName), lppSession);
  // A profile that is not found and one with corrupt data both reach the client as a failed logon;
  // other codes pass through unchanged.
  if (hr == MAPI_E_NOT_FOUND || hr == MAPI_E_CORRUPT_DATA) return MAPI_E_LOGON_FAILED;
  return hr;
}

}  // extern "C"
