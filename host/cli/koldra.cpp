// koldra: moves appointments between the calendar folder of a MAPI store and
// JSON Lines files through the converter module. The command line only; the
// work is in libkoldra and commands.cpp.
#include <CLI/CLI.hpp>

#include "commands.h"

using namespace koldra::cli;

namespace {

// Options shared by all commands; registered on the main app, which lets its
// subcommands fall through to it, so they work before and after the name.
void addGlobalOptions(CLI::App& app, GlobalOptions& g) {
  // Each option is bound to a field of g by reference, so g must live until parsing is over.
  // Options not given leave the defaults of GlobalOptions in place.
  app.add_option("--profile-dir", g.profileDir, "profile directory of the MAPI layer (else PNAPPT_PROFILE_DIR or ~/.local/share/pnappt)");
  app.add_option("--folder-id", g.folderId, "name the folder by its entry id (hex, see `koldra folders --ids`); opened through the host's store helper");
  app.add_option("--module", g.modulePath, "converter module to load (default: PNAppt.fae beside libkoldra)");
  app.add_option("--box-answer", g.boxAnswer, "answer of an assertion box when no terminal is attached")
      ->check(CLI::IsMember({"abort", "retry", "ignore"}));
  app.add_flag("-q,--quiet", g.quiet, "only errors on standard error");
  app.add_flag("--no-progress", g.noProgress, "no progress bar");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"koldra: the calendar of a MAPI store to and from JSON Lines, through the PNAppt.fae converter"};
  app.footer(
      "Examples:\n"
      "  koldra folders\n"
      "  koldra export -o calendar.jsonl\n"
      "  koldra --profile-dir /tmp/p import -i examples/calendar.jsonl --mode replace\n"
      "  koldra list --from 2027-01-01 --to 2027-03-31\n"
      "Exit status: 0 done, 1 some records refused, 2 usage error, 3 the converter or the store failed.");
  // Exactly one command per run. A bare "koldra" fails in the parser with a message instead of
  // reaching the end of main.
  app.require_subcommand(1);
  app.fallthrough();
  GlobalOptions g;
  addGlobalOptions(app, g);

  // The variables from here on are filled by the parser through references, so they are declared
  // in main and read only after app.parse.
  bool showIds = false;
  CLI::App* folders = app.add_subcommand("folders", "the profile's stores and folder tree with container classes and item counts");
  folders->add_flag("--ids", showIds, "also show each folder's entry id (for --folder-id)");
  folders->footer("Example:\n  koldra folders --ids");

  CLI::App* fields = app.add_subcommand("fields", "the converter's format and its field map, with the record stream's keys");
  fields->footer("Example:\n  koldra fields");

  // Shared by the four commands that take a folder, which works because only one command runs. It
  // needs its value before capture_default_str, which copies the current text into the help.
  std::string folder = kDefaultFolder;
  CLI::App* recognize = app.add_subcommand("recognize", "ask the converter whether it handles a folder");
  // Required here, so the default folder never applies to this command.
  recognize->add_option("FOLDER", folder, "folder path, store name first")->required();
  recognize->footer("Example:\n  koldra recognize \"Personal Folders\\Calendar\"\nExit status 0 when recognised, 1 when not.");

  // Empty stands for standard output, and inFile below follows the same rule for standard input.
  std::string outFile;
  CLI::App* exportCmd = app.add_subcommand("export", "every appointment of the folder as JSON Lines");
  exportCmd->add_option("FOLDER", folder, "folder path")->capture_default_str();
  exportCmd->add_option("-o,--output", outFile, "file to write (default: standard output)");
  exportCmd->footer("Examples:\n  koldra export -o calendar.jsonl\n  koldra export \"Personal Folders\\Calendar\" | head -1");

