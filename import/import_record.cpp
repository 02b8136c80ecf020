// Receiving one host record (see import/import_record.h).
#include "import/import_record.h"

#include <array>
#include <string>

#include "store/field_ids.h"
#include "import/host_text.h"
#include "import/import_slots.h"
#include "import/recipients.h"
#include "import/recurrence_import.h"
#include "import/value_maps.h"
#include "resources/strings.h"
#include "values/timezone.h"

namespace pnimport {
namespace {

// Turns one host record into property slots on its field descriptors and commits them.
// importRecord first asks for known fields in a fixed order, then drains what the host still
// delivers until it has nothing more. In both passes a parser reads host values and fills slots,
// and commitSlots follows. The parsers share the record: the start group must come before the
// reminder, which measures against rec.apptStart. Only a rejected start group makes the import
// fail early; other unusable values are skipped or replaced by defaults.
constexpr std::int16_t kResultOk = 0;

// Most values the import takes from one host iteration; a host whose
// iteration never ends cannot hold the converter forever.
constexpr int kIterationLimit = 4096;

// Reminder delta when the host's reminder says nothing usable.
constexpr std::int32_t kDefaultReminderDelta = 15;

constexpr std::int32_t kSensitivityPrivate = 2;

// The validity check runs first, so calMonthLength sees only dates it has accepted. The day is
// then held to the length of its own month, which refuses 31 April.
bool isRealDate(const CalDate& d) {
  return calIsValidDate(d) != 0 && d.day >= 1 && d.day <= calMonthLength(d.year, d.month);
}

bool isRealTime(const CalTime& t) {
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

std::optional<CalDate> askDate(const AppointmentRecord& rec, std::int16_t index) {
  auto v = askField(rec, index);
  return v ? exchange::hostDate(*v) : std::nullopt;
}

std::optional<CalTime> askTime(const AppointmentRecord& rec, std::int16_t index) {
  auto v = askField(rec, index);
  auto t = v ? exchange::hostTime(*v) : std::nullopt;
  // An impossible time such as 24:00 counts as missing, so readStartEnd treats such a start as all
  // day. askDate makes no such check; its callers apply isRealDate themselves.
  if (t && !isRealTime(*t)) return std::nullopt;
  return t;
}

std::optional<std::uint8_t> askByte(const AppointmentRecord& rec, std::int16_t index) {
  auto v = askField(rec, index);
  return v ? exchange::hostFirstByte(*v) : std::nullopt;
}

FieldDescriptor* descriptorByIndex(AppointmentRecord& rec, std::int16_t index) {
  return findFieldByIndex(rec.fields, rec.fieldCount, index, 0);
}

PropertySlot* firstSlot(FieldDescriptor& d) { return d.slotCount > 0 ? &d.slots[0] : nullptr; }

// ---- Parsers: each fills the slots of its descriptor ----------------------------

// Subject, location, billing, mileage: the first line, at most 255 bytes.
void parseLine(FieldDescriptor& d, const exchange::HostValue& value) {
  if (PropertySlot* slot = firstSlot(d)) setSlotText(*slot, firstLineText(exchange::hostText(value)).line);
}

// The subject's remainder: the lines after the first (nothing when the first
// line is all there is).
std::string subjectRemainder(const std::string& subject) {
  // "Lunch", CR LF, "Room 2" has its rest at offset 7 and yields "Room 2". With only line ends
  // after "Lunch", moreText is false and the remainder is empty.
  FirstLine first = firstLineText(subject);
  return first.moreText ? subject.substr(first.rest) : std::string();
}

// The body: the subject's remainder, CR LF, the host's whole description.
void parseBody(AppointmentRecord& rec, FieldDescriptor& d, const std::optional<exchange::HostValue>& description) {
  // The description is copied first: asking the host for the subject ends the
  // validity of the value it handed out before.
  std::string text = description ? exchange::hostText(*description) : std::string();
  std::string remainder;
  if (auto subject = askField(rec, kIndexSubject)) remainder = subjectRemainder(exchange::hostText(*subject));
  if (PropertySlot* slot = firstSlot(d)) setSlotText(*slot, joinBody(remainder, text));
}

// Only a missing value gets the kNoSubject text; a value delivered with empty text is stored as an
// empty subject.
void parseSubject(FieldDescriptor& d, const std::optional<exchange::HostValue>& value) {
  PropertySlot* slot = firstSlot(d);
  if (slot == nullptr) return;
  if (value) {
    setSlotText(*slot, firstLineText(exchange::hostText(*value)).line);
  } else {
    setSlotText(*slot, moduleText(resources::kNoSubject));
  }
}

// Priority asks for field 11 itself; no text counts as "Normaali".
void parsePriority(AppointmentRecord& rec, FieldDescriptor& d) {
  auto value = askField(rec, kIndexPriority);
  std::string text = value ? exchange::hostText(*value) : moduleText(resources::kPriorityNormal);
  PriorityValues p = priorityFromText(text);
  if (PropertySlot* slot = slotByTag(d, PR_PRIORITY)) setSlotLong(*slot, p.priority);
  if (PropertySlot* slot = slotByTag(d, PR_IMPORTANCE)) setSlotLong(*slot, p.importance);
}

void parsePrivate(FieldDescriptor& d, const exchange::HostValue& value) {
  auto byte = exchange::hostFirstByte(value);
  // An unreadable value leaves the slot as it was. A byte of 0 stores 0 and any other byte stores
  // 2.
  if (!byte) return;
  if (PropertySlot* slot = slotByTag(d, PR_SENSITIVITY)) setSlotLong(*slot, *byte != 0 ? kSensitivityPrivate : 0);
}

void parseSensitivity(FieldDescriptor& d, const exchange::HostValue& value) {
  if (PropertySlot* slot = slotByTag(d, PR_SENSITIVITY)) {
    setSlotLong(*slot, sensitivityFromText(exchange::hostText(value)));
  }
}

void parseShowTimeAs(FieldDescriptor& d, const exchange::HostValue& value) {
  auto number = exchange::hostInt16(value);
  if (!number) return;
  if (PropertySlot* slot = slotByNameId(d, kNameIdBusyStatus)) setSlotLong(*slot, busyStatusFromShowTimeAs(*number));
}

void parseCategories(FieldDescriptor& d, const exchange::HostValue& value) {
  if (value.bytes.empty()) return;
  std::vector<std::string> texts = exchange::hostTextList(value);
  if (texts.empty()) return;  // an empty list writes nothing rather than an empty multi-value
  if (PropertySlot* slot = firstSlot(d)) setSlotTextList(*slot, texts);
}

// The reminder group: delta, the time it refers to (the start) and the switch.
void parseReminder(AppointmentRecord& rec, FieldDescriptor& d) {
  // An exception being saved is handled like a single appointment, even when the record saves as a
  // series.
  const bool series = savesAsSeries(rec) && rec.isExceptionSave == 0;
  std::optional<CalDate> date = askDate(rec, kIndexReminderDate);
  std::optional<CalTime> time = askTime(rec, kIndexReminderTime);
  std::optional<std::uint8_t> onByte = askByte(rec, kIndexReminderSwitch);
  bool on = onByte && *onByte == 1;
  // Keeps the switch as the host gave it, since the code below may turn the reminder off.
  rec.hostReminderOn = on ? 1 : 0;
  rec.reminderCleared = 0;

  std::int32_t delta = kDefaultReminderDelta;
  // A missing or unreal date or time leaves the delta at 15 and skips the check against the clock,
  // so the switch stays as the host set it.
  if (time && date && date->year != 0 && isRealDate(*date)) {
    CalDateTime reminder(*date, *time);
    if (IsEarlier(reminder, acceptedRangeStart())) reminder = acceptedRangeStart();
    if (IsLater(reminder, acceptedRangeEnd())) reminder = acceptedRangeEnd();
    SYSTEMTIME nowLocal{};
    GetLocalTime(&nowLocal);
    CalDateTime now;
    now.SetFromSystemTime(nowLocal);
    // A reminder already past is switched off and the record notes it; a series is exempt and
    // keeps its switch.
    if (!series && IsEarlier(reminder, now)) {
      on = false;
      rec.reminderCleared = 1;
    }
    // Stored before the conversion, so reminderAt keeps the local time, already clamped to the
    // accepted range. The difference to the start is taken after the conversion, and a negative
    // one falls back to 15.
    rec.reminderAt = reminder;
    rec.localToUtc(reminder);
    std::int32_t minutes = MinutesBetween(rec.apptStart, reminder);
    delta = minutes < 0 ? kDefaultReminderDelta : minutes;
  }
  FILETIME startUtc{};
  rec.apptStart.ToFileTime(startUtc);
  if (PropertySlot* slot = slotByNameId(d, kNameIdReminderDelta)) setSlotLong(*slot, delta);
  if (PropertySlot* slot = slotByNameId(d, kNameIdReminderTime)) setSlotTime(*slot, startUtc);
  if (PropertySlot* slot = slotByNameId(d, kNameIdReminderSet)) setSlotBool(*slot, on);
}

// The start group of a single or a recurring record. Only the single
// variant's rejection is passed on. A recurring record whose pattern kind has
// no recurrence head is kept as a single appointment at its own start.
std::int16_t parseStartGroup(AppointmentRecord& rec, FieldDescriptor& d) {
  if (savesAsSeries(rec)) {
    setRecurringStartEnd(rec, d);
    return kResultOk;
  }
  StartEnd range;
  if (readStartEnd(rec, &range) != kResultOk) return kImportRejected;
  setSingleStartEnd(rec, d, range);
  return kResultOk;
}

void setStartGroupSlot(FieldDescriptor& d, std::uint32_t nameId, const FILETIME& value) {
  if (PropertySlot* slot = slotByNameId(d, nameId)) setSlotTime(*slot, value);
}

// The actions of the iteration by descriptor kind; a kind not listed does nothing.
using KindAction = std::int16_t (*)(AppointmentRecord&, FieldDescriptor&, const exchange::HostValue&);

struct KindEntry {
  std::int32_t kind;
  KindAction action;
};

// The lambdas give parsers with different parameters one common shape. Start group, reminder and
// priority ignore the delivered value and ask the host again for the fields they need, so one
// delivery recomputes the whole group.
constexpr KindEntry kKindActions[] = {
    {kKindStartGroup, [](AppointmentRecord& rec, FieldDescriptor& d, const exchange::HostValue&) {
       return parseStartGroup(rec, d);
     }},
    // The description keeps the subject's remainder and all its lines, as the
    // first pass stored it; a repeated delivery must not cut the body to its
    // first line.
    {kKindPlainText, [](AppointmentRecord& rec, FieldDescriptor& d, const exchange::HostValue& v) {
       if (d.fieldId == kFieldIdDescription) parseBody(rec, d, v);
       else parseLine(d, v);
       return kResultOk;
     }},
    {kKindReminderGroup, [](AppointmentRecord& rec, FieldDescriptor& d, const exchange::HostValue&) {
       parseReminder(rec, d);
       return kResultOk;
     }},
    {kKindKeywordList, [](AppointmentRecord&, FieldDescriptor& d, const exchange::HostValue& v) {
       parseCategories(d, v);
       return kResultOk;
     }},
    {kKindPriority, [](AppointmentRecord& rec, FieldDescriptor& d, const exchange::HostValue&) {
       parsePriority(rec, d);
       return kResultOk;
     }},
    {kKindSensitivity, [](AppointmentRecord&, FieldDescriptor& d, const exchange::HostValue& v) {
       parseSensitivity(d, v);
       return kResultOk;
     }},
    {kKindShowTimeAs, [](AppointmentRecord&, FieldDescriptor& d, const exchange::HostValue& v) {
       parseShowTimeAs(d, v);
       return kResultOk;
     }},
    {kKindPrivate, [](AppointmentRecord&, FieldDescriptor& d, const exchange::HostValue& v) {
       parsePrivate(d, v);
       return kResultOk;
     }},
};

std::int16_t applyByKind(AppointmentRecord& rec, FieldDescriptor& d, const exchange::HostValue& value) {
  for (const KindEntry& entry : kKindActions) {
    if (entry.kind == d.kind) return entry.action(rec, d, value);
  }
  return kResultOk;
}

// Asks for a field by number and, when the host has it, applies it to the
// descriptor of that number and writes the descriptor.
void applyNumbered(AppointmentRecord& rec, std::int16_t index,
                   void (*parse)(FieldDescriptor&, const exchange::HostValue&)) {
  FieldDescriptor* d = descriptorByIndex(rec, index);
  if (d == nullptr) return;
  if (auto value = askField(rec, index)) parse(*d, *value);
  // Runs even when the host has no value, with the slots as they then stand.
  commitSlots(rec, *d);
}

void importSubjectAndBody(AppointmentRecord& rec) {
  if (FieldDescriptor* subject = descriptorByFieldId(rec, kFieldIdSubject)) {
    parseSubject(*subject, askField(rec, subject->index));
    commitSlots(rec, *subject);
  }
  if (FieldDescriptor* body = descriptorByFieldId(rec, kFieldIdDescription)) {
    parseBody(rec, *body, askField(rec, body->index));
    commitSlots(rec, *body);
  }
}

void importLocation(AppointmentRecord& rec) {
  FieldDescriptor* d = descriptorByIndex(rec, kIndexLocation);
  if (d == nullptr) return;
  auto value = askField(rec, kIndexLocation);
  if (PropertySlot* slot = firstSlot(*d)) {
    // A missing location is written as an empty text, whereas the fields handled by applyNumbered
    // leave their slots alone when the host has no value.
    setSlotText(*slot, value ? firstLineText(exchange::hostText(*value)).line : std::string());
  }
  commitSlots(rec, *d);
}

}  // namespace

// The lower of two limits that readStartEnd and parseReminder apply differently: an appointment
// that starts before it or ends after the upper one is rejected, while a reminder outside them is
// moved to the nearer limit.
CalDateTime acceptedRangeStart() { return CalDateTime(CalDate{1601, 4, 1}, CalTime{0, 30, 0}); }
CalDateTime acceptedRangeEnd() { return CalDateTime(CalDate{4500, 8, 31}, CalTime{23, 30, 0}); }

// Reads through rec.hostGet, so importRecord sets that before its first question.
std::optional<exchange::HostValue> askField(const AppointmentRecord& rec, std::int16_t index) {
  return exchange::viewHostValue(exchange::askHost(rec.hostGet, index, 0));
}

FieldDescriptor* descriptorByFieldId(AppointmentRecord& rec, std::int16_t fieldId) {
  return findFieldById(rec.fields, rec.fieldCount, fieldId);
}

// Only the start date is indispensable; the other parts have fallbacks. The caller's range is
// filled on rejection too: with just the all-day flag when the date is unusable, or in full when
// the range lies outside the limits.
std::int16_t readStartEnd(AppointmentRecord& rec, StartEnd* out) {
  StartEnd r;
  auto allDay = askByte(rec, kIndexAllDay);
  r.allDay = allDay && *allDay != 0;

  std::optional<CalDate> startDate = askDate(rec, kIndexStartDate);
  if (!startDate || startDate->year == 0 || !isRealDate(*startDate)) {
    if (out) *out = r;
    return kImportRejected;
  }
  std::optional<CalTime> startTime = askTime(rec, kIndexStartTime);
  std::optional<CalDate> endDate = askDate(rec, kIndexEndDate);
  std::optional<CalTime> endTime = askTime(rec, kIndexEndTime);
  // An unreal end date is dropped rather than rejected, and the start date then takes its place.
  if (endDate && !isRealDate(*endDate)) endDate.reset();

  if (!startTime) {
    startTime = CalTime{0, 0, 0};
    r.allDay = true;
  }
  r.start = CalDateTime(*startDate, *startTime);
  // Without an end time the start time is used and an hour added: a start at 10:00 with no end
  // gives 11:00.
  r.end = CalDateTime(endDate ? *endDate : *startDate, endTime ? *endTime : *startTime);
  if (!endTime) r.end = AddMinutes(r.end, 60);

  // An end before the start is first moved to the start's date, and then a day on if still too
  // early. For a start on 5 May at 22:00, an end on 3 May at 23:00 becomes 5 May 23:00, while one
  // on 5 May at 01:00 becomes 6 May 01:00.
  if (IsLater(r.start, r.end)) {
    r.end.SetDate(r.start.Date());
    if (IsLater(r.start, r.end)) r.end = AddMinutes(r.end, 1440);
  }
  if (out) *out = r;
  if (IsEarlier(r.start, acceptedRangeStart()) || IsLater(r.end, acceptedRangeEnd())) return kImportRejected;
  return kResultOk;
}

void setSingleStartEnd(AppointmentRecord& rec, FieldDescriptor& d, StartEnd range) {
  if (range.allDay) {
    range.start.SetTime(CalTime{0, 0, 0});
    const CalTime& t = range.end.Time();
    // An all-day end inside a day is rounded up to the next midnight, and one already at midnight
    // stays. A record with only the start date 5 May arrives here ending at 01:00 and leaves
    // ending on 6 May at 00:00.
    if (t.hour != 0 || t.minute != 0 || t.second != 0) {
      range.end.SetTime(CalTime{0, 0, 0});
      range.end = AddMinutes(range.end, 1440);
    }
  }
  FILETIME start = rec.localToUtc(range.start);
  for (std::uint32_t id : {kNameIdStart, kNameIdCommonStart, kNameIdClipStart}) setStartGroupSlot(d, id, start);
  rec.apptStart = range.start;
  FILETIME end = rec.localToUtc(range.end);
  for (std::uint32_t id : {kNameIdEnd, kNameIdCommonEnd, kNameIdClipEnd}) setStartGroupSlot(d, id, end);
  rec.apptEnd = range.end;
  if (PropertySlot* slot = slotByNameId(d, kNameIdAllDay)) setSlotBool(*slot, range.allDay);
}

// The descriptor must match both index and sub of the delivered value. Without one the result is
// kImportNoField, which does not stop importRecord's loop.
std::int16_t importField(AppointmentRecord& rec, const exchange::HostValue& value) {
  FieldDescriptor* d = findFieldByIndex(rec.fields, rec.fieldCount, value.index, value.sub);
  if (d == nullptr) return kImportNoField;
  std::int16_t result = applyByKind(rec, *d, value);
  commitSlots(rec, *d);
  return result;
}

std::int16_t importRecord(AppointmentRecord& rec, FieldSourceProc source, std::int32_t saveKind) {
  rec.saveKind = saveKind;
  rec.hostGet = source;
  // Enters a PR_BODY before any field is read, so the record has one even when no descriptor
  // carries a description.
  SPropValue emptyBody{};
  emptyBody.ulPropTag = PR_BODY;
  emptyBody.Value.lpszA = rec.emptyText;
  enterPropValue(rec, emptyBody);

  importSubjectAndBody(rec);
  // The repeat data is taken before the start group, because parseStartGroup and parseReminder
  // choose their path by savesAsSeries(rec).
  takeRepeatBlock(rec);
  countOccurrences(rec);

  if (FieldDescriptor* startGroup = descriptorByIndex(rec, kIndexStartDate)) {
    if (parseStartGroup(rec, *startGroup) == kImportRejected) return kImportRejected;
    commitSlots(rec, *startGroup);
  }
  importLocation(rec);
  if (FieldDescriptor* d = descriptorByIndex(rec, kIndexPriority)) {
    parsePriority(rec, *d);
    commitSlots(rec, *d);
  }
  applyNumbered(rec, kIndexPrivate, parsePrivate);
  applyNumbered(rec, kIndexSensitivity, parseSensitivity);
  applyNumbered(rec, kIndexShowTimeAs, parseShowTimeAs);
  if (FieldDescriptor* d = descriptorByIndex(rec, kIndexReminderDate)) {
    parseReminder(rec, *d);
    commitSlots(rec, *d);
  }
  importRecipients(rec);

  std::int16_t result = kResultOk;
  for (int n = 0; n < kIterationLimit; ++n) {
    // Index 0 asks for the next value of the host's iteration rather than for a numbered field,
    // and an empty answer ends the loop.
    auto value = askField(rec, 0);
    if (!value) break;
    // Each field overwrites the result, so the caller sees that of the last one: an unknown field
    // followed by a known one ends as kResultOk. With no deliveries it stays kResultOk.
    result = importField(rec, *value);
    if (result == kImportRejected) return kImportRejected;
  }
  return result;
}

}  // namespace pnimport
