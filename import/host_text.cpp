// Bounded readers of the host's texts and byte lists (see import/host_text.h).
#include "import/host_text.h"

#include <cstring>

#include "win32/win32.h"

namespace pnimport {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

bool isLineEnd(char c) { return c == kCr || c == kLf; }

// Upper-case fold of Windows-1252 letters: a-z, and the Latin-1 letters
// 0xE0..0xFE except the division sign 0xF7.
unsigned char foldUpper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  return c;
}

}  // namespace

FirstLine firstLineText(std::string_view text, std::size_t limit) {
  FirstLine out;
  const UINT codePage = GetACP();
  std::size_t i = 0;
  std::size_t kept = 0;  // bytes of the line that fit the limit
  while (i < text.size() && !isLineEnd(text[i])) {
    std::size_t width = 1;
    if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[i])) && i + 1 < text.size() &&
        text[i + 1] != '\0') {
      width = 2;
    }
    if (kept == i && i + width <= limit) kept = i + width;
    i += width;
  }
  out.line.assign(text.substr(0, kept));

  // Past the line: is there text after its end?
  std::size_t after = i;
  while (after < text.size() && isLineEnd(text[after])) ++after;
  out.moreText = i < text.size() && after < text.size();

  // The remainder begins just past the stored bytes; a line end standing
  // there is skipped (CR, CR LF or LF), so a subject cut at the limit loses
  // none of its text to the body.
  std::size_t rest = kept;
  if (rest < text.size() && text[rest] == kCr) ++rest;
  if (rest < text.size() && text[rest] == kLf) ++rest;
  out.rest = rest;
  return out;
}

std::string joinBody(std::string_view remainder, std::string_view description) {
  std::string body(remainder);
  if (!remainder.empty() && !description.empty()) body += "\r\n";
  body += description;
  return body;
}

std::vector<std::string> recipientNames(std::string_view text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(kCr, pos);
    if (end == std::string_view::npos) end = text.size();
    names.emplace_back(text.substr(pos, end - pos));
    pos = end;
    while (pos < text.size() && isLineEnd(text[pos])) ++pos;
  }
  return names;
}

std::string_view firstName(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !isLineEnd(text[end])) ++end;
  return text.substr(0, end);
}

std::span<const std::uint8_t> EntryIdReader::next() {
  if (bytes_.size() - pos_ < 4) {
    pos_ = bytes_.size();
    return {};
  }
  std::uint32_t count;
  std::memcpy(&count, bytes_.data() + pos_, 4);
  pos_ += 4;
  if (count > bytes_.size() - pos_) {  // overruns the value: the list ends here
    pos_ = bytes_.size();
    return {};
  }
  auto record = bytes_.subspan(pos_, count);
  pos_ += count;
  return record;
}

bool StateReader::next(std::uint32_t* state) {
  if (bytes_.size() - pos_ < 4) return false;
  std::memcpy(state, bytes_.data() + pos_, 4);
  pos_ += 4;
  return true;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldUpper(static_cast<unsigned char>(a[i])) != foldUpper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace pnimport
