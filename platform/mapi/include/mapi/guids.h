// Interface identifiers of the MAPI interfaces and the well-known property
// sets. All are documented public values; they are constants here so that
// callers compare them by value (operator== of GUID).
#pragma once

#include "mapi/types.h"

namespace mapi_guid_detail {
// The OLE form {xxxxxxxx-0000-0000-C000-000000000046} of MAPI's interfaces.
constexpr GUID ole(DWORD data1, WORD data2 = 0, WORD data3 = 0) {
  // Only the leading fields vary; the last eight bytes are fixed and are stored in the order the
  // text form prints them. For example, ole(0x00020307) yields
  // {00020307-0000-0000-C000-000000000046}.
  return GUID{data1, data2, data3, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}
}  // namespace mapi_guid_detail

// Zero in data1 does not make this the all-zero GUID, because the C0...46 tail is still there.
// Being inline, each constant is one object program-wide, so its address can be passed as an
// LPCIID.
inline constexpr IID IID_IUnknown = mapi_guid_detail::ole(0x00000000);
inline constexpr IID IID_IStream = mapi_guid_detail::ole(0x0000000C);
inline constexpr IID IID_IStorage = mapi_guid_detail::ole(0x0000000B);
// From here data1 runs without gaps from 0x00020300 to 0x0002030E. Callers and objects must agree
// on these values, so none may be renumbered.
inline constexpr IID IID_IMAPISession = mapi_guid_detail::ole(0x00020300);
inline constexpr IID IID_IMAPITable = mapi_guid_detail::ole(0x00020301);
inline constexpr IID IID_IMAPIAdviseSink = mapi_guid_detail::ole(0x00020302);
inline constexpr IID IID_IMAPIProp = mapi_guid_detail::ole(0x00020303);
inline constexpr IID IID_IProfSect = mapi_guid_detail::ole(0x00020304);
inline constexpr IID IID_IMAPIStatus = mapi_guid_detail::ole(0x00020305);
inline constexpr IID IID_IMsgStore = mapi_guid_detail::ole(0x00020306);
inline constexpr IID IID_IMessage = mapi_guid_detail::ole(0x00020307);
// Goes with the class IAttach, whose name is shorter than its identifier's.
inline constexpr IID IID_IAttachment = mapi_guid_detail::ole(0x00020308);
inline constexpr IID IID_IAddrBook = mapi_guid_detail::ole(0x00020309);
inline constexpr IID IID_IMailUser = mapi_guid_detail::ole(0x0002030A);
inline constexpr IID IID_IMAPIContainer = mapi_guid_detail::ole(0x0002030B);
inline constexpr IID IID_IMAPIFolder = mapi_guid_detail::ole(0x0002030C);
inline constexpr IID IID_IABContainer = mapi_guid_detail::ole(0x0002030D);
inline constexpr IID IID_IDistList = mapi_guid_detail::ole(0x0002030E);

// Property sets of named properties.
inline constexpr GUID PS_MAPI = mapi_guid_detail::ole(0x00020328);
inline constexpr GUID PS_PUBLIC_STRINGS = mapi_guid_detail::ole(0x00020329);
// A property set is part of a named property's identity: the same id or string under another set
// is a different name to GetIDsFromNames.
inline constexpr GUID PSETID_Appointment = mapi_guid_detail::ole(0x00062002);
inline constexpr GUID PSETID_Task = mapi_guid_detail::ole(0x00062003);
inline constexpr GUID PSETID_Address = mapi_guid_detail::ole(0x00062004);
inline constexpr GUID PSETID_Common = mapi_guid_detail::ole(0x00062008);
inline constexpr GUID PSETID_Log = mapi_guid_detail::ole(0x0006200A);
inline constexpr GUID PSETID_Note = mapi_guid_detail::ole(0x0006200E);
// Spelled out in full because its last eight bytes differ from the tail that ole() supplies.
inline constexpr GUID PSETID_Meeting = {0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};
