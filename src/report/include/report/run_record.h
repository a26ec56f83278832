#pragma once

// The run record: "run.json", published with the three result files, saying which inputs,
// settings and program made them and how the run went. Its fields are described in README.md.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bursary {

/// The version of the record's layout, written as "format"; raised when a field changes meaning
/// or goes away (new fields may be added within a version).
inline constexpr int run_record_format = 1;

/// The file name of the run record in an output folder.
inline constexpr char run_record_name[] = "run.json";

/// One file the record names: its path (as given for an input, the file name for an output),
/// its size in bytes and its SHA-256 digest.
struct RecordedFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};

/// One pass's ending.
struct RecordedPass {
  std::string status;  // empty when the pass did not run
  double objective = 0;
  double best_bound = 0;
  double relative_gap = 0;  // proven; NaN without a solution (written as null)
};

/// Everything the record holds.
struct RunRecord {
  int format = run_record_format;
  std::string version;      // the program's version
  std::string finished_at;  // UTC, ISO 8601 ("2026-12-19T08:02:43Z")
  // The settings.
  double relative_gap = 0;
  double time_limit_seconds = 0;  // infinity: none (written as null)
  bool cents = false;
  std::string programme;  // "reduced" or "plain"
  // The inputs: the student file, the award policy and the basic-amount policy.
  RecordedFile students_file, awards_file, basic_file;
  RecordedPass feasibility, main;
  // The figures of the Done box.
  long long students = 0;
  long long awards = 0;
  double handed_out = 0;
  long long below_target = 0;
  std::vector<std::string> warnings;
  /// The result files as published ("result.csv", "remainder.csv", "eligibilities.csv").
  std::vector<RecordedFile> outputs;
  /// The student file's first column, which identifies students across runs: its name and its
  /// cells in student order (row k of result.csv is student_ids[k - 1]); and each student's
  /// target and floor of the main pass, in the same order.
  std::string id_column;
  std::vector<std::string> student_ids;
  std::vector<double> targets;
  std::vector<double> floors;
};

/// The current time in UTC as ISO 8601 text to the second.
std::string utc_now();

/// The record as JSON text (two-space indents, a final line feed); not-a-number and infinite
/// values become null.
std::string run_record_text(const RunRecord& record);

/// Reads a record's JSON text; `source` names it in messages. Throws ReadError when the text is
/// no JSON, has another format than run_record_format, or lacks a field.
RunRecord parse_run_record(std::string_view text, const std::string& source);

/// Writes "run.json" into folder, first taking the size and SHA-256 of each named result file
/// already written there into `outputs`. Throws WriteError (or ReadError for a result file).
void write_run_record(RunRecord record, const std::vector<std::string>& result_names,
                      const std::string& folder);

/// Reads "run.json" from a result folder. Throws MissingFileError when it is not there,
/// ReadError as parse_run_record.
RunRecord read_run_record(const std::string& folder);

}  // namespace bursary
