// Tables of the import's value translations (see import/value_maps.h).
#include "import/value_maps.h"

#include <array>
#include <utility>

#include "import/host_text.h"
#include "resources/strings.h"
#include "win32/win32.h"

namespace pnimport {
namespace {

// Translates the host's texts and numbers into the values the import stores. Texts are compared,
// ignoring case, with string resources loaded anew at each call, while numbers index small
// constant tables after a range check. Input that matches nothing gets a default value instead of
// an error, and only trackStatusFromState can tell its caller so.
struct TextValue {
  std::uint32_t stringId;
  std::int32_t value;
};

constexpr std::array kSensitivities{
    TextValue{resources::kSensitivityPersonal, 1},
    TextValue{resources::kSensitivityPrivate, 2},
    TextValue{resources::kSensitivityConfidential, 3},
};

// Show-time-as numbers 0..4, by index.
constexpr std::array<std::int32_t, 5> kBusyStatus{0, 1, 2, 0, 3};
constexpr std::int32_t kBusyStatusOther = 2;
constexpr std::array<std::int32_t, 5> kResponseStatus{5, 2, 3, 4, 3};

// Host response states 1..4, by state - 1.
constexpr std::array<std::int32_t, 4> kTrackStatus{0, 3, 4, 2};

}  // namespace

// LoadStringA returns the number of characters without the terminator, and 0 for an unknown id,
// which gives an empty string.
std::string moduleText(std::uint32_t id) {
  char buffer[resources::kMaxTextLength + 1] = {};
  int n = LoadStringA(resources::moduleInstance(), id, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Text that is neither high nor low, including empty text, normally ends up as {0, 1}. In each
// pair the second number is one more than the first.
PriorityValues priorityFromText(std::string_view text) {
  if (equalsIgnoreCase(text, moduleText(resources::kPriorityHigh))) return {1, 2};
  if (equalsIgnoreCase(text, moduleText(resources::kPriorityLow))) return {-1, 0};
  return {0, 1};
}

std::int32_t sensitivityFromText(std::string_view text) {
  for (const TextValue& entry : kSensitivities) {
    if (equalsIgnoreCase(text, moduleText(entry.stringId))) return entry.value;
  }
  return 0;
}

// The sign is checked before the cast to an index: 4 gives 3, while -1 and 5 both give
// kBusyStatusOther.
std::int32_t busyStatusFromShowTimeAs(std::int32_t showTimeAs) {
  if (showTimeAs < 0 || showTimeAs >= static_cast<std::int32_t>(kBusyStatus.size())) return kBusyStatusOther;
  return kBusyStatus[static_cast<std::size_t>(showTimeAs)];
}

// Here 0 gives 5, and a number outside 0 to 4 gives 0, which is not a value in the table.
std::int32_t responseStatusFromShowTimeAs(std::int32_t showTimeAs) {
  if (showTimeAs < 0 || showTimeAs >= static_cast<std::int32_t>(kResponseStatus.size())) return 0;
  return kResponseStatus[static_cast<std::size_t>(showTimeAs)];
}

// State 4 gives 2. States 0 and 5 give 0, but so does the valid state 1, so a caller that must
// tell them apart has to pass known; it may be null.
std::int32_t trackStatusFromState(std::uint32_t state, bool* known) {
  bool ok = state >= 1 && state <= kTrackStatus.size();
  if (known) *known = ok;
  return ok ? kTrackStatus[state - 1] : 0;
}

}  // namespace pnimport
