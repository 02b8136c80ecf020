// Tables: the view is a vector of row keys and the cursor an index into it.
// A sorted or restricted view is computed once (Restrict, SortTable, or an
// outside change) and then kept current row by row as this process saves,
// moves and deletes; rows are read from the store only when asked for, so a
// walk over a large folder holds one row at a time.
#include "table.h"

#include <algorithm>
#include <cstring>

namespace mapi::detail {
namespace {

constexpr const char* kIface = "IMAPITable";
// Upper bound on cSorts. SortTable checks it before copying aSort, so a wild count from the caller
// is turned down before it sets the size of a read.
constexpr ULONG kMaxSorts = 64;

// The key as eight bytes, lowest byte first, whatever the byte order of the machine: key 258 gives
// 02 01 00 00 00 00 00 00. These bytes become PR_INSTANCE_KEY, so a row has the same instance key
// as long as its key stays the same, wherever sorting puts it.
std::string keyBytes(std::int64_t key) {
  std::string s(8, '\0');
  for (int k = 0; k < 8; ++k) s[size_t(k)] = char((std::uint64_t(key) >> (8 * k)) & 0xFF);
  return s;
}

// Both lists must be in ascending order, as the standard set algorithms require, and the result is
// ascending again so that it can go into the next call: {2, 5, 9} and {5, 7, 9} give {5, 9}.
std::vector<std::int64_t> intersect(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  std::vector<std::int64_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}
// Has the same ascending-order precondition as intersect. A key found in both lists comes out
// once, so a row matching two branches of an OR does not appear twice in the view.
std::vector<std::int64_t> unite(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  std::vector<std::int64_t> out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

// The view starts empty here. The make functions of the derived classes call rebuild before they
// hand the table out, because rebuild is virtual and needs the derived object fully constructed.
TableBase::TableBase(std::vector<ULONG> columns, ULONG tableType) : columns_(std::move(columns)), tableType_(tableType) {}

HRESULT TableBase::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  return makeMapiError(hResult, ulFlags, lppMAPIError);
}
HRESULT TableBase::Advise(ULONG, LPMAPIADVISESINK, ULONG*) { return MAPI_E_NO_SUPPORT; }
HRESULT TableBase::Unadvise(ULONG) { return MAPI_E_NO_SUPPORT; }

// The status is complete because Restrict and SortTable do their work before they return, even
// when TBL_ASYNC or TBL_BATCH is passed. WaitForCompletion answers the same way for the same
// reason.
HRESULT TableBase::GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) {
  if (HRESULT f = checkFault(kIface, "GetStatus")) return f;
  if (!lpulTableStatus || !lpulTableType) return MAPI_E_INVALID_PARAMETER;
  *lpulTableStatus = TBLSTAT_COMPLETE;
  *lpulTableType = tableType_;
  return S_OK;
}

// Changes just the columns that later rows carry. View, cursor and bookmarks stay as they are,
// since row selection and order do not depend on columns_. An empty column set is refused, and the
// old columns remain after any error.
HRESULT TableBase::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) {
  if (HRESULT f = checkFault(kIface, "SetColumns")) return f;
  if (!validTags(lpPropTagArray) || lpPropTagArray->cValues == 0) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~(TBL_ASYNC | TBL_BATCH)) return MAPI_E_UNKNOWN_FLAGS;
  columns_.assign(lpPropTagArray->aulPropTag, lpPropTagArray->aulPropTag + lpPropTagArray->cValues);
  return S_OK;
}

HRESULT TableBase::QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) {
  if (HRESULT f = checkFault(kIface, "QueryColumns")) return f;
  if (!lpPropTagArray) return MAPI_E_INVALID_PARAMETER;
  return tagsToArray((ulFlags & TBL_ALL_COLUMNS) ? allColumns() : columns_, lpPropTagArray);
}

HRESULT TableBase::GetRowCount(ULONG ulFlags, ULONG* lpulCount) {
  if (HRESULT f = checkFault(kIface, "GetRowCount")) return f;
  (void)ulFlags;
  if (!lpulCount) return MAPI_E_INVALID_PARAMETER;
  // A refresh may add or drop rows, so the count is taken after it. The methods that use view
  // positions follow the same order: refresh first, then read view_ or cursor_.
  if (HRESULT hr = refresh(); hr != S_OK) return hr;
  *lpulCount = ULONG(view_.size());
  return S_OK;
}

