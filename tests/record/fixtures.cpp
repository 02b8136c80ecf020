// Test fixtures (see fixtures.h).
#include "fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>

#include "calendar/calendar.h"
#include "mapi/profile.h"
#include "store/cpn_error.h"

namespace fixtures {

namespace {

// Named-property ids the fixtures write.
constexpr ULONG kIdBusyStatus = 0x8205;
constexpr ULONG kIdLocation = 0x8208;
constexpr ULONG kIdStart = 0x820D;
constexpr ULONG kIdEnd = 0x820E;
constexpr ULONG kIdAllDay = 0x8215;
constexpr ULONG kIdRecurrence = 0x8216;
constexpr ULONG kIdRecurring = 0x8223;
constexpr ULONG kIdReminderDelta = 0x8501;
constexpr ULONG kIdReminderTime = 0x8502;
constexpr ULONG kIdReminderSet = 0x8503;
constexpr ULONG kIdCommonStart = 0x8516;
constexpr ULONG kIdCommonEnd = 0x8517;
constexpr ULONG kIdMileage = 0x8534;
constexpr ULONG kIdBilling = 0x8535;
// Not looked up as a number: namedTag turns this id into the string name "Keywords".
constexpr ULONG kIdKeywords = 0x9000;

const char* const kExceptionClass = "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";

// Chooses the set by id range: 0x820D belongs to the appointment set and 0x8516 to the common set.
// An id outside the ranges and the two meeting ids, such as 0x9000, gets the public strings set.
GUID propertySetOf(ULONG nameId) {
  if (nameId == 0x0003 || nameId == 0x000C) return PSETID_Meeting;
  if (nameId >= 0x8200 && nameId <= 0x82FF) return PSETID_Appointment;
  if (nameId >= 0x8500 && nameId <= 0x85FF) return PSETID_Common;
  return PS_PUBLIC_STRINGS;
}

// Property values of one object, with the texts and arrays they point at kept alive.
class Values {
 public:
  // The object is borrowed without adding a reference, so it must outlive this one.
  explicit Values(IMAPIProp* obj) : obj_(obj) {}

  void text(ULONG tag, const std::string& s) {
    // The property value keeps a bare pointer to the characters. Each string has a heap object of
    // its own, because growth of the vector would move a short string's characters along with it
    // and leave that pointer dangling.
    texts_.push_back(std::make_unique<std::string>(s));
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = texts_.back()->data();
    values_.push_back(v);
  }
  // Only the Value part of the argument is used; the tag is looked up here. When the lookup gives
  // 0, namedTag has already reported the failure and the property is left out.
  void named(ULONG id, ULONG type, const SPropValue& value) {
    ULONG tag = namedTag(obj_, id, type);
    if (tag == 0) return;
    SPropValue v = value;
    v.ulPropTag = tag;
    values_.push_back(v);
  }
  void namedText(ULONG id, const std::string& s) {
    texts_.push_back(std::make_unique<std::string>(s));
    SPropValue v{};
    v.Value.lpszA = texts_.back()->data();
    named(id, PT_STRING8, v);
  }
  void namedTime(ULONG id, FILETIME ft) {
    SPropValue v{};
    v.Value.ft = ft;
    named(id, PT_SYSTIME, v);
  }
  void namedLong(ULONG id, LONG l) {
    SPropValue v{};
    v.Value.l = l;
    named(id, PT_LONG, v);
  }
  void namedBool(ULONG id, bool b) {
    SPropValue v{};
    v.Value.b = b ? 1 : 0;
    named(id, PT_BOOLEAN, v);
  }
  void namedBinary(ULONG id, const std::vector<std::uint8_t>& bytes) {
    binaries_.push_back(std::make_unique<std::vector<std::uint8_t>>(bytes));
    SPropValue v{};
    v.Value.bin.cb = static_cast<ULONG>(bytes.size());
    v.Value.bin.lpb = binaries_.back()->data();
    named(id, PT_BINARY, v);
  }
  void namedTexts(ULONG id, const std::vector<std::string>& list) {
    // Two layers have to stay alive here: the strings, and the array of pointers to them. The
    // array is filled before its address is taken, as growth would move it; handing over the
    // unique_ptr afterwards does not.
    auto pointers = std::make_unique<std::vector<LPSTR>>();
    for (const std::string& s : list) {
      texts_.push_back(std::make_unique<std::string>(s));
      pointers->push_back(texts_.back()->data());
    }
    SPropValue v{};
    v.Value.MVszA.cValues = static_cast<ULONG>(pointers->size());
    v.Value.MVszA.lppszA = pointers->empty() ? nullptr : pointers->data();
    arrays_.push_back(std::move(pointers));
    named(id, PT_MV_STRING8, v);
  }
  void plainLong(ULONG tag, LONG l) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = l;
    values_.push_back(v);
  }
  void plainTime(ULONG tag, FILETIME ft) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.ft = ft;
    values_.push_back(v);
  }
  void plainBool(ULONG tag, bool b) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.b = b ? 1 : 0;
    values_.push_back(v);
  }

  // Writes everything gathered in one call, and must run while this object lives, since the values
  // point into its members. Having nothing to write counts as success.
  bool set() {
    if (values_.empty()) return true;
    HRESULT hr = obj_->SetProps(static_cast<ULONG>(values_.size()), values_.data(), nullptr);
    if (FAILED(hr)) ADD_FAILURE() << "SetProps failed: " << std::hex << hr;
    return SUCCEEDED(hr);
  }

 private:
  IMAPIProp* obj_;
  std::vector<SPropValue> values_;
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> binaries_;
  std::vector<std::unique_ptr<std::vector<LPSTR>>> arrays_;
};

