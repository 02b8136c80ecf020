// The field-value exchange: export records carry the descriptor's header and
// nothing else, and host values are never read past their length.
#include "pnappt/exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using namespace exchange;

// The members are index, sub, fieldId, dataType, word8 and word10, as the first test reads them
// back. The values match the subject row of the expected field map.
const FieldHeader kSubjectHeader{3, 0, 2003, 1, 0, -4};

// Looks at raw bytes, so padding is included. A size of zero gives true.
bool allZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(ExchangeExport, HeaderPresentAndEveryOtherByteZero) {
  ExportValue v(kSubjectHeader);
  v.setText("Aihe");
  const FieldValue& f = v.value();
  EXPECT_EQ(f.index, 3);
  EXPECT_EQ(f.sub, 0);
  EXPECT_EQ(f.fieldId, 2003);
  EXPECT_EQ(f.dataType, 1);
  EXPECT_EQ(f.word8, 0);
  EXPECT_EQ(f.word10, -4);
  EXPECT_EQ(f.present, 1);
  EXPECT_EQ(f.reserved0, 0);
  // The length counts the closing NUL: four letters and one byte more.
  EXPECT_EQ(f.length, 5);
  EXPECT_STREQ(static_cast<const char*>(f.data), "Aihe");
  EXPECT_TRUE(allZero(f.reserved1, sizeof f.reserved1));
  EXPECT_EQ(f.reserved2, 0);
  // Padding of the widened record is cleared too: compare against a copy with
  // the known members zeroed.
  FieldValue copy;
  std::memcpy(static_cast<void*>(&copy), &f, sizeof f);
  // Everything in front of reserved1 is wiped in the copy, so the final check speaks only for the
  // bytes from reserved1 onward. The data pointer is cleared by name on the next line.
  std::memset(&copy, 0, offsetof(FieldValue, reserved1));
  copy.data = nullptr;
  EXPECT_TRUE(allZero(&copy, sizeof copy));
}

TEST(ExchangeExport, EncodingsAndLengths) {
  // One object is reused for all encodings, so each setter must replace both the data and the
  // length of the one before.
  ExportValue v(kSubjectHeader);
  v.setText("");
  EXPECT_EQ(v.value().length, 1);
  // The explicit size 5 is needed to carry the NUL into the view. What is kept is "ab" and its
  // NUL, 3 bytes.
  v.setText(std::string_view("ab\0cd", 5));  // an embedded NUL ends the text
  EXPECT_EQ(v.value().length, 3);

  v.setDate(CalDate{2026, 12, 22});
  ASSERT_EQ(v.value().length, 6);
  // Three 16-bit numbers, low byte first: 2026 is 0x07EA and so becomes EA 07, then month 12 and
  // day 22.
  const std::array<std::uint8_t, 6> date{0xEA, 0x07, 12, 0, 22, 0};
  EXPECT_EQ(std::memcmp(v.value().data, date.data(), 6), 0);

  v.setSwitch(true);
  EXPECT_EQ(v.value().length, 1);
  EXPECT_EQ(*static_cast<const std::uint8_t*>(v.value().data), 1);

  v.setChoice(3, "Vapaa");
  // The length is the constant record size and does not depend on the label: a 4-byte code, then
  // the label from byte 4.
  EXPECT_EQ(v.value().length, kChoiceLength);
  const auto* choice = static_cast<const std::uint8_t*>(v.value().data);
  std::int32_t code;
  // Copied out because the byte buffer need not be aligned for a 32-bit read.
  std::memcpy(&code, choice, 4);
  EXPECT_EQ(code, 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(choice + 4), "Vapaa");

  const std::string texts[] = {"Ty\xF6", "Koti"};  // Windows-1252 text
  v.setTextList(texts);
  // "Ty\xF6" with its NUL takes 4 bytes, "Koti" takes 5, and the empty text that ends the list
  // takes 1.
  ASSERT_EQ(v.value().length, 4 + 5 + 1);
  EXPECT_EQ(std::memcmp(v.value().data, "Ty\xF6\0Koti\0\0", 10), 0);
}

TEST(ExchangeExport, DeliverCallsSinkWithTheRecord) {
  static const FieldValue* seen = nullptr;
  // The static keeps its value if the test is repeated in one process, so it is reset. It is
  // static so that the lambda can set it without a capture and still convert to a plain function
  // pointer.
  seen = nullptr;
  ExportValue v(kSubjectHeader);
  v.setText("x");
  v.deliver([](const FieldValue* f) -> std::int16_t { seen = f; return 0; });
  // The sink gets the address of the object's own record, not of a copy.
  EXPECT_EQ(seen, &v.value());
  v.deliver(nullptr);  // no sink: nothing happens
}

