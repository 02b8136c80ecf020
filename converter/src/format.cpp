// The offered format (see format.h).
#include "format.h"

#include <cstring>

#include "resources/strings.h"

namespace converter {

FormatEntry makeFormatEntry() {
  FormatEntry entry;
  // Zeroes any padding as well, so the host gets no stray stack bytes.
  std::memset(&entry, 0, sizeof entry);
  entry.creator = kCreatorCode;
  entry.type1 = kTypeCode;
  entry.type2 = kTypeCode;
  entry.type3 = kTypeCode;
  entry.one = 1;
  entry.thirtyFive = 35;
  // Copies 20 bytes, the 19 characters and their NUL.
  std::memcpy(entry.name, kFormatName, sizeof kFormatName);
  return entry;
}

std::int16_t copyFormatDescription(char* text, HINSTANCE strings) {
  char buffer[resources::kMaxTextLength + 1] = {};
  if (LoadStringA(strings, resources::kFormatDescription, buffer, sizeof buffer) < 1) return kFaeNoDescription;
  // Nothing limits the copy to the size of text, so the caller must provide up to 256 bytes.
  std::memcpy(text, buffer, std::strlen(buffer) + 1);
  return kFaeOk;
}

}  // namespace converter