// Turns a bookmark into a position in the current view, so callers refresh first. The result lies
// in 0..view_.size(), where view_.size() means past the last row. moved tells the caller that a
// bookmarked row is no longer in the view and that the position is just the nearest substitute.
HRESULT TableBase::origin(BOOKMARK bk, size_t& pos, bool& moved) {
  moved = false;
  switch (bk) {
    case BOOKMARK_BEGINNING: pos = 0; return S_OK;
    case BOOKMARK_CURRENT: pos = std::min(cursor_, view_.size()); return S_OK;
    case BOOKMARK_END: pos = view_.size(); return S_OK;
    default: break;
  }
  auto it = bookmarks_.find(bk);
  if (it == bookmarks_.end()) return MAPI_E_INVALID_BOOKMARK;
  // A negative key marks a bookmark made past the last row. It follows the end of the view, even
  // after rows were added, and does not count as moved.
  if (it->second.key < 0) {
    pos = view_.size();
    return S_OK;
  }
  if (auto p = positionOf(it->second.key)) {
    pos = *p;
    return S_OK;
  }
  moved = true;  // the bookmarked row is gone: its old position
  pos = std::min(it->second.pos, view_.size());
  return S_OK;
}

HRESULT TableBase::SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) {
  if (HRESULT f = checkFault(kIface, "SeekRow")) return f;
  if (HRESULT hr = refresh(); hr != S_OK) return hr;
  size_t start = 0;
  bool moved = false;
  if (HRESULT hr = origin(bkOrigin, start, moved); hr != S_OK) return hr;
  // The sum is taken in 64 bits so that a large lRowCount cannot overflow, then clamped to the
  // view. With 10 rows, start 8 and lRowCount 5 the target is 13, clamped to 10, and the caller is
  // told that 2 rows were sought.
  std::int64_t target = std::int64_t(start) + lRowCount;
  target = std::clamp<std::int64_t>(target, 0, std::int64_t(view_.size()));
  cursor_ = size_t(target);
  if (lplRowsSought) *lplRowsSought = LONG(target - std::int64_t(start));
  return moved ? MAPI_W_POSITION_CHANGED : S_OK;
}

HRESULT TableBase::SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) {
  if (HRESULT f = checkFault(kIface, "SeekRowApprox")) return f;
  if (ulDenominator == 0 || ulNumerator > ulDenominator) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = refresh(); hr != S_OK) return hr;
  // The product is widened to 64 bits before the division, which rounds down: 1/3 of 10 rows is
  // position 3. Numerator equal to denominator puts the cursor past the last row.
  cursor_ = size_t(std::uint64_t(view_.size()) * ulNumerator / ulDenominator);
  return S_OK;
}

HRESULT TableBase::QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) {
  if (HRESULT f = checkFault(kIface, "QueryPosition")) return f;
  if (!lpulRow || !lpulNumerator || !lpulDenominator) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = refresh(); hr != S_OK) return hr;
  // A refresh can leave fewer rows than the cursor expects, so it is clamped before it is
  // reported. The denominator is at least 1, which makes the position of an empty table 0/1, a
  // fraction SeekRowApprox accepts.
  cursor_ = std::min(cursor_, view_.size());
  *lpulRow = ULONG(cursor_);
  *lpulNumerator = ULONG(cursor_);
  *lpulDenominator = ULONG(std::max<size_t>(view_.size(), 1));
  return S_OK;
}

// The default offers no shortcut: an unset out makes FindRow test the rows one after another.
// StoreTable overrides this with lookups in the store. An unset list differs from an empty one,
// which says that no row can match.
HRESULT TableBase::candidates(const Restriction&, std::optional<std::vector<std::int64_t>>& out, bool& exact) {
  out.reset();
  exact = false;
  return S_OK;
}

