// Named properties of the field map: the property set that a numeric name id belongs
// to, and the name the store is asked for. CalendarFolder::ResolveNamedProperties
// (store/calendar_folder.h) uses them to turn the map's named slots into complete tags
// for the open folder's store with one GetIDsFromNames call.
//
// Property set by name id (rules tried in order):
//   0x0003, 0x000C          PSETID_Meeting
//   0x8000..0x80FF          PSETID_Address      0x8100..0x81FF  PSETID_Task
//   0x8200..0x82FF          PSETID_Appointment  0x8300..0x83FF  {00062006-...-46}
//   0x8400..0x84FF          {00062005-...-46}   0x8500..0x85FF  PSETID_Common
//   0x8600..0x86FF          {00062009-...-46}   0x8700..0x87FF  PSETID_Log
//   0x8800..0x88FF          {0006200B-...-46}   0x8900..0x89FF  PS_MAPI
//   0x8B00..0x8BFF          PSETID_Note         0x8C00..0x8CFF  PSETID_Meeting
//   0x8D00..0x8DFF          {00062013-...-46}   0x8F00..0x8FFF  {00062014-...-46}
//   0x3A00..0x3BFE, 0x3001  PSETID_Address
//   anything else           PS_MAPI
// The name id kNameIdKeywords (store/field_descriptor.h) is the string name "Keywords"
// in PS_PUBLIC_STRINGS instead.
#pragma once

#include "mapi/types.h"

// The property set of a numeric name id, by the table above.
const GUID& PropertySetForNameId(ULONG nameId);
