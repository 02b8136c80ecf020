// The vocabulary of the converter's field map: the value-type codes of a
// descriptor's public part, the host's field identifiers, the field numbers
// (descriptor index) and the named-property ids that the map's unresolved slots
// carry. The map, the export and import paths and the host all name fields with
// these. Plain constants without dependencies, so the host's record stream can
// use them on their own; field_descriptor.h includes this header.
#pragma once

#include <cstdint>

// Value types of the public part (dataType; encodings are those of the host
// record exchange).
inline constexpr std::int16_t kTypeText = 1;
inline constexpr std::int16_t kTypeDate = 2;
inline constexpr std::int16_t kTypeTime = 3;
inline constexpr std::int16_t kTypeChoice = 4;
inline constexpr std::int16_t kTypeTimeZone = 5;        // internal time-zone field
inline constexpr std::int16_t kTypeSwitch = 8;          // yes/no
inline constexpr std::int16_t kTypeRepeatBlock = 10;
inline constexpr std::int16_t kTypeExceptionBlock = 11;
inline constexpr std::int16_t kTypeEntryIdList = 14;
inline constexpr std::int16_t kTypeTextList = 15;

// Host field identifiers (fieldId), part of the host protocol. The meeting-state
// field (index 35) has none (0).
inline constexpr std::int16_t kFieldIdSubject = 2003;
inline constexpr std::int16_t kFieldIdStartDate = 2004;
inline constexpr std::int16_t kFieldIdStartTime = 2005;
inline constexpr std::int16_t kFieldIdEndDate = 2006;
inline constexpr std::int16_t kFieldIdEndTime = 2007;
inline constexpr std::int16_t kFieldIdDescription = 2010;
inline constexpr std::int16_t kFieldIdLocation = 2011;
inline constexpr std::int16_t kFieldIdPriority = 2012;
inline constexpr std::int16_t kFieldIdSensitivity = 2014;
inline constexpr std::int16_t kFieldIdAllDay = 2015;
inline constexpr std::int16_t kFieldIdShowTimeAs = 2021;
inline constexpr std::int16_t kFieldIdCategories = 2022;
inline constexpr std::int16_t kFieldIdPrivate = 2023;
inline constexpr std::int16_t kFieldIdOrganiserNames = 2024;
inline constexpr std::int16_t kFieldIdRequiredNames = 2025;
inline constexpr std::int16_t kFieldIdOptionalNames = 2026;
inline constexpr std::int16_t kFieldIdResourceNames = 2027;
inline constexpr std::int16_t kFieldIdOrganiserIds = 2028;
inline constexpr std::int16_t kFieldIdRequiredIds = 2029;
inline constexpr std::int16_t kFieldIdOptionalIds = 2030;
inline constexpr std::int16_t kFieldIdResourceIds = 2031;
inline constexpr std::int16_t kFieldIdOrganiserStates = 2032;
inline constexpr std::int16_t kFieldIdRequiredStates = 2033;
inline constexpr std::int16_t kFieldIdOptionalStates = 2034;
inline constexpr std::int16_t kFieldIdResourceStates = 2035;
inline constexpr std::int16_t kFieldIdReplyDate = 2039;
inline constexpr std::int16_t kFieldIdReplyTime = 2040;
inline constexpr std::int16_t kFieldIdGlobalObjectId = 2041;
inline constexpr std::int16_t kFieldIdTimeZone = 2042;
inline constexpr std::int16_t kFieldIdRepeatBlock = 2101;
inline constexpr std::int16_t kFieldIdExceptionBlock = 2102;
inline constexpr std::int16_t kFieldIdReminderDate = 2201;
inline constexpr std::int16_t kFieldIdReminderTime = 2202;
inline constexpr std::int16_t kFieldIdReminderSwitch = 2207;
inline constexpr std::int16_t kFieldIdBilling = 3026;
inline constexpr std::int16_t kFieldIdMileage = 3027;