// Finds the first matching row from the origin and moves the cursor there; on failure the cursor
// stays. A forward search includes the row at the origin, a backward search starts with the row
// before it. From position 4, forward tests 4, 5, 6 and backward tests 3, 2, 1, 0.
HRESULT TableBase::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) {
  if (HRESULT f = checkFault(kIface, "FindRow")) return f;
  if (ulFlags & ~DIR_BACKWARD) return MAPI_E_UNKNOWN_FLAGS;
  Restriction r;
  if (HRESULT hr = copyRestriction(lpRestriction, r); hr != S_OK) return hr;
  if (HRESULT hr = refresh(); hr != S_OK) return hr;
  size_t start = 0;
  bool moved = false;
  if (HRESULT hr = origin(bkOrigin, start, moved); hr != S_OK) return hr;
  bool back = (ulFlags & DIR_BACKWARD) != 0;

  auto matches = [&](size_t pos, bool& yes) -> HRESULT {
    PropBag bag;
    HRESULT hr = row(view_[pos], bag);
    // A row deleted since the view was brought up to date counts as no match, so the search goes
    // on instead of failing.
    if (hr == MAPI_E_NOT_FOUND) {
      yes = false;
      return S_OK;
    }
    if (hr != S_OK) return hr;
    yes = evaluate(r, bag);
    return S_OK;
  };

  std::optional<std::vector<std::int64_t>> cand;
  bool exact = false;
  if (HRESULT hr = candidates(r, cand, exact); hr != S_OK) return hr;
  if (cand) {
    // Candidates come in key order and cover the whole parent, while the search must follow view
    // order. Keys outside the current view have no position and drop out, as do those on the wrong
    // side of the origin. Sorting the positions then makes the first hit the one nearest to the
    // origin.
    std::vector<size_t> positions;
    for (std::int64_t key : *cand)
      if (auto p = positionOf(key))
        if (back ? *p < start : *p >= start) positions.push_back(*p);
    std::sort(positions.begin(), positions.end());
    if (back) std::reverse(positions.begin(), positions.end());
    for (size_t p : positions) {
      // An exact list has already answered the restriction, so no row is read. Otherwise the list
      // may hold too many rows and each is evaluated until one matches.
      bool yes = exact;
      if (!exact)
        if (HRESULT hr = matches(p, yes); hr != S_OK) return hr;
      if (yes) {
        cursor_ = p;
        return S_OK;
      }
    }
    return MAPI_E_NOT_FOUND;
  }
  if (!back) {
    for (size_t p = start; p < view_.size(); ++p) {
      bool yes = false;
      if (HRESULT hr = matches(p, yes); hr != S_OK) return hr;
      if (yes) {
        cursor_ = p;
        return S_OK;
      }
    }
  } else {
    // The decrement inside the condition lets the loop end after position 0 without the unsigned
    // index wrapping into the body. With start 0 nothing is tested.
    for (size_t p = start; p-- > 0;) {
      bool yes = false;
      if (HRESULT hr = matches(p, yes); hr != S_OK) return hr;
      if (yes) {
        cursor_ = p;
        return S_OK;
      }
    }
  }
  return MAPI_E_NOT_FOUND;
}

// Replaces the restriction and computes the view again; a null restriction removes it and brings
// back all rows. If copying or rebuilding fails, the old restriction is put back and the error
// returned. The cursor goes to the first row on success.
HRESULT TableBase::Restrict(LPSRestriction lpRestriction, ULONG ulFlags) {
  if (HRESULT f = checkFault(kIface, "Restrict")) return f;
  if (ulFlags & ~(TBL_ASYNC | TBL_BATCH)) return MAPI_E_UNKNOWN_FLAGS;
  std::optional<Restriction> previous = std::move(restriction_);
  // A moved-from optional still holds a value, so it must be reset, or a null lpRestriction would
  // leave an emptied restriction in force.
  restriction_.reset();
  if (lpRestriction) {
    Restriction r;
    if (HRESULT hr = copyRestriction(lpRestriction, r); hr != S_OK) {
      restriction_ = std::move(previous);
      return hr;
    }
    restriction_ = std::move(r);
  }
  if (HRESULT hr = rebuild(); hr != S_OK) {
    restriction_ = std::move(previous);
    // The first error is what the caller gets; the result of this second rebuild, under the old
    // restriction, is dropped.
    rebuild();
    return hr;
  }
  cursor_ = 0;
  return S_OK;
}

HRESULT TableBase::CreateBookmark(BOOKMARK* lpbkPosition) {
  if (HRESULT f = checkFault(kIface, "CreateBookmark")) return f;
  if (!lpbkPosition) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = refresh(); hr != S_OK) return hr;
  size_t pos = std::min(cursor_, view_.size());
  BOOKMARK bk = nextBookmark_++;
  // Both key and position are stored: the key lets origin find the row after the view was
  // reordered, and the position serves once the row is gone. Past the last row there is no key, so
  // -1 stands in; real keys are not negative.
  bookmarks_[bk] = Mark{pos < view_.size() ? view_[pos] : -1, pos};
  *lpbkPosition = bk;
  return S_OK;
}

HRESULT TableBase::FreeBookmark(BOOKMARK bkPosition) {
  if (HRESULT f = checkFault(kIface, "FreeBookmark")) return f;
  // The predefined bookmarks have the lowest values and no entry in bookmarks_, so freeing them
  // succeeds without doing anything.
  if (bkPosition <= BOOKMARK_END) return S_OK;
  return bookmarks_.erase(bkPosition) ? S_OK : MAPI_E_INVALID_BOOKMARK;
}

