// Recipients, organiser and meeting state of an imported appointment (see
// import/recipients.h).
#include "import/recipients.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "store/field_ids.h"
#include "import/host_text.h"
#include "import/import_record.h"
#include "import/import_slots.h"
#include "import/value_maps.h"
#include "mapi/mapi.h"
#include "store/cpn_error.h"
#include "values/timezone.h"

namespace pnimport {
namespace {

// Must equal the number of values AddressList::add fills (indexes 0 to 5): it sizes each row's
// allocation and becomes the row's cValues.
constexpr int kRowValues = 6;
constexpr LONG kFlagsSendable = 1;
// Bit 1 means sendable and bit 2 organiser, so 3 keeps the organiser's row sendable as well.
constexpr LONG kFlagsOrganiser = 3;
// Type 0 is MAPI's originator type. It never reaches a row: addRecipients takes it as the sign of
// an organiser and stores MAPI_TO with kFlagsOrganiser instead.
constexpr ULONG kRecipientOrganiser = 0;
constexpr std::string_view kAddressTypeEx = "EX";
constexpr std::size_t kGlobalObjectIdLimit = 256;
// The host's response state of the organiser: accepted.
constexpr std::uint32_t kOrganiserState = 2;

// The identity values of InstanceState, in their order.
enum IdentityValue { kIdEntryId = 0, kIdDisplayName, kIdEmail, kIdAddressType, kIdSearchKey };

// One group of recipients: the fields of its names, entry ids and states.
struct RecipientGroup {
  std::int16_t names;
  std::int16_t entryIds;
  std::int16_t states;
  ULONG recipientType;
};
// The order decides who is dropped when the list fills up: required attendees are added first,
// then optional ones, then resources.
constexpr std::array kRecipientGroups{
    RecipientGroup{kIndexRequiredNames, kIndexRequiredIds, kIndexRequiredStates, MAPI_TO},
    RecipientGroup{kIndexOptionalNames, kIndexOptionalIds, kIndexOptionalStates, MAPI_CC},
    RecipientGroup{kIndexResourceNames, kIndexResourceIds, kIndexResourceStates, MAPI_BCC},
};

// The sender template: sent-representing and sender tags of one role.
enum SenderRole { kRoleName, kRoleEntryId, kRoleAddressType, kRoleEmail, kRoleSearchKey };
struct SenderTags {
  SenderRole role;
  ULONG sentRepresenting;
  ULONG sender;
};
// Each role has two tags that receive the same value, so the item shows one person both as the
// sender and as the one represented.
constexpr std::array kSenderTags{
    SenderTags{kRoleName, PR_SENT_REPRESENTING_NAME, PR_SENDER_NAME},
    SenderTags{kRoleEntryId, PR_SENT_REPRESENTING_ENTRYID, PR_SENDER_ENTRYID},
    SenderTags{kRoleAddressType, PR_SENT_REPRESENTING_ADDRTYPE, PR_SENDER_ADDRTYPE},
    SenderTags{kRoleEmail, PR_SENT_REPRESENTING_EMAIL_ADDRESS, PR_SENDER_EMAIL_ADDRESS},
    SenderTags{kRoleSearchKey, PR_SENT_REPRESENTING_SEARCH_KEY, PR_SENDER_SEARCH_KEY},
};

// A host value copied out, so that the next request cannot invalidate it.
std::optional<std::vector<std::uint8_t>> askBytes(const AppointmentRecord& rec, std::int16_t index) {
  // Nothing from the host gives nullopt, while a value without bytes gives an empty vector;
  // importRecipients skips a group for the first but not for the second.
  auto value = askField(rec, index);
  if (!value) return std::nullopt;
  return std::vector<std::uint8_t>(value->bytes.begin(), value->bytes.end());
}

// Stops at the first NUL or at the end of the span, so a value without a terminator is not read
// past its end. The view points into bytes, which must outlive it.
std::string_view textOf(std::span<const std::uint8_t> bytes) {
  const char* p = reinterpret_cast<const char*>(bytes.data());
  std::size_t n = 0;
  while (n < bytes.size() && p[n] != '\0') ++n;
  return {p, n};
}

const SPropValue* identity(const AppointmentRecord& rec, IdentityValue which) {
  if (rec.identityProps == nullptr) return nullptr;
  const SPropValue* v = &rec.identityProps[which];
  // MAPI marks a property it could not deliver with type PT_ERROR; the value then holds an error
  // code, and using it as a pointer would crash.
  if (PROP_TYPE(v->ulPropTag) == PT_ERROR) return nullptr;
  return v;
}

// A missing value becomes an empty text, so an identity row is still added when the profile lacks
// a name or address type. The view points into identityProps and copies nothing.
std::string_view identityText(const AppointmentRecord& rec, IdentityValue which) {
  const SPropValue* v = identity(rec, which);
  return v && v->Value.lpszA ? std::string_view(v->Value.lpszA) : std::string_view();
}

std::span<const std::uint8_t> identityBytes(const AppointmentRecord& rec, IdentityValue which) {
  const SPropValue* v = identity(rec, which);
  if (v == nullptr || v->Value.bin.lpb == nullptr) return {};
  return {v->Value.bin.lpb, v->Value.bin.cb};
}

// Fills both slots of a sender role in the copy.
void setSenderText(FieldDescriptor& copy, SenderRole role, std::string_view text) {
  // A tag without a slot in the copy is passed over, so a descriptor that carries only one of the
  // two tags still gets that one.
  for (const SenderTags& t : kSenderTags) {
    if (t.role != role) continue;
    if (PropertySlot* s = slotByTag(copy, t.sentRepresenting)) setSlotText(*s, text);
    if (PropertySlot* s = slotByTag(copy, t.sender)) setSlotText(*s, text);
  }
}

void setSenderBytes(FieldDescriptor& copy, SenderRole role, std::span<const std::uint8_t> bytes) {
  for (const SenderTags& t : kSenderTags) {
    if (t.role != role) continue;
    if (PropertySlot* s = slotByTag(copy, t.sentRepresenting)) setSlotBinary(*s, bytes);
    if (PropertySlot* s = slotByTag(copy, t.sender)) setSlotBinary(*s, bytes);
  }
}

// A fresh copy of the sender template (taken from the optional attendees'
// descriptor; every attendee descriptor carries the same ten slots).
FieldDescriptor* senderTemplate(AppointmentRecord& rec) {
  const FieldDescriptor* source = findFieldByIndex(rec.fields, rec.fieldCount, kIndexOptionalNames, 0);
  FieldDescriptor* copy = senderCopy(rec);
  // Checked before anything is cleared: without a source descriptor the copy keeps its earlier
  // contents, and the callers skip the sender properties.
  if (source == nullptr || copy == nullptr) return nullptr;
  // An earlier use may have left values in the copy. They are cleared first because the memcpy
  // below overwrites the pointers to their buffers.
  for (int i = 0; i < copy->slotCount && i < kMaxPropertySlots; ++i) clearSlot(copy->slots[i]);
  std::memcpy(static_cast<void*>(copy), source, sizeof *copy);
  // The memcpy also duplicated the source's buffer pointers. They are dropped here so that the
  // source stays their sole holder; otherwise clearing both descriptors would release the same
  // buffer twice.
  for (int i = 0; i < copy->slotCount && i < kMaxPropertySlots; ++i) {
    copy->slots[i].hasValue = 0;
    copy->slots[i].valueBuffer = nullptr;
  }
  return copy;
}

void addIdentityRow(AppointmentRecord& rec, AddressList& list, LONG trackStatus, LONG flags) {
  list.add(identityText(rec, kIdAddressType), MAPI_TO, identityText(rec, kIdDisplayName),
           identityBytes(rec, kIdEntryId), trackStatus, flags);
}

// MAPI memory helpers that throw on failure.
void* allocate(ULONG size) {
  // The block is zeroed because AddressList relies on it: cEntries must start at 0 and unused
  // fields must be null. checkMapi throws before memset could touch a failed allocation.
  void* p = nullptr;
  checkMapi(MAPIAllocateBuffer(size, &p));
  std::memset(p, 0, size);
  return p;
}

// The memory is chained to parent and goes away when parent is freed, so it must not be freed by
// itself. Unlike allocate, it leaves the contents unset.
void* allocateMore(ULONG size, void* parent) {
  void* p = nullptr;
  checkMapi(MAPIAllocateMore(size, parent, &p));
  return p;
}

}  // namespace

// Room for kMaxRecipients rows is taken once and the list never grows, hence the limit check in
// add.
AddressList::AddressList() { list_ = static_cast<ADRLIST*>(allocate(CbNewADRLIST(kMaxRecipients))); }

// Each row is an allocation of its own and must be freed before the list that points to it. The
// texts and entry ids were chained to their row and go with it.
AddressList::~AddressList() {
  if (list_ == nullptr) return;
  for (ULONG i = 0; i < list_->cEntries; ++i) {
    if (list_->aEntries[i].rgPropVals) MAPIFreeBuffer(list_->aEntries[i].rgPropVals);
  }
  MAPIFreeBuffer(list_);
}

bool AddressList::add(std::string_view addressType, ULONG recipientType, std::string_view displayName,
                      std::span<const std::uint8_t> entryId, LONG trackStatus, LONG flags) {
  // Tested before the allocation, so a refused row leaves nothing behind.
  if (list_->cEntries >= kMaxRecipients) return false;
  auto* values = static_cast<SPropValue*>(allocate(kRowValues * sizeof(SPropValue)));
  // The row joins the list before its texts are allocated. If allocateMore throws, the destructor
  // already finds the row and frees it.
  ADRENTRY& entry = list_->aEntries[list_->cEntries++];
  entry.rgPropVals = values;
  entry.cValues = kRowValues;

  // The views need not end in NUL, so each text is copied with one byte more for the terminator
  // that readers of lpszA expect.
  auto copyText = [&](std::string_view text) {
    auto* s = static_cast<char*>(allocateMore(static_cast<ULONG>(text.size() + 1), values));
    std::memcpy(s, text.data(), text.size());
    s[text.size()] = '\0';
    return s;
  };
  values[0].ulPropTag = PR_ADDRTYPE;
  values[0].Value.lpszA = copyText(addressType);
  values[1].ulPropTag = PR_RECIPIENT_TYPE;
  values[1].Value.l = static_cast<LONG>(recipientType);
  values[2].ulPropTag = PR_DISPLAY_NAME;
  values[2].Value.lpszA = copyText(displayName);
  values[3].ulPropTag = PR_ENTRYID;
  values[3].Value.bin.cb = static_cast<ULONG>(entryId.size());
  // The extra byte keeps the request above zero for an empty entry id; cb still gives the true
  // length, 0 in that case.
  values[3].Value.bin.lpb = static_cast<LPBYTE>(allocateMore(static_cast<ULONG>(entryId.size() + 1), values));
  if (!entryId.empty()) std::memcpy(values[3].Value.bin.lpb, entryId.data(), entryId.size());
  values[4].ulPropTag = PR_RECIPIENT_TRACKSTATUS;
  values[4].Value.l = trackStatus;
  values[5].ulPropTag = PR_RECIPIENT_FLAGS;
  values[5].Value.l = flags;
  return true;
}

void addRecipients(AppointmentRecord& rec, AddressList& list, ULONG recipientType, std::string_view names,
                   std::span<const std::uint8_t> entryIds, std::span<const std::uint8_t> states) {
  // Names, entry ids and states are parallel lists: each name takes one step in both readers,
  // whatever the result, so the three stay aligned.
  EntryIdReader ids(entryIds);
  StateReader stateList(states);
  const bool organiser = recipientType == kRecipientOrganiser;
  for (const std::string& name : recipientNames(names)) {
    std::span<const std::uint8_t> id = ids.next();
    LONG track = 0;
    std::uint32_t state = 0;
    // A name without a state keeps track status 0 and does not count as incomplete; only a state
    // that is present but unknown does.
    if (stateList.next(&state)) {
      bool known = false;
      // For example, state 3 (declined) gives track status 4, while state 9 gives 0 with known
      // false. That clears recipientsComplete, which setMeetingProps later writes as the invited
      // switch.
      track = trackStatusFromState(state, &known);
      if (!known) rec.recipientsComplete = 0;
    }
    if (!list.add(kAddressTypeEx, organiser ? MAPI_TO : recipientType, name, id, track,
                  organiser ? kFlagsOrganiser : kFlagsSendable)) {
      return;  // the list is full; further names are not added
    }
  }
}

void setOrganiserFromHost(AppointmentRecord& rec, std::string_view names, std::span<const std::uint8_t> entryIds,
                          std::span<const std::uint8_t> statusBytes) {
  FieldDescriptor* copy = senderTemplate(rec);
  if (copy == nullptr) return;
  // A new reader starts at the first entry id again, so the id matches the name from firstName
  // even if the host sent several organisers. The e-mail role gets no value here.
  EntryIdReader ids(entryIds);
  setSenderText(*copy, kRoleName, firstName(names));
  setSenderText(*copy, kRoleAddressType, kAddressTypeEx);
  setSenderBytes(*copy, kRoleEntryId, ids.next());
  setSenderBytes(*copy, kRoleSearchKey, statusBytes);
  commitSlots(rec, *copy);
}

void setSelfAsOrganiser(AppointmentRecord& rec, AddressList& list) {
  if (FieldDescriptor* copy = senderTemplate(rec)) {
    setSenderText(*copy, kRoleName, identityText(rec, kIdDisplayName));
    setSenderBytes(*copy, kRoleEntryId, identityBytes(rec, kIdEntryId));
    setSenderText(*copy, kRoleEmail, identityText(rec, kIdEmail));
    setSenderText(*copy, kRoleAddressType, identityText(rec, kIdAddressType));
    setSenderBytes(*copy, kRoleSearchKey, identityBytes(rec, kIdSearchKey));
    commitSlots(rec, *copy);
  }
  // Added even when there was no sender template, so the recipient list has its organiser either
  // way. Track status 1 stands for organised.
  addIdentityRow(rec, list, 1, kFlagsOrganiser);
}

// Track status 3 is accepted: the user is entered as an attendee who has agreed to the host
// organiser's meeting.
void addSelfAsAttendee(AppointmentRecord& rec, AddressList& list) { addIdentityRow(rec, list, 3, kFlagsSendable); }

// In stateFlags bit 1 marks a meeting and bit 2 a received one; the caller passes 0, 1 or 3.
// organised tells whether the response status is fixed or comes from show-time-as.
void setMeetingProps(AppointmentRecord& rec, std::int32_t stateFlags, bool organised) {
  const FieldDescriptor* source = findFieldByIndex(rec.fields, rec.fieldCount, kIndexMeetingState, 0);
  FieldDescriptor* copy = meetingCopy(rec);
  if (source == nullptr || copy == nullptr) return;
  // Same order as in senderTemplate: clear the old values, copy the descriptor, then drop the
  // copied buffer pointers so that no buffer has two holders.
  for (int i = 0; i < copy->slotCount && i < kMaxPropertySlots; ++i) clearSlot(copy->slots[i]);
  std::memcpy(static_cast<void*>(copy), source, sizeof *copy);
  for (int i = 0; i < copy->slotCount && i < kMaxPropertySlots; ++i) {
    copy->slots[i].hasValue = 0;
    copy->slots[i].valueBuffer = nullptr;
  }

  if (PropertySlot* s = slotByNameId(*copy, kNameIdAppointmentState)) setSlotLong(*s, stateFlags);
  if (PropertySlot* s = slotByTag(*copy, PR_RESPONSE_REQUESTED)) setSlotBool(*s, true);

  // 1 is the organiser's own response status. For a received meeting, show-time-as 2 gives 3, and
  // a missing or unreadable number counts as 0, which gives 5.
  std::int32_t response = 1;
  if (!organised) {
    auto showTimeAs = askField(rec, kIndexShowTimeAs);
    auto number = showTimeAs ? exchange::hostInt16(*showTimeAs) : std::nullopt;
    response = responseStatusFromShowTimeAs(number.value_or(0));
  }
  if (PropertySlot* s = slotByNameId(*copy, kNameIdResponseStatus)) setSlotLong(*s, response);

  FILETIME reply{};
  // The current time stands in unless the host supplies both a reply date and a reply time; one
  // alone is ignored. Host values are local time and are converted, as the property holds UTC.
  GetSystemTimeAsFileTime(&reply);
  auto replyDateValue = askField(rec, kIndexReplyDate);
  std::optional<CalDate> replyDate = replyDateValue ? exchange::hostDate(*replyDateValue) : std::nullopt;
  auto replyTimeValue = askField(rec, kIndexReplyTime);
  std::optional<CalTime> replyTime = replyTimeValue ? exchange::hostTime(*replyTimeValue) : std::nullopt;
  if (replyDate && replyTime) {
    CalDateTime local(*replyDate, *replyTime);
    reply = rec.localToUtc(local);
  }
  if (PropertySlot* s = slotByNameId(*copy, kNameIdReplyTime)) setSlotTime(*s, reply);

  // Odd flags (1 and 3) are meetings; a plain appointment with 0 gets no invited property.
  if (stateFlags % 2 == 1) {
    if (PropertySlot* s = slotByNameId(*copy, kNameIdInvited)) setSlotBool(*s, rec.recipientsComplete != 0);
  }
  // An id of exactly 256 bytes is still written; a longer one is left out entirely, not cut.
  if (auto goid = askField(rec, kIndexGlobalObjectId); goid && goid->bytes.size() <= kGlobalObjectIdLimit) {
    if (PropertySlot* s = slotByNameId(*copy, kNameIdGlobalObjectId)) setSlotBinary(*s, goid->bytes);
  }
  commitSlots(rec, *copy);
}

void importRecipients(AppointmentRecord& rec) {
  AddressList list;
  // Set before the groups are read, because addRecipients can only lower it and setMeetingProps
  // reads the result at the end.
  rec.recipientsComplete = 1;
  for (const RecipientGroup& group : kRecipientGroups) {
    auto names = askBytes(rec, group.names);
    // Names and entry ids are both required, and a group lacking either is skipped. States may be
    // missing; its recipients then get track status 0.
    if (!names) continue;
    auto ids = askBytes(rec, group.entryIds);
    if (!ids) continue;
    auto states = askBytes(rec, group.states);
    addRecipients(rec, list, group.recipientType, textOf(*names), *ids,
                  states ? std::span<const std::uint8_t>(*states) : std::span<const std::uint8_t>());
  }

  bool organiserGiven = false;
  if (auto names = askBytes(rec, kIndexOrganiserNames)) {
    if (auto ids = askBytes(rec, kIndexOrganiserIds)) {
      auto status = askBytes(rec, kIndexOrganiserStates);
      organiserGiven = true;
      // Holds a single state in native byte order, so the first organiser name gets state 2, which
      // becomes track status 3.
      std::uint8_t accepted[4];
      std::memcpy(accepted, &kOrganiserState, sizeof accepted);
      addRecipients(rec, list, kRecipientOrganiser, textOf(*names), *ids, accepted);
      setOrganiserFromHost(rec, textOf(*names), *ids,
                           status ? std::span<const std::uint8_t>(*status) : std::span<const std::uint8_t>());
      addSelfAsAttendee(rec, list);
    }
  }
  // Attendees without a host organiser mean the user called the meeting. With an empty list nobody
  // is added, so a private appointment does not turn into a meeting with oneself.
  if (!organiserGiven && list.count() >= 1) setSelfAsOrganiser(rec, list);
  if (list.count() >= 1) checkMapi(rec.message->ModifyRecipients(MODRECIP_ADD, list.get()));

  // The list is empty only when there was neither an organiser nor an attendee, since a given
  // organiser also brings the user's own row. The cases are therefore plain appointment, received
  // meeting and own meeting.
  if (list.count() == 0) setMeetingProps(rec, 0, true);
  else if (organiserGiven) setMeetingProps(rec, 3, false);
  else setMeetingProps(rec, 1, true);
}

}  // namespace pnimport
