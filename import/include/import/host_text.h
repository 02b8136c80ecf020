// Texts and byte lists of the host's field values as the import reads them:
// the first line of a text (double-byte characters of the ANSI code page kept
// whole), the subject's remainder and the body, the attendee name list, the
// entry-identifier and response-state lists (the plain readers of dates,
// times, texts and text lists are pnappt/exchange.h's). Used by the import parsers
// (import/import_record.h, import/recipients.h). Every reader is bounded by
// the value's byte length: a host value that lacks its terminator or whose
// counts overrun it is cut at its length, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pnimport {

// Longest text the import stores for a one-line field (subject, location...).
inline constexpr std::size_t kLineLimit = 255;

// First line of a text, as the one-line fields store it.
struct FirstLine {
  std::string line;        // the characters before the first CR or LF, cut to the limit
  bool moreText = false;   // a character other than CR or LF follows a line end
  std::size_t rest = 0;    // offset of the text that follows the stored line (see below)
};

// Copies the first line of text, cut to at most limit bytes without splitting
// a double-byte character of the ANSI code page (a lead byte and its trail
// byte are one character). moreText is set when a character other than CR or
// LF follows a line end; a line longer than the limit without a line end is
// simply cut (moreText false).
// rest is the offset where the remainder begins: just past the stored bytes,
// skipping a CR, a CR LF or a LF that stands there.
FirstLine firstLineText(std::string_view text, std::size_t limit = kLineLimit);

// The body of an imported item: the subject's remainder (may be empty), then
// CR LF when both parts are present, then the host's description.
std::string joinBody(std::string_view remainder, std::string_view description);

// Splits an attendee name list: each name runs to the next CR or the end of
// the text (a LF alone does not end a name); the CRs and LFs that follow a
// name are skipped. An empty text gives no name.
std::vector<std::string> recipientNames(std::string_view text);

// The first organiser name: the text up to its first CR or LF.
std::string_view firstName(std::string_view text);

// Reads entry-identifier records (uint32 byte count, then that many bytes)
// one after another. A record whose count overruns the value ends the list
// (it and everything after it count as absent).
class EntryIdReader {
 public:
  explicit EntryIdReader(std::span<const std::uint8_t> value) : bytes_(value) {}
  // The next record's bytes, or an empty span when the list is used up.
  std::span<const std::uint8_t> next();

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Reads one uint32 per person from a response-state list.
class StateReader {
 public:
  explicit StateReader(std::span<const std::uint8_t> value) : bytes_(value) {}
  // True with the next state in *state; false when fewer than 4 bytes remain.
  bool next(std::uint32_t* state);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Case-insensitive comparison of two texts of the ANSI code page (ASCII
// letters and the Latin-1 letters of Windows-1252 fold to upper case).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace pnimport