// Stores the pointer without copying, so the bytes must outlive the record.
FieldValue hostRecord(const void* data, std::int32_t length) {
  FieldValue f{};
  f.index = 4;
  f.sub = 0;
  f.length = length;
  f.data = data;
  return f;
}

TEST(ExchangeImport, TextIsCutAtLengthOrNul) {
  struct Case {
    const char* label;
    const char* bytes;
    std::int32_t length;
    std::string expected;
  } cases[] = {
      {"terminated", "Sijainti", 9, "Sijainti"},
      {"no NUL inside length", "SijaintiXYZ", 8, "Sijainti"},
      {"NUL before length", "ab\0cd", 5, "ab"},
      {"zero length", "abc", 0, ""},
      {"negative length", "abc", -5, ""},
  };
  // The text ends at the NUL or at the length, whichever comes first: length 8 of "SijaintiXYZ"
  // gives "Sijainti", length 5 of "ab\0cd" gives "ab". Zero and negative lengths give an empty
  // text.
  for (const Case& c : cases) {
    const FieldValue f = hostRecord(c.bytes, c.length);
    EXPECT_EQ(hostText(*viewHostValue(&f)), c.expected) << c.label;
  }
  // Null data still gives a view, with empty text even though the length says 40; only a null
  // record gives no view at all.
  const FieldValue nullData = hostRecord(nullptr, 40);
  EXPECT_EQ(hostText(*viewHostValue(&nullData)), "");
  EXPECT_FALSE(viewHostValue(nullptr).has_value());
}

TEST(ExchangeImport, FixedSizeValuesNeedTheirBytes) {
  const std::uint8_t date[6] = {0xEA, 0x07, 3, 0, 31, 0};
  FieldValue f = hostRecord(date, 6);
  auto d = hostDate(*viewHostValue(&f));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year, 2026);
  EXPECT_EQ(d->month, 3);
  EXPECT_EQ(d->day, 31);
  // From here only the length shrinks while all six bytes stay in place, so the length alone must
  // decide. Five bytes are too few for a date or time but enough for the four of an int32.
  f.length = 5;
  EXPECT_FALSE(hostDate(*viewHostValue(&f)));
  EXPECT_FALSE(hostTime(*viewHostValue(&f)));
  EXPECT_TRUE(hostInt32(*viewHostValue(&f)));
  // One byte is too short for an int16 but still answers hostFirstByte.
  f.length = 1;
  EXPECT_FALSE(hostInt16(*viewHostValue(&f)));
  EXPECT_EQ(hostFirstByte(*viewHostValue(&f)), 0xEA);
  f.length = 0;
  EXPECT_FALSE(hostFirstByte(*viewHostValue(&f)));
}

TEST(ExchangeImport, TextListEndsAtEmptyTextOrLength) {
  struct Case {
    const char* label;
    // Built with an explicit size, since the bytes contain NULs that would end a plain literal.
    std::string bytes;
    std::int32_t length;
    std::vector<std::string> expected;
  } cases[] = {
      {"complete list", std::string("a\0bc\0\0", 6), 6, {"a", "bc"}},
      {"no final empty text", std::string("a\0bc\0", 5), 5, {"a", "bc"}},
      {"last text cut at length", std::string("a\0bcdef", 7), 4, {"a", "bc"}},
      {"empty list", std::string("\0", 1), 1, {}},
      {"stops at empty text", std::string("a\0\0b\0\0", 6), 6, {"a"}},
  };
  // With length 4, "a\0bcdef" is read as "a" and "bc", and the rest is ignored. In "a\0\0b" the
  // empty text at offset 2 ends the list, so "b" is not reached.
  for (const Case& c : cases) {
    const FieldValue f = hostRecord(c.bytes.data(), c.length);
    EXPECT_EQ(hostTextList(*viewHostValue(&f)), c.expected) << c.label;
  }
}

TEST(ExchangeImport, AskHostAnswersNullFor502AndNullRecords) {
  static FieldValue answer{};
  // This host knows index 4 only. The lambda needs no capture because answer is static, which lets
  // it pass as a plain function pointer.
  auto has = [](FieldValue** out, std::int16_t index, std::int16_t, std::int16_t) -> std::int16_t {
    if (index != 4) return kHostNoField;
    *out = &answer;
    return 0;
  };
  EXPECT_EQ(askHost(has, 4, 0), &answer);
  EXPECT_EQ(askHost(has, 5, 0), nullptr);
  // The host reports success but hands over no record; the caller must get null here too.
  auto nullRecord = [](FieldValue** out, std::int16_t, std::int16_t, std::int16_t) -> std::int16_t {
    *out = nullptr;
    return 0;
  };
  EXPECT_EQ(askHost(nullRecord, 1, 0), nullptr);
  EXPECT_EQ(askHost(nullptr, 1, 0), nullptr);
}

}  // namespace
