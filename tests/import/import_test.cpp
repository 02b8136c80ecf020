// Host records through putRecordFAE into the SQLite store, read back with
// MAPI: texts and body, start and end, value mappings, reminders, recipients
// and meeting state, recurrence over several calls, import modes, damaged
// host values and MAPI failures.
#include <cstring>

#include "import/recurrence_blob.h"
#include "import_test.h"
#include "mapi/fault.h"

namespace importtest {
namespace {

using Record = std::vector<HostField>;

// Records name their fields by index. In the tests below 3 is the subject, 4 the location, 5 the
// description, 6 the all-day switch, 7 and 8 the start date and time, 9 and 10 the end, 11 the
// priority, 12 the categories, 13 to 15 the reminder, 16 the show-as code, 17 private, 20 the
// sensitivity, 21 to 28 people with their entry ids, 29 and 30 response states. The repeat pattern
// goes in as 1 and an exception entry as 2.
class Import : public ImportFixture {
 protected:
  // Imports one record and returns the single item of the calendar.
  Item only(const Record& record) {
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(put(record), 0);
    std::vector<Item> items = calendarItems();
    EXPECT_EQ(items.size(), 1u);
    if (items.empty()) return Item(nullptr);
    return std::move(items.front());
  }
};

// ---- texts ---------------------------------------------------------------------

TEST_F(Import, MultiLineSubjectMovesItsRestIntoTheBody) {
  // The first line stays the subject, and the rest goes in front of the description with a line
  // break between. The location is cut to its first line too, but its rest is dropped.
  Item item = only({text(3, "First line\r\nSecond line\r\nThird line"), text(5, "The description"),
                    date(7, 2024, 5, 6), time(8, 10, 0), text(4, "Room 1\r\nsecond floor")});
  EXPECT_EQ(item.text(PR_SUBJECT), "First line");
  EXPECT_EQ(item.text(PR_BODY), "Second line\r\nThird line\r\nThe description");
  EXPECT_EQ(item.text(item.named(kLocation, PT_STRING8)), "Room 1");
  EXPECT_EQ(item.text(PR_MESSAGE_CLASS), "IPM.Appointment");
}

TEST_F(Import, NoSubjectGetsTheNoSubjectTextAndAnEmptyBody) {
  Item item = only({date(7, 2024, 5, 6), time(8, 10, 0)});
  EXPECT_EQ(item.text(PR_SUBJECT), "<Ei aihetta>");
  // The question mark tells a missing body from an empty one.
  EXPECT_EQ(item.text(PR_BODY).value_or("?"), "");
}

// A host whose index-0 iteration delivers again every field it was asked for.
Record gRepeating;
// Parallel to gRepeating by position and pointing into its bytes, so gRepeating must not change
// after these are filled.
std::vector<FieldValue> gRepeatingValues;
std::size_t gRepeatingNext = 0;

// Index 0 asks for the next field and moves gRepeatingNext on; another index is looked up without
// moving it. A field fetched by its index therefore turns up in the iteration again, until the end
// answers kHostNoField.
std::int16_t PNAPPT_CALL repeatingSource(FieldValue** answer, std::int16_t index, std::int16_t sub, std::int16_t) {
  for (std::size_t i = 0; i < gRepeating.size(); ++i) {
    if (index == 0 ? i == gRepeatingNext : (gRepeating[i].index == index && gRepeating[i].sub == sub)) {
      if (index == 0) ++gRepeatingNext;
      *answer = &gRepeatingValues[i];
      return kHostFieldOk;
    }
  }
  return kHostNoField;
}

TEST_F(Import, RepeatedDescriptionKeepsTheWholeBody) {
  gRepeating = {text(3, "Subject\r\nmore"), text(5, "Line 1\r\nLine 2"), date(7, 2024, 5, 6), time(8, 9, 0)};
  gRepeatingValues.assign(gRepeating.size(), FieldValue{});
  for (std::size_t i = 0; i < gRepeating.size(); ++i) {
    gRepeatingValues[i].index = gRepeating[i].index;
    gRepeatingValues[i].length = static_cast<std::int32_t>(gRepeating[i].bytes.size());
    gRepeatingValues[i].data = gRepeating[i].bytes.data();
  }
  gRepeatingNext = 0;
  // Calls the entry point directly to hand over this source in place of the fixture's own.
  ASSERT_EQ(host_->fae().putRecord(host_->instance(), repeatingSource), 0);
  std::vector<Item> items = calendarItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text(PR_SUBJECT), "Subject");
  EXPECT_EQ(items[0].text(PR_BODY), "more\r\nLine 1\r\nLine 2");
}

TEST_F(Import, CategoriesBecomeKeywords) {
  Item item = only({text(3, "c"), date(7, 2024, 5, 6), textList(12, {"Work", "Travel"})});
  EXPECT_EQ(item.texts(item.named(kKeywords, PT_MV_STRING8)), (std::vector<std::string>{"Work", "Travel"}));
}

// ---- start and end ----------------------------------------------------------------

TEST_F(Import, StartAndEndRules) {
  struct Case {
    const char* label;
    Record fields;
    FILETIME start, end;
    bool allDay;
  };
  // Helsinki is UTC+3 in May.
  const Case cases[] = {
      {"date alone: all day", {date(7, 2024, 5, 6)}, utc(2024, 5, 5, 21), utc(2024, 5, 6, 21), true},
      {"no end: one hour", {date(7, 2024, 5, 6), time(8, 10, 0)}, utc(2024, 5, 6, 7), utc(2024, 5, 6, 8), false},
      {"end date before start", {date(7, 2024, 5, 6), time(8, 10, 0), date(9, 2024, 5, 1), time(10, 11, 0)},
       utc(2024, 5, 6, 7), utc(2024, 5, 6, 8), false},
      {"end time before start moves a day", {date(7, 2024, 5, 6), time(8, 10, 0), date(9, 2024, 5, 1), time(10, 9, 0)},
       utc(2024, 5, 6, 7), utc(2024, 5, 7, 6), false},
      {"all-day switch ends at midnight after the last day",
       {byteValue(6, 1), date(7, 2024, 5, 6), time(8, 10, 0), date(9, 2024, 5, 7), time(10, 11, 0)},
       utc(2024, 5, 5, 21), utc(2024, 5, 7, 21), true},
  };
  // The label doubles as the subject, which is how the check below finds an item without relying
  // on the order of the calendar.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Record record = c.fields;
    record.push_back(text(3, c.label));
    ASSERT_EQ(put(record), 0);
  }
  std::vector<Item> items = calendarItems();
  ASSERT_EQ(items.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Item* item = nullptr;
    for (const Item& i : items) {
      if (i.text(PR_SUBJECT) == c.label) item = &i;
    }
    ASSERT_NE(item, nullptr);
    auto start = item->time(item->named(kStart, PT_SYSTIME));
    auto end = item->time(item->named(kEnd, PT_SYSTIME));
    ASSERT_TRUE(start && end);
    // Traced in UTC: with no end, 10:00 is 07:00 and the end is 08:00. An end date of 1 May gives
    // way to the start day, so 11:00 ends at 08:00, but 9:00 lies before the start and moves to 7
    // May, 06:00. The all-day switch ignores both times: local midnight of 6 May is 21:00 on the
    // 5th, and the end is the midnight that closes 7 May.
    EXPECT_TRUE(sameTime(*start, c.start));
    EXPECT_TRUE(sameTime(*end, c.end));
    EXPECT_EQ(item->flag(item->named(kAllDay, PT_BOOLEAN)), c.allDay);
    EXPECT_TRUE(sameTime(*item->time(item->named(0x8516, PT_SYSTIME)), c.start));
    EXPECT_TRUE(sameTime(*item->time(item->named(kClipEnd, PT_SYSTIME)), c.end));
  }
}

