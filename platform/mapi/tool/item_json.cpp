// The JSON form of a MAPI item (see item_json.h and the README):
//
//   item        := { "properties": [property...], "recipients": [recipient...],
//                    "attachments": [attachment...] }        every member optional
//   recipient   := { "properties": [property...] }
//   attachment  := { "properties": [property...], "message": item }
//   property    := { "tag": TAG, "value": VALUE }
//                | { "set": SET, "id": NUMBER, "type": TYPE, "value": VALUE }
//                | { "set": SET, "name": TEXT, "type": TYPE, "value": VALUE }
//                  ("hex" instead of "value" gives a text's raw bytes)
//   TAG         := "PR_SUBJECT" | "0x0037001E"
//   SET         := "PSETID_Appointment" | "{00062002-0000-0000-C000-000000000046}"
//   TYPE        := "PT_SYSTIME" | "0x0040"
//   VALUE by type: PT_SHORT, PT_LONG, PT_I8, PT_CURRENCY   integer (or "0x..." text)
//                  PT_BOOLEAN                             true / false
//                  PT_FLOAT, PT_DOUBLE, PT_APPTIME        number
//                  PT_SYSTIME                             "2024-03-01T09:00:00Z" or ticks
//                  PT_STRING8, PT_UNICODE                 UTF-8 text
//                  PT_BINARY                              hexadecimal text
//                  PT_CLSID                               GUID text
//                  PT_MV_x                                array of x
//
// Any member "comment" is ignored; any other unknown member is an error, so
// a misspelt key never passes silently. PT_STRING8 texts are converted to
// and from the ANSI code page of the Win32 layer; a character the code page
// cannot hold is an error (use "hex" for exact bytes).
#include "item_json.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "mapi/holders.h"
#include "mapi/profile.h"

namespace mapi::itemjson {
namespace {

// ---- Name tables ---------------------------------------------------------------

struct TagEntry {
  const char* name;
  // In kTags this is the full tag, with the property id in the high 16 bits and the type in the
  // low 16. In kTypes it is the type code alone.
  ULONG tag;
};

// #t takes the argument as it is spelled, before macro expansion, while the second t expands to
// the number. The text in the JSON is therefore exactly the constant's name, and a new entry needs
// one line only.
#define MAPITOOL_TAG(t) \
  { #t, t }
constexpr TagEntry kTags[] = {
    MAPITOOL_TAG(PR_IMPORTANCE),
    MAPITOOL_TAG(PR_MESSAGE_CLASS),
    MAPITOOL_TAG(PR_MESSAGE_CLASS_W),
    MAPITOOL_TAG(PR_PRIORITY),
    MAPITOOL_TAG(PR_SENSITIVITY),
    MAPITOOL_TAG(PR_SUBJECT),
    MAPITOOL_TAG(PR_SUBJECT_W),
    MAPITOOL_TAG(PR_CLIENT_SUBMIT_TIME),
    MAPITOOL_TAG(PR_SENT_REPRESENTING_SEARCH_KEY),
    MAPITOOL_TAG(PR_SUBJECT_PREFIX),
    MAPITOOL_TAG(PR_SENT_REPRESENTING_ENTRYID),
    MAPITOOL_TAG(PR_SENT_REPRESENTING_NAME),
    MAPITOOL_TAG(PR_START_DATE),
    MAPITOOL_TAG(PR_END_DATE),
    MAPITOOL_TAG(PR_RESPONSE_REQUESTED),
    MAPITOOL_TAG(PR_SENT_REPRESENTING_ADDRTYPE),
    MAPITOOL_TAG(PR_SENT_REPRESENTING_EMAIL_ADDRESS),
    MAPITOOL_TAG(PR_CONVERSATION_TOPIC),
    MAPITOOL_TAG(PR_SENDER_ENTRYID),
    MAPITOOL_TAG(PR_SENDER_NAME),
    MAPITOOL_TAG(PR_SENDER_SEARCH_KEY),
    MAPITOOL_TAG(PR_SENDER_ADDRTYPE),
    MAPITOOL_TAG(PR_SENDER_EMAIL_ADDRESS),
    MAPITOOL_TAG(PR_RECIPIENT_TYPE),
    MAPITOOL_TAG(PR_DISPLAY_BCC),
    MAPITOOL_TAG(PR_DISPLAY_CC),
    MAPITOOL_TAG(PR_DISPLAY_TO),
    MAPITOOL_TAG(PR_MESSAGE_DELIVERY_TIME),
    MAPITOOL_TAG(PR_MESSAGE_FLAGS),
    MAPITOOL_TAG(PR_MESSAGE_SIZE),
    MAPITOOL_TAG(PR_PARENT_ENTRYID),
    MAPITOOL_TAG(PR_HASATTACH),
    MAPITOOL_TAG(PR_NORMALIZED_SUBJECT),
    MAPITOOL_TAG(PR_ATTACH_SIZE),
    MAPITOOL_TAG(PR_ATTACH_NUM),
    MAPITOOL_TAG(PR_BODY),
    MAPITOOL_TAG(PR_BODY_W),
    MAPITOOL_TAG(PR_RTF_COMPRESSED),
    MAPITOOL_TAG(PR_HTML),
    MAPITOOL_TAG(PR_ACCESS),
    MAPITOOL_TAG(PR_INSTANCE_KEY),
    MAPITOOL_TAG(PR_ACCESS_LEVEL),
    MAPITOOL_TAG(PR_RECORD_KEY),
    MAPITOOL_TAG(PR_STORE_RECORD_KEY),
    MAPITOOL_TAG(PR_STORE_ENTRYID),
    MAPITOOL_TAG(PR_OBJECT_TYPE),
    MAPITOOL_TAG(PR_ENTRYID),
    MAPITOOL_TAG(PR_ROWID),
    MAPITOOL_TAG(PR_DISPLAY_NAME),
    MAPITOOL_TAG(PR_DISPLAY_NAME_W),
    MAPITOOL_TAG(PR_ADDRTYPE),
    MAPITOOL_TAG(PR_ADDRTYPE_W),
    MAPITOOL_TAG(PR_EMAIL_ADDRESS),
    MAPITOOL_TAG(PR_EMAIL_ADDRESS_W),
    MAPITOOL_TAG(PR_COMMENT),
    MAPITOOL_TAG(PR_DEPTH),
    MAPITOOL_TAG(PR_PROVIDER_DISPLAY),
    MAPITOOL_TAG(PR_CREATION_TIME),
    MAPITOOL_TAG(PR_LAST_MODIFICATION_TIME),
    MAPITOOL_TAG(PR_RESOURCE_FLAGS),
    MAPITOOL_TAG(PR_SEARCH_KEY),
    MAPITOOL_TAG(PR_SMTP_ADDRESS),
    MAPITOOL_TAG(PR_TRANSMITABLE_DISPLAY_NAME),
    MAPITOOL_TAG(PR_DEFAULT_STORE),
    MAPITOOL_TAG(PR_STORE_SUPPORT_MASK),
    MAPITOOL_TAG(PR_STORE_STATE),
    MAPITOOL_TAG(PR_MDB_PROVIDER),
    MAPITOOL_TAG(PR_IPM_SUBTREE_ENTRYID),
    MAPITOOL_TAG(PR_IPM_OUTBOX_ENTRYID),
    MAPITOOL_TAG(PR_IPM_WASTEBASKET_ENTRYID),
    MAPITOOL_TAG(PR_IPM_SENTMAIL_ENTRYID),
    MAPITOOL_TAG(PR_FOLDER_TYPE),
    MAPITOOL_TAG(PR_CONTENT_COUNT),
    MAPITOOL_TAG(PR_CONTENT_UNREAD),
    MAPITOOL_TAG(PR_SUBFOLDERS),
    MAPITOOL_TAG(PR_CONTAINER_CLASS),
    MAPITOOL_TAG(PR_CONTAINER_CLASS_W),
    MAPITOOL_TAG(PR_ORDINAL_MOST),
    MAPITOOL_TAG(PR_ATTACH_DATA_BIN),
    MAPITOOL_TAG(PR_ATTACH_DATA_OBJ),
    MAPITOOL_TAG(PR_ATTACH_EXTENSION),
    MAPITOOL_TAG(PR_ATTACH_FILENAME),
    MAPITOOL_TAG(PR_ATTACH_METHOD),
    MAPITOOL_TAG(PR_ATTACH_LONG_FILENAME),
    MAPITOOL_TAG(PR_RENDERING_POSITION),
    MAPITOOL_TAG(PR_ATTACH_MIME_TAG),
    MAPITOOL_TAG(PR_ATTACH_FLAGS),
    MAPITOOL_TAG(PR_RECIPIENT_FLAGS),
    MAPITOOL_TAG(PR_RECIPIENT_TRACKSTATUS),
    MAPITOOL_TAG(PR_EXCEPTION_STARTTIME),
    MAPITOOL_TAG(PR_EXCEPTION_ENDTIME),
    MAPITOOL_TAG(PR_ATTACHMENT_FLAGS),
    MAPITOOL_TAG(PR_ATTACHMENT_HIDDEN),
};

#define MAPITOOL_TYPE(t) \
  { #t, t }
constexpr TagEntry kTypes[] = {
    MAPITOOL_TYPE(PT_UNSPECIFIED), MAPITOOL_TYPE(PT_NULL),       MAPITOOL_TYPE(PT_SHORT),
    MAPITOOL_TYPE(PT_LONG),        MAPITOOL_TYPE(PT_FLOAT),      MAPITOOL_TYPE(PT_DOUBLE),
    MAPITOOL_TYPE(PT_CURRENCY),    MAPITOOL_TYPE(PT_APPTIME),    MAPITOOL_TYPE(PT_ERROR),
    MAPITOOL_TYPE(PT_BOOLEAN),     MAPITOOL_TYPE(PT_OBJECT),     MAPITOOL_TYPE(PT_I8),
    MAPITOOL_TYPE(PT_STRING8),     MAPITOOL_TYPE(PT_UNICODE),    MAPITOOL_TYPE(PT_SYSTIME),
    MAPITOOL_TYPE(PT_CLSID),       MAPITOOL_TYPE(PT_BINARY),     MAPITOOL_TYPE(PT_MV_SHORT),
    MAPITOOL_TYPE(PT_MV_LONG),     MAPITOOL_TYPE(PT_MV_FLOAT),   MAPITOOL_TYPE(PT_MV_DOUBLE),
    MAPITOOL_TYPE(PT_MV_CURRENCY), MAPITOOL_TYPE(PT_MV_APPTIME), MAPITOOL_TYPE(PT_MV_SYSTIME),
    MAPITOOL_TYPE(PT_MV_STRING8),  MAPITOOL_TYPE(PT_MV_BINARY),  MAPITOOL_TYPE(PT_MV_UNICODE),
    MAPITOOL_TYPE(PT_MV_CLSID),    MAPITOOL_TYPE(PT_MV_I8),
};
#undef MAPITOOL_TAG
#undef MAPITOOL_TYPE

struct SetEntry {
  const char* name;
  // Lookups compare the GUID it points to, not the pointer, so a GUID read from a store matches
  // too.
  const GUID* guid;
};
constexpr SetEntry kSets[] = {
    {"PS_MAPI", &PS_MAPI},
    {"PS_PUBLIC_STRINGS", &PS_PUBLIC_STRINGS},
    {"PSETID_Appointment", &PSETID_Appointment},
    {"PSETID_Task", &PSETID_Task},
    {"PSETID_Address", &PSETID_Address},
    {"PSETID_Common", &PSETID_Common},
    {"PSETID_Log", &PSETID_Log},
    {"PSETID_Note", &PSETID_Note},
    {"PSETID_Meeting", &PSETID_Meeting},
};

// Properties that name the object or that the store keeps itself; they are
// left out of the writable form (compared by property id, either width).
constexpr ULONG kComputed[] = {
    PR_ENTRYID,
    PR_RECORD_KEY,
    PR_INSTANCE_KEY,
    PR_STORE_ENTRYID,
    PR_STORE_RECORD_KEY,
    PR_PARENT_ENTRYID,
    PR_OBJECT_TYPE,
    PR_ACCESS,
    PR_ACCESS_LEVEL,
    PR_MESSAGE_SIZE,
    PR_ATTACH_NUM,
    PR_ROWID,
    PR_HASATTACH,
    PR_ATTACH_SIZE,
    PR_DISPLAY_TO,
    PR_DISPLAY_CC,
    PR_DISPLAY_BCC,
    PR_CREATION_TIME,
    PR_LAST_MODIFICATION_TIME,
};

// Comparing ids without types means that an entry such as PR_DISPLAY_TO also covers the Unicode
// form of the same property.
bool isComputed(ULONG tag) {
  for (ULONG c : kComputed)
    if (PROP_ID(c) == PROP_ID(tag)) return true;
  return false;
}

// Ids from MIN_NAMED_PROP_ID up to 0xFFFE are handed out by each store for itself. The same number
// can mean something else in another store, which is why the JSON carries the set and the id or
// name instead.
bool isNamedId(ULONG tag) { return PROP_ID(tag) >= MIN_NAMED_PROP_ID && PROP_ID(tag) != PROP_ID_INVALID; }

std::string hex32(ULONG v, int digits = 8) {
  char buffer[16];
  // digits is a minimum width: 0x1F with 4 digits gives "0x001F", while a value that needs more
  // digits is printed in full.
  std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, unsigned(v));
  return buffer;
}

// "0x1F" / "31" as an unsigned number of at most 64 bits.
std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  int base = 10;
  // A bare "0x" does not meet the length test, stays decimal and then fails on the letter x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // 20 digits are enough for the largest 64-bit number in decimal. The limit applies after the
  // prefix is removed and counts leading zeros as well.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    // Tested before multiplying, since unsigned arithmetic would wrap silently. For "0x1F" v goes
    // 0, 1, 31; a digit that would take v past UINT64_MAX gives nullopt.
    if (v > (UINT64_MAX - std::uint64_t(d)) / std::uint64_t(base)) return std::nullopt;
    v = v * std::uint64_t(base) + std::uint64_t(d);
  }
  return v;
}

// ---- Text conversions through the Win32 layer -------------------------------------

std::optional<std::u16string> utf16FromUtf8(std::string_view s) {
  // The Win32 call treats a length of 0 as an error, so the empty text is answered here. That
  // leaves a result of 0 below to mean failure.
  if (s.empty()) return std::u16string();
  if (s.size() > 0x3FFFFFFF) return std::nullopt;
  // The first call only measures, the second fills. MB_ERR_INVALID_CHARS makes malformed UTF-8
  // fail instead of being replaced. The length is passed explicitly, so no terminator is counted
  // in n.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string out(std::size_t(n), u'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), out.data(), n) != n)
    return std::nullopt;
  return out;
}

// Unpaired surrogates have no UTF-8 form; such a text is shown as hex.
bool wellFormedUtf16(std::u16string_view s) {
  for (std::size_t k = 0; k < s.size(); ++k) {
    char16_t c = s[k];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed at once by a low one: D83D DE00 passes, while D83D at
      // the end of the text or DE00 on its own does not.
      if (k + 1 >= s.size() || s[k + 1] < 0xDC00 || s[k + 1] > 0xDFFF) return false;
      ++k;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> utf8FromUtf16(std::u16string_view s) {
  if (s.empty()) return std::string();
  // The check comes first because the conversion, called without flags, would put a replacement
  // character in place of a lone surrogate. The size limit keeps the result within int: a UTF-16
  // unit takes at most 3 bytes in UTF-8, and 3 times 0x1FFFFFFF still fits.
  if (!wellFormedUtf16(s) || s.size() > 0x1FFFFFFF) return std::nullopt;
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(std::size_t(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr) != n)
    return std::nullopt;
  return out;
}

// UTF-8 to the ANSI code page by way of UTF-16. nullopt stands for malformed UTF-8 as well as for
// a character that the code page lacks.
std::optional<std::string> toAnsi(std::string_view s) {
  auto wide = utf16FromUtf8(s);
  if (!wide) return std::nullopt;
  if (wide->empty()) return std::string();
  BOOL lost = FALSE;
  int n =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide->data(), int(wide->size()), nullptr, 0, nullptr, &lost);
  if (n <= 0 || lost) return std::nullopt;
  std::string out(std::size_t(n), '\0');
  lost = FALSE;
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide->data(), int(wide->size()), out.data(), n, nullptr,
                          &lost) != n ||
      lost)
    return std::nullopt;
  return out;
}

