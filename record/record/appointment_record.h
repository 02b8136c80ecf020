// The appointment record: the in-memory object that translates one appointment between
// the properties of a MAPI message and the host's typed fields. getRecordFAE makes one per
// exported item (export operations below, record/ module); putRecordFAE makes one per
// imported host record (import operations: free functions of import/ taking an
// AppointmentRecord&, which is why every member is public). A record owns its item, its
// working copy of the field map and the MAPI buffers and handle blocks it read; a record
// that still has Exception Block entries to deliver or receive is kept by InstanceState.
//
// The classes are plain data with non-virtual operations. ExceptionRecord reads (export)
// or writes (import) one modified occurrence through an attachment's embedded message.
#pragma once

#include <cstdint>
#include <string>

#include "calendar/recurrence.h"
#include "mapi/mapi.h"
#include "pnappt/host_records.h"
#include "qvutil/qvmemw32.h"
#include "store/field_descriptor.h"
#include "store/host_helper.h"
#include "values/datetime.h"
#include "win32/win32.h"

class AppointmentRecord;
class ExceptionRecord;

// Largest number of descriptors a record's working map holds.
inline constexpr int kRecordMaxFields = 255;
// Entries of the import path's property-value arrays.
inline constexpr int kRecordMaxPropValues = 255;
// Text buffers of the record (message class, pattern text, empty text).
inline constexpr int kRecordTextSize = 256;

// Exception Block entry states.
inline constexpr std::int16_t kEntryDeleted = 1;   // a deleted occurrence
inline constexpr std::int16_t kEntryModified = 2;  // a modified occurrence; its fields follow
inline constexpr std::int16_t kEntryEnd = 4;       // the end entry (date all zero)

// decideNextEntry results.
inline constexpr int kNextDeleted = 0;
inline constexpr int kNextModified = 1;
inline constexpr int kNextEnd = 2;

// The value of the Exception Block field (dataType 11), 8 bytes:
//   offset 0  CalDate  scheduled date of the occurrence (all zero in the end entry)
//   offset 6  int16    entryState: 1 deleted, 2 modified, 4 end
struct ExceptionEntry {
  CalDate date;
  std::int16_t entryState;
};
static_assert(sizeof(ExceptionEntry) == 8);

// The last values of a recurrence pattern as the store holds them.
struct RecurTail {
  std::int32_t startDate;      // minutes since 1601-01-01 00:00 (local midnight of the first day)
  std::int32_t endDate;        // same unit
  std::int32_t readerVersion;  // 0x3006 as written by current clients
  std::int32_t writerVersion;
  std::int32_t startOffset;    // start time, minutes after midnight
  std::int32_t endOffset;      // end time, minutes after midnight of the start date
  std::int16_t exceptionCount; // exception-information entries that follow
};

// The exception-information entries of a recurrence property, parsed once. Only the three
// date-times of each entry are kept (minutes since 1601-01-01 00:00, local readings); the
// override data decides only where the next entry begins. Entries that the property does
// not hold whole are dropped, so count() may be below the stored exception count.
class ExceptionInfoList {
 public:
  struct Entry {
    std::int32_t start;      // the exception's start
    std::int32_t end;        // the exception's end
    std::int32_t scheduled;  // the start the occurrence had in the series
    std::int32_t used;       // 1 once a modified entry has been delivered for it
  };

  ExceptionInfoList() = default;
  ExceptionInfoList(const ExceptionInfoList&) = delete;
  ExceptionInfoList& operator=(const ExceptionInfoList&) = delete;
  // Frees the entry block.
  ~ExceptionInfoList();

  // Parses up to count entries from size bytes (the bytes after the exception count) and
  // positions on entry 0. Never reads past bytes + size. Returns the number of entries
  // held; throws CPNError {MAPI_E_NOT_ENOUGH_MEMORY, 350} when the block cannot be had.
  int init(const std::uint8_t* bytes, std::uint32_t size, int count);

