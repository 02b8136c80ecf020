// fields, recognize, export, import and list: the commands that go through
// the converter.
#include "commands.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "koldra/record_json.h"
#include "koldra/reports.h"
#include "mapi/profile.h"

namespace koldra::cli {
namespace {

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  // Only the pointer to the label is kept, so the text must outlive the bar; the callers pass
  // string literals.
  Progress(const GlobalOptions& g, const char* what)
      : on_(!g.quiet && !g.noProgress && isatty(STDERR_FILENO)), what_(what) {}
  ~Progress() { finish(); }
  void show(int percent) {
    if (!on_ || percent == last_) return;
    last_ = percent = std::clamp(percent, 0, 100);
    // Integer division rounds down: 37 percent fills 14 of 40 cells and 99 percent fills 39, so
    // the bar is full only at 100.
    const int filled = percent * kWidth / 100;
    // The carriage return redraws the bar in place. Each drawing has the same width, so it covers
    // the previous one completely.
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", what_, std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(kWidth - filled), ' ').c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
  }
  // Ends the bar's line so that a message after it starts on a line of its own. Clearing drawn_
  // makes a second call, such as the destructor's, do nothing, and a later show with a new
  // percentage starts a fresh bar.
  void finish() {
    if (drawn_) std::fprintf(stderr, "\n");
    drawn_ = false;
  }

 private:
  static constexpr int kWidth = 40;
  bool on_;
  const char* what_;
  int last_ = -1;
  bool drawn_ = false;
};

// What every command does first: the profile directory and the box handler.
void prepare(const GlobalOptions& g) {
  if (!g.profileDir.empty()) mapi::SetProfileDirectory(std::filesystem::path(g.profileDir));
  BoxAnswer answer = BoxAnswer::kIgnore;
  parseBoxAnswer(g.boxAnswer, &answer);
  installBoxHandler(answer, g.quiet);
}

// Starts a conversion; on failure says why and gives the exit status.
std::unique_ptr<Conversion> begin(const GlobalOptions& g, int* exitCode) {
  prepare(g);
  ConversionOptions options;
  options.modulePath = g.modulePath;
  // Uses the same condition as folderText, so the converter is told to expect an id exactly when
  // it is handed one.
  options.folderById = !g.folderId.empty();
  Status status;
  std::unique_ptr<Conversion> c = Conversion::start(options, &status);
  if (!c) {
    complain(status.message);
    *exitCode = kExitFailed;
  }
  return c;
}

// The folder text handed to the converter: the entry id when one is given.
std::string folderText(const GlobalOptions& g, const std::string& folder) {
  // Messages still print the folder argument, even when the id replaces it here.
  return g.folderId.empty() ? folder : g.folderId;
}


}  // namespace

// Summaries of successful runs go through here too. Standard output therefore carries only the
// command's data and can be piped.
void complain(const std::string& message) { std::fprintf(stderr, "koldra: %s\n", message.c_str()); }

int runFields(const GlobalOptions& g) {
  int rc = kExitOk;
  std::unique_ptr<Conversion> c = begin(g, &rc);
  if (!c) return rc;
  for (const FormatInfo& f : c->formats()) {
    std::printf("format: %s, creator '%s', type '%s'\n", f.name.c_str(), f.creator.c_str(), f.type.c_str());
  }
  Status status;
  const std::string description = c->description(&status);
  // A missing description is shown in parentheses and the command goes on, whereas a failed field
  // map ends it. The temporary string lives until printf returns, so its c_str stays valid.
  std::printf("description: %s\n", status.ok() ? description.c_str() : ("(" + status.message + ")").c_str());
  status = c->readFieldMap(kDefaultFolder);
  if (!status.ok()) {
    complain(status.message);
    return kExitFailed;
  }
  std::printf("\n%-5s %-7s %-4s %-4s %-8s %-24s %s\n", "index", "fieldId", "type", "key", "internal", "stream key",
              "name");
  for (const FieldInfo& f : c->fieldMap()) {
    std::printf("%-5d %-7d %-4d %-4s %-8s %-24s %s\n", f.index, f.fieldId, f.dataType, f.isKey ? "yes" : "",
                f.isInternal ? "yes" : "", f.fieldId == kFieldIdExceptionBlock ? "exceptions" : keyOf(f.fieldId).c_str(),
                f.name.c_str());
  }
  c->close();
  return kExitOk;
}