std::optional<std::string> fromAnsi(std::string_view s) {
  if (s.empty()) return std::string();
  if (s.size() > 0x3FFFFFFF) return std::nullopt;
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string wide(std::size_t(n), u'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), wide.data(), n) != n)
    return std::nullopt;
  // Only a text that converts back to the same bytes is shown as text.
  auto utf8 = utf8FromUtf16(wide);
  if (!utf8) return std::nullopt;
  // Some code pages map two byte sequences to one character, so decoding can succeed and still
  // lose the original bytes. A failure here makes valueToJson write the text as hex.
  auto back = toAnsi(*utf8);
  if (!back || *back != s) return std::nullopt;
  return utf8;
}

// Low byte first, whatever the host's byte order: u'A' (0x0041) becomes 41 00. The "hex" branch of
// elementFromJson joins the bytes in the same order.
std::string utf16Bytes(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

// ---- Owned storage of the values handed to SetProps ---------------------------------

class Arena {
 public:
  // The pointer stays valid for the life of the arena, so the arena has to outlive the call that
  // takes the values.
  char* text(std::string s) {
    texts_.push_back(std::move(s));
    return texts_.back().data();
  }
  char16_t* wide(std::u16string s) {
    wides_.push_back(std::move(s));
    return wides_.back().data();
  }
  // Bytes share the text storage, since a std::string holds zeros as well. The length is not kept
  // with the pointer; the caller stores it in cb.
  BYTE* bytes(std::string s) { return reinterpret_cast<BYTE*>(text(std::move(s))); }
  template <class T>
  T* array(std::size_t n) {
    // An empty array still gets one element, so the pointer is not null. The trailing () zeroes
    // the block. The shared_ptr remembers how to delete a T[] even after it is stored as
    // shared_ptr<void>.
    auto block = std::shared_ptr<T[]>(new T[n == 0 ? 1 : n]());
    T* p = block.get();
    blocks_.push_back(std::move(block));
    return p;
  }

 private:
  // A deque, because adding at its end does not move the elements already there. In a vector,
  // growth would move the strings, and short texts, which live inside the string object, would
  // leave dangling pointers behind.
  std::deque<std::string> texts_;
  std::deque<std::u16string> wides_;
  std::vector<std::shared_ptr<void>> blocks_;
};

// ---- JSON helpers -------------------------------------------------------------------

struct Failure {
  HRESULT hr;
  std::string message;
};

// The one way out for errors below the public calls; guarded turns the exception into a Status.
// where is the path within the item, as in "recipients[0].properties[2]", and is empty at the top
// level.
[[noreturn]] void fail(const std::string& where, const std::string& what, HRESULT hr = MAPI_E_INVALID_PARAMETER) {
  throw Failure{hr, where.empty() ? what : where + ": " + what};
}

std::string resultText(HRESULT hr) {
  const char* name = mapi::ResultName(hr);
  return name ? std::string(name) : hex32(ULONG(hr));
}

void checkMapi(HRESULT hr, const std::string& where, const char* call) {
  // Only failure codes throw. Warnings such as MAPI_W_ERRORS_RETURNED pass, so a caller that cares
  // about single properties has to look at them itself.
  if (FAILED(hr)) fail(where, std::string(call) + " failed with " + resultText(hr), hr);
}

// Also serves as the type check: a list entry that is not an object is refused here, before its
// members are looked up.
void checkMembers(const Json& object, const std::string& where, std::initializer_list<const char*> allowed) {
  if (!object.is_object()) fail(where, "expected an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = it.key() == "comment";
    for (const char* a : allowed) known = known || it.key() == a;
    if (!known) fail(where, "unknown member \"" + it.key() + "\"");
  }
}

// Null means absent, whereas a member whose value is JSON null gives a pointer to it. The pointer
// leads into object and holds only while that is unchanged.
const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string textOf(const Json& j, const std::string& where, const char* what) {
  if (!j.is_string()) fail(where, std::string(what) + " must be a text");
  return j.get<std::string>();
}

// An integer from a JSON number or a "0x..." / decimal text, within [lo, hi].
std::int64_t integerOf(const Json& j, const std::string& where, std::int64_t lo, std::int64_t hi) {
  std::int64_t v = 0;
  if (j.is_number_unsigned()) {
    std::uint64_t u = j.get<std::uint64_t>();
    // Checked before the cast, since a larger value would turn negative in a signed 64-bit
    // integer.
    if (u > std::uint64_t(INT64_MAX)) fail(where, "number out of range");
    v = std::int64_t(u);
  } else if (j.is_number_integer()) {
    v = j.get<std::int64_t>();
  } else if (j.is_string()) {
    std::string s = j.get<std::string>();
    bool negative = !s.empty() && s[0] == '-';
    // The sign is cut off first because parseUnsigned takes digits only, so "-0x10" is read as 16
    // and then negated to -16. In text form the magnitude may not exceed INT64_MAX.
    auto u = parseUnsigned(std::string_view(s).substr(negative ? 1 : 0));
    if (!u || *u > std::uint64_t(INT64_MAX)) fail(where, "\"" + s + "\" is not an integer");
    v = negative ? -std::int64_t(*u) : std::int64_t(*u);
  } else {
    fail(where, "expected an integer");
  }
  if (v < lo || v > hi) fail(where, "integer " + std::to_string(v) + " out of range for the type");
  return v;
}

// ---- Values: JSON to SPropValue -----------------------------------------------------

// Fills the union member of out for one single-valued element of type base.
void elementFromJson(ULONG base, const Json& j, bool hex, const std::string& where, Arena& arena, _PV& out) {
  // Raw bytes skip every code page conversion, so texts with no faithful UTF-8 form can be written
  // back as they were read. Binaries accept "hex" too, with the same meaning as "value".
  if (hex) {
    if (base != PT_STRING8 && base != PT_UNICODE && base != PT_BINARY) fail(where, "\"hex\" is for texts and binaries");
    auto bytes = BytesFromHex(textOf(j, where, "\"hex\""));
    if (!bytes) fail(where, "\"hex\" is not an even number of hexadecimal digits");
    if (base == PT_BINARY) {
      out.bin.cb = ULONG(bytes->size());
      out.bin.lpb = arena.bytes(std::move(*bytes));
    } else if (base == PT_STRING8) {
      // lpszA carries no length, so a NUL inside the text would cut it short for whoever reads it.
      // The UTF-16 and plain text branches refuse it for the same reason.
      if (bytes->find('\0') != std::string::npos) fail(where, "a text cannot hold a NUL");
      out.lpszA = arena.text(std::move(*bytes));
    } else {
      if (bytes->size() % 2) fail(where, "a UTF-16 text needs an even number of bytes");
      std::u16string wide;
      // Each byte goes through uint8_t first; a plain char of 0x80 or more could be negative, and
      // its sign bits would spill into the other half of the unit.
      for (std::size_t k = 0; k < bytes->size(); k += 2)
        wide.push_back(char16_t(std::uint8_t((*bytes)[k]) | (std::uint8_t((*bytes)[k + 1]) << 8)));
      if (wide.find(u'\0') != std::u16string::npos) fail(where, "a text cannot hold a NUL");
      out.lpszW = arena.wide(std::move(wide));
    }
    return;
  }
  switch (base) {
    case PT_SHORT:
      // The range spans signed and unsigned readings, so flag values can be given as they are
      // usually written: 65535 or "0xFFFF" is stored as -1, with the same 16 bits.
      out.i = SHORT(integerOf(j, where, INT16_MIN, UINT16_MAX));
      break;
    case PT_LONG:
      // As for PT_SHORT, with 32 bits: 4294967295 passes the range check, becomes 0xFFFFFFFF and
      // is stored as -1.
      out.l = LONG(std::uint32_t(integerOf(j, where, INT32_MIN, UINT32_MAX)));
      break;
    case PT_I8:
      out.li.QuadPart = integerOf(j, where, INT64_MIN, INT64_MAX);
      break;
    case PT_CURRENCY:
      // The stored 64-bit integer itself, without scaling to a decimal amount; elementToJson gives
      // the same integer back.
      out.cur.int64 = integerOf(j, where, INT64_MIN, INT64_MAX);
      break;
    case PT_ERROR:
      out.err = SCODE(std::uint32_t(integerOf(j, where, INT32_MIN, UINT32_MAX)));
      break;
    case PT_BOOLEAN:
      if (j.is_boolean())
        out.b = j.get<bool>() ? 1 : 0;
      else
        out.b = USHORT(integerOf(j, where, 0, 1));
      break;
    case PT_FLOAT:
    case PT_DOUBLE:
    case PT_APPTIME: {
      if (!j.is_number()) fail(where, "expected a number");
      double d = j.get<double>();
      if (base == PT_FLOAT)
        out.flt = float(d);
      else if (base == PT_DOUBLE)
        out.dbl = d;
      else
        out.at = d;
      break;
    }
    case PT_SYSTIME: {
      std::optional<FILETIME> ft;
      if (j.is_number_integer() || j.is_number_unsigned()) {
        // A number is taken as raw FILETIME ticks and split into its two 32-bit halves. Texts go
        // to FileTimeFromText, which accepts ticks written as digits too.
        std::uint64_t ticks = std::uint64_t(integerOf(j, where, 0, INT64_MAX));
        ft = FILETIME{DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)};
      } else {
        ft = FileTimeFromText(textOf(j, where, "a time"));
      }
      if (!ft) fail(where, "expected a UTC time like \"2024-03-01T09:00:00Z\"");
      out.ft = *ft;
      break;
    }
    case PT_STRING8: {
      std::string s = textOf(j, where, "the value");
      // Tested on the UTF-8 text, before conversion, so that a NUL gets its own message and not
      // the one about the code page.
      if (s.find('\0') != std::string::npos) fail(where, "a text cannot hold a NUL");
      auto ansi = toAnsi(s);
      if (!ansi)
        fail(where, "the text has a character that the ANSI code page cannot hold (use PT_UNICODE or \"hex\")");
      out.lpszA = arena.text(std::move(*ansi));
      break;
    }
    case PT_UNICODE: {
      std::string s = textOf(j, where, "the value");
      if (s.find('\0') != std::string::npos) fail(where, "a text cannot hold a NUL");
      auto wide = utf16FromUtf8(s);
      if (!wide) fail(where, "the text is not valid UTF-8");
      out.lpszW = arena.wide(std::move(*wide));
      break;
    }
    case PT_BINARY: {
      auto bytes = BytesFromHex(textOf(j, where, "a binary"));
      if (!bytes) fail(where, "a binary must be an even number of hexadecimal digits");
      out.bin.cb = ULONG(bytes->size());
      out.bin.lpb = arena.bytes(std::move(*bytes));
      break;
    }
    case PT_CLSID: {
      auto guid = GuidFromText(textOf(j, where, "a GUID"));
      if (!guid) fail(where, "expected a GUID like \"{00062002-0000-0000-C000-000000000046}\"");
      // The union holds only a pointer for a GUID, so the GUID itself needs storage that lasts as
      // long as the value.
      GUID* g = arena.array<GUID>(1);
      *g = *guid;
      out.lpguid = g;
      break;
    }
    default:
      fail(where, "a value of type " + TypeName(base) + " cannot be written");
  }
}

// The multi-valued member (count and elements) for an array of elements;
// pick names the union member that one element is read from.
template <class Elem>
void fillMulti(ULONG& count, Elem*& items, Elem* (*pick)(_PV&), const Json& j, ULONG base, bool hex,
               const std::string& where, Arena& arena) {
  // The elements live in the arena. For texts and binaries, only the pointer and length are copied
  // from one; the characters were put in the arena by elementFromJson and stay there.
  Elem* out = arena.array<Elem>(j.size());
  for (std::size_t k = 0; k < j.size(); ++k) {
    _PV one{};
    // The index joins the path, so a bad third element is reported as ".value[2]" and not just as
    // the property.
    elementFromJson(base, j[k], hex, where + "[" + std::to_string(k) + "]", arena, one);
    out[k] = *pick(one);
  }
  count = ULONG(j.size());
  items = out;
}

void valueFromJson(ULONG type, const Json& j, bool hex, const std::string& where, Arena& arena, _PV& out) {
  // The flag in the type alone decides the form: a single element of a multi-valued property still
  // needs an array around it, and an empty array gives a count of 0.
  if (!(type & MV_FLAG)) {
    elementFromJson(type, j, hex, where, arena, out);
    return;
  }
  if (!j.is_array()) fail(where, "a multi-valued property takes an array");
  ULONG base = type & ~MV_FLAG;
  switch (base) {
    case PT_SHORT:
      fillMulti(
          out.MVi.cValues, out.MVi.lpi, +[](_PV& v) { return &v.i; }, j, base, hex, where, arena);
      break;
    case PT_LONG:
      fillMulti(
          out.MVl.cValues, out.MVl.lpl, +[](_PV& v) { return &v.l; }, j, base, hex, where, arena);
      break;
    case PT_FLOAT:
      fillMulti(
          out.MVflt.cValues, out.MVflt.lpflt, +[](_PV& v) { return &v.flt; }, j, base, hex, where, arena);
      break;
    case PT_DOUBLE:
      fillMulti(
          out.MVdbl.cValues, out.MVdbl.lpdbl, +[](_PV& v) { return &v.dbl; }, j, base, hex, where, arena);
      break;
    case PT_CURRENCY:
      fillMulti(
          out.MVcur.cValues, out.MVcur.lpcur, +[](_PV& v) { return &v.cur; }, j, base, hex, where, arena);
      break;
    case PT_APPTIME:
      fillMulti(
          out.MVat.cValues, out.MVat.lpat, +[](_PV& v) { return &v.at; }, j, base, hex, where, arena);
      break;
    case PT_SYSTIME:
      fillMulti(
          out.MVft.cValues, out.MVft.lpft, +[](_PV& v) { return &v.ft; }, j, base, hex, where, arena);
      break;
    case PT_BINARY:
      fillMulti(
          out.MVbin.cValues, out.MVbin.lpbin, +[](_PV& v) { return &v.bin; }, j, base, hex, where, arena);
      break;
    case PT_STRING8:
      fillMulti(
          out.MVszA.cValues, out.MVszA.lppszA, +[](_PV& v) { return &v.lpszA; }, j, base, hex, where, arena);
      break;
    case PT_UNICODE:
      fillMulti(
          out.MVszW.cValues, out.MVszW.lppszW, +[](_PV& v) { return &v.lpszW; }, j, base, hex, where, arena);
      break;
    case PT_CLSID: {
      // Elements are GUIDs, not pointers to them.
      out.MVguid.cValues = ULONG(j.size());
      GUID* items = arena.array<GUID>(j.size());
      for (std::size_t k = 0; k < j.size(); ++k) {
        _PV one{};
        elementFromJson(PT_CLSID, j[k], hex, where + "[" + std::to_string(k) + "]", arena, one);
        // The temporary holds a pointer to a GUID in the arena; the array needs the GUID by value,
        // which is why fillMulti does not fit here.
        items[k] = *one.lpguid;
      }
      out.MVguid.lpguid = items;
      break;
    }
    case PT_I8:
      fillMulti(
          out.MVli.cValues, out.MVli.lpli, +[](_PV& v) { return &v.li; }, j, base, hex, where, arena);
      break;
    default:
      fail(where, "a value of type " + TypeName(type) + " cannot be written");
  }
}

// ---- Values: SPropValue to JSON -----------------------------------------------------

// The JSON of one element; false when a text has no faithful text form.
bool elementToJson(ULONG base, const _PV& v, Json& out) {
  switch (base) {
    case PT_SHORT:
      out = v.i;
      return true;
    case PT_LONG:
      out = v.l;
      return true;
    case PT_I8:
      out = v.li.QuadPart;
      return true;
    case PT_CURRENCY:
      out = v.cur.int64;
      return true;
    case PT_ERROR:
      // Shown as text, since codes with the top bit set would otherwise appear as negative
      // numbers.
      out = hex32(ULONG(v.err));
      return true;
    case PT_BOOLEAN:
      out = v.b != 0;
      return true;
    case PT_FLOAT:
      out = double(v.flt);
      return true;
    case PT_DOUBLE:
      out = v.dbl;
      return true;
    case PT_APPTIME:
      out = v.at;
      return true;
    case PT_SYSTIME:
      out = FileTimeText(v.ft);
      return true;
    case PT_BINARY:
      // A null pointer with a count left in cb is written as an empty binary and is not read.
      out = HexText(v.bin.lpb, v.bin.lpb ? v.bin.cb : 0);
      return true;
    case PT_CLSID:
      out = v.lpguid ? GuidText(*v.lpguid) : std::string();
      return true;
    case PT_STRING8: {
      // A null text pointer is treated as an empty text, here and in the Unicode case.
      auto utf8 = fromAnsi(v.lpszA ? v.lpszA : "");
      if (!utf8) return false;
      out = *utf8;
      return true;
    }
    case PT_UNICODE: {
      auto utf8 = utf8FromUtf16(v.lpszW ? std::u16string_view(v.lpszW) : std::u16string_view());
      if (!utf8) return false;
      out = *utf8;
      return true;
    }
    default:
      return false;
  }
}

// Called after elementToJson has refused a text, or for each element of a list that has one such
// text. It writes the stored bytes, so no conversion can fail here.
void elementToHex(ULONG base, const _PV& v, Json& out) {
  if (base == PT_STRING8) {
    std::string_view s = v.lpszA ? v.lpszA : "";
    out = HexText(s.data(), s.size());
  } else if (base == PT_UNICODE) {
    std::string bytes = utf16Bytes(v.lpszW ? std::u16string_view(v.lpszW) : std::u16string_view());
    out = HexText(bytes.data(), bytes.size());
  } else {
    elementToJson(base, v, out);
  }
}

// The k-th element of a multi-valued value as a single value.
_PV elementAt(ULONG base, const _PV& v, ULONG k) {
  _PV e{};
  switch (base) {
    case PT_SHORT:
      e.i = v.MVi.lpi[k];
      break;
    case PT_LONG:
      e.l = v.MVl.lpl[k];
      break;
    case PT_FLOAT:
      e.flt = v.MVflt.lpflt[k];
      break;
    case PT_DOUBLE:
      e.dbl = v.MVdbl.lpdbl[k];
      break;
    case PT_CURRENCY:
      e.cur = v.MVcur.lpcur[k];
      break;
    case PT_APPTIME:
      e.at = v.MVat.lpat[k];
      break;
    case PT_SYSTIME:
      e.ft = v.MVft.lpft[k];
      break;
    case PT_BINARY:
      e.bin = v.MVbin.lpbin[k];
      break;
    case PT_STRING8:
      e.lpszA = v.MVszA.lppszA[k];
      break;
    case PT_UNICODE:
      e.lpszW = v.MVszW.lppszW[k];
      break;
    case PT_CLSID:
      e.lpguid = &v.MVguid.lpguid[k];
      break;
    case PT_I8:
      e.li = v.MVli.lpli[k];
      break;
  }
  return e;
}

// The array pointer of whichever member the type uses. valueToJson tests it once for null before
// it takes single elements.
const void* multiData(ULONG base, const _PV& v) {
  switch (base) {
    case PT_SHORT:
      return v.MVi.lpi;
    case PT_LONG:
      return v.MVl.lpl;
    case PT_FLOAT:
      return v.MVflt.lpflt;
    case PT_DOUBLE:
      return v.MVdbl.lpdbl;
    case PT_CURRENCY:
      return v.MVcur.lpcur;
    case PT_APPTIME:
      return v.MVat.lpat;
    case PT_SYSTIME:
      return v.MVft.lpft;
    case PT_BINARY:
      return v.MVbin.lpbin;
    case PT_STRING8:
      return v.MVszA.lppszA;
    case PT_UNICODE:
      return v.MVszW.lppszW;
    case PT_CLSID:
      return v.MVguid.lpguid;
    case PT_I8:
      return v.MVli.lpli;
    default:
      return nullptr;
  }
}

// Writes "value" (or "hex" when a text has no faithful text form) into entry.
void valueToJson(ULONG type, const _PV& v, Json& entry) {
  if (!(type & MV_FLAG)) {
    Json value;
    if (elementToJson(type, v, value)) {
      entry["value"] = std::move(value);
    } else {
      elementToHex(type, v, value);
      entry["hex"] = std::move(value);
    }
    return;
  }
  ULONG base = type & ~MV_FLAG;
  ULONG count = v.MVl.cValues;  // every multi-valued member starts with its count
  // A count without an array would lead elementAt through a null pointer, so the value is written
  // as an empty list.
  if (multiData(base, v) == nullptr) count = 0;
  Json values = Json::array();
  bool faithful = true;
  // Stops at the first text that cannot be shown. An entry has one form for all its elements, so
  // with three texts of which only the second fails, all three are written again as hex below.
  for (ULONG k = 0; k < count && faithful; ++k) {
    Json one;
    faithful = elementToJson(base, elementAt(base, v, k), one);
    values.push_back(std::move(one));
  }
  if (faithful) {
    entry["value"] = std::move(values);
    return;
  }
  Json hexes = Json::array();
  for (ULONG k = 0; k < count; ++k) {
    Json one;
    elementToHex(base, elementAt(base, v, k), one);
    hexes.push_back(std::move(one));
  }
  entry["hex"] = std::move(hexes);
}

// ---- Property lists ---------------------------------------------------------------

// A property entry parsed: a tag, or a name whose id the store gives.
struct ParsedProp {
  ULONG tag = 0;  // for a named property: PROP_TAG(type, 0) until resolved
  bool named = false;
  // Copies of set and name are kept in the struct because MAPINAMEID only points to them.
  // buildValues links them once the structs have reached their final place.
  GUID set{};
  MAPINAMEID name{};
  std::u16string nameText;
  // Points into the caller's JSON, either to "value" or to "hex" as the flag tells. That JSON has
  // to stay unchanged until the values are built.
  const Json* value = nullptr;
  bool hex = false;
  std::string where;
};

ParsedProp parseProperty(const Json& entry, const std::string& where) {
  ParsedProp p;
  p.where = where;
  if (!entry.is_object()) fail(where, "a property must be an object");
  const Json* value = member(entry, "value");
  const Json* hex = member(entry, "hex");
  // Both present and both absent are refused by the same comparison: the two tests are equal in
  // either case.
  if ((value != nullptr) == (hex != nullptr)) fail(where, "a property needs exactly one of \"value\" and \"hex\"");
  p.value = value ? value : hex;
  p.hex = hex != nullptr;
  if (const Json* tag = member(entry, "tag")) {
    // Once "tag" is present, "set", "id", "name" and "type" count as unknown members, so the two
    // ways to identify a property cannot be mixed. "localTag" is allowed and ignored, so output
    // read with localTags can be written back.
    checkMembers(entry, where, {"tag", "value", "hex", "localTag"});
    auto t = TagFromText(textOf(*tag, where, "\"tag\""));
    if (!t) fail(where, "unknown tag \"" + tag->get<std::string>() + "\"");
    if (PROP_ID(*t) == PROP_ID_NULL || PROP_ID(*t) == PROP_ID_INVALID)
      fail(where, "tag " + hex32(*t) + " names no property (ids 0x0000 and 0xFFFF are reserved)");
    // A number from this range holds for one store only, so it is not accepted as the name of a
    // property.
    if (isNamedId(*t))
      fail(where, "tag " + hex32(*t) + " is a named property's id: give its \"set\" and \"id\" or \"name\"");
    p.tag = *t;
    return p;
  }
  checkMembers(entry, where, {"set", "id", "name", "type", "value", "hex", "localTag"});
  const Json* set = member(entry, "set");
  const Json* type = member(entry, "type");
  if (!set || !type) fail(where, "a property needs \"tag\", or \"set\" and \"type\" with \"id\" or \"name\"");
  auto guid = PropSetFromText(textOf(*set, where, "\"set\""));
  if (!guid) fail(where, "unknown property set \"" + set->get<std::string>() + "\"");
  // Any 16-bit type number gets through here; types that cannot be written are refused later, when
  // the value is built.
  auto t = TypeFromText(textOf(*type, where, "\"type\""));
  if (!t) fail(where, "unknown type \"" + type->get<std::string>() + "\"");
  const Json* id = member(entry, "id");
  const Json* name = member(entry, "name");
  if ((id != nullptr) == (name != nullptr)) fail(where, "a named property needs exactly one of \"id\" and \"name\"");
  p.named = true;
  p.set = *guid;
  // The type is already known and the id is 0 for now; buildValues puts in the id that the store
  // gives.
  p.tag = PROP_TAG(*t, 0);
  if (id) {
    p.name.ulKind = MNID_ID;
    p.name.Kind.lID = LONG(std::uint32_t(integerOf(*id, where + ".id", INT32_MIN, UINT32_MAX)));
  } else {
    auto wide = utf16FromUtf8(textOf(*name, where, "\"name\""));
    if (!wide || wide->empty()) fail(where, "\"name\" must be a non-empty UTF-8 text");
    p.nameText = std::move(*wide);
    p.name.ulKind = MNID_STRING;
  }
  return p;
}

// Builds the values of a "properties" array for obj (whose store names the
// named ones). extra values are appended unless the list sets their tag.
std::vector<SPropValue> buildValues(IMAPIProp* obj, const Json* list, const std::string& where, Arena& arena,
                                    const std::vector<SPropValue>& extra = {}) {
  // Works in three steps: parse every entry, resolve the named ones through obj, then build the
  // values in list order. All entries are parsed before the store is asked, so a malformed entry
  // fails before MAPI_CREATE can add a name to the store.
  std::vector<ParsedProp> parsed;
  if (list) {
    if (!list->is_array()) fail(where, "\"properties\" must be an array");
    parsed.reserve(list->size());
    for (std::size_t k = 0; k < list->size(); ++k)
      parsed.push_back(parseProperty((*list)[k], where + "[" + std::to_string(k) + "]"));
  }
  // One GetIDsFromNames for every name of the object.
  std::vector<LPMAPINAMEID> names;
  for (ParsedProp& p : parsed) {
    if (!p.named) continue;
    // The pointers lead into the elements of parsed, so they are taken only now that the vector no
    // longer grows. Taken inside parseProperty, they would point into a struct that has since been
    // moved.
    p.name.lpguid = &p.set;
    if (p.name.ulKind == MNID_STRING) p.name.Kind.lpwstrName = p.nameText.data();
    names.push_back(&p.name);
  }
  if (!names.empty()) {
    LPSPropTagArray ids = nullptr;
    // MAPI_CREATE makes the store assign an id to a name it has not seen before. The ids come back
    // in the order of names.
    HRESULT hr = obj->GetIDsFromNames(ULONG(names.size()), names.data(), MAPI_CREATE, &ids);
    Buffer<SPropTagArray> hold(ids);
    checkMapi(hr, where, "GetIDsFromNames");
    if (!ids || ids->cValues != names.size()) fail(where, "GetIDsFromNames gave no ids", MAPI_E_CALL_FAILED);
    std::size_t k = 0;
    for (ParsedProp& p : parsed) {
      if (!p.named) continue;
      // k advances for named entries only, in step with names. If entries 0 and 2 of the list are
      // named, they take ids 0 and 1.
      ULONG got = ids->aulPropTag[k++];
      // The call can succeed with a warning while single names failed, and those carry PT_ERROR,
      // so each id is checked by itself.
      if (PROP_TYPE(got) == PT_ERROR || PROP_ID(got) < MIN_NAMED_PROP_ID)
        fail(p.where, "the store gave the named property no id", MAPI_E_CALL_FAILED);
      // The type comes from the JSON and the id from the store, whose answer does not know the
      // wanted type.
      p.tag = PROP_TAG(PROP_TYPE(p.tag), PROP_ID(got));
    }
  }
  std::vector<SPropValue> values;
  values.reserve(parsed.size() + extra.size());
  for (const ParsedProp& p : parsed) {
    SPropValue v{};
    v.ulPropTag = p.tag;
    ULONG type = PROP_TYPE(p.tag);
    if (type == PT_OBJECT || type == PT_ERROR || type == PT_NULL || type == PT_UNSPECIFIED)
      fail(p.where, "a value of type " + TypeName(type) + " cannot be written");
    valueFromJson(type, *p.value, p.hex, p.where + (p.hex ? ".hex" : ".value"), arena, v.Value);
    values.push_back(v);
  }
  for (const SPropValue& e : extra) {
    bool given = false;
    // Compared by id alone, so a value from the list replaces the default even if its type
    // differs. Extras go at the end and leave the positions of the list's own values unchanged,
    // which setValues relies on.
    for (const SPropValue& v : values) given = given || PROP_ID(v.ulPropTag) == PROP_ID(e.ulPropTag);
    if (!given) values.push_back(e);
  }
  return values;
}

void setValues(IMAPIProp* obj, std::vector<SPropValue>& values, const Json* list, const std::string& where) {
  if (values.empty()) return;
  LPSPropProblemArray problems = nullptr;
  HRESULT hr = obj->SetProps(ULONG(values.size()), values.data(), &problems);
  Buffer<SPropProblemArray> hold(problems);
  checkMapi(hr, where, "SetProps");
  // SetProps can succeed and still refuse single properties. Any refusal fails the item, and the
  // first one is reported.
  if (problems && problems->cProblem > 0) {
    const SPropProblem& first = problems->aProblem[0];
    std::string at = where;
    // values has the order of the list with the extras after it, so an index below the list's size
    // is also the entry's position in the JSON. For an extra value the path stays without an
    // index.
    if (list && first.ulIndex < list->size()) at += "[" + std::to_string(first.ulIndex) + "]";
    fail(at, "property " + hex32(first.ulPropTag) + " was refused with " + resultText(first.scode),
         first.scode < 0 ? first.scode : MAPI_E_CALL_FAILED);
  }
}

void writeItem(IMessage* msg, const Json& item, const std::string& where, int depth);

void writeRecipients(IMessage* msg, const Json& list, const std::string& where) {
  if (!list.is_array()) fail(where, "\"recipients\" must be an array");
  if (list.empty()) return;
  // One arena for all rows. It must live until PropCopyMore below has copied the values into the
  // list.
  Arena arena;
  std::vector<std::vector<SPropValue>> rows;
  for (std::size_t k = 0; k < list.size(); ++k) {
    std::string at = where + "[" + std::to_string(k) + "]";
    checkMembers(list[k], at, {"properties"});
    const Json* props = member(list[k], "properties");
    // A recipient is not an object of its own that could resolve names, so its named properties
    // get their ids from the message.
    rows.push_back(buildValues(msg, props, at + ".properties", arena));
  }
  // The list and its values are MAPI memory, as ModifyRecipients expects.
  LPADRLIST adr = nullptr;
  checkMapi(MAPIAllocateBuffer(CbNewADRLIST(ULONG(rows.size())), reinterpret_cast<void**>(&adr)), where,
            "MAPIAllocateBuffer");
  // Zeroed before hold takes over: if a later step throws, FreePadrlist goes through all the
  // entries, and those not yet filled must show a null pointer.
  std::memset(adr, 0, CbNewADRLIST(ULONG(rows.size())));
  std::unique_ptr<ADRLIST, decltype(&FreePadrlist)> hold(adr, &FreePadrlist);
  adr->cEntries = ULONG(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ADRENTRY& e = adr->aEntries[k];
    std::size_t n = rows[k].size();
    // Room for at least one value, so that a recipient without properties does not ask for zero
    // bytes.
    checkMapi(MAPIAllocateBuffer(ULONG(sizeof(SPropValue) * (n ? n : 1)), reinterpret_cast<void**>(&e.rgPropVals)),
              where, "MAPIAllocateBuffer");
    for (std::size_t p = 0; p < n; ++p)
      checkMapi(PropCopyMore(&e.rgPropVals[p], &rows[k][p], MAPIAllocateMore, e.rgPropVals), where, "PropCopyMore");
    e.cValues = ULONG(n);
  }
  // Adds to the recipients that the message already has; none are replaced or removed.
  checkMapi(msg->ModifyRecipients(MODRECIP_ADD, adr), where, "ModifyRecipients");
}

void writeAttachments(IMessage* msg, const Json& list, const std::string& where, int depth) {
  if (!list.is_array()) fail(where, "\"attachments\" must be an array");
  for (std::size_t k = 0; k < list.size(); ++k) {
    std::string at = where + "[" + std::to_string(k) + "]";
    const Json& entry = list[k];
    checkMembers(entry, at, {"properties", "message"});
    const Json* embedded = member(entry, "message");
    if (embedded && !embedded->is_object()) fail(at + ".message", "expected an item object");
    Ref<IAttach> attach;
    ULONG num = 0;
    // The new attachment belongs to the message only after its SaveChanges at the end of the loop,
    // and is stored only when the message itself is saved.
    checkMapi(msg->CreateAttach(nullptr, 0, &num, attach.put()), at, "CreateAttach");
    Arena arena;
    std::vector<SPropValue> extra;
    if (embedded) {
      // An embedded message is attached by that method unless the item says otherwise.
      SPropValue method{};
      method.ulPropTag = PR_ATTACH_METHOD;
      method.Value.l = ATTACH_EMBEDDED_MSG;
      extra.push_back(method);
    }
    const Json* props = member(entry, "properties");
    // Names are resolved through the attachment itself. The default method goes in as an extra, so
    // a PR_ATTACH_METHOD in the JSON takes its place.
    std::vector<SPropValue> values = buildValues(attach.get(), props, at + ".properties", arena, extra);
    setValues(attach.get(), values, props, at + ".properties");
    if (embedded) {
      Ref<IUnknown> unk;
      checkMapi(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, unk.put()),
                at + ".message", "OpenProperty(PR_ATTACH_DATA_OBJ)");
      if (!unk.get()) fail(at + ".message", "OpenProperty gave no message", MAPI_E_CALL_FAILED);
      // OpenProperty was asked for IID_IMessage, so the pointer it returned as IUnknown is an
      // IMessage.
      IMessage* inner = static_cast<IMessage*>(unk.get());
      writeItem(inner, *embedded, at + ".message", depth + 1);
      // Saves run from the inside out: the embedded message, then the attachment, then the outer
      // message by the caller. A change left unsaved at an inner level would not reach the level
      // around it.
      checkMapi(inner->SaveChanges(0), at + ".message", "SaveChanges");
    }
    checkMapi(attach->SaveChanges(0), at, "SaveChanges");
  }
}

