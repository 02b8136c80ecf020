// The records, callbacks, result codes and entry points shared between the
// converter module PNAppt.fae and the host conversion manager that loads it.
// The host includes this header (CMake target pnappt_host_api) and reaches the
// converter only through what is declared here; the converter fills and reads
// the members named below and never touches the bytes marked host-owned.
//
// Lifecycle, as the host drives it (one call at a time, one thread):
//   getFormatListFAE / getFormatDescFAE / getDefaultFileFAE   at any time
//   initializeFAE                                             once, first
//   recognizeFileFAE                                          optional
//   export: openFileForMapFAE (or openFileFAE), getMapInfoFAE, [putMapInfoFAE],
//           getRecordFAE until 501, closeFileFAE
//   import: openFileFAE, getMapInfoFAE, putMapInfoFAE, putRecordFAE per record,
//           closeFileFAE
//   terminateFAE (or abortFAE)                                once, last
//
// Layouts. Records without pointers are byte-exact on every target. Records
// with pointers keep these offsets on a 32-bit target; on a 64-bit target the
// members keep their order, each pointer widens to 8 bytes and is naturally
// aligned, and the members after it move accordingly (static_asserts below pin
// both layouts). Offsets in bytes, little-endian; "32-bit | 64-bit".
//
//   samINSTDef        0..11 host-owned | 12 | 16 settingsHandle (MemHandle)
//                     size 16 | 24
//   HostSettings      0 hostValueA int16, 2 hostValueB int16, 4 importMode int16,
//                     6..7 host-owned, 8 storeHelper (HostStoreHelper*)
//                     size 12 | 16
//   FileSpec          0..31 host-owned, 32 session (IMAPISession*),
//                     36 | 40 host-owned (4 bytes), 40 | 48 folderText (char*)
//                     size 44 | 56
//   FormatEntry       184 bytes, no pointers (table at the struct)
//   MapInfo           32 bytes, no pointers (table at the struct)
//   RecognizeRequest  0 spec (FileSpec*), 4 | 8 formatCode, 8 | 12 recognised
//                     size 12 | 16
//   RecordRequest     0 sink (FieldSinkProc), 4 | 8 requestType int16,
//                     6 | 10 recordNumber int16, 8 | 12 host-owned (2 bytes),
//                     10 | 14 progress int16; size 12 | 16
//   FieldValue        0 index, 2 sub, 4 fieldId, 6 dataType, 8 word8, 10 word10,
//                     12 present, 14 reserved (int16 each), 16 length int32,
//                     20..31 zero, 32 data (pointer), 36 | 40 reserved int32
//                     size 40 | 48
//   ErrorReport       qvsync/errorreport.h (48 | 56 bytes)
//   field descriptor  the 172-byte public part handed to MapEntryProc:
//                     store/field_descriptor.h
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvsync/errorreport.h"      // ErrorReport, QV_HOSTCALL
#include "qvutil/qvmemw32.h"         // MemHandle
#include "store/field_descriptor.h"  // FieldDescriptor: its first 172 bytes are the public part
#include "store/host_helper.h"       // HostStoreHelper (includes the MAPI interfaces: IMAPISession)

// The calling convention of every call between host and converter: the entry
// points and the host's callbacks. stdcall on 32-bit Windows, the platform's C
// convention elsewhere. It is the error channel's convention, so there is one
// definition for all of them.
#define PNAPPT_CALL QV_HOSTCALL

// Marks the entry points as the module's exports. On ELF targets the module
// is built with hidden visibility and a version script; on Windows the
// module's .def file names the exports, so the marker is empty there.
#if defined(_WIN32)
#define PNAPPT_ENTRY
#else
#define PNAPPT_ENTRY __attribute__((visibility("default")))
#endif

// ---- Result codes ------------------------------------------------------------

// Every entry point returns one of these 16-bit signed results.
inline constexpr std::int16_t kFaeOk = 0;               // success
inline constexpr std::int16_t kFaeMapiFailed = 350;     // a MAPI call failed (see the error report)
inline constexpr std::int16_t kFaeNotRecognised = 405;  // the folder is not one this converter handles
inline constexpr std::int16_t kFaeNoDescription = 423;  // the format description string is missing or empty
inline constexpr std::int16_t kFaeFolderNotFound = -43; // the requested folder was not found
inline constexpr std::int16_t kFaeNoRecord = 501;       // no record at the requested position (end of table)

