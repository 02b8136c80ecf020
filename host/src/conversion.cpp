// The driver of the entry points and the host's answers to the callbacks.
#include "koldra/conversion.h"

#include <cstring>
#include <deque>

#include "koldra/record_json.h"
#include "koldra/reports.h"
#include "koldra/store_helper.h"
#include "koldra/text.h"
#include "mapi/holders.h"
#include "mapi/mapi.h"
#include "mapi/profile.h"

namespace koldra {
namespace {

// Largest value the host copies from the converter (a description is at most
// a few kilobytes; this only guards against a damaged length).
constexpr std::int32_t kValueLimit = 16 * 1024 * 1024;
// Longest choice text read after a choice code (the converter's texts are
// string-table entries of at most 255 characters).
constexpr std::size_t kChoiceTextLimit = 256;

// ---- Callback context (one conversion per process) ---------------------------

FieldMap* g_mapTarget = nullptr;
// Set just before a getRecordFAE call and cleared right after it. The vector is a local of
// nextAppointment, so the pointer must not outlive that call; while it is null, hostSink drops
// what it is given.
std::vector<FieldData>* g_sinkTarget = nullptr;

// The host record that FieldSourceProc answers from during one putRecordFAE.
struct SourceRecord {
  std::vector<FieldValue> values;  // data points into bytes
  // One buffer per element of values, in the same order. The buffers must stay unchanged during
  // putRecordFAE, because the converter reads through the data pointers.
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<bool> handedOut;     // asked by number, or returned by the iteration
  std::size_t cursor = 0;
};
SourceRecord* g_source = nullptr;

// Copies the descriptor into the host's own FieldInfo at once, so the map does not depend on the
// converter's memory after the callback returns.
std::int16_t PNAPPT_CALL hostMapEntry(const void* descriptorPublic) {
  if (g_mapTarget != nullptr && descriptorPublic != nullptr) {
    g_mapTarget->push_back(decodeDescriptor(static_cast<const unsigned char*>(descriptorPublic)));
  }
  return 0;
}

// Collects the fields of one record in delivery order, which nextAppointment relies on when it
// looks at the first field. A value with null data, or a length outside 1 to kValueLimit, is still
// added with empty bytes, so the field's presence is not lost.
std::int16_t PNAPPT_CALL hostSink(const FieldValue* value) {
  if (g_sinkTarget == nullptr || value == nullptr) return 0;
  FieldData d;
  d.fieldId = value->fieldId;
  const auto* data = static_cast<const std::uint8_t*>(value->data);
  if (data != nullptr && value->dataType == kTypeChoice) {
    // A choice's length says 2; the int32 code and its text follow in data.
    const std::size_t n = strnlen(reinterpret_cast<const char*>(data + 4), kChoiceTextLimit);
    // Keeps the four code bytes and the text, then adds a terminator of its own because strnlen
    // may have stopped at the limit. A code followed by "Busy" gives 4 + 4 + 1 = 9 bytes.
    d.bytes.assign(data, data + 4 + n);
    d.bytes.push_back(0);
  } else if (data != nullptr && value->length > 0 && value->length <= kValueLimit) {
    d.bytes.assign(data, data + value->length);
  }
  g_sinkTarget->push_back(std::move(d));
  return 0;
}

// Answers in two ways: index 0 asks for the next field not yet handed out, another index asks for
// the field with that index and sub. Both mark the field in handedOut. With three fields, of which
// the second was asked for by number, the iteration returns the first and the third, then
// kHostNoField. The answer points into the SourceRecord, so it is valid only while that record
// lives.
std::int16_t PNAPPT_CALL hostSource(FieldValue** answer, std::int16_t index, std::int16_t sub, std::int16_t) {
  SourceRecord* r = g_source;
  if (r == nullptr || answer == nullptr) return kHostNoField;
  if (index == 0) {
    while (r->cursor < r->values.size() && r->handedOut[r->cursor]) ++r->cursor;
    if (r->cursor >= r->values.size()) return kHostNoField;
    r->handedOut[r->cursor] = true;
    *answer = &r->values[r->cursor++];
    return kHostFieldOk;
  }
  // A lookup by number ignores handedOut, so the same field can be asked for repeatedly and gives
  // the same answer.
  for (std::size_t i = 0; i < r->values.size(); ++i) {
    if (r->values[i].index == index && r->values[i].sub == sub) {
      r->handedOut[i] = true;
      *answer = &r->values[i];
      return kHostFieldOk;
    }
  }
  return kHostNoField;
}

// Unpacks a four-character code whose first character is in the high byte.
std::string unpackCode(std::uint32_t code) {
  // The shift runs 24, 16, 8, 0, so the high byte comes first whatever the machine's byte order:
  // 0x5152564E gives "QRVN".
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  return s;
}

// Decides for both directions whether a series stays open for entry records. Without a Repeat
// Block, or with one too short to hold the flag, the answer is false and the appointment is
// complete after its first record.
bool expectsEntries(const Appointment& a) {
  const FieldData* repeat = findField(a.fields, kFieldIdRepeatBlock);
  return repeat != nullptr && repeatHasExceptions(repeat->bytes);
}

Status failure(int code, const std::string& message) { return Status{code, message}; }

// Why a folder path could not be opened, found out with MAPI directly: the
// profile file, the logon, or the store named by the path's first component.
// Empty when all of those are fine (the folder itself is missing then).
std::string diagnosePath(const std::string& path) {
  std::vector<mapi::ProfileInfo> profiles;
  HRESULT hr = mapi::ListProfiles(profiles);
  if (FAILED(hr)) {
    return "the profile file in " + mapi::ProfileDirectory().string() + " cannot be read: " + describeHresult(hr) +
           " (repair or remove profiles.json there, or name another directory with --profile-dir)";
  }
  // The store name is the text before the first backslash: "Personal Folders\Calendar" gives
  // "Personal Folders". Without a backslash the whole path is taken as the store name.
  const std::string storeName = path.substr(0, path.find('\\'));
  mapi::Ref<IMAPISession> session;
  hr = mapi::OpenSession("", session.put());
  if (FAILED(hr)) return "cannot log on to the default profile: " + describeHresult(hr);
  std::string why;
  mapi::Ref<IMAPITable> stores;
  if (SUCCEEDED(session->GetMsgStoresTable(0, stores.put()))) {
    // The column order fixes the layout of each row: v[0] is the entry id and v[1] the display
    // name. MAPI puts an error tag in place of a property it cannot deliver, which is why the loop
    // compares both tags before it reads the values.
    SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME}};
    mapi::RowSet rows;
    if (SUCCEEDED(stores->SetColumns(columns.get(), 0)) && SUCCEEDED(stores->QueryRows(0x7FFFFFFF, 0, rows.put()))) {
      bool found = false;
      for (ULONG r = 0; r < rows->cRows; ++r) {
        const SPropValue* v = rows->aRow[r].lpProps;
        if (rows->aRow[r].cValues < 2 || v[1].ulPropTag != PR_DISPLAY_NAME || v[1].Value.lpszA == nullptr ||
            fromAnsi(v[1].Value.lpszA) != storeName || v[0].ulPropTag != PR_ENTRYID) {
          continue;
        }
        // The loop goes on after a match, since display names need not be unique; each store of
        // that name is tried, and the last one that fails to open supplies the message.
        found = true;
        mapi::Ref<IMsgStore> store;
        hr = session->OpenMsgStore(0, v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), nullptr,
                                   MDB_NO_DIALOG, store.put());
        if (FAILED(hr)) {
          why = "the store \"" + storeName + "\" cannot be opened: " + describeHresult(hr) +
                " (its file may be damaged, locked or of another version)";
        }
      }
      if (!found) why = "the profile has no store named \"" + storeName + "\" (see `koldra folders`)";
    }
  }
  // The table is released while the session is still logged on. If the stores table could not be
  // read, why is still empty and openFolder falls back to its own messages.
  stores.reset();
  session->Logoff(0, 0, 0);
  return why;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// Builds up in dependency order: module, optional MAPI session and helper, settings block, then
