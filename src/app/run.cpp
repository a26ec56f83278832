#include "app/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "app/readers.h"
#include "app/result_files.h"
#include "base/errors.h"
#include "model/cents.h"
#include "model/explain.h"
#include "model/solution_table.h"
#include "model/targets.h"

namespace bursary {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string with_seconds(const std::string& what, double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " in %.2f s", seconds);
  return what + buffer;
}

// Fills a pass's figures from its solved model.
void summarise(const AwardAssignmentModel& model, MPSolver::ResultStatus status,
               double call_seconds, PassSummary& pass) {
  pass.status = status_name(status);
  if (!model.model) return;
  MPSolver& solver = *model.model;  // the solve is over; only its figures are read
  pass.seconds = solver.wall_time();
  pass.build_seconds = call_seconds - pass.seconds;
  pass.variables = solver.NumVariables();
  pass.rows = solver.NumConstraints();
  pass.nonzeros = static_cast<long long>(solver.NumNonZeros());
  pass.lp_bound = solver.lp_relaxation_bound();
  const SolveStats& stats = solver.stats();
  pass.relative_gap = stats.relative_gap;
  pass.ended_by = stats.ended_by;
  pass.stopped = stats.stopped;
  pass.time_limit_reached = stats.time_limit_reached;
  pass.nodes = stats.nodes;
  pass.separation_rounds = stats.separation_rounds;
  pass.cut_rounds = stats.cut_rounds;
  pass.lp_iterations = stats.lp_iterations;
  pass.stage_seconds = stats.stage_seconds;
  if (status == MPSolver::OPTIMAL || status == MPSolver::FEASIBLE) {
    pass.objective = solver.MutableObjective()->Value();
    pass.best_bound = solver.MutableObjective()->BestBound();
  }
}

// What a pass that is not OPTIMAL says after its status: the gap it reached when it has a
// solution, and what ended it when a stop or the time limit did ("main pass status FEASIBLE,
// gap 2.31% after the time limit of 5 s").
std::string not_optimal_detail(const std::string& pass_name, const PassSummary& pass,
                               double time_limit_seconds) {
  std::string detail = pass_name + " status " + pass.status;
  if (!std::isnan(pass.relative_gap)) {
    char gap[32];
    std::snprintf(gap, sizeof gap, "%.3g%%", 100 * pass.relative_gap);
    detail += std::string(", gap ") + gap;
  }
  if (pass.time_limit_reached)
    detail += " after the time limit of " + number_text(time_limit_seconds) + " s";
  if (pass.stopped) detail += " when stopped";
  return detail;
}

// Each student's total over all awards in a solved model.
std::vector<double> student_totals(const AwardAssignmentModel& model) {
  const Extraction extraction = data_extraction(model);
  std::vector<double> totals(extraction.data.rows, 0.0);
  for (const auto& column : extraction.data.columns)
    for (std::size_t i = 0; i < totals.size(); ++i) totals[i] += column[i];
  return totals;
}

// How the main pass's search ended: its status and the gap the solver proved.
SearchEnd search_end(const PassSummary& pass) { return {pass.status, pass.relative_gap}; }

namespace fs = std::filesystem;

const char* const result_file_names[] = {"remainder.csv", "result.csv", "eligibilities.csv"};

// A hidden folder inside the output folder where the three files are written before any of them
// replaces an earlier one; removed with whatever it holds when it goes out of scope.
class StagingFolder {
 public:
  explicit StagingFolder(const std::string& folder) {
    std::random_device seed;
    std::error_code error;
    for (int attempt = 0; attempt < 16; ++attempt) {
      path_ = folder + "/.bursary-" + std::to_string(seed() % 1000000000u);
      if (fs::create_directory(path_, error)) return;
      if (error) break;
    }
    throw WriteError("Cannot write into the output folder \"" + folder +
                     "\": " + (error ? error.message() : std::string("no free temporary name")));
  }
  ~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

// Moves the staged files over the earlier ones; checks first that each can be replaced, so that a
// failure leaves the folder as it was.
void publish(const StagingFolder& staging, const std::string& folder) {
  for (const char* name : result_file_names) {
    const std::string target = folder + "/" + name;
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(target, error)))
      throw WriteError("Cannot replace \"" + target + "\": it is a folder");
  }
  for (const char* name : result_file_names) {
    const std::string target = folder + "/" + name;
    std::error_code error;
    fs::rename(staging.path() + "/" + name, target, error);
    if (error) throw WriteError("Cannot replace \"" + target + "\": " + error.message());
  }
}

}  // namespace

