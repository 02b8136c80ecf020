// The record stream's JSON form: values of every data type both ways, the
// Repeat Block and exception entries, and the refusals of malformed records.
#include <gtest/gtest.h>

#include <cstring>

#include "koldra/record_json.h"
#include "koldra/text.h"
#include "win32/hosting.h"

namespace koldra {
namespace {

// The converter's field map as getMapInfoFAE describes it: index, fieldId, dataType.
FieldMap converterMap() {
  struct Row {
    std::int16_t index, fieldId, dataType;
  };
  // The indexes 1 to 37 occur once each, with 12 placed after 34, so a row's position must not be
  // taken for its index. The row with field id 0 is the generic one, which the value cases use
  // under the key that keyOf gives.
  static const Row rows[] = {
      {1, 2101, 10}, {2, 2102, 11}, {3, 2003, 1},  {4, 2011, 1},  {5, 2010, 1},  {6, 2015, 8},  {7, 2004, 2},
      {8, 2005, 3},  {9, 2006, 2},  {10, 2007, 3}, {11, 2012, 1}, {13, 2201, 2}, {14, 2202, 3}, {15, 2207, 8},
      {16, 2021, 4}, {17, 2023, 8}, {18, 3026, 1}, {19, 3027, 1}, {20, 2014, 1}, {21, 2025, 1}, {22, 2029, 14},
      {23, 2026, 1}, {24, 2030, 14}, {25, 2027, 1}, {26, 2031, 14}, {27, 2024, 1}, {28, 2028, 14}, {29, 2033, 14},
      {30, 2034, 14}, {31, 2035, 14}, {32, 2032, 14}, {33, 2039, 2}, {34, 2040, 3}, {12, 2022, 15}, {35, 0, 1},
      {36, 2041, 14}, {37, 2042, 5},
  };
  FieldMap map;
  for (const Row& r : rows) {
    FieldInfo f;
    f.index = r.index;
    f.fieldId = r.fieldId;
    f.dataType = r.dataType;
    map.push_back(f);
  }
  return map;
}

class StreamTest : public ::testing::Test {
 protected:
  // The cases hold single bytes of Windows-1252, such as 0xE4 for ä and 0x80 for the euro sign, so
  // the page is fixed here and released in TearDown for the tests that follow.
  void SetUp() override { win32::setAnsiCodePage(1252); }
  void TearDown() override { win32::setAnsiCodePage(std::nullopt); }
  FieldMap map = converterMap();
};

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
// A text carries its closing zero byte, so an empty text is one byte long and differs from a field
// without bytes.
std::vector<std::uint8_t> textBytes(const std::string& ansi) {
  std::vector<std::uint8_t> out(ansi.begin(), ansi.end());
  out.push_back(0);
  return out;
}

// One value of each data type: the bytes export delivers, the JSON the host
// writes, and the bytes the import hands back (a choice goes back as its code).
struct ValueCase {
  const char* label;
  std::int16_t fieldId;
  std::vector<std::uint8_t> exported;
  const char* json;
  std::vector<std::uint8_t> imported;
};

TEST_F(StreamTest, ValuesOfEveryTypeCrossBothWays) {
  // As exported, the choice takes ten bytes: 3, 0, 0, 0, the five letters of the text and a zero.
  // The way back gives the code alone as two bytes, 3 and 0.
  std::vector<std::uint8_t> choice = {3, 0, 0, 0};
  for (char c : std::string("Vapaa")) choice.push_back(static_cast<std::uint8_t>(c));
  choice.push_back(0);
  // Numbers are stored low byte first: 0xEB, 0x07 is 0x07EB, or 2027, and 0xFE, 0xFF, 0xFF, 0xFF
  // is -2. An entry id follows its four-byte length, so 2, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0 is the
  // id ABCD and then an empty one. Three bytes are too few for a date and stay as hexadecimal.
  const ValueCase cases[] = {
      {"text in the code page", 2003, textBytes("P\xe4iv\xe4kirja \x80"), R"("Päiväkirja €")",
       textBytes("P\xe4iv\xe4kirja \x80")},
      {"empty text", 2011, textBytes(""), R"("")", textBytes("")},
      {"date", 2004, bytes({0xEB, 0x07, 1, 0, 4, 0}), R"("2027-01-04")", bytes({0xEB, 0x07, 1, 0, 4, 0})},
      {"time", 2005, bytes({9, 0, 30, 0, 5, 0}), R"("09:30:05")", bytes({9, 0, 30, 0, 5, 0})},
      {"switch", 2015, bytes({1}), "true", bytes({1})},
      {"choice", 2021, choice, R"({"code":3,"text":"Vapaa"})", bytes({3, 0})},
      {"text list", 2022, bytes({'a', 0, 'b', 'c', 0, 0}), R"(["a","bc"])", bytes({'a', 0, 'b', 'c', 0, 0})},
      {"empty text list", 2022, bytes({0}), "[]", bytes({0})},
      {"time zone", 2042, bytes({0xFE, 0xFF, 0xFF, 0xFF}), "-2", bytes({0xFE, 0xFF, 0xFF, 0xFF})},
      {"entry ids", 2029, bytes({2, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0}), R"(["ABCD",""])",
       bytes({2, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0})},
      {"response states", 2033, bytes({2, 0, 0, 0, 4, 0, 0, 0}), "[2,4]", bytes({2, 0, 0, 0, 4, 0, 0, 0})},
      {"raw bytes", 2041, bytes({0x01, 0xFF}), R"("01FF")", bytes({0x01, 0xFF})},
      {"names", 2025, textBytes("Aino\r\nEero\r\n"), R"(["Aino","Eero"])", textBytes("Aino\r\nEero\r\n")},
      {"generic key", 0, textBytes("x"), R"("x")", textBytes("x")},
      {"undecodable date kept as bytes", 2006, bytes({1, 2, 3}), R"({"bytes":"010203"})", bytes({1, 2, 3})},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    Appointment a;
    // jsonToAppointment refuses a record without a start date, so one goes in beside the value
    // under test; the next line keeps a case for the start date itself from adding the field
    // twice.
    a.fields.push_back({kFieldIdStartDate, bytes({0xEB, 0x07, 1, 0, 4, 0})});
    if (c.fieldId != kFieldIdStartDate) a.fields.push_back({c.fieldId, c.exported});
    const Json j = appointmentToJson(a, map);
    EXPECT_EQ(j[keyOf(c.fieldId)], Json::parse(c.json));

    const Appointment back = jsonToAppointment(j, map);
    const FieldData* f = findField(back.fields, c.fieldId);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->bytes, c.imported);
  }
}

// A weekly pattern every 2 weeks on Monday and Wednesday with an end date.
std::vector<std::uint8_t> weeklyPattern() {
  // Bytes that no line below sets stay zero. The round trip relies on that: a nonzero byte outside
  // the named fields would bring a raw entry into the JSON.
  std::vector<std::uint8_t> p(kRepeatBlockSize, 0);
  auto put16 = [&](std::size_t at, int v) {
    p[at] = static_cast<std::uint8_t>(v & 0xFF);
    p[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  put16(0, 2027), put16(2, 1), put16(4, 4);
  put16(6, 2027), put16(8, 6), put16(10, 28);
  // Offsets 14 and 16 hold the kind and the interval, both 2: weekly, every second week.
  put16(14, 2), put16(16, 2), put16(18, 1);
  // Seven letters from Monday on, with a dash for a day left out; the zero that ends the text
  // comes from the fill above.
  std::memcpy(&p[20], "M-W----", 7);
  return p;
}

TEST_F(StreamTest, RepeatBlockHasNamedFieldsAndComesBackByteForByte) {
  Appointment a;
  a.fields.push_back({kFieldIdRepeatBlock, weeklyPattern()});
  a.exceptions.push_back({{2027, 1, 13}, kEntryDeleted, {}});
  // The entry's date names the occurrence as the pattern has it, and the start date inside its
  // fields gives the new day: the one of 18 January moves to the 19th.
  a.exceptions.push_back({{2027, 1, 18}, kEntryModified,
                          {{kFieldIdStartDate, bytes({0xEB, 0x07, 1, 0, 19, 0})}, {kFieldIdSubject, textBytes("Siirretty")}}});
  const Json j = appointmentToJson(a, map);
  const Json& r = j["repeat"];
  EXPECT_EQ(r["startDate"], "2027-01-04");
  EXPECT_EQ(r["endDate"], "2027-06-28");
  EXPECT_EQ(r["patternKind"], 2);
  EXPECT_EQ(r["interval"], 2);
  EXPECT_EQ(r["weekDays"], "M-W----");
  EXPECT_EQ(r["monthDays"], "");
  EXPECT_FALSE(r.contains("raw"));
  EXPECT_EQ(j["exceptions"], Json::parse(R"([{"date":"2027-01-13","state":"deleted"},
      {"date":"2027-01-18","state":"modified","startDate":"2027-01-19","subject":"Siirretty"}])"));

  const Appointment back = jsonToAppointment(j, map);
  EXPECT_EQ(findField(back.fields, kFieldIdRepeatBlock)->bytes, weeklyPattern());
  ASSERT_EQ(back.exceptions.size(), 2u);
  EXPECT_EQ(back.exceptions[1].state, kEntryModified);
  EXPECT_EQ(back.exceptions[1].date, (Date{2027, 1, 18}));
  // A second export must give the same JSON, which also covers the fields inside the exceptions
  // that the checks above leave out.
  EXPECT_EQ(appointmentToJson(back, map), j);
}

// One nonzero byte that no named field covers is enough for a raw entry, and that entry must bring
// the byte back on import.
TEST_F(StreamTest, PatternBytesOutsideTheNamedFieldsTravelAsRaw) {
  std::vector<std::uint8_t> p = weeklyPattern();
  p[126] = 0xE3;  // the engine's cursor, as a pattern that was expanded would carry it
  Appointment a;
  a.fields.push_back({kFieldIdRepeatBlock, p});
  const Json j = appointmentToJson(a, map);
  ASSERT_TRUE(j["repeat"].contains("raw"));
  EXPECT_EQ(findField(jsonToAppointment(j, map).fields, kFieldIdRepeatBlock)->bytes, p);
}

TEST_F(StreamTest, ExceptionsWithoutTheFlagSetItForTheConverter) {
  // Neither the flag nor the entry's state is given: the import sets the flag in the pattern and
  // takes the entry as deleted. A flag given as 0 beside entries is refused instead, as
  // MalformedRecordsAreRefusedNamingTheField shows.
  const Json j = Json::parse(R"({"repeat":{"startDate":"2027-01-04","patternKind":1,"interval":1},
      "startDate":"2027-01-04","exceptions":[{"date":"2027-01-05"}]})");
  const Appointment a = jsonToAppointment(j, map);
  EXPECT_TRUE(repeatHasExceptions(findField(a.fields, kFieldIdRepeatBlock)->bytes));
  ASSERT_EQ(a.exceptions.size(), 1u);
  EXPECT_EQ(a.exceptions[0].state, kEntryDeleted);
}

TEST_F(StreamTest, NormalSensitivityWithoutPrivateMeansNoSensitivity) {
  // Export gives "Normaali" for an item without the property, and private only with it.
  const Appointment without = jsonToAppointment(Json::parse(R"({"startDate":"2027-01-04","sensitivity":"Normaali"})"), map);
  EXPECT_EQ(findField(without.fields, 2014), nullptr);
  // With private present, even as false, the same word is kept, since the item then had the
  // property.
  const Appointment with =
      jsonToAppointment(Json::parse(R"({"startDate":"2027-01-04","private":false,"sensitivity":"Normaali"})"), map);
  EXPECT_NE(findField(with.fields, 2014), nullptr);
  const Appointment other = jsonToAppointment(Json::parse(R"({"startDate":"2027-01-04","sensitivity":"Yksityinen"})"), map);
  EXPECT_NE(findField(other.fields, 2014), nullptr);
}

// Records the host refuses, with the field it names.
struct Refusal {
  const char* label;
  const char* line;
  // The path of the offending value, with list positions from 0, as in categories[1] or
  // exceptions[0].subject; empty when the record as a whole is refused.
  const char* field;
  const char* message;
};

TEST_F(StreamTest, MalformedRecordsAreRefusedNamingTheField) {
  // Where the pattern cases leave out the top-level start date, the error named must still be the
  // one in the pattern or its entries. 70000 does not fit a 16-bit code, and field2003 is refused
  // because that field has a named key.
  const Refusal cases[] = {
      {"not an object", R"([1,2])", "", "one JSON object"},
      {"unknown field", R"({"startDate":"2027-01-04","colour":"red"})", "colour", "unknown field"},
      {"wrong type", R"({"startDate":"2027-01-04","subject":5})", "subject", "expected a text"},
      {"switch as number", R"({"startDate":"2027-01-04","allDay":1})", "allDay", "true or false"},
      {"impossible date", R"({"startDate":"2027-02-30"})", "startDate", "impossible date"},
      {"date of another form", R"({"startDate":"4.1.2027"})", "startDate", "YYYY-MM-DD"},
      {"impossible time", R"({"startDate":"2027-01-04","startTime":"24:00:00"})", "startTime", "impossible time"},
      {"character outside the code page", R"({"startDate":"2027-01-04","subject":"Ωmega"})", "subject", "U+03A9"},
      {"NUL in a text", R"({"startDate":"2027-01-04","subject":"a\u0000b"})", "subject", "NUL"},
      {"empty category", R"({"startDate":"2027-01-04","categories":["a",""]})", "categories[1]", "empty text"},
      {"choice out of range", R"({"startDate":"2027-01-04","showTimeAs":70000})", "showTimeAs", "outside"},
      {"no start", R"({"subject":"x"})", "startDate", "needs a start date"},
      {"start before the range", R"({"startDate":"1601-03-31"})", "startDate", "before 1601-04-01"},
      {"end after the range", R"({"startDate":"2027-01-04","endDate":"4500-09-01"})", "endDate", "after 4500-08-31"},
      {"exceptions without a pattern", R"({"startDate":"2027-01-04","exceptions":[{"date":"2027-01-05"}]})",
       "exceptions", "need a \"repeat\""},
      {"flag contradicts the entries",
       R"({"repeat":{"patternKind":1,"hasExceptions":0},"exceptions":[{"date":"2027-01-05"}]})",
       "repeat.hasExceptions", "is 0"},
      {"unknown pattern field", R"({"repeat":{"kind":1}})", "repeat.kind", "unknown pattern field"},
      {"deleted entry with fields", R"({"repeat":{"patternKind":1},"exceptions":[{"date":"2027-01-05","subject":"x"}]})",
       "exceptions[0].subject", "only a modified occurrence"},
      {"modified entry without start", R"({"repeat":{"patternKind":1},"exceptions":[{"date":"2027-01-05","state":"modified"}]})",
       "exceptions[0].startDate", "needs a start date"},
      {"bad hex", R"({"startDate":"2027-01-04","globalObjectId":"XYZ"})", "globalObjectId", "hexadecimal"},
      {"generic key of a named field", R"({"startDate":"2027-01-04","field2003":"x"})", "field2003", "unknown field"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      // Parsing happens inside the try, but a parse error is no MappingError and would fail the
      // test, so the lines must be valid JSON.
      jsonToAppointment(Json::parse(c.line), map);
      ADD_FAILURE() << "accepted";
    } catch (const MappingError& e) {
      EXPECT_EQ(e.field, c.field);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(StreamTest, CodePageConversionFollowsTheConfiguredPage) {
  EXPECT_EQ(toAnsi("Hyvää päivää €").value(), "Hyv\xe4\xe4 p\xe4iv\xe4\xe4 \x80");
  EXPECT_EQ(fromAnsi("\xc5land \x80"), "Åland €");
  std::string bad;
  // A failed conversion gives no value and puts the cause into bad: the encoding fault, or the
  // code point that the page lacks.
  EXPECT_FALSE(toAnsi("\xff\xfe", &bad));
  EXPECT_EQ(bad, "invalid UTF-8");
  EXPECT_FALSE(toAnsi("emoji 😀", &bad));
  EXPECT_EQ(bad, "U+1F600");
}

}  // namespace
}  // namespace koldra