// Results of the host's callbacks.
inline constexpr std::int16_t kHostFieldOk = 0;         // the host returned a field value
inline constexpr std::int16_t kHostNoField = 502;       // the host has no such field, or the iteration is over

// Results inside the import path (never returned by an entry point).
inline constexpr std::int16_t kImportRejected = -6;      // the host's record was rejected
inline constexpr std::int16_t kImportModifiedOccurrence = -2;  // the entry is also an appointment of its own
inline constexpr std::int16_t kImportNoField = -1;       // the value belongs to no field

// The longest folder text (path or hexadecimal entry identifier) that the
// converter accepts; a longer text is refused, never cut to another folder.
inline constexpr std::size_t kFolderTextLimit = 255;

// ---- Host records ------------------------------------------------------------

// The host's instance record; the converter reads settingsHandle only.
struct samINSTDef {
  std::uint8_t hostOwned0[12];
  MemHandle settingsHandle;  // block holding the host's HostSettings; the host owns and frees it
};

// The host's settings block (behind samINSTDef::settingsHandle). It lives in
// a handle block, whose payload starts 4 bytes into the allocation, so the
// record asks for no more than 4-byte alignment (same offsets as natural
// alignment; the pointer is then read without assuming 8-byte alignment).
#pragma pack(push, 4)
struct HostSettings {
  std::int16_t hostValueA;    // written by initializeFAE from its third argument
  std::int16_t hostValueB;    // written by initializeFAE from its fourth argument
  std::int16_t importMode;    // written by putMapInfoFAE: 1 replace, 3 skip existing, other add
  std::uint8_t hostOwned0[2];
  HostStoreHelper* storeHelper;  // optional; null when the host has none; never released by the converter
};
#pragma pack(pop)

// Names the folder ("file") to work on.
struct FileSpec {
  std::uint8_t hostOwned0[32];
  IMAPISession* session;  // the host's session, or null; the converter never logs it off
  std::uint8_t hostOwned1[4];
  char* folderText;  // NUL-terminated: a path "Store\Folder\..." or, with a HostStoreHelper, hex entry id
};

// One entry of the host's FormatList block (a growing handle block of these).
//   off  size  value
//     0    4   creator code 'QRVN' (first character in the high byte)
//     4    4   type code 'Ves ' (same packing), repeated at 8 and 12
//    16    4   1
//    20    4   35
//    24   96   zero
//   120   64   format name, NUL-terminated: "NX Ves Appointments"
struct FormatEntry {
  std::uint32_t creator;
  std::uint32_t type1;
  std::uint32_t type2;
  std::uint32_t type3;
  std::uint32_t one;
  std::uint32_t thirtyFive;
  std::uint8_t zero[96];
  char name[64];
};

// The host's map record (getMapInfoFAE, putMapInfoFAE); 16-bit members.
//   off  member       written by getMapInfoFAE
//     0  host-owned   -
//     2  word2        0
//     4  word4        0
//     6  word6        255
//     8  word8        0
//    10  word10       0
//    12  host-owned   -
//    14  word14       7
//    16  word16       1
//    18  word18       0
//    20  host-owned   (10 bytes)
//    30  importMode   read by putMapInfoFAE
struct MapInfo {
  std::uint8_t hostOwned0[2];
  std::int16_t word2;
  std::int16_t word4;
  std::int16_t word6;
  std::int16_t word8;
  std::int16_t word10;
  std::uint8_t hostOwned1[2];
  std::int16_t word14;
  std::int16_t word16;
  std::int16_t word18;
  std::uint8_t hostOwned2[10];
  std::int16_t importMode;
};

// recognizeFileFAE's request.
struct RecognizeRequest {
  FileSpec* spec;
  std::uint32_t formatCode;  // written when recognised: 'Ves ' (first character in the high byte)
  std::uint32_t recognised;  // written when recognised: 1
};

