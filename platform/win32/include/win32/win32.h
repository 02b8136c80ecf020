// The subset of the Win32 API that the converter, the MAPI layer and the host
// use, under its Win32 names, implemented for Linux by the shared library
// `win32`. One copy of the library lives in a process, so every module sees
// the same global-memory handles and the same per-thread last error.
// Declarations are written from the documented behaviour of each call; the
// extensions of our own (handlers, injection, settings) are in win32/hosting.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of the API functions: stdcall on a 32-bit x86 target,
// the platform default elsewhere.
#if defined(__i386__)
#define W32_CALL __attribute__((stdcall))
#else
#define W32_CALL
#endif

// Symbols of the API are exported from the shared library; everything else
// in it is hidden.
#define W32_API __attribute__((visibility("default")))

extern "C" {

// ---- Basic types (sizes as on Windows: LONG and DWORD are 32 bits) ---------

typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef std::int32_t BOOL;
typedef unsigned int UINT;
typedef int INT;
typedef std::int16_t SHORT;
typedef std::uint16_t USHORT;
typedef char CHAR;
typedef char16_t WCHAR;  // one UTF-16 code unit
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef std::size_t SIZE_T;
typedef std::uintptr_t ULONG_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t UINT_PTR;

typedef BYTE* LPBYTE;
typedef WORD* LPWORD;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* LPCCH;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* LPCWCH;
typedef void* LPVOID;
typedef const void* LPCVOID;

typedef void* HANDLE;
typedef HANDLE HGLOBAL;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct HWND__* HWND;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
// A generic function pointer, cast to the real type by the caller. Declared
// returning void (not INT_PTR) so that the cast is warning-free with
// -Wcast-function-type.
typedef void(W32_CALL* FARPROC)();

// ---- Structures --------------------------------------------------------------

// A calendar reading: wDayOfWeek 0 = Sunday .. 6 = Saturday.
typedef struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;  // 1..12
  WORD wDayOfWeek;
  WORD wDay;  // 1..31
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME, *PSYSTEMTIME;

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, low half first.
typedef struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME, *PFILETIME;

// The machine's zone in rule form. UTC = local + Bias + StandardBias (or
// DaylightBias). StandardDate is the local moment (in daylight time) when
// daylight time ends, DaylightDate the local moment (in standard time) when
// it begins. With wYear 0 a date is a yearly rule: wMonth, wDayOfWeek
// (0 = Sunday), wDay = occurrence 1..5 (5 = last), wHour:wMinute:wSecond.
// DaylightDate.wMonth 0 means the zone has no daylight time. 172 bytes.
typedef struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION;

static_assert(sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(FILETIME) == 8);
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);

// ---- Constants ---------------------------------------------------------------

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Error codes (GetLastError, registry results).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;          // registry key or value missing
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;          // freed, foreign or null handle
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;      // bad date, bad flags, bad sizes
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;   // output buffer too small
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;         // LoadLibraryA found no library
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;        // GetProcAddress found no export
constexpr DWORD ERROR_MORE_DATA = 234;             // registry value larger than buffer
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;  // LoadStringA: no such string
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;   // invalid input with MB_ERR_INVALID_CHARS
constexpr DWORD ERROR_NOT_LOCKED = 158;            // GlobalUnlock of an unlocked block
constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// Global memory.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;
constexpr UINT GMEM_DISCARDED = 0x4000;
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
constexpr UINT GMEM_INVALID_HANDLE = 0x8000;       // GlobalFlags of a bad handle
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// GetTimeZoneInformation results.
constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;          // the zone has no daylight time
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// Registry.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(ULONG_PTR{0x80000000});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(ULONG_PTR{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(ULONG_PTR{0x80000002});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(ULONG_PTR{0x80000003});
inline const HKEY HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(ULONG_PTR{0x80000005});
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Message boxes: button sets, icons, modality and answers.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONSTOP = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Code pages and conversion flags.
constexpr UINT CP_ACP = 0;        // the configured ANSI code page
constexpr UINT CP_OEMCP = 1;      // treated as the ANSI code page
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_COMPOSITE = 0x00000002;
constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
constexpr DWORD WC_DEFAULTCHAR = 0x00000040;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// ---- Functions ---------------------------------------------------------------

// Per-thread last error.
W32_API DWORD W32_CALL GetLastError();
W32_API void W32_CALL SetLastError(DWORD dwErrCode);