  int count() const { return count_; }
  // The current entry; false (outputs zero) when the list is empty.
  bool current(std::int32_t* start, std::int32_t* end, std::int32_t* scheduled) const;
  // 1 = moved to the following entry, 0 = the current entry is the last one.
  int next();
  // Index of the first unused entry whose scheduled start falls on the day that begins at
  // dayMinutes, or -1.
  int findScheduledOn(std::int32_t dayMinutes) const;
  // Entry i (0 <= i < count()), or null.
  Entry* at(int i);

 private:
  MemHandle entries_ = nullptr;  // Entry records
  int count_ = 0;
  int index_ = 0;
};

// Unlocks and frees a slot's converted-value buffer (valueBuffer), if it has one.
void releaseValueBuffer(PropertySlot& slot);

// What both records share.
class ApptRecordBase {
 public:
  // Leaves the six date-times cleared; the descriptors are filled by the derived record.
  ApptRecordBase();
  ApptRecordBase(const ApptRecordBase&) = delete;
  ApptRecordBase& operator=(const ApptRecordBase&) = delete;

  FieldDescriptor fields[kRecordMaxFields];  // working copy of the field map
  std::int32_t fieldCount = 0;               // descriptors in use
  TIME_ZONE_INFORMATION timeZone;            // the machine's zone, copied from InstanceState
  CalDateTime apptStart;    // export: local start (set by the date group); import: UTC start
  CalDateTime apptEnd;      // import: the end (UTC for a single appointment)
  CalDateTime dueAt;        // not carried by this map
  CalDateTime startAt;      // not carried by this map
  CalDateTime reminderAt;   // import: reminder date and time
  CalDateTime completedAt;  // not carried by this map

  // Local reading of a UTC file time with this record's zone.
  CalDateTime utcToLocal(const FILETIME& utc) const;
  // UTC file time of a local reading with this record's zone; value becomes the UTC reading.
  FILETIME localToUtc(CalDateTime& value) const;
};

// One exception (modified occurrence) of a recurring appointment, stored as an
// attachment whose embedded message holds its properties.
class ExceptionRecord : public ApptRecordBase {
 public:
  // Takes over the attachment reference; copies the parent's first fieldCount descriptors
  // with every slot's hasValue cleared, and the zone.
  ExceptionRecord(const AppointmentRecord& parent, std::int32_t fieldCount, IAttach* attachment,
                  const TIME_ZONE_INFORMATION& timeZone);
  // Releases message, then attachment.
  ~ExceptionRecord();

  // Export: delivers the exception's subject, location, description, billing, mileage,
  // date group, reminder group, categories, priority and show-time-as from message.
  // Throws CPNError {result, 350} when GetProps fails.
  void deliverFields(FieldSinkProc sink);

  IAttach* attachment = nullptr;  // owned
  IMessage* message = nullptr;    // the embedded message; owned
  CalDateTime exceptionStart;     // import: the exception's start
  CalDateTime exceptionEnd;       // import: the exception's end
};

class AppointmentRecord : public ApptRecordBase {
 public:
  // fieldMap: InstanceState's field-map block (copied, valueOwner of each copy cleared).
  // message: the item; the record takes over the reference and releases it.
  // messageClass: null for export; the class of the item to create for import.
  // Throws CPNError {result, 350} when matchValues cannot be allocated.
  AppointmentRecord(MemHandle fieldMap, IMessage* message, const TIME_ZONE_INFORMATION& timeZone,
                    HostStoreHelper* hostStoreHelper, IMAPIFolder* contentsFolder,
                    const char* messageClass);
  // Releases attachTable and message, frees matchValues, destroys currentException and
  // exceptionList and frees the date lists.
  ~AppointmentRecord();

  // Stores the identity property array (owned by InstanceState); returns 1.
  int setIdentity(SPropValue* identity);
  int hasPendingEntries() const { return entriesPending; }
  bool isDone() const { return exceptionEntry.entryState == kEntryEnd || isRecurring == 0; }

