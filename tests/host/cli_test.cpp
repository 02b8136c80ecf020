// The koldra commands end to end, each run as its own process on a profile
// directory of the test's own: the main job's round trip, the import modes,
// malformed files, the failures that end with exit status 3, the converter's
// reports and boxes in words, and a folder named by entry id.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Drives the koldra program through a shell and judges it by its exit status, its two output
// streams and the files it leaves. The fixture gives each test a directory of its own, and
// koldra() sends the output to files there and reads them back into an Outcome. Successive
// commands share the profile in that directory, so the order of calls within a test matters. A
// status of -1 means that the shell did not end normally.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A file that is missing gives an empty string just as an empty one does, so a failed command
// shows up in the text comparisons, not here.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Counts line ends, so a last line without one is not counted. As export writes one record per
// line, the result is the number of exported appointments.
int lineCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class KoldraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("koldra-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id and test name may have left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Only the name is set; the directory is not created here, so a test starts without any
    // profile unless it prepares one. The environment variables set next are inherited by each
    // koldra process.
    profile = dir / "profile";
    ::setenv("PNAPPT_CODEPAGE", "1252", 1);
    ::setenv("PNAPPT_REGISTRY", (dir / "registry.reg").c_str(), 1);
  }
  // Runs after a failed ASSERT as well, so the output files are gone by then; this is why many
  // checks print the output in their message.
  void TearDown() override { fs::remove_all(dir); }

  // Runs koldra with the arguments (shell words) on this test's profile.
  Outcome koldra(const std::string& args, const fs::path& profileDir = {}) {
    // Each run overwrites the same two files, so both are read into the Outcome before the next
    // command. The args go to the shell as they are, and tests must quote paths themselves.
    const fs::path out = dir / "stdout", err = dir / "stderr";
    // The time limit keeps a hanging command from stopping the whole suite.
    const std::string cmd = std::string("timeout 120 '") + KOLDRA_BIN + "' --no-progress --profile-dir '" +
                            (profileDir.empty() ? profile : profileDir).string() + "' " + args + " </dev/null >'" +
                            out.string() + "' 2>'" + err.string() + "'";
    Outcome r;
    const int raw = std::system(cmd.c_str());
    // When the time limit strikes, timeout itself exits with 124, so a hanging command shows up as
    // status 124 and not as -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // The example is read from the source tree, while file() names a path in the test's own
  // directory.
  std::string example() const { return std::string(PNAPPT_SOURCE) + "/examples/calendar.jsonl"; }
  std::string file(const char* name) const { return (dir / name).string(); }

  fs::path dir, profile;
};

TEST_F(KoldraTest, RoundTripDiffersOnlyByDesignAndASecondRoundIsExact) {
  ASSERT_EQ(koldra("import -i '" + example() + "' --mode replace").status, 0);
  Outcome exported = koldra("export -o '" + file("first.jsonl") + "'");
  ASSERT_EQ(exported.status, 0) << exported.err;

  const Outcome compared = koldra("compare '" + example() + "' '" + file("first.jsonl") + "'");
  // Status 0 does not mean that the files are equal: differences by design are listed, and only
  // unexpected ones must number zero.
  EXPECT_EQ(compared.status, 0) << compared.out;
  EXPECT_NE(compared.out.find("imported but not exported"), std::string::npos) << compared.out;
  EXPECT_NE(compared.out.find("a modified occurrence comes back as a deleted date plus an appointment of its own"),
            std::string::npos);
  EXPECT_NE(compared.out.find("0 unexpected differences"), std::string::npos) << compared.out;

  // The second round needs an empty profile, or the appointments of the first import would appear
  // in the export again. Its input has already been through the converter once, so nothing more
  // may change and the files must match byte for byte.
  const fs::path second = dir / "second-profile";
  ASSERT_EQ(koldra("import -i '" + file("first.jsonl") + "'", second).status, 0);
  ASSERT_EQ(koldra("export -o '" + file("second.jsonl") + "'", second).status, 0);
  EXPECT_EQ(slurp(dir / "second.jsonl"), slurp(dir / "first.jsonl"));
}

