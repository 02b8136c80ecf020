// Conversions between the 8-bit code pages and UTF-16.
//   1252   Microsoft's table, including the five bytes that Windows passes
//          through to C1 controls (0x81, 0x8D, 0x8F, 0x90, 0x9D), so every
//          byte survives a round trip.
//   65001  UTF-8 (invalid input becomes U+FFFD, or fails with
//          MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS).
//   others through iconv (glibc), by the names below or "CP<n>".
// Characters a code page cannot hold become the default character ("?" or
// lpDefaultChar) and set *lpUsedDefaultChar; there is no best-fit mapping,
// so a caller can always tell that a text did not survive.
#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <utility>

#include "internal.h"

namespace win32 {
namespace {

// 0x80..0x9F of Windows-1252.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Pairs a code page number with the charset name handed to iconv_open when that name is not simply
// "CP" and the number.
struct IconvName {
  UINT codePage;
  const char* name;
};
// Pages missing here fall back to "CP<n>" in iconvName. Two numbers may share one name, as 20932
// and 51932 do with EUC-JP. 1252 and 65001 need no row because decodeAny and encodeAny handle them
// before iconv is considered.
constexpr IconvName kIconvNames[] = {
    {20127, "ASCII"},       {20866, "KOI8-R"},      {21866, "KOI8-U"},      {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {20932, "EUC-JP"},      {51932, "EUC-JP"},
    {51949, "EUC-KR"},      {54936, "GB18030"},     {10000, "MACINTOSH"},   {65000, "UTF-7"},
};

// Lead-byte ranges of the double-byte code pages.
struct LeadRange {
  // A page may own several rows, and both ends of a range are inclusive.
  UINT codePage;
  BYTE first, last;
};
// 932 needs two rows because the bytes between them stand alone: 0xB1 is a complete character
// there, while 0x81 and 0xE0 each expect a second byte. A page without a row counts as
// single-byte.
constexpr LeadRange kLeadBytes[] = {
    {932, 0x81, 0x9F}, {932, 0xE0, 0xFC}, {936, 0x81, 0xFE}, {949, 0x81, 0xFE}, {950, 0x81, 0xFE},
    {1361, 0x84, 0xD3}, {1361, 0xD8, 0xDE}, {1361, 0xE0, 0xF9},
};

// Stands in for undecodable input and, in UTF-8 output, for a lone surrogate.
constexpr char16_t kReplacement = 0xFFFD;
constexpr UINT kCpThreadAcp = 3;
constexpr UINT kCpMacCp = 2;

// Turns the symbolic pages 0 to 3 into the configured ANSI page and leaves other numbers alone. It
// must run before decodeAny or encodeAny, which compare real numbers only: an unresolved 0 would
// reach iconv as "CP0".
UINT resolve(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == kCpThreadAcp || codePage == kCpMacCp
             ? detail::ansiCodePage()
             : codePage;
}

// Linear search of the exceptions first, then the generic form, so 932 gives "CP932" and 20866
// gives "KOI8-R".
std::string iconvName(UINT codePage) {
  for (const auto& n : kIconvNames)
    if (n.codePage == codePage) return n.name;
  return "CP" + std::to_string(codePage);
}

// Owns one iconv descriptor for the length of a conversion. Callers must test ok() before run(),
// since an unknown charset name leaves no usable descriptor.
class Iconv {
 public:
  // The target comes first, in the argument order of iconv_open.
  Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor twice.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure as -1, not as null.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts as much as possible; returns the errno that stopped it (0 = all done).
  int run(const char** in, std::size_t* inLeft, std::string* out) {
    // The size is no limit on the result, because the loop empties the buffer after each pass.
    char buffer[256];
    while (*inLeft > 0) {
      char* dst = buffer;
      std::size_t dstLeft = sizeof buffer;
      // iconv moves the caller's pointer and count past what it consumed, so after an error they
      // stand at the offending sequence and the caller can skip and resume.
      const std::size_t r = iconv(cd_, const_cast<char**>(in), inLeft, &dst, &dstLeft);
      // Appended before the error test, so output made ahead of a bad sequence is kept.
      out->append(buffer, static_cast<std::size_t>(dst - buffer));
      // E2BIG only means the local buffer is full, and the loop goes on. Other errors, such as
      // EILSEQ for invalid and EINVAL for cut-off input, end the run.
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) return errno;
    }
    return 0;
  }

 private:
  iconv_t cd_;
};

// ---- Decoding (bytes to UTF-16) -------------------------------------------------

bool decode1252(std::string_view in, std::u16string* out) {
  // Only 0x80..0x9F needs the table; elsewhere the byte is the code point. 0x80 gives U+20AC and
  // 0xE9 gives U+00E9. The loop variable is unsigned so that high bytes do not turn negative.
  for (unsigned char c : in) out->push_back(c >= 0x80 && c <= 0x9F ? kCp1252High[c - 0x80] : char16_t{c});
  return true;
}

// Above U+FFFF the code point becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600: the upper
// bits 0x3D give 0xD83D, the lower ten bits 0x200 give 0xDE00.
void appendCodePoint(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Length of the valid UTF-8 sequence at in[i] and its code point; 0 if invalid.
std::size_t utf8Sequence(std::string_view in, std::size_t i, char32_t* cp) {
  // Unsigned access, since plain char may be signed and would spoil the comparisons and masks.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  std::size_t n;
  char32_t min;
  // The lead byte fixes the length, the first payload bits and the smallest value that needs this
  // length. A continuation byte (0x80..0xBF) or 0xF8 and above cannot start a sequence.
  if ((lead & 0xE0) == 0xC0) n = 2, *cp = lead & 0x1F, min = 0x80;
  else if ((lead & 0xF0) == 0xE0) n = 3, *cp = lead & 0x0F, min = 0x800;
  else if ((lead & 0xF8) == 0xF0) n = 4, *cp = lead & 0x07, min = 0x10000;
  else return 0;
  // Checked before the continuation bytes are read, so a sequence cut off at the end is invalid
  // and not read past the view.
  if (i + n > in.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms, values beyond Unicode and encoded surrogates. E2 82 AC yields 0x20AC,
  // above its minimum 0x800, and passes; C0 80 yields 0, below 0x80, and fails.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

bool decodeUtf8(std::string_view in, bool strict, std::u16string* out) {
  for (std::size_t i = 0; i < in.size();) {
    char32_t cp = 0;
    const std::size_t n = utf8Sequence(in, i, &cp);
    if (n == 0) {
      if (strict) return false;
      out->push_back(kReplacement);
      // Just one byte is skipped, so a valid character right after the damage is still found: E2
      // 82 41 gives two replacements and then "A".
      ++i;
      continue;
    }
    appendCodePoint(cp, out);
    i += n;
  }
  return true;
}

// Returns false for two reasons that *supported tells apart: iconv does not know the page (false),
// or strict mode met bad input (true).
bool decodeIconv(UINT codePage, std::string_view in, bool strict, std::u16string* out, bool* supported) {
  // The explicit LE form fixes the byte order and writes no byte order mark into the result.
  Iconv cd("UTF-16LE", iconvName(codePage));
  *supported = cd.ok();
  if (!cd.ok()) return false;
  const char* src = in.data();
  std::size_t left = in.size();
  std::string bytes;
  while (left > 0) {
    const int err = cd.run(&src, &left, &bytes);
    if (err == 0) break;
    if (strict) return false;
    // An invalid or cut-off sequence: one replacement per byte skipped.
    bytes += "\xFD\xFF";
    // Stepping over one byte guarantees progress; run() would otherwise stop at the same place
    // forever.
    ++src;
    --left;
  }
  // Joins low and high byte by hand, independent of the host's byte order: FD FF becomes U+FFFD.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out->push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  return true;
}

// ---- Encoding (UTF-16 to bytes) --------------------------------------------------

// Reads one code point at in[i]; a lone surrogate is returned as itself.
char32_t nextCodePoint(std::u16string_view in, std::size_t* i) {
  // The index moves on by at least one unit, which ends the callers' loops. They must pass an
  // index inside the view. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
  const char16_t u = in[(*i)++];
  if (u >= 0xD800 && u <= 0xDBFF && *i < in.size() && in[*i] >= 0xDC00 && in[*i] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[(*i)++] - 0xDC00);
  return u;
}

bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Inverse of decode1252, or -1 if the page lacks the character. U+0080..U+009F must go through the
// table: U+0081 is in it and maps to 0x81, while U+0080 is not and gives -1.
int byteOf1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == cp) return 0x80 + i;
  return -1;
}

void encode1252(std::u16string_view in, const std::string& defaultChar, std::string* out, bool* usedDefault) {
  for (std::size_t i = 0; i < in.size();) {
    // Works on whole code points, so a surrogate pair costs one default character, not two.
    const int b = byteOf1252(nextCodePoint(in, &i));
    if (b < 0) {
      *out += defaultChar;
      *usedDefault = true;
    } else {
      out->push_back(static_cast<char>(b));
    }
  }
}

// A lone surrogate fails in strict mode; otherwise U+FFFD is written and reported through
// *usedDefault. The caller's default character plays no part here.
bool encodeUtf8(std::u16string_view in, bool strict, std::string* out, bool* usedDefault) {
  for (std::size_t i = 0; i < in.size();) {
    char32_t cp = nextCodePoint(in, &i);
    if (isSurrogate(cp)) {
      if (strict) return false;
      cp = kReplacement;
      *usedDefault = true;
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC splits into 2, 0x02 and 0x2C, giving E2 82 AC. The replacement character takes this
      // branch too.
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

bool encodeIconv(UINT codePage, std::u16string_view in, const std::string& defaultChar, std::string* out,
                 bool* usedDefault, bool* supported) {
  Iconv cd(iconvName(codePage), "UTF-16LE");
  *supported = cd.ok();
  if (!cd.ok()) return false;
  // One code point per call to iconv, so a character the page cannot hold is replaced alone and
  // its neighbours survive.
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t from = i;
    const char32_t cp = nextCodePoint(in, &i);
    std::string units;
    for (std::size_t k = from; k < i; ++k) {
      // Low byte first, to match the UTF-16LE source named when the descriptor was opened.
      units.push_back(static_cast<char>(in[k] & 0xFF));
      units.push_back(static_cast<char>(in[k] >> 8));
    }
    const char* src = units.data();
    std::size_t left = units.size();
    // Fresh for each character, so partial output of a failed run is dropped in favour of the
    // default character.
    std::string bytes;
    if (isSurrogate(cp) || cd.run(&src, &left, &bytes) != 0) {
      *out += defaultChar;
      *usedDefault = true;
    } else {
      *out += bytes;
    }
  }
  return true;
}

// Used only for a length of -1; the input must really end in a zero unit. "abc" gives 4.
template <typename Char>
std::size_t terminatedLength(const Char* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n + 1;  // the terminator is converted too
}

// Copies a result into the caller's buffer per the Win32 size protocol.
template <typename Char, typename Str>
int deliver(const Str& result, Char* out, int outSize) {
  // The API returns an int, so a longer result cannot be reported.
  if (result.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int n = static_cast<int>(result.size());
  // Size query: the output pointer is not touched and may be null.
  if (outSize == 0) return n;
  // All or nothing: a buffer that is too small receives no partial text.
  if (n > outSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, result.data(), result.size() * sizeof(Char));
  return n;
}

// Expects a resolved page. Strictness means nothing for 1252, where each byte has a mapping.
bool decodeAny(UINT codePage, std::string_view in, bool strict, std::u16string* out, bool* supported) {
  *supported = true;
  if (codePage == 1252) return decode1252(in, out);
  if (codePage == CP_UTF8) return decodeUtf8(in, strict, out);
  return decodeIconv(codePage, in, strict, out, supported);
}

bool encodeAny(UINT codePage, std::u16string_view in, const std::string& defaultChar, bool strict, std::string* out,
               bool* usedDefault, bool* supported) {
  *supported = true;
  if (codePage == 1252) {
    encode1252(in, defaultChar, out, usedDefault);
    return true;
  }
  if (codePage == CP_UTF8) return encodeUtf8(in, strict, out, usedDefault);
  return encodeIconv(codePage, in, defaultChar, out, usedDefault, supported);
}

}  // namespace

namespace detail {

std::string ansiToUtf8(std::string_view text) {
  std::u16string wide;
  bool supported = false;
  // Without strict mode this fails only when iconv lacks the page; the bytes are then passed on
  // unconverted.
  if (!decodeAny(resolve(CP_ACP), text, false, &wide, &supported)) return std::string(text);
  std::string out;
  bool used = false;
  encodeUtf8(wide, false, &out, &used);
  return out;
}

std::string utf8ToAnsi(std::string_view text) {
  std::u16string wide;
  decodeUtf8(text, false, &wide);
  std::string out;
  bool used = false, supported = false;
  // Characters outside the ANSI page become "?" and the caller is not told, as the flag is
  // dropped. An unsupported page returns the UTF-8 text unchanged.
  if (!encodeAny(resolve(CP_ACP), wide, "?", false, &out, &used, &supported)) return std::string(text);
  return out;
}

}  // namespace detail
}  // namespace win32

using namespace win32;

extern "C" {

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  // Zero and lengths below -1 are refused, as are identical input and output addresses when there
  // is something to write.
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr) ||
      (cchWideChar > 0 && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t length = cbMultiByte == -1 ? terminatedLength(lpMultiByteStr) : static_cast<std::size_t>(cbMultiByte);
  std::u16string wide;
  bool supported = false;
  // The full conversion runs even for a size query, so the size returned is exact.
  if (!decodeAny(resolve(CodePage), std::string_view(lpMultiByteStr, length), (dwFlags & MB_ERR_INVALID_CHARS) != 0,
                 &wide, &supported)) {
    SetLastError(supported ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
    return 0;
  }
  return deliver(wide, lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) ||
      (cbMultiByte > 0 && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With an explicit length no terminator is added; the output ends in NUL only if the input
  // included one.
  const std::size_t length = cchWideChar == -1 ? terminatedLength(lpWideCharStr) : static_cast<std::size_t>(cchWideChar);
  // The default character is one byte, or two in a double-byte code page.
  const UINT cp = resolve(CodePage);
  std::string defaultChar = "?";
  // A second byte counts only if the first is a lead byte in this page. A null or empty argument
  // keeps "?".
  if (lpDefaultChar && *lpDefaultChar)
    defaultChar.assign(lpDefaultChar, lpDefaultChar[1] && IsDBCSLeadByteEx(cp, static_cast<BYTE>(*lpDefaultChar)) ? 2 : 1);
  std::string bytes;
  bool usedDefault = false, supported = false;
  if (!encodeAny(cp, std::u16string_view(lpWideCharStr, length), defaultChar,
                 (dwFlags & WC_ERR_INVALID_CHARS) != 0, &bytes, &usedDefault, &supported)) {
    SetLastError(supported ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int n = deliver(bytes, lpMultiByteStr, cbMultiByte);
  // Also set for a size query or a short buffer, but left untouched when the call fails earlier.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  return n;
}

UINT GetACP() { return detail::ansiCodePage(); }

BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  const UINT cp = resolve(CodePage);
  for (const auto& r : kLeadBytes)
    if (r.codePage == cp && TestChar >= r.first && TestChar <= r.last) return TRUE;
  return FALSE;
}

BOOL IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }

}  // extern "C"
