// The format that the converter offers to the host: the 184-byte FormatEntry
// appended to the host's format list and the format's display description
// from the string table. Used by the three format queries, which touch no
// instance state.
#pragma once

#include <cstdint>

#include "pnappt/host_records.h"
#include "win32/win32.h"

namespace converter {

// Four characters packed into 32 bits, the first in the high byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t kCreatorCode = fourCharCode("QRVN");
inline constexpr std::uint32_t kTypeCode = fourCharCode("Ves ");
inline constexpr char kFormatName[] = "NX Ves Appointments";

// The converter's format entry; every byte the format does not fill is zero.
FormatEntry makeFormatEntry();

// Copies string 2 of strings (at most 255 characters and a NUL) into text.
// Returns 0, or 423 leaving text untouched when the string is missing or empty.
std::int16_t copyFormatDescription(char* text, HINSTANCE strings);

}  // namespace converter
