// The record stream's JSON form of an appointment, both directions.
//
// Repeat Block (162 bytes, int16 little-endian, single-byte texts), the
// fields named in the stream:
//   off size name            off size name
//     0    6 startDate       60   40 nthWeekDays (text)
//     6    6 endDate        114    2 month
//    12    2 endCount       116    2 monthDay
//    14    2 patternKind    118    2 weekBits
//    16    2 interval       120    2 weekDay
//    18    2 hasExceptions  122    2 nth
//    20    8 weekDays (text)
//    28   32 monthDays (text)
// Bytes 100..113 and 124..161 (reserved, and the expansion engine's working
// state) are zero as the converter delivers a pattern; when a pattern has
// bytes that the named fields do not carry, the object also holds "raw", the
// whole block in hex, so nothing is lost.
//
// Exception Block (8 bytes): CalDate, then an int16 state (1 deleted,
// 2 modified, 4 end).
#include "koldra/record_json.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "koldra/text.h"

namespace koldra {
namespace {

// How a field's value is written, beyond its data type.
enum class Shape {
  kByType,    // the data type decides
  kNameList,  // text of names, each ended by CR LF: an array of names
  kEntryIds,  // uint32 byte count + bytes, per person: an array of hex strings
  kStates,    // one uint32 per person: an array of numbers
  kHex,       // bytes as they are: one hex string
};

// One row ties a converter field identifier to its stream key. keyById searches by identifier and
// fieldIdOfKey by key, and both take the first match, so neither column may hold a value twice.
struct KeyName {
  std::int16_t fieldId;
  const char* key;
  Shape shape;
};

// The stream's names of the converter's field identifiers.
constexpr KeyName kKeys[] = {
    {kFieldIdRepeatBlock, "repeat", Shape::kByType},
    {kFieldIdSubject, "subject", Shape::kByType},
    {kFieldIdLocation, "location", Shape::kByType},
    {kFieldIdDescription, "description", Shape::kByType},
    {kFieldIdAllDay, "allDay", Shape::kByType},
    {kFieldIdStartDate, "startDate", Shape::kByType},
    {kFieldIdStartTime, "startTime", Shape::kByType},
    {kFieldIdEndDate, "endDate", Shape::kByType},
    {kFieldIdEndTime, "endTime", Shape::kByType},
    {kFieldIdPriority, "priority", Shape::kByType},
    {kFieldIdReminderDate, "reminderDate", Shape::kByType},
    {kFieldIdReminderTime, "reminderTime", Shape::kByType},
    {kFieldIdReminderSwitch, "reminderOn", Shape::kByType},
    {kFieldIdShowTimeAs, "showTimeAs", Shape::kByType},
    {kFieldIdPrivate, "private", Shape::kByType},
    {kFieldIdBilling, "billing", Shape::kByType},
    {kFieldIdMileage, "mileage", Shape::kByType},
    {kFieldIdSensitivity, "sensitivity", Shape::kByType},
    {kFieldIdRequiredNames, "requiredAttendees", Shape::kNameList},
    {kFieldIdRequiredIds, "requiredAttendeeIds", Shape::kEntryIds},
    {kFieldIdOptionalNames, "optionalAttendees", Shape::kNameList},
    {kFieldIdOptionalIds, "optionalAttendeeIds", Shape::kEntryIds},
    {kFieldIdResourceNames, "resources", Shape::kNameList},
    {kFieldIdResourceIds, "resourceIds", Shape::kEntryIds},
    {kFieldIdOrganiserNames, "organizer", Shape::kNameList},
    {kFieldIdOrganiserIds, "organizerIds", Shape::kEntryIds},
    {kFieldIdRequiredStates, "requiredAttendeeStatus", Shape::kStates},
    {kFieldIdOptionalStates, "optionalAttendeeStatus", Shape::kStates},
    {kFieldIdResourceStates, "resourceStatus", Shape::kStates},
    {kFieldIdOrganiserStates, "organizerStatus", Shape::kHex},
    {kFieldIdReplyDate, "replyDate", Shape::kByType},
    {kFieldIdReplyTime, "replyTime", Shape::kByType},
    {kFieldIdCategories, "categories", Shape::kByType},
    {kFieldIdGlobalObjectId, "globalObjectId", Shape::kHex},
    {kFieldIdTimeZone, "timeZone", Shape::kByType},
};

constexpr const char* kExceptionsKey = "exceptions";
// fieldIdOfKey cuts this prefix off by its length, 5, so a longer or shorter prefix needs the same
// change there.
constexpr const char* kGenericPrefix = "field";

// Null means that the field has no name of its own. shapeOf then lets the data type decide, and
// keyOf falls back to the generic "field<ID>" form.
const KeyName* keyById(std::int16_t id) {
  for (const KeyName& k : kKeys) {
    if (k.fieldId == id) return &k;
  }
  return nullptr;
}

Shape shapeOf(std::int16_t id) {
  const KeyName* k = keyById(id);
  return k != nullptr ? k->shape : Shape::kByType;
}

// ---- Small encodings -------------------------------------------------------

std::string toHex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 2);
  // The high four bits come first, so the byte 0x4F gives "4F". Letters are upper case here while
  // fromHex takes both cases, so lower-case input is exported again in upper case.
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}
std::string toHex(const std::vector<std::uint8_t>& v) { return toHex(v.data(), v.size()); }

