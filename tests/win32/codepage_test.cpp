// Code-page conversions: Windows-1252 exactly as Windows maps it, UTF-8,
// iconv pages, the size protocol and the unmappable-character flag.
#include <gtest/gtest.h>

#include <string>

#include "win32/hosting.h"
#include "win32/win32.h"

namespace {

// Checks the conversions between bytes and UTF-16 through toWide and toBytes, which call the
// function twice: once without a buffer to get the size, then with one of exactly that size,
// expecting the same count. The remaining tests call the functions directly to check sizes, flags
// and error codes. The ANSI code page is a setting shared by the whole process, so each test that
// changes it resets it with std::nullopt before it ends.
std::u16string toWide(UINT cp, const std::string& s) {
  const int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), w.data(), n), n);
  return w;
}

// The flag pointer goes only to the second call, so it reports on the real conversion. It stays
// null for CP_UTF8, where Windows refuses one.
std::string toBytes(UINT cp, const std::u16string& w, BOOL* usedDefault = nullptr) {
  const int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, usedDefault), n);
  return s;
}

TEST(CodePage1252, AllBytesRoundTripWithMicrosoftsTable) {
  // Bytes 0x80..0x9F per Microsoft's table; the five unassigned pass through.
  const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                             0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                             0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string all;
  // The string includes byte 0, which does not end the input because the helpers pass an explicit
  // length.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::u16string wide = toWide(1252, all);
  ASSERT_EQ(wide.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    const char16_t expected = b >= 0x80 && b <= 0x9F ? high[b - 0x80] : static_cast<char16_t>(b);
    EXPECT_EQ(wide[b], expected) << std::hex << b;
  }
  // Starts as TRUE so that the FALSE below shows the call cleared it.
  BOOL used = TRUE;
  EXPECT_EQ(toBytes(1252, wide, &used), all);
  EXPECT_FALSE(used);
  // CP_ACP must now give the same result as naming page 1252.
  win32::setAnsiCodePage(1252);
  EXPECT_EQ(toWide(CP_ACP, all), wide);
  win32::setAnsiCodePage(std::nullopt);
}

TEST(CodePage1252, UnmappableCharactersAreFlagged) {
  // Some literals in the rows are split because a hex escape takes every hex digit after it:
  // "\x80" "5" is two characters, and "\x805" would be a single escape.
  struct Case {
    std::u16string in;
    const char* defaultChar;
    std::string out;
    BOOL used;
  } cases[] = {
      {u"Päivä €5", nullptr, "P\xE4iv\xE4 \x80" "5", FALSE},
      {u"Ā\u4E2D", nullptr, "??", TRUE},                 // no best fit: Ā does not become A
      {u"a\U0001F600b", nullptr, "a?b", TRUE},           // a surrogate pair is one character
      {u"a\xD800" u"b", "#", "a#b", TRUE},               // lone surrogate
      {u"x\u0100", "*", "x*", TRUE},
  };
  for (const auto& c : cases) {
    // Neither TRUE nor FALSE, so either expected value proves that the call wrote the flag.
    BOOL used = 2;
    char buffer[16] = {};
    const int n = WideCharToMultiByte(1252, 0, c.in.data(), static_cast<int>(c.in.size()), buffer, sizeof buffer,
                                      c.defaultChar, &used);
    // Built from the returned count, since a source passed with an explicit length gets no
    // terminator.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), c.out);
    EXPECT_EQ(used, c.used);
  }
}