// initializeFAE. Each early return destroys the partly built object, and the destructor undoes
// just the steps whose members are set.
std::unique_ptr<Conversion> Conversion::start(const ConversionOptions& options, Status* status) {
  std::unique_ptr<Conversion> c(new Conversion);
  std::string error;
  c->module_ = ConverterModule::load(options.modulePath.empty() ? defaultModulePath() : options.modulePath, &error);
  if (!c->module_) {
    *status = failure(kHostModuleFailed, error);
    return nullptr;
  }
  if (options.folderById) {
    MAPIINIT_0 init{MAPI_INIT_VERSION, 0};
    HRESULT hr = MAPIInitialize(&init);
    if (SUCCEEDED(hr)) {
      hr = MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT | MAPI_NO_MAIL, &c->session_);
      // Balances MAPIInitialize here, because the destructor calls MAPIUninitialize only when
      // session_ is set, and it is null after a failed logon.
      if (FAILED(hr)) MAPIUninitialize();
    }
    if (FAILED(hr)) {
      c->session_ = nullptr;
      *status = failure(kHostSessionFailed, "cannot log on to the default profile: " + describeHresult(hr) +
                                                " (check --profile-dir and the profile's store files)");
      return nullptr;
    }
    c->helper_ = std::make_unique<MapiStoreHelper>(c->session_);
  }
  c->settingsBlock_ = qvAlloc(static_cast<std::int32_t>(sizeof(HostSettings)));
  auto* settings = static_cast<HostSettings*>(qvLock(c->settingsBlock_));
  if (settings == nullptr) {
    *status = failure(kHostModuleFailed, "out of memory for the host's settings block");
    return nullptr;
  }
  // Clears the whole block before the one field is filled, so the converter finds zeros in the
  // rest. Without folderById the helper pointer is null too.
  std::memset(settings, 0, sizeof *settings);
  settings->storeHelper = c->helper_.get();
  qvUnlock(c->settingsBlock_);
  c->instance_.settingsHandle = c->settingsBlock_;
  // The converter gets the address of instance_, which putRecord and the destructor pass again.
  // The object lives on the heap and cannot be copied, so that address holds for its lifetime. The
  // folder text is empty because no folder has been chosen yet.
  const int rc = c->entry().initialize(&c->instance_, c->spec(""), 0, 0);
  if (rc != 0) {
    *status = failure(rc, "the converter could not start: result " + std::to_string(rc) + " (" + resultMeaning(rc) + ")");
    return nullptr;
  }
  c->initialised_ = true;
  *status = Status{};
  return c;
}