// Takes an even number of hex digits with no blanks or prefix; an empty text gives zero bytes.
// After a false return *out may hold the bytes read before the bad digit, so callers must not use
// it.
bool fromHex(const std::string& text, std::vector<std::uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Century years count only when 400 divides them: 2000 is a leap year, 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month indexes the table, so it must already be within 1..12; isRealDate tests that first and
// relies on && to stop before this call.
int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}
// Both directions use this test: export to decide whether a date can be written as text, import to
// refuse one such as 2023-02-29. Year 0 is not real, so an all-zero date fails and needs its own
// handling where it is allowed.
bool isRealDate(const Date& d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= daysInMonth(d.year, d.month);
}
bool isRealTime(const Time& t) {
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// Strict "DDDD-DD-DD" / "DD:DD:DD" readers; false for any other shape.
bool parseTriple(const std::string& s, char sep, int firstWidth, int out[3]) {
  // Six is what follows the first number: two separators and two numbers of two digits. A date
  // thus needs 4 + 6 = 10 characters and a time 2 + 6 = 8. The size is tested first, so the
  // indexing after it stays inside the text.
  const std::size_t want = static_cast<std::size_t>(firstWidth) + 6;
  if (s.size() != want || s[firstWidth] != sep || s[firstWidth + 3] != sep) return false;
  int widths[3] = {firstWidth, 2, 2};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int k = 0; k < widths[i]; ++k, ++pos) {
      // Only digits pass, so signs and blanks are refused. With at most four digits a number is
      // 9999 or less, which lets the callers narrow it to int16.
      if (s[pos] < '0' || s[pos] > '9') return false;
      v = v * 10 + (s[pos] - '0');
    }
    out[i] = v;
    // Steps over the separator checked above. After the third number pos lies past the end, but
    // the loop is over and nothing is read there.
    ++pos;
  }
  return true;
}

// ---- Export: bytes to JSON -------------------------------------------------

Json rawBytes(const std::vector<std::uint8_t>& b) { return Json{{"bytes", toHex(b)}}; }

// Texts of a text list, or false when the bytes are not a well-formed list.
bool splitTextList(const std::vector<std::uint8_t>& b, std::vector<std::string>* out) {
  // Each text ends with a NUL and an empty text ends the list: 41 00 42 43 00 00 gives "A" and
  // "BC", and a single 00 is the empty list. Texts found before a fault stay in *out, so a caller
  // must drop them when the result is false.
  std::size_t pos = 0;
  for (;;) {
    if (pos >= b.size()) return false;
    const auto* start = b.data() + pos;
    // The search is limited to the bytes that are left, so a list without its final NUL is
    // reported as malformed and never read past its end.
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(start, 0, b.size() - pos));
    if (nul == nullptr) return false;
    const std::size_t n = static_cast<std::size_t>(nul - start);
    // The empty text must be the very last byte; anything after it makes the list malformed, so
    // that those bytes are not silently dropped.
    if (n == 0) return pos + 1 == b.size();
    out->push_back(fromAnsi(std::string_view(reinterpret_cast<const char*>(start), n)));
    pos += n + 1;
  }
}

// Text up to its NUL; false when the bytes carry anything after it.
bool readText(const std::vector<std::uint8_t>& b, std::string* out) {
  // Without a NUL, all the bytes are the text. Further zeros after the first NUL are accepted as
  // padding, but any other byte there returns false, and valueJson then writes the bytes in hex.
  const auto nul = std::find(b.begin(), b.end(), std::uint8_t{0});
  if (nul != b.end() && std::any_of(nul, b.end(), [](std::uint8_t c) { return c != 0; })) return false;
  *out = fromAnsi(std::string_view(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(nul - b.begin())));
  return true;
}

// A default Date stands for "no date" and becomes null; repeatBytes turns a null back into Date{}.
// Other dates are formatted without a check, so the caller decides whether they are real.
Json dateJson(const Date& d) {
  if (d == Date{}) return nullptr;
  return formatDate(d);
}

// Describes one named part of the Repeat Block. repeatJson, repeatBytes and patternFullyNamed all
// walk the same table, so a new row takes effect in export, import and the coverage test together.
struct PatternField {
  const char* name;
  std::size_t offset;
  enum Type { kInt16, kDate, kChars } type;
  std::size_t size;
};

// The rows must not overlap and must end within kRepeatBlockSize, because repeatBytes copies each
// value to its offset without a bounds check. The gaps between them are deliberate: nthWeekDays
// ends at 60 + 40 = 100 and month starts at 114, so bytes 100..113 have no name.
constexpr PatternField kPattern[] = {
    {"startDate", 0, PatternField::kDate, 6},   {"endDate", 6, PatternField::kDate, 6},
    {"endCount", 12, PatternField::kInt16, 2},  {"patternKind", 14, PatternField::kInt16, 2},
    {"interval", 16, PatternField::kInt16, 2},  {"hasExceptions", 18, PatternField::kInt16, 2},
    {"weekDays", 20, PatternField::kChars, 8},  {"monthDays", 28, PatternField::kChars, 32},
    {"nthWeekDays", 60, PatternField::kChars, 40}, {"month", 114, PatternField::kInt16, 2},
    {"monthDay", 116, PatternField::kInt16, 2}, {"weekBits", 118, PatternField::kInt16, 2},
    {"weekDay", 120, PatternField::kInt16, 2},  {"nth", 122, PatternField::kInt16, 2},
};

