// libmapi32: memory, hex, the default profile and identity, property
// access, transacted messages, named properties, attachments with embedded
// messages, recipients, entry ids, bad arguments and the fault hook.
#include "mapi_fixture.h"

namespace mapitest {
namespace {

// Blocks from MAPIAllocateMore belong to the block they are linked to, and one MAPIFreeBuffer on
// the root releases them together. Nothing here may touch a or b after that call.
TEST(MapiMemory, LinkedBlocksGoWithTheirParent) {
  void* root = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(16, &root), S_OK);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(MAPIAllocateMore(100, root, &a), S_OK);
  ASSERT_EQ(MAPIAllocateMore(100, a, &b), S_OK);  // linked to a linked block: still the root's
  // Filling both blocks to their full length lets a memory checker notice a block that is too
  // small.
  std::memset(a, 1, 100);
  std::memset(b, 2, 100);
  EXPECT_EQ(MAPIFreeBuffer(a), 0u);  // a linked block alone is not freed
  EXPECT_EQ(MAPIFreeBuffer(root), 0u);  // frees all three (the sanitizer run checks for leaks)
  EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
  // A null output pointer is refused with an error code.
  EXPECT_EQ(MAPIAllocateBuffer(1, nullptr), MAPI_E_INVALID_PARAMETER);
  // Both list helpers accept null; they return nothing, so getting past these calls is the whole
  // check.
  FreeProws(nullptr);
  FreePadrlist(nullptr);
}

TEST(MapiHex, DecodesPairsAndRefusesOddOrForeignText) {
  // bytes is compared only when ok is true, so the refused cases leave it empty.
  struct Case {
    const char* text;
    bool ok;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {"", true, {}},
      {"00ff7A", true, {0x00, 0xFF, 0x7A}},
      {"ABC", false, {}},    // odd length
      {"0G", false, {}},     // not a digit
      {"12 4", false, {}},   // a space
  };
  for (const Case& c : cases) {
    // Large enough for the longest case, which decodes to three bytes.
    BYTE out[8] = {};
    // FBinFromHex is given a writable string, so the literal is copied first.
    std::string t = c.text;
    // The cast turns the BOOL result into a bool, so that any nonzero value counts as success.
    EXPECT_EQ(bool(FBinFromHex(t.data(), out)), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::vector<BYTE>(out, out + c.bytes.size()), c.bytes) << c.text;
    }
  }
  BYTE bytes[] = {0x00, 0xAB, 0x10};
  // Two digits for each of three bytes and the closing null make 7.
  char hex[7];
  HexFromBin(bytes, 3, hex);
  // The zero byte keeps both its digits, and the letters come out in upper case.
  EXPECT_STREQ(hex, "00AB10");
}

using MapiSession = MapiTest;

// Checks what a logon leaves behind without any setup by the test: the default folders with their
// container classes, and one default profile whose store file is on disk.
TEST_F(MapiSession, FirstLogonMakesTheEmbeddedDefault) {
  struct Folder {
    const char* name;
    const char* cls;
  };
  const Folder folders[] = {{"Calendar", "IPF.Appointment"}, {"Contacts", "IPF.Contact"}, {"Tasks", "IPF.Task"},
                            {"Notes", "IPF.StickyNote"},     {"Inbox", "IPF.Note"},       {"Deleted Items", "IPF.Note"}};
  // Each folder is found by name, then its class is read from the folder itself. The name in the
  // message tells which one failed.
  for (const Folder& f : folders) {
    Ref<IMAPIFolder> folder;
    ASSERT_EQ(openFolder(f.name, folder), S_OK) << f.name;
    EXPECT_EQ(text(folder.get(), PR_CONTAINER_CLASS), f.cls);
  }
  Ref<IMAPIFolder> waste;
  // Reaches the folder through the entry id property, and so checks that the property leads to the
  // folder of that name.
  ASSERT_EQ(openByProp(PR_IPM_WASTEBASKET_ENTRYID, waste), S_OK);
  EXPECT_EQ(text(waste.get(), PR_DISPLAY_NAME), "Deleted Items");
  std::vector<mapi::ProfileInfo> profiles;
  ASSERT_EQ(mapi::ListProfiles(profiles), S_OK);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_TRUE(profiles[0].isDefault);
  // at(0) throws if the profile lists no store, which gtest reports as a failure.
  EXPECT_TRUE(std::filesystem::exists(profiles[0].stores.at(0).file));
}