// The order matters: terminateFAE runs while the settings block, the helper and the session still
// exist, and the helper gives up its session reference before the logoff. The module is unloaded
// last, since module_ is destroyed after this body and, being declared first, after the other
// members.
Conversion::~Conversion() {
  if (initialised_) entry().terminate(&instance_);
  if (settingsBlock_ != nullptr) qvFree(settingsBlock_);
  helper_.reset();
  if (session_ != nullptr) {
    session_->Logoff(0, 0, 0);
    session_->Release();
    MAPIUninitialize();
  }
}

// Text and record are kept in members so that the returned pointer stays valid after the return.
// There is one of each, so the next call overwrites the earlier spec. The session is null unless
// the folder is named by entry id.
FileSpec* Conversion::spec(const std::string& folder) {
  folderText_.assign(folder.begin(), folder.end());
  folderText_.push_back('\0');
  fileSpec_ = FileSpec{};
  fileSpec_.session = session_;
  fileSpec_.folderText = folderText_.data();
  return &fileSpec_;
}

std::vector<FormatInfo> Conversion::formats() {
  std::vector<FormatInfo> out;
  MemHandle list = qvAlloc(0);
  if (list == nullptr) return out;
  // The handle is passed by address, so the size and the pointer are taken from list only after
  // the call.
  entry().getFormatList(nullptr, nullptr, &list);
  const std::int32_t size = qvSize(list);
  if (const auto* p = static_cast<const unsigned char*>(qvLock(list))) {
    // Takes whole entries only; a trailing piece shorter than a FormatEntry is ignored. Each entry
    // is copied out before use, so the block's alignment does not matter, and the name is bounded
    // by its array in case it fills it without a terminator.
    for (std::int32_t at = 0; at + static_cast<std::int32_t>(sizeof(FormatEntry)) <= size; at += sizeof(FormatEntry)) {
      FormatEntry e;
      std::memcpy(&e, p + at, sizeof e);
      out.push_back({unpackCode(e.creator), unpackCode(e.type1), e.one, e.thirtyFive,
                     fromAnsi(std::string_view(e.name, strnlen(e.name, sizeof e.name)))});
    }
    qvUnlock(list);
  }
  qvFree(list);
  return out;
}