// Whether the named fields carry every byte of the pattern exactly.
bool patternFullyNamed(const std::uint8_t* p) {
  // Marks the bytes that some row describes; what is left unmarked must be zero. An int16 row
  // needs no test of its value, since every 16-bit pattern has a number that stands for it.
  std::vector<bool> covered(kRepeatBlockSize, false);
  for (const PatternField& f : kPattern) {
    if (f.type == PatternField::kDate) {
      const Date d = readDate(p + f.offset);
      // Only a default date (null) or a real date has a form in the JSON.
      if (d != Date{} && !isRealDate(d)) return false;
    } else if (f.type == PatternField::kChars) {
      const auto* s = p + f.offset;
      const std::size_t n = strnlen(reinterpret_cast<const char*>(s), f.size);
      // The name would carry all f.size characters, but import insists on room for a NUL and could
      // not write them back.
      if (n == f.size) return false;  // no NUL inside the field
      for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < 0x20 || s[i] > 0x7E) return false;
      }
      // Bytes behind the first NUL do not appear in the JSON text, so leftovers there count as not
      // carried.
      for (std::size_t i = n; i < f.size; ++i) {
        if (s[i] != 0) return false;
      }
    }
    std::fill(covered.begin() + static_cast<long>(f.offset), covered.begin() + static_cast<long>(f.offset + f.size),
              true);
  }
  for (std::size_t i = 0; i < kRepeatBlockSize; ++i) {
    if (!covered[i] && p[i] != 0) return false;
  }
  return true;
}

// A block of the wrong size cannot be split by offsets, so it is written whole as {"bytes": ...},
// a form that valueBytes accepts for any field.
Json repeatJson(const std::vector<std::uint8_t>& b) {
  if (b.size() != kRepeatBlockSize) return rawBytes(b);
  const std::uint8_t* p = b.data();
  Json o = Json::object();
  for (const PatternField& f : kPattern) {
    switch (f.type) {
      case PatternField::kInt16: o[f.name] = readInt16(p + f.offset); break;
      case PatternField::kDate: {
        const Date d = readDate(p + f.offset);
        o[f.name] = (d == Date{} || isRealDate(d)) ? dateJson(d) : Json(nullptr);
        break;
      }
      case PatternField::kChars:
        // strnlen stops at the field's end, so a text that fills its field without a NUL does not
        // run on into the next one.
        o[f.name] = std::string(reinterpret_cast<const char*>(p + f.offset),
                                strnlen(reinterpret_cast<const char*>(p + f.offset), f.size));
        break;
    }
  }
  if (!patternFullyNamed(p)) o["raw"] = toHex(b);
  return o;
}