TEST_F(MapiSession, IdentityOpensAsAnAddressEntry) {
  ULONG cb = 0;
  LPENTRYID eid = nullptr;
  ASSERT_EQ(session_->QueryIdentity(&cb, &eid), S_OK);
  ULONG type = 0;
  Ref<IMailUser> user;
  // The id from QueryIdentity goes to the session's OpenEntry just like a folder or message id;
  // type tells which kind of object came back.
  ASSERT_EQ(session_->OpenEntry(cb, eid, nullptr, 0, &type, user.putAs<IUnknown>()), S_OK);
  EXPECT_EQ(type, MAPI_MAILUSER);
  SizedSPropTagArray<5> tags{5, {PR_ENTRYID, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_SEARCH_KEY}};
  ULONG n = 0;
  LPSPropValue values = nullptr;
  // S_OK, and not MAPI_W_ERRORS_RETURNED, means that all five properties were found.
  ASSERT_EQ(user->GetProps(tags.get(), 0, &n, &values), S_OK);
  ASSERT_EQ(n, 5u);
  // Values come back in the order asked for, which is what allows the fixed indexes below.
  for (ULONG k = 0; k < n; ++k) EXPECT_EQ(values[k].ulPropTag, tags.aulPropTag[k]);
  EXPECT_EQ(values[0].Value.bin.cb, cb);
  // The entry names itself by the same bytes that opened it.
  EXPECT_EQ(std::memcmp(values[0].Value.bin.lpb, eid, cb), 0);
  EXPECT_STREQ(values[3].Value.lpszA, "SMTP");
  EXPECT_NE(std::strchr(values[2].Value.lpszA, '@'), nullptr);
  MAPIFreeBuffer(values);
  // The identity's id is the caller's buffer and is freed apart from the property values.
  MAPIFreeBuffer(eid);
  SPropValue v = str(PR_DISPLAY_NAME, "someone else");
  // The address entry is read-only: the whole call fails, with no problem array.
  EXPECT_EQ(user->SetProps(1, &v, nullptr), MAPI_E_NO_ACCESS);
}

