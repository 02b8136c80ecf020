// MAPI result codes. A negative HRESULT is a failure, zero is success and a
// positive value is a warning: the call did its work with a reservation the
// code names (MAPI_W_ERRORS_RETURNED: some values are PT_ERROR values).
#pragma once

#include "mapi/types.h"

constexpr HRESULT MAKE_MAPI_SCODE(ULONG severity, ULONG facility, ULONG code) {
  return HRESULT((severity << 31) | (facility << 16) | code);
}
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool HR_FAILED(HRESULT hr) { return hr < 0; }
constexpr bool HR_SUCCEEDED(HRESULT hr) { return hr >= 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT SUCCESS_SUCCESS = 0;

// Generic COM failures that MAPI shares.
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_POINTER = HRESULT(0x80004003);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);

constexpr HRESULT MAPI_E_CALL_FAILED = E_FAIL;                    // unspecified failure
constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = E_OUTOFMEMORY;       // an allocation failed
constexpr HRESULT MAPI_E_INVALID_PARAMETER = E_INVALIDARG;        // a null or malformed argument
constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = E_NOINTERFACE; // the object has no such interface
constexpr HRESULT MAPI_E_NO_ACCESS = E_ACCESSDENIED;              // read-only object or store file
constexpr HRESULT MAPI_E_NO_SUPPORT = HRESULT(0x80040102);        // the operation is not provided
constexpr HRESULT MAPI_E_BAD_CHARWIDTH = HRESULT(0x80040103);     // MAPI_UNICODE where 8-bit text is kept
constexpr HRESULT MAPI_E_STRING_TOO_LONG = HRESULT(0x80040105);
constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = HRESULT(0x80040106);     // a flag the method does not know
constexpr HRESULT MAPI_E_INVALID_ENTRYID = HRESULT(0x80040107);   // the bytes are not an entry id of ours
constexpr HRESULT MAPI_E_INVALID_OBJECT = HRESULT(0x80040108);    // the object was logged off or is unusable
constexpr HRESULT MAPI_E_OBJECT_CHANGED = HRESULT(0x80040109);    // saved by someone else since it was opened
constexpr HRESULT MAPI_E_OBJECT_DELETED = HRESULT(0x8004010A);    // deleted since it was opened
constexpr HRESULT MAPI_E_BUSY = HRESULT(0x8004010B);              // the store is locked by another writer
constexpr HRESULT MAPI_E_NOT_ENOUGH_DISK = HRESULT(0x8004010D);   // the disk is full
constexpr HRESULT MAPI_E_NOT_ENOUGH_RESOURCES = HRESULT(0x8004010E);
constexpr HRESULT MAPI_E_NOT_FOUND = HRESULT(0x8004010F);         // no such object, row or property
constexpr HRESULT MAPI_E_VERSION = HRESULT(0x80040110);           // a store file of another schema version
constexpr HRESULT MAPI_E_LOGON_FAILED = HRESULT(0x80040111);      // no such profile, or it cannot be read
constexpr HRESULT MAPI_E_SESSION_LIMIT = HRESULT(0x80040112);
constexpr HRESULT MAPI_E_USER_CANCEL = HRESULT(0x80040113);
constexpr HRESULT MAPI_E_UNABLE_TO_ABORT = HRESULT(0x80040114);
constexpr HRESULT MAPI_E_NETWORK_ERROR = HRESULT(0x80040115);
constexpr HRESULT MAPI_E_DISK_ERROR = HRESULT(0x80040116);        // an I/O error on the store file
constexpr HRESULT MAPI_E_TOO_COMPLEX = HRESULT(0x80040117);       // a restriction or sort this provider cannot do
constexpr HRESULT MAPI_E_BAD_COLUMN = HRESULT(0x80040118);
constexpr HRESULT MAPI_E_EXTENDED_ERROR = HRESULT(0x80040119);
constexpr HRESULT MAPI_E_COMPUTED = HRESULT(0x8004011A);          // the property is computed and read-only
constexpr HRESULT MAPI_E_CORRUPT_DATA = HRESULT(0x8004011B);
constexpr HRESULT MAPI_E_UNCONFIGURED = HRESULT(0x8004011C);
constexpr HRESULT MAPI_E_FAILONEPROVIDER = HRESULT(0x8004011D);
constexpr HRESULT MAPI_E_UNKNOWN_CPID = HRESULT(0x8004011E);
constexpr HRESULT MAPI_E_UNKNOWN_LCID = HRESULT(0x8004011F);
constexpr HRESULT MAPI_E_END_OF_SESSION = HRESULT(0x80040200);    // the session was logged off
constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = HRESULT(0x80040201);   // no store of the session owns the id
constexpr HRESULT MAPI_E_MISSING_REQUIRED_COLUMN = HRESULT(0x80040202);
constexpr HRESULT MAPI_E_BAD_VALUE = HRESULT(0x80040301);         // a value that its type cannot hold
constexpr HRESULT MAPI_E_INVALID_TYPE = HRESULT(0x80040302);      // a property type that is not known
constexpr HRESULT MAPI_E_TYPE_NO_SUPPORT = HRESULT(0x80040303);   // a known type this call does not take
constexpr HRESULT MAPI_E_UNEXPECTED_TYPE = HRESULT(0x80040304);   // value type differs from the tag's type
constexpr HRESULT MAPI_E_TOO_BIG = HRESULT(0x80040305);
constexpr HRESULT MAPI_E_DECLINE_COPY = HRESULT(0x80040306);
constexpr HRESULT MAPI_E_UNEXPECTED_ID = HRESULT(0x80040307);
constexpr HRESULT MAPI_E_UNABLE_TO_COMPLETE = HRESULT(0x80040400);
constexpr HRESULT MAPI_E_TIMEOUT = HRESULT(0x80040401);
constexpr HRESULT MAPI_E_TABLE_EMPTY = HRESULT(0x80040402);
constexpr HRESULT MAPI_E_TABLE_TOO_BIG = HRESULT(0x80040403);
constexpr HRESULT MAPI_E_INVALID_BOOKMARK = HRESULT(0x80040405);  // freed or unknown bookmark
constexpr HRESULT MAPI_E_WAIT = HRESULT(0x80040500);
constexpr HRESULT MAPI_E_CANCEL = HRESULT(0x80040501);
constexpr HRESULT MAPI_E_NOT_ME = HRESULT(0x80040502);
constexpr HRESULT MAPI_E_CORRUPT_STORE = HRESULT(0x80040600);     // the store file is damaged or not a store
constexpr HRESULT MAPI_E_NOT_IN_QUEUE = HRESULT(0x80040601);
constexpr HRESULT MAPI_E_NO_SUPPRESS = HRESULT(0x80040602);
constexpr HRESULT MAPI_E_COLLISION = HRESULT(0x80040604);         // a folder of that name exists
constexpr HRESULT MAPI_E_NOT_INITIALIZED = HRESULT(0x80040605);   // MAPIInitialize was not called
constexpr HRESULT MAPI_E_NON_STANDARD = HRESULT(0x80040606);
constexpr HRESULT MAPI_E_NO_RECIPIENTS = HRESULT(0x80040607);
constexpr HRESULT MAPI_E_SUBMITTED = HRESULT(0x80040608);
constexpr HRESULT MAPI_E_HAS_FOLDERS = HRESULT(0x80040609);
constexpr HRESULT MAPI_E_HAS_MESSAGES = HRESULT(0x8004060A);
constexpr HRESULT MAPI_E_FOLDER_CYCLE = HRESULT(0x8004060B);      // a folder moved below itself
constexpr HRESULT MAPI_E_AMBIGUOUS_RECIP = HRESULT(0x80040700);

constexpr HRESULT MAPI_W_NO_SERVICE = HRESULT(0x00040203);
constexpr HRESULT MAPI_W_ERRORS_RETURNED = HRESULT(0x00040380);   // some values are PT_ERROR values
constexpr HRESULT MAPI_W_POSITION_CHANGED = HRESULT(0x00040481);  // the bookmarked row is gone
constexpr HRESULT MAPI_W_APPROX_COUNT = HRESULT(0x00040482);
constexpr HRESULT MAPI_W_CANCEL_MESSAGE = HRESULT(0x00040580);
constexpr HRESULT MAPI_W_PARTIAL_COMPLETION = HRESULT(0x00040680); // some of the entries were not processed