// One field value crossing between converter and host (see the encodings in
// pnappt/exchange.h). On export the converter owns the record and its data for
// the duration of the FieldSinkProc call; on import the host owns both.
struct FieldValue {
  std::int16_t index;     // field number of the descriptor
  std::int16_t sub;       // second key of the field (0 in this map)
  std::int16_t fieldId;   // the descriptor's host field identifier
  std::int16_t dataType;  // the descriptor's data type
  std::int16_t word8;     // copy of the descriptor's word at offset 8
  std::int16_t word10;    // copy of the descriptor's word at offset 10
  std::int16_t present;   // 1: a value is present
  std::int16_t reserved0;
  std::int32_t length;    // byte length of the value behind data
  std::uint8_t reserved1[12];
  const void* data;       // the value's bytes, encoded by dataType
  std::int32_t reserved2;
};

// ---- Callbacks ---------------------------------------------------------------

extern "C" {

// Receives one descriptor's 172-byte public part; the copy is the converter's
// and valid during the call only. The result is ignored.
typedef std::int16_t(PNAPPT_CALL* MapEntryProc)(const void* descriptorPublic);

// Export: receives one field value, valid during the call only. The result is ignored.
typedef std::int16_t(PNAPPT_CALL* FieldSinkProc)(const FieldValue* value);

// Import: stores the address of the host's value for field (index, sub) through
// answer and returns 0, or returns 502 when the record has no such field. With
// index 0 it returns the next field not yet returned by this iteration, and
// 502 when the iteration is over. zero is always 0. Each argument travels in a
// 32-bit slot on a 32-bit target.
typedef std::int16_t(PNAPPT_CALL* FieldSourceProc)(FieldValue** answer, std::int16_t index, std::int16_t sub,
                                                   std::int16_t zero);

}  // extern "C"

// The export request of getRecordFAE.
struct RecordRequest {
  FieldSinkProc sink;
  std::int16_t requestType;   // 1 first, 2 next, 3 previous, 4 last, 5 by number; other values = next
  std::int16_t recordNumber;  // type 5: 1-based record number; 0 or less = the first
  std::uint8_t hostOwned0[2];
  std::int16_t progress;      // written: percentage of the table passed; 100 when nothing was delivered
};

// ---- Entry points --------------------------------------------------------------
//
// Arguments of type HostArg are 32-bit values on a 32-bit target that the
// converter never reads (the host passes its instance record first). Each
// entry point is exported under this name and under the upper-case name in
// its comment; on 32-bit Windows the decorated names come from
// converter/PNAppt.def.

using HostArg = void*;

extern "C" {

// GETFORMATSFAE. Appends one FormatEntry to the host's FormatList and stores
// the (possibly moved) handle back through formatList. 0.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL getFormatListFAE(HostArg, HostArg, MemHandle* formatList);
// INITIALIZEFAE. Creates the instance state, logs on unless spec->session is
// given, locks the host's settings and writes host values A and B into them.
// 0; also 0 with a null session when the logon fails.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL initializeFAE(samINSTDef* instance, FileSpec* spec, std::int16_t hostValueA,
                                                    std::int16_t hostValueB);
