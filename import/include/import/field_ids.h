// The field numbers, host field identifiers and named-property ids that the
// import path looks up in a record's working field map. Field numbers are the
// descriptors' `index` (the number the host asks by); named ids are the ids
// that the map's unresolved slots carry before ResolveNamedProperties.
#pragma once

#include <cstdint>

namespace pnimport {

// Field numbers (index).
enum FieldIndex : std::int16_t {
  kFieldRepeatBlock = 1,
  kFieldExceptionBlock = 2,
  kFieldSubject = 3,
  kFieldLocation = 4,
  kFieldDescription = 5,
  kFieldAllDay = 6,
  kFieldStartDate = 7,
  kFieldStartTime = 8,
  kFieldEndDate = 9,
  kFieldEndTime = 10,
  kFieldPriority = 11,
  kFieldCategories = 12,
  kFieldReminderDate = 13,
  kFieldReminderTime = 14,
  kFieldReminderSwitch = 15,
  kFieldShowTimeAs = 16,
  kFieldPrivate = 17,
  kFieldSensitivity = 20,
  kFieldRequiredNames = 21,
  kFieldRequiredIds = 22,
  kFieldOptionalNames = 23,
  kFieldOptionalIds = 24,
  kFieldResourceNames = 25,
  kFieldResourceIds = 26,
  kFieldOrganiserNames = 27,
  kFieldOrganiserIds = 28,
  kFieldRequiredStates = 29,
  kFieldOptionalStates = 30,
  kFieldResourceStates = 31,
  kFieldOrganiserStates = 32,
  kFieldReplyDate = 33,
  kFieldReplyTime = 34,
  kFieldMeetingState = 35,
  kFieldGlobalObjectId = 36,
  kFieldTimeZone = 37,
};

// Host field identifiers looked up by fieldId.
inline constexpr std::int16_t kFieldIdSubject = 2003;
inline constexpr std::int16_t kFieldIdDescription = 2010;

// Named-property ids of the map's slots.
enum NameId : std::uint32_t {
  kNameBusyStatus = 0x8205,
  kNameLocation = 0x8208,
  kNameStart = 0x820D,
  kNameEnd = 0x820E,
  kNameAllDay = 0x8215,
  kNameRecurrence = 0x8216,
  kNameAppointmentState = 0x8217,
  kNameResponseStatus = 0x8218,
  kNameReplyTime = 0x8220,
  kNameRecurring = 0x8223,
  kNameInvited = 0x8229,
  kNameRecurrenceType = 0x8231,
  kNamePatternText = 0x8232,
  kNameTimeZoneStruct = 0x8233,
  kNameClipStart = 0x8235,
  kNameClipEnd = 0x8236,
  kNameReminderDelta = 0x8501,
  kNameReminderTime = 0x8502,
  kNameReminderSet = 0x8503,
  kNameCommonStart = 0x8516,
  kNameCommonEnd = 0x8517,
  kNameGlobalObjectId = 0x0003,
  kNameTimeZone = 0x000C,
};

}  // namespace pnimport