// Global memory. A handle is an opaque token, never the block's address.
// GlobalAlloc: null on failure (last error set). Both GMEM_FIXED and
// GMEM_MOVEABLE give a handle that must be locked to reach the bytes.
W32_API HGLOBAL W32_CALL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Address of the block and one more lock; null for a bad handle
// (ERROR_INVALID_HANDLE). A zero-size block locks to null.
W32_API LPVOID W32_CALL GlobalLock(HGLOBAL hMem);
// One lock fewer. TRUE while still locked; FALSE when the count reached 0
// (last error NO_ERROR), was already 0 (ERROR_NOT_LOCKED) or the handle is bad
// (ERROR_INVALID_HANDLE).
W32_API BOOL W32_CALL GlobalUnlock(HGLOBAL hMem);
// New size (bytes kept up to the smaller size; GMEM_ZEROINIT zeroes growth).
// The data may move; the handle stays the same. Null on failure, the block
// unchanged. GMEM_MODIFY changes flags only.
W32_API HGLOBAL W32_CALL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// Null on success; the handle itself on failure (ERROR_INVALID_HANDLE).
// Freeing a locked block frees it.
W32_API HGLOBAL W32_CALL GlobalFree(HGLOBAL hMem);
// Size in bytes; 0 for a bad handle (ERROR_INVALID_HANDLE).
W32_API SIZE_T W32_CALL GlobalSize(HGLOBAL hMem);
// Lock count in the low byte, GMEM_DISCARDED; GMEM_INVALID_HANDLE for a bad handle.
W32_API UINT W32_CALL GlobalFlags(HGLOBAL hMem);

// Time. Gregorian calendar from 1601-01-01 to 30827-12-31.
// SystemTimeToFileTime: FALSE with ERROR_INVALID_PARAMETER for an impossible
// reading (month 0 or 13, day 0 or beyond the month, hour 24, minute 60,
// second 60, milliseconds 1000, year < 1601 or > 30827); wDayOfWeek is ignored.
W32_API BOOL W32_CALL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// Fills every member, wDayOfWeek included; FALSE (ERROR_INVALID_PARAMETER)
// for a value of 2^63 or more.
W32_API BOOL W32_CALL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
W32_API void W32_CALL GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
W32_API void W32_CALL GetSystemTime(LPSYSTEMTIME lpSystemTime);
// Now in the machine's zone (or the zone set by win32::setTimeZone).
W32_API void W32_CALL GetLocalTime(LPSYSTEMTIME lpSystemTime);
// TIME_ZONE_ID_UNKNOWN (no daylight time), _STANDARD or _DAYLIGHT for now.
// A zone that cannot be read is UTC, as the C library takes it;
// TIME_ZONE_ID_INVALID only for a null pointer.
W32_API DWORD W32_CALL GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);

// Registry, read only, over the file named by the settings (win32/hosting.h).
// Results are error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_MORE_DATA).
W32_API LSTATUS W32_CALL RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                       PHKEY phkResult);
// lpData null: only *lpcbData (size) and *lpType are filled. Buffer too small:
// ERROR_MORE_DATA with the needed size in *lpcbData.
W32_API LSTATUS W32_CALL RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
W32_API LSTATUS W32_CALL RegCloseKey(HKEY hKey);

// String table of a module registered with win32::registerStringTable.
// Copies at most cchBufferMax - 1 bytes and a NUL; returns the bytes copied
// without the NUL, 0 when the instance or id is unknown (the buffer then holds
// an empty string when cchBufferMax > 0).
W32_API int W32_CALL LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// Code pages: CP_ACP (the configured ANSI code page, 1252 by default),
// 1252 exactly as Windows maps it, CP_UTF8, others through iconv.
// cbMultiByte / cchWideChar -1: the input is NUL-terminated and the NUL is
// converted too. Output size 0: returns the size needed. Too small:
// 0 with ERROR_INSUFFICIENT_BUFFER.
W32_API int W32_CALL MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                         LPWSTR lpWideCharStr, int cchWideChar);
// *lpUsedDefaultChar (if given) is set TRUE when some character could not be
// represented and was replaced by lpDefaultChar (or "?").
W32_API int W32_CALL WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                         LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                         LPBOOL lpUsedDefaultChar);
W32_API UINT W32_CALL GetACP();
// Whether a byte opens a double-byte character in the code page
// (932, 936, 949, 950); never for single-byte pages.
W32_API BOOL W32_CALL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
W32_API BOOL W32_CALL IsDBCSLeadByte(BYTE TestChar);

// User interface, through the handlers of win32/hosting.h.
// Returns the answer (IDOK, IDABORT, IDRETRY, IDIGNORE, ...).
W32_API int W32_CALL MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
W32_API void W32_CALL DebugBreak();

// Libraries by Windows name ("KOLDRA.DLL"), through the library map of the
// settings; an absolute path is loaded as it is. Nothing is ever loaded from
// the current directory. Null with ERROR_MOD_NOT_FOUND when the name is not
// mapped or the library cannot be loaded. Each LoadLibraryA takes a reference
// that FreeLibrary drops.
W32_API HMODULE W32_CALL LoadLibraryA(LPCSTR lpLibFileName);
// Null with ERROR_PROC_NOT_FOUND when the export is missing.
W32_API FARPROC W32_CALL GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
W32_API BOOL W32_CALL FreeLibrary(HMODULE hLibModule);

}  // extern "C"
