// Export of an item's fields: the walk over the working field map, the property reads
// and the conversions by kind, with the Finnish value texts of the string table.
//
// Delivery order follows the map: Repeat Block (recurring items only), Subject, Location,
// Description, all-day switch, start date, start time, end date, end time, Priority,
// reminder date and time (when a delta exists), reminder switch, Show time as, Private,
// Billing information, Mileage, Sensitivity, Categories.
#include <cstring>

#include "export_internal.h"
#include "pnappt/exchange.h"
#include "resources/strings.h"
#include "store/cpn_error.h"

namespace record_export {
namespace {

// Slots of the start-date descriptor and of the reminder descriptor.
constexpr int kSlotStart = 0;
constexpr int kSlotEnd = 1;
constexpr int kSlotAllDay = 2;
constexpr int kSlotReminderSwitch = 1;
constexpr int kSlotReminderDelta = 2;
constexpr int kSlotImportance = 1;

// One text from the module's string table; an id of 0 gives the empty text.
struct Text {
  char chars[resources::kMaxTextLength + 1];
  explicit Text(std::uint32_t id) {
    chars[0] = '\0';
    if (id != 0) LoadStringA(resources::moduleInstance(), id, chars, sizeof chars);
  }
};

// Value texts: store value -> string id (and the choice code of show-time-as).
struct ValueText {
  std::int32_t value;
  std::uint32_t stringId;
  std::int32_t choiceCode;
};

constexpr ValueText kPriorityTexts[] = {
    {0, resources::kPriorityLow, 0}, {1, resources::kPriorityNormal, 0}, {2, resources::kPriorityHigh, 0}};
constexpr ValueText kPriorityOther{0, 0, 0};  // empty text

constexpr ValueText kSensitivityTexts[] = {
    {0, resources::kSensitivityNormal, 0},
    {1, resources::kSensitivityPersonal, 0},
    {2, resources::kSensitivityPrivate, 0},
    {3, resources::kSensitivityConfidential, 0}};
constexpr ValueText kSensitivityOther{0, resources::kSensitivityNormal, 0};

constexpr ValueText kShowTimeAsTexts[] = {{0, resources::kShowFree, 3},
                                          {1, resources::kShowTentative, 1},
                                          {2, resources::kShowBusy, 2},
                                          {3, resources::kShowOutOfOffice, 4}};
constexpr ValueText kShowTimeAsOther{0, resources::kShowNone, 0};

template <std::size_t N>
const ValueText& lookup(const ValueText (&table)[N], const ValueText& other, std::int32_t value) {
  for (const ValueText& entry : table)
    if (entry.value == value) return entry;
  return other;
}

constexpr std::int32_t kSensitivityPrivateValue = 2;

void deliver(FieldSinkProc sink, const FieldDescriptor& header, const void* data, std::int32_t length) {
  if (!sink) return;
  FieldValue value;
  exchange::prepareExportValue(&value, exchange::headerOf(&header), data, length);
  sink(&value);
}

void deliverText(FieldSinkProc sink, const FieldDescriptor& header, const char* text) {
  if (!text) text = "";
  deliver(sink, header, text, static_cast<std::int32_t>(std::strlen(text) + 1));
}

void deliverByte(FieldSinkProc sink, const FieldDescriptor& header, std::uint8_t byte) {
  deliver(sink, header, &byte, 1);
}

// The descriptor of field number index in the record's map, or null.
const FieldDescriptor* fieldOf(const ApptRecordBase& record, std::int16_t index) {
  return findFieldByIndex(record.fields, record.fieldCount, index, 0);
}

void deliverDate(const ExportContext& c, std::int16_t index, const CalDateTime& v) {
  if (const FieldDescriptor* f = fieldOf(*c.record, index)) deliver(c.sink, *f, &v.Date(), sizeof(CalDate));
}

void deliverTime(const ExportContext& c, std::int16_t index, const CalDateTime& v) {
  if (const FieldDescriptor* f = fieldOf(*c.record, index)) deliver(c.sink, *f, &v.Time(), sizeof(CalTime));
}

const PropertySlot& slot(const FieldDescriptor& d, int i) { return d.slots[i]; }

// ---- Conversions by kind ---------------------------------------------------------------

void convertText(const ExportContext& c, FieldDescriptor& d) {
  if (slot(d, 0).hasValue) deliverText(c.sink, d, slot(d, 0).value.lpszA);
}

// All-day switch, start date and time, end date and time. A recurring item takes them
// from the series (start date plus the time offsets, no zone conversion); a single one
// converts its UTC start and end. A start or end the item does not have is not sent.
void convertDateGroup(const ExportContext& c, FieldDescriptor& d) {
  ApptRecordBase& r = *c.record;
  CalDateTime start, end;
  bool hasStart = true, hasEnd = true;
  if (c.recurrence) {
    CalDateTime base = CalDateTime::FromMinutesSince1601(c.recurrence->startDate);
    start = AddMinutes(base, c.recurrence->startOffset);
    end = AddMinutes(base, c.recurrence->endOffset);
  } else {
    hasStart = slot(d, kSlotStart).hasValue != 0;
    hasEnd = slot(d, kSlotEnd).hasValue != 0;
    if (hasStart) start = r.utcToLocal(slot(d, kSlotStart).value.ft);
    if (hasEnd) end = r.utcToLocal(slot(d, kSlotEnd).value.ft);
  }
  r.apptStart = start;
  if (const FieldDescriptor* f = fieldOf(r, kIndexAllDay))
    deliverByte(c.sink, *f, static_cast<std::uint8_t>(slot(d, kSlotAllDay).value.b & 0xFF));
  if (hasStart) {
    deliverDate(c, kIndexStartDate, start);
    deliverTime(c, kIndexStartTime, start);
  }
  if (hasEnd) {
    deliverDate(c, kIndexEndDate, end);
    deliverTime(c, kIndexEndTime, end);
  }
}

// Reminder date and time (start minus the delta, when a delta exists) and the switch.
void convertReminderGroup(const ExportContext& c, FieldDescriptor& d) {
  ApptRecordBase& r = *c.record;
  if (slot(d, kSlotReminderDelta).hasValue) {
    CalDateTime reminder = SubtractMinutes(r.apptStart, slot(d, kSlotReminderDelta).value.l);
    deliver(c.sink, d, &reminder.Date(), sizeof(CalDate));
    deliverTime(c, kIndexReminderTime, reminder);
  }
  if (const FieldDescriptor* f = fieldOf(r, kIndexReminderSwitch))
    deliverByte(c.sink, *f, static_cast<std::uint8_t>(slot(d, kSlotReminderSwitch).value.b & 0xFF));
}

// Every text of the multi-valued "Keywords" property, each NUL-terminated, then a NUL.
void convertCategories(const ExportContext& c, FieldDescriptor& d) {
  const PropertySlot& s = slot(d, 0);
  if (!s.hasValue) return;
  const SLPSTRArray& list = s.value.MVszA;
  ULONG count = list.lppszA ? list.cValues : 0;
  std::size_t length = 1;
  for (ULONG i = 0; i < count; ++i) length += std::strlen(list.lppszA[i] ? list.lppszA[i] : "") + 1;
  void* buffer = nullptr;
  HRESULT hr = MAPIAllocateMore(static_cast<ULONG>(length), d.valueOwner, &buffer);
  if (FAILED(hr) || !buffer) throwMapi(FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY);
  char* out = static_cast<char*>(buffer);
  for (ULONG i = 0; i < count; ++i) {
    const char* text = list.lppszA[i] ? list.lppszA[i] : "";
    std::size_t n = std::strlen(text) + 1;
    std::memcpy(out, text, n);
    out += n;
  }
  *out = '\0';
  deliver(c.sink, d, buffer, static_cast<std::int32_t>(length));
}

void convertPriority(const ExportContext& c, FieldDescriptor& d) {
  const ValueText& entry = lookup(kPriorityTexts, kPriorityOther, slot(d, kSlotImportance).value.l);
  deliverText(c.sink, d, Text(entry.stringId).chars);
}

void convertSensitivity(const ExportContext& c, FieldDescriptor& d) {
  const ValueText& entry = lookup(kSensitivityTexts, kSensitivityOther, slot(d, 0).value.l);
  deliverText(c.sink, d, Text(entry.stringId).chars);
}

// A choice: the 32-bit code immediately followed by the NUL-terminated text, length 2.
void convertShowTimeAs(const ExportContext& c, FieldDescriptor& d) {
  const ValueText& entry = lookup(kShowTimeAsTexts, kShowTimeAsOther, slot(d, 0).value.l);
  Text text(entry.stringId);
  unsigned char choice[sizeof(std::int32_t) + sizeof text.chars];
  std::memcpy(choice, &entry.choiceCode, sizeof(std::int32_t));
  std::memcpy(choice + sizeof(std::int32_t), text.chars, std::strlen(text.chars) + 1);
  deliver(c.sink, d, choice, exchange::kChoiceLength);
}

void convertPrivate(const ExportContext& c, FieldDescriptor& d) {
  if (slot(d, 0).hasValue) deliverByte(c.sink, d, slot(d, 0).value.l == kSensitivityPrivateValue ? 1 : 0);
}

using Conversion = void (*)(const ExportContext&, FieldDescriptor&);

struct KindConversion {
  std::int32_t kind;
  Conversion convert;
};

constexpr KindConversion kConversions[] = {
    {kKindStartGroup, convertDateGroup},      {kKindPlainText, convertText},
    {kKindReminderGroup, convertReminderGroup}, {kKindKeywordList, convertCategories},
    {kKindPriority, convertPriority},         {kKindSensitivity, convertSensitivity},
    {kKindShowTimeAs, convertShowTimeAs},     {kKindPrivate, convertPrivate},
};

Conversion conversionOf(std::int32_t kind) {
  for (const KindConversion& entry : kConversions)
    if (entry.kind == kind) return entry.convert;
  return nullptr;
}

}  // namespace

bool kindIsExported(std::int32_t kind) { return kind == kKindRepeatBlock || conversionOf(kind) != nullptr; }

void convertField(const ExportContext& context, FieldDescriptor& d) {
  if (Conversion convert = conversionOf(d.kind)) convert(context, d);
}

HRESULT readProperties(IMAPIProp* source, FieldDescriptor& d) {
  SizedSPropTagArray<kMaxPropertySlots> tags{};
  int slots = d.slotCount < 0 ? 0 : (d.slotCount > kMaxPropertySlots ? kMaxPropertySlots : d.slotCount);
  for (int i = 0; i < slots; ++i)
    if (d.slots[i].resolved == 1) tags.aulPropTag[tags.cValues++] = d.slots[i].tag;
  if (tags.cValues == 0 || !source) return S_OK;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = source->GetProps(tags.get(), 0, &count, &values);
  if (FAILED(hr)) {
    if (values) MAPIFreeBuffer(values);
    return hr;
  }
  d.propArray = values;
  ULONG next = 0;
  for (int i = 0; i < slots && values; ++i) {
    PropertySlot& s = d.slots[i];
    if (s.resolved != 1) continue;
    if (next >= count) break;
    const SPropValue& v = values[next++];
    if (PROP_TYPE(v.ulPropTag) == PT_ERROR) continue;
    s.value = v.Value;
    s.hasValue = 1;
    d.valueOwner = values;
  }
  return hr;
}

void releaseProperties(FieldDescriptor& d) {
  if (d.propArray) MAPIFreeBuffer(d.propArray);
  d.propArray = nullptr;
  d.valueOwner = nullptr;
  for (PropertySlot& s : d.slots) releaseValueBuffer(s);
}

bool anySlotHasValue(const FieldDescriptor& d) {
  for (const PropertySlot& s : d.slots)
    if (s.hasValue) return true;
  return false;
}

}  // namespace record_export

