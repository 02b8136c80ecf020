// MAPI's basic types and structures: GUIDs, binaries, property values, tag
// arrays, row sets, address lists, restrictions and sort orders, entry ids
// and named-property names. Used by every caller of libmapi32; the layout of
// each structure is the documented one (pointer members take the target's
// pointer width). Memory for these structures is MAPI memory
// (MAPIAllocateBuffer/MAPIAllocateMore) whenever the library hands one out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/win32.h"

// Exported symbols of libmapi32; everything else in it is hidden.
#define MAPI_API __attribute__((visibility("default")))

typedef LONG HRESULT;
typedef LONG SCODE;
typedef ULONG_PTR BOOKMARK;

// Flexible arrays of the documented structures are declared with one element.
constexpr ULONG MAPI_DIM = 1;

typedef struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID, *LPGUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const IID* LPCIID;
typedef const IID& REFIID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

typedef union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *LPLARGE_INTEGER;

typedef union CURRENCY {
  struct {
    ULONG Lo;
    LONG Hi;
  } u;
  LONGLONG int64;
} CURRENCY;

// 16-byte identifier of a provider or store (PR_RECORD_KEY of a store).
typedef struct MAPIUID {
  BYTE ab[16];
} MAPIUID, *LPMAPIUID;

typedef struct ENTRYID {
  BYTE abFlags[4];
  BYTE ab[MAPI_DIM];
} ENTRYID, *LPENTRYID;

typedef struct SBinary {
  ULONG cb;
  LPBYTE lpb;
} SBinary, *LPSBinary;

// ---- Multi-valued arrays ---------------------------------------------------

typedef struct SShortArray { ULONG cValues; SHORT* lpi; } SShortArray;
typedef struct SLongArray { ULONG cValues; LONG* lpl; } SLongArray;
typedef struct SRealArray { ULONG cValues; float* lpflt; } SRealArray;
typedef struct SDoubleArray { ULONG cValues; double* lpdbl; } SDoubleArray;
typedef struct SCurrencyArray { ULONG cValues; CURRENCY* lpcur; } SCurrencyArray;
typedef struct SAppTimeArray { ULONG cValues; double* lpat; } SAppTimeArray;
typedef struct SDateTimeArray { ULONG cValues; FILETIME* lpft; } SDateTimeArray;
typedef struct SBinaryArray { ULONG cValues; SBinary* lpbin; } SBinaryArray;
typedef struct SLPSTRArray { ULONG cValues; LPSTR* lppszA; } SLPSTRArray;
typedef struct SWStringArray { ULONG cValues; LPWSTR* lppszW; } SWStringArray;
typedef struct SGuidArray { ULONG cValues; GUID* lpguid; } SGuidArray;
typedef struct SLargeIntegerArray { ULONG cValues; LARGE_INTEGER* lpli; } SLargeIntegerArray;

// A list of entry ids (IMAPIFolder::CopyMessages, DeleteMessages).
typedef SBinaryArray ENTRYLIST, *LPENTRYLIST;

// ---- Property values -------------------------------------------------------

// The value of one property; which member is valid follows the property
// type in the low 16 bits of ulPropTag (mapi/tags.h).
typedef union _PV {
  SHORT i;             // PT_SHORT
  LONG l;              // PT_LONG
  ULONG ul;            // PT_LONG
  float flt;           // PT_FLOAT
  double dbl;          // PT_DOUBLE
  USHORT b;            // PT_BOOLEAN
  CURRENCY cur;        // PT_CURRENCY
  double at;           // PT_APPTIME
  FILETIME ft;         // PT_SYSTIME
  LPSTR lpszA;         // PT_STRING8
  SBinary bin;         // PT_BINARY
  LPWSTR lpszW;        // PT_UNICODE
  LPGUID lpguid;       // PT_CLSID
  LARGE_INTEGER li;    // PT_I8
  SShortArray MVi;     // PT_MV_SHORT
  SLongArray MVl;      // PT_MV_LONG
  SRealArray MVflt;    // PT_MV_FLOAT
  SDoubleArray MVdbl;  // PT_MV_DOUBLE
  SCurrencyArray MVcur;
  SAppTimeArray MVat;
  SDateTimeArray MVft;     // PT_MV_SYSTIME
  SBinaryArray MVbin;      // PT_MV_BINARY
  SLPSTRArray MVszA;       // PT_MV_STRING8
  SWStringArray MVszW;     // PT_MV_UNICODE
  SGuidArray MVguid;       // PT_MV_CLSID
  SLargeIntegerArray MVli; // PT_MV_I8
  SCODE err;           // PT_ERROR: why the property has no value
  LONG x;              // PT_NULL, PT_OBJECT: no value
} _PV;

typedef struct SPropValue {
  ULONG ulPropTag;
  ULONG dwAlignPad;
  _PV Value;
} SPropValue, *LPSPropValue;

typedef struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[MAPI_DIM];
} SPropTagArray, *LPSPropTagArray;

// A tag array with room for N tags, for building one on the stack; pass it
// where an LPSPropTagArray is wanted with reinterpret_cast.
template <ULONG N>
struct SizedSPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[N];
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

typedef struct SPropProblem {
  ULONG ulIndex;    // index of the value in the caller's array
  ULONG ulPropTag;
  SCODE scode;
} SPropProblem, *LPSPropProblem;

typedef struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[MAPI_DIM];
} SPropProblemArray, *LPSPropProblemArray;

// ---- Rows and address lists ------------------------------------------------

