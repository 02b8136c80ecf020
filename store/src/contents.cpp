// The items of an open calendar folder: walking the contents table (FetchItem),
// creating an item (CreateItem), finding items equal in given values
// (FindMatchingItems) and moving them to the deleted-items folder (DeleteItems).
#include <cstring>

#include "mapi/mapi.h"
#include "mapi_ptr.h"
#include "store/calendar_folder.h"
#include "store/cpn_error.h"

using store_detail::allocateBuffer;
using mapi::Buffer;
using mapi::RowSet;

namespace {

// Target row of a position code, or -1 with *refuse set when the move leaves the
// table without changing currentRow (previous before row 0, next after the last row).
std::int32_t targetRow(std::int32_t position, std::int32_t currentRow, std::int32_t rowCount,
                       bool* refuse) {
  *refuse = false;
  switch (position) {
    case PositionPrevious:
      *refuse = currentRow - 1 < 0;
      return currentRow - 1;
    case PositionNext:
      *refuse = currentRow + 1 >= rowCount;
      return currentRow + 1;
    case PositionLast:
      return rowCount - 1;
    default:
      return position;
  }
}

}  // namespace

std::int16_t CalendarFolder::FetchItem(std::int32_t position, IMessage** item,
                                       std::int16_t* percentDone) {
  if (item == nullptr || percentDone == nullptr) throwMapi(MAPI_E_INVALID_PARAMETER);
  *item = nullptr;
  bool refuse = false;
  const std::int32_t target = targetRow(position, currentRow_, rowCount_, &refuse);
  if (refuse) return kResultNoRecord;
  currentRow_ = target;
  if (target >= rowCount_ || target < 0) return kResultNoRecord;

  checkMapi(contentsTable_->SeekRow(BOOKMARK_BEGINNING, target, nullptr));
  RowSet rows;
  checkMapi(contentsTable_->QueryRows(1, 0, rows.put()));
  std::int16_t result = kResultNoRecord;
  if (rows.get() != nullptr && rows->cRows == 1 && rows->aRow[0].cValues >= 1 &&
      PROP_TYPE(rows->aRow[0].lpProps[0].ulPropTag) == PT_BINARY) {
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    ULONG objType = 0;
    IUnknown* unk = nullptr;
    checkMapi(contentsFolder_->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr,
                                         MAPI_BEST_ACCESS, &objType, &unk));
    if (unk != nullptr && objType != MAPI_MESSAGE) {
      unk->Release();
      throwMapi(MAPI_E_INVALID_ENTRYID);
    }
    if (unk != nullptr) {
      *item = static_cast<IMessage*>(unk);
      result = 0;
    }
  }
  *percentDone = std::int16_t(std::int64_t(target) * 100 / rowCount_);
  return result;
}

std::int16_t CalendarFolder::CreateItem(IMessage** item, const char* messageClassText) {
  if (item == nullptr || messageClassText == nullptr) throwMapi(MAPI_E_INVALID_PARAMETER);
  if (hostHelper_ != nullptr) {
    // The helper makes the item and gives it its class.
    return hostCreateMessage(hostHelper_, contentsFolder_, messageClassText, item) != S_OK ? -1 : 0;
  }
  if (contentsFolder_ == nullptr) throwMapi(MAPI_E_INVALID_PARAMETER);
  *item = nullptr;
  const HRESULT created = checkMapi(contentsFolder_->CreateMessage(nullptr, 0, item));
  if (*item == nullptr) throwMapi(MAPI_E_NOT_FOUND);

  std::strncpy(messageClass_, messageClassText, sizeof(messageClass_) - 1);
  messageClass_[sizeof(messageClass_) - 1] = '\0';
  SPropValue messageClass{};
  messageClass.ulPropTag = PR_MESSAGE_CLASS;
  messageClass.Value.lpszA = messageClass_;
  const HRESULT set = (*item)->SetProps(1, &messageClass, nullptr);
  if (set < 0) {
    // The caller never sees an item of a failed call, so it is dropped here.
    (*item)->Release();
    *item = nullptr;
    throwMapi(set);
  }
  return created > 0 ? -1 : 0;
}

void FreeFoundItems(ENTRYLIST* found, FoundRows* rows) {
  if (rows != nullptr) {
    for (ULONG i = 0; i < rows->count; ++i) MAPIFreeBuffer(rows->rows[i].lpProps);
    MAPIFreeBuffer(rows);
  }
  if (found == nullptr) return;
  MAPIFreeBuffer(found->lpbin);
  found->lpbin = nullptr;
  found->cValues = 0;
}