TEST_F(Import, RecordsOutsideTheAcceptedRangeAreDropped) {
  // The short date breaks off after year and month: 0xE8, 0x07 is 2024 and 5, 0 is May, four bytes
  // where year, month and day need six. Dropping a record is no failure: put answers 0 and nothing
  // is reported.
  const Record rejected[] = {
      {text(3, "early"), date(7, 1601, 3, 15), time(8, 10, 0)},
      {text(3, "late"), date(7, 4500, 8, 31), time(8, 23, 0), time(10, 23, 45)},
      {text(3, "year 0"), date(7, 0, 5, 6)},
      {text(3, "no start")},
      {text(3, "short date"), bytes(7, {0xE8, 0x07, 5, 0})},
      {text(3, "month 13"), date(7, 2024, 13, 1)},
  };
  for (const Record& r : rejected) EXPECT_EQ(put(r), 0);
  EXPECT_TRUE(calendarItems().empty());
  EXPECT_TRUE(host_->reports().empty());
  // At the limits themselves the record is taken.
  EXPECT_EQ(put({text(3, "edge"), date(7, 1601, 4, 1), time(8, 0, 30)}), 0);
  EXPECT_EQ(calendarItems().size(), 1u);
}

TEST_F(Import, RecurringRecordWithoutUsableStartIsSavedWithoutStart) {
  // A start before 1601-04-01 would drop a single record. With a pattern it costs the start
  // property alone: item and recurrence are still saved.
  RepeatPattern p = repeat(kRepeatDaily, {2024, 5, 6}, 1);
  Item item = only({text(3, "series"), repeatBlock(p), date(7, 1601, 2, 1), time(8, 10, 0)});
  EXPECT_EQ(item.flag(item.named(kRecurring, PT_BOOLEAN)), true);
  EXPECT_FALSE(item.time(item.named(kStart, PT_SYSTIME)).has_value());
  EXPECT_TRUE(item.binary(item.named(kRecurrence, PT_BINARY)).has_value());
}

// ---- value mappings ----------------------------------------------------------------

