// The appointment record on export: the FieldValue stream of single items byte for byte,
// recurring items and their Repeat Block, the Exception Block entries of later calls with
// the modified occurrences' own fields, and MAPI failures in the middle of the walk.
// Items are written into a real store as a calendar client stores them (fixtures.h).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/field_map.h"
#include "fixtures.h"
#include "mapi/fault.h"
#include "record/appointment_record.h"
#include "recurrence_builder.h"
#include "resources/strings.h"
#include "store/cpn_error.h"

namespace {

namespace rb = recurrence_builder;
using fixtures::fileTimeOf;
using fixtures::minutesOf;

// ---- Captured stream ---------------------------------------------------------------------

struct Captured {
  FieldValue value;              // as delivered; data points at nothing afterwards
  // Holds exactly length bytes of the data; empty when length is 0 or the data pointer is null.
  std::vector<std::uint8_t> payload;
  std::string choiceText;        // dataType 4: the text behind the code
};

// The sink receives nothing but the value, so the target vector has to be a global. SetUp points
// it at the fixture's stream_ and TearDown resets it; captureSink may only run between the two.
std::vector<Captured>* g_stream = nullptr;

// The sink handed to exportItem and continueExceptions. It copies the bytes during the call,
// because the comparison takes place after the walk has moved on.
std::int16_t PNAPPT_CALL captureSink(const FieldValue* v) {
  Captured c;
  std::memcpy(&c.value, v, sizeof c.value);
  const auto* bytes = static_cast<const std::uint8_t*>(v->data);
  if (v->length > 0 && bytes) c.payload.assign(bytes, bytes + v->length);
  // A choice's length counts the 2 bytes of its code only. The text starts at offset 4, outside
  // the length, and is read up to its NUL, so the payload copy above misses it.
  if (v->dataType == 4 && bytes) c.choiceText = reinterpret_cast<const char*>(bytes + 4);
  g_stream->push_back(c);
  return 0;
}

// ---- Expected values -----------------------------------------------------------------------

struct Field {
  // These three numbers identify a value in the stream: position number in the field map, field id
  // and data type. The categories have index 12 yet are expected last, after index 20, so the
  // stream does not follow the index numbers.
  std::int16_t index, fieldId, dataType;
};
constexpr Field kRepeat{1, 2101, 10}, kException{2, 2102, 11}, kSubject{3, 2003, 1}, kLocation{4, 2011, 1},
    kBody{5, 2010, 1}, kAllDay{6, 2015, 8}, kStartDate{7, 2004, 2}, kStartTime{8, 2005, 3}, kEndDate{9, 2006, 2},
    kEndTime{10, 2007, 3}, kPriority{11, 2012, 1}, kReminderDate{13, 2201, 2}, kReminderTime{14, 2202, 3},
    kReminderSwitch{15, 2207, 8}, kShowTimeAs{16, 2021, 4}, kPrivate{17, 2023, 8}, kBilling{18, 3026, 1},
    kMileage{19, 3027, 1}, kSensitivity{20, 2014, 1}, kCategories{12, 2022, 15};

// One value the stream must contain. The payload is what the test compares; length is what the
// header must announce, and the two differ for choices.
struct Expected {
  Field field;
  std::vector<std::uint8_t> payload;
  std::int32_t length;  // -1: the payload's size
};

// The closing NUL belongs to the payload and is counted in the length: "Loma" is 5 bytes, and an
// empty text is 1 byte, which keeps it distinct from a field that was not sent.
std::vector<std::uint8_t> textBytes(const std::string& s) {
  std::vector<std::uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
// Packs each number as a 16-bit little-endian word. {2024, 6, 10} becomes E8 07 06 00 0A 00, since
// 2024 is 0x07E8.
std::vector<std::uint8_t> words(std::initializer_list<int> values) {
  std::vector<std::uint8_t> b;
  for (int v : values) b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF);
  return b;
}
Expected text(Field f, const std::string& s) { return {f, textBytes(s), -1}; }
Expected date(Field f, int y, int m, int d) { return {f, words({y, m, d}), -1}; }
// The third word, the seconds, is expected as 0.
Expected time(Field f, int h, int m) { return {f, words({h, m, 0}), -1}; }
Expected byte(Field f, int b) { return {f, {static_cast<std::uint8_t>(b)}, -1}; }
// Code in four bytes, then the text with its NUL, but an announced length of 2. For code 2 and
// "Varattu" the payload built here has 4 + 8 = 12 bytes while the header must still say 2.
Expected choice(Field f, int code, const std::string& s) {
  std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(code), 0, 0, 0};
  std::vector<std::uint8_t> t = textBytes(s);
  b.insert(b.end(), t.begin(), t.end());
  return {f, b, 2};
}
// Texts one after another, each with its NUL, and one more NUL to end the list. {"Asiakas",
// "Matka"} is 8 + 6 + 1 = 15 bytes; an empty list is a single zero byte.
Expected textList(Field f, std::initializer_list<std::string> texts) {
  std::vector<std::uint8_t> b;
  for (const std::string& s : texts) {
    std::vector<std::uint8_t> t = textBytes(s);
    b.insert(b.end(), t.begin(), t.end());
  }
  b.push_back(0);
  return {f, b, -1};
}
// An Exception Block entry is four words, the date and a state. In these tests state 1 is a
// deleted occurrence, 2 a modified one, and 4 with a zero date closes the walk.
Expected entry(int y, int m, int d, int state) { return {kException, words({y, m, d, state}), -1}; }