using namespace record_export;

namespace {

// A working copy of a descriptor whose property memory is released however the field
// ends (delivered, skipped, or thrown out of).
struct WorkingField {
  FieldDescriptor d;
  explicit WorkingField(const FieldDescriptor& from) : d(from) {}
  ~WorkingField() { releaseProperties(d); }
};

}  // namespace

int AppointmentRecord::exportItem(FieldSinkProc sink) {
  openAttachments();
  for (int i = 0; i < fieldCount; ++i) {
    WorkingField working(fields[i]);
    emitField(working.d, sink);
  }
  return 0;
}

void AppointmentRecord::readFieldProperties(FieldDescriptor& d) {
  if (d.kind == kKindNone) return;
  readProperties(message, d);  // a failed read leaves the slots empty
}

void AppointmentRecord::emitField(FieldDescriptor& d, FieldSinkProc sink) {
  // Kinds without an export conversion (attendees, meeting state, none) read nothing.
  if (!kindIsExported(d.kind)) return;
  readFieldProperties(d);
  if (d.kind == kKindRepeatBlock) {
    convertRepeatBlock(d, sink);
    return;
  }
  ExportContext context{this, sink, isRecurring ? &recurTail : nullptr};
  convertField(context, d);
}

void ExceptionRecord::deliverFields(FieldSinkProc sink) {
  static constexpr std::int32_t kExceptionKinds[] = {kKindStartGroup,  kKindPlainText, kKindReminderGroup,
                                                     kKindKeywordList, kKindPriority,  kKindShowTimeAs};
  for (int i = 0; i < fieldCount; ++i) {
    bool wanted = false;
    for (std::int32_t kind : kExceptionKinds) wanted = wanted || fields[i].kind == kind;
    if (!wanted) continue;
    WorkingField working(fields[i]);
    checkMapi(readProperties(message, working.d));
    if (!anySlotHasValue(working.d)) continue;
    ExportContext context{this, sink, nullptr};
    convertField(context, working.d);
  }
}
