// mapitool end to end: the installed command run as a user runs it, against
// a store in a temporary profile directory. Items created from JSON come
// back through dump; folders, items and mkfolder show what the store holds;
// every refusal has its exit status and a message, and leaves nothing behind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mapi/profile.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

// The status stays -1 when the fork fails or the child ends by a signal, so a crash can't pass for
// one of the tool's own exit codes. It is 127 when the child could not open its files or start the
// tool.
struct Result {
  int status = -1;
  std::string out, err;
};

// Reads the whole file as bytes. A file that can't be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test works in its own temporary directory. The profile directory below it is only named
// here; the first run of the tool fills it, which is why several tests begin with a plain
// "folders" run.
class MapitoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/mapitool-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    profiles_ = dir_ / "profiles";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs mapitool with args (after --profile-dir unless withProfileDir is
  // false); stdinFile, when given, is its standard input.
  Result run(std::vector<std::string> args, const std::string& stdinFile = "", bool withProfileDir = true) {
    // Global options go before the subcommand: {"folders"} becomes --profile-dir <dir>/profiles
    // folders. args is a copy, so the caller's list stays as it was.
    if (withProfileDir) args.insert(args.begin(), {"--profile-dir", profiles_.string()});
    // Files rather than pipes take the output, so the parent can wait for the child first and read
    // afterwards; a long dump can't block on a full pipe. Each run overwrites the files of the run
    // before, after their text was copied into its Result.
    std::filesystem::path out = dir_ / "stdout", err = dir_ / "stderr";
    pid_t child = fork();
    if (child == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Without an input file the tool reads from /dev/null, so it meets end of file at once and
      // can't wait on the terminal.
      int i = open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
      // _exit leaves the forked copy without running the test program's exit handlers or flushing
      // its buffered output a second time. No test expects 127, so a failed start shows up as a
      // wrong status.
      if (o < 0 || e < 0 || i < 0) _exit(127);
      dup2(o, 1);
      dup2(e, 2);
      dup2(i, 0);
      // argv points into the strings of args, which must stay unchanged until execv. The closing
      // null pointer is what ends the list for execv.
      std::vector<char*> argv{const_cast<char*>(MAPITOOL_PATH)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(MAPITOOL_PATH, argv.data());
      _exit(127);
    }
    Result r;
    int status = 0;
    // The test for child > 0 must come first: after a failed fork child is -1, and waitpid(-1)
    // would wait for any child. WEXITSTATUS has a meaning only once WIFEXITED holds.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is handed to a child process. A second write under the same name replaces
  // the first.
  std::string write(const std::string& name, const std::string& text) {
    std::filesystem::path file = dir_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

  // Creates the item in folder and returns its entry id in hex.
  std::string create(const std::string& folder, const Json& item) {
    Result r = run({"create", folder, write("item.json", item.dump())});
    // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
    // returns a string. After a failed run with no output the id comes back empty and the caller
    // carries on.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 65u) << r.out;  // 32 bytes in hex and a newline
    return r.out.substr(0, r.out.find('\n'));
  }

  // Output that is not JSON makes parse throw, which ends the test as a failure; there is no empty
  // result to check for.
  Json dumpJson(const std::string& item) {
    Result r = run({"dump", item, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return Json::parse(r.out);
  }

  std::filesystem::path dir_, profiles_;
};

// A recurring appointment as calendar clients store it: named properties by
// id and by name, a recurrence blob, categories, an attendee, and one
// exception attachment whose embedded message has an attachment of its own.
Json recurringAppointment() {
  // The texts are chosen by property type. PR_SUBJECT is kept as 8-bit text, so its dash and
  // umlauts must exist in the ANSI code page, while the check mark and the clef, which needs a
  // surrogate pair in UTF-16, stand under PR_BODY_W. The PT_I8 value does not fit in 32 bits, and
  // the embedded start time has a fraction of a second, so a loss of precision in either would
  // show.
  return Json::parse(R"({
    "properties": [
      {"tag": "PR_MESSAGE_CLASS", "value": "IPM.Appointment"},
      {"tag": "PR_SUBJECT", "value": "Viikkopalaveri – tärkeä"},
      {"tag": "PR_BODY_W", "value": "Agenda ✓ 𝄞"},
      {"tag": "PR_IMPORTANCE", "value": 2},
      {"tag": "PR_SENSITIVITY", "value": 0},
      {"set": "PSETID_Appointment", "id": "0x820D", "type": "PT_SYSTIME", "value": "2024-03-04T08:00:00Z"},
      {"set": "PSETID_Appointment", "id": "0x820E", "type": "PT_SYSTIME", "value": "2024-03-04T09:30:00Z"},
      {"set": "PSETID_Appointment", "id": "0x8223", "type": "PT_BOOLEAN", "value": true},
      {"set": "PSETID_Appointment", "id": "0x8216", "type": "PT_BINARY",
       "value": "043004300B2001000000C0210000010000000000000002000000222000000A0000000000000000000000"},
      {"set": "PSETID_Common", "id": "0x8501", "type": "PT_LONG", "value": 15},
      {"set": "PS_PUBLIC_STRINGS", "name": "Keywords", "type": "PT_MV_STRING8", "value": ["Työ", "Projekti"]},
      {"set": "{11223344-5566-7788-99AA-BBCCDDEEFF00}", "name": "Ünïcode name", "type": "PT_I8",
       "value": -1234567890123}
    ],
    "recipients": [
      {"properties": [
        {"tag": "PR_DISPLAY_NAME", "value": "Aino Virtanen"},
        {"tag": "PR_EMAIL_ADDRESS", "value": "aino@example.com"},
        {"tag": "PR_ADDRTYPE", "value": "SMTP"},
        {"tag": "PR_RECIPIENT_TYPE", "value": 1},
        {"tag": "PR_RECIPIENT_TRACKSTATUS", "value": 3}
      ]},
      {"properties": [
        {"tag": "PR_DISPLAY_NAME_W", "value": "Ääkkönen ✓"},
        {"set": "PSETID_Meeting", "id": "0x0003", "type": "PT_BINARY", "value": "0102"}
      ]}
    ],
    "attachments": [
      {"properties": [
         {"tag": "PR_ATTACH_METHOD", "value": 5},
         {"tag": "PR_EXCEPTION_STARTTIME", "value": "2024-03-11T12:00:00Z"},
         {"tag": "PR_ATTACHMENT_HIDDEN", "value": true},
         {"tag": "PR_ATTACHMENT_FLAGS", "value": 2}
       ],
       "message": {
         "properties": [
           {"tag": "PR_MESSAGE_CLASS", "value": "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}"},
           {"tag": "PR_SUBJECT", "value": "Siirretty"},
           {"set": "PSETID_Appointment", "id": "0x820D", "type": "PT_SYSTIME", "value": "2024-03-11T10:00:00.2500000Z"},
           {"set": "PSETID_Appointment", "id": "0x8208", "type": "PT_STRING8", "value": "Neuvotteluhuone"}
         ],
         "attachments": [
           {"properties": [
             {"tag": "PR_ATTACH_METHOD", "value": 1},
             {"tag": "PR_ATTACH_LONG_FILENAME", "value": "notes.txt"},
             {"tag": "PR_ATTACH_DATA_BIN", "value": "00FF10EE"}
           ]}
         ]
       }}
    ]
  })");
}

// Every property entry of want appears in got with the same value.
void expectContains(const Json& got, const Json& want, const std::string& where) {
  // The check runs one way: got may hold further properties, such as ones the store adds. Both
  // sides must have a "properties" member, since reading a missing key of a const Json is
  // undefined.
  for (const Json& p : want["properties"]) {
    bool found = false;
    // Entries may stand in any order, but each must match as a whole. ordered_json compares
    // members in sequence, so {"tag", "value"} does not equal {"value", "tag"}, and an extra
    // member in the dump also makes the entry differ.
    for (const Json& q : got["properties"]) found = found || q == p;
    EXPECT_TRUE(found) << where << ": " << p.dump() << " missing from " << got["properties"].dump();
  }
  for (const char* list : {"recipients", "attachments"}) {
    // A list that is left out counts as empty, so an item without recipients matches a dump with
    // none. Unlike properties, these lists must have equal length and order, because entries are
    // paired by index.
    std::size_t n = want.contains(list) ? want[list].size() : 0;
    std::size_t m = got.contains(list) ? got[list].size() : 0;
    // This must stop the call and not just record a failure, as the loop below indexes got up to
    // n. It returns from this level of the recursion only.
    ASSERT_EQ(m, n) << where << "." << list;
    for (std::size_t k = 0; k < n; ++k) {
      // The path grows with the nesting, so a failure deep inside reads like
      // item.attachments[0].message.attachments[0].
      std::string at = where + "." + list + "[" + std::to_string(k) + "]";
      expectContains(got[list][k], want[list][k], at);
      if (want[list][k].contains("message")) {
        ASSERT_TRUE(got[list][k].contains("message")) << at;
        expectContains(got[list][k]["message"], want[list][k]["message"], at + ".message");
      }
    }
  }
}

// First checks the dump against the input with the loose expectContains, then feeds the dump back
// to create and compares the two dumps in full.
TEST_F(MapitoolTest, CreateThenDumpGivesTheItemBack) {
  Json item = recurringAppointment();
  std::string id = create("Personal Folders\\Calendar", item);
  Json back = dumpJson(id);
  expectContains(back, item, "item");

  // The dump is itself a JSON form: created again elsewhere, it dumps the same.
  std::string again = create("Personal Folders\\Notes", back);
  // Equal content must still give a new item with an entry id of its own.
  EXPECT_NE(again, id);
  // Full equality holds only while the JSON dump leaves out what belongs to one stored item, such
  // as its entry id or folder. Adding such a member to the dump would break this line.
  EXPECT_EQ(dumpJson(again), back);
  // Notes was empty before, so #1 names the copy. This shows that numbers start at 1 and that a
  // path with a number reaches the same item as its id.
  EXPECT_EQ(dumpJson("Personal Folders\\Notes#1"), back);
}

// The example of the README is a valid item.
TEST_F(MapitoolTest, TheReadmeExampleCreates) {
  std::string readme = slurp(std::filesystem::path(MAPITOOL_README));
  // The opening fence with its newline is 8 characters, so the example starts at from + 8. If the
  // fence is absent, from is npos and from + 8 wraps round to 7; that search does no harm, and the
  // assertion below stops the test.
  std::size_t from = readme.find("```json\n"), to = readme.find("```", from + 8);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // With the fence at 100 and the closing one at 150, this takes 150 - 100 - 8 = 42 characters
  // from position 108.
  Json example = Json::parse(readme.substr(from + 8, to - from - 8));
  std::string id = create("Personal Folders\\Calendar", example);
  expectContains(dumpJson(id), example, "readme");
}

// Covers the readable form of dump, where the other tests mostly use --json. It also reaches the
// item by number in place of its id.
TEST_F(MapitoolTest, DumpShowsNamedPropertiesRecipientsAndEmbeddedMessages) {
  create("Personal Folders\\Calendar", recurringAppointment());
  Result r = run({"dump", "Personal Folders\\Calendar#1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("PR_SUBJECT"));
  EXPECT_THAT(r.out, HasSubstr("\"Viikkopalaveri – tärkeä\""));
  EXPECT_THAT(r.out, HasSubstr("PSETID_Appointment id 0x820D"));
  EXPECT_THAT(r.out, HasSubstr("PS_PUBLIC_STRINGS name \"Keywords\""));
  EXPECT_THAT(r.out, HasSubstr("[\"Työ\",\"Projekti\"]"));
  EXPECT_THAT(r.out, HasSubstr("{11223344-5566-7788-99AA-BBCCDDEEFF00} name \"Ünïcode name\""));
  EXPECT_THAT(r.out, HasSubstr("recipients (2):"));
  EXPECT_THAT(r.out, HasSubstr("\"Aino Virtanen\""));
  EXPECT_THAT(r.out, HasSubstr("attachments (1):"));
  EXPECT_THAT(r.out, HasSubstr("embedded message:"));
  EXPECT_THAT(r.out, HasSubstr("\"Siirretty\""));
  EXPECT_THAT(r.out, HasSubstr("\"00FF10EE\""));
  // Named properties carry the tag this store gave them.
  EXPECT_THAT(r.out, testing::ContainsRegex("0x8[0-9A-F]{3}0040  PSETID_Appointment id 0x820D"));
}

TEST_F(MapitoolTest, FoldersItemsAndMkfolder) {
  Result r = run({"folders"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Personal Folders  (default store)"));
  // In these patterns a space followed by + means one or more spaces, so the column widths may
  // change without breaking the test.
  EXPECT_THAT(r.out, testing::ContainsRegex("  Calendar +IPF.Appointment +0 items"));
  EXPECT_THAT(r.out, testing::ContainsRegex("  Deleted Items +"));

  r = run({"mkfolder", "Personal Folders\\Calendar\\Työ", "IPF.Appointment"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "created Personal Folders\\Calendar\\Työ (IPF.Appointment)\n");

  // Item a has a class and a start time, b has only a subject, so the listing is tried with filled
  // and with missing columns.
  Json a = Json::parse(R"({"properties": [{"tag": "PR_SUBJECT", "value": "Ensimmäinen"},
      {"tag": "PR_MESSAGE_CLASS", "value": "IPM.Appointment"},
      {"set": "PSETID_Appointment", "id": "0x820D", "type": "PT_SYSTIME", "value": "2024-03-04T08:15:00Z"}]})");
  Json b = Json::parse(R"({"properties": [{"tag": "PR_SUBJECT", "value": "Toinen"}]})");
  // The leading, doubled and trailing backslashes must be ignored: this path names the same folder
  // as the plain one below, which the count of 2 items confirms.
  std::string first = create("\\Personal Folders\\\\Calendar\\Työ\\", a);
  std::string second = create("Personal Folders\\Calendar\\Työ", b);

  r = run({"folders"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The newline and four spaces fix the depth: Calendar is indented by two spaces, and its
  // subfolder by four.
  EXPECT_THAT(r.out, testing::ContainsRegex("\n    Työ +IPF.Appointment +2 items\n"));
  r = run({"folders", "--paths"});
  // Four backslashes in the source are two in the pattern, which match one in the output.
  EXPECT_THAT(r.out, testing::ContainsRegex("Personal Folders\\\\Calendar\\\\Työ +IPF.Appointment +2 items"));

  r = run({"items", "Personal Folders\\Calendar\\Työ"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The id can go into the pattern unescaped because it is all hex digits. The date column comes
  // from the appointment's start property, shown here in UTC as it was given.
  EXPECT_THAT(r.out, testing::ContainsRegex("    1  " + first + "  IPM.Appointment +2024-03-04 08:15  Ensimmäinen\n"));
  EXPECT_THAT(r.out, HasSubstr(second));
  EXPECT_THAT(r.out, HasSubstr("Toinen"));

  // An array of items is saved item by item.
  r = run({"create", "Personal Folders\\Calendar\\Työ", write("two.json", Json::array({a, b}).dump())});
  ASSERT_EQ(r.status, 0) << r.err;
  // One line of output for each saved item; with the two saved before, the folder then holds 4.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_THAT(run({"folders"}).out, testing::ContainsRegex("Työ +IPF.Appointment +4 items"));
}

TEST_F(MapitoolTest, CreateReadsStandardInput) {
  std::string file = write("in.json", R"({"properties": [{"tag": "PR_SUBJECT", "value": "piped"}]})");
  // A "-" in place of the file name makes create read its standard input, which run connects to
  // the file.
  Result r = run({"create", "Personal Folders\\Inbox", "-"}, file);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(run({"items", "Personal Folders\\Inbox"}).out, HasSubstr("piped"));
}

TEST_F(MapitoolTest, TheEnvironmentNamesTheProfileDirectory) {
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  std::string saved = std::getenv("PNAPPT_PROFILE_DIR") ? std::getenv("PNAPPT_PROFILE_DIR") : "";
  setenv("PNAPPT_PROFILE_DIR", profiles_.c_str(), 1);
  Result r = run({"mkfolder", "Personal Folders\\FromEnv", "IPF.Note"}, "", false);
  // The variable is restored before the first assertion: a failing ASSERT leaves the test at once,
  // and later tests in this process would inherit the changed environment.
  if (saved.empty())
    unsetenv("PNAPPT_PROFILE_DIR");
  else
    setenv("PNAPPT_PROFILE_DIR", saved.c_str(), 1);
  ASSERT_EQ(r.status, 0) << r.err;
  // This run names the directory by option again. Finding the folder there proves that the
  // variable led to the same place.
  EXPECT_THAT(run({"folders"}).out, HasSubstr("FromEnv"));
}

TEST_F(MapitoolTest, RefusalsHaveTheirExitStatusAndMessage) {
  std::string good = write("good.json", R"({"properties": [{"tag": "PR_SUBJECT", "value": "x"}]})");
  // Status 2 goes with a command line or input that is wrong in itself, status 3 with a request
  // the profile or store can't meet. So "xyz" gives 2 as no item name at all, while 64 hex digits
  // have the form of an entry id, get as far as the store and give 3. The input files are written
  // while the table is built, before the first run.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"no command", {}, 2, "subcommand"},
      {"unknown option", {"folders", "--bogus"}, 2, "bogus"},
      {"missing argument", {"mkfolder", "Personal Folders\\X"}, 2, "CLASS"},
      {"unknown store", {"items", "Other Store\\Calendar"}, 3, "no store \"Other Store\""},
      {"unknown folder", {"items", "Personal Folders\\Nope"}, 3, "no folder \"Nope\" in \"Personal Folders\""},
      {"empty path", {"items", "\\\\"}, 2, "empty"},
      {"create into unknown folder", {"create", "Personal Folders\\Nope", good}, 3, "no folder \"Nope\""},
      {"unreadable file", {"create", "Personal Folders\\Inbox", (dir_ / "absent.json").string()}, 2, "cannot read"},
      {"bad JSON", {"create", "Personal Folders\\Inbox", write("bad.json", "{\"properties\": [")}, 2, "not valid JSON"},
      {"unknown tag",
       {"create", "Personal Folders\\Inbox", write("t.json", R"({"properties":[{"tag":"PR_NOPE","value":1}]})")},
       2,
       "properties[0]: unknown tag \"PR_NOPE\""},
      {"odd hex",
       {"create", "Personal Folders\\Inbox",
        write("h.json", R"({"properties":[{"tag":"PR_RECORD_KEY","value":"ABC"}]})")},
       2,
       "hexadecimal"},
      {"misspelt member",
       {"create", "Personal Folders\\Inbox", write("m.json", R"({"propertys":[]})")},
       2,
       "unknown member \"propertys\""},
      {"wrong value type",
       {"create", "Personal Folders\\Inbox",
        write("w.json", R"({"attachments":[{"message":{"properties":[{"tag":"PR_IMPORTANCE","value":"high"}]}}]})")},
       2,
       "attachments[0].message.properties[0].value"},
      {"unrepresentable 8-bit text",
       {"create", "Personal Folders\\Inbox",
        write("u.json", R"({"properties":[{"tag":"PR_SUBJECT","value":"日本"}]})")},
       2,
       "ANSI code page"},
      {"bad item name", {"dump", "xyz"}, 2, "neither an entry id"},
      {"no such item number", {"dump", "Personal Folders\\Inbox#7"}, 3, "has no item 7"},
      {"foreign entry id", {"dump", std::string(64, 'A')}, 3, "cannot open item"},
      {"folder exists", {"mkfolder", "Personal Folders\\Calendar", "IPF.Appointment"}, 3, "already has a folder"},
      {"mkfolder without parent", {"mkfolder", "Personal Folders\\A\\B", "IPF.Note"}, 3, "no folder \"A\""},
      {"mkfolder of a store", {"mkfolder", "Personal Folders", "IPF.Note"}, 2, "path with its store"},
      {"empty profile directory", {"--profile-dir", "", "folders"}, 2, "--profile-dir needs a directory"},
      {"profile directory is a file", {"--profile-dir", good, "folders"}, 3, "cannot log on to the profile in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A case that gives its own profile directory gets no other.
    bool ownDir = !c.args.empty() && c.args[0] == "--profile-dir";
    Result r = run(c.args, "", !ownDir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // None of the refused creates left anything in the Inbox.
  Result items = run({"items", "Personal Folders\\Inbox"});
  // The notice goes to standard error, so a script that reads standard output sees an empty list.
  EXPECT_EQ(items.out, "");
  EXPECT_THAT(items.err, HasSubstr("holds no items"));
}

// 8-bit texts follow the configured ANSI code page both ways.
TEST_F(MapitoolTest, EightBitTextsFollowTheCodePage) {
  std::string saved = std::getenv("PNAPPT_CODEPAGE") ? std::getenv("PNAPPT_CODEPAGE") : "";
  // The child processes inherit this value, so create, dump and items below must all run before it
  // is restored.
  setenv("PNAPPT_CODEPAGE", "932", 1);
  // The text mixes double-byte kanji with single-byte half-width katakana. In code page 932 it
  // takes 4 + 1 + 2 = 7 bytes, so a conversion that assumed one width for all characters would
  // fail.
  Json item = Json::parse(R"({"properties": [{"tag": "PR_SUBJECT", "value": "会議 ｱｲ"}]})");
  std::string id = create("Personal Folders\\Inbox", item);
  Json back = dumpJson(id);
  Result items = run({"items", "Personal Folders\\Inbox"});
  if (saved.empty())
    unsetenv("PNAPPT_CODEPAGE");
  else
    setenv("PNAPPT_CODEPAGE", saved.c_str(), 1);
  expectContains(back, item, "item");
  EXPECT_THAT(items.out, HasSubstr("会議 ｱｲ"));
  // Read in Windows-1252, the same bytes are other characters, still shown faithfully.
  Json other = dumpJson(id);
  // The same number of properties shows that nothing is dropped when the bytes are read in another
  // code page; only the text may differ.
  ASSERT_EQ(other["properties"].size(), back["properties"].size());
  EXPECT_NE(other, back);
}

TEST_F(MapitoolTest, StoresAndProfilesAreChosenByName) {
  ASSERT_EQ(run({"folders"}).status, 0);  // the default profile
  // The next calls use the mapi library inside the test process, so they need the directory set
  // here; the --profile-dir option reaches only the child processes.
  mapi::SetProfileDirectory(profiles_);
  // The empty profile name stands for the default profile: the store turns up below in runs
  // without --profile.
  ASSERT_EQ(mapi::CreateStore("", "Arkisto", mapi::StoreLayout::kEmpty), S_OK);
  ASSERT_EQ(mapi::CreateProfile("Work", mapi::Identity{}, false), S_OK);
  ASSERT_EQ(mapi::CreateStore("Work", "Work Folders", mapi::StoreLayout::kStandard), S_OK);
  mapi::SetProfileDirectory(std::nullopt);

  Result r = run({"folders"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Personal Folders  (default store)\n"));
  // The newlines on both sides demand a line with the bare name, so the added store must not be
  // marked as the default one.
  EXPECT_THAT(r.out, HasSubstr("\nArkisto\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Work Folders")));
  ASSERT_EQ(run({"mkfolder", "Arkisto\\2023", "IPF.Appointment"}).status, 0);
  create("Arkisto\\2023", Json::parse(R"({"properties": [{"tag": "PR_SUBJECT", "value": "old"}]})"));
  EXPECT_THAT(run({"folders", "--paths"}).out, testing::ContainsRegex("Arkisto\\\\2023 +IPF.Appointment +1 item\n"));
  // The item saved in Arkisto must not show up in the default store.
  EXPECT_EQ(run({"items", "Personal Folders\\Calendar"}).out, "");

  r = run({"--profile", "Work", "folders"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Work Folders"));
  EXPECT_THAT(r.out, Not(HasSubstr("Arkisto")));
  // Here --profile follows the subcommand, while above it came first; both places are accepted.
  r = run({"folders", "--profile", "Nobody"});
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(r.err, HasSubstr("no profile \"Nobody\""));
}

TEST_F(MapitoolTest, ABrokenProfileIsAStoreFailure) {
  ASSERT_EQ(run({"folders"}).status, 0);
  // Opening the stream truncates the file, so this replaces the profile list that the first run
  // wrote.
  std::ofstream(profiles_ / "profiles.json") << "{ not json";
  Result r = run({"folders"});
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(r.err, HasSubstr("cannot log on"));
  // The message must not quote the contents of the profile file.
  EXPECT_THAT(r.err, Not(HasSubstr("{ not json")));
}

TEST_F(MapitoolTest, ADamagedStoreFileIsAStoreFailure) {
  ASSERT_EQ(run({"folders"}).status, 0);
  // Every file is overwritten, so the test does not depend on how the store files are named.
  for (const auto& entry : std::filesystem::directory_iterator(profiles_ / "stores")) {
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
  }
  for (const auto& entry : std::filesystem::directory_iterator(profiles_ / "stores")) {
    std::string name = entry.path().filename().string();
    // These are the suffixes of SQLite's write-ahead log and shared-memory files. Without them,
    // the damaged main file is all that the next run has to open.
    if (name.ends_with("-wal") || name.ends_with("-shm")) std::filesystem::remove(entry.path());
  }
  Result r = run({"items", "Personal Folders\\Calendar"});
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(r.err, HasSubstr("MAPI_E_CORRUPT_STORE: the store file is damaged"));
}

TEST_F(MapitoolTest, EveryCommandHasHelpWithExamples) {
  // The empty string stands for the tool's own help, called with --help alone; the last check then
  // looks just for "mapitool ".
  for (std::string command : {"", "folders", "items", "dump", "mkfolder", "create"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args;
    if (!command.empty()) args.push_back(command);
    args.push_back("--help");
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Examples:"));
    EXPECT_THAT(r.out, HasSubstr("mapitool " + command));
  }
}

}  // namespace
