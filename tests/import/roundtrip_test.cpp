// Round trip: appointments stored as calendar clients store them are exported
// through getRecordFAE, the delivered records are imported through
// putRecordFAE into a second calendar folder, and that folder is exported
// again. The two field streams must be equal except for the differences the
// converter's design intends, which are listed here.
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "import_test.h"
#include "recurrence_builder.h"

namespace importtest {
namespace {

namespace rb = recurrence_builder;
using fixtures::fileTimeOf;
using fixtures::minutesOf;
using testhost::Value;

constexpr std::int16_t kExceptionIndex = 2;
constexpr std::int16_t kSubjectIndex = 3;

// A recurring appointment without a reminder, of normal importance, whose
// recurrence property is built from pattern.
fixtures::Appointment seriesAppointment(const std::string& subject, FILETIME start, FILETIME end,
                                        const rb::Series& pattern) {
  fixtures::Appointment a;
  a.subject = subject;
  a.start = start;
  a.end = end;
  a.recurring = true;
  a.reminderSet = false;
  a.importance = 1;
  a.recurrence = rb::build(pattern);
  return a;
}

// The export fixtures.
std::vector<fixtures::Appointment> exportFixtures() {
  std::vector<fixtures::Appointment> out;
  fixtures::Appointment full;
  full.subject = "Palaveri";
  full.location = "Neuvotteluhuone 2";
  full.body = "Asialista\r\n1. Budjetti";
  full.start = fileTimeOf(2024, 6, 10, 9, 0);
  full.end = fileTimeOf(2024, 6, 10, 10, 30);
  full.allDay = false;
  full.importance = 2;
  full.sensitivity = 2;
  full.busyStatus = 2;
  full.reminderDelta = 15;
  full.reminderSet = true;
  full.billing = "Projekti 42";
  full.mileage = "12 km";
  full.categories = std::vector<std::string>{"Asiakas", "Matka"};
  out.push_back(full);

  fixtures::Appointment allDay;
  allDay.subject = "Juhannus";
  allDay.start = fileTimeOf(2024, 6, 20, 21, 0);  // 2024-06-21 00:00 local
  allDay.end = fileTimeOf(2024, 6, 21, 21, 0);
  allDay.allDay = true;
  allDay.importance = 0;
  allDay.sensitivity = 0;
  allDay.busyStatus = 0;
  allDay.reminderSet = false;
  out.push_back(allDay);

  // Weekly on Mondays, eight occurrences, one deleted and one modified.
  rb::Series weekly;
  weekly.frequency = rb::kWeekly, weekly.patternType = 1, weekly.period = 1, weekly.mask = 0x02;
  weekly.endType = rb::kEndCount, weekly.occurrences = 8;
  weekly.startDate = minutesOf(2024, 6, 3);
  weekly.endDate = minutesOf(2024, 7, 22);
  weekly.startOffset = 540, weekly.endOffset = 600;
  weekly.deleted = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17)};
  weekly.modified = {minutesOf(2024, 6, 17)};
  weekly.exceptions = {{minutesOf(2024, 6, 17, 14), minutesOf(2024, 6, 17, 15), minutesOf(2024, 6, 17, 9),
                        "Muutettu", "", false}};
  fixtures::Appointment series =
      seriesAppointment("Viikkopalaveri", fileTimeOf(2024, 6, 3, 6, 0), fileTimeOf(2024, 6, 3, 7, 0), weekly);
  fixtures::ExceptionAttachment e = fixtures::movedOccurrence(
      "Muutettu", fileTimeOf(2024, 6, 17, 11, 0), fileTimeOf(2024, 6, 17, 12, 0), minutesOf(2024, 6, 17, 14));
  series.exceptions = {e};
  out.push_back(series);

  // Monthly on the 15th every 3 months until the end of 2024, no exceptions.
  rb::Series monthly;
  monthly.frequency = rb::kMonthly, monthly.patternType = 2, monthly.period = 3, monthly.day = 15;
  monthly.endType = rb::kEndDate, monthly.occurrences = 4;
  monthly.startDate = minutesOf(2024, 2, 15);
  monthly.endDate = minutesOf(2024, 12, 31);
  monthly.startOffset = 600, monthly.endOffset = 660;
  out.push_back(seriesAppointment("Kvartaali", fileTimeOf(2024, 2, 15, 8, 0), fileTimeOf(2024, 2, 15, 9, 0), monthly));

  // Every second year on 10 June, never ending.
  rb::Series yearly;
  yearly.frequency = rb::kYearly, yearly.patternType = 2, yearly.period = 24, yearly.day = 10;
  yearly.startDate = minutesOf(2024, 6, 10);
  yearly.startOffset = 720, yearly.endOffset = 780;
  out.push_back(
      seriesAppointment("Joka toinen vuosi", fileTimeOf(2024, 6, 10, 9, 0), fileTimeOf(2024, 6, 10, 10, 0), yearly));
  return out;
}

using Call = std::vector<Value>;

// One exported item: its first call and the entry calls that continue it.
struct ExportedItem {
  std::vector<Call> calls;
};

std::string subjectOf(const Call& call) {
  for (const Value& v : call)
    if (v.header.index == kSubjectIndex && !v.bytes.empty()) return reinterpret_cast<const char*>(v.bytes.data());
  return "";
}

std::int16_t entryStateOf(const Call& call) {
  for (const Value& v : call) {
    if (v.header.index == kExceptionIndex && v.bytes.size() >= 8) {
      std::int16_t state;
      std::memcpy(&state, &v.bytes[6], 2);
      return state;
    }
  }
  return 0;
}

