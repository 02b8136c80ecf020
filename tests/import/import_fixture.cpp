// Shared pieces of the import integration tests (see import_test.h).
#include "import_test.h"

#include <cstring>

#include "fixtures.h"
#include "win32/hosting.h"

namespace importtest {
namespace {

template <typename T>
HostField raw(std::int16_t index, const T& value) {
  HostField f{index, 0, {}};
  f.bytes.resize(sizeof value);
  std::memcpy(f.bytes.data(), &value, sizeof value);
  return f;
}

// The calendar's "now" in the tests: 2024-01-15 12:00 UTC.
constexpr int kNowYear = 2024, kNowMonth = 1, kNowDay = 15;

SPropValue* getProp(IMessage* m, ULONG tag) {
  if (tag == 0) return nullptr;
  SPropValue* v = nullptr;
  if (HrGetOneProp(m, tag, &v) != S_OK) {
    if (v) MAPIFreeBuffer(v);
    return nullptr;
  }
  return v;
}

}  // namespace

HostField text(std::int16_t index, const std::string& s) { return testhost::textField(index, s); }
HostField date(std::int16_t index, int y, int m, int d) {
  return raw(index, CalDate{static_cast<std::int16_t>(y), static_cast<std::int16_t>(m), static_cast<std::int16_t>(d)});
}
HostField time(std::int16_t index, int h, int m, int s) {
  return raw(index, CalTime{static_cast<std::int16_t>(h), static_cast<std::int16_t>(m), static_cast<std::int16_t>(s)});
}
HostField byteValue(std::int16_t index, std::uint8_t b) { return raw(index, b); }
HostField int16Value(std::int16_t index, std::int16_t v) { return raw(index, v); }
HostField int32Value(std::int16_t index, std::int32_t v) { return raw(index, v); }
HostField bytes(std::int16_t index, std::vector<std::uint8_t> b) { return HostField{index, 0, std::move(b)}; }
HostField textList(std::int16_t index, const std::vector<std::string>& texts) {
  HostField f{index, 0, {}};
  for (const std::string& t : texts) {
    f.bytes.insert(f.bytes.end(), t.begin(), t.end());
    f.bytes.push_back(0);
  }
  f.bytes.push_back(0);
  return f;
}
HostField entryIds(std::int16_t index, const std::vector<std::vector<std::uint8_t>>& ids) {
  HostField f{index, 0, {}};
  for (const auto& id : ids) {
    std::uint32_t n = static_cast<std::uint32_t>(id.size());
    auto* p = reinterpret_cast<const std::uint8_t*>(&n);
    f.bytes.insert(f.bytes.end(), p, p + 4);
    f.bytes.insert(f.bytes.end(), id.begin(), id.end());
  }
  return f;
}
HostField states(std::int16_t index, const std::vector<std::uint32_t>& s) {
  HostField f{index, 0, {}};
  f.bytes.resize(s.size() * 4);
  if (!s.empty()) std::memcpy(f.bytes.data(), s.data(), f.bytes.size());
  return f;
}
HostField repeatBlock(const RepeatPattern& p) { return raw(1, p); }
HostField exceptionBlock(CalDate d, std::int16_t state) {
  struct {
    CalDate d;
    std::int16_t s;
  } v{d, state};
  return raw(2, v);
}

std::vector<HostField> appointment(const std::string& subject, CalDate day, int startHour, int endHour) {
  return {text(3, subject), date(7, day.year, day.month, day.day), time(8, startHour, 0),
          date(9, day.year, day.month, day.day), time(10, endHour, 0)};
}

RepeatPattern repeat(std::int16_t kind, CalDate start, std::int16_t interval) {
  RepeatPattern p{};
  p.patternKind = kind;
  p.startDate = start;
  p.interval = interval;
  std::memcpy(p.weekDays, "-------", 8);
  std::memset(p.monthDays, '-', 31);
  std::memcpy(p.nthWeekDays, "-------:-------:-------:-------:-------", 40);
  return p;
}

FILETIME utc(int y, int m, int d, int h, int min) { return fixtures::fileTimeOf(y, m, d, h, min); }

bool sameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

Item::~Item() {
  if (message_) message_->Release();
}

std::optional<std::string> Item::text(ULONG tag) const {
  SPropValue* v = getProp(message_, tag);
  if (!v) return std::nullopt;
  std::string s = v->Value.lpszA ? v->Value.lpszA : "";
  MAPIFreeBuffer(v);
  return s;
}

std::optional<LONG> Item::number(ULONG tag) const {
  SPropValue* v = getProp(message_, tag);
  if (!v) return std::nullopt;
  LONG l = v->Value.l;
  MAPIFreeBuffer(v);
  return l;
}

std::optional<bool> Item::flag(ULONG tag) const {
  SPropValue* v = getProp(message_, tag);
  if (!v) return std::nullopt;
  bool b = v->Value.b != 0;
  MAPIFreeBuffer(v);
  return b;
}

std::optional<FILETIME> Item::time(ULONG tag) const {
  SPropValue* v = getProp(message_, tag);
  if (!v) return std::nullopt;
  FILETIME ft = v->Value.ft;
  MAPIFreeBuffer(v);
  return ft;
}

std::optional<std::vector<std::uint8_t>> Item::binary(ULONG tag) const {
  SPropValue* v = getProp(message_, tag);
  if (!v) return std::nullopt;
  std::vector<std::uint8_t> b(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
  MAPIFreeBuffer(v);
  return b;
}

std::optional<std::vector<std::string>> Item::texts(ULONG tag) const {
  SPropValue* v = getProp(message_, tag);
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  for (ULONG i = 0; i < v->Value.MVszA.cValues; ++i) out.emplace_back(v->Value.MVszA.lppszA[i]);
  MAPIFreeBuffer(v);
  return out;
}

ULONG Item::named(ULONG nameId, ULONG type) const { return fixtures::namedTag(message_, nameId, type); }

std::vector<Recipient> Item::recipients() const {
  std::vector<Recipient> out;
  IMAPITable* table = nullptr;
  if (message_->GetRecipientTable(0, &table) != S_OK) return out;
  SizedSPropTagArray<6> columns{6, {PR_DISPLAY_NAME, PR_ADDRTYPE, PR_RECIPIENT_TYPE, PR_RECIPIENT_TRACKSTATUS,
                                    PR_RECIPIENT_FLAGS, PR_ENTRYID}};
  table->SetColumns(columns.get(), 0);
  SRowSet* rows = nullptr;
  if (table->QueryRows(1000, 0, &rows) == S_OK && rows) {
    for (ULONG r = 0; r < rows->cRows; ++r) {
      Recipient rec;
      const SRow& row = rows->aRow[r];
      if (auto* p = PpropFindProp(row.lpProps, row.cValues, PR_DISPLAY_NAME)) rec.name = p->Value.lpszA;
      if (auto* p = PpropFindProp(row.lpProps, row.cValues, PR_ADDRTYPE)) rec.addressType = p->Value.lpszA;
      if (auto* p = PpropFindProp(row.lpProps, row.cValues, PR_RECIPIENT_TYPE)) rec.type = p->Value.l;
      if (auto* p = PpropFindProp(row.lpProps, row.cValues, PR_RECIPIENT_TRACKSTATUS)) rec.trackStatus = p->Value.l;
      if (auto* p = PpropFindProp(row.lpProps, row.cValues, PR_RECIPIENT_FLAGS)) rec.flags = p->Value.l;
      if (auto* p = PpropFindProp(row.lpProps, row.cValues, PR_ENTRYID)) {
        rec.entryId.assign(p->Value.bin.lpb, p->Value.bin.lpb + p->Value.bin.cb);
      }
      out.push_back(rec);
    }
    FreeProws(rows);
  }
  table->Release();
  return out;
}

std::vector<Item> itemsOf(IMAPIFolder* folder) {
  std::vector<Item> items;
  IMAPITable* table = nullptr;
  if (!folder || folder->GetContentsTable(0, &table) != S_OK) return items;
  SizedSPropTagArray<1> columns{1, {PR_ENTRYID}};
  table->SetColumns(columns.get(), 0);
  SRowSet* rows = nullptr;
  if (table->QueryRows(100000, 0, &rows) == S_OK && rows) {
    for (ULONG r = 0; r < rows->cRows; ++r) {
      const SBinary& id = rows->aRow[r].lpProps[0].Value.bin;
      ULONG type = 0;
      IUnknown* object = nullptr;
      if (folder->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                            &object) == S_OK) {
        items.emplace_back(static_cast<IMessage*>(object));
      }
    }
    FreeProws(rows);
  }
  table->Release();
  return items;
}

void ImportFixture::SetUp() {
  win32::setTimeZone("Europe/Helsinki");
  win32::setClock(utc(kNowYear, kNowMonth, kNowDay, 12, 0));
  profile_.emplace();
  host_.emplace();
  ASSERT_TRUE(host_->loaded());
  ASSERT_EQ(host_->initialize(), 0);
  ASSERT_EQ(host_->openFile("Personal Folders\\Calendar"), 0);
  MapInfo info{};
  host_->mapInfo(&info);
  mode(0);
  session_ = testhost::openHostSession();
  ASSERT_NE(session_, nullptr);
  calendar_ = testhost::openFolderByPath(session_, {"Calendar"});
  ASSERT_NE(calendar_, nullptr);
  host_->clearRecords();
}

void ImportFixture::TearDown() {
  if (calendar_) calendar_->Release();
  if (session_) {
    session_->Logoff(0, 0, 0);
    session_->Release();
  }
  if (host_) {
    host_->closeFile();
    host_->terminate();
  }
  host_.reset();
  profile_.reset();
  win32::setClock(std::nullopt);
  win32::setTimeZone(std::nullopt);
}

std::vector<Item> ImportFixture::deletedItems() {
  IMAPIFolder* deleted = testhost::openFolderByPath(session_, {"Deleted Items"});
  std::vector<Item> items = itemsOf(deleted);
  if (deleted) deleted->Release();
  return items;
}

}  // namespace importtest
