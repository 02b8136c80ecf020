// Test fixtures of the export and import tests: a throw-away profile with one standard
// store, and appointments written into its calendar folder as a calendar client stores
// them: named properties in their property sets (GetIDsFromNames with MAPI_CREATE), the
// recurrence property, and one attachment per modified occurrence whose embedded message
// carries the exception's own subject, location, start and end, with
// PR_EXCEPTION_STARTTIME (the local start, as clients write it) on the attachment.
// Failures are reported as gtest failures (ADD_FAILURE) and leave the item unsaved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mapi/holders.h"
#include "mapi/mapi.h"
#include "store/calendar_folder.h"

namespace fixtures {

// A UTC file time of a calendar reading.
FILETIME fileTimeOf(int year, int month, int day, int hour = 0, int minute = 0);
// The same reading as minutes since 1601 (for PR_EXCEPTION_STARTTIME and the blob).
std::int32_t minutesOf(int year, int month, int day, int hour = 0, int minute = 0);
FILETIME fileTimeOfMinutes(std::int32_t minutes);

// The zone the record tests convert with: UTC+2 with daylight time (UTC+3) from the last
// Sunday of March 03:00 to the last Sunday of October 04:00 (Europe/Helsinki).
TIME_ZONE_INFORMATION helsinkiZone();

// The tag of a named property of the converter's property sets (0x8200.. appointment,
// 0x8500.. common, 0x000C and 0x0003 meeting, 0x9000 the string name "Keywords") with
// the given type, created in obj's store when new. 0 on failure.
ULONG namedTag(IMAPIProp* obj, ULONG nameId, ULONG type);

// One modified occurrence stored as an attachment.
struct ExceptionAttachment {
  std::string subject;
  std::string location;
  FILETIME startUtc{};             // PidLid start / end of the embedded message
  FILETIME endUtc{};
  std::int32_t exceptionStart = 0; // PR_EXCEPTION_STARTTIME, local minutes since 1601
  bool hasExceptionStart = true;
  bool embedded = true;            // false: a plain attachment without an embedded message
  std::optional<LONG> busyStatus;
  std::optional<LONG> reminderDelta;
  std::optional<bool> reminderSet;
};

// The attachment of one modified occurrence: the embedded message's subject, start
// and end (UTC) and the occurrence's PR_EXCEPTION_STARTTIME (local minutes).
inline ExceptionAttachment movedOccurrence(std::string subject, FILETIME startUtc, FILETIME endUtc,
                                           std::int32_t exceptionStart) {
  ExceptionAttachment e;
  e.subject = std::move(subject);
  e.startUtc = startUtc;
  e.endUtc = endUtc;
  e.exceptionStart = exceptionStart;
  return e;
}

struct Appointment {
  std::optional<std::string> subject, location, body, billing, mileage;
  std::optional<FILETIME> start, end;  // UTC
  std::optional<bool> allDay;
  std::optional<LONG> importance, sensitivity, busyStatus, reminderDelta;
  std::optional<bool> reminderSet;
  std::optional<FILETIME> reminderTime;
  std::optional<std::vector<std::string>> categories;
  std::optional<bool> recurring;
  std::vector<std::uint8_t> recurrence;  // the recurrence property, when not empty
  std::vector<ExceptionAttachment> exceptions;
};

// Writes and saves a new appointment (message class "IPM.Appointment") in folder.
// Returns true on success.
bool createAppointment(IMAPIFolder* folder, const Appointment& appointment);

// A profile directory of its own under the temporary directory, with the default
// profile (one standard store "Personal Folders"), an open session and the calendar
// folder opened through CalendarFolder. Removes the directory when destroyed.
class TestStore {
 public:
  TestStore();
  ~TestStore();
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  bool ok() const { return session_ && folder_.IsOpen(); }
  // Closes and opens the calendar folder again: its contents table counts its rows
  // when it is opened, so items written since then are seen only after this.
  bool reopen();
  IMAPISession* session() const { return session_.get(); }
  CalendarFolder& folder() { return folder_; }
  IMAPIFolder* calendar() const { return folder_.ContentsFolder(); }
  // The folder text that names the calendar ("Personal Folders\Calendar").
  static const char* calendarPath();
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  mapi::Ref<IMAPISession> session_;
  CalendarFolder folder_;
};

}  // namespace fixtures