TEST_F(MapiSession, GetPropsKeepsTheOrderAndMarksWhatIsMissing) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  Ref<IMessage> msg;
  ASSERT_EQ(save(cal.get(), {str(PR_SUBJECT, "Meeting"), lng(PR_IMPORTANCE, 2)}, msg.put()), S_OK);
  // The last tag asks for the importance under its own id but as a string, to show that the type
  // must match too.
  SizedSPropTagArray<4> tags{4, {PR_IMPORTANCE, PR_BODY, PR_SUBJECT, PROP_TAG(PT_STRING8, PROP_ID(PR_IMPORTANCE))}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  // One missing property makes the call a warning, not a failure; the array is still returned in
  // full and must be freed.
  ASSERT_EQ(msg->GetProps(tags.get(), 0, &n, &v), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(v[0].ulPropTag, PR_IMPORTANCE);
  EXPECT_EQ(v[0].Value.l, 2);
  // A missing property keeps its place in the array: the id stays, the type becomes PT_ERROR and
  // the value is the error code.
  EXPECT_EQ(v[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_BODY)));
  EXPECT_EQ(v[1].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_STREQ(v[2].Value.lpszA, "Meeting");
  EXPECT_EQ(PROP_TYPE(v[3].ulPropTag), PT_ERROR);  // asked with the wrong type
  MAPIFreeBuffer(v);
  // The folder keeps any property a caller sets, the recognition CLSID included.
  GUID clsid{0x00067802, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  SPropValue props[] = {lng(PR_ORDINAL_MOST, 7), {}};
  // The tag is written as a number, with the id in the high 16 bits and the type in the low 16.
  // The value goes in through lpguid, the union member for a GUID.
  props[1].ulPropTag = 0x68400048;
  props[1].Value.lpguid = &clsid;
  // On the folder the values are read back without a SaveChanges, unlike on a message.
  ASSERT_EQ(cal->SetProps(2, props, nullptr), S_OK);
  SizedSPropTagArray<2> ftags{2, {PR_ORDINAL_MOST, 0x68400048}};
  ASSERT_EQ(cal->GetProps(ftags.get(), 0, &n, &v), S_OK);
  EXPECT_EQ(v[0].Value.l, 7);
  EXPECT_EQ(v[1].Value.lpguid->Data1, 0x00067802u);
  MAPIFreeBuffer(v);
}

// Sends one property of each of twelve types through a save and reads them back from a newly
// opened message. The position in props is the index used for every check at the end, so a new
// type belongs at the end of the list.
TEST_F(MapiSession, PropertyTypesRoundTrip) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  // The zero bytes inside and at the start would cut the value short if it were handled as a
  // string.
  std::vector<BYTE> blob = {0, 1, 2, 0, 255};
  // Holds letters outside ASCII, so a narrowing to 7 bits would show.
  char16_t wide[] = u"K\u00e4yt\u00e4v\u00e4";
  // The empty string must survive as an element of its own.
  LPSTR strings[] = {const_cast<char*>("a"), const_cast<char*>("")};
  // The second element has no bytes and a null pointer, which is a valid empty binary.
  SBinary bins[] = {{2, blob.data()}, {0, nullptr}};
  LONG longs[] = {-1, 7};
  GUID g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  std::vector<SPropValue> props = {
      lng(PROP_TAG(PT_LONG, 0x6001), -5),
      boolean(PROP_TAG(PT_BOOLEAN, 0x6002), true),
      systime(PROP_TAG(PT_SYSTIME, 0x6003), 130000000000000000LL),
      bin(PROP_TAG(PT_BINARY, 0x6004), blob),
  };
  // The value must go into the union member that fits the type in the tag, as the reader picks the
  // member by that type.
  SPropValue s{};
  s.ulPropTag = PROP_TAG(PT_SHORT, 0x6005);
  s.Value.i = -300;
  props.push_back(s);
  SPropValue i8{};
  i8.ulPropTag = PROP_TAG(PT_I8, 0x6006);
  // Too large for 32 bits, so losing the upper half would change it.
  i8.Value.li.QuadPart = -(1LL << 40);
  props.push_back(i8);
  SPropValue d{};
  d.ulPropTag = PROP_TAG(PT_DOUBLE, 0x6007);
  d.Value.dbl = 2.5;
  props.push_back(d);
  SPropValue w{};
  w.ulPropTag = PROP_TAG(PT_UNICODE, 0x6008);
  // The text is held as 16-bit units, whatever type LPWSTR stands for; the cast changes only the
  // pointer type.
  w.Value.lpszW = reinterpret_cast<LPWSTR>(wide);
  props.push_back(w);
  SPropValue mvs{};
  mvs.ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6009);
  // A multi-value is a count and a pointer to the caller's array, which must stay alive until
  // SetProps has run.
  mvs.Value.MVszA = {2, strings};
  props.push_back(mvs);
  SPropValue mvb{};
  mvb.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x600A);
  mvb.Value.MVbin = {2, bins};
  props.push_back(mvb);
  SPropValue mvl{};
  mvl.ulPropTag = PROP_TAG(PT_MV_LONG, 0x600B);
  mvl.Value.MVl = {2, longs};
  props.push_back(mvl);
  SPropValue c{};
  c.ulPropTag = PROP_TAG(PT_CLSID, 0x600C);
  c.Value.lpguid = &g;
  props.push_back(c);
  Ref<IMessage> kept;
  ASSERT_EQ(save(cal.get(), props, kept.put()), S_OK);
  // The expected value is set aside before g is cleared, or the final comparison would be with
  // zeros.
  const GUID savedGuid = g;
  g = GUID{};  // the store kept the GUID itself, not the caller's pointer
  LPSPropValue eid = nullptr;
  ASSERT_EQ(HrGetOneProp(kept.get(), PR_ENTRYID, &eid), S_OK);
  // The entry id is read first, since the message is reopened by it once this object is gone.
  kept.reset();
  // Read back through a fresh object, as stored.
  Ref<IMessage> m;
  ULONG type = 0;
  ASSERT_EQ(session_->OpenEntry(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), nullptr,
                                MAPI_BEST_ACCESS, &type, m.putAs<IUnknown>()),
            S_OK);
  MAPIFreeBuffer(eid);
  std::vector<ULONG> tagList;
  for (auto& p : props) tagList.push_back(p.ulPropTag);
  // Builds an SPropTagArray in a plain vector, as the number of tags is known only at run time:
  // the count comes first, then the tags, so 12 properties make 13 elements.
  std::vector<ULONG> arr = {ULONG(tagList.size())};
  arr.insert(arr.end(), tagList.begin(), tagList.end());
  ULONG n = 0;
  LPSPropValue v = nullptr;
  // The cast works because the structure is a ULONG count followed directly by ULONG tags.
  ASSERT_EQ(m->GetProps(reinterpret_cast<LPSPropTagArray>(arr.data()), 0, &n, &v), S_OK);
  EXPECT_EQ(v[0].Value.l, -5);
  EXPECT_EQ(v[1].Value.b, 1);
  EXPECT_EQ(v[2].Value.ft.dwHighDateTime, props[2].Value.ft.dwHighDateTime);
  // The full length comes back, zero bytes included.
  EXPECT_EQ(v[3].Value.bin.cb, 5u);
  EXPECT_EQ(std::memcmp(v[3].Value.bin.lpb, blob.data(), 5), 0);
  EXPECT_EQ(v[4].Value.i, -300);
  EXPECT_EQ(v[5].Value.li.QuadPart, -(1LL << 40));
  EXPECT_EQ(v[6].Value.dbl, 2.5);
  // Built from a null-terminated pointer, so the stored string must have its terminator.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(v[7].Value.lpszW)), std::u16string(wide));
  ASSERT_EQ(v[8].Value.MVszA.cValues, 2u);
  EXPECT_STREQ(v[8].Value.MVszA.lppszA[0], "a");
  EXPECT_STREQ(v[8].Value.MVszA.lppszA[1], "");
  ASSERT_EQ(v[9].Value.MVbin.cValues, 2u);
  EXPECT_EQ(v[9].Value.MVbin.lpbin[0].cb, 2u);
  EXPECT_EQ(v[9].Value.MVbin.lpbin[1].cb, 0u);
  EXPECT_EQ(v[10].Value.MVl.lpl[1], 7);
  // Compares with the copy, because g itself was cleared after the save.
  EXPECT_TRUE(*v[11].Value.lpguid == savedGuid);
  MAPIFreeBuffer(v);
}

