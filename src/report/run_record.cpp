/*
 * Turns a run record into indented JSON and back, and keeps it as a file in a run's folder beside
 * the results it describes. Writing goes from write_run_record, which takes the size and SHA-256
 * of each result file, through run_record_text to the disk; reading goes from read_run_record
 * through parse_run_record. The small helpers come in pairs, one for each direction, so a field
 * added to one side must be added to the other. Numbers that JSON cannot hold are stored as null,
 * and the reading side chooses for each field what null means.
 */
#include "report/run_record.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/errors.h"
#include "report/sha256.h"

namespace bursary {
namespace {

// Written in the order the README describes the fields.
using json = nlohmann::ordered_json;

// A number, or null where JSON has no number for it.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The caller picks the meaning of null: NaN for objectives, bounds, targets and floors, infinity
// for the time limit, 0 for the settings' gap and the amount handed out. A value that is neither
// null nor a number makes get throw, which parse_run_record turns into a ReadError.
double number_of(const json& value, double when_null) {
  return value.is_null() ? when_null : value.get<double>();
}

json file_json(const RecordedFile& file) {
  return {{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}};
}

// The inverse of file_json; at throws on a missing key, so a half-described file is refused
// instead of being filled with defaults.
RecordedFile file_of(const json& value) {
  return {value.at("path").get<std::string>(), value.at("size").get<std::uint64_t>(),
          value.at("sha256").get<std::string>()};
}

json pass_json(const RecordedPass& pass) {
  return {{"status", pass.status},
          {"objective", number(pass.objective)},
          {"best_bound", number(pass.best_bound)},
          {"relative_gap", number(pass.relative_gap)}};
}

// Infinity and NaN are both written as null, so an infinite bound comes back as NaN.
RecordedPass pass_of(const json& value) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {value.at("status").get<std::string>(), number_of(value.at("objective"), nan),
          number_of(value.at("best_bound"), nan), number_of(value.at("relative_gap"), nan)};
}

// A null keeps its place in the list, so the values after it do not shift: [100, null, 50] gives
// 100, NaN, 50.
std::vector<double> numbers_of(const json& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const json& value : values)
    out.push_back(number_of(value, std::numeric_limits<double>::quiet_NaN()));
  return out;
}

json numbers(const std::vector<double>& values) {
  // Made an array from the start, so that an empty list is written as [] and not as null.
  json out = json::array();
  for (const double value : values) out.push_back(number(value));
  return out;
}

}  // namespace

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  // gmtime_r fills this local structure, where gmtime would share a static one between threads.
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string run_record_text(const RunRecord& record) {
  // Starts as an object so that a run without outputs gives {} and not null. Files are keyed by
  // path, so a path listed twice keeps only its last size and digest.
  json outputs = json::object();
  for (const RecordedFile& file : record.outputs)
    outputs[file.path] = {{"size", file.size}, {"sha256", file.sha256}};
  const json document = {
      {"format", record.format},
      {"program", "bursary"},
      {"version", record.version},
      {"finished_at", record.finished_at},
      {"settings",
       {{"relative_gap", number(record.relative_gap)},
        {"time_limit_seconds", number(record.time_limit_seconds)},
        {"cents", record.cents},
        {"programme", record.programme}}},
      {"inputs",
       {{"students", file_json(record.students_file)},
        {"awards", file_json(record.awards_file)},
        {"basic", file_json(record.basic_file)}}},
      {"passes",
       {{"feasibility", pass_json(record.feasibility)}, {"main", pass_json(record.main)}}},
      {"done",
       {{"students", record.students},
        {"awards", record.awards},
        {"handed_out", number(record.handed_out)},
        {"below_target", record.below_target}}},
      {"warnings", record.warnings},
      {"outputs", outputs},
      {"students",
       {{"id_column", record.id_column},
        {"ids", record.student_ids},
        {"targets", numbers(record.targets)},
        {"floors", numbers(record.floors)}}}};
  return document.dump(2) + "\n";
}