// The steps build on each other: the calendar holds 1 appointment after the first import, 2 after
// add, still 2 after skip and 1 after replace. The subject has letters beyond ASCII, so matching
// equal appointments is tested on such text too.
TEST_F(KoldraTest, ImportModesAddSkipAndReplace) {
  write(dir / "one.jsonl",
        R"({"subject":"Hammaslääkäri","startDate":"2027-01-12","startTime":"14:00:00","endTime":"14:45:00"})"
        "\n");
  const std::string in = "import -i '" + file("one.jsonl") + "'";
  // Runs a fresh export at each call, so it counts what is stored at that moment.
  auto calendarCount = [&] { return lineCount(koldra("export").out); };

  ASSERT_EQ(koldra(in).status, 0);
  ASSERT_EQ(koldra(in + " --mode add").status, 0);
  EXPECT_EQ(calendarCount(), 2);  // add: a duplicate

  ASSERT_EQ(koldra(in + " --mode skip").status, 0);
  EXPECT_EQ(calendarCount(), 2);  // skip: an equal one exists

  ASSERT_EQ(koldra(in + " --mode replace").status, 0);
  EXPECT_EQ(calendarCount(), 1);  // replace: both equal ones went to Deleted Items
  const Outcome folders = koldra("folders");
  // The text includes the column padding, so a change to the layout of the folders command must be
  // made here as well.
  EXPECT_NE(folders.out.find("Deleted Items                           IPF.Note                2 items"),
            std::string::npos)
      << folders.out;
}

TEST_F(KoldraTest, MalformedLinesAreRefusedWithTheirLineNumbersAndTheRestSaved) {
  write(dir / "mixed.jsonl",
        R"({"subject":"Hyvä 1","startDate":"2027-01-04","startTime":"09:00:00"})" "\n"
        R"({"subject":"rikki","startDate":)" "\n"
        R"({"subject":7,"startDate":"2027-01-05"})" "\n"
        R"({"subject":"x","startDate":"2027-01-06","colour":"red"})" "\n"
        "\n"
        R"({"subject":"x","startDate":"2027-02-29"})" "\n"
        R"({"subject":"Ωmega","startDate":"2027-01-07"})" "\n"
        R"({"subject":"Hyvä 2","startDate":"2027-01-08","startTime":"10:00:00"})" "\n");
  const Outcome r = koldra("import -i '" + file("mixed.jsonl") + "'");
  // Status 1 stands for an import that ran but refused records, as opposed to 3 for a command that
  // could not do its work.
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string f = file("mixed.jsonl");
  for (const std::string& expected :
       {f + ":2: bad JSON", f + ":3: field \"subject\": expected a text", f + ":4: field \"colour\": unknown field",
        f + ":6: field \"startDate\": impossible date 2027-02-29",
        f + ":7: field \"subject\": the character U+03A9 cannot be written"}) {
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
  }
  EXPECT_NE(r.err.find("imported 2 of 7 records, 5 refused"), std::string::npos) << r.err;
  const std::string out = koldra("export").out;
  // The two good records stand first and last, so this also shows that the import carried on after
  // the bad lines.
  EXPECT_EQ(lineCount(out), 2);
  EXPECT_NE(out.find("Hyvä 1"), std::string::npos);
  EXPECT_NE(out.find("Hyvä 2"), std::string::npos);
}

// Failures that end the command with exit status 3, and what they say.
TEST_F(KoldraTest, FailuresExitThreeNamingTheCause) {
  ASSERT_EQ(koldra("folders").status, 0);  // makes the default profile and store
  // A real shared library without the converter's exports, so loading succeeds and the check of
  // the exports is what fails. It must lie in the same directory as the koldra program.
  const std::string win32 = (fs::path(KOLDRA_BIN).parent_path() / "libwin32.so").string();

  Outcome r = koldra("export 'Personal Folders\\Kalenteri'");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("\"Personal Folders\\Kalenteri\" was not found"), std::string::npos) << r.err;

  r = koldra("export --module /nonexistent/PNAppt.fae");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("/nonexistent/PNAppt.fae does not exist"), std::string::npos) << r.err;

  r = koldra("--module '" + win32 + "' export");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("is not a converter module: it lacks the exports GETFORMATSFAE"), std::string::npos) << r.err;

  r = koldra("export 'Other Folders\\Calendar'");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("no store named \"Other Folders\""), std::string::npos) << r.err;

  // A damaged store file: the converter's report arrives in words.
  for (const auto& entry : fs::recursive_directory_iterator(profile / "stores")) {
    // Overwrites every store file with text that is no store. This has to be the last case,
    // because the profile is of no use afterwards.
    if (entry.is_regular_file()) write(entry.path(), std::string(8192, 'x'));
  }
  r = koldra("export");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("the store \"Personal Folders\" cannot be opened"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("converter report: result 350 (a MAPI call failed), class 3, detail 0x"), std::string::npos)
      << r.err;
  // The source name and line come from the converter's own report, so this text must follow if the
  // reported position changes. The detail code above is matched only up to its 0x prefix.
  EXPECT_NE(r.err.find("in VESAPPT line 336"), std::string::npos) << r.err;
}