// A message is a transaction: its changes stay in the object until SaveChanges, and releasing it
// unsaved drops them.
TEST_F(MapiSession, NothingShowsBeforeSaveChangesAndAnUnsavedMessageLeavesNoTrace) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  Ref<IMAPITable> table;
  // Opened before any message exists, so the table has to follow each save by itself.
  ASSERT_EQ(cal->GetContentsTable(0, table.put()), S_OK);
  {
    // The inner block ends the life of this message with no save, and the checks after it look for
    // anything left behind.
    Ref<IMessage> m;
    ASSERT_EQ(cal->CreateMessage(nullptr, 0, m.put()), S_OK);
    SPropValue v[] = {str(PR_MESSAGE_CLASS, "IPM.Appointment"), str(PR_SUBJECT, "draft")};
    ASSERT_EQ(m->SetProps(2, v, nullptr), S_OK);
    EXPECT_EQ(count(table.get()), 0u);
    LPSPropValue eid = nullptr;
    EXPECT_EQ(HrGetOneProp(m.get(), PR_ENTRYID, &eid), MAPI_E_NOT_FOUND);  // no entry id before the first save
  }
  EXPECT_EQ(count(table.get()), 0u);
  // The folder's own count is checked as well as the table, since it is a separate property.
  LPSPropValue cnt = nullptr;
  ASSERT_EQ(HrGetOneProp(cal.get(), PR_CONTENT_COUNT, &cnt), S_OK);
  EXPECT_EQ(cnt->Value.l, 0);
  MAPIFreeBuffer(cnt);

  Ref<IMessage> m;
  ASSERT_EQ(save(cal.get(), {str(PR_SUBJECT, "kept")}, m.put()), S_OK);
  EXPECT_EQ(column(table.get(), PR_SUBJECT), std::vector<std::string>{"kept"});
  // A change after the save stays private until the next one.
  SPropValue v = str(PR_SUBJECT, "changed");
  ASSERT_EQ(m->SetProps(1, &v, nullptr), S_OK);
  // The table shows the saved state even while the open message already holds the new subject.
  EXPECT_EQ(column(table.get(), PR_SUBJECT), std::vector<std::string>{"kept"});
  ASSERT_EQ(m->SaveChanges(0), S_OK);
  EXPECT_EQ(column(table.get(), PR_SUBJECT), std::vector<std::string>{"changed"});
}

// A named property is a GUID with a number or a string, and the store maps it to an id. The test
// checks that this mapping is made on request, survives a new logon and can be read backwards.
TEST_F(MapiSession, NamedPropertyIdsArePerStoreAndPersist) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  GUID appt = PSETID_Appointment;
  GUID pub = PS_PUBLIC_STRINGS;
  char16_t keywords[] = u"Keywords";
  MAPINAMEID byId{&appt, MNID_ID, {0x8205}};
  MAPINAMEID byId2{&appt, MNID_ID, {0x820D}};
  // The braces leave the union zeroed; the string pointer is set separately, as only its first
  // member can be given in this form.
  MAPINAMEID byName{&pub, MNID_STRING, {}};
  byName.Kind.lpwstrName = reinterpret_cast<LPWSTR>(keywords);
  LPMAPINAMEID names[] = {&byId, &byName, &byId2};

  LPSPropTagArray tags = nullptr;
  ASSERT_EQ(cal->GetIDsFromNames(3, names, 0, &tags), MAPI_W_ERRORS_RETURNED);  // unknown, no MAPI_CREATE
  // A name that cannot be mapped keeps its place in the result with an error tag.
  EXPECT_EQ(tags->aulPropTag[0], PROP_TAG(PT_ERROR, 0));
  MAPIFreeBuffer(tags);
  ASSERT_EQ(cal->GetIDsFromNames(3, names, MAPI_CREATE, &tags), S_OK);
  // Copies the three tags before their buffer is freed, for comparison with the second session.
  std::vector<ULONG> first(tags->aulPropTag, tags->aulPropTag + 3);
  MAPIFreeBuffer(tags);
  for (ULONG t : first) {
    // Ids of named properties start at 0x8000. The type is left unspecified, because a name says
    // nothing about its type and the caller has to add it.
    EXPECT_GE(PROP_ID(t), 0x8000u);
    EXPECT_EQ(PROP_TYPE(t), PT_UNSPECIFIED);
  }
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[1], first[2]);

  // Another session, later: the same ids, and the names come back.
  closeAll();
  // The names array and the GUIDs it points at are the test's own, so they are still usable after
  // the new logon.
  logon();
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  // With no MAPI_CREATE, S_OK proves that the names were already stored.
  ASSERT_EQ(cal->GetIDsFromNames(3, names, 0, &tags), S_OK);
  EXPECT_EQ(std::vector<ULONG>(tags->aulPropTag, tags->aulPropTag + 3), first);
  ULONG n = 0;
  LPMAPINAMEID* back = nullptr;
  // Takes the address of the tag array pointer, and returns the names in the order of the tags.
  ASSERT_EQ(cal->GetNamesFromIDs(&tags, nullptr, 0, &n, &back), S_OK);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(back[0]->ulKind, MNID_ID);
  EXPECT_EQ(back[0]->Kind.lID, 0x8205);
  EXPECT_TRUE(*back[0]->lpguid == PSETID_Appointment);
  // A name of kind MNID_STRING uses lpwstrName and one of kind MNID_ID uses lID, so ulKind decides
  // which member may be read.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(back[1]->Kind.lpwstrName)), u"Keywords");
  // One call frees the array together with the names it points to.
  MAPIFreeBuffer(back);
  MAPIFreeBuffer(tags);
  // A name without a set is an error for that name only.
  MAPINAMEID noSet{nullptr, MNID_ID, {1}};
  LPMAPINAMEID mixed[] = {&noSet, &byId};
  ASSERT_EQ(cal->GetIDsFromNames(2, mixed, MAPI_CREATE, &tags), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(tags->aulPropTag[0], PROP_TAG(PT_ERROR, 0));
  // The good name gets the id it had before, although the one ahead of it failed.
  EXPECT_EQ(tags->aulPropTag[1], first[0]);
  MAPIFreeBuffer(tags);
}