void writeItem(IMessage* msg, const Json& item, const std::string& where, int depth) {
  // The outermost item has depth 0 and each embedded message adds 1, so at most kMaxNesting levels
  // are written. The limit also bounds the recursion between this method and writeAttachments.
  if (depth >= kMaxNesting) fail(where, "items nest deeper than " + std::to_string(kMaxNesting) + " levels");
  checkMembers(item, where, {"properties", "recipients", "attachments"});
  // Leaves out the dot at the top level, giving "properties" there and
  // "attachments[0].message.properties" further in.
  auto at = [&](const char* part) { return where.empty() ? std::string(part) : where + "." + part; };
  const Json* props = member(item, "properties");
  Arena arena;
  std::vector<SPropValue> values = buildValues(msg, props, at("properties"), arena);
  // Parts are written in turn and nothing is undone if a later one fails. The message then holds
  // the earlier parts unsaved, and the caller should drop it without saving.
  setValues(msg, values, props, at("properties"));
  if (const Json* recipients = member(item, "recipients")) writeRecipients(msg, *recipients, at("recipients"));
  if (const Json* attachments = member(item, "attachments"))
    writeAttachments(msg, *attachments, at("attachments"), depth);
}

// ---- Reading ------------------------------------------------------------------------

// Names of obj's named properties among the values, by property id.
std::map<ULONG, Json> namesOf(IMAPIProp* obj, const SPropValue* values, ULONG count) {
  std::map<ULONG, Json> out;
  std::vector<ULONG> tags;
  for (ULONG k = 0; k < count; ++k)
    if (isNamedId(values[k].ulPropTag)) tags.push_back(PROP_TAG(PT_UNSPECIFIED, PROP_ID(values[k].ulPropTag)));
  if (tags.empty() || !obj) return out;
  LPSPropTagArray array = nullptr;
  if (FAILED(MAPIAllocateBuffer(CbNewSPropTagArray(ULONG(tags.size())), reinterpret_cast<void**>(&array)))) return out;
  Buffer<SPropTagArray> holdTags(array);
  array->cValues = ULONG(tags.size());
  std::copy(tags.begin(), tags.end(), array->aulPropTag);
  ULONG n = 0;
  LPMAPINAMEID* names = nullptr;
  HRESULT hr = obj->GetNamesFromIDs(&array, nullptr, 0, &n, &names);
  Buffer<LPMAPINAMEID> holdNames(names);
  if (FAILED(hr) || !names) return out;
  // Names come back in the order of the tags, so the index k links the two. Both bounds are
  // tested, as n is set by the store.
  for (ULONG k = 0; k < n && k < tags.size(); ++k) {
    const MAPINAMEID* name = names[k];
    if (!name || !name->lpguid) continue;
    Json j = Json::object();
    j["set"] = PropSetName(*name->lpguid);
    if (name->ulKind == MNID_ID) {
      // Text in at least four digits, such as "0x8205"; parseProperty reads it back through
      // integerOf.
      j["id"] = hex32(ULONG(name->Kind.lID), 4);
    } else if (name->ulKind == MNID_STRING && name->Kind.lpwstrName) {
      auto utf8 = utf8FromUtf16(name->Kind.lpwstrName);
      if (!utf8) continue;
      j["name"] = *utf8;
    } else {
      continue;
    }
    out[PROP_ID(tags[k])] = std::move(j);
  }
  return out;
}

