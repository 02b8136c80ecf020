// The converter's field map as the host must see it, written out from the
// field table independently of the converter's own code, for byte
// comparisons in the unit and integration tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace expected {

// One row of the expected map. publicPart turns the members up to isInternal into the host's
// bytes; kind and slotCount lie outside those bytes and are checked against the descriptor
// directly.
struct Field {
  std::int16_t index;
  std::int16_t fieldId;
  std::int16_t dataType;
  const char* name;  // UTF-8 here; the module delivers Windows-1252
  std::int32_t maxLength;
  std::int16_t isKey;
  std::int16_t word28;
  std::int16_t isInternal;
  std::int32_t kind;
  std::int32_t slotCount;
};

// The row order is part of the expectation, since the tests compare by position. It does not
// follow the index throughout: the row with index 12 comes after the one with index 34.
inline const Field kMap[37] = {
    {1, 2101, 10, "Repeat Block", 0, 0, 0, 1, 2, 6},
    {2, 2102, 11, "Exception Block", 0, 0, 0, 1, 0, 0},
    {3, 2003, 1, "Aihe", 0, 1, 1, 0, 6, 1},
    {4, 2011, 1, "Sijainti", 0, 0, 1, 0, 6, 1},
    {5, 2010, 1, "Kuvaus", 1024, 0, 1, 0, 6, 1},
    {6, 2015, 8, "Koko päivän kestävä tapahtuma", 0, 0, 1, 0, 0, 0},
    {7, 2004, 2, "Aloituspäivämäärä", 0, 1, 1, 0, 3, 7},
    {8, 2005, 3, "Aloitusaika", 0, 0, 1, 0, 0, 0},
    {9, 2006, 2, "Päättymispäivä", 0, 0, 1, 0, 0, 0},
    {10, 2007, 3, "Päättymisaika", 0, 0, 1, 0, 0, 0},
    {11, 2012, 1, "Prioriteetti", 0, 0, 1, 0, 14, 2},
    {13, 2201, 2, "Muistutuspäivämäärä", 0, 0, 1, 0, 9, 3},
    {14, 2202, 3, "Muistutusaika", 0, 0, 1, 0, 0, 0},
    {15, 2207, 8, "Muistutus käytössä tai poissa käytöstä", 0, 0, 1, 0, 0, 0},
    {16, 2021, 4, "Näytä aika muodossa", 0, 0, 0, 0, 16, 1},
    {17, 2023, 8, "Yksityinen", 0, 0, 1, 0, 25, 1},
    {18, 3026, 1, "Laskutustiedot", 0, 0, 1, 0, 6, 1},
    {19, 3027, 1, "Matka", 0, 0, 1, 0, 6, 1},
    {20, 2014, 1, "Luottamuksellisuus", 0, 0, 1, 0, 15, 1},
    {21, 2025, 1, "pakolliset osallistujat", 0, 0, 1, 0, 0, 0},
    {22, 2029, 14, "Pakollisten osallistujien EntryId-tunnukset", 0, 0, 0, 1, 27, 10},
    {23, 2026, 1, "valinnaiset osallistujat", 0, 0, 1, 0, 27, 10},
    {24, 2030, 14, "Valinnaisten osallistujien EntryId-tunnukset", 0, 0, 0, 1, 27, 10},
    {25, 2027, 1, "Kokousresurssit", 0, 0, 1, 0, 27, 10},
    {26, 2031, 14, "Kokousresurssien EntryId-tunnukset", 0, 0, 0, 1, 27, 10},
    {27, 2024, 1, "Kokouksen järjestäjä", 0, 0, 1, 0, 27, 10},
    {28, 2028, 14, "Kokouksen järjestäjien EntryId-tunnukset", 0, 0, 0, 1, 27, 10},
    {29, 2033, 14, "Pakollisen osallistujan tila", 0, 0, 0, 1, 27, 10},
    {30, 2034, 14, "Valinnaisen osallistujan tila", 0, 0, 0, 1, 27, 10},
    {31, 2035, 14, "Kokousresurssin tila", 0, 0, 0, 1, 27, 10},
    {32, 2032, 14, "Kokouksen järjestäjän tila", 0, 0, 0, 1, 27, 10},
    {33, 2039, 2, "", 0, 0, 0, 1, 0, 0},
    {34, 2040, 3, "", 0, 0, 0, 1, 0, 0},
    {12, 2022, 15, "Luokat", 0, 0, 1, 0, 13, 1},
    {35, 0, 1, "", 0, 0, 0, 1, 28, 6},
    {36, 2041, 14, "", 0, 0, 0, 1, 0, 0},
    {37, 2042, 5, "Kvarn+ Timezone (internal)", 0, 0, 0, 1, 0, 0},
};

