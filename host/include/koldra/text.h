// Texts between the record stream (UTF-8) and the converter (8-bit text in
// the system code page, Windows-1252 unless PNAPPT_CODEPAGE says otherwise),
// converted through the Win32 layer's MultiByteToWideChar and
// WideCharToMultiByte, so the host and the converter agree on the code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace koldra {

// UTF-8 to the system code page. Returns nullopt when the text is not valid
// UTF-8 or holds a character the code page cannot represent; *bad (when
// given) then names the first such character ("U+20AC", "invalid UTF-8").
std::optional<std::string> toAnsi(std::string_view utf8, std::string* bad = nullptr);

// System code page to UTF-8; every byte of a single-byte page has a character.
std::string fromAnsi(std::string_view ansi);

}  // namespace koldra