void propertyToJson(const SPropValue& value, const std::map<ULONG, Json>& names, Json& entry,
                    const ReadOptions& options) {
  ULONG tag = value.ulPropTag;
  ULONG type = PROP_TYPE(tag);
  entry = Json::object();
  // The lookup can fail for a named id as well, and then the branch with "tag" is used. In that
  // form parseProperty will not accept the entry.
  auto name = isNamedId(tag) ? names.find(PROP_ID(tag)) : names.end();
  if (name != names.end()) {
    for (auto it = name->second.begin(); it != name->second.end(); ++it) entry[it.key()] = it.value();
    entry["type"] = TypeName(type);
    if (options.localTags) entry["localTag"] = hex32(tag);
  } else {
    const char* known = TagName(tag);
    entry["tag"] = known ? std::string(known) : hex32(tag);
  }
  if (type == PT_ERROR) {
    // Entries with "error" or "object" have neither "value" nor "hex". They are for viewing only,
    // and parseProperty refuses them.
    entry["error"] = resultText(value.Value.err);
  } else if (type == PT_OBJECT || type == PT_NULL || type == PT_UNSPECIFIED) {
    entry["object"] = true;
  } else {
    valueToJson(type, value.Value, entry);
  }
}

// The properties of obj (skipping the computed ones unless asked) into out.
void readProperties(IMAPIProp* obj, IMAPIProp* namer, const SPropValue* values, ULONG count, Json& out,
                    const ReadOptions& options) {
  // All names are fetched in one call before the loop. namer stands in where the values come from
  // a table row and not from obj itself.
  std::map<ULONG, Json> names = namesOf(namer ? namer : obj, values, count);
  out = Json::array();
  for (ULONG k = 0; k < count; ++k) {
    ULONG type = PROP_TYPE(values[k].ulPropTag);
    // A column the object lacks says nothing about it.
    if (type == PT_ERROR && values[k].Value.err == MAPI_E_NOT_FOUND) continue;
    // Without options.computed, errors and objects go too, since neither has a value that could be
    // written back.
    if (!options.computed && (type == PT_ERROR || type == PT_OBJECT || isComputed(values[k].ulPropTag))) continue;
    Json entry;
    propertyToJson(values[k], names, entry, options);
    out.push_back(std::move(entry));
  }
}