// Field numbers (index): the number the host asks a field by, with sub 0.
inline constexpr std::int16_t kIndexRepeatBlock = 1;
inline constexpr std::int16_t kIndexExceptionBlock = 2;
inline constexpr std::int16_t kIndexSubject = 3;
inline constexpr std::int16_t kIndexLocation = 4;
inline constexpr std::int16_t kIndexDescription = 5;
inline constexpr std::int16_t kIndexAllDay = 6;
inline constexpr std::int16_t kIndexStartDate = 7;
inline constexpr std::int16_t kIndexStartTime = 8;
inline constexpr std::int16_t kIndexEndDate = 9;
inline constexpr std::int16_t kIndexEndTime = 10;
inline constexpr std::int16_t kIndexPriority = 11;
inline constexpr std::int16_t kIndexCategories = 12;
inline constexpr std::int16_t kIndexReminderDate = 13;
inline constexpr std::int16_t kIndexReminderTime = 14;
inline constexpr std::int16_t kIndexReminderSwitch = 15;
inline constexpr std::int16_t kIndexShowTimeAs = 16;
inline constexpr std::int16_t kIndexPrivate = 17;
inline constexpr std::int16_t kIndexBilling = 18;
inline constexpr std::int16_t kIndexMileage = 19;
inline constexpr std::int16_t kIndexSensitivity = 20;
inline constexpr std::int16_t kIndexRequiredNames = 21;
inline constexpr std::int16_t kIndexRequiredIds = 22;
inline constexpr std::int16_t kIndexOptionalNames = 23;
inline constexpr std::int16_t kIndexOptionalIds = 24;
inline constexpr std::int16_t kIndexResourceNames = 25;
inline constexpr std::int16_t kIndexResourceIds = 26;
inline constexpr std::int16_t kIndexOrganiserNames = 27;
inline constexpr std::int16_t kIndexOrganiserIds = 28;
inline constexpr std::int16_t kIndexRequiredStates = 29;
inline constexpr std::int16_t kIndexOptionalStates = 30;
inline constexpr std::int16_t kIndexResourceStates = 31;
inline constexpr std::int16_t kIndexOrganiserStates = 32;
inline constexpr std::int16_t kIndexReplyDate = 33;
inline constexpr std::int16_t kIndexReplyTime = 34;
inline constexpr std::int16_t kIndexMeetingState = 35;
inline constexpr std::int16_t kIndexGlobalObjectId = 36;
inline constexpr std::int16_t kIndexTimeZone = 37;

// Named-property ids of the map's slots (PSETID_Appointment and PSETID_Common,
// except the two of the meeting property set), and the id that stands for the
// string-named property "Keywords" (PS_PUBLIC_STRINGS).
inline constexpr std::uint32_t kNameIdBusyStatus = 0x8205;
inline constexpr std::uint32_t kNameIdLocation = 0x8208;
inline constexpr std::uint32_t kNameIdStart = 0x820D;
inline constexpr std::uint32_t kNameIdEnd = 0x820E;
inline constexpr std::uint32_t kNameIdAllDay = 0x8215;
inline constexpr std::uint32_t kNameIdRecurrence = 0x8216;
inline constexpr std::uint32_t kNameIdAppointmentState = 0x8217;
inline constexpr std::uint32_t kNameIdResponseStatus = 0x8218;
inline constexpr std::uint32_t kNameIdReplyTime = 0x8220;
inline constexpr std::uint32_t kNameIdRecurring = 0x8223;
inline constexpr std::uint32_t kNameIdInvited = 0x8229;
inline constexpr std::uint32_t kNameIdRecurrenceType = 0x8231;
inline constexpr std::uint32_t kNameIdPatternText = 0x8232;
inline constexpr std::uint32_t kNameIdTimeZoneStruct = 0x8233;
inline constexpr std::uint32_t kNameIdClipStart = 0x8235;
inline constexpr std::uint32_t kNameIdClipEnd = 0x8236;
inline constexpr std::uint32_t kNameIdReminderDelta = 0x8501;
inline constexpr std::uint32_t kNameIdReminderTime = 0x8502;
inline constexpr std::uint32_t kNameIdReminderSet = 0x8503;
inline constexpr std::uint32_t kNameIdCommonStart = 0x8516;
inline constexpr std::uint32_t kNameIdCommonEnd = 0x8517;
inline constexpr std::uint32_t kNameIdMileage = 0x8534;
inline constexpr std::uint32_t kNameIdBilling = 0x8535;
inline constexpr std::uint32_t kNameIdGlobalObjectId = 0x0003;  // meeting property set
inline constexpr std::uint32_t kNameIdTimeZone = 0x000C;        // meeting property set
inline constexpr std::uint32_t kNameIdKeywords = 0x9000;