namespace {

// What FindMatchingItems has allocated so far; freed unless the search completes.
struct MatchResult {
  ENTRYLIST* found;
  FoundRows* rows = nullptr;
  bool kept = false;

  ~MatchResult() {
    if (!kept) FreeFoundItems(found, rows);
  }
};

}  // namespace

int CalendarFolder::FindMatchingItems(SPropValue** values, int count, ENTRYLIST* found,
                                      std::int16_t anyOf, FoundRows** foundRows) {
  if (count <= 0) return 0;
  if (values == nullptr || *values == nullptr || found == nullptr || foundRows == nullptr ||
      count > kMaxMatchValues || contentsTable_ == nullptr)
    throwMapi(MAPI_E_INVALID_PARAMETER);
  const SPropValue* props = *values;

  found->cValues = 0;
  found->lpbin = allocateBuffer<SBinary>(sizeof(SBinary) * kMaxMatches);
  MatchResult result{found};

  SizedSPropTagArray<kMaxMatches> columns{};
  columns.cValues = ULONG(count + 1);
  columns.aulPropTag[0] = PR_ENTRYID;
  for (int i = 0; i < count; ++i) columns.aulPropTag[i + 1] = props[i].ulPropTag;
  checkMapi(contentsTable_->SetColumns(columns.get(), 0));

  SRestriction terms[kMaxMatchValues];
  for (int i = 0; i < count; ++i) {
    terms[i].rt = RES_PROPERTY;
    terms[i].res.resProperty.relop = RELOP_EQ;
    terms[i].res.resProperty.ulPropTag = props[i].ulPropTag;
    terms[i].res.resProperty.lpProp = const_cast<SPropValue*>(&props[i]);
  }
  SRestriction all{};
  all.rt = anyOf != 0 ? RES_OR : RES_AND;
  all.res.resAnd.cRes = ULONG(count);  // resOr has the same layout
  all.res.resAnd.lpRes = terms;

  ULONG rowCount = 0;
  checkMapi(contentsTable_->GetRowCount(0, &rowCount));
  checkMapi(contentsTable_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));

  int matched = 0;
  while (matched < kMaxMatches) {
    // FindRow failing (MAPI_E_NOT_FOUND: no further match) is the end of the search.
    if (contentsTable_->FindRow(&all, BOOKMARK_CURRENT, 0) < 0) break;
    if (result.rows == nullptr) {
      result.rows = allocateBuffer<FoundRows>(sizeof(FoundRows));
      result.rows->count = 0;
    }
    SRowSet* rows = nullptr;
    checkMapi(contentsTable_->QueryRows(1, 0, &rows));
    if (rows == nullptr) break;
    if (rows->cRows != 1) {
      FreeProws(rows);
      break;
    }
    const SRow row = rows->aRow[0];
    MAPIFreeBuffer(rows);  // the outer block only; the row's values are kept
    if (row.cValues < 1 || row.lpProps == nullptr ||
        PROP_TYPE(row.lpProps[0].ulPropTag) != PT_BINARY) {
      MAPIFreeBuffer(row.lpProps);  // a row without an entry identifier cannot be listed
      continue;
    }
    result.rows->rows[matched] = row;
    result.rows->count = ULONG(matched + 1);
    found->lpbin[matched] = row.lpProps[0].Value.bin;
    ++matched;
  }

  found->cValues = ULONG(matched);
  if (result.rows == nullptr) {
    // No match: the list stays allocated for the caller, the rows pointer untouched.
    result.kept = true;
    return 0;
  }
  if (matched == 0) {
    MAPIFreeBuffer(result.rows);
    result.rows = nullptr;
    result.kept = true;
    return 0;
  }
  *foundRows = result.rows;
  result.kept = true;
  return 1;
}

int CalendarFolder::DeleteItems(ENTRYLIST* found) {
  if (found == nullptr || contentsFolder_ == nullptr) throwMapi(MAPI_E_INVALID_PARAMETER);
  // Opening either yields the folder or throws, so items are always moved, never
  // deleted outright.
  if (deletedItemsFolder_ == nullptr) OpenDeletedItemsFolder();
  checkMapi(contentsFolder_->CopyMessages(found, nullptr, deletedItemsFolder_, 0, nullptr,
                                          MESSAGE_MOVE));
  return 1;
}