// Reports a failure without ending the test, so callers have to act on the result. Warning codes
// pass, because FAILED is true only for negative values.
bool check(HRESULT hr, const char* what) {
  if (FAILED(hr)) ADD_FAILURE() << what << " failed: " << std::hex << hr;
  return SUCCEEDED(hr);
}

// Objects are opened from the outside in and saved from the inside out: the embedded message, then
// the attachment, and finally the item, in createAppointment. Until that last save, nothing of the
// attachment is stored.
bool writeException(IMessage* item, const ExceptionAttachment& e) {
  ULONG number = 0;
  mapi::Ref<IAttach> attach;
  if (!check(item->CreateAttach(nullptr, 0, &number, attach.put()), "CreateAttach")) return false;
  Values a(attach.get());
  a.plainLong(PR_ATTACH_METHOD, e.embedded ? ATTACH_EMBEDDED_MSG : 1);
  // The local minutes are converted with no zone shift, so the stored file time reads as local
  // time, unlike the UTC start and end of the embedded message.
  if (e.hasExceptionStart) a.plainTime(PR_EXCEPTION_STARTTIME, fileTimeOfMinutes(e.exceptionStart));
  a.plainBool(PR_ATTACHMENT_HIDDEN, true);
  bool ok = a.set();
  if (ok && e.embedded) {
    mapi::Ref<IMessage> embedded;
    ok = check(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                    embedded.putAs<IUnknown>()),
               "OpenProperty(PR_ATTACH_DATA_OBJ)");
    if (ok) {
      Values m(embedded.get());
      m.text(PR_MESSAGE_CLASS, kExceptionClass);
      // An empty text is left out altogether, so a reader finds no property rather than an empty
      // one.
      if (!e.subject.empty()) m.text(PR_SUBJECT, e.subject);
      if (!e.location.empty()) m.namedText(kIdLocation, e.location);
      m.namedTime(kIdStart, e.startUtc);
      m.namedTime(kIdEnd, e.endUtc);
      if (e.busyStatus) m.namedLong(kIdBusyStatus, *e.busyStatus);
      if (e.reminderDelta) m.namedLong(kIdReminderDelta, *e.reminderDelta);
      if (e.reminderSet) m.namedBool(kIdReminderSet, *e.reminderSet);
      ok = m.set() && check(embedded->SaveChanges(0), "embedded SaveChanges");
    }
  }
  ok = ok && check(attach->SaveChanges(0), "attachment SaveChanges");
  return ok;
}

}  // namespace

FILETIME fileTimeOf(int year, int month, int day, int hour, int minute) {
  return fileTimeOfMinutes(minutesOf(year, month, day, hour, minute));
}

std::int32_t minutesOf(int year, int month, int day, int hour, int minute) {
  CalDate d{static_cast<std::int16_t>(year), static_cast<std::int16_t>(month), static_cast<std::int16_t>(day)};
  // Whole days since the start of 1601 times 1440, plus the time of day: 2 January 1601, 01:30
  // gives 1440 + 60 + 30 = 1530. Hour and minute are not range-checked; hour 25 lands on the next
  // day.
  return (calDayOrdinal(d) - kCalOrdinal1601) * 1440 + hour * 60 + minute;
}