TEST_F(KoldraTest, AProfileThatCannotBeReadShowsTheConvertersBox) {
  // No command has run yet, so the profile directory has to be made by hand before the broken file
  // can be put in it.
  fs::create_directories(profile);
  write(profile / "profiles.json", "{ not json");
  const Outcome r = koldra("import -i '" + example() + "'");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("box \"Quorvane Error\": Could Not Find Requested Folder"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the profile file in"), std::string::npos) << r.err;
}

TEST_F(KoldraTest, AFolderNamedByEntryIdGoesThroughTheStoreHelper) {
  const Outcome folders = koldra("folders --ids");
  ASSERT_EQ(folders.status, 0);
  const std::size_t calendar = folders.out.find("Personal Folders\\Calendar");
  ASSERT_NE(calendar, std::string::npos);
  // The search starts at the Calendar entry so that it finds that folder's id and not one listed
  // earlier.
  const std::size_t idAt = folders.out.find("id ", calendar);
  ASSERT_NE(idAt, std::string::npos);
  // Takes the text after the three characters of "id " up to the end of the line.
  const std::string id = folders.out.substr(idAt + 3, folders.out.find('\n', idAt) - idAt - 3);

  write(dir / "one.jsonl", R"({"subject":"Kampaaja","startDate":"2027-02-03","startTime":"16:30:00"})" "\n");
  // The option stands before the command here and after it in the next call, so both positions are
  // covered.
  ASSERT_EQ(koldra("--folder-id " + id + " import -i '" + file("one.jsonl") + "'").status, 0);
  ASSERT_EQ(koldra("import -i '" + file("one.jsonl") + "' --folder-id " + id + " --mode replace").status, 0);
  const Outcome exported = koldra("export --folder-id " + id);
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(lineCount(exported.out), 1);
  EXPECT_NE(exported.out.find("Kampaaja"), std::string::npos);
  // The replace import moved the one equal appointment out of the calendar, so Deleted Items holds
  // exactly 1.
  EXPECT_NE(koldra("folders").out.find("Deleted Items                           IPF.Note                1 items"),
            std::string::npos);

  // The id is well-formed hexadecimal that matches no folder, so the lookup is what fails.
  const Outcome bad = koldra("export --folder-id 00FF");
  EXPECT_EQ(bad.status, 3);
  EXPECT_NE(bad.err.find("no folder has the entry id 00FF"), std::string::npos) << bad.err;
}

TEST_F(KoldraTest, FieldsListAndUsage) {
  const Outcome fields = koldra("fields");
  EXPECT_EQ(fields.status, 0);
  EXPECT_NE(fields.out.find("NX Ves Appointments"), std::string::npos);
  EXPECT_NE(fields.out.find("subject                  Aihe"), std::string::npos) << fields.out;

  ASSERT_EQ(koldra("import -i '" + example() + "'").status, 0);
  const Outcome list = koldra("list --from 2027-01-01 --to 2027-01-31");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("Tiimipalaveri"), std::string::npos) << list.out;
  // The pattern has seven day positions; here the first and third are set and the others are
  // dashes.
  EXPECT_NE(list.out.find("weekly M-W----"), std::string::npos) << list.out;
  // An appointment outside the asked dates must be absent, which shows that the range really
  // filters.
  EXPECT_EQ(list.out.find("Juhannusaatto"), std::string::npos);

  // The store's own calendar carries no recognition property of this converter.
  const Outcome recognised = koldra("recognize 'Personal Folders\\Calendar'");
  // Not being recognised is a valid answer and gives status 1, while a folder that does not exist
  // is a failure and gives 3.
  EXPECT_EQ(recognised.status, 1);
  EXPECT_NE(recognised.out.find("not recognised (405"), std::string::npos) << recognised.out;
  const Outcome missing = koldra("recognize 'Personal Folders\\Nope'");
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.err.find("\"Personal Folders\\Nope\" was not found"), std::string::npos) << missing.err;

  // Usage errors have a status of their own, 2: an unknown mode, a date not written as
  // year-month-day, and no command at all.
  EXPECT_EQ(koldra("import --mode sometimes").status, 2);
  EXPECT_EQ(koldra("list --from 1.1.2027").status, 2);
  EXPECT_EQ(koldra("").status, 2);
}

}  // namespace
