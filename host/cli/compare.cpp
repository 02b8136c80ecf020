// koldra compare: an imported file against what export gave back, with every
// difference either named as one that the converter's design makes, or
// reported as unexpected. Records are matched by subject, start date and
// start time; within a record, field by field.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "commands.h"

namespace koldra::cli {
namespace {

using Plain = nlohmann::json;  // keys sorted: comparison ignores key order

// Fields that the import uses and the export never delivers.
const std::set<std::string> kNotExported = {
    "requiredAttendees", "requiredAttendeeIds", "optionalAttendees", "optionalAttendeeIds", "resources",
    "resourceIds", "organizer", "organizerIds", "requiredAttendeeStatus", "optionalAttendeeStatus",
    "resourceStatus", "organizerStatus", "replyDate", "replyTime", "globalObjectId", "timeZone"};

// Text for the fields named in kNotExported. Like the note texts below, it is joined to a field
// name and a colon, so a printed line reads "by design: timeZone: attendees, resources, ...".
constexpr const char* kNotExportedNote = "attendees, resources, the organiser and the meeting fields are imported but not exported";
constexpr const char* kModifiedNote = "a modified occurrence comes back as a deleted date plus an appointment of its own";
// Used for derived records only, where fields that the input never named are to be expected. For
// other records an extra field in the export counts as unexpected.
constexpr const char* kDefaultsNote = "the occurrence's own appointment also carries the fields the import gives every appointment";
constexpr const char* kPastReminderNote = "a reminder in the past is switched off on a single appointment";
constexpr const char* kNoBusyStatusNote = "show-time-as 0 (none) is stored as free and comes back as 3";

// One appointment from either file, with what the comparison finds out about it. Notes gather on
// the expected side; matched is set on the exported side.
struct Record {
  Plain j;
  // Counted from 1 with blank lines included, so it agrees with what an editor shows. A derived
  // record takes the line of the series it came from.
  int line = 0;
  bool derived = false;  // the appointment of a modified occurrence
  std::string origin;    // for a derived record: where it came from
  // Empty means that the record came back equal. A note that starts with "UNEXPECTED" is a real
  // difference, and any other is by design; runCompare tells them apart by that prefix alone, so
  // the wording matters.
  std::vector<std::string> notes;
  bool matched = false;
};

// Appends one Record for each line that isn't blank. The first malformed line ends the load with
// false, since a comparison against half a file would report the rest as missing.
bool load(const std::string& path, std::vector<Record>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    complain("cannot read " + path);
    return false;
  }
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    // A line with only a carriage return is blank too, so files with Windows line ends load the
    // same way. On other lines the JSON parser skips the trailing return as white space.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Record r;
    r.line = n;
    try {
      r.j = Plain::parse(line);
    } catch (const Plain::parse_error& e) {
      complain(path + ":" + std::to_string(n) + ": bad JSON (" + e.what() + ")");
      return false;
    }
    out->push_back(std::move(r));
  }
  return true;
}