int runRecognize(const GlobalOptions& g, const std::string& folder) {
  int rc = kExitOk;
  std::unique_ptr<Conversion> c = begin(g, &rc);
  if (!c) return rc;
  bool recognised = false;
  std::string code;
  const Status status = c->recognize(folderText(g, folder), &recognised, &code);
  if (!status.ok()) {
    complain(status.message);
    return kExitFailed;
  }
  if (recognised) {
    std::printf("%s: recognised, format '%s'\n", folder.c_str(), code.c_str());
    return kExitOk;
  }
  // A folder that is not recognised is a valid answer, so it goes to standard output with
  // kExitRefused; kExitFailed is kept for a check that could not be made.
  std::printf("%s: not recognised (405: %s)\n", folder.c_str(), resultMeaning(kFaeNotRecognised).c_str());
  return kExitRefused;
}

// Runs the export, handing each appointment's JSON to emit.
static int exportEach(const GlobalOptions& g, const std::string& folder,
                      const std::function<void(const Appointment&, const Json&)>& emit, int* count) {
  // The count is written only once the folder is open, so callers initialise it themselves.
  // Appointments are emitted as they arrive, which means a failure midway comes after earlier ones
  // have already reached emit.
  int rc = kExitOk;
  std::unique_ptr<Conversion> c = begin(g, &rc);
  if (!c) return rc;
  Status status = c->openExport(folderText(g, folder));
  if (!status.ok()) {
    complain(status.message);
    return kExitFailed;
  }
  Progress progress(g, "export");
  Appointment a;
  int percent = 0;
  *count = 0;
  for (;;) {
    const Conversion::Next next = c->nextAppointment(&a, &percent, &status);
    // Drawn before the result is examined, so the percentage delivered with the end or a failure
    // is shown as well.
    progress.show(percent);
    if (next == Conversion::Next::kEnd) break;
    if (next == Conversion::Next::kFailed) {
      progress.finish();
      complain(status.message);
      c->close();
      return kExitFailed;
    }
    emit(a, appointmentToJson(a, c->fieldMap()));
    // Counts each emitted appointment, including those the callback chooses to drop; runList
    // relies on this for its total.
    ++*count;
  }
  progress.finish();
  c->close();
  return kExitOk;
}

int runExport(const GlobalOptions& g, const std::string& folder, const std::string& outFile) {
  std::ofstream file;
  if (!outFile.empty()) {
    // Opened before the conversion starts, so a path that cannot be written is refused without
    // touching the converter.
    file.open(outFile, std::ios::binary | std::ios::trunc);
    if (!file) {
      complain("cannot write " + outFile);
      return kExitFailed;
    }
  }
  std::ostream& out = outFile.empty() ? std::cout : file;
  int count = 0;
  const int rc = exportEach(
      g, folder,
      [&](const Appointment&, const Json& j) {
        // Indent -1 puts each appointment on one line, the form runImport reads back. The replace
        // handler substitutes invalid UTF-8, where the default handler would throw and end the
        // export.
        out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
      },
      &count);
  out.flush();
  if (rc == kExitOk && !g.quiet) complain("exported " + std::to_string(count) + " appointments");
  return rc;
}