// An appointment with two exceptions stored as attachments with embedded messages.
TEST_F(MapiSession, EmbeddedMessagesSaveWithTheirMessage) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  Ref<IMessage> m;
  ASSERT_EQ(cal->CreateMessage(nullptr, 0, m.put()), S_OK);
  SPropValue subject = str(PR_SUBJECT, "series");
  ASSERT_EQ(m->SetProps(1, &subject, nullptr), S_OK);
  // The later start is stored first, so the order of creation cannot pass for a sorted one.
  const std::int64_t starts[] = {300, 100};  // stored out of order
  const char* subjects[] = {"later", "earlier"};
  for (int k = 0; k < 2; ++k) {
    Ref<IAttach> a;
    // Starts at 99 so that the 0 expected in the first round must come from CreateAttach.
    ULONG num = 99;
    ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, a.put()), S_OK);
    // Attachments are numbered from 0 in the order they are made.
    EXPECT_EQ(num, ULONG(k));
    SPropValue ap[] = {systime(PR_EXCEPTION_STARTTIME, starts[k]), lng(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG)};
    ASSERT_EQ(a->SetProps(2, ap, nullptr), S_OK);
    Ref<IMessage> e;
    // MAPI_CREATE is needed because the new attachment holds no message yet.
    ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, e.putAs<IUnknown>()),
              S_OK);
    SPropValue es = str(PR_SUBJECT, subjects[k]);
    ASSERT_EQ(e->SetProps(1, &es, nullptr), S_OK);
    // Saving goes from the inside out: the embedded message, then its attachment, then the outer
    // message after the loop. Each save hands the changes only to the level above, so a skipped
    // one would lose what lies below it.
    ASSERT_EQ(e->SaveChanges(0), S_OK);
    ASSERT_EQ(a->SaveChanges(0), S_OK);
  }
  {  // an attachment without an embedded message
    Ref<IAttach> a;
    ULONG num = 0;
    ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, a.put()), S_OK);
    // This attachment has neither a start time nor an embedded message, so it tests both the sort
    // and the failing open below.
    SPropValue ap = lng(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    ASSERT_EQ(a->SetProps(1, &ap, nullptr), S_OK);
    ASSERT_EQ(a->SaveChanges(0), S_OK);
  }
  ASSERT_EQ(m->SaveChanges(0), S_OK);
  LPSPropValue eid = nullptr;
  ASSERT_EQ(HrGetOneProp(m.get(), PR_ENTRYID, &eid), S_OK);
  // The last reference to the message goes, so what follows reads the stored message and not the
  // object that wrote it.
  m.reset();

  Ref<IMessage> back;
  ULONG type = 0;
  ASSERT_EQ(cal->OpenEntry(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), nullptr,
                           MAPI_BEST_ACCESS, &type, back.putAs<IUnknown>()),
            S_OK);
  MAPIFreeBuffer(eid);
  LPSPropValue has = nullptr;
  ASSERT_EQ(HrGetOneProp(back.get(), PR_HASATTACH, &has), S_OK);
  // The test never sets PR_HASATTACH; it follows from the attachments.
  EXPECT_TRUE(has->Value.b);
  MAPIFreeBuffer(has);
  Ref<IMAPITable> at;
  ASSERT_EQ(back->GetAttachmentTable(0, at.put()), S_OK);
  // The only column is the attachment number, hence lpProps[0] below. Sorting uses the start time
  // although it is not a column.
  SizedSPropTagArray<1> cols{1, {PR_ATTACH_NUM}};
  ASSERT_EQ(at->SetColumns(cols.get(), 0), S_OK);
  SizedSSortOrderSet<1> sort{1, 1, 0, {{PR_EXCEPTION_STARTTIME, TBL_ASCEND}}};
  ASSERT_EQ(at->SortTable(sort.get(), 0), S_OK);
  std::vector<std::string> seen;
  for (;;) {
    LPSRowSet rows = nullptr;
    ASSERT_EQ(at->QueryRows(1, 0, &rows), S_OK);
    // The end of the table is an empty row set with S_OK, not an error, and it has to be freed
    // too.
    if (rows->cRows == 0) {
      FreeProws(rows);
      break;
    }
    Ref<IAttach> a;
    // The number is passed by value, so the rows can be freed straight after.
    ASSERT_EQ(back->OpenAttach(ULONG(rows->aRow[0].lpProps[0].Value.l), nullptr, 0, a.put()), S_OK);
    FreeProws(rows);
    Ref<IMessage> e;
    HRESULT hr = a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, e.putAs<IUnknown>());
    // Without MAPI_CREATE an attachment that has no embedded message gives this code, which here
    // is an expected result and not a failure.
    if (hr == MAPI_E_NOT_FOUND) {
      seen.push_back("<none>");
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    seen.push_back(text(e.get(), PR_SUBJECT));
  }
  // The attachment without a start sorts first; the others by exception start.
  EXPECT_EQ(seen, (std::vector<std::string>{"<none>", "earlier", "later"}));
}