// Reads the text from the same resources the field map is built with, so the expectation follows
// the resource where a test does not spell the text out.
std::string stringOf(std::uint32_t id) {
  char buffer[256];
  LoadStringA(resources::moduleInstance(), id, buffer, sizeof buffer);
  return buffer;
}

// Compares the whole record except the data pointer: header words, present, the zero
// members, length; then the payload (for a choice, code and text behind the length).
void expectStream(const std::vector<Captured>& got, const std::vector<Expected>& want) {
  // Stops before got[i] could run past a stream that is too short. ASSERT leaves only this helper;
  // the calling test continues with its next line.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(i) + ", field " + std::to_string(want[i].field.index));
    const FieldValue& v = got[i].value;
    // Starts from zeros, so a member that is not set below must be zero in the delivered value
    // too.
    FieldValue expected{};
    expected.index = want[i].field.index;
    expected.fieldId = want[i].field.fieldId;
    expected.dataType = want[i].field.dataType;
    expected.word10 = -4;
    expected.present = 1;
    expected.length = want[i].length >= 0 ? want[i].length : static_cast<std::int32_t>(want[i].payload.size());
    FieldValue masked = v;
    // The address differs from run to run; the bytes it pointed to are compared through the
    // payload.
    masked.data = nullptr;
    EXPECT_EQ(0, std::memcmp(&masked, &expected, sizeof expected))
        << "index " << v.index << " fieldId " << v.fieldId << " type " << v.dataType << " present " << v.present
        << " length " << v.length;
    std::vector<std::uint8_t> payload = got[i].payload;
    if (v.dataType == 4) {
      // The captured payload of a choice is the 2 bytes of its code. Padding to 4 and appending
      // the text gives the layout that choice() builds, so one comparison serves every type.
      payload.resize(4);
      std::vector<std::uint8_t> t = textBytes(got[i].choiceText);
      payload.insert(payload.end(), t.begin(), t.end());
    }
    EXPECT_EQ(payload, want[i].payload);
  }
}

// ---- Fixture -------------------------------------------------------------------------------

class RecordExport : public ::testing::Test {
 protected:
  // The order matters: the map must exist before the folder can resolve its named properties, and
  // both need an open store. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(store_.ok());
    std::int16_t count = 0;
    ASSERT_TRUE(converter::buildFieldMap(&map_, &count, resources::moduleInstance()));
    ASSERT_EQ(store_.folder().ResolveNamedProperties(map_), 0);
    g_stream = &stream_;
  }
  // Runs after a failed SetUp as well, hence the check on map_. Clearing the faults keeps one that
  // was armed but not reached from hitting the next test. Records live in the test bodies, so they
  // are gone before the map is freed.
  void TearDown() override {
    mapi::ClearFaults();
    if (map_) qvFree(map_);
    g_stream = nullptr;
  }

  // Only marks the folder as stale. Several items can be added in a row and cost one reopening, at
  // the next exportRow or refresh.
  void add(const fixtures::Appointment& a) {
    ASSERT_TRUE(fixtures::createAppointment(store_.calendar(), a));
    stale_ = true;
  }

  // The folder as a fresh opening sees it, with the map resolved for its store.
  void refresh() {
    if (!stale_) return;
    ASSERT_TRUE(store_.reopen());
    // Reached only after a successful reopening; after a failure the next call tries again.
    stale_ = false;
  }

  // The record of the item at row (table order), after its first call.
  std::unique_ptr<AppointmentRecord> exportRow(std::int32_t row) {
    refresh();
    IMessage* item = nullptr;
    std::int16_t progress = 0;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // null return below covers the failed fetch.
    EXPECT_EQ(store_.folder().FetchItem(row, &item, &progress), 0);
    if (!item) return nullptr;
    auto record = std::make_unique<AppointmentRecord>(map_, item, zone_, nullptr, store_.calendar(), nullptr);
    // Leaves just this record's values in stream_, so tests can address them from position 0.
    stream_.clear();
    EXPECT_EQ(record->exportItem(captureSink), 0);
    return record;
  }

  // Makes one further call of the walk and returns a copy, so a test can keep the values of one
  // entry while it fetches the next. An exception from the record passes through to the caller.
  std::vector<Captured> next(AppointmentRecord& record) {
    stream_.clear();
    record.continueExceptions(captureSink);
    return stream_;
  }

  // Valid only for a captured Repeat Block. The reference points into the payload held by stream_,
  // so it must be used before the next exportRow or next(), which clear that vector.
  static const RepeatPattern& patternOf(const Captured& c) {
    return *reinterpret_cast<const RepeatPattern*>(c.payload.data());
  }

  fixtures::TestStore store_;
  MemHandle map_ = nullptr;
  // UTC+2 in winter and UTC+3 in summer. Items are stored in UTC and exported in local time, so
  // the tests use dates from both halves of the year.
  TIME_ZONE_INFORMATION zone_ = fixtures::helsinkiZone();
  std::vector<Captured> stream_;
  bool stale_ = false;
};

// A weekly series 2024-06-03 (Monday) 09:00-10:00 local with the given deleted and
// modified dates and exceptions.
rb::Series weeklySeries() {
  // Ten Mondays: nine weeks after 2024-06-03 is 2024-08-05, so the count and the end date agree.
  // Offsets are minutes from midnight, 540 and 600. Tests overwrite single members to get their
  // variant.
  rb::Series s;
  s.frequency = rb::kWeekly, s.patternType = 1, s.period = 1, s.mask = 0x02;  // Mondays
  s.endType = rb::kEndCount, s.occurrences = 10;
  s.startDate = minutesOf(2024, 6, 3);
  s.endDate = minutesOf(2024, 8, 5);
  s.startOffset = 9 * 60, s.endOffset = 10 * 60;
  return s;
}