// The field's shape is tried first and the data type only for kByType. Whatever does not fit the
// expected layout goes out through rawBytes or, for a name list, as plain text, so odd data from
// the converter never makes an export fail.
Json valueJson(std::int16_t fieldId, std::int16_t dataType, const std::vector<std::uint8_t>& b) {
  switch (shapeOf(fieldId)) {
    case Shape::kNameList: {
      std::string text;
      if (!readText(b, &text)) return rawBytes(b);
      std::vector<std::string> names;
      std::string joined;
      std::size_t start = 0;
      // Cuts the text at each CR LF and builds it again in joined, to prove that nothing is left
      // over. "A\r\nB\r\n" gives ["A","B"], while in "A\r\nB" the last name has no ending, so
      // joined is shorter and the whole text is returned as one string.
      while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        names.push_back(text.substr(start, end - start));
        joined += names.back() + "\r\n";
        start = end + 2;
      }
      // Empty names and stray CR or LF characters also lead to the plain string, because import
      // refuses both inside an array. An empty text passes and gives an empty array.
      if (joined == text && std::none_of(names.begin(), names.end(), [](const std::string& n) {
            return n.empty() || n.find_first_of("\r\n") != std::string::npos;
          })) {
        return names;
      }
      return text;
    }
    case Shape::kEntryIds: {
      Json ids = Json::array();
      std::size_t pos = 0;
      while (pos < b.size()) {
        // A remainder of one to three bytes cannot hold a count, so the whole value is written as
        // raw bytes; the ids already read are dropped.
        if (b.size() - pos < 4) return rawBytes(b);
        const auto n = static_cast<std::uint32_t>(readInt32(b.data() + pos));
        pos += 4;
        // Compares the count with the bytes left instead of adding it to pos, so that a huge count
        // cannot wrap around. A count of 2 followed by AB CD gives "ABCD"; a count of 3 there
        // makes the value raw.
        if (n > b.size() - pos) return rawBytes(b);
        ids.push_back(toHex(b.data() + pos, n));
        pos += n;
      }
      return ids;
    }
    case Shape::kStates: {
      if (b.size() % 4 != 0) return rawBytes(b);
      Json states = Json::array();
      for (std::size_t pos = 0; pos < b.size(); pos += 4) {
        // The cast keeps large states positive: a stored -1 is written as 4294967295, which import
        // accepts, whereas it refuses negative states.
        states.push_back(static_cast<std::uint32_t>(readInt32(b.data() + pos)));
      }
      return states;
    }
    case Shape::kHex: return toHex(b);
    case Shape::kByType: break;
  }
  switch (dataType) {
    case kTypeText: {
      std::string text;
      if (!readText(b, &text)) return rawBytes(b);
      return text;
    }
    case kTypeDate: {
      if (b.size() != 6) return rawBytes(b);
      const Date d = readDate(b.data());
      // Six bytes that are no real date, such as month 13, are kept in hex, and import takes them
      // back through the "bytes" form without a date check.
      return isRealDate(d) ? Json(formatDate(d)) : rawBytes(b);
    }
    case kTypeTime: {
      if (b.size() != 6) return rawBytes(b);
      const Time t = readTime(b.data());
      return isRealTime(t) ? Json(formatTime(t)) : rawBytes(b);
    }
    case kTypeSwitch:
      // Only 0 and 1 become false and true; another value would lose its number as a boolean, so
      // it is written in hex.
      if (b.size() == 1 && b[0] <= 1) return b[0] == 1;
      return rawBytes(b);
    case kTypeChoice: {
      // The layout is a code of 4 bytes, then a text and its NUL, so 5 bytes is the least, with an
      // empty text. Of 9 bytes the text takes 9 - 5 = 4.
      if (b.size() < 5 || b.back() != 0) return rawBytes(b);
      std::string text;
      text = fromAnsi(std::string_view(reinterpret_cast<const char*>(b.data() + 4), b.size() - 5));
      return Json{{"code", readInt32(b.data())}, {"text", text}};
    }
    case kTypeTimeZone:
      if (b.size() != 4) return rawBytes(b);
      return readInt32(b.data());
    case kTypeTextList: {
      std::vector<std::string> texts;
      if (!splitTextList(b, &texts)) return rawBytes(b);
      return texts;
    }
    case kTypeRepeatBlock: return repeatJson(b);
    default: return rawBytes(b);
  }
}

void putFields(Json& o, const std::vector<FieldData>& fields, const FieldMap& map) {
  for (const FieldData& f : fields) {
    const FieldInfo* info = findById(map, f.fieldId);
    // A field that the map does not know gets data type 0, yet a shape from kKeys still applies,
    // since valueJson looks that up by identifier. Fields that share an identifier share a key,
    // and the last one is kept.
    o[keyOf(f.fieldId)] = valueJson(f.fieldId, info != nullptr ? info->dataType : std::int16_t{0}, f.bytes);
  }
}

// ---- Import: JSON to bytes -------------------------------------------------

[[noreturn]] void fail(const std::string& key, const std::string& message) { throw MappingError(key, message); }

std::string typeName(const Json& v) { return v.type_name(); }

std::vector<std::uint8_t> ansiBytes(const std::string& key, const std::string& utf8) {
  // The converter's texts end at the first NUL, so one inside would cut the text short without
  // notice. It is refused before the conversion.
  if (utf8.find('\0') != std::string::npos) fail(key, "the text holds a NUL character");
  std::string bad;
  const std::optional<std::string> ansi = toAnsi(utf8, &bad);
  if (!ansi) {
    // toAnsi reports through bad either this fixed phrase or the character it could not convert,
    // and the phrase must match exactly to select the right message.
    fail(key, bad == "invalid UTF-8" ? "the text is not valid UTF-8"
                                     : "the character " + bad + " cannot be written in the system code page");
  }
  return std::vector<std::uint8_t>(ansi->begin(), ansi->end());
}

// The NUL is part of a field's stored text, so an empty string still gives one byte.
std::vector<std::uint8_t> textBytes(const std::string& key, const std::string& utf8) {
  std::vector<std::uint8_t> b = ansiBytes(key, utf8);
  b.push_back(0);
  return b;
}

// Returns a reference into v, not a copy, so it may be used only while v lives. The parameter what
// is the noun phrase for the message, as in "expected a text, got number".
const std::string& needString(const std::string& key, const Json& v, const char* what) {
  if (!v.is_string()) fail(key, std::string("expected ") + what + ", got " + typeName(v));
  return v.get_ref<const std::string&>();
}

// Both bounds are inclusive. A number written with a fraction, even 1.0, is refused because the
// JSON library stores it as a float. Callers narrow the result with a cast, so the range they pass
// must fit the target type.
std::int64_t needInteger(const std::string& key, const Json& v, std::int64_t lo, std::int64_t hi) {
  if (!v.is_number_integer()) fail(key, "expected an integer, got " + typeName(v));
  // An unsigned number above INT64_MAX is held at INT64_MAX before the conversion. Otherwise
  // 18446744073709551615 would turn into -1 and pass a range that includes negative numbers.
  const std::int64_t n = v.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                       v.get<std::uint64_t>(), std::uint64_t(INT64_MAX)))
                                                : v.get<std::int64_t>();
  if (n < lo || n > hi) fail(key, "the number " + std::to_string(n) + " is outside " + std::to_string(lo) + ".." +
                                      std::to_string(hi));
  return n;
}