TEST_F(Import, PrioritySensitivityAndShowTimeAs) {
  struct Case {
    const char* label;
    Record fields;
    // No value here means that the property must be missing from the item, not that it goes
    // unchecked.
    std::optional<LONG> priority, importance, sensitivity, busy;
  };
  // Priority and importance are written even when the host sends nothing, as 0 and 1, and an
  // unknown word gives the same. SUURI in capitals and pieni in small letters are both understood.
  // Sensitivity and busy state stay absent without their fields, and a sensitivity text outranks
  // private: 3 and not 2.
  const Case cases[] = {
      {"no priority", {}, 0, 1, std::nullopt, std::nullopt},
      {"SUURI", {text(11, "SUURI")}, 1, 2, std::nullopt, std::nullopt},
      {"pieni", {text(11, "pieni")}, -1, 0, std::nullopt, std::nullopt},
      {"other priority", {text(11, "Kiireellinen")}, 0, 1, std::nullopt, std::nullopt},
      {"private", {byteValue(17, 1)}, 0, 1, 2, std::nullopt},
      {"not private", {byteValue(17, 0)}, 0, 1, 0, std::nullopt},
      {"sensitivity wins over private", {byteValue(17, 1), text(20, "Luottamuksellinen")}, 0, 1, 3, std::nullopt},
      {"personal", {text(20, "henkil\xF6kohtainen")}, 0, 1, 1, std::nullopt},
      {"show 3 is free", {int16Value(16, 3)}, 0, 1, std::nullopt, 0},
      {"show 4 is out of office", {int16Value(16, 4)}, 0, 1, std::nullopt, 3},
      {"show 7 is busy", {int16Value(16, 7)}, 0, 1, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    Record record = c.fields;
    record.push_back(text(3, c.label));
    record.push_back(date(7, 2024, 5, 6));
    ASSERT_EQ(put(record), 0) << c.label;
  }
  std::vector<Item> items = calendarItems();
  ASSERT_EQ(items.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const Item& item : items) {
      if (item.text(PR_SUBJECT) != c.label) continue;
      EXPECT_EQ(item.number(PR_PRIORITY), c.priority);
      EXPECT_EQ(item.number(PR_IMPORTANCE), c.importance);
      EXPECT_EQ(item.number(PR_SENSITIVITY), c.sensitivity);
      EXPECT_EQ(item.number(item.named(kBusy, PT_LONG)), c.busy);
    }
  }
}

// ---- reminders ----------------------------------------------------------------------

TEST_F(Import, ReminderInThePastIsOffForASingleItemAndKeptForASeries) {
  // "Now" is 2024-01-15 12:00 UTC; the appointments start 2024-01-10 10:00.
  Record single{text(3, "single"), date(7, 2024, 1, 10), time(8, 10, 0), date(13, 2024, 1, 10),
                time(14, 9, 45), byteValue(15, 1)};
  RepeatPattern p = repeat(kRepeatDaily, {2024, 1, 10}, 1);
  Record series = single;
  // Replaces the subject by its position, so the subject must stay first in single.
  series[0] = text(3, "series");
  series.push_back(repeatBlock(p));
  ASSERT_EQ(put(single), 0);
  ASSERT_EQ(put(series), 0);
  for (const Item& item : calendarItems()) {
    SCOPED_TRACE(*item.text(PR_SUBJECT));
    const bool isSeries = item.text(PR_SUBJECT) == "series";
    // Both reminders were due at 9:45 on 10 January, five days before the clock's date. The single
    // one is switched off but keeps its 15 minutes; the series stays on, as later occurrences are
    // still to come.
    EXPECT_EQ(item.flag(item.named(kReminderSet, PT_BOOLEAN)), isSeries);
    EXPECT_EQ(item.number(item.named(kReminderDelta, PT_LONG)), 15);
  }
}