// The recurrence property is built from s right here, so s must be complete before the call; later
// changes to it do not reach the item.
fixtures::Appointment seriesItem(const rb::Series& s) {
  fixtures::Appointment a;
  a.subject = "Viikkopalaveri";
  a.start = fileTimeOf(2024, 6, 3, 6, 0);  // 09:00 local (UTC+3)
  a.end = fileTimeOf(2024, 6, 3, 7, 0);
  a.recurring = true;
  a.recurrence = rb::build(s);
  a.reminderSet = false;
  return a;
}

}  // namespace

// ---- Single items ----------------------------------------------------------------------------

TEST_F(RecordExport, SingleItemStreamInMapOrder) {
  fixtures::Appointment a;
  a.subject = "Palaveri";
  a.location = "Neuvotteluhuone 2";
  // The body must arrive with 1501 bytes, the closing NUL included.
  a.body = std::string(1500, 'k');  // longer than the description's maxLength: still whole
  a.start = fileTimeOf(2024, 6, 10, 9, 0);  // 12:00 local, summer time
  a.end = fileTimeOf(2024, 6, 10, 10, 30);
  a.allDay = false;
  a.importance = 2;
  // One property feeds two fields: 2 gives the private switch 1 as well as the text "Yksityinen".
  a.sensitivity = 2;
  a.busyStatus = 2;
  // Counted back from the start: 12:00 local less 15 minutes gives the reminder time 11:45.
  a.reminderDelta = 15;
  a.reminderSet = true;
  a.billing = "Projekti 42";
  a.mileage = "12 km";
  a.categories = std::vector<std::string>{"Asiakas", "Matka"};
  add(a);
  auto record = exportRow(0);
  ASSERT_TRUE(record);
  expectStream(stream_, {
                            text(kSubject, "Palaveri"),
                            text(kLocation, "Neuvotteluhuone 2"),
                            text(kBody, std::string(1500, 'k')),
                            byte(kAllDay, 0),
                            date(kStartDate, 2024, 6, 10),
                            time(kStartTime, 12, 0),
                            date(kEndDate, 2024, 6, 10),
                            time(kEndTime, 13, 30),
                            text(kPriority, "Suuri"),
                            date(kReminderDate, 2024, 6, 10),
                            time(kReminderTime, 11, 45),
                            byte(kReminderSwitch, 1),
                            choice(kShowTimeAs, 2, "Varattu"),
                            byte(kPrivate, 1),
                            text(kBilling, "Projekti 42"),
                            text(kMileage, "12 km"),
                            text(kSensitivity, "Yksityinen"),
                            textList(kCategories, {"Asiakas", "Matka"}),
                        });
  // A single item is complete after its first call; there is no Repeat Block and no closing entry
  // to wait for.
  EXPECT_FALSE(record->hasPendingEntries());
  EXPECT_TRUE(record->isDone());
}

TEST_F(RecordExport, ItemWithoutOptionalPropertiesAndAllDayItem) {
  fixtures::Appointment bare;  // no importance, sensitivity, busy status, reminder delta
  // An empty subject is still sent, as an empty text. Location, body, billing and mileage are not
  // set at all and produce no value.
  bare.subject = "";
  bare.start = fileTimeOf(2024, 1, 15, 10, 0);  // 12:00 local, winter time
  bare.end = fileTimeOf(2024, 1, 15, 11, 0);
  // A list that is present but empty goes out as an empty list. The all-day item below leaves its
  // categories unset and gets no such field.
  bare.categories = std::vector<std::string>{};
  add(bare);
  fixtures::Appointment allDay;
  allDay.subject = "Loma";
  // 21:00 UTC is midnight in summer time, so the local date is one day later than the stored one.
  // The end goes out as midnight of 2024-07-03 and is not drawn back to the last day of the
  // holiday.
  allDay.start = fileTimeOf(2024, 7, 1, 21, 0);  // 2024-07-02 00:00 local
  allDay.end = fileTimeOf(2024, 7, 2, 21, 0);
  allDay.allDay = true;
  allDay.importance = 1;
  // Sensitivity 3 has its own text but leaves the private switch at 0, unlike 2. The bare item,
  // with no sensitivity, gets "Normaali" and no private switch at all.
  allDay.sensitivity = 3;
  allDay.busyStatus = 3;
  allDay.reminderSet = false;
  add(allDay);

  exportRow(0);
  expectStream(stream_, {
                            text(kSubject, ""),
                            byte(kAllDay, 0),
                            date(kStartDate, 2024, 1, 15),
                            time(kStartTime, 12, 0),
                            date(kEndDate, 2024, 1, 15),
                            time(kEndTime, 13, 0),
                            text(kPriority, "Pieni"),
                            byte(kReminderSwitch, 0),
                            choice(kShowTimeAs, 3, "Vapaa"),  // no busy status reads as 0, free
                            text(kSensitivity, "Normaali"),
                            textList(kCategories, {}),
                        });
  exportRow(1);
  expectStream(stream_, {
                            text(kSubject, "Loma"),
                            byte(kAllDay, 1),
                            date(kStartDate, 2024, 7, 2),
                            time(kStartTime, 0, 0),
                            date(kEndDate, 2024, 7, 3),
                            time(kEndTime, 0, 0),
                            text(kPriority, "Normaali"),
                            byte(kReminderSwitch, 0),
                            choice(kShowTimeAs, 4, "Poissa"),
                            byte(kPrivate, 0),
                            text(kSensitivity, "Luottamuksellinen"),
                        });
}