FILETIME fileTimeOfMinutes(std::int32_t minutes) {
  // A file time counts units of 100 ns, 600,000,000 to the minute. The cast comes before the
  // multiplication because 8 minutes, 4,800,000,000 units, already exceed 32 bits; they are split
  // into high part 1 and low part 505,032,704. Negative minutes would wrap to a huge value.
  std::uint64_t ticks = static_cast<std::uint64_t>(minutes) * 600000000ULL;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

TIME_ZONE_INFORMATION helsinkiZone() {
  TIME_ZONE_INFORMATION tz{};
  // Windows defines UTC as local time plus bias, so -120 means UTC+2. In summer the daylight bias
  // is added, giving -180, or UTC+3.
  tz.Bias = -120;
  tz.StandardBias = 0;
  tz.DaylightBias = -60;
  // Year 0 marks a yearly rule, in which 5 in the day field means the last such weekday of the
  // month. The hour is read on the clock in force before the change.
  tz.StandardDate = SYSTEMTIME{0, 10, 0, 5, 4, 0, 0, 0};  // last Sunday of October, 04:00
  tz.DaylightDate = SYSTEMTIME{0, 3, 0, 5, 3, 0, 0, 0};   // last Sunday of March, 03:00
  return tz;
}

ULONG namedTag(IMAPIProp* obj, ULONG nameId, ULONG type) {
  GUID set = propertySetOf(nameId);
  char16_t keywords[] = u"Keywords";
  MAPINAMEID name{};
  name.lpguid = &set;
  if (nameId == kIdKeywords) {
    name.ulKind = MNID_STRING;
    name.Kind.lpwstrName = keywords;
  } else {
    name.ulKind = MNID_ID;
    name.Kind.lID = static_cast<LONG>(nameId);
  }
  LPMAPINAMEID names[] = {&name};
  mapi::Buffer<SPropTagArray> tags;
  HRESULT hr = obj->GetIDsFromNames(1, names, MAPI_CREATE, tags.put());
  ULONG tag = 0;
  // Plain S_OK is required, since a name that could not be resolved comes back with a warning code
  // and an error-typed entry. The returned tag carries no usable type, so only its id is kept: id
  // 0x8001 with PT_LONG gives 0x80010003.
  if (hr == S_OK && tags && tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR)
    tag = PROP_TAG(type, PROP_ID(tags->aulPropTag[0]));
  if (tag == 0) ADD_FAILURE() << "GetIDsFromNames failed for 0x" << std::hex << nameId;
  return tag;
}

bool createAppointment(IMAPIFolder* folder, const Appointment& a) {
  if (!folder) {
    ADD_FAILURE() << "no folder";
    return false;
  }
  mapi::Ref<IMessage> item;
  if (!check(folder->CreateMessage(nullptr, 0, item.put()), "CreateMessage")) return false;
  Values v(item.get());
  v.text(PR_MESSAGE_CLASS, "IPM.Appointment");
  if (a.subject) v.text(PR_SUBJECT, *a.subject);
  if (a.body) v.text(PR_BODY, *a.body);
  if (a.location) v.namedText(kIdLocation, *a.location);
  if (a.billing) v.namedText(kIdBilling, *a.billing);
  if (a.mileage) v.namedText(kIdMileage, *a.mileage);
  // Start and end are each written twice, in the appointment set and in the common set, so a
  // reader of either finds the same time.
  if (a.start) v.namedTime(kIdStart, *a.start), v.namedTime(kIdCommonStart, *a.start);
  if (a.end) v.namedTime(kIdEnd, *a.end), v.namedTime(kIdCommonEnd, *a.end);
  if (a.allDay) v.namedBool(kIdAllDay, *a.allDay);
  if (a.importance) v.plainLong(PR_IMPORTANCE, *a.importance);
  if (a.sensitivity) v.plainLong(PR_SENSITIVITY, *a.sensitivity);
  if (a.busyStatus) v.namedLong(kIdBusyStatus, *a.busyStatus);
  if (a.reminderDelta) v.namedLong(kIdReminderDelta, *a.reminderDelta);
  if (a.reminderSet) v.namedBool(kIdReminderSet, *a.reminderSet);
  if (a.reminderTime) v.namedTime(kIdReminderTime, *a.reminderTime);
  if (a.categories) v.namedTexts(kIdKeywords, *a.categories);
  if (a.recurring) v.namedBool(kIdRecurring, *a.recurring);
  if (!a.recurrence.empty()) v.namedBinary(kIdRecurrence, a.recurrence);
  bool ok = v.set();
  // After a first failure the remaining exceptions are skipped, and so is the save of the item
  // below.
  for (const ExceptionAttachment& e : a.exceptions) ok = ok && writeException(item.get(), e);
  ok = ok && check(item->SaveChanges(0), "SaveChanges");
  return ok;
}

// ---- TestStore ---------------------------------------------------------------------------

const char* TestStore::calendarPath() { return "Personal Folders\\Calendar"; }

TestStore::TestStore() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pnappt-record-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so afterwards pattern holds the real name.
  // directory_ is set only on success, which keeps the destructor from removing anything else.
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  directory_ = pattern;
  // Has to come before the profile is created, so that the profile and its store land in the
  // temporary directory.
  mapi::SetProfileDirectory(directory_);
  if (!check(mapi::CreateDefaultProfile(), "CreateDefaultProfile")) return;
  if (!check(mapi::OpenSession("", session_.put()), "OpenSession")) return;
  // A constructor has no result to return; after a failure in any step, callers learn of it
  // through ok().
  reopen();
}

bool TestStore::reopen() {
  folder_.Close();
  try {
    // This call reports failure by throwing, which is turned into a test failure and a false
    // result here.
    folder_.OpenByPath(session_.get(), calendarPath(), nullptr);
  } catch (const CPNError& e) {
    ADD_FAILURE() << "OpenByPath failed: " << std::hex << e.mapiCode;
    return false;
  }
  return true;
}

TestStore::~TestStore() {
  // The folder is closed before the session it was opened from, and both are let go before their
  // files are deleted.
  folder_.Close();
  session_.reset();
  mapi::SetProfileDirectory(std::nullopt);
  // With an error code argument remove_all does not throw on a file system error, which in a
  // destructor would end the program.
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

}  // namespace fixtures
