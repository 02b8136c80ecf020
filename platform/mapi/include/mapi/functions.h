// The MAPI functions of libmapi32: start-up and logon, MAPI memory and the
// small utilities. C linkage, as callers of MAPI32 expect.
#pragma once

#include "mapi/interfaces.h"
#include "mapi/types.h"

extern "C" {

typedef SCODE(W32_CALL ALLOCATEBUFFER)(ULONG cbSize, LPVOID* lppBuffer);
typedef SCODE(W32_CALL ALLOCATEMORE)(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
typedef ULONG(W32_CALL FREEBUFFER)(LPVOID lpBuffer);

// Starts MAPI for the process; calls nest and each needs a MAPIUninitialize.
// lpMapiInit may be null or point to a MAPIINIT_0 (ulVersion MAPI_INIT_VERSION).
MAPI_API HRESULT W32_CALL MAPIInitialize(LPVOID lpMapiInit);
MAPI_API void W32_CALL MAPIUninitialize();

// Opens a session on a profile: lpszProfileName, or the default profile with
// MAPI_USE_DEFAULT or a null/empty name. When no profile exists at all, the
// default profile is created first (one store "Personal Folders" with
// Calendar, Contacts, Tasks, Notes, Inbox and Deleted Items). The password
// is ignored. Results: S_OK and a session in *lppSession;
// MAPI_E_NOT_INITIALIZED before MAPIInitialize; MAPI_E_LOGON_FAILED when
// the profile is unknown or the profile file cannot be read.
MAPI_API HRESULT W32_CALL MAPILogonEx(ULONG_PTR ulUIParam, LPSTR lpszProfileName, LPSTR lpszPassword, ULONG flFlags,
                                      LPMAPISESSION* lppSession);

// MAPI memory. MAPIAllocateBuffer gives a block of cb bytes aligned for any
// value; MAPIAllocateMore gives a block linked to lpObject (a block from
// MAPIAllocateBuffer, or one linked to it), freed together with it.
// MAPIFreeBuffer(null) is a no-op; freeing a linked block alone does nothing.
// Failures: MAPI_E_NOT_ENOUGH_MEMORY, MAPI_E_INVALID_PARAMETER (null out-pointer).
MAPI_API SCODE W32_CALL MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer);
MAPI_API SCODE W32_CALL MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
MAPI_API ULONG W32_CALL MAPIFreeBuffer(LPVOID lpBuffer);

// Frees each row's lpProps and then the row set (null is a no-op).
MAPI_API void W32_CALL FreeProws(LPSRowSet lpRows);
// Frees each entry's rgPropVals and then the list (null is a no-op).
MAPI_API void W32_CALL FreePadrlist(LPADRLIST lpAdrList);

// Decodes the hexadecimal text lpsz (two digits a byte, either case) into
// lpb, which must hold strlen(lpsz) / 2 bytes. FALSE for odd length or a
// character that is not a hexadecimal digit (lpb may then be partly written).
MAPI_API BOOL W32_CALL FBinFromHex(LPSTR lpsz, LPBYTE lpb);
// Writes 2 * cb upper-case hexadecimal digits and a NUL to lpsz.
MAPI_API void W32_CALL HexFromBin(LPBYTE lpb, int cb, LPSTR lpsz);

// The first value in the array with this tag (PT_UNSPECIFIED in ulPropTag
// matches any type of the id), or null.
MAPI_API LPSPropValue W32_CALL PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag);
// One property through GetProps: S_OK and a MAPI buffer in *lppProp, or
// MAPI_E_NOT_FOUND when the object lacks it (nothing to free then).
MAPI_API HRESULT W32_CALL HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp);
MAPI_API HRESULT W32_CALL HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp);
// Deep copy of one value into lpDst; its strings, binaries and arrays are
// MAPIAllocateMore'd to lpvObject.
MAPI_API SCODE W32_CALL PropCopyMore(LPSPropValue lpSPropValueDest, LPSPropValue lpSPropValueSrc,
                                     ALLOCATEMORE* lpfAllocMore, LPVOID lpvObject);

}  // extern "C"