TEST_F(Import, ReminderDelta) {
  struct Case {
    const char* label;
    int hour, minute;
    LONG delta;
  };
  // The delta is the start minus the reminder time in minutes: 10:00 less 9:00 is 60, and the same
  // time gives 0. A reminder after the start has no usable delta and gets 15. May lies after the
  // clock's January, so the reminders stay on.
  const Case cases[] = {{"an hour before", 9, 0, 60}, {"after the start", 11, 0, 15}, {"at the start", 10, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(put({text(3, c.label), date(7, 2024, 5, 6), time(8, 10, 0), date(13, 2024, 5, 6),
                   time(14, c.hour, c.minute), byteValue(15, 1)}),
              0);
  }
  for (const Item& item : calendarItems()) {
    for (const Case& c : cases) {
      if (item.text(PR_SUBJECT) != c.label) continue;
      EXPECT_EQ(item.number(item.named(kReminderDelta, PT_LONG)), c.delta) << c.label;
      EXPECT_EQ(item.flag(item.named(kReminderSet, PT_BOOLEAN)), true) << c.label;
    }
  }
}

// ---- recipients and meeting state -----------------------------------------------------

const std::vector<std::uint8_t> kAnnaId{0xA1, 0xA2, 0xA3};
// Shorter than the id above, so reading the list must follow the length in front of each id.
const std::vector<std::uint8_t> kBertilId{0xB1, 0xB2};
const std::vector<std::uint8_t> kOrganiserId{0x0E, 0x0F};

TEST_F(Import, AttendeesWithoutOrganiserMakeTheUserOrganiser) {
  // Names, ids and states match by position. State 2 becomes track status 3, accepted, and state 4
  // becomes 2, tentative. As no organiser is given, the user is added as the last row, with flags
  // 3 in place of 1, and is entered as sender too.
  Item item = only({text(3, "meeting"), date(7, 2024, 5, 6), time(8, 10, 0),
                    text(21, "Anna\r\nBertil\r\n"), entryIds(22, {kAnnaId, kBertilId}), states(29, {2, 4})});
  std::vector<Recipient> rows = item.recipients();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Anna");
  EXPECT_EQ(rows[0].addressType, "EX");
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(rows[0].trackStatus, 3);  // accepted
  EXPECT_EQ(rows[0].flags, 1);
  EXPECT_EQ(rows[0].entryId, kAnnaId);
  EXPECT_EQ(rows[1].name, "Bertil");
  EXPECT_EQ(rows[1].trackStatus, 2);  // tentative
  EXPECT_EQ(rows[1].entryId, kBertilId);
  // The user as organiser.
  EXPECT_EQ(rows[2].type, 1);
  EXPECT_EQ(rows[2].trackStatus, 1);
  EXPECT_EQ(rows[2].flags, 3);
  EXPECT_FALSE(rows[2].name.empty());
  EXPECT_EQ(item.text(PR_SENDER_NAME), rows[2].name);
  EXPECT_EQ(item.text(PR_SENT_REPRESENTING_NAME), rows[2].name);
  EXPECT_EQ(item.number(item.named(kStateFlags, PT_LONG)), 1);
  EXPECT_EQ(item.number(item.named(kResponseStatus, PT_LONG)), 1);
  EXPECT_EQ(item.flag(item.named(kInvited, PT_BOOLEAN)), true);
  EXPECT_EQ(item.flag(PR_RESPONSE_REQUESTED), true);
}

TEST_F(Import, OrganiserFromTheHost) {
  // With an organiser given, that person takes the first row and the sender properties, and the
  // user follows as a plain attendee. Show-as code 2 is busy, which makes the user's answer
  // accepted.
  Item item = only({text(3, "invited"), date(7, 2024, 5, 6), time(8, 10, 0), int16Value(16, 2),
                    text(27, "Olli Organiser\r\n"), entryIds(28, {kOrganiserId}), bytes(32, {1, 2, 3, 4})});
  std::vector<Recipient> rows = item.recipients();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Olli Organiser");
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(rows[0].flags, 3);
  EXPECT_EQ(rows[0].trackStatus, 3);
  EXPECT_EQ(rows[0].entryId, kOrganiserId);
  EXPECT_EQ(rows[1].trackStatus, 3);  // the user, as attendee
  EXPECT_EQ(rows[1].flags, 1);
  EXPECT_EQ(item.text(PR_SENDER_NAME), "Olli Organiser");
  EXPECT_EQ(item.text(PR_SENDER_ADDRTYPE), "EX");
  EXPECT_EQ(item.binary(PR_SENDER_ENTRYID), kOrganiserId);
  EXPECT_EQ(item.binary(PR_SENDER_SEARCH_KEY), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // 3 for a meeting someone else organises, against 1 for the user's own and 0 for no meeting.
  EXPECT_EQ(item.number(item.named(kStateFlags, PT_LONG)), 3);
  EXPECT_EQ(item.number(item.named(kResponseStatus, PT_LONG)), 3);  // busy: accepted
  EXPECT_EQ(item.flag(item.named(kInvited, PT_BOOLEAN)), true);
}

TEST_F(Import, NoRecipientsNoMeeting) {
  Item item = only({text(3, "alone"), date(7, 2024, 5, 6)});
  EXPECT_TRUE(item.recipients().empty());
  EXPECT_EQ(item.number(item.named(kStateFlags, PT_LONG)), 0);
  EXPECT_EQ(item.number(item.named(kResponseStatus, PT_LONG)), 1);
  // Without recipients the property is not written, which differs from the false that an unknown
  // response state gives.
  EXPECT_FALSE(item.flag(item.named(kInvited, PT_BOOLEAN)).has_value());
}

TEST_F(Import, UnknownResponseStateClearsInvited) {
  // State 9 has no mapping: the track status becomes 0 and invited is written as false. Fields 23,
  // 24 and 30 make a recipient of type 2, where 21, 22 and 29 make type 1.
  Item item = only({text(3, "odd"), date(7, 2024, 5, 6), text(23, "Cecilia"), entryIds(24, {kAnnaId}),
                    states(30, {9})});
  std::vector<Recipient> rows = item.recipients();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, 2);
  EXPECT_EQ(rows[0].trackStatus, 0);
  EXPECT_EQ(item.flag(item.named(kInvited, PT_BOOLEAN)), false);
}

TEST_F(Import, NamesEndingInLineFeedsAloneAreOneRecipient) {
  // Names are split at carriage return plus line feed. This value has line feeds alone, so it
  // stays one name, line feeds included, although two ids come with it.
  Item item = only({text(3, "lf"), date(7, 2024, 5, 6), text(25, "Room A\nRoom B\n"),
                    entryIds(26, {kAnnaId, kBertilId})});
  std::vector<Recipient> rows = item.recipients();
  ASSERT_EQ(rows.size(), 2u);  // one resource and the user as organiser
  EXPECT_EQ(rows[0].name, "Room A\nRoom B\n");
  EXPECT_EQ(rows[0].type, 3);
}

TEST_F(Import, GlobalObjectIdUpTo256Bytes) {
  std::vector<std::uint8_t> small(16, 0x5A);
  ASSERT_EQ(put({text(3, "small"), date(7, 2024, 5, 6), bytes(36, small)}), 0);
  // A value of 300 bytes is left out whole and not cut to 256; the appointment is still saved.
  ASSERT_EQ(put({text(3, "large"), date(7, 2024, 5, 6), bytes(36, std::vector<std::uint8_t>(300, 0x5A))}), 0);
  for (const Item& item : calendarItems()) {
    auto goid = item.binary(item.named(kGlobalId, PT_BINARY));
    if (item.text(PR_SUBJECT) == "small") EXPECT_EQ(goid, small);
    else EXPECT_FALSE(goid.has_value());
  }
}

TEST_F(Import, EntryIdRecordsThatOverrunTheValueCountAsAbsent) {
  // The first length is 2 and covers 0xA1, 0xA2. The next reads 0xFF, 0xFF, 0, 0, that is 65535,
  // with one byte left, so the second attendee gets no id but keeps the row.
  std::vector<std::uint8_t> ids{2, 0, 0, 0, 0xA1, 0xA2, 0xFF, 0xFF, 0, 0, 0x01};
  Item item = only({text(3, "overrun"), date(7, 2024, 5, 6), text(21, "Anna\r\nBertil"), bytes(22, ids),
                    bytes(29, {2, 0})});
  std::vector<Recipient> rows = item.recipients();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].entryId, (std::vector<std::uint8_t>{0xA1, 0xA2}));
  EXPECT_TRUE(rows[1].entryId.empty());
  EXPECT_EQ(rows[0].trackStatus, 0);  // a state of 2 bytes is no state
}