// GETFORMATDESCFAE. Copies the format description (at most 255 characters and
// a NUL) into text (at least 256 bytes). 0, or 423 leaving text untouched.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL getFormatDescFAE(HostArg, HostArg, char* text, HostArg);
// GETDEFAULTFILEFAE. Writes the empty string into text. 0.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL getDefaultFileFAE(HostArg, HostArg, HostArg, HostArg, char* text, HostArg);
// RECOGNIZEFAE. Tests the folder of request->spec; writes formatCode and
// recognised only when it is this converter's. 0 or 405; 350 on a MAPI failure.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL recognizeFileFAE(HostArg, RecognizeRequest* request);
// OPENFILEFAE. Opens the folder, builds and resolves the field map, reads the
// user's identity. 0, -43 (after the "Could Not Find Requested Folder" box), 350.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL openFileFAE(HostArg, FileSpec* spec, HostArg);
// OPENFILEMAPFAE. Keeps the folder text for the first getRecordFAE and builds
// the field map. 0; 350 for a folder text longer than kFolderTextLimit.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL openFileForMapFAE(HostArg, FileSpec* spec);
// GETMAPINFOFAE. Fills info and hands each descriptor's public part to entry. 0.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL getMapInfoFAE(HostArg, MapEntryProc entry, MapInfo* info);
// PUTMAPINFOFAE. Stores info->importMode in the host's settings. 0.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL putMapInfoFAE(HostArg, HostArg, MapInfo* info);
// GETRECORDFAE. Delivers the next record (or exception entry) through
// request->sink. 0, 501 at the end, 350.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL getRecordFAE(HostArg, RecordRequest* request);
// PUTRECORDFAE. Pulls one record through source and saves it by the import mode. 0, 350.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL putRecordFAE(samINSTDef* instance, FieldSourceProc source);
// CLOSEFILEFAE. Closes the open folder, if any. 0, 350.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL closeFileFAE(HostArg, HostArg, HostArg);
// TERMINATEFAE. Releases the folder, identity, session (when the converter
// opened it), the settings lock and the instance state. 0.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL terminateFAE(samINSTDef* instance);
// ABORTFAE. Exactly terminateFAE.
PNAPPT_ENTRY std::int16_t PNAPPT_CALL abortFAE(samINSTDef* instance);

}  // extern "C"

// ---- Layout checks -------------------------------------------------------------

// Offsets of the pointer-carrying records for a target whose pointers are
// PointerSize bytes wide (see the table at the top).
template <std::size_t PointerSize>
struct HostRecordLayout {
  static constexpr std::size_t up(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }
  static constexpr std::size_t P = PointerSize;

  static constexpr std::size_t instSettingsHandle = up(12, P);
  static constexpr std::size_t instSize = up(instSettingsHandle + P, P);

  static constexpr std::size_t settingsStoreHelper = up(8, P);
  static constexpr std::size_t settingsSize = up(settingsStoreHelper + P, P);

  static constexpr std::size_t specSession = up(32, P);
  static constexpr std::size_t specHostOwned1 = specSession + P;
  static constexpr std::size_t specFolderText = up(specHostOwned1 + 4, P);
  static constexpr std::size_t specSize = up(specFolderText + P, P);

  static constexpr std::size_t recogFormatCode = P;
  static constexpr std::size_t recogRecognised = P + 4;
  static constexpr std::size_t recogSize = up(P + 8, P);

  static constexpr std::size_t recordRequestType = P;
  static constexpr std::size_t recordNumber = P + 2;
  static constexpr std::size_t recordProgress = P + 6;
  static constexpr std::size_t recordSize = up(P + 8, P);

  static constexpr std::size_t valueData = up(32, P);
  static constexpr std::size_t valueReserved2 = valueData + P;
  static constexpr std::size_t valueSize = up(valueReserved2 + 4, P);
};

// The layouts that the host's own code uses on a 32-bit target.
static_assert(HostRecordLayout<4>::instSettingsHandle == 12 && HostRecordLayout<4>::instSize == 16);
static_assert(HostRecordLayout<4>::settingsStoreHelper == 8 && HostRecordLayout<4>::settingsSize == 12);
static_assert(HostRecordLayout<4>::specSession == 32 && HostRecordLayout<4>::specFolderText == 40 &&
              HostRecordLayout<4>::specSize == 44);
static_assert(HostRecordLayout<4>::recogFormatCode == 4 && HostRecordLayout<4>::recogRecognised == 8 &&
              HostRecordLayout<4>::recogSize == 12);
static_assert(HostRecordLayout<4>::recordRequestType == 4 && HostRecordLayout<4>::recordNumber == 6 &&
              HostRecordLayout<4>::recordProgress == 10 && HostRecordLayout<4>::recordSize == 12);
static_assert(HostRecordLayout<4>::valueData == 32 && HostRecordLayout<4>::valueReserved2 == 36 &&
              HostRecordLayout<4>::valueSize == 40);
// The widened layouts of a 64-bit target.
static_assert(HostRecordLayout<8>::instSettingsHandle == 16 && HostRecordLayout<8>::instSize == 24);
static_assert(HostRecordLayout<8>::settingsStoreHelper == 8 && HostRecordLayout<8>::settingsSize == 16);
static_assert(HostRecordLayout<8>::specSession == 32 && HostRecordLayout<8>::specFolderText == 48 &&
              HostRecordLayout<8>::specSize == 56);
