// The JSON item form (mapi_itemjson) in process: every value type written
// and read back, malformed forms refused with the place named, MAPI
// failures at each step leaving nothing in the store, and the text forms of
// times, GUIDs and binaries.
#include <gmock/gmock.h>

#include "item_json.h"
#include "mapi_fixture.h"

namespace mapitest {
namespace {

using mapi::itemjson::Json;
using ::testing::HasSubstr;

// Every test here starts with the Calendar folder open and empty. Items go in through CreateItem,
// come back through readBack by entry id, and are counted with items(), so a test can tell a
// refused item from one that was partly saved.
class ItemJsonTest : public MapiTest {
 protected:
  // The base class must run first: openFolder looks the folder up through store_, which the base
  // SetUp fills at logon.
  void SetUp() override {
    MapiTest::SetUp();
    ASSERT_EQ(openFolder("Calendar", calendar_), S_OK);
  }
  // Opens a new contents table on each call, so the count shows the folder as it is now and not as
  // an earlier table saw it.
  ULONG items() {
    Ref<IMAPITable> t;
    EXPECT_EQ(calendar_->GetContentsTable(0, t.put()), S_OK);
    return count(t.get());
  }
  // The saved item's JSON form.
  Json readBack(const std::string& entryId, mapi::itemjson::ReadOptions options = {}) {
    // The entry id travels as raw bytes in a std::string, so its size is the byte count and it may
    // contain NULs. The item is opened afresh through the session, so what is read comes from the
    // saved message and not from the object that wrote it.
    ULONG type = 0;
    Ref<IMessage> msg;
    EXPECT_EQ(session_->OpenEntry(ULONG(entryId.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(entryId.data())),
                                  nullptr, 0, &type, msg.putAs<IUnknown>()),
              S_OK);
    Json out;
    // EXPECT_EQ records a failed open but does not stop the function, and ASSERT cannot be used in
    // a function that returns a value. The null check keeps ReadItem from getting no message; the
    // caller then compares against a null JSON value and fails too.
    if (!msg) return out;
    auto st = mapi::itemjson::ReadItem(msg.get(), out, options);
    EXPECT_TRUE(st.ok()) << st.message;
    return out;
  }
  // Set in SetUp, and the target of the CreateItem calls in the tests of this fixture.
  Ref<IMAPIFolder> calendar_;
};

// All the cases go into one item, which works because each has its own property id or name. The
// low four digits of a tag give the type: 0x66000002 is id 0x6600 with type 0x0002, a 16-bit
// integer.
TEST_F(ItemJsonTest, EveryValueTypeComesBack) {
  struct Case {
    const char* written;
    // Set where input has several spellings but output has one. Integers are stored by their bits
    // and read back signed: "0xFFFF" in a 16-bit property and 4294967295 in a 32-bit one both
    // return as -1. A bare tick count returns as a date: 133540000000000000 is 1709526400 seconds
    // after 1970, which is 2024-03-04T04:26:40Z.
    const char* read;  // null: the same as written
  } cases[] = {
      {R"({"tag":"0x66000002","value":-32768})", nullptr},
      {R"({"tag":"0x66010002","value":"0xFFFF"})", R"({"tag":"0x66010002","value":-1})"},
      {R"({"tag":"0x66020003","value":4294967295})", R"({"tag":"0x66020003","value":-1})"},
      {R"({"tag":"0x66030003","value":"0x10"})", R"({"tag":"0x66030003","value":16})"},
      {R"({"tag":"0x66040014","value":-9223372036854775807})", nullptr},
      {R"({"tag":"0x6605000B","value":1})", R"({"tag":"0x6605000B","value":true})"},
      {R"({"tag":"0x66060005","value":0.1})", nullptr},
      {R"({"tag":"0x66070006","value":1234567})", nullptr},
      {R"({"tag":"0x66080040","value":"1601-01-01T00:00:00Z"})", nullptr},
      {R"({"tag":"0x66090040","value":"2024-02-29T23:59:59.0000001Z"})", nullptr},
      {R"({"tag":"0x660A0040","value":133540000000000000})", R"({"tag":"0x660A0040","value":"2024-03-04T04:26:40Z"})"},
      {R"({"tag":"0x660B001E","value":"Öljy – €5 «ok»"})", nullptr},
      {R"({"tag":"0x660C001F","value":"日本語 𝄞"})", nullptr},
      {R"({"tag":"0x660D001F","hex":"00D8"})", nullptr},  // a lone surrogate has no UTF-8 form
      {R"({"tag":"0x660E001E","hex":"414243"})", R"({"tag":"0x660E001E","value":"ABC"})"},
      {R"({"tag":"0x660F0102","value":"00ff7f"})", R"({"tag":"0x660F0102","value":"00FF7F"})"},
      {R"({"tag":"0x66100102","value":""})", nullptr},
      {R"({"tag":"0x66121003","value":[1,-2,3]})", nullptr},
      {R"({"tag":"0x6613101E","value":["a","","Ä"]})", nullptr},
      {R"({"tag":"0x6614101F","value":["x","ü"]})", nullptr},
      {R"({"tag":"0x66151102","value":["01","","ABCD"]})", nullptr},
      {R"({"tag":"0x66161040","value":["2000-01-01T00:00:00Z","2100-12-31T12:00:00Z"]})", nullptr},
      {R"({"tag":"0x66171048","value":["{6ED8DA90-450B-101B-98DA-00AA003F1305}"]})", nullptr},
      {R"({"tag":"0x66181014","value":[]})", nullptr},
      {R"({"tag":"0x66191002","value":[7]})", nullptr},
      {R"({"tag":"0x661A1005","value":[1.5]})", nullptr},
      {R"({"set":"PSETID_Task","id":33025,"type":"PT_LONG","value":3})",
       R"({"set":"PSETID_Task","id":"0x8101","type":"PT_LONG","value":3})"},
      {R"({"set":"PS_PUBLIC_STRINGS","name":"Keywords","type":"PT_MV_UNICODE","value":["k"]})", nullptr},
  };
  Json item;
  item["properties"] = Json::array();
  for (const Case& c : cases) item["properties"].push_back(Json::parse(c.written));
  std::string id;
  auto st = mapi::itemjson::CreateItem(calendar_.get(), item, &id);
  ASSERT_TRUE(st.ok()) << st.message;
  Json back = readBack(id);
  for (const Case& c : cases) {
    Json want = Json::parse(c.read ? c.read : c.written);
    bool found = false;
    // The search ignores order and extra entries, since the form may list properties the test did
    // not write. Each entry is compared as a whole object, so a wrong type or an additional key
    // counts as no match.
    for (const Json& p : back["properties"]) found = found || p == want;
    EXPECT_TRUE(found) << c.written << " read back as none of " << back["properties"].dump();
  }
}

// Regression: a single PT_CLSID value was kept as the bytes of its lpguid
// pointer rather than the GUID it points to, and handed back as GUID bytes
// in place of the pointer, so a reader dereferenced sixteen bytes of data.
TEST_F(ItemJsonTest, SingleClsidIsKeptByValue) {
  // Through MAPI alone, with the caller's GUID changed after the save.
  GUID* guid = new GUID(PSETID_Meeting);
  SPropValue v{};
  v.ulPropTag = PROP_TAG(PT_CLSID, 0x6840);
  // The property value holds only this pointer, so whoever stores the property has to copy the
  // sixteen bytes behind it. Clearing the caller's GUID after the save makes a kept pointer show
  // up as a wrong value.
  v.Value.lpguid = guid;
  Ref<IMessage> msg;
  ASSERT_EQ(save(calendar_.get(), {v}, msg.put()), S_OK);
  *guid = GUID{};
  LPSPropValue got = nullptr;
  ASSERT_EQ(HrGetOneProp(msg.get(), v.ulPropTag, &got), S_OK);
  // Owns the returned allocation until the test ends. It has to outlive the comparison below,
  // because lpguid is expected to point into this same block.
  Buffer hold{got};
  const BYTE* bytes = reinterpret_cast<const BYTE*>(got->Value.lpguid);
  // Only addresses are compared here; nothing is read through the pointer yet. A GUID stored
  // beside its property value lies close behind the start of the buffer, so 4096 bytes is a
  // generous window.
  bool inside = bytes >= reinterpret_cast<const BYTE*>(got) && bytes < reinterpret_cast<const BYTE*>(got) + 4096;
  // Deleted before the assertion, which would leave the test early and leak it.
  delete guid;
  // A pointer that leads anywhere else is not followed.
  ASSERT_TRUE(inside) << "lpguid does not point into the returned buffer";
  // The source was zeroed after the save, so equality here means the GUID was copied by the time
  // save returned.
  EXPECT_TRUE(*got->Value.lpguid == PSETID_Meeting);

  // And through the JSON form.
  Json item = Json::parse(R"({"properties":[{"tag":"0x66110048","value":"00062002-0000-0000-c000-000000000046"}]})");
  std::string id;
  // The input GUID is in lower case without braces. The form read back is expected in upper case
  // with braces, so the two spellings meet in one stored value.
  ASSERT_TRUE(mapi::itemjson::CreateItem(calendar_.get(), item, &id).ok());
  // back() takes the last entry, so this also expects the property to come after any others in the
  // form.
  EXPECT_EQ(readBack(id)["properties"].back(),
            Json::parse(R"({"tag":"0x66110048","value":"{00062002-0000-0000-C000-000000000046}"})"));
}

// Regression: SetProps stored a value under the reserved id PROP_ID_INVALID
// (0xFFFF), which names no property; it refuses id 0 already.
TEST_F(ItemJsonTest, SetPropsRefusesTheReservedIds) {
  // With type PT_LONG the two ids make the tags 0x00000003 and 0xFFFF0003. The message is never
  // saved, so the check concerns SetProps alone.
  for (ULONG id : {PROP_ID_NULL, PROP_ID_INVALID}) {
    SCOPED_TRACE(id);
    Ref<IMessage> msg;
    ASSERT_EQ(calendar_->CreateMessage(nullptr, 0, msg.put()), S_OK);
    SPropValue v = lng(PROP_TAG(PT_LONG, id), 1);
    LPSPropProblemArray problems = nullptr;
    HRESULT hr = msg->SetProps(1, &v, &problems);
    Buffer hold{problems};
    // MAPI can refuse a property in two ways: the whole call fails, or it succeeds and lists the
    // property in the problem array. Either one is accepted; success without a problem entry means
    // the value was stored.
    EXPECT_TRUE(FAILED(hr) || (problems && problems->cProblem == 1)) << "the value was taken";
  }
}

// Each form is valid JSON and wrong only in its content, so Json::parse succeeds and the refusal
// comes from CreateItem. Numeric cases sit outside what the type can hold: -2147483649 is one
// below the smallest 32-bit value, and 70000 fits neither a signed nor an unsigned 16-bit one.
TEST_F(ItemJsonTest, MalformedFormsAreRefusedWithThePlaceNamed) {
  struct Case {
    const char* label;
    const char* item;
    // A fragment that the error text must contain. Where it holds a path, the path counts from 0:
    // for the value [1,"x"] the bad element is properties[0].value[1].
    const char* message;
  } cases[] = {
      {"not an object", R"([1])", "expected an object"},
      {"properties not an array", R"({"properties":{}})", "properties: \"properties\" must be an array"},
      {"value and hex", R"({"properties":[{"tag":"PR_SUBJECT","value":"a","hex":"41"}]})", "exactly one of"},
      {"no value", R"({"properties":[{"tag":"PR_SUBJECT"}]})", "exactly one of"},
      {"reserved id 0", R"({"properties":[{"tag":"0x00000003","value":1}]})", "names no property"},
      {"reserved id 0xFFFF", R"({"properties":[{"tag":"0xFFFF0003","value":1}]})", "names no property"},
      {"named id as a tag", R"({"properties":[{"tag":"0x80010003","value":1}]})", "named property's id"},
      {"id and name", R"({"properties":[{"set":"PS_MAPI","id":1,"name":"x","type":"PT_LONG","value":1}]})",
       "exactly one of \"id\" and \"name\""},
      {"unknown set", R"({"properties":[{"set":"PSETID_Nope","id":1,"type":"PT_LONG","value":1}]})",
       "unknown property set"},
      {"unknown type", R"({"properties":[{"set":"PS_MAPI","id":1,"type":"PT_NOPE","value":1}]})", "unknown type"},
      {"empty name", R"({"properties":[{"set":"PS_MAPI","name":"","type":"PT_LONG","value":1}]})", "non-empty"},
      {"object type", R"({"properties":[{"tag":"PR_ATTACH_DATA_OBJ","value":1}]})", "cannot be written"},
      {"error type", R"({"properties":[{"tag":"0x6600000A","value":1}]})", "cannot be written"},
      {"short out of range", R"({"properties":[{"tag":"0x66000002","value":70000}]})", "out of range"},
      {"long out of range", R"({"properties":[{"tag":"PR_IMPORTANCE","value":-2147483649}]})", "out of range"},
      {"number as text", R"({"properties":[{"tag":"PR_IMPORTANCE","value":"12a"}]})", "not an integer"},
      {"boolean 2", R"({"properties":[{"tag":"PR_HASATTACH","value":2}]})", "out of range"},
      {"month 13", R"({"properties":[{"tag":"PR_START_DATE","value":"2024-13-01T00:00:00Z"}]})", "UTC time"},
      {"February 30", R"({"properties":[{"tag":"PR_START_DATE","value":"2024-02-30T00:00:00Z"}]})", "UTC time"},
      {"no zone", R"({"properties":[{"tag":"PR_START_DATE","value":"2024-02-01T00:00:00"}]})", "UTC time"},
      {"eight fraction digits", R"({"properties":[{"tag":"PR_START_DATE","value":"2024-02-01T00:00:00.12345678Z"}]})",
       "UTC time"},
      {"NUL in a text", R"({"properties":[{"tag":"PR_SUBJECT","value":"a\u0000b"}]})", "NUL"},
      {"NUL in hex text", R"({"properties":[{"tag":"PR_SUBJECT","hex":"410042"}]})", "NUL"},
      {"odd UTF-16 bytes", R"({"properties":[{"tag":"PR_SUBJECT_W","hex":"410"}]})", "hexadecimal"},
      {"hex on a number", R"({"properties":[{"tag":"PR_IMPORTANCE","hex":"01"}]})", "texts and binaries"},
      {"non-hex binary", R"({"properties":[{"tag":"PR_RECORD_KEY","value":"GG"}]})", "hexadecimal"},
      {"bad GUID", R"({"properties":[{"tag":"0x66110048","value":"{1234}"}]})", "GUID"},
      {"multi-value not an array", R"({"properties":[{"tag":"0x66121003","value":1}]})", "takes an array"},
      {"bad element", R"({"properties":[{"tag":"0x66121003","value":[1,"x"]}]})", "properties[0].value[1]"},
      {"recipients not an array", R"({"recipients":{}})", "must be an array"},
      {"bad recipient property", R"({"recipients":[{"properties":[{"tag":"PR_NOPE","value":1}]}]})",
       "recipients[0].properties[0]: unknown tag"},
      {"embedded message not an object", R"({"attachments":[{"message":[]}]})", "attachments[0].message"},
      {"deep embedded fault",
       R"({"attachments":[{"message":{"attachments":[{"message":{"properties":[{"tag":"PR_SUBJECT","value":7}]}}]}}]})",
       "attachments[0].message.attachments[0].message.properties[0].value: the value must be a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // No id pointer is passed, so the entry-id result is optional.
    auto st = mapi::itemjson::CreateItem(calendar_.get(), Json::parse(c.item));
    EXPECT_EQ(st.hr, MAPI_E_INVALID_PARAMETER);
    EXPECT_THAT(st.message, HasSubstr(c.message));
  }
  // Counted once after the loop: a message left behind by any of the cases would show here.
  EXPECT_EQ(items(), 0u);
}

// The item is built from the inside out. It starts as an empty object and each pass wraps it in
// one more attachment, so after kMaxNesting + 1 passes it is one level deeper than allowed.
TEST_F(ItemJsonTest, NestingIsBounded) {
  Json item = Json::object();
  for (int k = 0; k < mapi::itemjson::kMaxNesting + 1; ++k) {
    Json outer;
    // Json::array is spelled out because a plain brace list of pairs can turn into an object. The
    // result is one attachment whose "message" is the item built so far.
    outer["attachments"] = Json::array({Json{{"message", item}}});
    item = std::move(outer);
  }
  auto st = mapi::itemjson::CreateItem(calendar_.get(), item);
  EXPECT_EQ(st.hr, MAPI_E_INVALID_PARAMETER);
  EXPECT_THAT(st.message, HasSubstr("nest deeper"));
  EXPECT_EQ(items(), 0u);
}

// Named properties have no fixed id; the store assigns one in the range from 0x8000 when a name is
// first used. Two items with the same names must therefore share the ids, or a reader could not
// use one tag for the whole store.
TEST_F(ItemJsonTest, NamedPropertiesGetOneIdPerStore) {
  Json item = Json::parse(R"({"properties":[
      {"set":"PSETID_Appointment","id":"0x8205","type":"PT_LONG","value":2},
      {"set":"PS_PUBLIC_STRINGS","name":"Keywords","type":"PT_MV_STRING8","value":["a"]}]})");
  std::string first, second;
  ASSERT_TRUE(mapi::itemjson::CreateItem(calendar_.get(), item, &first).ok());
  ASSERT_TRUE(mapi::itemjson::CreateItem(calendar_.get(), item, &second).ok());
  mapi::itemjson::ReadOptions withTags;
  // Makes the form carry the store's own tag for a named property under "localTag", which the
  // default form need not show.
  withTags.localTags = true;
  Json a = readBack(first, withTags), b = readBack(second, withTags);
  // The whole forms are compared, so the local tags must agree as well as the names and values.
  EXPECT_EQ(a, b);