TEST_F(Import, CategoryListWithoutItsEndIsCutAtItsLength) {
  Item item = only({text(3, "cats"), date(7, 2024, 5, 6), bytes(12, {'A', 0, 'B', 'C'})});
  EXPECT_EQ(item.texts(item.named(kKeywords, PT_MV_STRING8)), (std::vector<std::string>{"A", "BC"}));
}

// ---- recurrence -----------------------------------------------------------------------

std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  // Copies instead of casting the pointer, since offset 34 is not a multiple of four. A position
  // too near the end gives 0.
  if (at + 4 <= b.size()) std::memcpy(&v, &b[at], 4);
  return v;
}

// The deleted-date count of a daily or weekly series' recurrence property (after
// its head and end, at byte 34); empty when the item has no recurrence property.
std::optional<std::uint32_t> deletedCountOf(const Item& item) {
  auto blob = item.binary(item.named(kRecurrence, PT_BINARY));
  if (!blob) return std::nullopt;
  return u32At(*blob, 34);
}

TEST_F(Import, WeeklySeriesStoresItsRecurrenceAndStartsOnTheFirstOccurrence) {
  // Every 2 weeks on Monday and Wednesday from Tuesday 2024-05-07: the first
  // occurrence is Wednesday 2024-05-08.
  RepeatPattern p = repeat(kRepeatWeekly, {2024, 5, 7}, 2);
  std::memcpy(p.weekDays, "M-W----", 8);
  Item item = only({text(3, "weekly"), repeatBlock(p), date(7, 2024, 5, 7), time(8, 10, 0), time(10, 11, 30)});
  auto blob = item.binary(item.named(kRecurrence, PT_BINARY));
  ASSERT_TRUE(blob.has_value());
  pnimport::RecurrenceTailValues tail;
  tail.startTimeOffset = 600;
  tail.endTimeOffset = 690;
  // Start and end are minutes from midnight: 10:00 is 600 and 11:30 is 690. The expected bytes
  // come from the import's own builder, so this checks that the right pattern and times go in, and
  // not the byte layout itself.
  EXPECT_EQ(*blob, pnimport::buildRecurrenceBlob(p, {}, &tail));
  EXPECT_EQ(item.flag(item.named(kRecurring, PT_BOOLEAN)), true);
  EXPECT_EQ(item.text(item.named(kPatternText, PT_STRING8)), "Dummy Recurrence String");
  EXPECT_TRUE(sameTime(*item.time(item.named(kStart, PT_SYSTIME)), utc(2024, 5, 8, 7)));
  EXPECT_TRUE(sameTime(*item.time(item.named(kEnd, PT_SYSTIME)), utc(2024, 5, 8, 8, 30)));
  // The clip start is local midnight of the pattern's first day, 7 May, and not of the first
  // occurrence on the 8th.
  EXPECT_TRUE(sameTime(*item.time(item.named(kClipStart, PT_SYSTIME)), utc(2024, 5, 6, 21)));
  auto zone = item.binary(item.named(kTzStruct, PT_BINARY));
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(zone->size(), 48u);
  EXPECT_EQ(static_cast<std::int32_t>(u32At(*zone, 0)), -120);  // Helsinki
  EXPECT_FALSE(item.number(item.named(kRecurType, PT_LONG)).has_value());
}