// A missing key, a null and a value of another type all give the empty string, so callers can
// build keys and messages without testing first.
std::string str(const Plain& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The separator is a control character, so text can't slip from one part into the next: subject
// "A1" with date "2" stays distinct from subject "A" with date "12".
std::string matchKey(const Plain& j) { return str(j, "subject") + "\x1f" + str(j, "startDate") + "\x1f" + str(j, "startTime"); }

// Local time, in an order from year down to second, so that comparing two such texts as strings
// also compares the moments: "2027-01-05 08:45:00" sorts before "2027-01-05 09:00:00".
std::string nowText() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

// The pattern fields that export always writes, with the value a pattern
// written by hand gets for a field it leaves out.
const std::pair<const char*, Plain> kPatternDefaults[] = {
    {"startDate", nullptr}, {"endDate", nullptr}, {"endCount", 0}, {"patternKind", 0}, {"interval", 0},
    {"hasExceptions", 0},   {"weekDays", ""},     {"monthDays", ""}, {"nthWeekDays", ""}, {"month", 0},
    {"monthDay", 0},        {"weekBits", 0},      {"weekDay", 0},    {"nth", 0},
};

// Fills in a hand-written pattern so that it can equal the full one that export writes. Fields
// already there are kept, and a record whose repeat isn't an object is left alone.
void completePattern(Plain& r) {
  if (!r.contains("repeat") || !r["repeat"].is_object()) return;
  Plain& p = r["repeat"];
  for (const auto& [name, value] : kPatternDefaults) {
    if (!p.contains(name)) p[name] = value;
  }
  // The host sets the flag when it sends entries.
  if (r.contains("exceptions") && r["exceptions"].is_array() && !r["exceptions"].empty()) p["hasExceptions"] = 1;
}

// The input record as the design says export gives it back.
void expectFromInput(Record& r, std::vector<Record>* derived) {
  // Rewrites r in place into the expected export and appends one record to derived for each
  // modified occurrence. A series with two modified dates thus becomes three expected
  // appointments.
  completePattern(r.j);
  std::vector<std::string> dropped;
  // The erase count tells whether the field was there, so the note lists only what this record
  // really lost, in the set's alphabetical order.
  for (const std::string& k : kNotExported) {
    if (r.j.erase(k) > 0) dropped.push_back(k);
  }
  if (!dropped.empty()) {
    std::string list;
    for (const std::string& k : dropped) list += (list.empty() ? "" : ", ") + k;
    r.notes.push_back(list + ": " + kNotExportedNote);
  }
  if (r.j.contains("exceptions") && r.j["exceptions"].is_array()) {
    for (Plain& e : r.j["exceptions"]) {
      if (!e.is_object() || e.value("state", "") != "modified") continue;
      Record d;
      // Copied before the entry is overwritten below. Without date and state, what remains is the
      // occurrence's own appointment, matched later by its own subject, start date and start time.
      d.j = e;
      d.j.erase("date");
      d.j.erase("state");
      d.line = r.line;
      d.derived = true;
      d.origin = "modified occurrence " + str(e, "date") + " of input line " + std::to_string(r.line);
      derived->push_back(std::move(d));
      r.notes.push_back("exceptions " + str(e, "date") + ": " + kModifiedNote);
      // The right-hand side is built in full before the assignment, so the old date can still be
      // read here. Only the date and the new state survive in the series.
      e = Plain{{"date", e["date"]}, {"state", "deleted"}};
    }
  }
}

// Compares one expected record with its exported counterpart.
int compareRecord(Record& want, const Record& got, const std::string& now) {
  // Counts differences, not records: three wrong fields in one appointment add three to the total.
  int unexpected = 0;
  auto report = [&](const std::string& text) {
    want.notes.push_back("UNEXPECTED " + text);
    ++unexpected;
  };
  for (auto it = want.j.begin(); it != want.j.end(); ++it) {
    const auto g = got.j.find(it.key());
    if (g == got.j.end()) {
      report(it.key() + ": missing from the export");
    } else if (*g != it.value()) {
      // Accepted only in one direction, on wanted and off delivered, and only without a repeat
      // pattern. The reminder's date and time are joined in the same form as nowText for the
      // string comparison.
      const bool pastReminder = it.key() == "reminderOn" && it.value() == true && *g == false &&
                                !want.j.contains("repeat") &&
                                str(want.j, "reminderDate") + " " + str(want.j, "reminderTime") < now;
      const bool noneAsFree = it.key() == "showTimeAs" && it.value().is_object() && it.value().value("code", -1) == 0 &&
                              g->is_object() && g->value("code", -1) == 3;
      if (pastReminder) {
        want.notes.push_back("reminderOn: " + std::string(kPastReminderNote));
      } else if (noneAsFree) {
        want.notes.push_back("showTimeAs: " + std::string(kNoBusyStatusNote));
      } else {
        report(it.key() + ": " + it.value().dump() + " came back as " + g->dump());
      }
    }
  }
  // For a derived record the extra fields share a single note instead of one line each.
  std::string extra;
  for (auto it = got.j.begin(); it != got.j.end(); ++it) {
    if (want.j.contains(it.key())) continue;
    if (want.derived) {
      extra += (extra.empty() ? "" : ", ") + it.key();
    } else {
      report(it.key() + ": the export has " + it.value().dump() + ", the input nothing");
    }
  }
  if (!extra.empty()) want.notes.push_back(extra + ": " + kDefaultsNote);
  return unexpected;
}

}  // namespace