std::map<std::string, ExportedItem> groupBySubject(const std::vector<Call>& calls) {
  std::map<std::string, ExportedItem> items;
  std::string current;
  for (const Call& call : calls) {
    if (call.empty()) continue;
    if (call.front().header.index != kExceptionIndex) current = subjectOf(call);
    items[current].calls.push_back(call);
  }
  return items;
}

std::string describe(const Value& v) {
  std::ostringstream out;
  out << "field " << v.header.index << " [";
  for (std::uint8_t b : v.bytes) out << std::hex << int(b) << ' ';
  out << "]";
  return out.str();
}

class RoundTrip : public ImportFixture {
 protected:
  std::vector<Call> exportFolder(const std::string& path) {
    EXPECT_EQ(host_->openFile(path), 0);
    std::vector<Call> calls;
    for (std::int16_t type = 1;; type = 2) {
      Call call;
      std::int16_t result = host_->getRecord(type, 0, &call);
      if (result != 0) {
        EXPECT_EQ(result, 501);
        break;
      }
      calls.push_back(std::move(call));
    }
    EXPECT_EQ(host_->closeFile(), 0);
    return calls;
  }

  void importCalls(const std::string& path, const std::vector<Call>& calls) {
    ASSERT_EQ(host_->openFile(path), 0);
    mode(0);
    for (const Call& call : calls) {
      std::vector<HostField> record;
      for (const Value& v : call) record.push_back(HostField{v.header.index, v.header.sub, v.bytes});
      ASSERT_EQ(put(record), 0);
    }
    ASSERT_EQ(host_->closeFile(), 0);
  }
};

TEST_F(RoundTrip, ExportImportExportGivesTheSameFieldStream) {
  for (const fixtures::Appointment& a : exportFixtures()) ASSERT_TRUE(fixtures::createAppointment(calendar_.get(), a));
  mapi::Ref<IMAPIFolder> root(testhost::openFolderByPath(session_.get(), {}));
  ASSERT_NE(root.get(), nullptr);
  mapi::Ref<IMAPIFolder> second(testhost::createFolder(root.get(), "Calendar 2", "IPF.Appointment"));
  ASSERT_NE(second.get(), nullptr);
  second.reset();
  root.reset();
  ASSERT_EQ(host_->closeFile(), 0);

  std::vector<Call> first = exportFolder("Personal Folders\\Calendar");
  importCalls("Personal Folders\\Calendar 2", first);
  std::vector<Call> again = exportFolder("Personal Folders\\Calendar 2");
  EXPECT_TRUE(host_->reports().empty());

  std::map<std::string, ExportedItem> before = groupBySubject(first);
  std::map<std::string, ExportedItem> after = groupBySubject(again);
  ASSERT_EQ(before.size(), exportFixtures().size());

  // The differences the design intends:
  // - a modified occurrence comes back as a deleted date (its entry has state 1
  //   and no fields of its own) plus an appointment of its own with its subject;
  // - the import always writes a location and a body (empty when the record
  //   has none), so both come back as empty texts (fields 4 and 5);
  // - the import always writes the reminder delta (15 minutes by default) and
  //   time, so the export can deliver a reminder date and time (fields 13, 14);
  // - a sensitivity text without a stored sensitivity ("Normaali") is written
  //   as sensitivity 0, which the export also delivers as the private switch
  //   (field 17).
  // Everything else (texts, dates, times, choices, switches, categories and
  // the Repeat Block of each pattern kind, yearly intervals included)
  // survives unchanged.
  std::set<std::string> differences;
  for (const auto& [subject, item] : before) {
    auto it = after.find(subject);
    if (it == after.end()) {
      differences.insert(subject + ": missing");
      continue;
    }
    const std::vector<Call>& back = it->second.calls;
    if (back.size() != item.calls.size()) {
      differences.insert(subject + ": " + std::to_string(item.calls.size()) + " calls became " +
                         std::to_string(back.size()));
      continue;
    }
    for (std::size_t c = 0; c < item.calls.size(); ++c) {
      const Call& was = item.calls[c];
      const Call& is = back[c];
      if (entryStateOf(was) == 2) {
        if (entryStateOf(is) == 1 && is.size() == 1) differences.insert(subject + ": modified entry became deleted");
        else differences.insert(subject + ": modified entry changed otherwise");
        continue;
      }
      // Values by field number, in delivery order (a field delivers one value per call).
      std::map<std::int16_t, const Value*> wasByField, isByField;
      for (const Value& v : was) wasByField[v.header.index] = &v;
      for (const Value& v : is) isByField[v.header.index] = &v;
      for (const auto& [index, value] : wasByField) {
        auto found = isByField.find(index);
        if (found == isByField.end()) differences.insert(subject + ": field " + std::to_string(index) + " lost");
        else if (found->second->bytes != value->bytes)
          differences.insert(subject + ": " + describe(*value) + " became " + describe(*found->second));
      }
      for (const auto& [index, value] : isByField) {
        if (!wasByField.count(index)) differences.insert(subject + ": field " + std::to_string(index) + " added");
      }
    }
  }
  for (const auto& [subject, item] : after) {
    if (!before.count(subject)) differences.insert(subject + ": new item");
  }
  std::set<std::string> intended{"Viikkopalaveri: modified entry became deleted", "Muutettu: new item"};
  for (const char* subject : {"Joka toinen vuosi", "Juhannus", "Kvartaali", "Viikkopalaveri"}) {
    for (int field : {4, 5, 13, 14}) intended.insert(std::string(subject) + ": field " + std::to_string(field) + " added");
  }
  for (const char* subject : {"Joka toinen vuosi", "Kvartaali", "Viikkopalaveri"}) {
    intended.insert(std::string(subject) + ": field 17 added");
  }
  EXPECT_EQ(differences, intended);
}

}  // namespace
}  // namespace importtest