// The form is checked before the calendar, so the two errors differ: "2023-2-1" has the wrong
// form, "2023-02-30" is an impossible date. Null is refused here; repeatBytes handles it before
// calling.
Date parseDate(const std::string& key, const Json& v) {
  const std::string& s = needString(key, v, "a date \"YYYY-MM-DD\"");
  int t[3];
  if (!parseTriple(s, '-', 4, t)) fail(key, "\"" + s + "\" is not a date of the form YYYY-MM-DD");
  const Date d{static_cast<std::int16_t>(t[0]), static_cast<std::int16_t>(t[1]), static_cast<std::int16_t>(t[2])};
  if (!isRealDate(d)) fail(key, "impossible date " + s);
  return d;
}

// Seconds are required, and 23:59:59 is the last time accepted; 24:00:00 has the right form but is
// impossible.
Time parseTime(const std::string& key, const Json& v) {
  const std::string& s = needString(key, v, "a time \"HH:MM:SS\"");
  int t[3];
  if (!parseTriple(s, ':', 2, t)) fail(key, "\"" + s + "\" is not a time of the form HH:MM:SS");
  const Time tm{static_cast<std::int16_t>(t[0]), static_cast<std::int16_t>(t[1]), static_cast<std::int16_t>(t[2])};
  if (!isRealTime(tm)) fail(key, "impossible time " + s);
  return tm;
}

// The key serves only the error message, which is why callers pass a full path such as
// "resourceIds[2]".
std::vector<std::uint8_t> parseHex(const std::string& key, const Json& v) {
  std::vector<std::uint8_t> b;
  if (!fromHex(needString(key, v, "a hexadecimal string"), &b)) fail(key, "not a hexadecimal string");
  return b;
}

std::vector<std::uint8_t> repeatBytes(const std::string& key, const Json& v) {
  if (!v.is_object()) fail(key, "expected an object with the pattern fields, got " + typeName(v));
  std::vector<std::uint8_t> b(kRepeatBlockSize, 0);
  // The "raw" block is laid down before the loop, wherever it stands in the object, so named
  // fields overwrite their parts of it. Without "raw" the block starts as zeros, and fields that
  // are not given stay zero.
  if (const auto raw = v.find("raw"); raw != v.end()) {
    b = parseHex(key + ".raw", *raw);
    if (b.size() != kRepeatBlockSize) fail(key + ".raw", "a Repeat Block has 162 bytes");
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "raw") continue;
    const std::string sub = key + "." + it.key();
    const auto f = std::find_if(std::begin(kPattern), std::end(kPattern),
                                [&](const PatternField& p) { return it.key() == p.name; });
    // A misspelt name stops the import here; skipping it would leave a zero in the pattern without
    // a word to the user.
    if (f == std::end(kPattern)) fail(sub, "unknown pattern field");
    std::vector<std::uint8_t> bytes;
    switch (f->type) {
      case PatternField::kInt16:
        appendInt16(bytes, static_cast<std::int16_t>(needInteger(sub, it.value(), INT16_MIN, INT16_MAX)));
        break;
      case PatternField::kDate:
        // Null is the stream's form of "no date" and is allowed for both pattern dates.
        appendDate(bytes, it.value().is_null() ? Date{} : parseDate(sub, it.value()));
        break;
      case PatternField::kChars: {
        const std::string& s = needString(sub, it.value(), "a text");
        // One byte is kept for the NUL: weekDays has 8 bytes, so 7 characters fit and 8 are
        // refused.
        if (s.size() >= f->size) fail(sub, "at most " + std::to_string(f->size - 1) + " characters");
        // The test works whether char is signed or not: a byte from 0x80 up is either negative,
        // thus below 0x20, or above 0x7E.
        if (std::any_of(s.begin(), s.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
          fail(sub, "only ASCII letters and signs");
        }
        bytes.assign(s.begin(), s.end());
        // Padding to the full size makes the copy below clear the whole field, so no tail of a
        // longer text from "raw" survives.
        bytes.resize(f->size, 0);
        break;
      }
    }
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(f->offset));
  }
  return b;
}