TEST_F(RecordExport, ValueTextsOfEveryChoice) {
  struct Case {
    // Used for importance, sensitivity and busy status at once. 7 is outside the known values:
    // priority becomes an empty text, sensitivity falls back to "Normaali" and the busy status
    // gets code 0.
    LONG value;
    std::string priority, sensitivity;
    // The exported code is not the stored busy status. Over this file's tests 0 becomes 3, 1 stays
    // 1, 2 stays 2, 3 becomes 4, and an unknown value becomes 0.
    int showCode;
    std::string show;
  } cases[] = {
      {0, "Pieni", "Normaali", 3, "Vapaa"},
      {1, "Normaali", stringOf(resources::kSensitivityPersonal), 1, "Alustava"},
      {7, "", "Normaali", 0, stringOf(resources::kShowNone)},
  };
  for (const Case& c : cases) {
    fixtures::Appointment a;
    a.subject = "x";
    // The items share one start time, and the loop below takes row n to be the n-th item added.
    a.start = fileTimeOf(2024, 2, 1, 8, 0);
    a.end = fileTimeOf(2024, 2, 1, 9, 0);
    a.importance = c.value, a.sensitivity = c.value, a.busyStatus = c.value;
    add(a);
  }
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    exportRow(row);
    // Subject, all-day switch, four date and time values, priority (6), reminder switch (7),
    // show-time-as (8), private (9), sensitivity (10). The count must hold before fixed positions
    // are used; the unknown value 7 still sends its empty priority.
    ASSERT_EQ(stream_.size(), 11u);
    EXPECT_EQ(stream_[6].payload, textBytes(cases[row].priority));
    EXPECT_EQ(stream_[8].choiceText, cases[row].show);
    EXPECT_EQ(stream_[8].payload[0], cases[row].showCode);
    EXPECT_EQ(stream_[10].payload, textBytes(cases[row].sensitivity));
  }
}

// ---- Recurring items -------------------------------------------------------------------------

TEST_F(RecordExport, RecurringItemStartsWithItsRepeatBlock) {
  rb::Series s = weeklySeries();
  fixtures::Appointment a = seriesItem(s);
  a.start = fileTimeOf(2024, 9, 9, 6, 0);  // the item's own start says otherwise
  add(a);
  auto record = exportRow(0);
  // The Repeat Block takes position 0 and moves the rest by one: subject 1, all-day 2, start date
  // 3, start time 4, end date 5, end time 6.
  ASSERT_GE(stream_.size(), 7u);
  EXPECT_EQ(stream_[0].value.index, kRepeat.index);
  EXPECT_EQ(stream_[0].value.length, 162);
  const RepeatPattern& p = patternOf(stream_[0]);
  EXPECT_EQ(p.patternKind, 2);
  // Seven places from Monday to Sunday, with a dash for a day without an occurrence.
  EXPECT_EQ(std::string(p.weekDays), "M------");
  EXPECT_EQ(p.endCount, 10);
  EXPECT_EQ(p.hasExceptions, 0);
  // Start and end are the pattern's start date plus the offsets, not the item's.
  EXPECT_EQ(stream_[3].payload, words({2024, 6, 3}));
  EXPECT_EQ(stream_[4].payload, words({9, 0, 0}));
  EXPECT_EQ(stream_[6].payload, words({10, 0, 0}));
  EXPECT_EQ(record->isRecurring, 1);
  EXPECT_FALSE(record->hasPendingEntries());
}

// Regression: unreadable or non-Gregorian recurrence went out as a pattern that names
// other days, or read past the property.
TEST_F(RecordExport, UnreadableRecurrenceGoesOutAsSingleItem) {
  rb::Series hebrew = weeklySeries();
  hebrew.calendarType = 8;
  std::vector<std::uint8_t> cut = rb::build(weeklySeries());
  // Here the loss costs the whole pattern. A cut that only reaches the exception entries keeps it,
  // see PropertyCutInsideTheExceptionEntries.
  cut.resize(cut.size() - 20);
  fixtures::Appointment switchedOff = seriesItem(weeklySeries());
  // The recurrence property itself is intact; the item's recurring flag alone decides against it.
  switchedOff.recurring = false;
  fixtures::Appointment truncated = seriesItem(weeklySeries());
  truncated.recurrence = cut;
  fixtures::Appointment nonGregorian = seriesItem(hebrew);
  fixtures::Appointment noBlob = seriesItem(weeklySeries());
  noBlob.recurrence.clear();
  for (const auto& a : {switchedOff, truncated, nonGregorian, noBlob}) add(a);
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    auto record = exportRow(row);
    ASSERT_GE(stream_.size(), 6u);
    // Without a Repeat Block the subject comes first, which puts the start date at 2 and the start
    // time at 3.
    EXPECT_EQ(stream_[0].value.index, kSubject.index);
    EXPECT_EQ(stream_[2].payload, words({2024, 6, 3}));
    EXPECT_EQ(stream_[3].payload, words({9, 0, 0}));  // the item's own start, 06:00 UTC
    EXPECT_EQ(record->isRecurring, 0);
    EXPECT_TRUE(record->isDone());
  }
}