HRESULT TableBase::SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) {
  if (HRESULT f = checkFault(kIface, "SortTable")) return f;
  if (!lpSortCriteria || lpSortCriteria->cSorts > kMaxSorts || lpSortCriteria->cCategories > lpSortCriteria->cSorts ||
      lpSortCriteria->cExpanded > lpSortCriteria->cCategories)
    return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~(TBL_ASYNC | TBL_BATCH)) return MAPI_E_UNKNOWN_FLAGS;
  // The orders are copied and checked before sort_ is touched, so a refused set leaves the table
  // as it was. Multi-valued columns are refused because this view holds one row per object and
  // cannot give a row per value.
  std::vector<SSortOrder> sorts(lpSortCriteria->aSort, lpSortCriteria->aSort + lpSortCriteria->cSorts);
  for (const SSortOrder& s : sorts)
    if (s.ulOrder > TBL_COMBINE || (PROP_TYPE(s.ulPropTag) & MV_FLAG)) return MAPI_E_TOO_COMPLEX;
  std::vector<SSortOrder> previous = std::move(sort_);
  // Categories are taken as plain sort keys: this provider shows no heading rows.
  sort_ = std::move(sorts);
  // Both counts go back to the caller through QuerySortOrder; compareRows does not look at them.
  categories_ = lpSortCriteria->cCategories;
  expanded_ = lpSortCriteria->cExpanded;
  if (HRESULT hr = rebuild(); hr != S_OK) {
    sort_ = std::move(previous);
    rebuild();
    return hr;
  }
  cursor_ = 0;
  return S_OK;
}

HRESULT TableBase::QuerySortOrder(LPSSortOrderSet* lppSortCriteria) {
  if (HRESULT f = checkFault(kIface, "QuerySortOrder")) return f;
  if (!lppSortCriteria) return MAPI_E_INVALID_PARAMETER;
  SSortOrderSet* set = nullptr;
  ULONG n = ULONG(sort_.size());
  // Space for at least one order is allocated, even for an unsorted table, which then reports
  // cSorts 0. The set belongs to the caller.
  if (HRESULT hr = allocate(CbNewSSortOrderSet(n ? n : 1), &set); hr != S_OK) return hr;
  set->cSorts = n;
  set->cCategories = categories_;
  set->cExpanded = expanded_;
  for (ULONG k = 0; k < n; ++k) set->aSort[k] = sort_[k];
  *lppSortCriteria = set;
  return S_OK;
}

// Reads one row and lays it out in the order of columns_. Apart from the property array, which is
// handed to the row set, nothing allocated here outlives the call.
HRESULT TableBase::buildRow(std::int64_t key, SRow& out) {
  PropBag bag;
  HRESULT hr = rowColumns(key, columns_, bag);
  // A row deleted after the refresh still gets a place in the result, with its instance key and
  // whatever else the bag holds. QueryRows therefore returns as many rows as it moves the cursor.
  if (hr != S_OK && hr != MAPI_E_NOT_FOUND) return hr;
  if (!bag.count(PROP_ID(PR_INSTANCE_KEY))) bag[PROP_ID(PR_INSTANCE_KEY)] = binaryValue(PR_INSTANCE_KEY, keyBytes(key));
  // A tag array is a count followed by the tags: lay the columns out so.
  std::vector<ULONG> storage;
  // Columns {A, B} become the three words 2, A, B, matching the count and tags of SPropTagArray.
  // The vector has to stay alive and unchanged until propsToArray has returned, since tags points
  // into it.
  storage.reserve(columns_.size() + 1);
  storage.push_back(ULONG(columns_.size()));
  storage.insert(storage.end(), columns_.begin(), columns_.end());
  auto* tags = reinterpret_cast<SPropTagArray*>(storage.data());
  ULONG count = 0;
  SPropValue* values = nullptr;
  hr = propsToArray(bag, tags, 0, &count, &values);
  // FAILED is used instead of a comparison with S_OK so that a warning from propsToArray still
  // yields a row.
  if (FAILED(hr)) return hr;
  out.ulAdrEntryPad = 0;
  out.cValues = count;
  out.lpProps = values;
  return S_OK;
}

// A positive count reads from the cursor on, a negative one reads the rows just before it, still
// in view order. With the cursor at 5 and lRowCount -3 the rows are 2, 3, 4 and the cursor ends at
// 2. Near either end fewer rows come back, and at the end an empty set with S_OK.
HRESULT TableBase::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) {
  if (HRESULT f = checkFault(kIface, "QueryRows")) return f;
  if (!lppRows || lRowCount == 0) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~TBL_NOADVANCE) return MAPI_E_UNKNOWN_FLAGS;
  if (HRESULT hr = refresh(); hr != S_OK) return hr;
  cursor_ = std::min(cursor_, view_.size());
  size_t begin, end;
  if (lRowCount > 0) {
    begin = cursor_;
    end = cursor_ + std::min<size_t>(size_t(lRowCount), view_.size() - cursor_);
  } else {
    // Widened before the negation, because the lowest LONG has no positive counterpart in its own
    // type.
    size_t n = std::min<size_t>(size_t(-std::int64_t(lRowCount)), cursor_);
    begin = cursor_ - n;
    end = cursor_;
  }
  ULONG count = ULONG(end - begin);
  SRowSet* set = nullptr;
  if (HRESULT hr = allocate(CbNewSRowSet(count ? count : 1), &set); hr != S_OK) return hr;
  // cRows counts finished rows and grows after each buildRow. If one fails, FreeProws releases
  // exactly the rows completed so far and the set itself, not the slot that was never filled.
  set->cRows = 0;
  for (size_t p = begin; p < end; ++p) {
    if (HRESULT hr = buildRow(view_[p], set->aRow[set->cRows]); hr != S_OK) {
      FreeProws(set);
      return hr;
    }
    ++set->cRows;
  }
  if (!(ulFlags & TBL_NOADVANCE)) cursor_ = lRowCount > 0 ? end : begin;
  *lppRows = set;
  return S_OK;
}

