// Shared pieces of the import integration tests (see import_test.h).
#include "import_test.h"

#include <cstring>
#include <utility>

#include "fixtures.h"
#include "win32/hosting.h"

namespace importtest {
namespace {

// Turns plain values into the bytes of host fields, reads saved messages back through MAPI, and
// sets up and takes down the surroundings of an import test. The fixed-size builders go through
// raw, which copies the memory of a value as it stands, so the type must have the layout the
// converter reads. On the way back, Item's property readers go through readProp, so a missing
// property gives an empty optional instead of a default value. SetUp fixes time zone and clock
// before it starts the host, and TearDown undoes the steps from the last to the first.
template <typename T>
HostField raw(std::int16_t index, const T& value) {
  HostField f{index, 0, {}};
  f.bytes.resize(sizeof value);
  std::memcpy(f.bytes.data(), &value, sizeof value);
  return f;
}

// The calendar's "now" in the tests: 2024-01-15 12:00 UTC.
constexpr int kNowYear = 2024, kNowMonth = 1, kNowDay = 15;

// The value of tag on m; empty when tag is 0 or m has no such property.
mapi::Buffer<SPropValue> getProp(IMessage* m, ULONG tag) {
  mapi::Buffer<SPropValue> v;
  if (tag == 0 || HrGetOneProp(m, tag, v.put()) != S_OK) v.reset();
  return v;
}

// read(value) of the property tag on m, or nothing when m has no such property.
template <typename Read>
auto readProp(IMessage* m, ULONG tag, Read read) -> std::optional<decltype(read(std::declval<const SPropValue&>()))> {
  mapi::Buffer<SPropValue> v = getProp(m, tag);
  if (!v) return std::nullopt;
  // The buffer is freed on return, so read must copy what it needs; the readers below build a
  // std::string or a vector instead of passing a pointer on.
  return read(*v.get());
}

}  // namespace

HostField text(std::int16_t index, const std::string& s) { return testhost::textField(index, s); }
// Values go in unchecked, because the tests also need dates such as month 13 or year 0 to reach
// the converter.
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
// Each text ends in a zero and one more zero ends the list: Work and Travel take 5 + 7 + 1 = 13
// bytes, an empty list one byte.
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
    // The length goes in front as four bytes in the machine's own order: the id A1 A2 A3 becomes
    // 03 00 00 00 A1 A2 A3 on a little-endian machine, seven bytes in all.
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
  // An empty vector may give a null pointer, which memcpy does not accept even for a length of
  // zero.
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

FILETIME utc(int y, int m, int d, int h, int min) { return fixtures::fileTimeOf(y, m, d, h, min); }

bool sameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// A property that holds a null pointer reads as an empty text, apart from a missing one, which
// gives no value.
std::optional<std::string> Item::text(ULONG tag) const {
  return readProp(message(), tag, [](const SPropValue& v) { return std::string(v.Value.lpszA ? v.Value.lpszA : ""); });
}

// The member of the value is fixed here and not taken from the tag, so the tag must be of type
// PT_LONG; the other readers ask the same of their types.
std::optional<LONG> Item::number(ULONG tag) const {
  return readProp(message(), tag, [](const SPropValue& v) { return v.Value.l; });
}

std::optional<bool> Item::flag(ULONG tag) const {
  return readProp(message(), tag, [](const SPropValue& v) { return v.Value.b != 0; });
}

std::optional<FILETIME> Item::time(ULONG tag) const {
  return readProp(message(), tag, [](const SPropValue& v) { return v.Value.ft; });
}

std::optional<std::vector<std::uint8_t>> Item::binary(ULONG tag) const {
  return readProp(message(), tag, [](const SPropValue& v) {
    return std::vector<std::uint8_t>(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
  });
}

std::optional<std::vector<std::string>> Item::texts(ULONG tag) const {
  return readProp(message(), tag, [](const SPropValue& v) {
    std::vector<std::string> out;
    for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i) out.emplace_back(v.Value.MVszA.lppszA[i]);
    return out;
  });
}

ULONG Item::named(ULONG nameId, ULONG type) const { return fixtures::namedTag(message(), nameId, type); }

std::vector<Recipient> Item::recipients() const {
  std::vector<Recipient> out;
  mapi::Ref<IMAPITable> table;
  if (message_->GetRecipientTable(0, table.put()) != S_OK) return out;
  SizedSPropTagArray<6> columns{6, {PR_DISPLAY_NAME, PR_ADDRTYPE, PR_RECIPIENT_TYPE, PR_RECIPIENT_TRACKSTATUS,
                                    PR_RECIPIENT_FLAGS, PR_ENTRYID}};
  table->SetColumns(columns.get(), 0);
  mapi::RowSet rows;
  if (table->QueryRows(1000, 0, rows.put()) == S_OK && rows) {
    for (ULONG r = 0; r < rows->cRows; ++r) {
      Recipient rec;
      const SRow& row = rows->aRow[r];
      // PpropFindProp compares the whole tag, type included. A column the row lacks comes back
      // with the error type, so it is not found and the member keeps its initial value.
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
  }
  return out;
}

std::vector<Item> itemsOf(IMAPIFolder* folder) {
  std::vector<Item> items;
  mapi::Ref<IMAPITable> table;
  if (!folder || folder->GetContentsTable(0, table.put()) != S_OK) return items;
  SizedSPropTagArray<1> columns{1, {PR_ENTRYID}};
  table->SetColumns(columns.get(), 0);
  mapi::RowSet rows;
  if (table->QueryRows(100000, 0, rows.put()) == S_OK && rows) {
    for (ULONG r = 0; r < rows->cRows; ++r) {
      // The entry id was the one column asked for, so it is the first property of the row.
      const SBinary& id = rows->aRow[r].lpProps[0].Value.bin;
      ULONG type = 0;
      mapi::Ref<IMessage> message;
      // A message that cannot be opened is left out of the result.
      if (folder->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                            message.putAs<IUnknown>()) == S_OK) {
        items.emplace_back(message.release());
      }
    }
  }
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
  session_.reset(testhost::openHostSession());
  ASSERT_NE(session_.get(), nullptr);
  calendar_.reset(testhost::openFolderByPath(session_.get(), {"Calendar"}));
  ASSERT_NE(calendar_.get(), nullptr);
  // Drops what the set-up itself recorded, so a test counts just its own reports.
  host_->clearRecords();
}

void ImportFixture::TearDown() {
  // TearDown runs after a failed SetUp too, hence the tests for an unset session and host. The
  // folder goes first, as it was opened through the session that logs off next.
  calendar_.reset();
  if (session_) session_->Logoff(0, 0, 0);
  session_.reset();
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
  mapi::Ref<IMAPIFolder> deleted(testhost::openFolderByPath(session_.get(), {"Deleted Items"}));
  return itemsOf(deleted.get());
}

}  // namespace importtest