TEST_F(RecordExport, EveryPatternKindAndEndTypeThroughTheStore) {
  struct Case {
    const char* label;
    std::uint16_t frequency, patternType;
    // The period is in minutes for daily and in months for yearly series: 2880 / 1440 and 24 / 12
    // both give interval 2. In the mask Sunday is bit 0, so 0x22 is Monday and Friday, 62 is
    // Monday to Friday and 0x41 is the weekend. Week 5 means the last one.
    std::uint32_t period, mask, day, week, endType;
    // The kind depends on the mask too: a monthly series on one weekday is 4, on all five working
    // days 9; a yearly one is 7 on a single day and 10 on the weekend days.
    std::int16_t kind, interval, endCount;
    CalDate endDate;
  } cases[] = {
      {"daily, 2880 minutes, by date", rb::kDaily, 0, 2880, 0, 0, 0, rb::kEndDate, 1, 2, 0, {2024, 8, 5}},
      {"weekly, by count", rb::kWeekly, 1, 1, 0x22, 0, 0, rb::kEndCount, 2, 1, 10, {}},
      {"monthly day 3, never", rb::kMonthly, 2, 1, 0, 3, 0, rb::kEndNever, 3, 1, 0, {}},
      {"monthly second Tuesday", rb::kMonthly, 3, 1, 4, 0, 2, rb::kEndCount, 4, 1, 10, {}},
      {"monthly last weekday", rb::kMonthly, 3, 1, 62, 0, 5, rb::kEndCount, 9, 1, 10, {}},
      {"yearly on a date", rb::kYearly, 2, 12, 0, 3, 0, rb::kEndNever, 5, 1, 0, {}},
      {"yearly first Monday", rb::kYearly, 3, 12, 2, 0, 1, rb::kEndNever, 7, 1, 0, {}},
      {"yearly first weekend day", rb::kYearly, 3, 24, 0x41, 0, 1, rb::kEndNever, 10, 2, 0, {}},
  };
  for (const Case& c : cases) {
    // The base series brings 10 occurrences and an end date into every case. The expected zeros
    // therefore show that only the value belonging to the chosen end type is exported.
    rb::Series s = weeklySeries();
    s.frequency = c.frequency, s.patternType = c.patternType, s.period = c.period;
    s.mask = c.mask, s.day = c.day, s.week = c.week, s.endType = c.endType;
    add(seriesItem(s));
  }
  for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
    SCOPED_TRACE(cases[row].label);
    exportRow(row);
    ASSERT_FALSE(stream_.empty());
    ASSERT_EQ(stream_[0].value.index, kRepeat.index);
    const RepeatPattern& p = patternOf(stream_[0]);
    EXPECT_EQ(p.patternKind, cases[row].kind);
    EXPECT_EQ(p.interval, cases[row].interval);
    EXPECT_EQ(p.endCount, cases[row].endCount);
    // Compared as words, so the whole date is checked at once and a mismatch prints all three
    // parts.
    EXPECT_EQ(words({p.endDate.year, p.endDate.month, p.endDate.day}),
              words({cases[row].endDate.year, cases[row].endDate.month, cases[row].endDate.day}));
  }
}

TEST_F(RecordExport, EveryWeekdayDailySeriesIsWeekly) {
  rb::Series s = weeklySeries();
  // Frequency daily with pattern type 1 means every working day, which has no daily form in the
  // Repeat Block. Pattern type 0, in the table above, stays daily.
  s.frequency = rb::kDaily, s.patternType = 1, s.mask = 62, s.period = 1;
  add(seriesItem(s));
  exportRow(0);
  const RepeatPattern& p = patternOf(stream_[0]);
  EXPECT_EQ(p.patternKind, 2);
  EXPECT_EQ(p.interval, 1);
  EXPECT_EQ(std::string(p.weekDays), "MTWTF--");
}

// ---- Exception Block entries -----------------------------------------------------------------

TEST_F(RecordExport, DeletedThenModifiedThenEnd) {
  rb::Series s = weeklySeries();
  // The deleted list names the original date of every changed occurrence, the modified ones
  // included. 06-10 appears here only and is really gone; 06-17 also has an exception entry and
  // was changed.
  s.deleted = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17)};
  s.modified = {minutesOf(2024, 6, 17)};
  // New start, new end and original start, in local minutes, then the texts. The original start
  // links the entry to the deleted date, the new start links it to the attachment.
  s.exceptions = {{minutesOf(2024, 6, 17, 14), minutesOf(2024, 6, 17, 15), minutesOf(2024, 6, 17, 9),
                   "Siirretty", "Sali B", false}};
  fixtures::Appointment a = seriesItem(s);
  // The occurrence starts at 14:00 local.
  fixtures::ExceptionAttachment e = fixtures::movedOccurrence(
      "Siirretty", fileTimeOf(2024, 6, 17, 11, 0), fileTimeOf(2024, 6, 17, 12, 0), minutesOf(2024, 6, 17, 14));
  e.location = "Sali B";
  e.busyStatus = 1;
  e.reminderDelta = 30;
  a.exceptions = {e};
  add(a);
  // A second item, to check that a finished walk leaves nothing behind in the next record's
  // stream.
  fixtures::Appointment after;
  after.subject = "Seuraava";
  after.start = fileTimeOf(2024, 6, 20, 9, 0);
  after.end = fileTimeOf(2024, 6, 20, 10, 0);
  add(after);

  auto record = exportRow(0);
  EXPECT_EQ(patternOf(stream_[0]).hasExceptions, 1);
  ASSERT_TRUE(record->hasPendingEntries());
  EXPECT_FALSE(record->isDone());

  expectStream(next(*record), {entry(2024, 6, 10, 1)});
  // The entry comes first, followed by the fields the occurrence has itself. Priority, private and
  // sensitivity are not set on it and are left out, where a main item would get default texts. The
  // reminder is 14:00 less 30 minutes, sent although its switch is 0.
  expectStream(next(*record), {
                                  entry(2024, 6, 17, 2),
                                  text(kSubject, "Siirretty"),
                                  text(kLocation, "Sali B"),
                                  byte(kAllDay, 0),
                                  date(kStartDate, 2024, 6, 17),
                                  time(kStartTime, 14, 0),
                                  date(kEndDate, 2024, 6, 17),
                                  time(kEndTime, 15, 0),
                                  date(kReminderDate, 2024, 6, 17),
                                  time(kReminderTime, 13, 30),
                                  byte(kReminderSwitch, 0),
                                  choice(kShowTimeAs, 1, "Alustava"),
                              });
  // All occurrences are delivered, but the record is done only once the closing entry has gone
  // out.
  EXPECT_FALSE(record->isDone());
  expectStream(next(*record), {entry(0, 0, 0, 4)});
  EXPECT_TRUE(record->isDone());

  auto following = exportRow(1);
  EXPECT_EQ(stream_[0].payload, textBytes("Seuraava"));
}