RunResult run(const RunInputs& inputs, const std::function<void(const std::string&)>& progress) {
  auto say = [&](const std::string& line) {
    if (progress) progress(line);
  };
  RunResult result;
  RunSummary& summary = result.summary;

  // The reading step: only a missing file or a missing column becomes an outcome here.
  say("reading the input files");
  auto start = Clock::now();
  StudentFile students;
  std::vector<Award> awards;
  BasicAmounts basic;
  try {
    students = process_student_info(inputs.student_file_path);
    awards = create_awards(inputs.award_setting_path, students.student_info);
    basic = create_basic_amounts(inputs.basic_amounts_setting_path, students.student_info);
  } catch (const MissingFileError& e) {
    result.outcome = RunOutcome::missing_file;
    result.title = "File not found";
    result.text = "File not found!";
    result.detail =
        e.context().empty() ? "\"" + e.path() + "\"" : e.context() + ": \"" + e.path() + "\"";
    return result;
  } catch (const MissingColumnError& e) {
    result.outcome = RunOutcome::missing_column;
    result.title = "Input Error";
    result.text = "Input error: '" + e.column() + "'";
    result.detail = e.context();
    return result;
  }
  summary.read_seconds = seconds_since(start);
  summary.students = static_cast<long long>(students.student_info.row_count());
  summary.awards = static_cast<long long>(awards.size());

  // Both passes search as the programme form asks, within the gap and time limit given.
  SolveParameters parameters = pass_parameters(inputs.form);
  parameters.relative_gap = inputs.relative_gap;
  parameters.time_limit_seconds = inputs.time_limit_seconds;

  // The feasibility pass aims every student at the basic amount, without floors.
  say("feasibility pass: solving");
  start = Clock::now();
  auto [feasibility, feasibility_model] = backend_call(
      students.student_info, awards, basic.basic_amounts, nullptr, inputs.form, &parameters);
  summarise(*feasibility_model, feasibility, seconds_since(start), summary.feasibility);
  say(with_seconds("feasibility pass: " + summary.feasibility.status, summary.feasibility.seconds));
  if (feasibility != MPSolver::OPTIMAL) {
    result.outcome = RunOutcome::infeasible_baseline;
    result.title = "Infeasible baseline";
    result.text = "Contact developer: No feasible baseline found.";
    result.detail =
        not_optimal_detail("feasibility pass", summary.feasibility, inputs.time_limit_seconds);
    return result;
  }

  // Floors from the feasibility totals, then the need-based targets.
  start = Clock::now();
  const std::vector<double>& adjusted_excess = students.adjusted_excess.numbers();
  summary.floors = get_new_baseline(*feasibility_model, adjusted_excess, basic.category_idx,
                                    basic.num_categories);
  summary.feasibility_totals = student_totals(*feasibility_model);
  feasibility_model.reset();
  summary.targets = get_target_vector(adjusted_excess, awards);
  summary.levelling_seconds = seconds_since(start);

  // The main pass aims at the targets without going below the floors.
  say("main pass: solving");
  start = Clock::now();
  auto [status, model] = backend_call(students.student_info, awards, summary.targets,
                                      &summary.floors, inputs.form, &parameters);
  summarise(*model, status, seconds_since(start), summary.main);
  say(with_seconds("main pass: " + summary.main.status, summary.main.seconds));
  if (status != MPSolver::OPTIMAL) {
    result.outcome = RunOutcome::no_solution;
    result.title = "No solution found";
    result.text = "Contact developer: No optimal solution found.";
    result.detail = not_optimal_detail("main pass", summary.main, inputs.time_limit_seconds);
    return result;
  }

  say("writing the result files into " + inputs.folder_path);
  start = Clock::now();
  Extraction extraction = data_extraction(*model);
  model.reset();
  // All three files are written first and then replace the earlier ones together, so that a
  // failed run never leaves a mixed or half-written set in the folder.
  const StagingFolder staging(inputs.folder_path);
  std::optional<CentsAmounts> cents;
  if (inputs.cents) cents = to_whole_cents(extraction.data, awards, summary.floors);
  const SolutionTable& amounts = cents ? cents->amounts : extraction.data;
  const std::vector<double>& remainder = cents ? cents->remainder : extraction.remainder;
  print_remainder(remainder, extraction.column_names, staging.path());
  const SolutionTable data =
      cents ? widen_in_cents(*cents, adjusted_excess, extraction.column_names)
            : get_total_assignment(extraction.data, adjusted_excess, extraction.column_names);
  print_result(data, extraction.column_names, staging.path());
  print_eligibility(awards, students.student_info.row_count(), staging.path(), "eligibilities");
  publish(staging, inputs.folder_path);
  summary.write_seconds = seconds_since(start);

  // Explained from the amounts as written, "Total Bursary" included.
  start = Clock::now();
  const ExplainInputs explain_inputs{awards,
                                     basic.basic_amounts,
                                     summary.floors,
                                     summary.targets,
                                     amounts,
                                     data.columns[amounts.columns.size()],
                                     remainder,
                                     search_end(summary.main),
                                     cents ? 0.01 : 0.0};
  result.explanation = std::make_shared<const RunExplanation>(
      with_student_ids(explain(explain_inputs), students.student_info));
  summary.explain_seconds = seconds_since(start);

  result.outcome = RunOutcome::done;
  result.title = "Done";
  result.text = "Assignment Completed";
  return result;
}

}  // namespace bursary
