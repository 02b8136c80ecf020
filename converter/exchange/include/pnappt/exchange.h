// Field values between converter and host: building the FieldValue records
// that the export path hands to the host's FieldSinkProc, asking the host's
// FieldSourceProc for a field, and reading the host's values without ever
// looking past their length. Used by the export path (record/), the import
// path (import/) and the converter; depends only on the host record header
// and the calendar triples, so every one of them may use it.
//
// Value encodings by dataType (the kType* codes of store/field_ids.h; data and
// length of a FieldValue):
//   1  text          8-bit text, NUL-terminated        characters + 1
//   2  date          CalDate: year, month, day (int16) 6
//   3  time          CalTime: hour, minute, second     6
//   4  choice        export: int32 code, then the NUL-terminated text; 2
//                    import: one int16 code            2
//   5  time zone     import only: one int32            at least 4
//   8  switch        one byte, 1 yes / 0 no            1
//  10  Repeat Block  the 162-byte RepeatPattern        162
//  11  Exception     CalDate, then an int16 state      8
//  14  entry ids     bytes, interpreted by the field   byte count
//  15  text list     texts, each NUL-terminated, then one more NUL
//                                                      sum (characters + 1) + 1
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "pnappt/host_records.h"

namespace exchange {

// Length the host protocol gives a choice value on export (the code and the
// text follow in data regardless).
inline constexpr std::int32_t kChoiceLength = 2;

// ---- Export ----------------------------------------------------------------

// The six words at the start of a descriptor's public part that head every
// FieldValue of that field: index, sub, fieldId, dataType, word 8, word 10.
struct FieldHeader {
  std::int16_t index = 0;
  std::int16_t sub = 0;
  std::int16_t fieldId = 0;
  std::int16_t dataType = 0;
  std::int16_t word8 = 0;
  std::int16_t word10 = 0;
};

// Reads the header words from the first 12 bytes of a descriptor's public part.
FieldHeader headerOf(const void* descriptorPublic);

// Makes value an export value: every byte cleared (padding included), the
// header copied, present = 1, length and data as given. The caller keeps data
// alive while the host looks at the value.
void prepareExportValue(FieldValue* value, const FieldHeader& header, const void* data, std::int32_t length);

// An export value that owns its bytes. Set one encoding, then deliver; the
// record and its bytes stay valid until the next set or the object's end.
class ExportValue {
 public:
  explicit ExportValue(const FieldHeader& header);
  ExportValue(const ExportValue&) = delete;
  ExportValue& operator=(const ExportValue&) = delete;

  // Text up to its first NUL (if any), NUL-terminated; length characters + 1.
  void setText(std::string_view text);
  void setDate(const CalDate& date);
  void setTime(const CalTime& time);
  void setSwitch(bool yes);
  // The code as int32 followed by the NUL-terminated text; length kChoiceLength.
  void setChoice(std::int32_t code, std::string_view text);
  // Each text up to its first NUL, NUL-terminated, then one more NUL.
  void setTextList(std::span<const std::string> texts);
  // Bytes taken as they are, length = their count (Repeat Block, Exception Block, ...).
  void setBytes(std::span<const std::uint8_t> bytes);

  const FieldValue& value() const { return value_; }
  // Hands the value to the host's sink; the result is ignored. A null sink is skipped.
  void deliver(FieldSinkProc sink) const;

 private:
  void store(std::int32_t length);

  FieldHeader header_;
  std::vector<std::uint8_t> bytes_;
  FieldValue value_;
};

// ---- Import ------------------------------------------------------------------

// Asks the host for field (index, sub), or the next field of its iteration
// with index 0. Returns the host's record, or null when the host answers 502
// (or any other code outside the protocol) or gives no record. The record is
// the host's; read it before asking again.
const FieldValue* askHost(FieldSourceProc source, std::int16_t index, std::int16_t sub);

// A host value as the converter may read it: the field keys and exactly the
// bytes inside its length (empty for a negative length or a null data pointer).
struct HostValue {
  std::int16_t index = 0;
  std::int16_t sub = 0;
  std::span<const std::uint8_t> bytes;
};

// The readable view of a host record; nullopt for a null record.
std::optional<HostValue> viewHostValue(const FieldValue* value);

// Text up to its first NUL, or all bytes when no NUL lies inside the length.
std::string hostText(const HostValue& value);
// The first 6 bytes as a CalDate / CalTime; nullopt when fewer are there.
std::optional<CalDate> hostDate(const HostValue& value);
std::optional<CalTime> hostTime(const HostValue& value);
// The first 2 / 4 bytes as a little-endian integer; nullopt when fewer are there.
std::optional<std::int16_t> hostInt16(const HostValue& value);
std::optional<std::int32_t> hostInt32(const HostValue& value);
// The first byte; nullopt for an empty value.
std::optional<std::uint8_t> hostFirstByte(const HostValue& value);
// The texts of a text list up to the empty text that ends it; a last text
// without its NUL is cut at the length, and a list without its final empty
// text simply ends there.
std::vector<std::string> hostTextList(const HostValue& value);

}  // namespace exchange