  // ---- Export (record/) ----------------------------------------------------------------
  // Delivers every field of the item through sink in map order; returns 0. Throws CPNError
  // when the attachment table cannot be prepared or a text-list buffer cannot be had.
  int exportItem(FieldSinkProc sink);
  // Builds the FieldValue header from d, reads d's properties and converts by d.kind.
  void emitField(FieldDescriptor& d, FieldSinkProc sink);
  // Reads d's resolved slots from message with one GetProps; a failed call leaves every
  // slot empty and throws nothing.
  void readFieldProperties(FieldDescriptor& d);
  // The Repeat Block conversion (kind 2): d's slots read; delivers the pattern when the
  // item is recurring and its recurrence property can be read, and sets up the
  // exception state for the later calls.
  void convertRepeatBlock(FieldDescriptor& d, FieldSinkProc sink);
  // Prepares attachTable (sorted by exception start); throws CPNError on failure.
  void openAttachments();
  // Parses size bytes of the recurrence property into pattern (cleared by the caller),
  // recurTail and the date lists. Returns the number of bytes before the
  // exception-information entries, or -1 when the pattern cannot be read (too short, or a
  // calendar or pattern type the engine cannot expand); the item is then exported as a
  // single appointment. Never reads past bytes + size.
  std::int32_t parseRecurrence(const std::uint8_t* bytes, std::uint32_t size, RepeatPattern* pattern);
  // One later getRecordFAE call's worth: one Exception Block entry (and a modified
  // occurrence's fields). Throws CPNError when a MAPI call fails; the record stays usable.
  void continueExceptions(FieldSinkProc sink);
  // 0 deleted entry, 1 modified entry (currentException made), 2 end.
  int decideNextEntry();
  // Makes currentException from the attachment whose exception start equals startMinutes
  // (local minutes since 1601), else from the next unused attachment in table order;
  // null when none holds an embedded message. Throws CPNError on MAPI failures.
  void openNextException(std::int32_t startMinutes);

  // ---- Item and folder -----------------------------------------------------------------
  IMessage* message = nullptr;               // owned
  IMAPIFolder* contentsFolder = nullptr;     // not owned
  HostStoreHelper* hostStoreHelper = nullptr;  // not owned

  // ---- Export state --------------------------------------------------------------------
  std::int32_t isRecurring = 0;
  RecurTail recurTail{};
  std::int32_t entriesPending = 0;
  ExceptionEntry exceptionEntry{};  // exceptionEntry.entryState is the entry state
  std::int32_t modifiedCount = 0;
  MemHandle modifiedDates = nullptr;  // int32 minutes since 1601
  std::int32_t deletedCount = 0;
  MemHandle deletedDates = nullptr;   // int32 minutes since 1601 (import: uint32, arrival order)
  std::int32_t nextDeleted = 0;
  ExceptionInfoList* exceptionList = nullptr;     // owned
  ExceptionRecord* currentException = nullptr;    // owned
  IMAPITable* attachTable = nullptr;              // owned
  std::int32_t attachCount = 0;
  std::int32_t attachIndex = 0;
  // Rows of attachTable read once for pairing exceptions with attachments: AttachRow
  // records (exception_entries.cpp), loaded on the first modified entry.
  MemHandle attachRows = nullptr;
  std::int32_t attachRowsLoaded = 0;

  // ---- Import state (import/) ----------------------------------------------------------
  std::int32_t matchValueCount = 0;
  SPropValue* matchValues = nullptr;  // MAPIAllocateBuffer, kRecordMaxPropValues entries
  FieldSourceProc hostGet = nullptr;
  char emptyText[kRecordTextSize] = {};
  std::int32_t hostReminderOn = 0;
  std::int32_t reminderCleared = 0;
  std::int32_t isExceptionSave = 0;
  SPropValue* identityProps = nullptr;  // not owned
  std::int32_t helperSaveResult = 0;
  std::int32_t propValueCount = 0;
  SPropValue* propValues = nullptr;  // points at propValueStorage
  SPropValue propValueStorage[kRecordMaxPropValues];
  char messageClass[kRecordTextSize] = {};
  char patternText[kRecordTextSize] = {};
  RepeatPattern importPattern{};
  std::int32_t saveKind = 0;
  std::int32_t recipientsComplete = 0;
  std::int32_t occurrenceCount = 0;
  std::string entryIdText;
};
