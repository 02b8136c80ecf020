// Field values between converter and host (see pnappt/exchange.h).
#include "pnappt/exchange.h"

#include <algorithm>
#include <cstring>

namespace exchange {

namespace {

// Copies the leading bytes into a T and ignores whatever follows, so an 8-byte value read as a
// 6-byte CalDate yields its date. T must be trivially copyable; memcpy is used because the host's
// bytes need not be aligned for T.
template <typename T>
std::optional<T> readFront(const HostValue& value) {
  if (value.bytes.size() < sizeof(T)) return std::nullopt;
  T out;
  std::memcpy(&out, value.bytes.data(), sizeof(T));
  return out;
}

// Without a NUL, find returns npos and substr then keeps the whole text.
std::string_view untilNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

// The pointer must address at least 12 readable bytes and is not tested for null; copying through
// a local array means it needs no int16 alignment.
FieldHeader headerOf(const void* descriptorPublic) {
  FieldHeader header;
  std::int16_t words[6];
  std::memcpy(words, descriptorPublic, sizeof words);
  header.index = words[0];
  header.sub = words[1];
  header.fieldId = words[2];
  header.dataType = words[3];
  header.word8 = words[4];
  header.word10 = words[5];
  return header;
}

void prepareExportValue(FieldValue* value, const FieldHeader& header, const void* data, std::int32_t length) {
  std::memset(static_cast<void*>(value), 0, sizeof *value);
  value->index = header.index;
  value->sub = header.sub;
  value->fieldId = header.fieldId;
  value->dataType = header.dataType;
  value->word8 = header.word8;
  value->word10 = header.word10;
  value->present = 1;
  value->length = length;
  value->data = data;
}

// Storing length 0 at once gives a complete record with null data, so value() and deliver() work
// before anything is set.
ExportValue::ExportValue(const FieldHeader& header) : header_(header) { store(0); }

// Runs after every change to bytes_, because growing the vector can move its buffer and leave
// value_.data dangling. The length is passed separately since a choice reports fewer bytes than it
// holds.
void ExportValue::store(std::int32_t length) {
  prepareExportValue(&value_, header_, bytes_.empty() ? nullptr : bytes_.data(), length);
}

void ExportValue::setText(std::string_view text) {
  text = untilNul(text);
  bytes_.assign(text.begin(), text.end());
  bytes_.push_back(0);
  store(static_cast<std::int32_t>(bytes_.size()));
}

void ExportValue::setDate(const CalDate& date) {
  bytes_.resize(sizeof date);
  std::memcpy(bytes_.data(), &date, sizeof date);
  store(sizeof date);
}

void ExportValue::setTime(const CalTime& time) {
  bytes_.resize(sizeof time);
  std::memcpy(bytes_.data(), &time, sizeof time);
  store(sizeof time);
}

void ExportValue::setSwitch(bool yes) {
  bytes_.assign(1, yes ? 1 : 0);
  store(1);
}

void ExportValue::setChoice(std::int32_t code, std::string_view text) {
  text = untilNul(text);
  // Resizing to 4 drops any bytes left from an earlier set, so the text is appended right behind
  // the code. Code 2 with "Busy" stores 4 + 4 + 1 = 9 bytes, yet the reported length is 2.
  bytes_.resize(sizeof code);
  std::memcpy(bytes_.data(), &code, sizeof code);
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  store(kChoiceLength);
}

// "ab" and "c" become ab, NUL, c, NUL, NUL with length 6; an empty span becomes a single NUL with
// length 1.
void ExportValue::setTextList(std::span<const std::string> texts) {
  bytes_.clear();
  for (const std::string& text : texts) {
    const std::string_view part = untilNul(text);
    bytes_.insert(bytes_.end(), part.begin(), part.end());
    bytes_.push_back(0);
  }
  bytes_.push_back(0);
  store(static_cast<std::int32_t>(bytes_.size()));
}

void ExportValue::setBytes(std::span<const std::uint8_t> bytes) {
  bytes_.assign(bytes.begin(), bytes.end());
  store(static_cast<std::int32_t>(bytes_.size()));
}

void ExportValue::deliver(FieldSinkProc sink) const {
  if (sink) sink(&value_);
}

const FieldValue* askHost(FieldSourceProc source, std::int16_t index, std::int16_t sub) {
  if (!source) return nullptr;
  // Starts as null so that a host answering kHostFieldOk without storing a record still yields
  // null.
  FieldValue* answer = nullptr;
  if (source(&answer, index, sub, 0) != kHostFieldOk) return nullptr;
  return answer;
}

std::optional<HostValue> viewHostValue(const FieldValue* value) {
  if (!value) return std::nullopt;
  HostValue view;
  view.index = value->index;
  view.sub = value->sub;
  // The sign is tested before the cast, since a negative length would turn into a huge size_t.
  // When the test fails the view is still returned, with its keys and an empty span.
  if (value->length > 0 && value->data)
    view.bytes = {static_cast<const std::uint8_t*>(value->data), static_cast<std::size_t>(value->length)};
  return view;
}

std::string hostText(const HostValue& value) {
  const auto end = std::find(value.bytes.begin(), value.bytes.end(), std::uint8_t{0});
  return std::string(value.bytes.begin(), end);
}

std::optional<CalDate> hostDate(const HostValue& value) { return readFront<CalDate>(value); }
std::optional<CalTime> hostTime(const HostValue& value) { return readFront<CalTime>(value); }
std::optional<std::int16_t> hostInt16(const HostValue& value) { return readFront<std::int16_t>(value); }
std::optional<std::int32_t> hostInt32(const HostValue& value) { return readFront<std::int32_t>(value); }
std::optional<std::uint8_t> hostFirstByte(const HostValue& value) { return readFront<std::uint8_t>(value); }

// For ab, NUL, c, NUL, NUL the start moves from 0 to 3 to 5, where the empty text stops the loop
// with two texts.
std::vector<std::string> hostTextList(const HostValue& value) {
  std::vector<std::string> texts;
  auto at = value.bytes.begin();
  while (at != value.bytes.end()) {
    const auto end = std::find(at, value.bytes.end(), std::uint8_t{0});
    if (end == at) break;  // the empty text that ends the list
    texts.emplace_back(at, end);
    // Must come before the step to end + 1, which would otherwise pass the end of the span.
    if (end == value.bytes.end()) break;  // last text without its NUL: cut at the length
    at = end + 1;
  }
  return texts;
}

}  // namespace exchange