std::vector<std::uint8_t> valueBytes(const std::string& key, std::int16_t fieldId, std::int16_t dataType,
                                     const Json& v) {
  // An object whose only key is "bytes" gives any field's value in hex. It is tested before the
  // shape and the type, so it skips their checks, and later code must not assume that such a value
  // has the usual size.
  if (v.is_object() && v.size() == 1 && v.contains("bytes")) return parseHex(key + ".bytes", v["bytes"]);
  switch (shapeOf(fieldId)) {
    case Shape::kNameList: {
      // Accepts the plain string that valueJson writes for a text that is no clean list, and
      // stores it as it is, without adding CR LF.
      if (v.is_string()) return textBytes(key, v.get<std::string>());
      if (!v.is_array()) fail(key, "expected an array of names, got " + typeName(v));
      std::string joined;
      for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string k = key + "[" + std::to_string(i) + "]";
        const std::string& name = needString(k, v[i], "a name");
        // CR LF separates the names, so a line break inside one would split it in two on the next
        // export, and an empty name would leave a bare CR LF.
        if (name.empty() || name.find_first_of("\r\n") != std::string::npos) fail(k, "a name is one non-empty line");
        joined += name + "\r\n";
      }
      return textBytes(key, joined);
    }
    case Shape::kEntryIds: {
      if (!v.is_array()) fail(key, "expected an array of hexadecimal entry ids, got " + typeName(v));
      std::vector<std::uint8_t> out;
      for (std::size_t i = 0; i < v.size(); ++i) {
        const std::vector<std::uint8_t> id = parseHex(key + "[" + std::to_string(i) + "]", v[i]);
        // Each id is preceded by its own byte count, the form that valueJson reads: "ABCD" is
        // stored as the count 2 and then AB CD. An empty array gives no bytes at all.
        appendInt32(out, static_cast<std::int32_t>(id.size()));
        out.insert(out.end(), id.begin(), id.end());
      }
      return out;
    }
    case Shape::kStates: {
      if (!v.is_array()) fail(key, "expected an array of response states, got " + typeName(v));
      std::vector<std::uint8_t> out;
      for (std::size_t i = 0; i < v.size(); ++i) {
        // The range is that of uint32, and the cast keeps the bits: 4294967295 is stored as -1 and
        // is read back as 4294967295.
        appendInt32(out, static_cast<std::int32_t>(needInteger(key + "[" + std::to_string(i) + "]", v[i], 0,
                                                               std::numeric_limits<std::uint32_t>::max())));
      }
      return out;
    }
    case Shape::kHex: return parseHex(key, v);
    case Shape::kByType: break;
  }
  std::vector<std::uint8_t> out;
  switch (dataType) {
    case kTypeText: return textBytes(key, needString(key, v, "a text"));
    case kTypeDate: appendDate(out, parseDate(key, v)); return out;
    case kTypeTime: appendTime(out, parseTime(key, v)); return out;
    case kTypeSwitch:
      if (!v.is_boolean()) fail(key, "expected true or false, got " + typeName(v));
      // The braces build a vector with one element, the byte 0 or 1, not a vector of that length.
      return {static_cast<std::uint8_t>(v.get<bool>() ? 1 : 0)};
    case kTypeChoice: {
      // Takes either a bare number or an object with "code". Any "text" beside it, as export
      // writes, is not read.
      const Json* code = &v;
      if (v.is_object()) {
        if (!v.contains("code")) fail(key, "a choice needs its \"code\"");
        code = &v["code"];
      }
      appendInt16(out, static_cast<std::int16_t>(needInteger(key, *code, INT16_MIN, INT16_MAX)));
      return out;
    }
    case kTypeTimeZone:
      appendInt32(out, static_cast<std::int32_t>(needInteger(key, v, INT32_MIN, INT32_MAX)));
      return out;
    case kTypeTextList: {
      if (!v.is_array()) fail(key, "expected an array of texts, got " + typeName(v));
      for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string k = key + "[" + std::to_string(i) + "]";
        const std::string& s = needString(k, v[i], "a text");
        if (s.empty()) fail(k, "an empty text would end the list");
        const std::vector<std::uint8_t> t = textBytes(k, s);
        out.insert(out.end(), t.begin(), t.end());
      }
      // This extra NUL is the empty text that ends the list. An empty array thus becomes a single
      // 00, which splitTextList reads as an empty list.
      out.push_back(0);
      return out;
    }
    case kTypeRepeatBlock: return repeatBytes(key, v);
    default: fail(key, "this field's values can only be given as {\"bytes\": \"hex\"}");
  }
}

// The field identifier of a key: a named one, or "field<ID>" of the map.
std::int16_t fieldIdOfKey(const std::string& key, const FieldMap& map) {
  for (const KeyName& k : kKeys) {
    if (key == k.key) {
      // A name from the table is not enough: the converter's own map must list the field too,
      // because its data type is taken from there.
      if (findById(map, k.fieldId) == nullptr) fail(key, "the converter has no such field");
      return k.fieldId;
    }
  }
  // One to six digits may follow the prefix, so stol cannot overflow, and the limit of INT16_MAX
  // is applied to the number afterwards.
  if (key.rfind(kGenericPrefix, 0) == 0 && key.size() > 5 && key.size() <= 11) {
    const std::string digits = key.substr(5);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const long id = std::stol(digits);
      // A field that has a name must be given by it, not as "field<ID>", and the exception block
      // has its own "exceptions" array. jsonToAppointment depends on this: a Repeat Block can come
      // only from the key "repeat".
      if (id <= INT16_MAX && findById(map, static_cast<std::int16_t>(id)) != nullptr && keyById(std::int16_t(id)) == nullptr &&
          id != kFieldIdExceptionBlock) {
        return static_cast<std::int16_t>(id);
      }
    }
  }
  fail(key, "unknown field");
}

