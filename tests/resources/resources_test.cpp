// Tests of the module's string table: every text loads through LoadStringA with exactly
// its Windows-1252 bytes. The expected texts are written here in UTF-8 and converted, so
// a wrong byte escape in the table (or a missing or extra id) shows up.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "resources/strings.h"
#include "win32/win32.h"

namespace {

// UTF-8 to Windows-1252 for texts whose letters all lie in U+0000..U+00FF outside
// 0x80..0x9F, where both encodings agree with Latin-1.
std::string toCp1252(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // C2 and C3 are the lead bytes of U+0080 to U+00FF. A letter beyond that range fails the
      // test here instead of turning into a wrong byte unnoticed.
      EXPECT_TRUE((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) << utf8;
      const auto next = static_cast<unsigned char>(utf8[++i]);
      // Joins the two low bits of the lead byte with the six low bits of the next one: C3 A4 gives
      // 0xC0 | 0x24 = 0xE4, which is ä in Windows-1252.
      out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    }
  }
  return out;
}

// HoldsExactlyTheKnownIds compares the ids in both directions, so a text added to the resources
// needs a row here as well. One text may stand under two ids, as Normaali does under 51 and 67.
const std::map<UINT, std::string> kExpected = {
    {2, "Norvex Planora Tapaamiset"},
    {3, "Aihe"},
    {5, "Aloituspäivämäärä"},
    {6, "Aloitusaika"},
    {7, "Päättymispäivä"},
    {8, "Päättymisaika"},
    {9, "Koko päivän kestävä tapahtuma"},
    {10, "Sijainti"},
    {11, "Kuvaus"},
    {14, "Muistutuspäivämäärä"},
    {15, "Muistutusaika"},
    {16, "Muistutus käytössä tai poissa käytöstä"},
    {20, "Prioriteetti"},
    {21, "Näytä aika muodossa"},
    {30, "Luokat"},
    {33, "Yksityinen"},
    {34, "Matka"},
    {35, "Laskutustiedot"},
    {36, "pakolliset osallistujat"},
    {37, "Pakollisten osallistujien EntryId-tunnukset"},
    {38, "valinnaiset osallistujat"},
    {39, "Valinnaisten osallistujien EntryId-tunnukset"},
    {40, "Kokousresurssit"},
    {41, "Kokousresurssien EntryId-tunnukset"},
    {42, "Kokouksen järjestäjä"},
    {43, "Kokouksen järjestäjien EntryId-tunnukset"},
    {44, "Pakollisen osallistujan tila"},
    {45, "Valinnaisen osallistujan tila"},
    {46, "Kokousresurssin tila"},
    {47, "Kokouksen järjestäjän tila"},
    {48, "<Ei aihetta>"},
    {50, "Suuri"},
    {51, "Normaali"},
    {52, "Pieni"},
    {59, "Alustava"},
    {60, "Vapaa"},
    {61, "Varattu"},
    {62, "Poissa"},
    {63, "Ei mitään"},
    {64, "Henkilökohtainen"},
    {65, "Yksityinen"},
    {66, "Luottamuksellinen"},
    {67, "Normaali"},
    {68, "Luottamuksellisuus"},
    {1003, "Kvarn+ Timezone (internal)"},
};

// Loads one text and checks that the length is not negative and that a terminator stands right
// behind the text. bufferSize may be smaller than the buffer, to test cutting, but not larger than
// its 256 bytes.
std::string load(UINT id, int bufferSize = 256) {
  char buffer[256];
  // With the buffer full of x, a terminator found at buffer[n] must have been written by the call.
  std::memset(buffer, 'x', sizeof buffer);
  const int n = LoadStringA(resources::moduleInstance(), id, buffer, bufferSize);
  EXPECT_GE(n, 0);
  EXPECT_EQ(buffer[n], '\0') << "id " << id;
  return std::string(buffer, static_cast<std::size_t>(n));
}

TEST(StringTable, EveryIdLoadsWithItsWindows1252Bytes) {
  for (const auto& [id, utf8] : kExpected) {
    const std::string text = load(id);
    EXPECT_EQ(text, toCp1252(utf8)) << "id " << id;
    // The limit counts Windows-1252 bytes, so ä takes one here although it takes two in the UTF-8
    // text.
    EXPECT_LE(text.size(), resources::kMaxTextLength) << "id " << id;
  }
}

TEST(StringTable, HoldsExactlyTheKnownIds) {
  std::map<UINT, std::string> table;
  for (const win32::StringResource& entry : resources::table()) {
    // emplace reports false when the id is already present. Without this check the map would
    // swallow a duplicate.
    EXPECT_TRUE(table.emplace(entry.id, entry.text).second) << "id " << entry.id << " twice";
  }
  // Equal sizes, together with the check below that each id is expected, mean that no expected id
  // is missing.
  EXPECT_EQ(table.size(), kExpected.size());
  for (const auto& [id, text] : table) EXPECT_EQ(kExpected.count(id), 1u) << "unexpected id " << id;
}

TEST(StringTable, NamedIdsPointAtTheirTexts) {
  const struct {
    UINT id;
    const char* utf8;
  } cases[] = {
      {resources::kFormatDescription, "Norvex Planora Tapaamiset"},
      {resources::kNoSubject, "<Ei aihetta>"},
      {resources::kPriorityHigh, "Suuri"},
      {resources::kShowNone, "Ei mitään"},
      {resources::kSensitivityPersonal, "Henkilökohtainen"},
      {resources::kSensitivityNormal, "Normaali"},
      {resources::kFieldSensitivity, "Luottamuksellisuus"},
      {resources::kFieldTimeZone, "Kvarn+ Timezone (internal)"},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.id), toCp1252(c.utf8)) << "id " << c.id;
}

TEST(StringTable, OneRegistrationAndUnknownIdsLoadNothing) {
  // Two calls must give the same handle, so the module is not registered anew for each caller.
  EXPECT_EQ(resources::moduleInstance(), resources::moduleInstance());
  // Ids 1 and 49 lie in gaps of the table. Loading them gives length 0 and an empty, terminated
  // buffer.
  EXPECT_EQ(load(1), "");
  EXPECT_EQ(load(49), "");
  // A short buffer gets the text's start and its terminator.
  EXPECT_EQ(load(resources::kFormatDescription, 7), "Norvex");
}

}  // namespace
