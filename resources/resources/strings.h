// The module's string table: the Finnish texts of PNAppt.fae, loaded by id with LoadStringA.
// It holds the format description, the field names of the field map, the no-subject text
// and the value texts of priority, show-time-as and sensitivity. Texts are Windows-1252
// bytes, each at most 255 characters (they are loaded into 256-byte buffers).
// The table is registered once with the Win32 layer; moduleInstance() gives the instance
// handle that LoadStringA needs.
#pragma once

#include <cstdint>
#include <span>

#include "win32/hosting.h"

namespace resources {

// String ids. The names follow the texts' meaning; the numbers are fixed by the module.
inline constexpr std::uint32_t kFormatDescription = 2;  // "Norvex Planora Tapaamiset"

// Field names of the field map.
inline constexpr std::uint32_t kFieldSubject = 3;
inline constexpr std::uint32_t kFieldStartDate = 5;
inline constexpr std::uint32_t kFieldStartTime = 6;
inline constexpr std::uint32_t kFieldEndDate = 7;
inline constexpr std::uint32_t kFieldEndTime = 8;
inline constexpr std::uint32_t kFieldAllDay = 9;
inline constexpr std::uint32_t kFieldLocation = 10;
inline constexpr std::uint32_t kFieldDescription = 11;
inline constexpr std::uint32_t kFieldReminderDate = 14;
inline constexpr std::uint32_t kFieldReminderTime = 15;
inline constexpr std::uint32_t kFieldReminderSwitch = 16;
inline constexpr std::uint32_t kFieldPriority = 20;
inline constexpr std::uint32_t kFieldShowTimeAs = 21;
inline constexpr std::uint32_t kFieldCategories = 30;
inline constexpr std::uint32_t kFieldPrivate = 33;
inline constexpr std::uint32_t kFieldMileage = 34;
inline constexpr std::uint32_t kFieldBilling = 35;
inline constexpr std::uint32_t kFieldRequiredAttendees = 36;
inline constexpr std::uint32_t kFieldRequiredAttendeeIds = 37;
inline constexpr std::uint32_t kFieldOptionalAttendees = 38;
inline constexpr std::uint32_t kFieldOptionalAttendeeIds = 39;
inline constexpr std::uint32_t kFieldResources = 40;
inline constexpr std::uint32_t kFieldResourceIds = 41;
inline constexpr std::uint32_t kFieldOrganiser = 42;
inline constexpr std::uint32_t kFieldOrganiserIds = 43;
inline constexpr std::uint32_t kFieldRequiredAttendeeState = 44;
inline constexpr std::uint32_t kFieldOptionalAttendeeState = 45;
inline constexpr std::uint32_t kFieldResourceState = 46;
inline constexpr std::uint32_t kFieldOrganiserState = 47;
inline constexpr std::uint32_t kFieldSensitivity = 68;
inline constexpr std::uint32_t kFieldTimeZone = 1003;  // internal time-zone field

// Subject given to an imported appointment that has none.
inline constexpr std::uint32_t kNoSubject = 48;  // "<Ei aihetta>"

// Priority texts.
inline constexpr std::uint32_t kPriorityHigh = 50;    // "Suuri"
inline constexpr std::uint32_t kPriorityNormal = 51;  // "Normaali"
inline constexpr std::uint32_t kPriorityLow = 52;     // "Pieni"

// Show-time-as texts.
inline constexpr std::uint32_t kShowTentative = 59;    // "Alustava"
inline constexpr std::uint32_t kShowFree = 60;         // "Vapaa"
inline constexpr std::uint32_t kShowBusy = 61;         // "Varattu"
inline constexpr std::uint32_t kShowOutOfOffice = 62;  // "Poissa"
inline constexpr std::uint32_t kShowNone = 63;         // "Ei mitään"

// Sensitivity texts.
inline constexpr std::uint32_t kSensitivityPersonal = 64;      // "Henkilökohtainen"
inline constexpr std::uint32_t kSensitivityPrivate = 65;       // "Yksityinen"
inline constexpr std::uint32_t kSensitivityConfidential = 66;  // "Luottamuksellinen"
inline constexpr std::uint32_t kSensitivityNormal = 67;        // "Normaali"

// Longest text LoadStringA may deliver into the converter's 256-byte buffers.
inline constexpr std::size_t kMaxTextLength = 255;

// The whole table, in id order. The texts are static and NUL-terminated.
std::span<const win32::StringResource> table();

// Registers the table with the Win32 layer on the first call (thread-safe) and returns the
// instance handle to pass to LoadStringA. Every call returns the same handle.
HINSTANCE moduleInstance();

}  // namespace resources