std::vector<FieldData> parseFields(const Json& o, const FieldMap& map, const std::string& prefix,
                                   const std::vector<std::string>& skip) {
  std::vector<FieldData> fields;
  for (auto it = o.begin(); it != o.end(); ++it) {
    // Skipped keys are those the caller handles itself, such as "date" and "state" of an exception
    // entry; fieldIdOfKey would reject them as unknown.
    if (std::find(skip.begin(), skip.end(), it.key()) != skip.end()) continue;
    // The prefixed key is for the messages of valueBytes, for example "exceptions[0].subject"; the
    // lookup uses the bare key.
    const std::string key = prefix + it.key();
    const std::int16_t id = fieldIdOfKey(it.key(), map);
    // Needs no null test, because fieldIdOfKey returns only identifiers that the map holds and
    // throws for the others.
    const FieldInfo* info = findById(map, id);
    fields.push_back({id, valueBytes(key, id, info->dataType, it.value())});
  }
  return fields;
}

// The converter drops, without a word, a single appointment whose start is
// missing or whose start or end lies outside 1601-04-01 00:30 .. 4500-08-31
// 23:30; the host refuses such a record itself so that the user learns of it.
void checkSingleStart(const std::vector<FieldData>& fields, const std::string& prefix) {
  const FieldData* start = findField(fields, kFieldIdStartDate);
  // The size is tested as well, since a value given as "bytes" can have any length and readDate
  // needs six.
  if (start == nullptr || start->bytes.size() != 6) fail(prefix + "startDate", "a single appointment needs a start date");
  const Date sd = readDate(start->bytes.data());
  const FieldData* st = findField(fields, kFieldIdStartTime);
  const Time stime = st != nullptr && st->bytes.size() == 6 ? readTime(st->bytes.data()) : Time{};
  constexpr Date kFirstDay{1601, 4, 1};
  constexpr Time kFirstTime{0, 30, 0};
  constexpr Date kLastDay{4500, 8, 31};
  constexpr Time kLastTime{23, 30, 0};
  if (sd < kFirstDay || (sd == kFirstDay && stime < kFirstTime)) {
    fail(prefix + "startDate", "the start lies before 1601-04-01 00:30, the earliest the converter accepts");
  }
  const FieldData* end = findField(fields, kFieldIdEndDate);
  // A missing end takes the start's date, and a missing end time the start's time. A start at
  // 4500-08-31 23:45 without an end is therefore refused, because 23:45 is later than 23:30.
  const Date ed = end != nullptr && end->bytes.size() == 6 ? readDate(end->bytes.data()) : sd;
  const FieldData* et = findField(fields, kFieldIdEndTime);
  const Time etime = et != nullptr && et->bytes.size() == 6 ? readTime(et->bytes.data()) : stime;
  // The later of the two dates is tested, so a start beyond the limit is caught even when the
  // given end lies before it.
  if (std::max(sd, ed) > kLastDay || (std::max(sd, ed) == kLastDay && etime > kLastTime)) {
    fail(prefix + "endDate", "the end lies after 4500-08-31 23:30, the latest the converter accepts");
  }
}

// Export always delivers a sensitivity, "Normaali" for an item that has no
// sensitivity at all, but the private switch only when the item has one. A
// record with the normal sensitivity and no private switch is therefore an
// item without the property, and is imported without it, so that exporting
// what was imported gives the same record again.
constexpr const char* kNormalSensitivity = "Normaali";

void dropUnsetSensitivity(std::vector<FieldData>& fields) {
  if (findField(fields, kFieldIdPrivate) != nullptr) return;
  // The + 1 takes in the closing NUL, which textBytes has added to the imported value; without it
  // the two would never be equal.
  const std::vector<std::uint8_t> normal(kNormalSensitivity, kNormalSensitivity + std::strlen(kNormalSensitivity) + 1);
  std::erase_if(fields, [&](const FieldData& f) { return f.fieldId == kFieldIdSensitivity && f.bytes == normal; });
}

// Takes the two words or a number. Numbers without a word are passed on as they are, matching
// appointmentToJson, which writes an unknown state as its number.
std::int16_t parseState(const std::string& key, const Json& v) {
  if (v.is_string()) {
    if (v == "deleted") return kEntryDeleted;
    if (v == "modified") return kEntryModified;
    fail(key, "expected \"deleted\" or \"modified\"");
  }
  const auto n = static_cast<std::int16_t>(needInteger(key, v, INT16_MIN, INT16_MAX));
  // An end entry in the middle of the list would finish the exceptions early, so it is refused.
  if (n == kEntryEnd) fail(key, "the end entry is sent by the host itself");
  return n;
}

}  // namespace

std::string formatDate(const Date& d) {
  // An int16 takes at most 6 characters, so three of them with two separators need 20 and a NUL. A
  // year below 1000 is padded to four digits, as parseDate requires.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buffer;
}

std::string formatTime(const Time& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buffer;
}

