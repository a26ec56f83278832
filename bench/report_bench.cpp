// report_bench: how long comparing two result sets and writing a run's workbook take.
//
//   report_bench compare OLD NEW
//       Times reading both result folders (their run records, result.csv and remainder.csv,
//       with the digests checked), comparing them and making the CSV and JSON texts.
//   report_bench workbook STUDENTS AWARDS BASIC
//       Runs the three files once into a temporary folder (not timed), then times writing the
//       run's workbook, and its size.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/run.h"
#include "report/compare.h"
#include "report/workbook.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int time_compare(const std::string& old_folder, const std::string& new_folder) {
  const auto start = Clock::now();
  const bursary::ResultSet before = bursary::read_result_set(old_folder);
  const bursary::ResultSet after = bursary::read_result_set(new_folder);
  const double read = seconds_since(start);
  const bursary::Comparison comparison = bursary::compare(before, after);
  const std::size_t bytes = bursary::student_changes_csv(comparison).size() +
                            bursary::award_changes_csv(comparison).size() +
                            bursary::comparison_json(comparison, old_folder, new_folder).size();
  std::printf(
      "compare: %zu students x %zu awards: read %.3f s, compared and written %.3f s, "
      "%.3f s in all (%zu bytes of text)\n%s\n",
      comparison.students.size(), comparison.awards.size(), read, seconds_since(start) - read,
      seconds_since(start), bytes, bursary::summary_line(comparison).c_str());
  return 0;
}

int time_workbook(const std::string& students, const std::string& awards,
                  const std::string& basic) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("report_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  bursary::RunInputs inputs;
  inputs.student_file_path = students;
  inputs.award_setting_path = awards;
  inputs.basic_amounts_setting_path = basic;
  inputs.folder_path = folder.string();
  const bursary::RunResult result = bursary::run(inputs);
  if (result.outcome != bursary::RunOutcome::done) {
    std::fprintf(stderr, "report_bench: the run did not complete\n");
    fs::remove_all(folder);
    return 1;
  }
  bursary::WorkbookContent content;
  content.id_column = result.explanation->id_column;
  content.student_ids = result.explanation->student_ids;
  content.explanations = &result.explanation->explanations;
  content.tables = result.tables.get();
  const std::string path = (folder / "run.xlsx").string();
  const auto start = Clock::now();
  bursary::write_workbook(content, path);
  std::printf("workbook: %lld students x %lld awards: %.3f s, %ju bytes\n", result.summary.students,
              result.summary.awards, seconds_since(start),
              static_cast<std::uintmax_t>(fs::file_size(path)));
  fs::remove_all(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "compare" && argc == 4) return time_compare(argv[2], argv[3]);
  if (what == "workbook" && argc == 5) return time_workbook(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: report_bench compare OLD NEW\n"
               "       report_bench workbook STUDENTS AWARDS BASIC\n");
  return 2;
}