  std::string inFile;
  // The words allowed by the check below must agree with the mapping to ImportMode after parsing.
  std::string mode = "add";
  CLI::App* importCmd = app.add_subcommand("import", "JSON Lines records into the folder");
  importCmd->add_option("FOLDER", folder, "folder path")->capture_default_str();
  importCmd->add_option("-i,--input", inFile, "file to read (default: standard input)");
  importCmd->add_option("--mode", mode, "add: always; skip: not when an equal appointment (subject and start) exists; replace: equal ones go to Deleted Items")
      ->check(CLI::IsMember({"add", "skip", "replace"}))
      ->capture_default_str();
  importCmd->footer(
      "Examples:\n  koldra import -i examples/calendar.jsonl --mode replace\n  koldra export -o - | koldra import \"Other\\Calendar\"\n"
      "A malformed line is reported with its line number and field and not imported; the rest are. Exit status 1 then.");

  // Both stay empty when the option isn't given and are handed to runList as typed.
  std::string from, to;
  CLI::App* list = app.add_subcommand("list", "a readable table of the folder's appointments");
  list->add_option("FOLDER", folder, "folder path")->capture_default_str();
  list->add_option("--from", from, "first date shown, YYYY-MM-DD");
  list->add_option("--to", to, "last date shown, YYYY-MM-DD");
  list->footer("Example:\n  koldra list --from 2027-01-01 --to 2027-01-31");

  std::string a, b;
  CLI::App* compare = app.add_subcommand("compare", "compare an imported file with its export and name each difference");
  // A missing file is turned down by the parser, so it ends with the usage status before
  // runCompare starts.
  compare->add_option("INPUT", a, "the file that was imported")->required()->check(CLI::ExistingFile);
  compare->add_option("EXPORT", b, "the file that export wrote")->required()->check(CLI::ExistingFile);
  compare->footer(
      "Example:\n  koldra compare examples/calendar.jsonl exported.jsonl\n"
      "Differences that the converter's design makes are named and accepted; any other makes the exit status 1.");

  // With an empty filter CLI11 returns all the registered subcommands; without an argument it
  // would return only those already parsed, none at this point. The loop must come after the last
  // add_subcommand and after each footer, because it appends to them.
  for (CLI::App* sub : app.get_subcommands({})) {
    // An option the subcommand doesn't know is passed up to the main app, which is how "koldra
    // list --quiet" finds the shared flag.
    sub->fallthrough();
    sub->footer(sub->get_footer() +
                "\nShared options, before or after the command name: --profile-dir DIR, --folder-id HEX, "
                "--module PATH, --box-answer abort|retry|ignore, --quiet, --no-progress (see koldra --help).");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help as an exception, with code 0. exit prints the help or the error
    // and returns the code; any code but 0 becomes 2, so the parser's own numbers never mix with
    // the documented statuses.
    const int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }
  // A dash is the usual name for the standard streams. It becomes the empty name here, so the run
  // functions have just one form to handle, and "koldra export -o -" acts like "koldra export".
  if (!outFile.empty() && outFile == "-") outFile.clear();
  if (!inFile.empty() && inFile == "-") inFile.clear();

  if (folders->parsed()) return runFolders(g, showIds);
  if (fields->parsed()) return runFields(g);
  if (recognize->parsed()) return runRecognize(g, folder);
  if (exportCmd->parsed()) return runExport(g, folder, outFile);
  if (importCmd->parsed()) {
    // The check on --mode lets only three words through, so the last branch can only mean "add".
    const koldra::ImportMode m = mode == "replace" ? koldra::ImportMode::kReplace
                                 : mode == "skip"  ? koldra::ImportMode::kSkip
                                                   : koldra::ImportMode::kAdd;
    return runImport(g, folder, inFile, m);
  }
  if (list->parsed()) return runList(g, folder, from, to);
  if (compare->parsed()) return runCompare(g, a, b);
  // Not reached while require_subcommand holds and each command has its branch above; a new
  // command without a branch would end here with status 2.
  return kExitUsage;
}
