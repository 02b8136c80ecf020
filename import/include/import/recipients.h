// Recipients, organiser and meeting state of an imported appointment: the
// required and optional attendees and the resources become recipient rows,
// the organiser (or the logged-on user when the host names none) becomes the
// item's sender, and the meeting properties say whether the item is a meeting
// and how its owner answered. Used by importRecord (import/import_record.h).
//
// Host values read (entry-identifier lists, bounded by their length):
//   names      text, one name per line (CR ends a name; a LF alone does not)
//   entry ids  records: uint32 byte count, then that many bytes, one per person
//   states     one uint32 per person: 1 none, 2 accepted, 3 declined, 4 tentative
// Each recipient row has six values: PR_ADDRTYPE, PR_RECIPIENT_TYPE,
// PR_DISPLAY_NAME, PR_ENTRYID, PR_RECIPIENT_TRACKSTATUS, PR_RECIPIENT_FLAGS.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "mapi/types.h"
#include "record/appointment_record.h"

namespace pnimport {

// Most recipient rows of one item.
inline constexpr ULONG kMaxRecipients = 255;

// The address list that importRecipients builds: MAPI memory for 255 entries,
// each entry's six values in a MAPI block of its own with its strings and
// binaries allocated to it. Frees everything when destroyed.
class AddressList {
 public:
  // Throws CPNError {result, 350} when the list cannot be allocated.
  AddressList();
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList();

  ULONG count() const { return list_->cEntries; }
  ADRLIST* get() { return list_; }

  // Appends one row; false (nothing added) when the list is full. Throws
  // CPNError {result, 350} when MAPI memory cannot be had.
  bool add(std::string_view addressType, ULONG recipientType, std::string_view displayName,
           std::span<const std::uint8_t> entryId, LONG trackStatus, LONG flags);

 private:
  ADRLIST* list_ = nullptr;
};

// Steps: attendees (MAPI_TO), optional attendees (MAPI_CC) and resources
// (MAPI_BCC), each only when both its names and its entry ids are present;
// the organiser (names and entry ids) with the user as attendee, or the user
// as organiser when there are recipients but no organiser; ModifyRecipients
// with MODRECIP_ADD when the list is not empty; the meeting properties.
// Throws CPNError {result, 350} when MAPI memory, a write or
// ModifyRecipients fails.
void importRecipients(AppointmentRecord& rec);

// Adds one row per name: recipient type 0 stands for the organiser (written
// as MAPI_TO with flags 3), other types get flags 1. A response state outside
// 1..4 gives track status 0 and clears rec.recipientsComplete.
void addRecipients(AppointmentRecord& rec, AddressList& list, ULONG recipientType, std::string_view names,
                   std::span<const std::uint8_t> entryIds, std::span<const std::uint8_t> states);

// The host's organiser as sender and sent-representing (address type "EX").
void setOrganiserFromHost(AppointmentRecord& rec, std::string_view names, std::span<const std::uint8_t> entryIds,
                          std::span<const std::uint8_t> statusBytes);

// The logged-on user as sender and sent-representing, and as organiser row
// (track status 1, flags 3).
void setSelfAsOrganiser(AppointmentRecord& rec, AddressList& list);

// The logged-on user as attendee row (track status 3, flags 1).
void addSelfAsAttendee(AppointmentRecord& rec, AddressList& list);

// The meeting-state properties: state flags, response requested, response
// status (1 when organised, else from show-time-as), reply time, invited
// (odd state flags only) and the host's global object id (at most 256 bytes;
// a longer one is not written).
void setMeetingProps(AppointmentRecord& rec, std::int32_t stateFlags, bool organised);

}  // namespace pnimport