// Regression: a property cut inside its exception-information entries was read past its
// end. The pattern and the entries that lie whole are delivered; the modified occurrence
// whose entry is cut off can only be reported as deleted.
TEST_F(RecordExport, PropertyCutInsideTheExceptionEntries) {
  rb::Series s = weeklySeries();
  s.deleted = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17)};
  s.modified = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17)};
  s.exceptions = {
      {minutesOf(2024, 6, 10, 11), minutesOf(2024, 6, 10, 12), minutesOf(2024, 6, 10, 9), "Eka", "", false},
      {minutesOf(2024, 6, 17, 11), minutesOf(2024, 6, 17, 12), minutesOf(2024, 6, 17, 9), "Toka", "Sali", false},
  };
  // Without the trailing blocks the property ends with the second entry, so the cut below falls
  // into that entry and not into reserved bytes.
  s.trailingReservedBlocks = false;
  fixtures::Appointment a = seriesItem(s);
  a.recurrence.resize(a.recurrence.size() - 3);  // inside the second entry's location
  fixtures::ExceptionAttachment e = fixtures::movedOccurrence(
      "Eka", fileTimeOf(2024, 6, 10, 8, 0), fileTimeOf(2024, 6, 10, 9, 0), minutesOf(2024, 6, 10, 11));
  a.exceptions = {e};
  add(a);
  auto record = exportRow(0);
  ASSERT_EQ(stream_[0].value.index, kRepeat.index);
  EXPECT_EQ(patternOf(stream_[0]).hasExceptions, 1);
  std::vector<Captured> one = next(*record);
  ASSERT_GE(one.size(), 2u);
  // The first entry lies before the cut, so its occurrence keeps state 2 and finds its attachment.
  EXPECT_EQ(one[0].payload, words({2024, 6, 10, 2}));
  EXPECT_EQ(one[1].payload, textBytes("Eka"));
  expectStream(next(*record), {entry(2024, 6, 17, 1)});
  expectStream(next(*record), {entry(0, 0, 0, 4)});
}

// Regression: the walk paired exceptions with attachments by position, so an occurrence
// moved past the next one (itself modified) took the other's fields.
TEST_F(RecordExport, OccurrenceMovedPastTheNextKeepsItsOwnFields) {
  rb::Series s = weeklySeries();
  // 06-10 moved to 06-19, after 06-17, which was moved to 06-18.
  s.deleted = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17)};
  // Sorted by new date, while the deleted list is sorted by original date. Position 0 here is the
  // occurrence of 06-17 and position 0 there is 06-10, so the positions do not correspond.
  s.modified = {minutesOf(2024, 6, 18), minutesOf(2024, 6, 19)};
  s.exceptions = {
      {minutesOf(2024, 6, 18, 9), minutesOf(2024, 6, 18, 10), minutesOf(2024, 6, 17, 9), "Toinen", "", false},
      {minutesOf(2024, 6, 19, 9), minutesOf(2024, 6, 19, 10), minutesOf(2024, 6, 10, 9), "Ensimmainen", "", true},
  };
  fixtures::Appointment a = seriesItem(s);
  fixtures::ExceptionAttachment second = fixtures::movedOccurrence(
      "Toinen", fileTimeOf(2024, 6, 18, 6, 0), fileTimeOf(2024, 6, 18, 7, 0), minutesOf(2024, 6, 18, 9));
  fixtures::ExceptionAttachment first = fixtures::movedOccurrence(
      "Ensimmainen", fileTimeOf(2024, 6, 19, 6, 0), fileTimeOf(2024, 6, 19, 7, 0), minutesOf(2024, 6, 19, 9));
  a.exceptions = {first, second};  // stored out of order; the table sorts them
  add(a);

  auto record = exportRow(0);
  // The walk follows the original dates. 06-10 leads to the exception with that original start,
  // its new start 06-19 09:00 leads to the attachment, and the fields come from there.
  std::vector<Captured> one = next(*record);
  ASSERT_GE(one.size(), 2u);
  EXPECT_EQ(one[0].payload, words({2024, 6, 10, 2}));
  EXPECT_EQ(one[1].payload, textBytes("Ensimmainen"));
  // Position 3 is the start date, after entry, subject and all-day switch. The entry names the
  // original date, this field the new one.
  EXPECT_EQ(one[3].payload, words({2024, 6, 19}));
  std::vector<Captured> two = next(*record);
  ASSERT_GE(two.size(), 2u);
  EXPECT_EQ(two[0].payload, words({2024, 6, 17, 2}));
  EXPECT_EQ(two[1].payload, textBytes("Toinen"));
  EXPECT_EQ(two[3].payload, words({2024, 6, 18}));
  expectStream(next(*record), {entry(0, 0, 0, 4)});
}