TEST_F(Import, TimeZoneNumberReplacesTheStructure) {
  RepeatPattern p = repeat(kRepeatDaily, {2024, 5, 6}, 1);
  // Field 37 gives the time zone as a number, and the item then stores that in place of the
  // 48-byte structure.
  Item item = only({text(3, "tz"), repeatBlock(p), date(7, 2024, 5, 6), time(8, 10, 0), int32Value(37, 7)});
  EXPECT_EQ(item.number(item.named(kTzNumber, PT_LONG)), 7);
  EXPECT_FALSE(item.binary(item.named(kTzStruct, PT_BINARY)).has_value());
}

TEST_F(Import, SingleAppointmentHasNoRecurrence) {
  Item item = only({text(3, "single"), date(7, 2024, 5, 6)});
  EXPECT_EQ(item.flag(item.named(kRecurring, PT_BOOLEAN)), false);
  EXPECT_EQ(item.number(item.named(kRecurType, PT_LONG)), 0);
  EXPECT_FALSE(item.binary(item.named(kRecurrence, PT_BINARY)).has_value());
  // The empty vector stands in for a missing property, so the size check fails with 0 and nothing
  // is read from an empty optional.
  EXPECT_EQ(item.binary(item.named(kTzStruct, PT_BINARY)).value_or(std::vector<std::uint8_t>{}).size(), 48u);
}

TEST_F(Import, PatternKindWithoutHeadIsSavedAsASingleAppointment) {
  // A kind the import has no head for must not cost the appointment: the pattern is ignored and
  // the record's own start is used, 10:00 local or 07:00 UTC.
  for (std::int16_t kind : {6, 8, 42}) {
    RepeatPattern p = repeat(kind, {2024, 5, 6}, 1);
    ASSERT_EQ(put({text(3, "kind " + std::to_string(kind)), repeatBlock(p), date(7, 2024, 5, 6), time(8, 10, 0)}),
              0);
  }
  std::vector<Item> items = calendarItems();
  ASSERT_EQ(items.size(), 3u);
  for (const Item& item : items) {
    EXPECT_EQ(item.flag(item.named(kRecurring, PT_BOOLEAN)), false);
    EXPECT_FALSE(item.binary(item.named(kRecurrence, PT_BINARY)).has_value());
    EXPECT_TRUE(sameTime(*item.time(item.named(kStart, PT_SYSTIME)), utc(2024, 5, 6, 7)));
  }
}

TEST_F(Import, ShortRepeatBlockCountsAsAbsent) {
  Item item = only({text(3, "short"), bytes(1, std::vector<std::uint8_t>(100, 0)), date(7, 2024, 5, 6)});
  EXPECT_EQ(item.flag(item.named(kRecurring, PT_BOOLEAN)), false);
}

// Daily 2024-05-06 to 2024-05-10 with exceptions: five occurrences.
RepeatPattern fiveDays() {
  RepeatPattern p = repeat(kRepeatDaily, {2024, 5, 6}, 1);
  p.endDate = {2024, 5, 10};
  // The flag makes the import hold the series back until an entry of state 4 arrives.
  p.hasExceptions = 1;
  return p;
}