HRESULT TableBase::Abort() { return MAPI_E_UNABLE_TO_ABORT; }
HRESULT TableBase::ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) { return MAPI_E_NO_SUPPORT; }
HRESULT TableBase::CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }
HRESULT TableBase::WaitForCompletion(ULONG, ULONG, ULONG* lpulTableStatus) {
  if (lpulTableStatus) *lpulTableStatus = TBLSTAT_COMPLETE;
  return S_OK;
}
HRESULT TableBase::GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) { return MAPI_E_NO_SUPPORT; }
HRESULT TableBase::SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) { return MAPI_E_NO_SUPPORT; }

// ---- View maintenance ----------------------------------------------------------

int TableBase::compareRows(const std::vector<Value>& a, const std::vector<bool>& ha, const std::vector<Value>& b,
                           const std::vector<bool>& hb) const {
  // The first sort key that differs decides; 0 means the rows are equal in every key. TBL_DESCEND
  // negates the result, including that for a missing value, so such rows come last in a descending
  // column. For a missing and b present, c is 0 - 1 = -1 ascending and 1 descending.
  for (size_t k = 0; k < sort_.size(); ++k) {
    int c;
    if (!ha[k] || !hb[k]) c = int(ha[k]) - int(hb[k]);  // rows without the value come first
    else c = compareValues(a[k], b[k]);
    if (sort_[k].ulOrder == TBL_DESCEND) c = -c;
    if (c) return c;
  }
  return 0;
}

// Reduces keys to the rows that still exist and, when filter is set, match restriction_, then puts
// them in sort order. Sort values are gathered once per row, so comparisons do not go back to the
// store. keys is replaced at the very end and stays untouched on error.
HRESULT TableBase::filterAndSort(std::vector<std::int64_t>& keys, bool filter) {
  // Without filter and sort the keys are already the view, and no row needs to be read.
  if (!filter && sort_.empty()) return S_OK;
  struct Entry {
    std::int64_t key;
    std::vector<Value> values;
    std::vector<bool> has;
  };
  std::vector<Entry> kept;
  kept.reserve(keys.size());
  for (std::int64_t key : keys) {
    PropBag bag;
    HRESULT hr = row(key, bag);
    if (hr == MAPI_E_NOT_FOUND) continue;
    if (hr != S_OK) return hr;
    if (filter && restriction_ && !evaluate(*restriction_, bag)) continue;
    Entry e{key, std::vector<Value>(sort_.size()), std::vector<bool>(sort_.size(), false)};
    for (size_t k = 0; k < sort_.size(); ++k) {
      auto it = bag.find(PROP_ID(sort_[k].ulPropTag));
      ULONG want = PROP_TYPE(sort_[k].ulPropTag);
      // A value stored under the same property id but with another type counts as missing, since
      // comparing different types would give no usable order. PT_UNSPECIFIED in the sort order
      // accepts any type.
      if (it != bag.end() && (want == PT_UNSPECIFIED || it->second.type() == want)) {
        e.values[k] = std::move(it->second);
        e.has[k] = true;
      }
    }
    kept.push_back(std::move(e));
  }
  // The stable sort leaves rows with equal keys in the order they came in, so repeated rebuilds do
  // not shuffle them.
  if (!sort_.empty())
    std::stable_sort(kept.begin(), kept.end(),
                     [this](const Entry& a, const Entry& b) { return compareRows(a.values, a.has, b.values, b.has) < 0; });
  keys.clear();
  for (Entry& e : kept) keys.push_back(e.key);
  return S_OK;
}

// Installs a new view and keeps the cursor on the same row where possible. With the cursor on key
// 7 in {3, 7, 9}, a new view {7, 9} moves it from 1 to 0. If 7 is gone, as in {3, 9}, the cursor
// stays at 1 and now means key 9.
void TableBase::setView(std::vector<std::int64_t> keys) {
  std::int64_t current = cursor_ < view_.size() ? view_[cursor_] : -1;
  size_t oldPos = cursor_;
  view_ = std::move(keys);
  // Must come before the positionOf call below, which would otherwise answer from the map of the
  // old view.
  positionsValid_ = false;
  if (current >= 0)
    if (auto p = positionOf(current)) {
      cursor_ = *p;
      return;
    }
  cursor_ = std::min(oldPos, view_.size());
}