TEST_F(RecordExport, MoreModifiedDatesThanAttachments) {
  rb::Series s = weeklySeries();
  s.deleted = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17), minutesOf(2024, 6, 24)};
  s.modified = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17), minutesOf(2024, 6, 24)};
  s.exceptions = {
      {minutesOf(2024, 6, 10, 11), minutesOf(2024, 6, 10, 12), minutesOf(2024, 6, 10, 9), "", "", false},
      {minutesOf(2024, 6, 17, 11), minutesOf(2024, 6, 17, 12), minutesOf(2024, 6, 17, 9), "", "", false},
      {minutesOf(2024, 6, 24, 11), minutesOf(2024, 6, 24, 12), minutesOf(2024, 6, 24, 9), "", "", false},
  };
  fixtures::Appointment a = seriesItem(s);
  fixtures::ExceptionAttachment plain;  // an attachment without an embedded message
  plain.embedded = false;
  // Its start matches the occurrence of 06-10, but there is no message to read fields from, so
  // that entry goes out alone.
  plain.exceptionStart = minutesOf(2024, 6, 10, 11);
  fixtures::ExceptionAttachment only = fixtures::movedOccurrence(
      "Ainoa", fileTimeOf(2024, 6, 17, 8, 0), fileTimeOf(2024, 6, 17, 9, 0), minutesOf(2024, 6, 17, 11));
  a.exceptions = {plain, only};
  add(a);

  auto record = exportRow(0);
  expectStream(next(*record), {entry(2024, 6, 10, 2)});
  std::vector<Captured> two = next(*record);
  ASSERT_GE(two.size(), 2u);
  EXPECT_EQ(two[0].payload, words({2024, 6, 17, 2}));
  EXPECT_EQ(two[1].payload, textBytes("Ainoa"));
  // No attachment exists for this one. It keeps state 2, because its exception entry is readable;
  // only an occurrence without such an entry is reported as deleted.
  expectStream(next(*record), {entry(2024, 6, 24, 2)});
  expectStream(next(*record), {entry(0, 0, 0, 4)});
}

TEST_F(RecordExport, RealSampleWithOneModifiedOccurrence) {
  std::vector<std::uint8_t> blob;
  {
    // The test data directory comes from the environment. If the variable is unset or the file is
    // absent, the ASSERT below fails the test.
    const char* dir = std::getenv("PNAPPT_TESTDATA");
    std::FILE* f = std::fopen((std::string(dir ? dir : "") + "/recurrence/weekly-mon-thu-fri-count12-one-modified.hex").c_str(), "r");
    ASSERT_TRUE(f);
    // Two digits and a terminator that stays 0 for strtol. The file must hold bare digit pairs, as
    // a space or line break between them would shift every pair after it.
    char hex[3] = {};
    while (std::fread(hex, 1, 2, f) == 2) blob.push_back(static_cast<std::uint8_t>(std::strtol(hex, nullptr, 16)));
    std::fclose(f);
  }
  fixtures::Appointment a;
  a.subject = "Simple Recurrence";
  a.start = fileTimeOf(2007, 3, 26, 7, 0);
  a.end = fileTimeOf(2007, 3, 26, 7, 30);
  a.recurring = true;
  a.recurrence = blob;
  fixtures::ExceptionAttachment e = fixtures::movedOccurrence(
      "Simple Recurrence with exceptions", fileTimeOf(2007, 4, 16, 8, 0), fileTimeOf(2007, 4, 16, 8, 30),
      minutesOf(2007, 4, 16, 11));
  e.location = "34/4141";
  a.exceptions = {e};
  add(a);
  auto record = exportRow(0);
  const RepeatPattern& p = patternOf(stream_[0]);
  EXPECT_EQ(std::string(p.weekDays), "M--TF--");
  EXPECT_EQ(p.endCount, 12);
  std::vector<Captured> one = next(*record);
  ASSERT_GE(one.size(), 3u);
  EXPECT_EQ(one[0].payload, words({2007, 4, 16, 2}));
  EXPECT_EQ(one[1].payload, textBytes("Simple Recurrence with exceptions"));
  EXPECT_EQ(one[2].payload, textBytes("34/4141"));
  expectStream(next(*record), {entry(0, 0, 0, 4)});
}