int runImport(const GlobalOptions& g, const std::string& folder, const std::string& inFile, ImportMode mode) {
  std::ifstream file;
  if (!inFile.empty()) {
    file.open(inFile, std::ios::binary);
    if (!file) {
      complain("cannot read " + inFile + " (check the path given with -i)");
      return kExitUsage;
    }
  }
  std::istream& in = inFile.empty() ? std::cin : file;
  std::vector<std::string> lines;
  // All input is read before the converter starts, because the progress percentage needs the total
  // number of lines.
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));

  int rc = kExitOk;
  std::unique_ptr<Conversion> c = begin(g, &rc);
  if (!c) return rc;
  Status status = c->openImport(folderText(g, folder), mode);
  if (!status.ok()) {
    complain(status.message);
    return kExitFailed;
  }
  const std::string source = inFile.empty() ? "<stdin>" : inFile;
  Progress progress(g, "import");
  int records = 0, refused = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // With 8 lines, index 3 gives 37 percent. The loop body never runs for empty input, so the
    // divisor is not zero, and 100 is left for the call after the loop.
    progress.show(static_cast<int>(i * 100 / lines.size()));
    const std::string& line = lines[i];
    // Blank lines, including the lone carriage return of a CRLF file, are not counted as records,
    // but they still advance the line number used in messages.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ++records;
    const std::string where = source + ":" + std::to_string(i + 1) + ": ";
    Appointment a;
    try {
      // Text that cannot be parsed or mapped costs only its own record, and the loop goes on. A
      // failure from putAppointment below stops the import, leaving later lines unprocessed.
      a = jsonToAppointment(Json::parse(line), c->fieldMap());
    } catch (const Json::parse_error& e) {
      progress.finish();
      complain(where + "bad JSON (" + std::string(e.what()) + "); record not imported");
      ++refused;
      continue;
    } catch (const MappingError& e) {
      progress.finish();
      complain(where + (e.field.empty() ? "" : "field \"" + e.field + "\": ") + e.what() + "; record not imported");
      ++refused;
      continue;
    }
    status = c->putAppointment(a);
    if (!status.ok()) {
      progress.finish();
      complain(where + status.message + "; the import stops here");
      c->close();
      return kExitFailed;
    }
  }
  progress.show(100);
  progress.finish();
  c->close();
  // Quiet hides the summary only when nothing was refused. With 10 records and 2 refused it reads
  // "imported 8 of 10 records, 2 refused".
  if (!g.quiet || refused > 0) {
    complain("imported " + std::to_string(records - refused) + " of " + std::to_string(records) + " records" +
             (refused > 0 ? ", " + std::to_string(refused) + " refused" : std::string()));
  }
  return refused > 0 ? kExitRefused : kExitOk;
}

namespace {

std::string text(const Json& o, const char* key) {
  const auto it = o.find(key);
  // An absent key and a value that is not a string both give an empty text, so callers can compare
  // and cut the result without checking.
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "weekly M-W----, every 2, until 2027-06-30, 3 exceptions".
std::string recurrenceSummary(const Json& o) {
  const auto r = o.find("repeat");
  if (r == o.end() || !r->is_object()) return "";
  static const char* kinds[] = {"?",       "daily", "weekly",  "monthly", "monthly", "yearly",
                                "?",       "yearly", "?",      "monthly", "yearly"};
  const int kind = r->value("patternKind", 0);
  std::string s = kind >= 0 && kind <= 10 ? kinds[kind] : "?";
  if (kind == 2) s += " " + r->value("weekDays", std::string());
  if (kind == 3) {
    const std::string days = r->value("monthDays", std::string());
    std::string marked;
    // Each position stands for a day of the month, and a letter marks it as chosen while '-' sorts
    // below 'A'. Letters at indexes 0 and 14 give "day 1,15".
    for (std::size_t i = 0; i < days.size(); ++i) {
      if (days[i] >= 'A') marked += (marked.empty() ? "" : ",") + std::to_string(i + 1);
    }
    s += " day " + marked;
  }
  if (kind == 4 || kind == 7 || kind == 9 || kind == 10) s += " n-th weekday";
  if (kind == 5) s += " " + std::to_string(r->value("monthDay", 0)) + "." + std::to_string(r->value("month", 0)) + ".";
  const int interval = r->value("interval", 1);
  if (interval > 1) s += ", every " + std::to_string(interval);
  // The type is tested first because get would throw on a value that is not a string. The end
  // count is shown only when there is no end date.
  if (r->contains("endDate") && (*r)["endDate"].is_string()) s += ", until " + (*r)["endDate"].get<std::string>();
  else if (r->value("endCount", 0) > 0) s += ", " + std::to_string(r->value("endCount", 0)) + " times";
  if (const auto ex = o.find("exceptions"); ex != o.end() && ex->is_array() && !ex->empty()) {
    s += ", " + std::to_string(ex->size()) + " exception" + (ex->size() > 1 ? "s" : "");
  }
  return s;
}

// Cuts a UTF-8 text to at most n characters for a table column.
std::string column(const std::string& s, std::size_t n) {
  // Padding is done here because printf widths count bytes. "Café" has 5 bytes but 4 characters,
  // so a width of 6 adds two spaces.
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size() && chars < n; ++chars) {
    std::size_t len = 1;
    // The lead byte tells the length of the sequence, so a character is never split. If the text
    // ends inside a sequence, substr takes what is left and the loop ends.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    out += s.substr(i, len);
    i += len;
  }
  return out + std::string(n > chars ? n - chars : 0, ' ');
}

}  // namespace