TEST_F(Import, SeriesWithDeletedAndModifiedOccurrencesOverFiveCalls) {
  ASSERT_EQ(put({text(3, "daily"), repeatBlock(fiveDays()), date(7, 2024, 5, 6), time(8, 10, 0), time(10, 11, 0)}), 0);
  EXPECT_TRUE(calendarItems().empty());  // pending until the end entry
  ASSERT_EQ(put({exceptionBlock({2024, 5, 7}, 1)}), 0);
  // State 2 brings the fields of an occurrence of its own, which is saved at once as a single
  // appointment; state 1 just adds a date to the pending series.
  ASSERT_EQ(put({exceptionBlock({2024, 5, 8}, 2), text(3, "moved"), date(7, 2024, 5, 8), time(8, 14, 0),
                 time(10, 15, 0)}),
            0);
  ASSERT_EQ(put({exceptionBlock({2024, 5, 9}, 1)}), 0);
  EXPECT_EQ(calendarItems().size(), 1u);  // the modified occurrence only
  ASSERT_EQ(put({exceptionBlock({0, 0, 0}, 4)}), 0);
  EXPECT_TRUE(host_->reports().empty());

  std::vector<Item> items = calendarItems();
  ASSERT_EQ(items.size(), 2u);
  for (const Item& item : items) {
    if (item.text(PR_SUBJECT) == "moved") {
      EXPECT_EQ(item.flag(item.named(kRecurring, PT_BOOLEAN)), false);
      EXPECT_TRUE(sameTime(*item.time(item.named(kStart, PT_SYSTIME)), utc(2024, 5, 8, 11)));
      continue;
    }
    EXPECT_EQ(item.text(PR_SUBJECT), "daily");
    auto blob = item.binary(item.named(kRecurrence, PT_BINARY));
    ASSERT_TRUE(blob.has_value());
    pnimport::RecurrenceTailValues tail;
    tail.startTimeOffset = 600;
    tail.endTimeOffset = 660;
    // The modified day is on the list too, because its own item takes its place. That gives three
    // deleted dates out of five occurrences.
    std::vector<std::uint32_t> deleted{static_cast<std::uint32_t>(pnimport::minutesOfDate({2024, 5, 7})),
                                       static_cast<std::uint32_t>(pnimport::minutesOfDate({2024, 5, 8})),
                                       static_cast<std::uint32_t>(pnimport::minutesOfDate({2024, 5, 9}))};
    EXPECT_EQ(*blob, pnimport::buildRecurrenceBlob(fiveDays(), deleted, &tail));
    EXPECT_EQ(u32At(*blob, 34), 3u);  // deleted count after the daily head and end
  }
}

// Regression: a series still waiting for its entries when the folder closes
// was deleted without its value buffers (the leak check of the sanitizer
// build catches it); it is dropped whole and nothing is saved.
TEST_F(Import, SeriesPendingAtCloseIsDroppedWithItsBuffers) {
  ASSERT_EQ(put({text(3, "left open"), repeatBlock(fiveDays()), date(7, 2024, 5, 6), time(8, 10, 0),
                 text(4, "room"), text(5, "first line\nsecond line")}),
            0);
  ASSERT_EQ(put({exceptionBlock({2024, 5, 7}, 1)}), 0);
  // The test reads the calendar through its own session, so it can still look after the host's
  // folder is closed.
  EXPECT_EQ(host_->closeFile(), 0);
  EXPECT_TRUE(calendarItems().empty());
  EXPECT_TRUE(host_->reports().empty());
}

TEST_F(Import, SeriesWhoseEveryOccurrenceIsDeletedIsNotSaved) {
  // Five deletions use up the five days from 6 to 10 May, and the series is given up without an
  // error; four leave 10 May, so the calendar ends with one item.
  for (int deleted : {5, 4}) {
    SCOPED_TRACE(deleted);
    ASSERT_EQ(put({text(3, "all gone"), repeatBlock(fiveDays()), date(7, 2024, 5, 6), time(8, 10, 0)}), 0);
    for (int d = 0; d < deleted; ++d) {
      ASSERT_EQ(put({exceptionBlock({2024, 5, static_cast<std::int16_t>(6 + d)}, 1)}), 0);
    }
    ASSERT_EQ(put({exceptionBlock({0, 0, 0}, 4)}), 0);
  }
  std::vector<Item> items = calendarItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(deletedCountOf(items[0]), 4u);
}

TEST_F(Import, ContinuationWithoutEntryRepeatsThePreviousOne) {
  ASSERT_EQ(put({text(3, "repeat"), repeatBlock(fiveDays()), date(7, 2024, 5, 6), time(8, 10, 0)}), 0);
  ASSERT_EQ(put({exceptionBlock({2024, 5, 7}, 1)}), 0);
  ASSERT_EQ(put({text(3, "no entry")}), 0);                // repeats the deletion of 05-07
  ASSERT_EQ(put({bytes(2, {0xE8, 0x07, 5, 0})}), 0);       // too short: the same again
  ASSERT_EQ(put({exceptionBlock({0, 0, 0}, 4)}), 0);
  std::vector<Item> items = calendarItems();
  ASSERT_EQ(items.size(), 1u);
  // Dates are not merged: the same day entered three times counts as three.
  EXPECT_EQ(deletedCountOf(items[0]), 3u);
}

// ---- import modes -----------------------------------------------------------------------

TEST_F(Import, ModesReplaceSkipAndAdd) {
  const Record record = appointment("Weekly sync", {2024, 5, 6}, 10, 11);
  ASSERT_EQ(put(record), 0);
  // A second item at the same times makes sure that replacing and skipping pick the equal one and
  // leave this alone.
  ASSERT_EQ(put(appointment("Other", {2024, 5, 6}, 10, 11)), 0);

  mode(3);  // skip: an equal item exists
  ASSERT_EQ(put(record), 0);
  EXPECT_EQ(calendarItems().size(), 2u);

  mode(1);  // replace: the old one moves to Deleted Items
  ASSERT_EQ(put(record), 0);
  EXPECT_EQ(calendarItems().size(), 2u);
  std::vector<Item> deleted = deletedItems();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].text(PR_SUBJECT), "Weekly sync");

  for (std::int16_t add : {0, 2}) {  // any other mode adds a duplicate
    mode(add);
    ASSERT_EQ(put(record), 0);
  }
  EXPECT_EQ(calendarItems().size(), 4u);
  EXPECT_TRUE(host_->reports().empty());
}

