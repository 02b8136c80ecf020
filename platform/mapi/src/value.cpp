// Owned property values: the checked copy of a caller's SPropValue, the
// copy back into MAPI memory, ordering for restrictions and sorts, the
// conversion between the two string widths, and GetProps result arrays.
#include <cstring>
#include <limits>

#include "internal.h"

namespace mapi::detail {
namespace {

// A caller's multi-valued count beyond this is taken for garbage.
constexpr ULONG kMaxValues = 1u << 20;

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32, and 0 stays 0. Pieces cut
// from an arena in these steps keep the alignment of its start.
constexpr size_t rounded(size_t n) { return (n + 15) & ~size_t(15); }

// Where the data of values goes: the spare tail of the result block, so a
// GetProps result is usually one allocation, else blocks linked to root.
struct Arena {
  // The MAPI block that extra allocations are linked to, so that freeing it frees them too.
  void* root;
  // next to end is the unused part of the tail. Left null, as in valueToProp, every request
  // becomes a linked block.
  char* next = nullptr;
  char* end = nullptr;
  template <class T>
  HRESULT get(size_t cb, T** out) {
    size_t need = rounded(cb);
    // A request that does not fit falls through to a linked block and leaves next alone, so a
    // later, smaller one can still use the tail.
    if (next && size_t(end - next) >= need) {
      *out = reinterpret_cast<T*>(next);
      next += need;
      return S_OK;
    }
    return allocateLinked(ULONG(cb), root, out);
  }
};

// Keeps UTF-16 text as raw bytes in host order without the terminator: a two letter string becomes
// 4 bytes. The other PT_UNICODE code here divides by the unit size to get the length back.
std::string u16Bytes(const WCHAR* w) {
  size_t n = 0;
  while (w[n]) ++n;
  return std::string(reinterpret_cast<const char*>(w), n * sizeof(WCHAR));
}

std::int64_t fileTimeTicks(const FILETIME& ft) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return std::int64_t((std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
FILETIME ticksFileTime(std::int64_t t) {
  auto u = std::uint64_t(t);
  return FILETIME{DWORD(u & 0xFFFFFFFFu), DWORD(u >> 32)};
}

// One element of a multi-valued property (or a single value) from its
// address in the caller's memory.
HRESULT elementIn(ULONG type, const void* p, Value& out) {
  // The element gets id 0, since its property id belongs to the enclosing value. valueFromProp
  // therefore copies only the data out of a single element and keeps its own tag.
  out.tag = PROP_TAG(type, 0);
  switch (type) {
    case PT_SHORT: out.i = *static_cast<const SHORT*>(p); return S_OK;
    case PT_LONG: out.i = *static_cast<const LONG*>(p); return S_OK;
    case PT_FLOAT: out.d = *static_cast<const float*>(p); return S_OK;
    case PT_DOUBLE:
    case PT_APPTIME: out.d = *static_cast<const double*>(p); return S_OK;
    case PT_CURRENCY:
    case PT_I8: out.i = static_cast<const LARGE_INTEGER*>(p)->QuadPart; return S_OK;
    case PT_SYSTIME: out.i = fileTimeTicks(*static_cast<const FILETIME*>(p)); return S_OK;
    // Reached for array elements only, where the GUID lies inline; valueFromProp handles a single
    // one, which is held by pointer.
    case PT_CLSID: out.s.assign(static_cast<const char*>(p), sizeof(GUID)); return S_OK;
    case PT_STRING8: {
      // p is the address of the string pointer, not of the characters, both in the union and in an
      // array of strings.
      auto s = *static_cast<const LPSTR*>(p);
      if (!s) return MAPI_E_BAD_VALUE;
      out.s = s;
      return S_OK;
    }
    case PT_UNICODE: {
      auto w = *static_cast<const LPWSTR*>(p);
      if (!w) return MAPI_E_BAD_VALUE;
      out.s = u16Bytes(w);
      return S_OK;
    }
    case PT_BINARY: {
      auto b = static_cast<const SBinary*>(p);
      // A null pointer is fine for an empty binary; elementOut produces exactly that form.
      if (b->cb && !b->lpb) return MAPI_E_BAD_VALUE;
      out.s.assign(reinterpret_cast<const char*>(b->lpb), b->cb);
      return S_OK;
    }
    default: return MAPI_E_INVALID_TYPE;
  }
}

// The stride of a caller's array. For strings and binaries this is the pointer or the SBinary, not
// the data behind it. Types that have no array form, such as PT_BOOLEAN, give 0.
size_t elementSize(ULONG type) {
  switch (type) {
    case PT_SHORT: return sizeof(SHORT);
    case PT_LONG: return sizeof(LONG);
    case PT_FLOAT: return sizeof(float);
    case PT_DOUBLE:
    case PT_APPTIME: return sizeof(double);
    case PT_CURRENCY:
    case PT_I8: return sizeof(LARGE_INTEGER);
    case PT_SYSTIME: return sizeof(FILETIME);
    case PT_CLSID: return sizeof(GUID);
    case PT_STRING8: return sizeof(LPSTR);
    case PT_UNICODE: return sizeof(LPWSTR);
    case PT_BINARY: return sizeof(SBinary);
    default: return 0;
  }
}

// Writes one element to p; variable data goes to root.
HRESULT elementOut(const Value& v, ULONG type, void* p, Arena& arena) {
  switch (type) {
    case PT_SHORT: *static_cast<SHORT*>(p) = SHORT(v.i); return S_OK;
    case PT_LONG: *static_cast<LONG*>(p) = LONG(v.i); return S_OK;
    case PT_FLOAT: *static_cast<float*>(p) = float(v.d); return S_OK;
    case PT_DOUBLE:
    case PT_APPTIME: *static_cast<double*>(p) = v.d; return S_OK;
    case PT_CURRENCY:
    case PT_I8: static_cast<LARGE_INTEGER*>(p)->QuadPart = v.i; return S_OK;
    case PT_SYSTIME: *static_cast<FILETIME*>(p) = ticksFileTime(v.i); return S_OK;
    case PT_CLSID: {
      std::memset(p, 0, sizeof(GUID));
      // After the clearing above, a stored value shorter than a GUID is padded with zeros, and a
      // longer one is cut.
      std::memcpy(p, v.s.data(), std::min(v.s.size(), sizeof(GUID)));
      return S_OK;
    }
    case PT_STRING8: {
      char* s = nullptr;
      if (HRESULT hr = arena.get(v.s.size() + 1, &s); hr != S_OK) return hr;
      std::memcpy(s, v.s.data(), v.s.size());
      s[v.s.size()] = 0;
      *static_cast<LPSTR*>(p) = s;
      return S_OK;
    }
    case PT_UNICODE: {
      // Whole units only: 5 stored bytes give 2 units and the odd byte is dropped. dataSize counts
      // the same way.
      size_t units = v.s.size() / sizeof(WCHAR);
      WCHAR* w = nullptr;
      if (HRESULT hr = arena.get((units + 1) * sizeof(WCHAR), &w); hr != S_OK) return hr;
      std::memcpy(w, v.s.data(), units * sizeof(WCHAR));
      w[units] = 0;
      *static_cast<LPWSTR*>(p) = w;
      return S_OK;
    }
    case PT_BINARY: {
      auto* b = static_cast<SBinary*>(p);
      b->cb = ULONG(v.s.size());
      b->lpb = nullptr;
      // Empty data takes no memory and leaves lpb null with cb 0.
      if (v.s.empty()) return S_OK;
      if (HRESULT hr = arena.get(b->cb, &b->lpb); hr != S_OK) return hr;
      std::memcpy(b->lpb, v.s.data(), v.s.size());
      return S_OK;
    }
    default: return MAPI_E_INVALID_TYPE;
  }
}

// Every multi-valued array has the same shape: a count and a pointer.
struct AnyArray {
  // Field order and padding have to match the MAPI array structs, because valueFromProp and
  // valueOut copy this struct to and from the property union byte by byte.
  ULONG cValues;
  void* data;
};
static_assert(sizeof(AnyArray) == sizeof(SBinaryArray));

// Compares as unsigned bytes, case-sensitive and without regard to locale. When one is a prefix of
// the other the shorter sorts first, so "ab" comes before "abc".
int compareBytes(const std::string& a, const std::string& b) {
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Compares 16-bit units as numbers. A byte comparison would go wrong on a little-endian host:
// 0x0100 is stored as 00 01 and would sort before 0x00FF, stored as FF 00.
int compareUnits(const std::string& a, const std::string& b) {
  size_t na = a.size() / 2, nb = b.size() / 2;
  for (size_t k = 0; k < std::min(na, nb); ++k) {
    // Copied out instead of read through a WCHAR pointer, since the bytes of a std::string are not
    // WCHAR objects.
    WCHAR x, y;
    std::memcpy(&x, a.data() + 2 * k, 2);
    std::memcpy(&y, b.data() + 2 * k, 2);
    if (x != y) return x < y ? -1 : 1;
  }
  return na < nb ? -1 : na > nb ? 1 : 0;
}

int compareElement(ULONG base, const Value& a, const Value& b) {
  switch (base) {
    case PT_FLOAT:
    case PT_DOUBLE:
    case PT_APPTIME: return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
    case PT_STRING8:
    case PT_BINARY:
    case PT_CLSID: return compareBytes(a.s, b.s);
    case PT_UNICODE: return compareUnits(a.s, b.s);
    // All the remaining types, among them integers, currency, times, booleans and error codes,
    // keep their value in i.
    default: return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  }
}

// Converts from the system's ANSI code page, first asking for the length and then converting into
// a buffer of that size. The explicit input length means no terminator is counted or stored.
bool widen(const std::string& narrow, std::string& wide) {
  // The Windows call reports a zero length input as an error, so empty text has to be answered
  // before it.
  if (narrow.empty()) {
    wide.clear();
    return true;
  }
  // The Windows call takes lengths as int, so the cast below must not overflow.
  if (narrow.size() > size_t(std::numeric_limits<int>::max() / 2)) return false;
  int n = MultiByteToWideChar(CP_ACP, 0, narrow.data(), int(narrow.size()), nullptr, 0);
  if (n <= 0) return false;
  std::u16string w(size_t(n), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, narrow.data(), int(narrow.size()), w.data(), n) != n) return false;
  wide.assign(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(WCHAR));
  return true;
}

bool narrowText(const std::string& wide, std::string& narrow) {
  int units = int(wide.size() / sizeof(WCHAR));
  // As in widen, a zero length would be an error to the Windows call.
  if (units == 0) {
    narrow.clear();
    return true;
  }
  std::u16string w(size_t(units), u'\0');
  std::memcpy(w.data(), wide.data(), size_t(units) * sizeof(WCHAR));
  // With the last two arguments null, characters the code page lacks are replaced by the system
  // default character and the loss is not reported, so a successful result need not convert back
  // to the same text.
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  narrow.assign(size_t(n), '\0');
  return WideCharToMultiByte(CP_ACP, 0, w.data(), units, narrow.data(), n, nullptr, nullptr) == n;
}

}  // namespace

// The types in single may also appear as arrays; PT_BOOLEAN, PT_ERROR, PT_NULL and PT_OBJECT may
// not. PT_UNSPECIFIED is not a known type here, because a stored value needs a real one.
bool isKnownType(ULONG type) {
  ULONG base = type & ~MV_FLAG;
  bool single = base == PT_SHORT || base == PT_LONG || base == PT_FLOAT || base == PT_DOUBLE ||
                base == PT_CURRENCY || base == PT_APPTIME || base == PT_I8 || base == PT_SYSTIME ||
                base == PT_CLSID || base == PT_STRING8 || base == PT_UNICODE || base == PT_BINARY;
  if (type & MV_FLAG) return single;
  return single || type == PT_BOOLEAN || type == PT_ERROR || type == PT_NULL || type == PT_OBJECT;
}

bool isStringType(ULONG type) {
  ULONG base = type & ~MV_FLAG;
  return base == PT_STRING8 || base == PT_UNICODE;
}

// Makes a deep copy, so out keeps no pointer into the caller's memory. On failure out may already
// hold the tag and some elements and must not be used.
HRESULT valueFromProp(const SPropValue& in, Value& out) {
  ULONG type = PROP_TYPE(in.ulPropTag);
  out = Value{};
  out.tag = in.ulPropTag;
  if (!isKnownType(type)) return MAPI_E_INVALID_TYPE;
  switch (type) {
    // Any nonzero boolean becomes 1, so that two true values compare equal.
    case PT_BOOLEAN: out.i = in.Value.b ? 1 : 0; return S_OK;
    case PT_ERROR: out.i = in.Value.err; return S_OK;
    case PT_NULL:
    case PT_OBJECT: return S_OK;
    default: break;
  }
  if (type == PT_CLSID) {  // a single GUID is held by pointer; in arrays the GUIDs are inline
    if (!in.Value.lpguid) return MAPI_E_BAD_VALUE;
    out.s.assign(reinterpret_cast<const char*>(in.Value.lpguid), sizeof(GUID));
    return S_OK;
  }
  if (!(type & MV_FLAG)) {
    // Read into a temporary because elementIn sets the tag to id 0, which would overwrite the
    // property's own tag in out.
    Value v;
    HRESULT hr = elementIn(type, &in.Value, v);
    if (hr != S_OK) return hr;
    out.i = v.i;
    out.d = v.d;
    out.s = std::move(v.s);
    return S_OK;
  }
  ULONG base = type & ~MV_FLAG;
  AnyArray arr;
  std::memcpy(&arr, &in.Value, sizeof arr);
  // Checked before the resize below, so that a garbage count cannot cause a huge allocation. An
  // empty array may have a null pointer.
  if (arr.cValues > kMaxValues || (arr.cValues && !arr.data)) return MAPI_E_BAD_VALUE;
  size_t step = elementSize(base);
  out.mv.resize(arr.cValues);
  for (ULONG k = 0; k < arr.cValues; ++k) {
    HRESULT hr = elementIn(base, static_cast<const char*>(arr.data) + k * step, out.mv[k]);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

namespace {

// Bytes the data of v takes in an arena.
size_t dataSize(const Value& v) {
  auto one = [](ULONG base, const Value& e) -> size_t {
    switch (base) {
      case PT_STRING8: return rounded(e.s.size() + 1);
      // Drops an odd last byte as elementOut does, then adds the terminator: 5 bytes count as 4 +
      // 2 = 6, rounded to 16.
      case PT_UNICODE: return rounded(e.s.size() / sizeof(WCHAR) * sizeof(WCHAR) + sizeof(WCHAR));
      case PT_BINARY: return rounded(e.s.size());
      default: return 0;
    }
  };
  ULONG type = v.type();
  // Only a single GUID needs its own piece. In an array the GUIDs are part of the element block,
  // so the lambda counts 0 for them.
  if (type == PT_CLSID) return rounded(sizeof(GUID));
  if (!(type & MV_FLAG)) return one(type, v);
  ULONG base = type & ~MV_FLAG;
  // The element block comes first, then whatever its strings or binaries point to. Three PT_LONG
  // values take 12 bytes, rounded to 16, and nothing more.
  size_t total = rounded(elementSize(base) * v.mv.size());
  for (const Value& e : v.mv) total += one(base, e);
  return total;
}

HRESULT valueOut(const Value& v, SPropValue& out, Arena& arena) {
  ULONG type = v.type();
  out.ulPropTag = v.tag;
  out.dwAlignPad = 0;
  // Most types fill only part of the union, so clearing it first keeps stray bytes out of the
  // result.
  std::memset(&out.Value, 0, sizeof out.Value);
  switch (type) {
    case PT_BOOLEAN: out.Value.b = v.i ? 1 : 0; return S_OK;
    case PT_ERROR: out.Value.err = SCODE(v.i); return S_OK;
    case PT_NULL:
    case PT_OBJECT: out.Value.x = 0; return S_OK;
    default: break;
  }
  if (type == PT_CLSID) {
    GUID* g = nullptr;
    if (HRESULT hr = arena.get(sizeof(GUID), &g); hr != S_OK) return hr;
    out.Value.lpguid = g;
    return elementOut(v, type, g, arena);
  }
  if (!(type & MV_FLAG)) return elementOut(v, type, &out.Value, arena);
  ULONG base = type & ~MV_FLAG;
  size_t step = elementSize(base);
  // An empty array goes out as count 0 with a null pointer, which valueFromProp accepts back.
  AnyArray arr{ULONG(v.mv.size()), nullptr};
  if (!v.mv.empty()) {
    if (HRESULT hr = arena.get(step * v.mv.size(), &arr.data); hr != S_OK) return hr;
    for (size_t k = 0; k < v.mv.size(); ++k) {
      HRESULT hr = elementOut(v.mv[k], base, static_cast<char*>(arr.data) + k * step, arena);
      // Nothing is freed on failure: the pieces already taken lie in the root block or are linked
      // to it, and go when the caller frees the root.
      if (hr != S_OK) return hr;
    }
  }
  std::memcpy(&out.Value, &arr, sizeof arr);
  return S_OK;
}

}  // namespace

HRESULT valueToProp(const Value& v, SPropValue& out, void* root) {
  // No spare tail is given, so each piece of data becomes a separate block linked to root.
  Arena arena{root};
  return valueOut(v, out, arena);
}

// Keeps the property id and replaces the type, so the caller can still tell which property failed:
// 0x0037001E becomes 0x0037000A.
void errorProp(ULONG tag, SCODE err, SPropValue& out) {
  out.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
  out.dwAlignPad = 0;
  std::memset(&out.Value, 0, sizeof out.Value);
  out.Value.err = err;
}

int compareValues(const Value& a, const Value& b) {
  ULONG ta = a.type() & ~MV_FLAG, tb = b.type() & ~MV_FLAG;
  // Values of different base types are ordered by type code alone; their data sits in different
  // fields and cannot be compared.
  if (ta != tb) return ta < tb ? -1 : 1;
  if (!(a.type() & MV_FLAG)) return compareElement(ta, a, b);
  // Arrays compare element by element, and the length decides only when one is a prefix of the
  // other: {1, 2} sorts before {1, 2, 0}, which sorts before {1, 3}.
  for (size_t k = 0; k < std::min(a.mv.size(), b.mv.size()); ++k)
    if (int c = compareElement(ta, a.mv[k], b.mv[k])) return c;
  return a.mv.size() < b.mv.size() ? -1 : a.mv.size() > b.mv.size() ? 1 : 0;
}

// The plain size of the data, unlike dataSize, which measures rounded arena space. Strings include
// their terminator, so a two letter text counts 3 as PT_STRING8 and 6 as PT_UNICODE. For arrays
// only the elements' data is summed, not the pointers to it.
ULONG valueSize(const Value& v) {
  ULONG base = v.type() & ~MV_FLAG;
  auto one = [base](const Value& e) -> ULONG {
    switch (base) {
      case PT_STRING8: return ULONG(e.s.size() + 1);
      case PT_UNICODE: return ULONG(e.s.size() + sizeof(WCHAR));
      case PT_BINARY: return ULONG(e.s.size());
      case PT_BOOLEAN: return sizeof(USHORT);
      default: return ULONG(elementSize(base));
    }
  };
  if (!(v.type() & MV_FLAG)) return one(v);
  ULONG total = 0;
  for (const Value& e : v.mv) total += one(e);
  return total;
}

// The only conversion offered is between the two string widths; any other mismatch returns false.
// When a conversion fails partway, out may be partly filled.
bool valueAs(const Value& v, ULONG wantType, Value& out) {
  if (wantType == PT_UNSPECIFIED || wantType == v.type()) {
    out = v;
    return true;
  }
  ULONG have = v.type();
  // The exclusive or leaves MV_FLAG set when just one side is an array, so a single string never
  // turns into an array or the reverse.
  if (!isStringType(have) || !isStringType(wantType) || ((have ^ wantType) & MV_FLAG)) return false;
  bool toWide = (wantType & ~MV_FLAG) == PT_UNICODE;
  out = Value{};
  // The property id stays and the type becomes the wanted one, so tag and data agree.
  out.tag = CHANGE_PROP_TYPE(v.tag, wantType);
  auto convert = [toWide](const std::string& in, std::string& o) { return toWide ? widen(in, o) : narrowText(in, o); };
  if (!(wantType & MV_FLAG)) return convert(v.s, out.s);
  out.mv.resize(v.mv.size());
  for (size_t k = 0; k < v.mv.size(); ++k) {
    out.mv[k].tag = PROP_TAG(wantType & ~MV_FLAG, 0);
    if (!convert(v.mv[k].s, out.mv[k].s)) return false;
  }
  return true;
}

// Serves any type whose value lives in i, not only PT_LONG; the tag decides how valueOut writes
// it.
Value longValue(ULONG tag, std::int64_t n) {
  Value v;
  v.tag = tag;
  v.i = n;
  return v;
}

Value binaryValue(ULONG tag, std::string bytes) {
  Value v;
  v.tag = tag;
  v.s = std::move(bytes);
  return v;
}

// Stores the bytes unconverted, so with a PT_UNICODE tag the text must already be UTF-16 bytes.
Value stringValue(ULONG tag, std::string_view text) {
  Value v;
  v.tag = tag;
  v.s.assign(text);
  return v;
}

bool validTags(const SPropTagArray* tags) { return tags && tags->cValues <= 0x10000; }

// Builds a GetProps result in two passes: convert all the values and add up their sizes, then
// allocate one block and fill it. Entry k of the result answers tag k of the request, found or
// not. Without a tag list all properties in the bag are returned. The caller frees *out with a
// single call.
HRESULT propsToArray(const PropBag& bag, const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** out) {
  if (!count || !out) return MAPI_E_INVALID_PARAMETER;
  if (tags && !validTags(tags)) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> wanted;
  if (tags) {
    wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  } else {
    for (const auto& [id, v] : bag) {
      ULONG t = v.tag;
      // MAPI_UNICODE asks for wide text, so narrow strings are requested as PT_UNICODE; valueAs
      // does the conversion below.
      if ((flags & MAPI_UNICODE) && (t & ~MV_FLAG & PROP_TYPE_MASK) == PT_STRING8) t = CHANGE_PROP_TYPE(t, (t & MV_FLAG) | PT_UNICODE);
      wanted.push_back(t);
    }
  }
  // First the values as they will be handed out, then one block for all.
  ULONG n = ULONG(wanted.size());
  std::vector<std::optional<Value>> values(n);
  size_t tail = 0;
  for (ULONG k = 0; k < n; ++k) {
    ULONG want = PROP_TYPE(wanted[k]);
    auto it = bag.find(PROP_ID(wanted[k]));
    Value conv;
    // The lookup goes by id alone and valueAs settles the type. A missing property, id 0 or an
    // impossible conversion leaves values[k] empty, which the second pass turns into an error
    // entry.
    if (it == bag.end() || PROP_ID(wanted[k]) == 0 || !valueAs(it->second, want, conv)) continue;
    if (want == PT_UNSPECIFIED && (flags & MAPI_UNICODE) && (conv.type() & ~MV_FLAG) == PT_STRING8) {
      Value wide;
      // If the text cannot be widened, the narrow value is returned instead of an error, and its
      // tag says so.
      if (valueAs(conv, (conv.type() & MV_FLAG) | PT_UNICODE, wide)) conv = std::move(wide);
    }
    tail += dataSize(conv);
    values[k] = std::move(conv);
  }
  // At least one entry is reserved, so an empty result still gets a real block the caller can
  // free.
  size_t head = rounded(sizeof(SPropValue) * (n ? n : 1));
  // The allocator takes a 32-bit size, so a larger sum would be cut by the cast below.
  if (head + tail > 0xFFFFFFF0u) return MAPI_E_NOT_ENOUGH_MEMORY;
  SPropValue* arr = nullptr;
  if (HRESULT hr = allocate(ULONG(head + tail), &arr); hr != S_OK) return hr;
  // The tail starts right behind the property array; head is rounded, so the data pieces keep the
  // block's alignment.
  Arena arena{arr, reinterpret_cast<char*>(arr) + head, reinterpret_cast<char*>(arr) + head + tail};
  bool errors = false;
  for (ULONG k = 0; k < n; ++k) {
    if (!values[k]) {
      errorProp(wanted[k], MAPI_E_NOT_FOUND, arr[k]);
      errors = true;
      continue;
    }
    if (HRESULT hr = valueOut(*values[k], arr[k], arena); hr != S_OK) {
      // Releases the tail and any linked pieces too, so nothing survives a failed fill.
      freeBuffer(arr);
      return hr;
    }
  }
  *count = n;
  *out = arr;
  // The warning is still a success code: the array is valid, and callers have to look for PT_ERROR
  // entries in it.
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT tagsToArray(const std::vector<ULONG>& tags, SPropTagArray** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  SPropTagArray* arr = nullptr;
  ULONG n = ULONG(tags.size());
  // Sized for at least one tag, so an empty list still yields a block to free; cValues stays 0.
  if (HRESULT hr = allocate(CbNewSPropTagArray(n ? n : 1), &arr); hr != S_OK) return hr;
  arr->cValues = n;
  for (ULONG k = 0; k < n; ++k) arr->aulPropTag[k] = tags[k];
  *out = arr;
  return S_OK;
}

HRESULT problemsToArray(const std::vector<SPropProblem>& problems, SPropProblemArray** out) {
  // The problem array is optional in SetProps style calls, so a null out means the caller does not
  // want the details.
  if (!out) return S_OK;
  *out = nullptr;
  // No problems means a null pointer, not an empty array, which is why HrSetOneProp tests the
  // pointer first.
  if (problems.empty()) return S_OK;
  SPropProblemArray* arr = nullptr;
  if (HRESULT hr = allocate(CbNewSPropProblemArray(ULONG(problems.size())), &arr); hr != S_OK) return hr;
  arr->cProblem = ULONG(problems.size());
  for (size_t k = 0; k < problems.size(); ++k) arr->aProblem[k] = problems[k];
  *out = arr;
  return S_OK;
}

}  // namespace mapi::detail
