/*
 * Compares two result sets and reports what changed, first producing them when it is given two
 * policy files. Result folders are read directly; policy files go through run_both, which starts
 * this same program once per policy and hands back the folders those runs wrote. From there both
 * paths are one: the two sets are read and compared, the requested files are written and the
 * summary goes to standard output. Helpers signal failure by throwing, and compare_command turns
 * that into an error line and an exit status after removing the temporary folder it made.
 */
#include "compare_command.h"

#include <CLI/CLI.hpp>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "exit_status.h"
#include "io/publish.h"
#include "io/table.h"
#include "report/compare.h"
#include "report/sha256.h"
#include "report/workbook.h"

// Handed to posix_spawn so that the runs get this process's environment; POSIX leaves it to the
// program to declare it.
extern char** environ;

namespace bursary {
namespace {

constexpr int exit_done = exit_status::done;
constexpr int exit_input_error = exit_status::input_error;
constexpr int exit_usage = exit_status::usage;
constexpr int exit_other_failure = exit_status::other_failure;

constexpr const char* description =
    "Compares two result sets student by student (matched by the student file's first column)\n"
    "and award by award, and prints a short summary.\n\n"
    "OLD and NEW are result folders that a run wrote (each with its run.json), or two award\n"
    "policy files or two basic amount policy files: then both are run against --students and\n"
    "the other policy (--basic or --awards), side by side when the machine has the cores, into\n"
    "--runs (OLD and NEW under it), and their results are compared.";

// One what-if side: a policy file run into a folder of its own.
struct PolicyRun {
  std::string policy;
  std::string folder;
  // Stays -1 until the run has started, which is how run_both tells which sides it has to wait
  // for.
  pid_t pid = -1;
};

// Whether a policy file is a basic amount policy (it has "amount" and no "name" column) rather
// than an award policy.
bool is_basic_policy(const std::string& path) {
  const Table table = read_table(path);
  // A table with both columns, or with neither, counts as an award policy.
  return table.find_column("amount") != nullptr && table.find_column("name") == nullptr;
}

// What the two runs share. An empty path means the option was not given; which of awards and basic
// is needed depends on the kind of policy compared.
struct WhatIf {
  std::string students, awards, basic, runs;
  std::vector<std::string> passed_on;  // --gap, --time-limit, --cents
};

// Starts bursary-cli on one side's inputs; returns its process.
pid_t start_run(const WhatIf& what_if, const std::string& awards, const std::string& basic,
                const std::string& folder) {
  // /proc/self/exe is the running program itself, so both sides use the same build as the
  // comparison. With no "compare" as first argument, main takes the path of an ordinary run.
  // --quiet drops the progress lines but still lets a failure be printed.
  std::vector<std::string> words = {"/proc/self/exe", "--quiet", "--students", what_if.students,
                                    "--awards",       awards,    "--basic",    basic,
                                    "--out",          folder};
  words.insert(words.end(), what_if.passed_on.begin(), what_if.passed_on.end());
  // The pointers lead into words, which must not be changed or destroyed before posix_spawn
  // returns. The null pointer marks the end of the list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, so anything but 0 is a failure.
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
    throw BursaryError("Cannot start a run for the comparison");
  return pid;
}

// The exit status of a finished run.
int wait_for(pid_t pid) {
  // Expects a child that has not been waited for yet. The call is repeated because a signal can
  // interrupt waitpid before the child ends.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A run killed by a signal has no exit status of its own and is reported as another failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : exit_other_failure;
}

// Runs both policies (side by side when there are two cores) and returns the two result
// folders; throws when a run fails, after both have ended.
std::pair<std::string, std::string> run_both(const WhatIf& what_if, const std::string& old_policy,
                                             const std::string& new_policy) {
  // OLD decides the kind and NEW must match it. This is settled before any run starts.
  const bool basic = is_basic_policy(old_policy);
  if (basic != is_basic_policy(new_policy))
    throw ValueError("OLD and NEW must be policies of the same kind: \"" + old_policy +
                     "\" and \"" + new_policy + "\" are not");
  // The policy that is not being compared has to come from an option: two basic amount policies
  // need --awards, two award policies need --basic.
  if (what_if.students.empty() || (basic ? what_if.awards : what_if.basic).empty())
    throw ValueError(std::string("Comparing two ") +
                     (basic ? "basic amount policies needs --students and --awards"
                            : "award policies needs --students and --basic"));
  std::vector<PolicyRun> runs = {{old_policy, what_if.runs + "/OLD"},
                                 {new_policy, what_if.runs + "/NEW"}};
  // hardware_concurrency may return 0 when the number is unknown; the runs then go one after the
  // other.
  const bool side_by_side = std::thread::hardware_concurrency() >= 2;
  // Filled in the order of runs in both modes, so statuses[k] belongs to runs[k].
  std::vector<int> statuses;
  for (PolicyRun& side : runs) {
    try {
      // The compared policy changes from side to side, while the other one is the same for both.
      side.pid = start_run(what_if, basic ? what_if.awards : side.policy,
                           basic ? side.policy : what_if.basic, side.folder);
    } catch (const BursaryError&) {
      // A run already started is waited for, so that no run outlives the command.
      for (const PolicyRun& started : runs)
        if (started.pid > 0 && side_by_side) wait_for(started.pid);
      throw;
    }
    // One at a time, the first run is already waited for when the second starts, so the handler
    // above waits only in the side-by-side mode.
    if (!side_by_side) statuses.push_back(wait_for(side.pid));
  }
  if (side_by_side)
    for (const PolicyRun& side : runs) statuses.push_back(wait_for(side.pid));
  // When both runs failed, the error names OLD's policy.
  for (std::size_t k = 0; k < runs.size(); ++k)
    if (statuses[k] != exit_done)
      throw BursaryError("The run of \"" + runs[k].policy + "\" failed (exit status " +
                         std::to_string(statuses[k]) + "); nothing was compared");
  return {runs[0].folder, runs[1].folder};
}

// The comparison uses the IDs a run record kept, so a student file changed since is no obstacle;
// it is said all the same, since the officer may not expect it.
void note_changed_student_file(const ResultSet& set) {
  const RecordedFile& file = set.record.students_file;
  std::error_code error;
  // A student file that has been moved or deleted is passed over without a note; the error code
  // keeps the test from throwing.
  if (!std::filesystem::is_regular_file(file.path, error)) return;
  if (file_digest(file.path).sha256 != file.sha256)
    std::cerr << "note: the student file \"" << printable(file.path)
              << "\" has changed since the run in " << printable(set.folder)
              << "; the comparison uses the IDs its run record kept\n";
}

}  // namespace

// Expects argv[0] to be the word "compare", as main passes it, since the parser skips the first
// entry.
int compare_command(int argc, char** argv) {
  CLI::App app{description, "bursary-cli compare"};
  std::string old_source, new_source, out_path, award_out_path, report_path, workbook_path;
  WhatIf what_if;
  // -1 means not given. The options refuse negative numbers, so it cannot come from the user, and
  // 0 is still passed on. The upper limit of --gap is left to the runs: with 2, they end with a
  // usage error.
  double gap = -1, time_limit = -1;
  bool cents = false;
  app.add_option("OLD", old_source, "The earlier result folder, or policy file")->required();
  app.add_option("NEW", new_source, "The later result folder, or policy file")->required();
  app.add_option("--out", out_path, "Write the per-student changes as CSV to this file");
  app.add_option("--award-out", award_out_path, "Write the per-award changes as CSV to this file");
  app.add_option("--report", report_path, "Write the whole comparison as JSON to this file");
  app.add_option("--workbook", workbook_path,
                 "Write NEW's result files and the changes as one workbook (.xlsx) to this file");
  app.add_option("--students", what_if.students, "Two policies: the student information table");
  app.add_option("--awards", what_if.awards, "Two basic amount policies: the award policy");
  app.add_option("--basic", what_if.basic, "Two award policies: the basic amount policy");
  app.add_option("--runs", what_if.runs,
                 "Two policies: the folder the two runs write into (as OLD and NEW; default: a "
                 "temporary folder removed afterwards)");
  app.add_option("--gap", gap, "Two policies: passed on to both runs")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--time-limit", time_limit, "Two policies: passed on to both runs")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--cents", cents, "Two policies: passed on to both runs");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help also arrives as a ParseError, with the success code; app.exit prints the text and
    // returns the status.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    std::cerr << "error: " << printable(e.what())
              << " (bursary-cli compare --help lists the options)\n";
    return exit_usage;
  }
  // Set only to a folder made here, so a folder named with --runs is never removed. Declared
  // outside the try block because the handlers need it.
  std::string temporary;
  try {
    namespace fs = std::filesystem;
    // Checked before the runs, which may take long, so that an unusable output path fails at once.
    for (const std::string& path : {out_path, award_out_path, report_path, workbook_path})
      if (!path.empty()) check_writable_file(path);
    for (const std::string& source : {old_source, new_source})
      if (!fs::exists(source)) throw MissingFileError(source);
    std::string old_folder = old_source, new_folder = new_source;
    if (!fs::is_directory(old_source) || !fs::is_directory(new_source)) {
      if (fs::is_directory(old_source) || fs::is_directory(new_source))
        throw ValueError("OLD and NEW must both be result folders or both be policy files");
      // Only options that were given are passed on; otherwise the runs keep their own defaults.
      if (gap >= 0) what_if.passed_on.insert(what_if.passed_on.end(), {"--gap", number_text(gap)});
      if (time_limit >= 0)
        what_if.passed_on.insert(what_if.passed_on.end(),
                                 {"--time-limit", number_text(time_limit)});
      if (cents) what_if.passed_on.emplace_back("--cents");
      if (what_if.runs.empty()) {
        std::string pattern = (fs::temp_directory_path() / "bursary-compare-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern then holds the name of the folder it made.
        if (::mkdtemp(pattern.data()) == nullptr)
          throw WriteError("Cannot make a temporary folder for the two runs");
        temporary = what_if.runs = pattern;
      }
      std::tie(old_folder, new_folder) = run_both(what_if, old_source, new_source);
    }
    const ResultSet before = read_result_set(old_folder);
    const ResultSet after = read_result_set(new_folder);
    note_changed_student_file(before);
    note_changed_student_file(after);
    const Comparison comparison = compare(before, after);
    // Each file is written on its own: if a later one fails, those before it stay.
    if (!out_path.empty()) write_file_atomically(out_path, student_changes_csv(comparison));
    if (!award_out_path.empty())
      write_file_atomically(award_out_path, award_changes_csv(comparison));
    if (!report_path.empty())
      write_file_atomically(report_path, comparison_json(comparison, old_source, new_source));
    if (!workbook_path.empty()) {
      // The workbook shows NEW's tables. content holds only pointers to tables and comparison, so
      // both must live until write_workbook returns.
      const ResultTables tables = read_result_tables(after);
      WorkbookContent content;
      content.id_column = after.record.id_column;
      content.student_ids = after.record.student_ids;
      content.tables = &tables;
      content.comparison = &comparison;
      write_workbook(content, workbook_path);
    }
    std::cout << summary_text(comparison);
    // Removed only now, after the result tables have been read from it.
    if (!temporary.empty()) fs::remove_all(temporary);
    return exit_done;
  } catch (const BursaryError& e) {
    // With an error code the removal does not report failure by throwing, which would lose the
    // error being handled.
    std::error_code ignored;
    if (!temporary.empty()) std::filesystem::remove_all(temporary, ignored);
    std::cerr << "error: " << e.what() << (e.context().empty() ? "" : " (" + e.context() + ")")
              << '\n';
    return e.is_input_error() ? exit_input_error : exit_other_failure;
  } catch (const std::exception& e) {
    std::error_code ignored;
    if (!temporary.empty()) std::filesystem::remove_all(temporary, ignored);
    std::cerr << "error: " << e.what() << '\n';
    return exit_other_failure;
  }
}

}  // namespace bursary
