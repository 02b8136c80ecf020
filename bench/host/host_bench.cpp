// The host's own cost: 100,000 appointments exported and imported through
// libkoldra (JSON Lines, code-page conversion, the record assembly) against
// the same records driven straight through the entry points, in one run.
// Counters: direct_s and koldra_s (seconds of each path), host_s (the host's
// own work alone, timed without the converter: JSON and code pages for the
// same records), host_share = host_s / koldra_s, and difference_share =
// (koldra_s - direct_s) / koldra_s, which says the same but carries the
// noise of the store's timings.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "koldra/conversion.h"
#include "koldra/record_json.h"
#include "mapi/profile.h"
#include "win32/hosting.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCount = 100000;

// One realistic line: mostly single appointments, every twentieth a weekly series.
std::string line(int i) {
  const int day = i % 28 + 1, month = i / 28 % 12 + 1, year = 2027 + i / 336 % 4, hour = 8 + i % 9;
  char date[16], start[16], end[16], reminder[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
  std::snprintf(start, sizeof start, "%02d:00:00", hour);
  std::snprintf(end, sizeof end, "%02d:45:00", hour);
  std::snprintf(reminder, sizeof reminder, "%02d:45:00", hour - 1);
  std::string s = "{";
  if (i % 20 == 0) {
    s += R"("repeat":{"startDate":")" + std::string(date) + R"(","patternKind":2,"interval":1,"weekDays":"M-W----"},)";
  }
  s += R"("subject":"Työpalaveri )" + std::to_string(i) + R"(","location":"Neuvotteluhuone Sauna",)"
       R"("description":"Käydään läpi viikon asiat.\r\nMuistio jaetaan jälkikäteen.","allDay":false,)"
       R"("startDate":")" + date + R"(","startTime":")" + start + R"(","endDate":")" + date + R"(","endTime":")" + end +
       R"(","priority":"Normaali","reminderDate":")" + date + R"(","reminderTime":")" + reminder +
       R"(","reminderOn":true,"showTimeAs":{"code":2,"text":"Varattu"},"private":false,"sensitivity":"Normaali",)"
       R"("categories":["Työ","Palaverit"]})";
  return s;
}