typedef struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
} SRow, *LPSRow;

typedef struct SRowSet {
  ULONG cRows;
  SRow aRow[MAPI_DIM];
} SRowSet, *LPSRowSet;

typedef struct ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  LPSPropValue rgPropVals;
} ADRENTRY, *LPADRENTRY;

typedef struct ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[MAPI_DIM];
} ADRLIST, *LPADRLIST;

// ---- Restrictions ----------------------------------------------------------

typedef struct SRestriction SRestriction, *LPSRestriction;

typedef struct SAndRestriction { ULONG cRes; LPSRestriction lpRes; } SAndRestriction;
typedef struct SOrRestriction { ULONG cRes; LPSRestriction lpRes; } SOrRestriction;
typedef struct SNotRestriction { ULONG ulReserved; LPSRestriction lpRes; } SNotRestriction;
// ulFuzzyLevel: FL_FULLSTRING / FL_SUBSTRING / FL_PREFIX, or-ed with FL_IGNORECASE.
typedef struct SContentRestriction { ULONG ulFuzzyLevel; ULONG ulPropTag; LPSPropValue lpProp; } SContentRestriction;
// relBMR: BMR_EQZ (no bit of the mask set) or BMR_NEZ.
typedef struct SBitMaskRestriction { ULONG relBMR; ULONG ulPropTag; ULONG ulMask; } SBitMaskRestriction;
// relop: RELOP_LT .. RELOP_NE; the row's value of ulPropTag compared to *lpProp.
typedef struct SPropertyRestriction { ULONG relop; ULONG ulPropTag; LPSPropValue lpProp; } SPropertyRestriction;
typedef struct SComparePropsRestriction { ULONG relop; ULONG ulPropTag1; ULONG ulPropTag2; } SComparePropsRestriction;
typedef struct SSizeRestriction { ULONG relop; ULONG ulPropTag; ULONG cb; } SSizeRestriction;
typedef struct SExistRestriction { ULONG ulReserved1; ULONG ulPropTag; ULONG ulReserved2; } SExistRestriction;
typedef struct SSubRestriction { ULONG ulSubObject; LPSRestriction lpRes; } SSubRestriction;
typedef struct SCommentRestriction { ULONG cValues; LPSRestriction lpRes; LPSPropValue lpProp; } SCommentRestriction;

struct SRestriction {
  ULONG rt;  // RES_AND .. RES_COMMENT
  union {
    SComparePropsRestriction resCompareProps;
    SAndRestriction resAnd;
    SOrRestriction resOr;
    SNotRestriction resNot;
    SContentRestriction resContent;
    SPropertyRestriction resProperty;
    SBitMaskRestriction resBitMask;
    SSizeRestriction resSize;
    SExistRestriction resExist;
    SSubRestriction resSub;
    SCommentRestriction resComment;
  } res;
};

// ---- Sort orders -----------------------------------------------------------

typedef struct SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;  // TBL_ASCEND / TBL_DESCEND
} SSortOrder, *LPSSortOrder;

typedef struct SSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;  // accepted; this provider sorts by category keys but shows no heading rows
  ULONG cExpanded;
  SSortOrder aSort[MAPI_DIM];
} SSortOrderSet, *LPSSortOrderSet;

template <ULONG N>
struct SizedSSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[N];
  LPSSortOrderSet get() { return reinterpret_cast<LPSSortOrderSet>(this); }
};

// ---- Named properties ------------------------------------------------------

// A property's name: a property set and either a number (MNID_ID) or a
// UTF-16 name (MNID_STRING).
typedef struct MAPINAMEID {
  LPGUID lpguid;
  ULONG ulKind;  // MNID_ID / MNID_STRING
  union {
    LONG lID;
    LPWSTR lpwstrName;
  } Kind;
} MAPINAMEID, *LPMAPINAMEID;

// ---- Miscellaneous ---------------------------------------------------------

typedef struct MAPIINIT_0 {
  ULONG ulVersion;  // MAPI_INIT_VERSION
  ULONG ulFlags;    // MAPI_MULTITHREAD_NOTIFICATIONS, ...
} MAPIINIT_0, *LPMAPIINIT_0;

typedef struct MAPIERROR {
  ULONG ulVersion;
  LPSTR lpszError;
  LPSTR lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
} MAPIERROR, *LPMAPIERROR;

// Notifications are never delivered by this provider; the type is declared
// so that the interfaces keep their documented signatures.
typedef struct NOTIFICATION NOTIFICATION, *LPNOTIFICATION;

// ---- Sizes of the variable-length structures -------------------------------

constexpr ULONG CbNewSPropTagArray(ULONG n) { return ULONG(offsetof(SPropTagArray, aulPropTag) + n * sizeof(ULONG)); }
constexpr ULONG CbNewSRowSet(ULONG n) { return ULONG(offsetof(SRowSet, aRow) + n * sizeof(SRow)); }
constexpr ULONG CbNewADRLIST(ULONG n) { return ULONG(offsetof(ADRLIST, aEntries) + n * sizeof(ADRENTRY)); }
constexpr ULONG CbNewSSortOrderSet(ULONG n) { return ULONG(offsetof(SSortOrderSet, aSort) + n * sizeof(SSortOrder)); }
constexpr ULONG CbNewSPropProblemArray(ULONG n) {
  return ULONG(offsetof(SPropProblemArray, aProblem) + n * sizeof(SPropProblem));
}
constexpr ULONG CbNewENTRYID(ULONG cb) { return ULONG(offsetof(ENTRYID, ab) + cb); }