TEST(CodePages, SizeProtocol) {
  const char* text = "Keywords";
  // -1: the terminator is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, nullptr, 0), 9);
  WCHAR wide[64];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, wide, 64), 9);
  EXPECT_EQ(std::u16string(wide), u"Keywords");
  // With the length given as 8 only the letters are converted, against 9 with the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 8, wide, 64), 8);

  SetLastError(0);
  // One unit short of the 9 needed. The call fails with 0 instead of returning a cut-off text.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char narrow[4];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"Keywords", -1, narrow, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"Keywords", -1, nullptr, 0, nullptr, nullptr), 9);

  // Each row breaks one rule: no source, length 0, a negative length other than -1, a size without
  // a buffer, and a negative size.
  struct Bad {
    const char* src;
    int srcLen;
    WCHAR* dst;
    int dstLen;
  } bad[] = {{nullptr, 3, wide, 64}, {text, 0, wide, 64}, {text, -2, wide, 64}, {text, 3, nullptr, 5},
             {text, 3, wide, -1}};
  for (const auto& b : bad) {
    // Cleared for each row so that an error code left by the row before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, b.src, b.srcLen, b.dst, b.dstLen), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, text, -1, wide, 64), 0);  // no such code page
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePages, Utf8) {
  EXPECT_EQ(toWide(CP_UTF8, "p\xC3\xA4iv\xC3\xA4 \xF0\x9F\x98\x80"), u"päivä \U0001F600");
  EXPECT_EQ(toBytes(CP_UTF8, u"päivä \U0001F600"), "p\xC3\xA4iv\xC3\xA4 \xF0\x9F\x98\x80");
  // Invalid input: a replacement per bad byte, or failure when asked.
  EXPECT_EQ(toWide(CP_UTF8, "a\xC3(\xED\xA0\x80" "b"), u"a\uFFFD(\uFFFD\uFFFD\uFFFDb");
  WCHAR wide[8];
  SetLastError(0);
  // C0 AF spells "/" in two bytes where one is enough, which UTF-8 forbids.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC0\xAF", 3, wide, 8), 0);  // overlong
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  char narrow[8];
  // A low surrogate without its high half has no UTF-8 form.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xDC00", 2, narrow, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePages, OtherPagesThroughIconvAndTheSetting) {
  EXPECT_EQ(toWide(1251, "\xCF\xF0\xE8"), u"При");
  EXPECT_EQ(toWide(932, "\x93\xFA\x96\x7B"), u"日本");
  BOOL used = TRUE;
  EXPECT_EQ(toBytes(932, u"日本", &used), "\x93\xFA\x96\x7B");
  EXPECT_FALSE(used);
  // Page 1251 has the Cyrillic letter but no "ä", so only the second character becomes the default
  // "?" and sets the flag.
  EXPECT_EQ(toBytes(1251, u"Пä", &used), "\xCF?");
  EXPECT_TRUE(used);
  EXPECT_EQ(toWide(932, "a\x93"), u"a\uFFFD");  // cut-off double-byte character

  // GetACP and CP_ACP both follow the setting.
  win32::setAnsiCodePage(1251);
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_EQ(toWide(CP_ACP, "\xCF"), u"П");
  win32::setAnsiCodePage(std::nullopt);
  EXPECT_EQ(GetACP(), 1252u);  // the tests run without PNAPPT_CODEPAGE
}

TEST(CodePages, LeadBytes) {
  // The rows sit on the edges of the lead-byte ranges: page 932 has two, 81..9F and E0..FC, with
  // single-byte characters between them. UTF-8 has no lead bytes in this sense, so C3 gives FALSE.
  struct Case {
    UINT cp;
    BYTE byte;
    BOOL lead;
  } cases[] = {
      {1252, 0x81, FALSE}, {1252, 0xE0, FALSE}, {932, 0x80, FALSE}, {932, 0x81, TRUE},  {932, 0x9F, TRUE},
      {932, 0xA0, FALSE},  {932, 0xDF, FALSE},  {932, 0xE0, TRUE},  {932, 0xFC, TRUE},  {932, 0xFD, FALSE},
      {936, 0x80, FALSE},  {936, 0x81, TRUE},   {936, 0xFE, TRUE},  {936, 0xFF, FALSE}, {949, 0xB0, TRUE},
      {950, 0xA4, TRUE},   {950, 0x7F, FALSE},  {65001, 0xC3, FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDBCSLeadByteEx(c.cp, c.byte), c.lead) << c.cp << " " << int(c.byte);
  // The form without a page uses the ANSI one, so the same byte changes its answer when the
  // setting goes from 1252 to 932.
  EXPECT_FALSE(IsDBCSLeadByte(0x81));
  win32::setAnsiCodePage(932);
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  win32::setAnsiCodePage(std::nullopt);
}

}  // namespace