std::string Conversion::description(Status* status) {
  char text[256] = {};
  const int rc = entry().getFormatDesc(nullptr, nullptr, text, nullptr);
  *status = rc == 0 ? Status{} : failure(rc, resultMeaning(rc));
  text[255] = '\0';
  return rc == 0 ? fromAnsi(text) : std::string();
}

// A folder that the converter does not recognise is an answer, not a failure: the status is ok and
// *recognised is false. formatCode may be null, recognised may not.
Status Conversion::recognize(const std::string& folder, bool* recognised, std::string* formatCode) {
  RecognizeRequest request{};
  request.spec = spec(folder);
  resetReportCount();
  const int rc = entry().recognizeFile(nullptr, &request);
  *recognised = rc == 0 && request.recognised == 1;
  if (formatCode != nullptr) *formatCode = *recognised ? unpackCode(request.formatCode) : std::string();
  if (rc == 0 || rc == kFaeNotRecognised) return Status{};
  // The converter's result says only that a MAPI call failed; the HRESULT of its last report tells
  // a missing folder from a failing store.
  if (rc == kFaeMapiFailed && lastReportDetail() == MAPI_E_NOT_FOUND) {
    return failure(rc, "the folder " + quoted(folder) + " was not found (list the folders with `koldra folders`)");
  }
  return failure(rc, "the store failed while testing " + quoted(folder) + " (see the converter report above)");
}

// Refills map_ through hostMapEntry. The old map is dropped first, so after a failure the previous
// folder's fields are gone as well. putRecord looks fields up in this map, which is why openFolder
// ends here.
Status Conversion::callMapInfo() {
  map_.clear();
  MapInfo info{};
  g_mapTarget = &map_;
  const int rc = entry().getMapInfo(nullptr, &hostMapEntry, &info);
  g_mapTarget = nullptr;
  if (rc != 0) return failure(rc, "the converter could not describe its fields: result " + std::to_string(rc));
  return Status{};
}

Status Conversion::readFieldMap(const std::string& folder) {
  const int rc = entry().openFileForMap(nullptr, spec(folder));
  if (rc != 0) return failure(rc, "the converter refused the folder text " + quoted(folder) + ": " + resultMeaning(rc));
  return callMapInfo();
}