struct PropArray {
  ULONG count = 0;
  Buffer<SPropValue> values;
};

void readObjectProps(IMAPIProp* obj, Json& out, const ReadOptions& options, const std::string& where) {
  PropArray props;
  // A null tag list asks for every property. One that cannot be returned arrives with type
  // PT_ERROR and only a warning from the call, which checkMapi lets through.
  checkMapi(obj->GetProps(nullptr, 0, &props.count, props.values.put()), where, "GetProps");
  readProperties(obj, nullptr, props.values.get(), props.count, out, options);
}

void readItem(IMessage* msg, Json& out, const ReadOptions& options, const std::string& where, int depth);

void readRecipients(IMessage* msg, Json& out, const ReadOptions& options, const std::string& where) {
  Ref<IMAPITable> table;
  checkMapi(msg->GetRecipientTable(0, table.put()), where, "GetRecipientTable");
  // The table's first columns are the usual few; every property is wanted,
  // each in the type it was stored in (PT_UNSPECIFIED), so that a column of
  // another width does not convert it.
  LPSPropTagArray all = nullptr;
  // Asks for every column that the table can offer, not just the ones now set. The array is
  // changed in place and passed back to SetColumns.
  checkMapi(table->QueryColumns(TBL_ALL_COLUMNS, &all), where, "QueryColumns");
  Buffer<SPropTagArray> holdColumns(all);
  for (ULONG k = 0; all && k < all->cValues; ++k)
    all->aulPropTag[k] = CHANGE_PROP_TYPE(all->aulPropTag[k], PT_UNSPECIFIED);
  checkMapi(table->SetColumns(all, 0), where, "SetColumns");
  Json list = Json::array();
  for (;;) {
    RowSet batch;
    checkMapi(table->QueryRows(64, 0, batch.put()), where, "QueryRows");
    if (!batch || batch->cRows == 0) break;
    for (ULONG r = 0; r < batch->cRows; ++r) {
      const SRow& row = batch->aRow[r];
      Json recipient = Json::object();
      readProperties(msg, msg, row.lpProps, row.cValues, recipient["properties"], options);
      list.push_back(std::move(recipient));
    }
  }
  // The member is left out when there are no recipients, which the written form allows as well.
  if (!list.empty()) out["recipients"] = std::move(list);
}

