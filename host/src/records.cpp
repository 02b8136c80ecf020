// Field map decoding and the little-endian triples of the boundary.
//
// Descriptor public part (172 bytes, little-endian): 0 index, 2 sub,
// 4 fieldId, 6 dataType, 8 word8, 10 word10 (int16 each), 16 maxLength int32,
// 26 isKey int16, 40 isInternal int16, 44 name char[128] NUL-terminated.
#include "koldra/records.h"

#include <cstring>

#include "koldra/text.h"

namespace koldra {

// Decodes the host's field descriptors and converts integers, dates and times to and from
// little-endian bytes, one byte at a time, so buffer alignment and machine byte order do not
// matter. The readers get a bare pointer and check no length: the caller must supply 2, 4 or 6
// bytes, or 172 for a descriptor. The append functions write the same layouts at the end of a
// vector. The find functions scan in order and return a pointer into the caller's container, or
// null.
std::int16_t readInt16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}
// Bytes are widened to unsigned first, because a top byte of 0x80 or more does not fit a signed
// int after a shift by 24. FE FF FF FF gives -2.
std::int32_t readInt32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                                   (std::uint32_t(p[3]) << 24));
}
void appendInt16(std::vector<std::uint8_t>& out, std::int16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void appendInt32(std::vector<std::uint8_t>& out, std::int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((std::uint32_t(v) >> (8 * i)) & 0xFF));
}

Date readDate(const std::uint8_t* p) { return {readInt16(p), readInt16(p + 2), readInt16(p + 4)}; }
Time readTime(const std::uint8_t* p) { return {readInt16(p), readInt16(p + 2), readInt16(p + 4)}; }
void appendDate(std::vector<std::uint8_t>& out, const Date& d) {
  appendInt16(out, d.year);
  appendInt16(out, d.month);
  appendInt16(out, d.day);
}
void appendTime(std::vector<std::uint8_t>& out, const Time& t) {
  appendInt16(out, t.hour);
  appendInt16(out, t.minute);
  appendInt16(out, t.second);
}

FieldInfo decodeDescriptor(const unsigned char* p) {
  FieldInfo f;
  f.index = readInt16(p + 0);
  f.sub = readInt16(p + 2);
  f.fieldId = readInt16(p + 4);
  f.dataType = readInt16(p + 6);
  f.word8 = readInt16(p + 8);
  f.word10 = readInt16(p + 10);
  f.maxLength = readInt32(p + 16);
  f.isKey = readInt16(p + 26) != 0;
  f.isInternal = readInt16(p + 40) != 0;
  const char* name = reinterpret_cast<const char*>(p + 44);
  // The search stops at 128 bytes, so a name that fills its field without a NUL is not read past.
  f.name = fromAnsi(std::string_view(name, strnlen(name, 128)));
  return f;
}

const FieldInfo* findById(const FieldMap& map, std::int16_t fieldId) {
  for (const FieldInfo& f : map) {
    if (f.fieldId == fieldId) return &f;
  }
  return nullptr;
}

const FieldInfo* findByIndex(const FieldMap& map, std::int16_t index, std::int16_t sub) {
  for (const FieldInfo& f : map) {
    if (f.index == index && f.sub == sub) return &f;
  }
  return nullptr;
}

const FieldData* findField(const std::vector<FieldData>& fields, std::int16_t fieldId) {
  for (const FieldData& f : fields) {
    if (f.fieldId == fieldId) return &f;
  }
  return nullptr;
}

// The value at offset 18 ends at byte 20, so a shorter block answers false before anything is
// read.
bool repeatHasExceptions(const std::vector<std::uint8_t>& block) {
  return block.size() >= 20 && readInt16(block.data() + 18) != 0;
}

}  // namespace koldra
