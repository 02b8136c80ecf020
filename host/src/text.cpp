// Code-page conversion through the Win32 layer.
#include "koldra/text.h"

#include <cstdio>
#include <vector>

#include "win32/win32.h"

namespace koldra {
namespace {

// Converts through UTF-16; nullopt when the source is not valid in its page.
std::optional<std::u16string> widen(UINT codePage, DWORD flags, std::string_view text) {
  if (text.empty()) return std::u16string();
  const int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  if (MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(), n) != n) {
    return std::nullopt;
  }
  return wide;
}

// The code point at the front of a UTF-16 text, for the message.
std::string codePointName(std::u16string_view wide) {
  char32_t c = wide.empty() ? 0 : wide[0];
  if (wide.size() >= 2 && c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + (wide[1] - 0xDC00);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// Narrows one UTF-16 text; reports whether a default character was used.
std::string narrow(UINT codePage, std::u16string_view wide, bool* usedDefault) {
  if (wide.empty()) return std::string();
  BOOL used = FALSE;
  const bool ask = usedDefault != nullptr && codePage != CP_UTF8;
  const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    ask ? &used : nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        ask ? &used : nullptr);
  }
  if (usedDefault != nullptr) *usedDefault = used != FALSE;
  return out;
}

}  // namespace

std::optional<std::string> toAnsi(std::string_view utf8, std::string* bad) {
  const std::optional<std::u16string> wide = widen(CP_UTF8, MB_ERR_INVALID_CHARS, utf8);
  if (!wide) {
    if (bad != nullptr) *bad = "invalid UTF-8";
    return std::nullopt;
  }
  bool usedDefault = false;
  std::string out = narrow(CP_ACP, *wide, &usedDefault);
  if (!usedDefault) return out;
  if (bad != nullptr) {
    // Find the first character that does not survive on its own.
    for (std::size_t i = 0; i < wide->size(); ++i) {
      const std::size_t len = ((*wide)[i] >= 0xD800 && (*wide)[i] < 0xDC00 && i + 1 < wide->size()) ? 2 : 1;
      bool used = false;
      narrow(CP_ACP, std::u16string_view(*wide).substr(i, len), &used);
      if (used) {
        *bad = codePointName(std::u16string_view(*wide).substr(i, len));
        break;
      }
      i += len - 1;
    }
  }
  return std::nullopt;
}

std::string fromAnsi(std::string_view ansi) {
  const std::optional<std::u16string> wide = widen(CP_ACP, 0, ansi);
  if (!wide) return std::string(ansi);  // a page without a mapping for some byte: keep the bytes
  return narrow(CP_UTF8, *wide, nullptr);
}

}  // namespace koldra