// The reverse of fieldIdOfKey for field values: the table's name first, then the exception block's
// key, else the prefix and the number, so an unnamed field 7 would be "field7".
std::string keyOf(std::int16_t fieldId) {
  if (const KeyName* k = keyById(fieldId)) return k->key;
  if (fieldId == kFieldIdExceptionBlock) return kExceptionsKey;
  return kGenericPrefix + std::to_string(fieldId);
}

Json appointmentToJson(const Appointment& a, const FieldMap& map) {
  Json o = Json::object();
  putFields(o, a.fields, map);
  // The key is left out when there are no entries, so a plain appointment carries no empty array.
  if (!a.exceptions.empty()) {
    Json list = Json::array();
    for (const ExceptionEntry& e : a.exceptions) {
      Json entry = Json::object();
      entry["date"] = isRealDate(e.date) ? Json(formatDate(e.date)) : dateJson(e.date);
      if (e.state == kEntryDeleted) entry["state"] = "deleted";
      else if (e.state == kEntryModified) entry["state"] = "modified";
      else entry["state"] = e.state;
      putFields(entry, e.fields, map);
      list.push_back(std::move(entry));
    }
    o[kExceptionsKey] = std::move(list);
  }
  return o;
}

// Errors leave as a MappingError thrown by fail, with the path of the key at fault, so a caller
// gets either a complete appointment or none. The map must be the one of the converter that will
// receive the bytes.
Appointment jsonToAppointment(const Json& o, const FieldMap& map) {
  if (!o.is_object()) fail("", "a line must hold one JSON object, not " + typeName(o));
  Appointment a;
  a.fields = parseFields(o, map, "", {kExceptionsKey});
  dropUnsetSensitivity(a.fields);
  FieldData* repeat = nullptr;
  for (FieldData& f : a.fields) {
    // The pointer goes into a.fields, so it is taken only after dropUnsetSensitivity, whose
    // erasing could move the elements. Nothing may add or remove fields while repeat is in use.
    if (f.fieldId == kFieldIdRepeatBlock) repeat = &f;
  }
  if (const auto ex = o.find(kExceptionsKey); ex != o.end()) {
    if (!ex->is_array()) fail(kExceptionsKey, "expected an array of exception entries, got " + typeName(*ex));
    // An empty array is accepted without a pattern, since it describes no occurrence.
    if (repeat == nullptr && !ex->empty()) fail(kExceptionsKey, "exception entries need a \"repeat\" pattern");
    for (std::size_t i = 0; i < ex->size(); ++i) {
      const std::string prefix = std::string(kExceptionsKey) + "[" + std::to_string(i) + "].";
      const Json& e = (*ex)[i];
      if (!e.is_object()) fail(prefix.substr(0, prefix.size() - 1), "expected an object");
      if (!e.contains("date")) fail(prefix + "date", "an exception entry needs its date");
      ExceptionEntry entry;
      entry.date = parseDate(prefix + "date", e["date"]);
      // An entry without "state" counts as deleted, so one that holds only a date removes that
      // occurrence. If it also holds fields, the check below refuses it.
      entry.state = e.contains("state") ? parseState(prefix + "state", e["state"]) : kEntryDeleted;
      entry.fields = parseFields(e, map, prefix, {"date", "state"});
      dropUnsetSensitivity(entry.fields);
      if (findField(entry.fields, kFieldIdRepeatBlock) != nullptr) fail(prefix + "repeat", "an occurrence has no pattern");
      // The first field names the key in the message, so the user sees which one does not belong
      // there.
      if (entry.state != kEntryModified && !entry.fields.empty()) {
        fail(prefix + keyOf(entry.fields.front().fieldId), "only a modified occurrence carries fields");
      }
      // A modified occurrence is held to the same date limits as a single appointment, using its
      // own fields. It therefore needs its own startDate; the pattern's date is not used in its
      // place.
      if (entry.state == kEntryModified) checkSingleStart(entry.fields, prefix);
      a.exceptions.push_back(std::move(entry));
    }
  }
  if (repeat != nullptr) {
    // The converter waits for entries exactly when hasExceptions is set.
    const bool flagged = repeatHasExceptions(repeat->bytes);
    // Tells a flag that the user wrote from one that is merely absent: a written 0 beside entries
    // is a contradiction and fails, an absent one is filled in below. o["repeat"] exists here,
    // since repeat was found under that key.
    const bool explicitFlag = o["repeat"].is_object() && o["repeat"].contains("hasExceptions");
    if (!a.exceptions.empty() && explicitFlag && !flagged) {
      fail("repeat.hasExceptions", "is 0 but exception entries are given");
    }
    // Sets hasExceptions, the int16 at offset 18, to 1 with its low byte first. The size test is
    // needed because a pattern given as "bytes" can be shorter than that offset.
    if (!a.exceptions.empty() && !flagged && repeat->bytes.size() == kRepeatBlockSize) {
      repeat->bytes[18] = 1;
      repeat->bytes[19] = 0;
    }
  } else {
    // Only an appointment without a pattern is checked at this level; one with a pattern does not
    // pass through the single-appointment limits.
    checkSingleStart(a.fields, "");
  }
  return a;
}

}  // namespace koldra
