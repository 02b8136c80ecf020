// The small MAPI utilities, entry ids, result names and generic error texts.
#include <chrono>
#include <cstring>

#include "internal.h"
#include "mapi/profile.h"

namespace mapi::detail {

// Our provider identities (random, fixed forever: they are inside entry ids).
const MAPIUID kStoreProviderUid = {{0x5A, 0x1C, 0x7E, 0x42, 0x93, 0x0B, 0x4D, 0x1F, 0xA6, 0x2E, 0x88, 0x3B, 0xC4,
                                    0x51, 0x09, 0xD7}};
const MAPIUID kIdentityProviderUid = {{0x6B, 0x2D, 0x8F, 0x53, 0xA4, 0x1C, 0x5E, 0x20, 0xB7, 0x3F, 0x99, 0x4C,
                                       0xD5, 0x62, 0x1A, 0xE8}};

namespace {

// Appends the lowest bytes of v, least significant first, whatever the byte order of the host, so
// the bytes stay readable by getLe anywhere. With v = 0x0102 and bytes = 4 it appends 02 01 00 00.
void putLe(std::string& out, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(char((v >> (8 * k)) & 0xFF));
}
// Starts at the highest byte so that each shift makes room for the next lower one; 02 01 00 00
// gives 0x0102 back.
std::uint64_t getLe(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

}  // namespace

// Layout, 32 bytes in all: 4 zero bytes, the 16 byte provider uid, 4 bytes of type, 8 bytes of id.
// parseEntryId reads the same fixed offsets, so the two have to change together, and ids already
// saved elsewhere would stop parsing.
std::string makeEntryId(const MAPIUID& uid, ULONG type, std::int64_t id) {
  std::string out(4, '\0');
  out.append(reinterpret_cast<const char*>(uid.ab), sizeof uid.ab);
  putLe(out, type, 4);
  putLe(out, std::uint64_t(id), 8);
  return out;
}

// The reverse of makeEntryId. The uid is returned without being compared to a provider, so a
// caller that cares tests it with sameUid. out is filled before the last checks, so its contents
// mean something only on S_OK.
HRESULT parseEntryId(ULONG cb, const void* data, EntryRef& out) {
  if (!data || cb != kEntryIdSize) return MAPI_E_INVALID_ENTRYID;
  auto p = static_cast<const unsigned char*>(data);
  // makeEntryId writes four zero bytes here, so an id with any of them set did not come from it.
  if (p[0] | p[1] | p[2] | p[3]) return MAPI_E_INVALID_ENTRYID;
  std::memcpy(out.uid.ab, p + 4, 16);
  // Offset 20 is 4 zero bytes plus 16 of uid; the id follows the 4 byte type at 24.
  out.type = ULONG(getLe(p + 20, 4));
  out.id = std::int64_t(getLe(p + 24, 8));
  bool known = out.type == MAPI_STORE || out.type == MAPI_FOLDER || out.type == MAPI_MESSAGE ||
               out.type == MAPI_MAILUSER;
  // An id with its top bit set turns negative in the signed cast and is refused here.
  if (!known || out.id < 0) return MAPI_E_INVALID_ENTRYID;
  return S_OK;
}

bool sameUid(const MAPIUID& a, const MAPIUID& b) { return std::memcmp(a.ab, b.ab, sizeof a.ab) == 0; }
std::string uidBytes(const MAPIUID& uid) { return std::string(reinterpret_cast<const char*>(uid.ab), sizeof uid.ab); }

std::int64_t nowFileTime() {
  using namespace std::chrono;
  // 100-ns ticks between 1601-01-01 and 1970-01-01.
  constexpr std::int64_t kEpochTicks = 116444736000000000LL;
  // Nanoseconds divided by 100 are the ticks a FILETIME counts. One second past the start of 1970
  // is 10,000,000 ticks, to which the offset from 1601 is added.
  auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return kEpochTicks + ticks;
}

// Takes the bare property id, not a tag: the table holds PROP_ID values, so a caller with a full
// tag has to strip the type first. The type a property was asked for in therefore makes no
// difference.
bool isComputedProp(ULONG id) {
  static const ULONG kComputed[] = {
      PROP_ID(PR_ENTRYID),      PROP_ID(PR_PARENT_ENTRYID), PROP_ID(PR_RECORD_KEY),    PROP_ID(PR_STORE_ENTRYID),
      PROP_ID(PR_STORE_RECORD_KEY), PROP_ID(PR_OBJECT_TYPE), PROP_ID(PR_INSTANCE_KEY), PROP_ID(PR_HASATTACH),
      PROP_ID(PR_ACCESS),       PROP_ID(PR_ACCESS_LEVEL),   PROP_ID(PR_FOLDER_TYPE),   PROP_ID(PR_CONTENT_COUNT),
      PROP_ID(PR_SUBFOLDERS),   PROP_ID(PR_ATTACH_NUM),     PROP_ID(PR_ROWID),         PROP_ID(PR_MESSAGE_SIZE),
      PROP_ID(PR_DEPTH),        PROP_ID(PR_IPM_SUBTREE_ENTRYID), PROP_ID(PR_IPM_WASTEBASKET_ENTRYID),
      PROP_ID(PR_MDB_PROVIDER), PROP_ID(PR_STORE_SUPPORT_MASK), PROP_ID(PR_CONTENT_UNREAD)};
  for (ULONG c : kComputed)
    if (c == id) return true;
  return false;
}

// Both texts are linked to the MAPIERROR block, so the caller releases everything by freeing that
// one pointer. *out is written only on success.
HRESULT makeMapiError(HRESULT hr, ULONG flags, LPMAPIERROR* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  // The texts below are built as narrow strings only, so a request for wide ones is refused
  // instead of being answered in the wrong width.
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  const char* name = mapi::ResultName(hr);
  // ResultName gives null for a code it does not list, and a std::string must not be built from
  // null.
  std::string text = name ? name : "MAPI error";
  const char* component = "PNAppt message store";
  MAPIERROR* err = nullptr;
  if (HRESULT a = allocate(sizeof(MAPIERROR), &err); a != S_OK) return a;
  char* t = nullptr;
  char* c = nullptr;
  if (allocateLinked(ULONG(text.size() + 1), err, &t) != S_OK ||
      allocateLinked(ULONG(std::strlen(component) + 1), err, &c) != S_OK) {
    // If only the second allocation failed, the first text is already linked to err and goes with
    // it.
    freeBuffer(err);
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  // The extra byte in both copies is the terminating zero, which the allocations above made room
  // for.
  std::memcpy(t, text.c_str(), text.size() + 1);
  std::memcpy(c, component, std::strlen(component) + 1);
  *err = MAPIERROR{0, t, c, ULONG(hr), 0};
  *out = err;
  return S_OK;
}

}  // namespace mapi::detail

namespace mapi {

// Returns a string literal, which must not be freed, or null for a code that is not in the table.
const char* ResultName(HRESULT hr) {
  struct Name {
    HRESULT hr;
    const char* name;
  };
  static const Name kNames[] = {
      {S_OK, "S_OK"},
      {MAPI_E_CALL_FAILED, "MAPI_E_CALL_FAILED"},
      {MAPI_E_NOT_ENOUGH_MEMORY, "MAPI_E_NOT_ENOUGH_MEMORY"},
      {MAPI_E_INVALID_PARAMETER, "MAPI_E_INVALID_PARAMETER"},
      {MAPI_E_INTERFACE_NOT_SUPPORTED, "MAPI_E_INTERFACE_NOT_SUPPORTED"},
      {MAPI_E_NO_ACCESS, "MAPI_E_NO_ACCESS"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_POINTER, "E_POINTER"},
      {MAPI_E_NO_SUPPORT, "MAPI_E_NO_SUPPORT"},
      {MAPI_E_BAD_CHARWIDTH, "MAPI_E_BAD_CHARWIDTH"},
      {MAPI_E_STRING_TOO_LONG, "MAPI_E_STRING_TOO_LONG"},
      {MAPI_E_UNKNOWN_FLAGS, "MAPI_E_UNKNOWN_FLAGS"},
      {MAPI_E_INVALID_ENTRYID, "MAPI_E_INVALID_ENTRYID"},
      {MAPI_E_INVALID_OBJECT, "MAPI_E_INVALID_OBJECT"},
      {MAPI_E_OBJECT_CHANGED, "MAPI_E_OBJECT_CHANGED"},
      {MAPI_E_OBJECT_DELETED, "MAPI_E_OBJECT_DELETED"},
      {MAPI_E_BUSY, "MAPI_E_BUSY"},
      {MAPI_E_NOT_ENOUGH_DISK, "MAPI_E_NOT_ENOUGH_DISK"},
      {MAPI_E_NOT_ENOUGH_RESOURCES, "MAPI_E_NOT_ENOUGH_RESOURCES"},
      {MAPI_E_NOT_FOUND, "MAPI_E_NOT_FOUND"},
      {MAPI_E_VERSION, "MAPI_E_VERSION"},
      {MAPI_E_LOGON_FAILED, "MAPI_E_LOGON_FAILED"},
      {MAPI_E_SESSION_LIMIT, "MAPI_E_SESSION_LIMIT"},
      {MAPI_E_USER_CANCEL, "MAPI_E_USER_CANCEL"},
      {MAPI_E_UNABLE_TO_ABORT, "MAPI_E_UNABLE_TO_ABORT"},
      {MAPI_E_NETWORK_ERROR, "MAPI_E_NETWORK_ERROR"},
      {MAPI_E_DISK_ERROR, "MAPI_E_DISK_ERROR"},
      {MAPI_E_TOO_COMPLEX, "MAPI_E_TOO_COMPLEX"},
      {MAPI_E_BAD_COLUMN, "MAPI_E_BAD_COLUMN"},
      {MAPI_E_EXTENDED_ERROR, "MAPI_E_EXTENDED_ERROR"},
      {MAPI_E_COMPUTED, "MAPI_E_COMPUTED"},
      {MAPI_E_CORRUPT_DATA, "MAPI_E_CORRUPT_DATA"},
      {MAPI_E_UNCONFIGURED, "MAPI_E_UNCONFIGURED"},
      {MAPI_E_FAILONEPROVIDER, "MAPI_E_FAILONEPROVIDER"},
      {MAPI_E_UNKNOWN_CPID, "MAPI_E_UNKNOWN_CPID"},
      {MAPI_E_UNKNOWN_LCID, "MAPI_E_UNKNOWN_LCID"},
      {MAPI_E_END_OF_SESSION, "MAPI_E_END_OF_SESSION"},
      {MAPI_E_UNKNOWN_ENTRYID, "MAPI_E_UNKNOWN_ENTRYID"},
      {MAPI_E_MISSING_REQUIRED_COLUMN, "MAPI_E_MISSING_REQUIRED_COLUMN"},
      {MAPI_E_BAD_VALUE, "MAPI_E_BAD_VALUE"},
      {MAPI_E_INVALID_TYPE, "MAPI_E_INVALID_TYPE"},
      {MAPI_E_TYPE_NO_SUPPORT, "MAPI_E_TYPE_NO_SUPPORT"},
      {MAPI_E_UNEXPECTED_TYPE, "MAPI_E_UNEXPECTED_TYPE"},
      {MAPI_E_TOO_BIG, "MAPI_E_TOO_BIG"},
      {MAPI_E_DECLINE_COPY, "MAPI_E_DECLINE_COPY"},
      {MAPI_E_UNEXPECTED_ID, "MAPI_E_UNEXPECTED_ID"},
      {MAPI_E_UNABLE_TO_COMPLETE, "MAPI_E_UNABLE_TO_COMPLETE"},
      {MAPI_E_TIMEOUT, "MAPI_E_TIMEOUT"},
      {MAPI_E_TABLE_EMPTY, "MAPI_E_TABLE_EMPTY"},
      {MAPI_E_TABLE_TOO_BIG, "MAPI_E_TABLE_TOO_BIG"},
      {MAPI_E_INVALID_BOOKMARK, "MAPI_E_INVALID_BOOKMARK"},
      {MAPI_E_WAIT, "MAPI_E_WAIT"},
      {MAPI_E_CANCEL, "MAPI_E_CANCEL"},
      {MAPI_E_NOT_ME, "MAPI_E_NOT_ME"},
      {MAPI_E_CORRUPT_STORE, "MAPI_E_CORRUPT_STORE"},
      {MAPI_E_NOT_IN_QUEUE, "MAPI_E_NOT_IN_QUEUE"},
      {MAPI_E_NO_SUPPRESS, "MAPI_E_NO_SUPPRESS"},
      {MAPI_E_COLLISION, "MAPI_E_COLLISION"},
      {MAPI_E_NOT_INITIALIZED, "MAPI_E_NOT_INITIALIZED"},
      {MAPI_E_NON_STANDARD, "MAPI_E_NON_STANDARD"},
      {MAPI_E_NO_RECIPIENTS, "MAPI_E_NO_RECIPIENTS"},
      {MAPI_E_SUBMITTED, "MAPI_E_SUBMITTED"},
      {MAPI_E_HAS_FOLDERS, "MAPI_E_HAS_FOLDERS"},
      {MAPI_E_HAS_MESSAGES, "MAPI_E_HAS_MESSAGES"},
      {MAPI_E_FOLDER_CYCLE, "MAPI_E_FOLDER_CYCLE"},
      {MAPI_E_AMBIGUOUS_RECIP, "MAPI_E_AMBIGUOUS_RECIP"},
      {MAPI_W_NO_SERVICE, "MAPI_W_NO_SERVICE"},
      {MAPI_W_ERRORS_RETURNED, "MAPI_W_ERRORS_RETURNED"},
      {MAPI_W_POSITION_CHANGED, "MAPI_W_POSITION_CHANGED"},
      {MAPI_W_APPROX_COUNT, "MAPI_W_APPROX_COUNT"},
      {MAPI_W_CANCEL_MESSAGE, "MAPI_W_CANCEL_MESSAGE"},
      {MAPI_W_PARTIAL_COMPLETION, "MAPI_W_PARTIAL_COMPLETION"},
  };
  // The first match wins, so if two names ever shared one code the earlier entry would be
  // reported.
  for (const Name& n : kNames)
    if (n.hr == hr) return n.name;
  return nullptr;
}

}  // namespace mapi

using namespace mapi::detail;

extern "C" {

// lpb must have room for half the length of lpsz, since no size is passed in. Digits of either
// case are accepted: "1aF0" writes 1A F0. An empty string succeeds and writes nothing. A bad digit
// returns FALSE after the pairs before it were already written, so the buffer counts only on TRUE.
MAPI_API BOOL W32_CALL FBinFromHex(LPSTR lpsz, LPBYTE lpb) {
  if (!lpsz || !lpb) return FALSE;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t n = std::strlen(lpsz);
  // Two digits make one byte, so an odd length cannot be complete; this also keeps lpsz[k + 1]
  // inside the string.
  if (n % 2) return FALSE;
  for (size_t k = 0; k < n; k += 2) {
    int hi = digit(lpsz[k]), lo = digit(lpsz[k + 1]);
    if (hi < 0 || lo < 0) return FALSE;
    lpb[k / 2] = BYTE(hi * 16 + lo);
  }
  return TRUE;
}

// lpsz needs 2 * cb + 1 characters, the last for the terminator. A null lpb or a cb of zero or
// less yields an empty string.
MAPI_API void W32_CALL HexFromBin(LPBYTE lpb, int cb, LPSTR lpsz) {
  if (!lpsz) return;
  static const char kDigits[] = "0123456789ABCDEF";
  int k = 0;
  for (; lpb && k < cb; ++k) {
    // The high half of the byte goes first: 0xA7 becomes 'A' then '7', the order FBinFromHex
    // expects.
    lpsz[2 * k] = kDigits[lpb[k] >> 4];
    lpsz[2 * k + 1] = kDigits[lpb[k] & 15];
  }
  lpsz[2 * k] = 0;
}

// The result points into the caller's array and lives only as long as it does. A tag of type
// PT_UNSPECIFIED matches on the id alone, which includes an entry whose type is PT_ERROR; a tag
// with a real value type does not match such an entry.
MAPI_API LPSPropValue W32_CALL PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag) {
  if (!lpPropArray) return nullptr;
  for (ULONG k = 0; k < cValues; ++k) {
    ULONG t = lpPropArray[k].ulPropTag;
    if (t == ulPropTag || (PROP_TYPE(ulPropTag) == PT_UNSPECIFIED && PROP_ID(t) == PROP_ID(ulPropTag)))
      return &lpPropArray[k];
  }
  return nullptr;
}

// On success the caller owns *lppProp and frees it. On failure *lppProp is left as it was.
MAPI_API HRESULT W32_CALL HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp) {
  if (!lpMapiProp || !lppProp) return MAPI_E_INVALID_PARAMETER;
  SizedSPropTagArray<1> tags{1, {ulPropTag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = lpMapiProp->GetProps(tags.get(), 0, &count, &values);
  // Only real failures leave here. A missing property comes back from GetProps as a warning with a
  // PT_ERROR entry, which still has to be inspected and freed below.
  if (FAILED(hr)) return hr;
  if (count != 1 || PROP_TYPE(values[0].ulPropTag) == PT_ERROR) {
    HRESULT err = count == 1 ? values[0].Value.err : MAPI_E_NOT_FOUND;
    freeBuffer(values);
    // An error entry might carry a code that is not a failure; returning that would look like
    // success although *lppProp was never set.
    return FAILED(err) ? err : MAPI_E_NOT_FOUND;
  }
  *lppProp = values;
  return S_OK;
}

MAPI_API HRESULT W32_CALL HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp) {
  if (!lpMapiProp || !lpProp) return MAPI_E_INVALID_PARAMETER;
  LPSPropProblemArray problems = nullptr;
  HRESULT hr = lpMapiProp->SetProps(1, lpProp, &problems);
  if (FAILED(hr)) return hr;
  HRESULT result = S_OK;
  // SetProps can succeed as a call and still reject the property, reporting it only in the problem
  // array. With one property sent, the first problem is the one that matters.
  if (problems && problems->cProblem) result = problems->aProblem[0].scode;
  freeBuffer(problems);
  return result;
}

MAPI_API SCODE W32_CALL PropCopyMore(LPSPropValue lpSPropValueDest, LPSPropValue lpSPropValueSrc,
                                     ALLOCATEMORE* lpfAllocMore, LPVOID lpvObject) {
  (void)lpfAllocMore;  // the copy always uses MAPIAllocateMore
  if (!lpSPropValueDest || !lpSPropValueSrc) return MAPI_E_INVALID_PARAMETER;
  Value v;
  // Going through an owned Value checks the source first, so an unknown type or a null string
  // pointer is refused before the destination is touched. The copied data is linked to lpvObject
  // and is released with it.
  if (HRESULT hr = valueFromProp(*lpSPropValueSrc, v); hr != S_OK) return hr;
  return valueToProp(v, *lpSPropValueDest, lpvObject);
}

}  // extern "C"