TEST_F(MapiSession, RecipientsAreAddedModifiedAndRemoved) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  Ref<IMessage> m;
  ASSERT_EQ(cal->CreateMessage(nullptr, 0, m.put()), S_OK);
  LPADRLIST list = nullptr;
  // An address list is several allocations: one for the list and one for the values of each entry.
  // FreePadrlist frees them all, so each must come from MAPIAllocateBuffer on its own and not from
  // MAPIAllocateMore.
  ASSERT_EQ(MAPIAllocateBuffer(CbNewADRLIST(2), reinterpret_cast<void**>(&list)), S_OK);
  // Set before the entries are filled in; it has to equal the number of entries that FreePadrlist
  // is to walk.
  list->cEntries = 2;
  const char* names[] = {"Anna", "Bertil"};
  for (int k = 0; k < 2; ++k) {
    SPropValue* p = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(3 * sizeof(SPropValue), reinterpret_cast<void**>(&p)), S_OK);
    p[0] = str(PR_DISPLAY_NAME, names[k]);
    p[1] = lng(PR_RECIPIENT_TYPE, MAPI_TO);
    p[2] = lng(PR_RECIPIENT_TRACKSTATUS, 3);
    // The members are a reserved zero, the number of values and the values themselves.
    list->aEntries[k] = ADRENTRY{0, 3, p};
  }
  ASSERT_EQ(m->ModifyRecipients(MODRECIP_ADD, list), S_OK);
  // The list is freed before the save, so the message must have its own copy of the recipients by
  // now.
  FreePadrlist(list);
  ASSERT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  Ref<IMAPITable> rt;
  ASSERT_EQ(m->GetRecipientTable(0, rt.put()), S_OK);
  EXPECT_EQ(column(rt.get(), PR_DISPLAY_NAME), (std::vector<std::string>{"Anna", "Bertil"}));
  // Row ids are given out from 0 in the order of adding; the helper returns numbers as text.
  EXPECT_EQ(column(rt.get(), PR_ROWID), (std::vector<std::string>{"0", "1"}));

  // PR_ROWID tells which recipient is meant, and the other values are the ones to change. For a
  // removal the row id alone is enough.
  SPropValue mod[] = {lng(PR_ROWID, 0), str(PR_DISPLAY_NAME, "Anja")};
  SPropValue rem[] = {lng(PR_ROWID, 1)};
  // Has the layout of an ADRLIST with one entry but lives on the stack, so it must never go to
  // FreePadrlist.
  struct {
    ULONG cEntries;
    ADRENTRY e[1];
  } one{1, {{0, 2, mod}}}, gone{1, {{0, 1, rem}}}, missing{1, {{0, 1, rem}}};
  ASSERT_EQ(m->ModifyRecipients(MODRECIP_MODIFY, reinterpret_cast<LPADRLIST>(&one)), S_OK);
  ASSERT_EQ(m->ModifyRecipients(MODRECIP_REMOVE, reinterpret_cast<LPADRLIST>(&gone)), S_OK);
  // Row 1 was removed by the call before, so the same removal no longer finds it.
  EXPECT_EQ(m->ModifyRecipients(MODRECIP_REMOVE, reinterpret_cast<LPADRLIST>(&missing)), MAPI_E_NOT_FOUND);
  // The flags name one action each and cannot be combined.
  EXPECT_EQ(m->ModifyRecipients(MODRECIP_ADD | MODRECIP_REMOVE, reinterpret_cast<LPADRLIST>(&one)),
            MAPI_E_INVALID_PARAMETER);
  ASSERT_EQ(m->SaveChanges(0), S_OK);
  // Takes a new table after the save. Anja is row 0 changed in place, and Bertil is gone.
  ASSERT_EQ(m->GetRecipientTable(0, rt.put()), S_OK);
  EXPECT_EQ(column(rt.get(), PR_DISPLAY_NAME), std::vector<std::string>{"Anja"});
}