void readAttachments(IMessage* msg, Json& out, const ReadOptions& options, const std::string& where, int depth) {
  Ref<IMAPITable> table;
  checkMapi(msg->GetAttachmentTable(0, table.put()), where, "GetAttachmentTable");
  SizedSPropTagArray<1> columns{1, {PR_ATTACH_NUM}};
  checkMapi(table->SetColumns(columns.get(), 0), where, "SetColumns");
  // The numbers are gathered first and the attachments opened afterwards, so no table row is
  // needed while they are read.
  std::vector<ULONG> nums;
  for (;;) {
    RowSet batch;
    checkMapi(table->QueryRows(64, 0, batch.put()), where, "QueryRows");
    if (!batch || batch->cRows == 0) break;
    for (ULONG r = 0; r < batch->cRows; ++r) {
      const SRow& row = batch->aRow[r];
      if (row.cValues >= 1 && row.lpProps[0].ulPropTag == PR_ATTACH_NUM) nums.push_back(row.lpProps[0].Value.ul);
    }
  }
  Json list = Json::array();
  for (std::size_t k = 0; k < nums.size(); ++k) {
    // k is the position in the table, so that the path matches the entry's place in the JSON list.
    // It can differ from PR_ATTACH_NUM.
    std::string at = where + "[" + std::to_string(k) + "]";
    Ref<IAttach> attach;
    checkMapi(msg->OpenAttach(nums[k], nullptr, 0, attach.put()), at, "OpenAttach");
    PropArray props;
    checkMapi(attach->GetProps(nullptr, 0, &props.count, props.values.put()), at, "GetProps");
    Json entry = Json::object();
    readProperties(attach.get(), nullptr, props.values.get(), props.count, entry["properties"], options);
    LPSPropValue method = PpropFindProp(props.values.get(), props.count, PR_ATTACH_METHOD);
    // Only this method is followed into a nested message. Other attachments keep just their
    // properties.
    if (method && method->Value.l == LONG(ATTACH_EMBEDDED_MSG)) {
      Ref<IUnknown> unk;
      HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, unk.put());
      // An attachment marked as embedded but without a message is written without "message"; any
      // other failure ends the read.
      if (hr != MAPI_E_NOT_FOUND) checkMapi(hr, at + ".message", "OpenProperty(PR_ATTACH_DATA_OBJ)");
      if (SUCCEEDED(hr) && unk.get()) {
        Json inner;
        readItem(static_cast<IMessage*>(unk.get()), inner, options, at + ".message", depth + 1);
        entry["message"] = std::move(inner);
      }
    }
    list.push_back(std::move(entry));
  }
  if (!list.empty()) out["attachments"] = std::move(list);
}