int runList(const GlobalOptions& g, const std::string& folder, const std::string& from, const std::string& to) {
  for (const std::string* d : {&from, &to}) {
    int y, m, day;
    char tail;
    // The extra %c must fail to match, which rejects trailing text, and the length of 10 rejects
    // "2027-6-30". The filter below compares dates as strings, which works only with zero-padded
    // fields. An empty bound means no limit.
    if (!d->empty() && (std::sscanf(d->c_str(), "%4d-%2d-%2d%c", &y, &m, &day, &tail) != 3 || d->size() != 10)) {
      complain("\"" + *d + "\" is not a date of the form YYYY-MM-DD");
      return kExitUsage;
    }
  }
  std::vector<Json> rows;
  int count = 0;
  const int rc = exportEach(
      g, folder,
      [&](const Appointment&, const Json& j) {
        const std::string start = text(j, "startDate");
        std::string last = start;
        if (const auto r = j.find("repeat"); r != j.end() && r->is_object()) {
          // A series without an end date, even one limited by a count, is treated as running to
          // 9999-12-31. One from 2027-01-04 to 2027-06-30 is kept for a from date of 2027-03-01
          // and dropped for 2027-07-01.
          last = (*r).contains("endDate") && (*r)["endDate"].is_string() ? (*r)["endDate"].get<std::string>()
                                                                          : std::string("9999-12-31");
        }
        if (!to.empty() && start > to) return;
        if (!from.empty() && last < from) return;
        rows.push_back(j);
      },
      &count);
  // Rows gathered before a failure are discarded, so no partial table is printed.
  if (rc != kExitOk) return rc;
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    // Date and time joined sort in time order. An entry without a start time comes first on its
    // day, and equal keys keep their export order.
    return text(a, "startDate") + text(a, "startTime") < text(b, "startDate") + text(b, "startTime");
  });
  std::printf("%-10s  %-11s  %s  %s  %s\n", "date", "time", column("subject", 32).c_str(),
              column("location", 20).c_str(), "repeats");
  for (const Json& j : rows) {
    const bool allDay = j.value("allDay", false);
    const std::string time =
        allDay ? "all day" : text(j, "startTime").substr(0, 5) + "-" + text(j, "endTime").substr(0, 5);
    std::printf("%-10s  %-11s  %s  %s  %s\n", text(j, "startDate").c_str(), time.c_str(),
                column(text(j, "subject"), 32).c_str(), column(text(j, "location"), 20).c_str(),
                recurrenceSummary(j).c_str());
  }
  // Flushed so that the table is written before the count goes to standard error.
  std::fflush(stdout);
  if (!g.quiet) complain(std::to_string(rows.size()) + " of " + std::to_string(count) + " appointments shown");
  return kExitOk;
}

}  // namespace koldra::cli
