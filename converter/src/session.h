// The converter's own MAPI session and the machine's time zone as the
// converter reads them at initialisation. initializeFAE opens a session when
// the host gives none; recognizeFileFAE opens one of its own for the check;
// termination closes a session only when the converter opened it.
#pragma once

#include <cstdint>

#include "mapi/mapi.h"
#include "win32/win32.h"

namespace converter {

// MAPILogonEx flags: MAPI_NO_MAIL | MAPI_USE_DEFAULT | MAPI_EXTENDED |
// MAPI_EXPLICIT_PROFILE | MAPI_LOGON_UI.
inline constexpr ULONG kLogonFlags = 0x8071;

// Where the daylight rule is read (HKEY_LOCAL_MACHINE).
inline constexpr char kTimeZoneKey[] = "System\\CurrentControlSet\\Control\\TimeZoneInformation";
inline constexpr char kDisableDaylightValue[] = "DisableAutoDaylightTimeSet";

// MAPIInitialize (multithread notifications) and MAPILogonEx on the default
// profile. Returns 0 with the session in *session, or -1 with *session null
// when either step failed; a failed logon undoes its MAPIInitialize, so MAPI
// stays initialised exactly as long as the session lives. Never throws.
std::int16_t OpenSession(IMAPISession** session);

// Logoff(0, 0, 0), Release and MAPIUninitialize for a session that
// OpenSession opened. A null session has nothing to close: MAPI was not left
// initialised for it. Returns 0.
std::int16_t CloseSession(IMAPISession* session);

// The machine's zone (GetTimeZoneInformation) after the daylight rule: when
// the registry value DisableAutoDaylightTimeSet is there and non-zero, the
// DaylightBias is set to the StandardBias, so local times never carry a
// daylight shift. A missing key or value, or any registry failure, counts as 0.
TIME_ZONE_INFORMATION readMachineTimeZone();

}  // namespace converter