fs::path freshProfile(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("koldra-bench-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  mapi::SetProfileDirectory(dir);
  return dir;
}

std::unique_ptr<koldra::Conversion> startConversion() {
  koldra::Status status;
  auto c = koldra::Conversion::start({}, &status);
  if (!c) std::fprintf(stderr, "cannot start: %s\n", status.message.c_str());
  return c;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One run's seconds as counters: direct (entry points driven directly), koldra
// (the same through libkoldra, also the iteration's time) and host (the host's
// own work alone), with the shares and koldra's records per second.
void reportTimes(benchmark::State& state, double direct, double koldra, double host, int records) {
  state.SetIterationTime(koldra);
  state.counters["direct_s"] = direct;
  state.counters["koldra_s"] = koldra;
  state.counters["host_s"] = host;
  state.counters["host_share"] = host / koldra;
  state.counters["difference_share"] = (koldra - direct) / koldra;
  state.counters["koldra_rec_per_s"] = records / koldra;
}

// ---- Direct import: pre-built FieldValue records through putRecordFAE ------

struct DirectRecord {
  std::vector<FieldValue> values;
  std::vector<std::vector<std::uint8_t>> bytes;
  std::size_t cursor = 0;
};
DirectRecord* g_record = nullptr;

std::int16_t PNAPPT_CALL directSource(FieldValue** answer, std::int16_t index, std::int16_t sub, std::int16_t) {
  DirectRecord* r = g_record;
  if (index == 0) {
    // The prologue asked for these by number; the iteration has nothing more.
    return kHostNoField;
  }
  for (FieldValue& v : r->values) {
    if (v.index == index && v.sub == sub) {
      *answer = &v;
      return kHostFieldOk;
    }
  }
  return kHostNoField;
}

std::vector<DirectRecord> directRecords(const std::vector<koldra::Appointment>& all, const koldra::FieldMap& map) {
  std::vector<DirectRecord> out;
  out.reserve(all.size());
  for (const koldra::Appointment& a : all) {
    DirectRecord r;
    r.bytes.reserve(a.fields.size());
    for (const koldra::FieldData& f : a.fields) {
      const koldra::FieldInfo* info = koldra::findById(map, f.fieldId);
      r.bytes.push_back(f.bytes);
      FieldValue v{};
      v.index = info->index;
      v.fieldId = info->fieldId;
      v.dataType = info->dataType;
      v.present = 1;
      v.length = static_cast<std::int32_t>(f.bytes.size());
      v.data = r.bytes.back().data();
      r.values.push_back(v);
    }
    out.push_back(std::move(r));
  }
  return out;
}

void BM_Import(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < kCount; ++i) lines.push_back(line(i));
  for (auto _ : state) {
    // Direct: the records are made before the clock starts.
    const fs::path direct = freshProfile("import-direct");
    auto c = startConversion();
    if (!c || !c->openImport("Personal Folders\\Calendar", koldra::ImportMode::kAdd).ok()) return;
    std::vector<koldra::Appointment> appointments;
    for (const std::string& l : lines) appointments.push_back(koldra::jsonToAppointment(koldra::Json::parse(l), c->fieldMap()));
    std::vector<DirectRecord> records = directRecords(appointments, c->fieldMap());
    const auto t0 = Clock::now();
    for (DirectRecord& r : records) {
      g_record = &r;
      c->entry().putRecord(nullptr, &directSource);
    }
    const auto t1 = Clock::now();
    c->close();
    c.reset();
    fs::remove_all(direct);

    // koldra: the lines as the import command handles them.
    const fs::path host = freshProfile("import-koldra");
    c = startConversion();
    if (!c || !c->openImport("Personal Folders\\Calendar", koldra::ImportMode::kAdd).ok()) return;
    const auto t2 = Clock::now();
    for (const std::string& l : lines) c->putAppointment(koldra::jsonToAppointment(koldra::Json::parse(l), c->fieldMap()));
    const auto t3 = Clock::now();
    c->close();
    c.reset();
    fs::remove_all(host);

    // The host's own work alone: the same lines parsed and mapped.
    koldra::FieldMap map;
    {
      auto m = startConversion();
      m->readFieldMap("Personal Folders\\Calendar");
      map = m->fieldMap();
    }
    const auto t4 = Clock::now();
    std::size_t fields = 0;
    for (const std::string& l : lines) fields += koldra::jsonToAppointment(koldra::Json::parse(l), map).fields.size();
    const auto t5 = Clock::now();
    benchmark::DoNotOptimize(fields);

    reportTimes(state, seconds(t0, t1), seconds(t2, t3), seconds(t4, t5), kCount);
  }
}

// ---- Export ---------------------------------------------------------------

int g_values = 0;
std::int16_t PNAPPT_CALL countingSink(const FieldValue*) {
  ++g_values;
  return 0;
}

void BM_Export(benchmark::State& state) {
  const fs::path dir = freshProfile("export");
  {
    auto c = startConversion();
    if (!c || !c->openImport("Personal Folders\\Calendar", koldra::ImportMode::kAdd).ok()) return;
    for (int i = 0; i < kCount; ++i) c->putAppointment(koldra::jsonToAppointment(koldra::Json::parse(line(i)), c->fieldMap()));
    c->close();
  }
  for (auto _ : state) {
    auto c = startConversion();
    if (!c || !c->openExport("Personal Folders\\Calendar").ok()) return;
    const auto t0 = Clock::now();
    RecordRequest request{};
    request.sink = &countingSink;
    request.requestType = 1;
    int records = 0;
    while (c->entry().getRecord(nullptr, &request) == 0) {
      request.requestType = 2;
      ++records;
    }
    const auto t1 = Clock::now();
    c->close();

    if (!c->openExport("Personal Folders\\Calendar").ok()) return;
    const auto t2 = Clock::now();
    koldra::Appointment a;
    koldra::Status status;
    int percent = 0;
    std::size_t bytes = 0;
    std::vector<koldra::Appointment> kept;
    kept.reserve(kCount);
    while (c->nextAppointment(&a, &percent, &status) == koldra::Conversion::Next::kAppointment) {
      bytes += koldra::appointmentToJson(a, c->fieldMap()).dump().size() + 1;
      kept.push_back(a);
    }
    const auto t3 = Clock::now();
    // The host's own work alone: the same appointments written as JSON again.
    for (const koldra::Appointment& k : kept) bytes += koldra::appointmentToJson(k, c->fieldMap()).dump().size() + 1;
    const auto t4 = Clock::now();
    c->close();
    benchmark::DoNotOptimize(bytes);

    state.counters["records"] = records;
    reportTimes(state, seconds(t0, t1), seconds(t2, t3), seconds(t3, t4), records);
  }
  fs::remove_all(dir);
}

BENCHMARK(BM_Import)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Export)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  win32::setAnsiCodePage(1252);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