TEST_F(MapiSession, EntryIdsRoundTripAndBadOnesAreRefused) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  Ref<IMessage> m;
  ASSERT_EQ(save(cal.get(), {str(PR_SUBJECT, "x")}, m.put()), S_OK);
  LPSPropValue eid = nullptr;
  ASSERT_EQ(HrGetOneProp(m.get(), PR_ENTRYID, &eid), S_OK);
  // Copies the bytes out so that the buffer can be freed and each case can change its own copy.
  std::vector<BYTE> good(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
  MAPIFreeBuffer(eid);
  LPSPropValue feid = nullptr;
  ASSERT_EQ(HrGetOneProp(cal.get(), PR_ENTRYID, &feid), S_OK);
  std::vector<BYTE> folder(feid->Value.bin.lpb, feid->Value.bin.lpb + feid->Value.bin.cb);
  MAPIFreeBuffer(feid);

  // Takes the bytes by value because OpenEntry wants a pointer that is not const. The opened
  // object is released on return; only the result and, if asked for, the type are kept.
  auto open = [&](std::vector<BYTE> bytes, ULONG* type = nullptr) {
    ULONG t = 0;
    Ref<IUnknown> obj;
    HRESULT hr = session_->OpenEntry(ULONG(bytes.size()), reinterpret_cast<LPENTRYID>(bytes.data()), nullptr,
                                     MAPI_BEST_ACCESS, &t, obj.put());
    if (type) *type = t;
    return hr;
  };
  ULONG type = 0;
  EXPECT_EQ(open(good, &type), S_OK);
  // The type comes from the id, so a caller can open an id without knowing what it stands for.
  EXPECT_EQ(type, MAPI_MESSAGE);
  EXPECT_EQ(open(folder, &type), S_OK);
  EXPECT_EQ(type, MAPI_FOLDER);

  // Each case below spoils a valid id in one place, so a refusal can be put down to that one
  // change. The last is wrong throughout.
  std::vector<BYTE> shortId(good.begin(), good.begin() + 10);
  std::vector<BYTE> flags = good;
  // An entry id starts with four flag bytes, which are zero in the valid id.
  flags[0] = 1;
  std::vector<BYTE> foreign = good;
  // The 16 bytes after the flags identify the store; flipping the bits of one of them makes the id
  // belong to another.
  foreign[5] ^= 0xFF;
  std::vector<BYTE> missing = good;
  missing[30] = 0x7F;  // an object id that does not exist
  std::vector<BYTE> kind = good;
  // Byte 20 holds the object type, and 9 is not one that the store gives out.
  kind[20] = 9;
  std::vector<BYTE> wrongKind = folder;
  wrongKind[20] = MAPI_MESSAGE;  // a folder's id called a message
  std::vector<BYTE> garbage(32, 0xA5);
  struct Case {
    const char* label;
    std::vector<BYTE> bytes;
  };
  for (const Case& c : {Case{"short", shortId}, Case{"flags", flags}, Case{"foreign store", foreign},
                        Case{"no such object", missing}, Case{"unknown type", kind}, Case{"wrong type", wrongKind},
                        Case{"garbage", garbage}}) {
    HRESULT hr = open(c.bytes);
    // Either code counts as a refusal: some ids are malformed, others are well formed but lead
    // nowhere.
    EXPECT_TRUE(hr == MAPI_E_INVALID_ENTRYID || hr == MAPI_E_NOT_FOUND) << c.label << " " << std::hex << hr;
  }
  ULONG t = 0;
  Ref<IUnknown> obj;
  // An empty id is refused by the session; it does not open some default object.
  EXPECT_EQ(session_->OpenEntry(0, nullptr, nullptr, 0, &t, obj.put()), MAPI_E_INVALID_ENTRYID);
  // The store has its own OpenEntry, which must check ids just as the session does.
  EXPECT_EQ(store_->OpenEntry(ULONG(garbage.size()), reinterpret_cast<LPENTRYID>(garbage.data()), nullptr, 0, &t,
                              obj.put()),
            MAPI_E_INVALID_ENTRYID);
}