// A MAPI failure in the middle of the walk leaves the record usable; the next call goes
// on with the following entry.
TEST_F(RecordExport, FailureInTheMiddleOfTheWalk) {
  rb::Series s = weeklySeries();
  // Three changes for three steps: 06-10 fails, 06-17 shows that the walk goes on, and 06-24,
  // which is only deleted, needs no attachment.
  s.deleted = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17), minutesOf(2024, 6, 24)};
  s.modified = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17)};
  s.exceptions = {
      {minutesOf(2024, 6, 10, 11), minutesOf(2024, 6, 10, 12), minutesOf(2024, 6, 10, 9), "", "", false},
      {minutesOf(2024, 6, 17, 11), minutesOf(2024, 6, 17, 12), minutesOf(2024, 6, 17, 9), "", "", false},
  };
  fixtures::Appointment a = seriesItem(s);
  for (int day : {10, 17}) {
    fixtures::ExceptionAttachment e = fixtures::movedOccurrence(
        "Poikkeus " + std::to_string(day), fileTimeOf(2024, 6, day, 8, 0), fileTimeOf(2024, 6, day, 9, 0),
        minutesOf(2024, 6, day, 11));
    a.exceptions.push_back(e);
  }
  add(a);
  auto record = exportRow(0);
  {
    // The inner block limits the fault to this one call, so the following next() works against a
    // healthy store.
    mapi::ScopedFault fault("IMessage::OpenAttach", 1, MAPI_E_CALL_FAILED);
    stream_.clear();
    try {
      record->continueExceptions(captureSink);
      ADD_FAILURE() << "no CPNError";
    } catch (const CPNError& e) {
      EXPECT_EQ(e.mapiCode, MAPI_E_CALL_FAILED);
      EXPECT_EQ(e.resultCode, 350);
    }
    // The attachment is opened before anything is sent. The sink therefore sees neither the entry
    // nor half of its fields, and 06-10 does not come again: the next call delivers 06-17.
    EXPECT_TRUE(stream_.empty());
  }
  EXPECT_FALSE(record->isDone());
  std::vector<Captured> two = next(*record);
  ASSERT_GE(two.size(), 2u);
  EXPECT_EQ(two[0].payload, words({2024, 6, 17, 2}));
  EXPECT_EQ(two[1].payload, textBytes("Poikkeus 17"));
  {
    mapi::ScopedFault fault("IMessage::GetProps", 1, MAPI_E_CALL_FAILED);
    // The fault is armed but must not be reached; a property read here would end in an exception
    // instead of one value.
    EXPECT_EQ(next(*record).size(), 1u);  // a deleted entry reads no properties
  }
  expectStream(next(*record), {entry(0, 0, 0, 4)});
}

TEST_F(RecordExport, AttachmentTableFailureEndsTheItem) {
  fixtures::Appointment a;
  a.subject = "x";
  a.start = fileTimeOf(2024, 2, 1, 8, 0);
  a.end = fileTimeOf(2024, 2, 1, 9, 0);
  add(a);
  // exportRow cannot be used, since it expects exportItem to succeed. Its steps are repeated here,
  // including the reopening that makes the added item visible.
  refresh();
  IMessage* item = nullptr;
  std::int16_t progress = 0;
  ASSERT_EQ(store_.folder().FetchItem(0, &item, &progress), 0);
  AppointmentRecord record(map_, item, zone_, nullptr, store_.calendar(), nullptr);
  // Armed after the fetch and the construction, so that it can only hit exportItem.
  mapi::ScopedFault fault("IMessage::GetAttachmentTable", 1, MAPI_E_NO_ACCESS);
  stream_.clear();
  EXPECT_THROW(record.exportItem(captureSink), CPNError);
  // The attachment table is requested before the first value goes out, even for an item that does
  // not recur, so a failure leaves no partial item at the sink.
  EXPECT_TRUE(stream_.empty());
  EXPECT_EQ(record.attachTable, nullptr);
}

// Needs no store: the record is built on a hand-made map, with null for the item and the folder.
TEST(AppointmentRecordState, ConstructionCopiesTheMapWithoutValues) {
  FieldDescriptor d{};
  d.index = 3;
  d.kind = kKindPlainText;
  d.valueOwner = &d;  // stale run-time state in the map must not reach the copy
  d.slots[0].hasValue = 1;
  MemHandle map = qvAlloc(0);
  // The handle is replaced by the one qvAppend returns. Two descriptors of equal size give the
  // fieldCount of 2 checked below.
  map = qvAppend(&d, map, sizeof d);
  map = qvAppend(&d, map, sizeof d);
  ASSERT_TRUE(map);
  TIME_ZONE_INFORMATION tz = fixtures::helsinkiZone();
  {
    AppointmentRecord record(map, nullptr, tz, nullptr, nullptr, "IPM.Appointment");
    EXPECT_EQ(record.fieldCount, 2);
    EXPECT_EQ(record.fields[1].valueOwner, nullptr);
    EXPECT_STREQ(record.messageClass, "IPM.Appointment");
    // The property pointer starts at the record's own storage, so no separate buffer is in use
    // yet.
    EXPECT_EQ(record.propValues, record.propValueStorage);
    EXPECT_TRUE(record.isDone());  // not recurring
    EXPECT_FALSE(record.hasPendingEntries());
    // 1601 is where FILETIME counting begins, so a due time that was not set reads as zero. The
    // reminder has no valid date at all.
    EXPECT_EQ(record.dueAt.Year(), 1601);
    EXPECT_FALSE(record.reminderAt.HasValidDate());
    int identity = 0;
    EXPECT_EQ(record.setIdentity(reinterpret_cast<SPropValue*>(&identity)), 1);
    // The exception record is built from the main record and gets its own fields, again without
    // values. Declared after it, it is also destroyed first.
    ExceptionRecord exception(record, 2, nullptr, tz);
    EXPECT_EQ(exception.fieldCount, 2);
    EXPECT_EQ(exception.fields[0].slots[0].hasValue, 0u);
  }
  {
    // An allocation failure inside the constructor must surface as CPNError, not as a half-built
    // record.
    mapi::ScopedFault fault("MAPIAllocateBuffer", 1, MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_THROW(AppointmentRecord(map, nullptr, tz, nullptr, nullptr, nullptr), CPNError);
  }
  // Freed by the test after both blocks have ended, when no record built from the map exists any
  // more.
  qvFree(map);
}