void readItem(IMessage* msg, Json& out, const ReadOptions& options, const std::string& where, int depth) {
  // The same limit as for writing, so an item that can be read is not too deep to be written. Here
  // it is reported as damaged data, since the nesting comes from the store and not from the
  // caller.
  if (depth >= kMaxNesting)
    fail(where, "items nest deeper than " + std::to_string(kMaxNesting) + " levels", MAPI_E_CORRUPT_DATA);
  out = Json::object();
  auto at = [&](const char* part) { return where.empty() ? std::string(part) : where + "." + part; };
  // Everything read is put straight into out, so after a failure it may hold part of an item.
  readObjectProps(msg, out["properties"], options, at("properties"));
  readRecipients(msg, out, options, at("recipients"));
  readAttachments(msg, out, options, at("attachments"), depth);
}

// One property entry a line; the structure around them indented.
void formatList(const Json& list, int indent, std::string& out, bool entries);

// Calls itself for "message" and formatList for the three lists, passing on an indent that is 2
// larger. A member of another name or of an unexpected kind is dumped on one line, so any JSON
// object can be formatted.
void formatItem(const Json& item, int indent, std::string& out) {
  std::string pad(std::size_t(indent) + 2, ' ');
  out += "{";
  bool first = true;
  for (auto it = item.begin(); it != item.end(); ++it) {
    out += first ? "\n" : ",\n";
    first = false;
    // The key goes through dump to get its quotes and escapes.
    out += pad + Json(it.key()).dump() + ": ";
    if (it.key() == "properties" && it.value().is_array()) {
      formatList(it.value(), indent + 2, out, true);
    } else if ((it.key() == "recipients" || it.key() == "attachments") && it.value().is_array()) {
      formatList(it.value(), indent + 2, out, false);
    } else if (it.key() == "message" && it.value().is_object()) {
      formatItem(it.value(), indent + 2, out);
    } else {
      out += it.value().dump();
    }
  }
  // first is still true when there were no members, which gives "{}" on one line; otherwise the
  // brace stands under the start of the item.
  out += first ? "}" : "\n" + std::string(std::size_t(indent), ' ') + "}";
}

void formatList(const Json& list, int indent, std::string& out, bool entries) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  std::string pad(std::size_t(indent) + 2, ' ');
  out += "[";
  for (std::size_t k = 0; k < list.size(); ++k) {
    out += k ? ",\n" : "\n";
    out += pad;
    // entries is true for properties, which take one compact line each however long they are.
    // Recipients and attachments are items of their own and are spread over lines by formatItem.
    if (entries || !list[k].is_object())
      out += list[k].dump();
    else
      formatItem(list[k], indent + 2, out);
  }
  out += "\n" + std::string(std::size_t(indent), ' ') + "]";
}

template <class F>
Status guarded(F&& body) {
  try {
    body();
    return Status{};
  } catch (const Failure& f) {
    return Status{f.hr, f.message};
  } catch (const std::bad_alloc&) {
    return Status{MAPI_E_NOT_ENOUGH_MEMORY, "out of memory"};
  } catch (const nlohmann::json::exception& e) {
    return Status{MAPI_E_INVALID_PARAMETER, e.what()};
  }
}

}  // namespace

// ---- Public calls -----------------------------------------------------------------------