// A row put in before the cursor shifts it along, so it stays on its row. One put in exactly at
// the cursor becomes the next row read, which also lets a reader waiting at the end see appended
// rows.
void TableBase::insertRow(size_t pos, std::int64_t key) {
  view_.insert(view_.begin() + std::ptrdiff_t(pos), key);
  if (pos < cursor_) ++cursor_;
  positionsValid_ = false;
}

void TableBase::eraseRow(size_t pos) {
  view_.erase(view_.begin() + std::ptrdiff_t(pos));
  // Erasing the row under the cursor leaves the number alone, so the cursor then means the row
  // that followed.
  if (pos < cursor_) --cursor_;
  positionsValid_ = false;
}

// Position of a key in the view, or nothing when it is not there. An unsorted view is in ascending
// key order and is searched by halving, so whatever fills or extends it must keep that order. A
// sorted view needs the map, built at the first lookup after a change and reused until the next.
std::optional<size_t> TableBase::positionOf(std::int64_t key) {
  if (!sorted()) {
    auto it = std::lower_bound(view_.begin(), view_.end(), key);
    if (it == view_.end() || *it != key) return std::nullopt;
    return size_t(it - view_.begin());
  }
  if (!positionsValid_) {
    positions_.clear();
    for (size_t p = 0; p < view_.size(); ++p) positions_[view_[p]] = p;
    positionsValid_ = true;
  }
  auto it = positions_.find(key);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

// ---- MemTable --------------------------------------------------------------------

MemTable::MemTable(std::vector<PropBag> rows, std::vector<ULONG> columns)
    : TableBase(std::move(columns), TBLTYPE_SNAPSHOT), rows_(std::move(rows)) {}

// On success the caller owns the one reference. On failure the table is released and out is left
// alone.
HRESULT MemTable::make(std::vector<PropBag> rows, std::vector<ULONG> columns, LPMAPITABLE* out) {
  auto* t = new (std::nothrow) MemTable(std::move(rows), std::move(columns));
  if (!t) return MAPI_E_NOT_ENOUGH_MEMORY;
  if (HRESULT hr = t->rebuild(); hr != S_OK) {
    t->Release();
    return hr;
  }
  *out = t;
  return S_OK;
}

// The keys are indexes into rows_, which start in ascending order as positionOf needs for an
// unsorted view. A filtered view keeps the original indexes, so row finds its data without a
// translation.
HRESULT MemTable::rebuild() {
  std::vector<std::int64_t> keys(rows_.size());
  for (size_t k = 0; k < rows_.size(); ++k) keys[k] = std::int64_t(k);
  if (HRESULT hr = filterAndSort(keys, restriction_.has_value()); hr != S_OK) return hr;
  setView(std::move(keys));
  return S_OK;
}

// Works on a copy, so callers may move values out of the bag without damaging rows_. An instance
// key supplied with the row is kept.
HRESULT MemTable::row(std::int64_t key, PropBag& out) {
  if (key < 0 || size_t(key) >= rows_.size()) return MAPI_E_NOT_FOUND;
  out = rows_[size_t(key)];
  if (!out.count(PROP_ID(PR_INSTANCE_KEY))) out[PROP_ID(PR_INSTANCE_KEY)] = binaryValue(PR_INSTANCE_KEY, keyBytes(key));
  return S_OK;
}

// The current columns come first, then each property id found in a row that is not yet listed. An
// id is listed once, with the type first met, even if rows disagree on it.
std::vector<ULONG> MemTable::allColumns() const {
  std::vector<ULONG> all = columns_;
  for (const PropBag& r : rows_)
    for (const auto& [id, v] : r)
      if (std::none_of(all.begin(), all.end(), [&](ULONG t) { return PROP_ID(t) == id; })) all.push_back(v.tag);
  return all;
}

// ---- StoreTable ------------------------------------------------------------------

StoreTable::StoreTable(std::shared_ptr<StoreDb> db, std::int64_t parent, ULONG kind, std::vector<ULONG> columns)
    : TableBase(std::move(columns), TBLTYPE_DYNAMIC), db_(std::move(db)), parent_(parent), kind_(kind) {
  // From here on the store calls onChange with a raw pointer to this table. The destructor takes
  // it back, and db_ keeps the connection alive until then.
  db_->subscribe(this);
}

StoreTable::~StoreTable() { db_->unsubscribe(this); }

HRESULT StoreTable::make(std::shared_ptr<StoreDb> db, std::int64_t parent, ULONG kind, LPMAPITABLE* out) {
  std::vector<ULONG> columns =
      kind == MAPI_FOLDER
          ? std::vector<ULONG>{PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME, PR_CONTAINER_CLASS, PR_CONTENT_COUNT,
                               PR_SUBFOLDERS, PR_FOLDER_TYPE, PR_DEPTH}
          : std::vector<ULONG>{PR_INSTANCE_KEY, PR_ENTRYID, PR_MESSAGE_CLASS, PR_SUBJECT, PR_MESSAGE_FLAGS,
                               PR_LAST_MODIFICATION_TIME};
  auto* t = new (std::nothrow) StoreTable(std::move(db), parent, kind, std::move(columns));
  if (!t) return MAPI_E_NOT_ENOUGH_MEMORY;
  // Read before the rebuild: a commit from another process that lands in between is then noticed
  // by the next refresh and not lost.
  t->seenExternal_ = t->db_->externalVersion();
  if (HRESULT hr = t->rebuild(); hr != S_OK) {
    t->Release();
    return hr;
  }
  *out = t;
  return S_OK;
}

// Brings the view up to date in the cheapest way that will do. Saves from this process are applied
// row by row; a commit from outside, or a dirty view, forces a full rebuild.
HRESULT StoreTable::refresh() {
  std::uint64_t ext = db_->externalVersion();
  if (ext == seenExternal_ && !dirty_ && !pending_.empty())
    if (HRESULT hr = applyPending(); hr != S_OK) return hr;
  // Tested again because applyPending can set dirty_ when a single-row update is not enough.
  if (ext == seenExternal_ && !dirty_) return S_OK;
  // The rebuild reads the store as it is now, so the queued changes are already part of it.
  // seenExternal_ is set after success, which makes the next call try again if the rebuild fails.
  pending_.clear();
  if (HRESULT hr = rebuild(); hr != S_OK) return hr;
  seenExternal_ = ext;
  return S_OK;
}

// Starts from the store's own lookup when the restriction allows one, else from all children. An
// exact list skips the evaluation of rows; an inexact one is a superset that filterAndSort cuts
// down. The keys must arrive in ascending order, because an unsorted view is used as it comes.
HRESULT StoreTable::rebuild() {
  std::vector<std::int64_t> keys;
  bool exact = false;
  std::optional<std::vector<std::int64_t>> cand;
  if (restriction_)
    if (HRESULT hr = candidates(*restriction_, cand, exact); hr != S_OK) return hr;
  if (cand) keys = std::move(*cand);
  else if (HRESULT hr = db_->childIds(parent_, kind_, keys); hr != S_OK) return hr;
  if (HRESULT hr = filterAndSort(keys, restriction_.has_value() && !exact); hr != S_OK) return hr;
  setView(std::move(keys));
  dirty_ = false;
  return S_OK;
}

// The whole row: stored properties first, then the computed ones, then the instance key.
// Restrictions and sorting use this form, since they may name properties outside the column set.
HRESULT StoreTable::row(std::int64_t key, PropBag& out) {
  ObjInfo info;
  ULONG parentKind = 0;
  if (HRESULT hr = loadObject(*db_, key, info, parentKind, out); hr != S_OK) return hr;
  if (HRESULT hr = addComputedProps(*db_, info, out); hr != S_OK) return hr;
  out[PROP_ID(PR_INSTANCE_KEY)] = binaryValue(PR_INSTANCE_KEY, keyBytes(key));
  if (kind_ == MAPI_FOLDER) out[PROP_ID(PR_DEPTH)] = longValue(PR_DEPTH, 0);
  return S_OK;
}

// A walk that asks for a few columns reads just those rows of the message
// (the converter's contents table: the entry id and one text).
HRESULT StoreTable::rowColumns(std::int64_t key, const std::vector<ULONG>& columns, PropBag& out) {
  constexpr size_t kFewColumns = 2;
  std::vector<ULONG> stored;
  // Computed properties have no stored row to load; addComputedProps fills them in below, so they
  // do not count toward the limit.
  for (ULONG tag : columns)
    if (!isComputedProp(PROP_ID(tag))) stored.push_back(PROP_ID(tag));
  if (stored.size() > kFewColumns) return row(key, out);
  ObjInfo info;
  // info supplies what addComputedProps needs. It also stops early for a deleted object, which
  // loading single properties would not show as clearly.
  if (HRESULT hr = db_->info(key, info); hr != S_OK) return hr;
  out.clear();
  for (ULONG id : stored)
    if (HRESULT hr = db_->loadProp(key, id, out); hr != S_OK) return hr;
  if (HRESULT hr = addComputedProps(*db_, info, out); hr != S_OK) return hr;
  out[PROP_ID(PR_INSTANCE_KEY)] = binaryValue(PR_INSTANCE_KEY, keyBytes(key));
  if (kind_ == MAPI_FOLDER) out[PROP_ID(PR_DEPTH)] = longValue(PR_DEPTH, 0);
  return S_OK;
}

// Tries to answer a restriction by store lookups, recursing through AND and OR. With out unset
// every row has to be tested; with exact set the list is the answer; otherwise it may hold too
// many rows but misses none. Lists are ascending by id, as intersect and unite need.
HRESULT StoreTable::candidates(const Restriction& r, std::optional<std::vector<std::int64_t>>& out, bool& exact) {
  out.reset();
  exact = false;
  switch (r.rt) {
    case RES_PROPERTY: {
      if (r.op != RELOP_EQ || isComputedProp(PROP_ID(r.tag))) return S_OK;
      // If the value's type differs from that of the tag, the stored values cannot be looked up by
      // plain equality, so evaluate has to decide.
      if (PROP_TYPE(r.tag) != r.value.type() || PROP_TYPE(r.tag) == PT_ERROR) return S_OK;
      Value v = r.value;
      v.tag = r.tag;
      std::vector<std::int64_t> ids;
      if (HRESULT hr = db_->lookupEq(parent_, kind_, v, ids); hr != S_OK) return hr;
      out = std::move(ids);
      exact = true;
      return S_OK;
    }
    case RES_EXIST: {
      if (isComputedProp(PROP_ID(r.tag))) return S_OK;
      std::vector<std::int64_t> ids;
      if (HRESULT hr = db_->lookupExist(parent_, kind_, PROP_ID(r.tag), ids); hr != S_OK) return hr;
      out = std::move(ids);
      exact = true;
      return S_OK;
    }
    case RES_AND: {
      bool allExact = true;
      for (const Restriction& s : r.subs) {
        std::optional<std::vector<std::int64_t>> c;
        bool e = false;
        if (HRESULT hr = candidates(s, c, e); hr != S_OK) return hr;
        // A part that cannot be looked up does not spoil an AND: the other lists still bound the
        // result, which just stops being exact. If no part gives a list, out stays unset.
        if (!c) {
          allExact = false;
          continue;
        }
        allExact &= e;
        out = out ? intersect(*out, *c) : std::move(*c);
      }
      exact = out && allExact;
      return S_OK;
    }
    case RES_OR: {
      std::vector<std::int64_t> all;
      bool allExact = true;
      for (const Restriction& s : r.subs) {
        std::optional<std::vector<std::int64_t>> c;
        bool e = false;
        if (HRESULT hr = candidates(s, c, e); hr != S_OK) return hr;
        // In an OR such a part could match any row, so lists from the other branches would miss
        // rows. The whole OR falls back to testing every row.
        if (!c) return S_OK;
        allExact &= e;
        all = unite(all, *c);
      }
      out = std::move(all);
      exact = allExact;
      return S_OK;
    }
    default: return S_OK;
  }
}

// Queues a change to a direct child of this table's parent and kind. A dirty table ignores it,
// since the coming rebuild covers it. Once the queue has grown past kMaxPending it is dropped in
// favour of one rebuild, which bounds its memory.
void StoreTable::onChange(const Change& c) {
  if (c.objKind != kind_ || c.parent != parent_ || dirty_) return;
  // Applied at the next use of the table, so saves into a folder whose
  // table nobody reads cost nothing here.
  if (pending_.size() > kMaxPending) {
    pending_.clear();
    dirty_ = true;
    return;
  }
  pending_.push_back(c);
}

// Replays the queued changes in the order they happened, so a row saved and then removed ends up
// gone. The queue is swapped out first, leaving pending_ empty for new notices.
HRESULT StoreTable::applyPending() {
  std::vector<Change> changes;
  changes.swap(pending_);
  for (const Change& c : changes) {
    // An earlier change already called for a rebuild, which makes the remaining ones pointless;
    // refresh does it right after.
    if (dirty_) return S_OK;
    auto pos = positionOf(c.id);
    if (c.kind == Change::kRemoved) {
      // Taking a row out leaves the order of the others intact, so even a sorted view needs no
      // rebuild for a removal.
      if (pos) eraseRow(*pos);
      continue;
    }
    // Without a restriction a saved row belongs in the view, and it need not be read to know that.
    bool match = true;
    if (restriction_) {
      PropBag bag;
      HRESULT hr = row(c.id, bag);
      if (hr == MAPI_E_NOT_FOUND) {  // gone again meanwhile
        if (pos) eraseRow(*pos);
        continue;
      }
      if (hr != S_OK) return hr;
      match = evaluate(*restriction_, bag);
    }
    if (sorted()) {
      // A row that neither was in the view nor matches now cannot affect it, so such saves cost no
      // rebuild.
      if (match || pos) dirty_ = true;  // the row's sort keys may have changed
      continue;
    }
    // An unsorted view is ordered by id, so a row that was in and still matches keeps its place
    // and nothing is done. A new match goes in at its id's place: 5 into {3, 9} lands at position
    // 1, which keeps the order positionOf relies on.
    if (match && !pos) {
      auto it = std::lower_bound(view_.begin(), view_.end(), c.id);
      insertRow(size_t(it - view_.begin()), c.id);
    } else if (!match && pos) {
      eraseRow(*pos);
    }
  }
  return S_OK;
}

}  // namespace mapi::detail
