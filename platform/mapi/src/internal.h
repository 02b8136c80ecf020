// Internals of libmapi32 shared by its source files: MAPI memory without
// fault checks, the fault hook, owned property values and bags, restrictions
// kept by tables, entry ids, and the reference-counting base of the objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapi/mapi.h"

namespace mapi::detail {

// ---- Memory ---------------------------------------------------------------

SCODE allocateBuffer(ULONG cb, void** out);
SCODE allocateMore(ULONG cb, void* parent, void** out);
void freeBuffer(void* p);

template <class T>
HRESULT allocate(ULONG cb, T** out) {
  void* p = nullptr;
  HRESULT hr = allocateBuffer(cb, &p);
  *out = static_cast<T*>(p);
  return hr;
}
template <class T>
HRESULT allocateLinked(ULONG cb, void* parent, T** out) {
  void* p = nullptr;
  HRESULT hr = allocateMore(cb, parent, &p);
  *out = static_cast<T*>(p);
  return hr;
}

// ---- Fault injection -------------------------------------------------------

// S_OK, or the result an armed fault gives this call of iface::method.
HRESULT checkFault(const char* iface, const char* method);
inline HRESULT checkFault(const char* function) { return checkFault(nullptr, function); }

// ---- Property values -------------------------------------------------------

// An owned property value. Integers (PT_SHORT, PT_LONG, PT_BOOLEAN, PT_I8,
// PT_SYSTIME, PT_CURRENCY, PT_ERROR) are kept in i; PT_FLOAT, PT_DOUBLE and
// PT_APPTIME in d; PT_STRING8 (without its NUL), PT_UNICODE (UTF-16 code
// units in machine order, without the NUL), PT_BINARY and PT_CLSID (16
// bytes) in s; multi-valued types as single-valued elements in mv.
struct Value {
  ULONG tag = 0;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<Value> mv;

  ULONG type() const { return PROP_TYPE(tag); }
};

// A property bag: one value per property id.
using PropBag = std::map<ULONG, Value>;

bool isKnownType(ULONG type);
bool isStringType(ULONG type);  // PT_STRING8 / PT_UNICODE, single or multi
// A checked copy of a caller's value: MAPI_E_INVALID_TYPE for an unknown
// type, MAPI_E_BAD_VALUE for a null pointer where data is due.
HRESULT valueFromProp(const SPropValue& in, Value& out);
// Writes v into out, its data MAPIAllocateMore'd to root.
HRESULT valueToProp(const Value& v, SPropValue& out, void* root);
void errorProp(ULONG tag, SCODE err, SPropValue& out);
// Orders two values of one type: negative, 0, positive.
int compareValues(const Value& a, const Value& b);
// Size in bytes as RES_SIZE sees it.
ULONG valueSize(const Value& v);
// The value in the type asked: the same value, or the other string width
// through the ANSI code page. False when it cannot be had in that type.
bool valueAs(const Value& v, ULONG wantType, Value& out);
Value longValue(ULONG tag, std::int64_t n);
Value binaryValue(ULONG tag, std::string bytes);
Value stringValue(ULONG tag, std::string_view text);  // PT_STRING8 tag

// Builds the result array of GetProps from a bag: values in the order of
// tags (all of the bag when tags is null). S_OK or MAPI_W_ERRORS_RETURNED.
HRESULT propsToArray(const PropBag& bag, const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** out);
HRESULT tagsToArray(const std::vector<ULONG>& tags, SPropTagArray** out);
HRESULT problemsToArray(const std::vector<SPropProblem>& problems, SPropProblemArray** out);
// A tag array that is readable: null or a sane count.
bool validTags(const SPropTagArray* tags);
// True when an OpenEntry-style interface request iid (null: the object's own)
// is IUnknown, IMAPIProp or one of accepted.
bool interfaceIs(LPCIID iid, std::initializer_list<const IID*> accepted);

// ---- Restrictions ----------------------------------------------------------

// An owned copy of an SRestriction tree.
struct Restriction {
  ULONG rt = RES_AND;
  ULONG op = 0;    // relop, fuzzy level or BMR
  ULONG tag = 0;
  ULONG tag2 = 0;  // RES_COMPAREPROPS
  ULONG n = 0;     // mask (RES_BITMASK) or cb (RES_SIZE)
  Value value;     // RES_PROPERTY, RES_CONTENT
  std::vector<Restriction> subs;
};

// MAPI_E_INVALID_PARAMETER for a malformed tree, MAPI_E_TOO_COMPLEX for
// what is not provided (RELOP_RE, RES_SUBRESTRICTION, nesting beyond 64).
HRESULT copyRestriction(const SRestriction* in, Restriction& out);
bool evaluate(const Restriction& r, const PropBag& row);

// ---- Entry ids ---------------------------------------------------------------
//
// Every entry id this provider hands out is 32 bytes:
//   0  4  abFlags, all zero
//   4 16  MAPIUID of the store (or of the identity provider)
//  20  4  object type (MAPI_STORE, MAPI_FOLDER, MAPI_MESSAGE, MAPI_MAILUSER), little-endian
//  24  8  object id in the store (0 for the store itself), little-endian

struct EntryRef {
  MAPIUID uid{};
  ULONG type = 0;
  std::int64_t id = 0;
};
constexpr ULONG kEntryIdSize = 32;
std::string makeEntryId(const MAPIUID& uid, ULONG type, std::int64_t id);
// MAPI_E_INVALID_ENTRYID for anything not of the form above.
HRESULT parseEntryId(ULONG cb, const void* data, EntryRef& out);
bool sameUid(const MAPIUID& a, const MAPIUID& b);
std::string uidBytes(const MAPIUID& uid);

// The provider's own identifiers.
extern const MAPIUID kStoreProviderUid;     // PR_MDB_PROVIDER of our stores
extern const MAPIUID kIdentityProviderUid;  // entry ids of identities

// ---- Objects -----------------------------------------------------------------

// Reference counting and QueryInterface for an implementation of Iface.
template <class Iface>
class RefCounted : public Iface {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return MAPI_E_INVALID_PARAMETER;
    if (riid == IID_IUnknown || answers(riid)) {
      AddRef();
      *ppv = static_cast<Iface*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  virtual bool answers(REFIID riid) const = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

// A generic MAPIERROR for hr: its name as text, no detail of the caller's data.
HRESULT makeMapiError(HRESULT hr, ULONG flags, LPMAPIERROR* out);

// The property-type/identity of a computed property (read-only, never stored).
bool isComputedProp(ULONG propId);

// Now as FILETIME ticks.
std::int64_t nowFileTime();

}  // namespace mapi::detail