Status WriteItem(IMessage* msg, const Json& item) {
  if (!msg) return Status{MAPI_E_INVALID_PARAMETER, "no message"};
  // Does not save: the caller has to call SaveChanges on msg once the status is good.
  return guarded([&] { writeItem(msg, item, "", 0); });
}

Status CreateItem(IMAPIFolder* folder, const Json& item, std::string* entryId) {
  if (!folder) return Status{MAPI_E_INVALID_PARAMETER, "no folder"};
  return guarded([&] {
    Ref<IMessage> msg;
    checkMapi(folder->CreateMessage(nullptr, 0, msg.put()), "", "CreateMessage");
    writeItem(msg.get(), item, "", 0);
    // The message stays open for reading after the save, because its entry id is asked for next.
    // If an earlier step threw, this line is not reached and the new message is dropped unsaved.
    checkMapi(msg->SaveChanges(KEEP_OPEN_READONLY), "", "SaveChanges");
    if (entryId) {
      LPSPropValue id = nullptr;
      // An entry id is sure to exist only after the save. A failure here therefore reports an
      // error although the message is already in the folder.
      checkMapi(HrGetOneProp(msg.get(), PR_ENTRYID, &id), "", "GetProps(PR_ENTRYID)");
      Buffer<SPropValue> hold(id);
      *entryId = std::string(reinterpret_cast<const char*>(id->Value.bin.lpb), id->Value.bin.cb);
    }
  });
}

Status ReadItem(IMessage* msg, Json& out, const ReadOptions& options) {
  if (!msg) return Status{MAPI_E_INVALID_PARAMETER, "no message"};
  return guarded([&] { readItem(msg, out, options, "", 0); });
}

Status PropertyToJson(IMAPIProp* obj, const SPropValue& value, Json& out, const ReadOptions& options) {
  // obj serves only to look up a name and may be null; a named property is then shown by its
  // numeric tag. The computed filter is not applied to a single property.
  return guarded([&] { propertyToJson(value, namesOf(obj, &value, 1), out, options); });
}

std::optional<std::string> AnsiFromUtf8(std::string_view utf8) { return toAnsi(utf8); }
std::optional<std::string> Utf8FromAnsi(std::string_view ansi) { return fromAnsi(ansi); }

std::string FormatItem(const Json& item) {
  std::string out;
  formatItem(item, 0, out);
  return out;
}

// The whole tag must match, including the type: PR_SUBJECT and PR_SUBJECT_W are different entries,
// and an id known under another type gives null.
const char* TagName(ULONG tag) {
  for (const TagEntry& e : kTags)
    if (e.tag == tag) return e.name;
  return nullptr;
}

std::optional<ULONG> TagFromText(std::string_view text) {
  for (const TagEntry& e : kTags)
    if (text == e.name) return e.tag;
  // Without a known name, only the "0x" form is accepted; decimal digits are refused although
  // parseUnsigned could read them. "0x0037001E" gives id 0x0037 with type 0x001E.
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  auto v = parseUnsigned(text);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return ULONG(*v);
}

std::string TypeName(ULONG type) {
  for (const TagEntry& e : kTypes)
    if (e.tag == type) return e.name;
  return hex32(type, 4);
}

std::optional<ULONG> TypeFromText(std::string_view text) {
  for (const TagEntry& e : kTypes)
    if (text == e.name) return e.tag;
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  auto v = parseUnsigned(text);
  // A type has 16 bits; a larger number would run into the id half when the tag is put together.
  if (!v || *v > 0xFFFF) return std::nullopt;
  return ULONG(*v);
}

std::string PropSetName(const GUID& guid) {
  for (const SetEntry& e : kSets)
    if (*e.guid == guid) return e.name;
  return GuidText(guid);
}

std::optional<GUID> PropSetFromText(std::string_view text) {
  for (const SetEntry& e : kSets)
    if (text == e.name) return *e.guid;
  return GuidFromText(text);
}

std::string GuidText(const GUID& g) {
  char buffer[40];
  // The text has 38 characters, so it fits the buffer with its terminator.
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

std::optional<GUID> GuidFromText(std::string_view text) {
  // Braces are optional but must come as a pair: with only one of them the length is 37, which
  // fails the next test.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  std::string digits;
  for (std::size_t k = 0; k < text.size(); ++k)
    if (k != 8 && k != 13 && k != 18 && k != 23) digits.push_back(text[k]);
  auto bytes = BytesFromHex(digits);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  // The text shows the first three fields with the high byte first, so they are put together by
  // shifts and not copied. "00062002" gives the bytes 00 06 20 02 and Data1 = 0x00062002, whatever
  // the host's byte order.
  auto b = [&](int k) { return std::uint32_t(std::uint8_t((*bytes)[std::size_t(k)])); };
  GUID g{};
  g.Data1 = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  g.Data2 = WORD((b(4) << 8) | b(5));
  g.Data3 = WORD((b(6) << 8) | b(7));
  for (int k = 0; k < 8; ++k) g.Data4[k] = BYTE(b(8 + k));
  return g;
}

std::string HexText(const void* data, std::size_t size) {
  if (!data || size == 0) return std::string();
  // One character more than the digits, because HexFromBin ends its output with a NUL; it is
  // removed again below.
  std::string out(size * 2 + 1, '\0');
  HexFromBin(static_cast<LPBYTE>(const_cast<void*>(data)), int(size), out.data());
  out.pop_back();
  return out;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  // A copy, since FBinFromHex reads up to a NUL and a string_view need not have one. A NUL inside
  // the text would end the conversion early and leave the rest of out as zeros, so it is refused
  // next.
  std::string text(hex);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  if (!FBinFromHex(text.data(), reinterpret_cast<LPBYTE>(out.data()))) return std::nullopt;
  return out;
}

namespace {
// A FILETIME counts in steps of 100 nanoseconds.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
std::uint64_t ticksOf(const FILETIME& ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME fileTimeOf(std::uint64_t ticks) { return FILETIME{DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)}; }
}  // namespace

std::string FileTimeText(const FILETIME& ft) {
  std::uint64_t ticks = ticksOf(ft);
  std::uint64_t fraction = ticks % kTicksPerSecond;
  // SYSTEMTIME stops at milliseconds, so the part below a second is kept aside and printed from
  // the ticks. No digit is lost that way.
  FILETIME whole = fileTimeOf(ticks - fraction);
  SYSTEMTIME st{};
  // A value that Windows cannot turn into a date is given as its plain number of ticks.
  if (!FileTimeToSystemTime(&whole, &st)) return std::to_string(ticks);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned(st.wYear), unsigned(st.wMonth),
                unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
  std::string out = buffer;
  if (fraction) {
    // Padded to seven digits, one for each power of ten in a second's ticks: a fraction of 5000000
    // prints as ".5000000" and 1 as ".0000001".
    std::snprintf(buffer, sizeof buffer, ".%07u", unsigned(fraction));
    out += buffer;
  }
  return out + "Z";
}

std::optional<FILETIME> FileTimeFromText(std::string_view text) {
  // A text of digits only is a number of ticks, so "20240301" is not read as a date.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    auto ticks = parseUnsigned(text);
    if (!ticks || *ticks > std::uint64_t(INT64_MAX)) return std::nullopt;
    return fileTimeOf(*ticks);
  }
  // YYYY-MM-DDTHH:MM:SS[.f{1,7}]Z
  auto number = [&](std::size_t at, std::size_t len) -> int {
    if (at + len > text.size()) return -1;
    int v = 0;
    for (std::size_t k = at; k < at + len; ++k) {
      if (text[k] < '0' || text[k] > '9') return -1;
      v = v * 10 + (text[k] - '0');
    }
    return v;
  };
  // The length test comes first and makes the fixed positions up to 19 valid to read. A blank is
  // accepted in place of the T, but the final Z is required, as there is no support for other time
  // zones.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':' || text.back() != 'Z')
    return std::nullopt;
  int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // FILETIME starts in 1601. Upper limits for month and day are left to SystemTimeToFileTime,
  // which knows the length of each month and refuses the 30th of February.
  if (year < 1601 || month < 1 || day < 1 || hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  std::uint64_t fraction = 0;
  std::size_t at = 19;
  if (text[at] == '.') {
    std::size_t digits = text.size() - 1 - (at + 1);
    if (digits < 1 || digits > 7) return std::nullopt;
    int f = number(at + 1, digits);
    if (f < 0) return std::nullopt;
    fraction = std::uint64_t(f);
    // Scales the digits to ticks: ".25" gives 25 from two digits, and five more factors of ten
    // make 2500000, a quarter of a second.
    for (std::size_t k = digits; k < 7; ++k) fraction *= 10;
    at += 1 + digits;
  }
  // After the seconds and the optional fraction only the Z may be left. For
  // "2024-03-01T09:00:00.25Z" at is 19 + 1 + 2 = 22, the last index of 23 characters.
  if (at != text.size() - 1) return std::nullopt;
  SYSTEMTIME st{};
  st.wYear = WORD(year);
  st.wMonth = WORD(month);
  st.wDay = WORD(day);
  st.wHour = WORD(hour);
  st.wMinute = WORD(minute);
  st.wSecond = WORD(second);
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return std::nullopt;
  return fileTimeOf(ticksOf(ft) + fraction);
}

}  // namespace mapi::itemjson