int runCompare(const GlobalOptions& g, const std::string& inputPath, const std::string& exportPath) {
  std::vector<Record> input, exported;
  // An unreadable file or bad JSON in either one ends with the usage status, and the second file
  // isn't read when the first fails.
  if (!load(inputPath, &input) || !load(exportPath, &exported)) return kExitUsage;
  std::vector<Record> derived;
  for (Record& r : input) expectFromInput(r, &derived);
  // Added only after the loop above, because growing the vector during it would invalidate the
  // reference in use. The summary's count of expected appointments therefore includes the derived
  // ones.
  for (Record& d : derived) input.push_back(std::move(d));

  // Holds pointers into exported, so that vector must not grow or move from here on. A multimap
  // keeps appointments with the same subject and start apart.
  std::multimap<std::string, Record*> byKey;
  for (Record& r : exported) byKey.emplace(matchKey(r.j), &r);
  // Taken once, so all reminders in a run are judged against the same moment.
  const std::string now = nowText();
  int unexpected = 0, equal = 0, byDesign = 0;
  for (Record& want : input) {
    const auto it = byKey.find(matchKey(want.j));
    if (it == byKey.end()) {
      want.notes.push_back("UNEXPECTED the export has no appointment with this subject and start");
      ++unexpected;
    } else {
      it->second->matched = true;
      unexpected += compareRecord(want, *it->second, now);
      // Each exported record can be used up only once. If the input has two appointments with one
      // key and the export a single one, the second finds nothing and is reported.
      byKey.erase(it);
    }
    const bool anyUnexpected = std::any_of(want.notes.begin(), want.notes.end(),
                                           [](const std::string& n) { return n.rfind("UNEXPECTED", 0) == 0; });
    if (want.notes.empty()) {
      ++equal;
      continue;
    }
    // A record with both kinds of note counts neither as equal nor as by design; only its
    // unexpected differences enter the totals.
    if (!anyUnexpected) ++byDesign;
    std::printf("\"%s\" %s %s (%s):\n", str(want.j, "subject").c_str(), str(want.j, "startDate").c_str(),
                str(want.j, "startTime").c_str(),
                want.derived ? want.origin.c_str() : ("input line " + std::to_string(want.line)).c_str());
    for (const std::string& n : want.notes) {
      std::printf("  %s%s\n", n.rfind("UNEXPECTED", 0) == 0 ? "" : "by design: ", n.c_str());
    }
  }
  // Whatever no expected record claimed is an appointment that the input doesn't explain.
  for (const Record& r : exported) {
    if (r.matched) continue;
    std::printf("UNEXPECTED export line %d (\"%s\" %s) has no counterpart in the input\n", r.line,
                str(r.j, "subject").c_str(), str(r.j, "startDate").c_str());
    ++unexpected;
  }
  // Quiet drops the summary only when nothing unexpected was found; the lines for single records
  // are printed either way.
  if (!g.quiet || unexpected > 0) {
    std::printf("%zu expected appointments, %zu exported: %d equal, %d differ only by design, %d unexpected difference%s\n",
                input.size(), exported.size(), equal, byDesign, unexpected, unexpected == 1 ? "" : "s");
  }
  return unexpected > 0 ? kExitRefused : kExitOk;
}

}  // namespace koldra::cli