Status Conversion::openFolder(const std::string& folder) {
  if (helper_) {
    // Two hex digits make one byte, so "0A1B" needs two. The length tests come before FBinFromHex,
    // so an odd or empty text is refused before anything is decoded into this buffer.
    std::vector<std::uint8_t> id(folder.size() / 2);
    if (folder.size() % 2 != 0 || folder.empty() ||
        !FBinFromHex(const_cast<char*>(folder.c_str()), id.data())) {
      return failure(kFaeFolderNotFound, "--folder-id " + quoted(folder) +
                                              " is not a hexadecimal entry id (see `koldra folders --ids`)");
    }
    // The helper must know the store and its wastebasket before openFile, during which the
    // converter may already call it.
    const HRESULT hr = helper_->attachFolder(id);
    if (FAILED(hr)) {
      return failure(kFaeFolderNotFound, "no folder has the entry id " + folder + ": " + describeHresult(hr) +
                                              " (see `koldra folders --ids`)");
    }
  }
  resetReportCount();
  const int rc = entry().openFile(nullptr, spec(folder), nullptr);
  // A path component that names no folder comes back as a MAPI failure
  // MAPI_E_NOT_FOUND; for the user it is the same as the converter's -43.
  const bool notFound = rc == kFaeFolderNotFound || (rc == kFaeMapiFailed && lastReportDetail() == MAPI_E_NOT_FOUND);
  // The diagnosis reads a store name from the path, which a hex entry id does not have, so it is
  // skipped when the helper is in use. A cause found here takes precedence over the not-found
  // message below.
  if (rc != 0 && !helper_) {
    const std::string why = diagnosePath(folder);
    if (!why.empty()) return failure(rc, "cannot open " + quoted(folder) + ": " + why);
  }
  if (notFound) {
    return failure(rc, "the folder " + quoted(folder) +
                           " was not found (list the folders with `koldra folders`; paths look like "
                           "\"Personal Folders\\Calendar\")");
  }
  if (rc != 0) {
    return failure(rc, "the store failed while opening " + quoted(folder) + ": result " + std::to_string(rc) + " (" +
                           resultMeaning(rc) + "; see the converter report above)");
  }
  return callMapInfo();
}

Status Conversion::openExport(const std::string& folder) {
  // Clears what an earlier export may have left, before the folder is opened, so that no
  // appointment of the previous folder is handed out with the new one.
  firstRequest_ = true;
  ready_.clear();
  ended_ = false;
  pending_.reset();
  return openFolder(folder);
}

// Turns the flat record traffic into whole appointments. A series with exceptions waits in
// pending_, its entry records are added to it, and the end entry moves it to ready_. For a series,
// two modified entries, an end entry and a single appointment, the first call makes four requests
// and returns the series with two exceptions; the second call returns the single one.
Conversion::Next Conversion::nextAppointment(Appointment* out, int* progress, Status* status) {
  *status = Status{};
  for (;;) {
    if (!ready_.empty()) {
      *out = std::move(ready_.front());
      ready_.pop_front();
      return Next::kAppointment;
    }
    if (ended_) {
      // The records may stop without an end entry; the waiting series is then still handed out,
      // with ended left false, and the call after that reports kEnd.
      if (pending_) {
        *out = std::move(*pending_);
        pending_.reset();
        return Next::kAppointment;
      }
      return Next::kEnd;
    }
    RecordRequest request{};
    request.sink = &hostSink;
    // Type 1 goes out until a request succeeds and type 2 from then on, because firstRequest_ is
    // cleared only after a zero result.
    request.requestType = firstRequest_ ? 1 : 2;
    std::vector<FieldData> delivered;
    g_sinkTarget = &delivered;
    const int rc = entry().getRecord(nullptr, &request);
    g_sinkTarget = nullptr;
    if (progress != nullptr) *progress = request.progress;
    if (rc == kFaeNoRecord) {
      ended_ = true;
      continue;
    }
    if (rc != 0) {
      *status = failure(rc, "the store failed while reading the folder: result " + std::to_string(rc) + " (" +
                                resultMeaning(rc) + "; see the converter report above)");
      return Next::kFailed;
    }
    firstRequest_ = false;
    if (delivered.empty()) continue;
    // An Exception Block as the first field marks the record as an entry of the waiting series
    // rather than an appointment of its own.
    if (delivered.front().fieldId == kFieldIdExceptionBlock) {
      const std::vector<std::uint8_t>& block = delivered.front().bytes;
      ExceptionEntry entry;
      // The block is a six-byte date followed by the state at offset 6. A shorter value is not
      // read; the entry then keeps its defaults, an all-zero date and the deleted state.
      if (block.size() >= kExceptionBlockSize) {
        entry.date = readDate(block.data());
        entry.state = readInt16(block.data() + 6);
      }
      if (!pending_) pending_ = Appointment{};  // an entry without its series: keep it visible
      if (entry.state == kEntryEnd) {
        pending_->ended = true;
        ready_.push_back(std::move(*pending_));
        pending_.reset();
        continue;
      }
      // Starts at the second field, because the block itself is already held in date and state.
      entry.fields.assign(std::make_move_iterator(delivered.begin() + 1), std::make_move_iterator(delivered.end()));
      pending_->exceptions.push_back(std::move(entry));
      continue;
    }
    // A new appointment closes a series whose end entry did not come. The series is queued first,
    // so the order of delivery is kept.
    if (pending_) {
      ready_.push_back(std::move(*pending_));
      pending_.reset();
    }
    Appointment a;
    a.fields = std::move(delivered);
    if (expectsEntries(a)) {
      pending_ = std::move(a);
    } else {
      ready_.push_back(std::move(a));
    }
  }
}