TEST_F(Import, SaveThroughTheHostStoreHelper) {
  testhost::MapiStoreHelper* helper = host_->useStoreHelper(session_.get());
  ASSERT_EQ(put(appointment("helped", {2024, 5, 6}, 10, 11)), 0);
  EXPECT_EQ(helper->saveCalls, 1);
  std::vector<Item> items = calendarItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text(PR_SUBJECT), "helped");
}

// ---- failures ----------------------------------------------------------------------------

TEST_F(Import, MapiFailuresAreReportedAndSaveNothing) {
  struct Case {
    const char* method;
    std::int16_t mode;
  };
  // The table and copy calls are made while looking for an equal item, so those faults need mode 1
  // or 3; the others strike in plain adding.
  const Case cases[] = {
      {"IMAPIFolder::CreateMessage", 0}, {"IMessage::SetProps", 0},     {"IMessage::ModifyRecipients", 0},
      {"IMessage::SaveChanges", 0},      {"MAPIAllocateBuffer", 0},     {"MAPIAllocateMore", 0},
      {"IMAPITable::SetColumns", 1},     {"IMAPIFolder::CopyMessages", 1}, {"IMAPITable::SetColumns", 3},
  };
  Record record = appointment("fails", {2024, 5, 6}, 10, 11);
  // Without an attendee the record would not reach ModifyRecipients.
  record.push_back(text(21, "Anna"));
  record.push_back(entryIds(22, {kAnnaId}));
  ASSERT_EQ(put(record), 0);  // one equal item for the modes that look
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    mode(c.mode);
    host_->clearRecords();
    {
      // The fault ends with this block, before calendarItems and deletedItems make MAPI calls of
      // their own.
      mapi::ScopedFault fault(c.method, 1, MAPI_E_CALL_FAILED, true);
      EXPECT_EQ(put(record), 350);
    }
    EXPECT_EQ(host_->reports().size(), 1u);
    EXPECT_EQ(calendarItems().size(), 1u);
    // A replacement that fails must leave the old item where it was.
    EXPECT_TRUE(deletedItems().empty());
  }
}

TEST_F(Import, FailedContinuationLeavesThePendingSeriesAsItWas) {
  const char* methods[] = {"IMAPIFolder::CreateMessage", "IMessage::SetProps", "IMessage::SaveChanges",
                           "MAPIAllocateBuffer"};
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    // The items of earlier rounds stay in the calendar, so the subject names the round.
    const std::string subject = std::string("daily ") + method;
    ASSERT_EQ(put({text(3, subject), repeatBlock(fiveDays()), date(7, 2024, 5, 6), time(8, 10, 0)}), 0);
    ASSERT_EQ(put({exceptionBlock({2024, 5, 7}, 1)}), 0);
    Record modified{exceptionBlock({2024, 5, 8}, 2), text(3, "moved"), date(7, 2024, 5, 8), time(8, 14, 0)};
    const std::size_t before = calendarItems().size();
    host_->clearRecords();
    {
      mapi::ScopedFault fault(method, 1, MAPI_E_CALL_FAILED, true);
      EXPECT_EQ(put(modified), 350);
    }
    EXPECT_EQ(host_->reports().size(), 1u);
    // The failed entry left no item of its own behind, and the series is still pending, so nothing
    // has been added.
    EXPECT_EQ(calendarItems().size(), before);
    // The host sends the entry again: it counts once. A failed save of the
    // finished series keeps it pending too.
    ASSERT_EQ(put(modified), 0);
    {
      mapi::ScopedFault fault("IMessage::SaveChanges", 1, MAPI_E_CALL_FAILED);
      EXPECT_EQ(put({exceptionBlock({0, 0, 0}, 4)}), 350);
    }
    ASSERT_EQ(put({exceptionBlock({0, 0, 0}, 4)}), 0);
    bool found = false;
    for (const Item& item : calendarItems()) {
      if (item.text(PR_SUBJECT) != subject) continue;
      found = true;
      // These are 7 and 8 May. The attempt that failed must not have left its date in the list, or
      // the count would be 3.
      EXPECT_EQ(deletedCountOf(item), 2u);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(calendarItems().size(), before + 2);  // the series and the moved occurrence
  }
}

TEST_F(Import, NoOpenFolderIsRefused) {
  ASSERT_EQ(host_->closeFile(), 0);
  // Clears after closing, so the one report below comes from put. Without an open folder put fails
  // with 350, unlike a dropped record, which answers 0.
  host_->clearRecords();
  EXPECT_EQ(put(appointment("nowhere", {2024, 5, 6}, 10, 11)), 350);
  EXPECT_EQ(host_->reports().size(), 1u);
  EXPECT_TRUE(calendarItems().empty());
}

}  // namespace
}  // namespace importtest