TEST_F(MapiSession, BadArgumentsAreErrorsNotCrashes) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  ULONG n = 0;
  LPSPropValue v = nullptr;
  // The count and the values are both outputs of GetProps, and each is required, so they are
  // tested one at a time.
  EXPECT_EQ(cal->GetProps(nullptr, 0, nullptr, &v), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(cal->GetProps(nullptr, 0, &n, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(cal->GetContentsTable(0, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(cal->CreateMessage(nullptr, 0, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(cal->CopyMessages(nullptr, nullptr, cal.get(), 0, nullptr, MESSAGE_MOVE), MAPI_E_INVALID_PARAMETER);
  // A count of 3 with no array must be caught before the first value is read.
  EXPECT_EQ(cal->SetProps(3, nullptr, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(session_->QueryIdentity(nullptr, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, nullptr), MAPI_E_INVALID_PARAMETER);
  Ref<IMAPISession> other;
  // A profile asked for by name is not replaced by the default one when it does not exist.
  EXPECT_EQ(MAPILogonEx(0, const_cast<char*>("no such profile"), nullptr, 0, other.put()), MAPI_E_LOGON_FAILED);

  // Values that cannot be set are problems; the others are set.
  Ref<IMessage> m;
  ASSERT_EQ(cal->CreateMessage(nullptr, 0, m.put()), S_OK);
  SPropValue nullString{};
  nullString.ulPropTag = PR_SUBJECT;  // lpszA null
  SPropValue unknownType{};
  // A tag whose type is not known, so the value cannot be read from the union at all.
  unknownType.ulPropTag = PROP_TAG(0x0077, 0x6000);
  // The object type is worked out by the provider, so it cannot be set.
  SPropValue computed = lng(PR_OBJECT_TYPE, 1);
  SPropValue fine = lng(PR_IMPORTANCE, 1);
  SPropValue nullBin{};
  nullBin.ulPropTag = PR_SEARCH_KEY;
  // Claims ten bytes behind a null pointer.
  nullBin.Value.bin.cb = 10;
  SPropValue props[] = {nullString, unknownType, computed, fine, nullBin};
  LPSPropProblemArray problems = nullptr;
  // The call returns S_OK although four of the five values are refused, so a caller that passes
  // null for the problems would not learn of it.
  ASSERT_EQ(m->SetProps(5, props, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 4u);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_BAD_VALUE);
  EXPECT_EQ(problems->aProblem[1].scode, MAPI_E_INVALID_TYPE);
  EXPECT_EQ(problems->aProblem[2].scode, MAPI_E_COMPUTED);
  // ulIndex is the position in the caller's array, not in the problem list: the fourth problem is
  // value 4, because value 3 was accepted.
  EXPECT_EQ(problems->aProblem[3].ulIndex, 4u);
  MAPIFreeBuffer(problems);
  LPSPropValue imp = nullptr;
  // Read from the message before any save, this shows that the good value was set in spite of its
  // neighbours.
  ASSERT_EQ(HrGetOneProp(m.get(), PR_IMPORTANCE, &imp), S_OK);
  MAPIFreeBuffer(imp);

  // Malformed restrictions.
  Ref<IMAPITable> t;
  ASSERT_EQ(cal->GetContentsTable(0, t.put()), S_OK);
  SRestriction bad{};
  // No restriction type has this number.
  bad.rt = 77;
  EXPECT_EQ(t->Restrict(&bad, 0), MAPI_E_INVALID_PARAMETER);
  SRestriction noValue{};
  noValue.rt = RES_PROPERTY;
  // The relation and the tag are valid, and only the value to compare with is missing.
  noValue.res.resProperty = {RELOP_EQ, PR_SUBJECT, nullptr};
  EXPECT_EQ(t->FindRow(&noValue, BOOKMARK_BEGINNING, 0), MAPI_E_INVALID_PARAMETER);
  SPropValue s = str(PR_SUBJECT, "a.*");
  SRestriction re = propEq(&s, RELOP_RE);
  // The restriction is well formed, but regular expressions are not supported, hence a code of its
  // own.
  EXPECT_EQ(t->Restrict(&re, 0), MAPI_E_TOO_COMPLEX);
  SRestriction andNull{};
  andNull.rt = RES_AND;
  // A count of five with no array behind it.
  andNull.res.resAnd = {5, nullptr};
  EXPECT_EQ(t->Restrict(&andNull, 0), MAPI_E_INVALID_PARAMETER);
  // FindRow needs a condition, so null is an error here.
  EXPECT_EQ(t->FindRow(nullptr, BOOKMARK_BEGINNING, 0), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(t->SeekRow(12345, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
  EXPECT_EQ(t->QueryRows(0, 0, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(t->SetColumns(nullptr, 0), MAPI_E_INVALID_PARAMETER);
  // OpenProperty of something that is no embedded message.
  Ref<IAttach> a;
  ULONG num = 0;
  ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, a.put()), S_OK);
  Ref<IUnknown> u;
  // The interface is checked first: IStream is refused as such, while IMessage is allowed but
  // finds nothing, as MAPI_CREATE is not given.
  EXPECT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStream, 0, 0, u.put()), MAPI_E_INTERFACE_NOT_SUPPORTED);
  EXPECT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, u.put()), MAPI_E_NOT_FOUND);
  EXPECT_EQ(m->OpenAttach(42, nullptr, 0, a.put()), MAPI_E_NOT_FOUND);
}

// The hook makes a named call fail on demand. The test shows that it hits the chosen call only,
// that the failed call changes nothing, and that a scoped fault ends with its block.
TEST_F(MapiSession, FaultHookFailsTheChosenCall) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(save(cal.get(), {str(PR_SUBJECT, "x")}), S_OK);
  Ref<IMAPITable> t;
  ASSERT_EQ(cal->GetContentsTable(0, t.put()), S_OK);
  // Arms the second QueryRows from now: the first and third succeed.
  mapi::InjectFault("IMAPITable::QueryRows", 2, MAPI_E_NOT_ENOUGH_MEMORY);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(t->QueryRows(1, 0, &rows), S_OK);
  FreeProws(rows);
  // Cleared so that the check after the failing call can tell whether it wrote to the pointer.
  rows = nullptr;
  EXPECT_EQ(t->QueryRows(1, 0, &rows), MAPI_E_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(rows, nullptr);  // a failing call writes nothing
  ULONG row = 0, num = 0, den = 0;
  ASSERT_EQ(t->QueryPosition(&row, &num, &den), S_OK);
  // Only the first read moved the cursor, from row 0 to row 1.
  EXPECT_EQ(row, 1u);  // and does not move the cursor
  ASSERT_EQ(t->QueryRows(1, 0, &rows), S_OK);
  FreeProws(rows);
  // The failed call counts too: three calls, one fault.
  EXPECT_EQ(mapi::FaultCallCount("IMAPITable::QueryRows"), 3u);
  EXPECT_EQ(mapi::FaultsFired(), 1u);
  // Ends the first part, so that the blocks below start with no fault set.
  mapi::ClearFaults();

  {
    // The pattern covers SaveChanges on any interface. The last argument makes the fault stay on
    // after its first hit, so both saves fail.
    mapi::ScopedFault f("*::SaveChanges", 1, MAPI_E_DISK_ERROR, true);
    EXPECT_EQ(save(cal.get(), {str(PR_SUBJECT, "y")}), MAPI_E_DISK_ERROR);
    EXPECT_EQ(save(cal.get(), {str(PR_SUBJECT, "y")}), MAPI_E_DISK_ERROR);
  }
  EXPECT_EQ(count(t.get()), 3u);  // nothing was saved
  {
    // Without the last argument the fault fires once: the first logon fails and the second goes
    // through.
    mapi::ScopedFault f("MAPILogonEx", 1, MAPI_E_LOGON_FAILED);
    Ref<IMAPISession> s;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, s.put()), MAPI_E_LOGON_FAILED);
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, s.put()), S_OK);
  }
  {
    // Kept in a block of its own so that allocations after it are not affected.
    mapi::ScopedFault f("MAPIAllocateBuffer", 1, MAPI_E_NOT_ENOUGH_MEMORY);
    void* p = nullptr;
    EXPECT_EQ(MAPIAllocateBuffer(8, &p), MAPI_E_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace
}  // namespace mapitest
