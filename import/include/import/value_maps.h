// The import's translations of host values into store values: the Finnish
// priority and sensitivity texts of the module's string table, the
// show-time-as numbers, the attendees' response states and the reply status
// of the meeting. Each translation is a small table; used by the import
// parsers (import/import_record.h) and the recipients (import/recipients.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pnimport {

// A text of the module's string table (resources/strings.h ids), at most 255
// characters; empty when the id is unknown.
std::string moduleText(std::uint32_t id);

// PR_PRIORITY and PR_IMPORTANCE of a priority text, compared without regard
// to case: "Suuri" (high) 1 and 2, "Pieni" (low) -1 and 0, any other text
// 0 and 1.
struct PriorityValues {
  std::int32_t priority;
  std::int32_t importance;
};
PriorityValues priorityFromText(std::string_view text);

// PR_SENSITIVITY of a sensitivity text, compared without regard to case:
// "Henkilökohtainen" 1, "Yksityinen" 2, "Luottamuksellinen" 3, any other 0.
std::int32_t sensitivityFromText(std::string_view text);

// The busy status of a show-time-as number: 0 -> 0, 1 -> 1, 2 -> 2, 3 -> 0,
// 4 -> 3, any other -> 2 (busy).
std::int32_t busyStatusFromShowTimeAs(std::int32_t showTimeAs);

// The meeting's response status for an attendee's item from its show-time-as
// number: 0 -> 5, 1 -> 2, 2 -> 3, 3 -> 4, 4 -> 3, any larger (or negative) -> 0.
std::int32_t responseStatusFromShowTimeAs(std::int32_t showTimeAs);

// PR_RECIPIENT_TRACKSTATUS of a host response state: 1 -> 0 (none),
// 2 -> 3 (accepted), 3 -> 4 (declined), 4 -> 2 (tentative). Any other state
// gives 0 and *known false.
std::int32_t trackStatusFromState(std::uint32_t state, bool* known);

}  // namespace pnimport