static_assert(HostRecordLayout<8>::recogFormatCode == 8 && HostRecordLayout<8>::recogRecognised == 12 &&
              HostRecordLayout<8>::recogSize == 16);
static_assert(HostRecordLayout<8>::recordRequestType == 8 && HostRecordLayout<8>::recordNumber == 10 &&
              HostRecordLayout<8>::recordProgress == 14 && HostRecordLayout<8>::recordSize == 16);
static_assert(HostRecordLayout<8>::valueData == 32 && HostRecordLayout<8>::valueReserved2 == 40 &&
              HostRecordLayout<8>::valueSize == 48);

// The records as compiled here match the layout for this target's pointers.
using HostRecordLayoutHere = HostRecordLayout<sizeof(void*)>;
static_assert(offsetof(samINSTDef, settingsHandle) == HostRecordLayoutHere::instSettingsHandle &&
              sizeof(samINSTDef) == HostRecordLayoutHere::instSize);
static_assert(offsetof(HostSettings, hostValueA) == 0 && offsetof(HostSettings, hostValueB) == 2 &&
              offsetof(HostSettings, importMode) == 4 &&
              offsetof(HostSettings, storeHelper) == HostRecordLayoutHere::settingsStoreHelper &&
              sizeof(HostSettings) == HostRecordLayoutHere::settingsSize && alignof(HostSettings) <= 4);
static_assert(offsetof(FileSpec, session) == HostRecordLayoutHere::specSession &&
              offsetof(FileSpec, hostOwned1) == HostRecordLayoutHere::specHostOwned1 &&
              offsetof(FileSpec, folderText) == HostRecordLayoutHere::specFolderText &&
              sizeof(FileSpec) == HostRecordLayoutHere::specSize);
static_assert(offsetof(RecognizeRequest, spec) == 0 &&
              offsetof(RecognizeRequest, formatCode) == HostRecordLayoutHere::recogFormatCode &&
              offsetof(RecognizeRequest, recognised) == HostRecordLayoutHere::recogRecognised &&
              sizeof(RecognizeRequest) == HostRecordLayoutHere::recogSize);
static_assert(offsetof(RecordRequest, sink) == 0 &&
              offsetof(RecordRequest, requestType) == HostRecordLayoutHere::recordRequestType &&
              offsetof(RecordRequest, recordNumber) == HostRecordLayoutHere::recordNumber &&
              offsetof(RecordRequest, progress) == HostRecordLayoutHere::recordProgress &&
              sizeof(RecordRequest) == HostRecordLayoutHere::recordSize);
static_assert(offsetof(FieldValue, index) == 0 && offsetof(FieldValue, sub) == 2 &&
              offsetof(FieldValue, fieldId) == 4 && offsetof(FieldValue, dataType) == 6 &&
              offsetof(FieldValue, word8) == 8 && offsetof(FieldValue, word10) == 10 &&
              offsetof(FieldValue, present) == 12 && offsetof(FieldValue, length) == 16 &&
              offsetof(FieldValue, reserved1) == 20 && offsetof(FieldValue, data) == HostRecordLayoutHere::valueData &&
              offsetof(FieldValue, reserved2) == HostRecordLayoutHere::valueReserved2 &&
              sizeof(FieldValue) == HostRecordLayoutHere::valueSize);

// Pointer-free records: the same bytes on every target.
static_assert(sizeof(FormatEntry) == 184 && offsetof(FormatEntry, one) == 16 &&
              offsetof(FormatEntry, thirtyFive) == 20 && offsetof(FormatEntry, zero) == 24 &&
              offsetof(FormatEntry, name) == 120);
static_assert(sizeof(MapInfo) == 32 && offsetof(MapInfo, word2) == 2 && offsetof(MapInfo, word6) == 6 &&
              offsetof(MapInfo, word10) == 10 && offsetof(MapInfo, word14) == 14 && offsetof(MapInfo, word18) == 18 &&
              offsetof(MapInfo, importMode) == 30);