  // The store answers the same id for the name.
  GUID set = PSETID_Appointment;
  // MAPINAMEID takes a pointer to a non-const GUID, which is why the set is first copied into a
  // local variable. It must stay alive through the lookup.
  MAPINAMEID name{&set, MNID_ID, {0x8205}};
  LPMAPINAMEID names[] = {&name};
  LPSPropTagArray tags = nullptr;
  // The flags are 0, not MAPI_CREATE, so the call only looks up an existing mapping. S_OK shows
  // that CreateItem registered the name in the store itself.
  ASSERT_EQ(store_->GetIDsFromNames(1, names, 0, &tags), S_OK);
  Buffer hold{tags};
  std::string local;
  // Entries without an "id" yield the empty default and are passed over. If nothing matches, local
  // stays empty and the comparison below fails.
  for (const Json& p : a["properties"])
    if (p.value("id", "") == "0x8205") local = p["localTag"].get<std::string>();
  char expected[16];
  // GetIDsFromNames knows the name but not the type of the value, so only the id part of its tag
  // is used and PT_LONG is put in.
  std::snprintf(expected, sizeof expected, "0x%08X", unsigned(PROP_TAG(PT_LONG, PROP_ID(tags->aulPropTag[0]))));
  EXPECT_EQ(local, expected);
}

// The item has a named property, a recipient and an attachment with an embedded message, so that
// creating it and reading it pass through each method a fault is set on. Without one of those
// parts its case would never fire.
TEST_F(ItemJsonTest, AFailingCallLeavesNothingInTheStore) {
  Json item = Json::parse(R"({
    "properties": [{"tag":"PR_SUBJECT","value":"series"},
                   {"set":"PSETID_Appointment","id":"0x8216","type":"PT_BINARY","value":"0430"}],
    "recipients": [{"properties":[{"tag":"PR_DISPLAY_NAME","value":"A"}]}],
    "attachments": [{"properties":[{"tag":"PR_EXCEPTION_STARTTIME","value":"2024-03-11T12:00:00Z"}],
                     "message":{"properties":[{"tag":"PR_SUBJECT","value":"moved"}]}}]})");
  struct Case {
    const char* method;
    // Which call of the method fails, counted from 1. The outer and the embedded message are both
    // saved, so IMessage::SaveChanges runs twice and has a case for each call.
    unsigned nth;
  } cases[] = {
      {"IMAPIFolder::CreateMessage", 1}, {"IMessage::GetIDsFromNames", 1}, {"IMessage::SetProps", 1},
      {"IMessage::ModifyRecipients", 1}, {"IMessage::CreateAttach", 1},    {"IAttach::SetProps", 1},
      {"IAttach::OpenProperty", 1},      {"IMessage::SaveChanges", 1},     {"IAttach::SaveChanges", 1},
      {"IMessage::SaveChanges", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " #" + std::to_string(c.nth));
    // Lives for one pass of the loop, so each case runs with its own fault and the successful
    // creation further down runs with none.
    mapi::ScopedFault fault(c.method, c.nth, MAPI_E_NOT_ENOUGH_DISK);
    std::string id = "untouched";
    auto st = mapi::itemjson::CreateItem(calendar_.get(), item, &id);
    // Shows that the chosen call was really reached and failed once; the error code alone would
    // not tell where it came from.
    EXPECT_EQ(mapi::FaultsFired(), 1u);
    EXPECT_EQ(st.hr, MAPI_E_NOT_ENOUGH_DISK);
    EXPECT_THAT(st.message, HasSubstr("MAPI_E_NOT_ENOUGH_DISK"));
    // The caller's id is written only on success, so a failed call cannot leave it holding the id
    // of an item that does not exist.
    EXPECT_EQ(id, "untouched");
    EXPECT_EQ(items(), 0u);
  }
  // The same item goes in once no fault is set, so the failures above came from the faults and not
  // from the item. This id is also what the read half opens.
  std::string id;
  ASSERT_TRUE(mapi::itemjson::CreateItem(calendar_.get(), item, &id).ok());
  EXPECT_EQ(items(), 1u);
  for (const char* method : {"IMessage::GetProps", "IMessage::GetRecipientTable", "IMessage::GetAttachmentTable",
                             "IMessage::OpenAttach", "IAttach::OpenProperty"}) {
    SCOPED_TRACE(method);
    // Set before the message is opened. The open is asserted to succeed, so the fault is still
    // waiting when ReadItem makes its first call to the method.
    mapi::ScopedFault fault(method, 1, MAPI_E_CORRUPT_DATA);
    ULONG type = 0;
    Ref<IMessage> msg;
    ASSERT_EQ(session_->OpenEntry(ULONG(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr, 0, &type,
                                  msg.putAs<IUnknown>()),
              S_OK);
    Json out;
    auto st = mapi::itemjson::ReadItem(msg.get(), out);
    // ReadItem must pass the failing call's own code on, not return a partial form as success.
    EXPECT_EQ(st.hr, MAPI_E_CORRUPT_DATA);
  }
}

// A plain TEST, since these conversions need no session or store.
TEST(ItemJsonText, TimesGuidsAndHex) {
  using namespace mapi::itemjson;
  struct TimeCase {
    const char* text;
    // Counts 100-nanosecond steps from 1601-01-01 UTC, as FILETIME does. 2000-02-29T12:30:45.5Z is
    // 12596301045.5 seconds after that date, hence 125963010455000000. Text made only of digits is
    // taken as the count itself.
    std::uint64_t ticks;  // ~0: refused
  } times[] = {
      {"1601-01-01T00:00:00Z", 0},
      {"1601-01-01T00:00:00.0000001Z", 1},
      {"1970-01-01T00:00:00Z", 116444736000000000ull},
      {"2000-02-29T12:30:45.5Z", 125963010455000000ull},
      {"116444736000000000", 116444736000000000ull},
      {"2001-02-29T00:00:00Z", ~0ull},
      {"1600-12-31T23:59:59Z", ~0ull},
      {"2024-01-01T24:00:00Z", ~0ull},
      {"2024-01-01T00:00:00.Z", ~0ull},
      {"2024-01-01", ~0ull},
      {"", ~0ull},
      {"99999999999999999999999", ~0ull},
  };
  for (const TimeCase& c : times) {
    SCOPED_TRACE(c.text);
    auto ft = FileTimeFromText(c.text);
    if (c.ticks == ~0ull) {
      EXPECT_FALSE(ft.has_value());
      // A refused text has no value, so the checks below must not touch it.
      continue;
    }
    ASSERT_TRUE(ft.has_value());
    // FILETIME keeps the count in two 32-bit halves; they are joined in 64 bits, as shifting the
    // high half within 32 would lose it.
    EXPECT_EQ((std::uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime, c.ticks);
    std::string text = FileTimeText(*ft);
    // Formats the time and parses it again: the text written must be one the parser accepts.
    EXPECT_EQ(FileTimeFromText(text).value().dwLowDateTime, ft->dwLowDateTime) << text;
  }
  EXPECT_EQ(FileTimeText(FILETIME{0, 0}), "1601-01-01T00:00:00Z");
  // The first member is the low half, so this is 5000000 steps or half a second. A fraction is
  // written with seven digits, and left out when it is zero as in the line before.
  EXPECT_EQ(FileTimeText(FILETIME{5000000, 0}), "1601-01-01T00:00:00.5000000Z");

  EXPECT_EQ(GuidText(PSETID_Meeting), "{6ED8DA90-450B-101B-98DA-00AA003F1305}");
  EXPECT_TRUE(GuidFromText("{6ED8DA90-450B-101B-98DA-00AA003F1305}").value() == PSETID_Meeting);
  EXPECT_FALSE(GuidFromText("{6ED8DA90-450B-101B-98DA-00AA003F130}").has_value());
  // Braces are optional, as the JSON test above shows, so it is the underscore in place of a
  // hyphen that makes this text invalid.
  EXPECT_FALSE(GuidFromText("6ED8DA90_450B-101B-98DA-00AA003F1305").has_value());
  EXPECT_EQ(PropSetName(PSETID_Common), "PSETID_Common");
  EXPECT_TRUE(PropSetFromText("PSETID_Address").value() == PSETID_Address);

  // The length is given because the first byte is NUL, which would end a plain C string at once.
  // Digits of either case are accepted.
  EXPECT_EQ(BytesFromHex("00aAfF").value(), std::string("\x00\xAA\xFF", 3));
  EXPECT_FALSE(BytesFromHex("0").has_value());
  EXPECT_FALSE(BytesFromHex("0g").has_value());
  EXPECT_EQ(HexText("\x01\xFE", 2), "01FE");
  EXPECT_EQ(TagFromText("PR_SUBJECT_W").value(), PR_SUBJECT_W);
  EXPECT_EQ(TagFromText("0x0037001e").value(), PR_SUBJECT);
  // Nine hex digits exceed the 32 bits of a tag; the value must be refused rather than cut down to
  // 0.
  EXPECT_FALSE(TagFromText("0x100000000").has_value());
  EXPECT_FALSE(TagFromText("55").has_value());
  EXPECT_EQ(TypeName(PT_MV_BINARY), "PT_MV_BINARY");
  // Types can be given as a hex number as well as by name.
  EXPECT_EQ(TypeFromText("0x0102").value(), PT_BINARY);
}

}  // namespace
}  // namespace mapitest
