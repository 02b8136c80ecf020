// Session and zone at initialisation (see session.h).
#include "session.h"

#include <cstring>

#include "store/cpn_error.h"

namespace converter {

namespace {

void openSessionOrThrow(IMAPISession** session) {
  MAPIINIT_0 init{};
  init.ulVersion = MAPI_INIT_VERSION;
  init.ulFlags = MAPI_MULTITHREAD_NOTIFICATIONS;
  if (HRESULT hr = MAPIInitialize(&init); hr != S_OK) throwMapi(hr);
  if (HRESULT hr = MAPILogonEx(0, nullptr, nullptr, kLogonFlags, session); hr != S_OK) {
    *session = nullptr;
    // This must come before the throw: OpenSession turns the error into -1 with a null session,
    // and CloseSession returns early on null, so nothing later would balance MAPIInitialize.
    MAPIUninitialize();
    throwMapi(hr);
  }
}

bool daylightAdjustmentDisabled() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTimeZoneKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = REG_NONE;
  // A value longer than four bytes makes the query fail and counts as not disabled.
  const LSTATUS status =
      RegQueryValueExA(key, kDisableDaylightValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && value != 0;
}

}  // namespace

std::int16_t OpenSession(IMAPISession** session) {
  *session = nullptr;
  try {
    openSessionOrThrow(session);
    return 0;
  } catch (const CPNError&) {
    // A failed logon is not reported: the entry points go on without a session.
    return -1;
  }
}

std::int16_t CloseSession(IMAPISession* session) {
  if (!session) return 0;
  // The session has to be logged off and released while MAPI is still initialised, so
  // MAPIUninitialize comes last.
  session->Logoff(0, 0, 0);
  session->Release();
  MAPIUninitialize();
  return 0;
}

TIME_ZONE_INFORMATION readMachineTimeZone() {
  TIME_ZONE_INFORMATION zone;
  std::memset(&zone, 0, sizeof zone);
  GetTimeZoneInformation(&zone);
  // With Bias -60, StandardBias 0 and DaylightBias -60, the summer total changes from -120 to -60
  // minutes, the same as in winter.
  if (daylightAdjustmentDisabled()) zone.DaylightBias = zone.StandardBias;
  return zone;
}

}  // namespace converter
