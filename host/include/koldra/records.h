// The host's own form of what crosses the converter boundary: the field map
// as the converter describes it (getMapInfoFAE), field values with their
// bytes, and appointments assembled from the record traffic. A recurring
// appointment is one Appointment: its fields, then its exception entries in
// the order the converter delivers them (export) or the host sends them
// (import). Owned by value; nothing here points into converter memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "store/field_ids.h"  // the field map's type codes and field identifiers (kType*, kFieldId*)

namespace koldra {

// Exception Block states.
inline constexpr std::int16_t kEntryDeleted = 1;
inline constexpr std::int16_t kEntryModified = 2;
inline constexpr std::int16_t kEntryEnd = 4;

// Size of the Repeat Block value and of the Exception Block value.
inline constexpr std::size_t kRepeatBlockSize = 162;
inline constexpr std::size_t kExceptionBlockSize = 8;

// One descriptor of the converter's field map (its 172-byte public part).
struct FieldInfo {
  std::int16_t index = 0;
  std::int16_t sub = 0;
  std::int16_t fieldId = 0;
  std::int16_t dataType = 0;
  std::int16_t word8 = 0;
  std::int16_t word10 = 0;
  std::int32_t maxLength = 0;
  bool isKey = false;
  bool isInternal = false;
  std::string name;  // UTF-8
};
using FieldMap = std::vector<FieldInfo>;

// Decodes a descriptor's public part (172 bytes) into a FieldInfo.
FieldInfo decodeDescriptor(const unsigned char* publicPart);

// The first descriptor with that identifier / that (index, sub), or null.
const FieldInfo* findById(const FieldMap& map, std::int16_t fieldId);
const FieldInfo* findByIndex(const FieldMap& map, std::int16_t index, std::int16_t sub);

// A year-month-day triple as it crosses the boundary (all zero = no date).
struct Date {
  std::int16_t year = 0, month = 0, day = 0;
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};
struct Time {
  std::int16_t hour = 0, minute = 0, second = 0;
  bool operator==(const Time&) const = default;
  auto operator<=>(const Time&) const = default;
};

// One field value. On export bytes are what the converter delivered within
// its length, except a choice, whose bytes are the int32 code and the text
// that follow data (the protocol gives it a length of 2); on import they are
// exactly the bytes handed to the converter.
struct FieldData {
  std::int16_t fieldId = 0;
  std::vector<std::uint8_t> bytes;
};

struct ExceptionEntry {
  Date date;
  std::int16_t state = kEntryDeleted;
  std::vector<FieldData> fields;  // a modified occurrence's own fields
};

struct Appointment {
  std::vector<FieldData> fields;
  std::vector<ExceptionEntry> exceptions;
  bool ended = false;  // export: the end entry was delivered
};

// The value of a field, or null.
const FieldData* findField(const std::vector<FieldData>& fields, std::int16_t fieldId);

// Little-endian readers and writers of the boundary's triples.
Date readDate(const std::uint8_t* p);
Time readTime(const std::uint8_t* p);
void appendDate(std::vector<std::uint8_t>& out, const Date& d);
void appendTime(std::vector<std::uint8_t>& out, const Time& t);
std::int16_t readInt16(const std::uint8_t* p);
std::int32_t readInt32(const std::uint8_t* p);
void appendInt16(std::vector<std::uint8_t>& out, std::int16_t v);
void appendInt32(std::vector<std::uint8_t>& out, std::int32_t v);

// The Repeat Block's hasExceptions word (offset 18); false for a short value.
bool repeatHasExceptions(const std::vector<std::uint8_t>& repeatBlock);

}  // namespace koldra