// The source only names the record in error messages. JSON errors of both kinds, bad syntax and
// missing or mistyped fields, leave here as ReadError.
RunRecord parse_run_record(std::string_view text, const std::string& source) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    throw ReadError("The run record \"" + source + "\" is not JSON: " + e.what());
  }
  RunRecord record;
  try {
    // The format is checked before any other field, so a record in another format is reported as
    // such and not as one lacking a field. The catch below takes only JSON exceptions.
    record.format = document.at("format").get<int>();
    if (record.format != run_record_format)
      throw ReadError("The run record \"" + source + "\" has format " +
                      std::to_string(record.format) + "; this program reads format " +
                      std::to_string(run_record_format));
    record.version = document.at("version").get<std::string>();
    record.finished_at = document.at("finished_at").get<std::string>();
    const json& settings = document.at("settings");
    record.relative_gap = number_of(settings.at("relative_gap"), 0);
    // An unlimited run has its infinite limit stored as null; reading null as 0 would turn it into
    // a run with no time at all.
    record.time_limit_seconds =
        number_of(settings.at("time_limit_seconds"), std::numeric_limits<double>::infinity());
    record.cents = settings.at("cents").get<bool>();
    record.programme = settings.at("programme").get<std::string>();
    const json& inputs = document.at("inputs");
    record.students_file = file_of(inputs.at("students"));
    record.awards_file = file_of(inputs.at("awards"));
    record.basic_file = file_of(inputs.at("basic"));
    record.feasibility = pass_of(document.at("passes").at("feasibility"));
    record.main = pass_of(document.at("passes").at("main"));
    const json& done = document.at("done");
    record.students = done.at("students").get<long long>();
    record.awards = done.at("awards").get<long long>();
    record.handed_out = number_of(done.at("handed_out"), 0);
    record.below_target = done.at("below_target").get<long long>();
    record.warnings = document.at("warnings").get<std::vector<std::string>>();
    // The ordered JSON type keeps the keys as they stand in the text, so the outputs return in the
    // order they were written.
    for (const auto& [name, file] : document.at("outputs").items())
      record.outputs.push_back(
          {name, file.at("size").get<std::uint64_t>(), file.at("sha256").get<std::string>()});
    const json& students = document.at("students");
    record.id_column = students.at("id_column").get<std::string>();
    record.student_ids = students.at("ids").get<std::vector<std::string>>();
    record.targets = numbers_of(students.at("targets"));
    record.floors = numbers_of(students.at("floors"));
  } catch (const json::exception& e) {
    throw ReadError("The run record \"" + source + "\" lacks a field or has one of the wrong " +
                    "kind: " + e.what());
  }
  return record;
}

// Call this once the result files are complete on disk, since their digests are taken from there.
// The record is taken by value, so the caller's own list of outputs stays as it was.
void write_run_record(RunRecord record, const std::vector<std::string>& result_names,
                      const std::string& folder) {
  record.outputs.clear();
  for (const std::string& name : result_names) {
    // Names are stored relative to the folder. A result that cannot be read throws here, before
    // the record file is opened and truncated.
    const FileDigest digest = file_digest(folder + "/" + name);
    record.outputs.push_back({name, digest.size, digest.sha256});
  }
  const std::string path = folder + "/" + run_record_name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << run_record_text(record);
  // Closing flushes the last bytes, so the check must follow it to catch a full disk; the same
  // check covers a file that could not be opened.
  out.close();
  if (!out) throw WriteError("Cannot write the run record \"" + path + "\"");
}

RunRecord read_run_record(const std::string& folder) {
  const std::string path = folder + "/" + run_record_name;
  // An absent record gets its own error type, so callers can tell it from one that is there but
  // unreadable.
  if (!std::filesystem::exists(path)) throw MissingFileError(path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file passes this check, as the failed insertion marks the text stream and not this
  // one; the parser then reports it as not JSON.
  if (!in) throw ReadError("Cannot read the run record \"" + path + "\"");
  return parse_run_record(text.str(), path);
}

}  // namespace bursary