// The named properties the map asks the store for, in map order:
// {property type, name id}.
struct Name {
  // The low word of a MAPI property tag, for example 0x001E for a string, 0x0040 for a time and
  // 0x101E for a list of strings.
  std::uint32_t type;
  std::uint32_t nameId;
};
// A flat list over all fields, one entry for each slot with a name id; slots with fixed tags have
// none. The map test compares entry by entry, so a new named slot must be inserted at its place in
// map order.
inline const Name kNames[26] = {
    {0x000B, 0x8223}, {0x0102, 0x8216}, {0x0102, 0x8233}, {0x0003, 0x000C}, {0x0003, 0x8231},
    {0x001E, 0x8232}, {0x001E, 0x8208}, {0x0040, 0x820D}, {0x0040, 0x820E}, {0x000B, 0x8215},
    {0x0040, 0x8516}, {0x0040, 0x8517}, {0x0040, 0x8235}, {0x0040, 0x8236}, {0x0040, 0x8502},
    {0x000B, 0x8503}, {0x0003, 0x8501}, {0x0003, 0x8205}, {0x001E, 0x8535}, {0x001E, 0x8534},
    {0x101E, 0x9000}, {0x0003, 0x8217}, {0x0040, 0x8220}, {0x0003, 0x8218}, {0x000B, 0x8229},
    {0x0102, 0x0003},
};

// UTF-8 with letters of U+0000..U+00FF only, as Windows-1252 bytes.
inline std::string toCp1252(const char* utf8) {
  std::string out;
  for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
    if (*p < 0x80) {
      out += static_cast<char>(*p);
    } else {
      // Joins the two low bits of the lead byte with the six of the next: ä is C3 A4, so 3 << 6 is
      // 0xC0, and 0x24 added gives 0xE4. From U+00A0 on, code point and Windows-1252 byte are the
      // same.
      out += static_cast<char>(((p[0] & 0x03) << 6) | (p[1] & 0x3F));
      // Steps over the second byte of the pair; the loop then moves on to the next character.
      ++p;
    }
  }
  return out;
}

using PublicPart = std::array<std::uint8_t, 172>;

// Writes in the machine's byte order, and memcpy works at any offset. The offset must leave room
// for two bytes, so at most 170.
inline void put16(PublicPart& b, std::size_t at, std::int16_t v) { std::memcpy(&b[at], &v, 2); }

// The 172 bytes the host must receive for field f.
inline PublicPart publicPart(const Field& f) {
  // Starts all zero, and offsets not set below, such as 2, 8 and 14, stay that way. The comparison
  // therefore requires zeros there.
  PublicPart b{};
  put16(b, 0, f.index);
  put16(b, 4, f.fieldId);
  put16(b, 6, f.dataType);
  put16(b, 10, -4);
  put16(b, 12, -4);
  std::memcpy(&b[16], &f.maxLength, 4);
  // Fields with a real id get 1, for example 2003; the row with id 0 gets 0.
  put16(b, 24, f.fieldId > 1000 ? 1 : 0);
  put16(b, 26, f.isKey);
  put16(b, 28, f.word28);
  put16(b, 40, f.isInternal);
  const std::string name = toCp1252(f.name);
  // The size is taken after conversion, when ä is one byte instead of two. No NUL is copied: the
  // zeroed rest of the 128 bytes ends the name, so a name may have at most 127 characters.
  std::memcpy(&b[44], name.data(), name.size());
  return b;
}

}  // namespace expected
