// The JSON form of a MAPI item: raw properties (named ones by property set
// and id or name), recipients, and attachments with embedded messages, nested
// to any depth up to kMaxNesting. mapitool's `create` and `dump --json` speak
// it, and the tests and fixtures of other modules build Outlook-shaped items
// (a recurring appointment with its exception attachments) from it. The form
// is described in platform/mapi/tool/README.md. Works over the public MAPI
// interfaces only, so any store of libmapi32 can be written and read.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mapi/mapi.h"

namespace mapi::itemjson {

// Keys keep the order they were written in, so dumps read like their input.
using Json = nlohmann::ordered_json;

// Items, attachments and embedded messages nest at most this deep.
inline constexpr int kMaxNesting = 16;

// The outcome of a call: S_OK, or the MAPI result of the failing call (or
// MAPI_E_INVALID_PARAMETER for a malformed JSON form) and a message naming
// the place in the JSON ("attachments[0].message.properties[2]: ...").
struct Status {
  HRESULT hr = S_OK;
  std::string message;
  bool ok() const { return hr == S_OK; }
};

// ---- Items -------------------------------------------------------------------

// Writes item into msg: its properties, its recipients (added to those msg
// has) and its attachments (each created, its embedded message written and
// saved into it, then the attachment saved into msg). msg itself is not
// saved: the caller's SaveChanges commits everything at once, and a caller
// that releases msg unsaved leaves nothing in the store. Named properties
// are created in msg's store when they are new. On failure msg holds part
// of the item and should be released unsaved.
Status WriteItem(IMessage* msg, const Json& item);

// A new message in folder written from item and saved. *entryId (optional)
// gets the bytes of the saved message's PR_ENTRYID; it is untouched on failure,
// and nothing is left in the store then.
Status CreateItem(IMAPIFolder* folder, const Json& item, std::string* entryId = nullptr);

struct ReadOptions {
  // Also the properties that the store computes or that name the object
  // (PR_ENTRYID, PR_RECORD_KEY, PR_OBJECT_TYPE, PR_MESSAGE_SIZE, ...), which
  // WriteItem cannot set. Off, the result can be written back into a store.
  bool computed = false;
  // Each named property also carries "localTag", the tag this store gave
  // it (for reading only; WriteItem ignores it).
  bool localTags = false;
};

// The JSON form of msg with its recipients and attachments (embedded
// messages nested). On failure out is left as far as it was built.
Status ReadItem(IMessage* msg, Json& out, const ReadOptions& options = {});

// ---- Properties ----------------------------------------------------------------

// One property entry of the JSON form for value, a property of obj (whose
// GetNamesFromIDs names a named property). PT_ERROR and PT_OBJECT values
// give an entry with "error" or "object" instead of "value".
Status PropertyToJson(IMAPIProp* obj, const SPropValue& value, Json& out, const ReadOptions& options = {});

// The item as JSON text: one property entry a line, the structure around
// them indented (what `mapitool dump --json` prints).
std::string FormatItem(const Json& item);

// ---- Names and texts used by the form --------------------------------------------

// Texts between UTF-8 and the ANSI code page of the Win32 layer (what
// PT_STRING8 values and folder names hold); nullopt when the text has no
// faithful form in the other encoding.
std::optional<std::string> AnsiFromUtf8(std::string_view utf8);
std::optional<std::string> Utf8FromAnsi(std::string_view ansi);

// "PR_SUBJECT" for the tags of mapi/tags.h, else null.
const char* TagName(ULONG tag);
// The tag of a name TagName gives, or of "0x0037001E".
std::optional<ULONG> TagFromText(std::string_view text);
// "PT_STRING8"; "0x1234" for a type without a name.
std::string TypeName(ULONG type);
// A type by its name ("PT_MV_BINARY") or in hexadecimal ("0x0102").
std::optional<ULONG> TypeFromText(std::string_view text);
// "PSETID_Appointment" for the well-known sets, else the GUID text.
std::string PropSetName(const GUID& guid);
// A well-known set's name or a GUID text.
std::optional<GUID> PropSetFromText(std::string_view text);
// "{00062002-0000-0000-C000-000000000046}"; the braces are optional on input.
std::string GuidText(const GUID& guid);
std::optional<GUID> GuidFromText(std::string_view text);
// Upper-case hexadecimal, two digits a byte; FromHex takes either case and
// refuses odd lengths and other characters.
std::string HexText(const void* data, std::size_t size);
std::optional<std::string> BytesFromHex(std::string_view hex);
// UTC file times as "2024-03-01T09:00:00Z", with ".fffffff" when the time
// has a fraction of a second. FileTimeFromText also takes a number of
// 100-ns ticks since 1601 as text.
std::string FileTimeText(const FILETIME& ft);
std::optional<FILETIME> FileTimeFromText(std::string_view text);

}  // namespace mapi::itemjson
