// Tables: the cursor, columns, restriction, sort order and bookmarks shared
// by every IMAPITable, over rows named by 64-bit keys. MemTable holds its
// rows (stores, attachments, recipients: snapshots); StoreTable holds only
// the ids of a folder's messages or sub-folders, reads each row from the
// store when it is asked for, and follows the store's changes, so it is live.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "storedb.h"

namespace mapi::detail {

class TableBase : public RefCounted<IMAPITable> {
 public:
  HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override;
  HRESULT Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) override;
  HRESULT Unadvise(ULONG ulConnection) override;
  HRESULT GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) override;
  HRESULT SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override;
  HRESULT QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) override;
  HRESULT GetRowCount(ULONG ulFlags, ULONG* lpulCount) override;
  HRESULT SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) override;
  HRESULT SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) override;
  HRESULT QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) override;
  HRESULT FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) override;
  HRESULT Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override;
  HRESULT CreateBookmark(BOOKMARK* lpbkPosition) override;
  HRESULT FreeBookmark(BOOKMARK bkPosition) override;
  HRESULT SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
  HRESULT QuerySortOrder(LPSSortOrderSet* lppSortCriteria) override;
  HRESULT QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) override;
  HRESULT Abort() override;
  HRESULT ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet* lppRows,
                    ULONG* lpulMoreRows) override;
  HRESULT CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) override;
  HRESULT WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) override;
  HRESULT GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG* lpcbCollapseState,
                           LPBYTE* lppbCollapseState) override;
  HRESULT SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                           BOOKMARK* lpbkLocation) override;

 protected:
  explicit TableBase(std::vector<ULONG> columns, ULONG tableType);
  bool answers(REFIID riid) const override { return riid == IID_IMAPITable; }

  // Brings the view up to date (live tables).
  virtual HRESULT refresh() { return S_OK; }
  // Recomputes view_ from every row under restriction_ and sort_.
  virtual HRESULT rebuild() = 0;
  // The properties of the row with this key.
  virtual HRESULT row(std::int64_t key, PropBag& out) = 0;
  // At least the properties of these columns of the row.
  virtual HRESULT rowColumns(std::int64_t key, const std::vector<ULONG>& columns, PropBag& out) {
    (void)columns;
    return row(key, out);
  }
  // A set of keys that holds every row satisfying r (exact: only those),
  // found without reading the rows; none when it cannot be had cheaply.
  virtual HRESULT candidates(const Restriction& r, std::optional<std::vector<std::int64_t>>& out, bool& exact);
  virtual std::vector<ULONG> allColumns() const { return columns_; }

  // Filters keys by restriction_ and orders them by sort_, reading rows.
  HRESULT filterAndSort(std::vector<std::int64_t>& keys, bool filter);
  void setView(std::vector<std::int64_t> keys);
  void insertRow(size_t pos, std::int64_t key);
  void eraseRow(size_t pos);
  std::optional<size_t> positionOf(std::int64_t key);
  bool sorted() const { return !sort_.empty(); }

  std::vector<ULONG> columns_;
  std::optional<Restriction> restriction_;
  std::vector<SSortOrder> sort_;
  ULONG categories_ = 0, expanded_ = 0;
  std::vector<std::int64_t> view_;
  size_t cursor_ = 0;

 private:
  HRESULT origin(BOOKMARK bk, size_t& pos, bool& moved);
  HRESULT buildRow(std::int64_t key, SRow& out);
  int compareRows(const std::vector<Value>& a, const std::vector<bool>& ha, const std::vector<Value>& b,
                  const std::vector<bool>& hb) const;

  ULONG tableType_;
  struct Mark {
    std::int64_t key;  // -1: the end of the table
    size_t pos;
  };
  std::map<BOOKMARK, Mark> bookmarks_;
  BOOKMARK nextBookmark_ = 16;
  std::unordered_map<std::int64_t, size_t> positions_;  // for sorted views, built on demand
  bool positionsValid_ = false;
};

// A table over rows it holds.
class MemTable final : public TableBase {
 public:
  static HRESULT make(std::vector<PropBag> rows, std::vector<ULONG> columns, LPMAPITABLE* out);

 private:
  MemTable(std::vector<PropBag> rows, std::vector<ULONG> columns);
  HRESULT rebuild() override;
  HRESULT row(std::int64_t key, PropBag& out) override;
  std::vector<ULONG> allColumns() const override;
  std::vector<PropBag> rows_;
};

// Fills in the computed properties of a stored folder or message
// (entry ids, record keys, object type, counts); objects.cpp.
HRESULT addComputedProps(StoreDb& db, const ObjInfo& info, PropBag& bag);

// A live table of the children of one kind (MAPI_MESSAGE: contents,
// MAPI_FOLDER: hierarchy) of a folder.
class StoreTable final : public TableBase, public ChangeListener {
 public:
  static HRESULT make(std::shared_ptr<StoreDb> db, std::int64_t parent, ULONG kind, LPMAPITABLE* out);
  ~StoreTable() override;
  void onChange(const Change& change) override;

 private:
  StoreTable(std::shared_ptr<StoreDb> db, std::int64_t parent, ULONG kind, std::vector<ULONG> columns);
  HRESULT refresh() override;
  HRESULT rebuild() override;
  HRESULT row(std::int64_t key, PropBag& out) override;
  HRESULT rowColumns(std::int64_t key, const std::vector<ULONG>& columns, PropBag& out) override;
  HRESULT candidates(const Restriction& r, std::optional<std::vector<std::int64_t>>& out, bool& exact) override;

  std::shared_ptr<StoreDb> db_;
  std::int64_t parent_;
  ULONG kind_;
  HRESULT applyPending();

  static constexpr size_t kMaxPending = 4096;  // beyond this a rebuild is cheaper
  std::uint64_t seenExternal_ = 0;
  bool dirty_ = false;
  std::vector<Change> pending_;
};

}  // namespace mapi::detail