// openFolder comes first because it also fills the field map, without which putRecord could not
// number the fields. The mode is sent once for the folder, before the first appointment.
Status Conversion::openImport(const std::string& folder, ImportMode mode) {
  Status s = openFolder(folder);
  if (!s.ok()) return s;
  MapInfo info{};
  info.importMode = static_cast<std::int16_t>(mode);
  entry().putMapInfo(nullptr, nullptr, &info);
  return Status{};
}

Status Conversion::putRecord(const std::vector<FieldData>& fields) {
  // Holds the record for one putRecordFAE call: each value is described by its map entry and
  // points at a copy of its bytes. It is a local, so g_source is cleared before it goes out of
  // scope.
  SourceRecord record;
  record.values.reserve(fields.size());
  record.bytes.reserve(fields.size());
  for (const FieldData& f : fields) {
    const FieldInfo* info = findById(map_, f.fieldId);
    if (info == nullptr) continue;  // the mapping only makes fields of the map
    record.bytes.push_back(f.bytes);
    FieldValue v{};
    v.index = info->index;
    v.sub = info->sub;
    v.fieldId = info->fieldId;
    v.dataType = info->dataType;
    v.word8 = info->word8;
    v.word10 = info->word10;
    v.present = 1;
    v.length = static_cast<std::int32_t>(record.bytes.back().size());
    v.data = record.bytes.back().data();
    record.values.push_back(v);
  }
  record.handedOut.assign(record.values.size(), false);
  g_source = &record;
  const int rc = entry().putRecord(&instance_, &hostSource);
  g_source = nullptr;
  if (rc != 0) {
    return failure(rc, "the store failed while saving: result " + std::to_string(rc) + " (" + resultMeaning(rc) +
                           "; see the converter report above)");
  }
  return Status{};
}

Status Conversion::putAppointment(const Appointment& a) {
  Status s = putRecord(a.fields);
  // When the Repeat Block does not announce entries, the appointment ends with its first record
  // and the exceptions list is not sent.
  if (!s.ok() || !expectsEntries(a)) return s;
  // Builds the same eight bytes that nextAppointment reads: year, month, day and state as
  // little-endian int16. 2027-01-04 deleted becomes EB 07 01 00 04 00 01 00.
  auto entryBlock = [](const Date& date, std::int16_t state) {
    FieldData block{kFieldIdExceptionBlock, {}};
    appendDate(block.bytes, date);
    appendInt16(block.bytes, state);
    return block;
  };
  for (const ExceptionEntry& e : a.exceptions) {
    // The block goes first and the occurrence's own fields follow, so hostSource's iteration
    // offers them in that order. A series with two exceptions takes four putRecordFAE calls,
    // counting the series record and the end entry.
    std::vector<FieldData> fields{entryBlock(e.date, e.state)};
    fields.insert(fields.end(), e.fields.begin(), e.fields.end());
    s = putRecord(fields);
    if (!s.ok()) return s;
  }
  // The series is saved with the end entry, whose record also carries the
  // internal time zone when the host has one.
  std::vector<FieldData> end{entryBlock(Date{}, kEntryEnd)};
  if (const FieldData* zone = findField(a.fields, kFieldIdTimeZone)) end.push_back(*zone);
  return putRecord(end);
}

Status Conversion::close() {
  const int rc = entry().closeFile(nullptr, nullptr, nullptr);
  if (rc != 0) return failure(rc, "the converter could not close the folder: result " + std::to_string(rc));
  return Status{};
}

}  // namespace koldra
