#include "app/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "app/readers.h"
#include "app/result_files.h"
#include "base/errors.h"
#include "io/publish.h"
#include "model/assignment_model.h"
#include "model/cents.h"
#include "model/explain.h"
#include "model/solution_table.h"
#include "model/targets.h"
#include "report/run_record.h"
#include "report/sha256.h"
#include "version.h"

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

// A pass's figures, from its solution.
void summarise(const Solution& solution, PassSummary& pass) {
  pass.status = status_name(solution.status);
  const PassStatistics& statistics = solution.statistics;
  pass.seconds = statistics.solve_seconds;
  pass.build_seconds = statistics.build_seconds;
  pass.variables = statistics.variables;
  pass.rows = statistics.rows;
  pass.nonzeros = statistics.nonzeros;
  pass.lp_bound = solution.lp_bound;
  if (solution.has_solution()) {
    pass.objective = solution.objective;
    pass.best_bound = solution.best_bound;
  }
  pass.form = form_name(solution.form);
  const SolveStats& search = statistics.search;
  pass.relative_gap = search.relative_gap;
  pass.ended_by = search.ended_by;
  pass.stopped = search.stopped;
  pass.time_limit_reached = search.time_limit_reached;
  pass.nodes = search.nodes;
  pass.separation_rounds = search.separation_rounds;
  pass.cut_rounds = search.cut_rounds;
  pass.lp_iterations = search.lp_iterations;
  pass.stage_seconds = search.stage_seconds;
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

// How a pass builds its programme, and where it writes it when asked.
PassOptions pass_options(const RunInputs& inputs, const char* mps_name) {
  PassOptions options;
  options.form = inputs.form;
  options.parameters.relative_gap = inputs.relative_gap;
  options.parameters.time_limit_seconds = inputs.time_limit_seconds;
  if (!inputs.model_folder.empty()) options.mps_path = inputs.model_folder + "/" + mps_name;
  return options;
}

// The figures a finished run reports: the money handed out, and how many students stay below
// their target by more than a rounding error.
void add_handed_out(const SolutionTable& amounts, const std::vector<double>& targets,
                    RunSummary& summary) {
  std::vector<double> totals(amounts.rows, 0.0);
  for (const auto& column : amounts.columns)
    for (std::size_t i = 0; i < totals.size(); ++i) totals[i] += column[i];
  summary.handed_out = 0;
  summary.below_target = 0;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    summary.handed_out += totals[i];
    if (i < targets.size() && totals[i] < targets[i] - 1e-6 * std::fmax(1.0, std::fabs(targets[i])))
      ++summary.below_target;
  }
}

// The ending of a run that its caller cancelled.
RunResult cancelled(RunResult result) {
  result.outcome = RunOutcome::cancelled;
  return result;
}

// How the main pass's search ended: its status and the gap the solver proved.
SearchEnd search_end(const PassSummary& pass) { return {pass.status, pass.relative_gap}; }

// Whether a folder exists at path.
bool is_folder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The three result files' contents as written, for the workbook.
ResultTables result_tables(SolutionTable data, const std::vector<std::string>& result_names,
                           const std::vector<std::string>& award_names,
                           const std::vector<double>& remainder, const std::vector<Award>& awards,
                           std::size_t num_students) {
  ResultTables tables;
  // As in the files, a column of a name already present takes the place of the first.
  auto add = [](auto& names, auto& columns, const std::string& name, auto column) {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at != names.end()) {
      columns[static_cast<std::size_t>(at - names.begin())] = std::move(column);
    } else {
      names.push_back(name);
      columns.push_back(std::move(column));
    }
  };
  for (std::size_t c = 0; c < std::min(result_names.size(), data.columns.size()); ++c)
    add(tables.result_names, tables.result_columns, result_names[c], std::move(data.columns[c]));
  for (std::size_t c = 0; c < std::min(award_names.size(), remainder.size()); ++c)
    add(tables.remainder_names, tables.remainder, award_names[c], remainder[c]);
  for (const Award& award : awards) {
    std::vector<bool> eligible(num_students, false);
    for (std::size_t i = 0; i < std::min(num_students, award.candidates_bin.size()); ++i)
      eligible[i] = award.candidates_bin[i] == 1;
    add(tables.eligibility_names, tables.eligibility, award.name, std::move(eligible));
  }
  return tables;
}

// An input file as the run record names it.
RecordedFile recorded_input(const std::string& path) {
  const FileDigest digest = file_digest(path);
  return {path, digest.size, digest.sha256};
}

RecordedPass recorded_pass(const PassSummary& pass) {
  return {pass.status, pass.objective, pass.best_bound, pass.relative_gap};
}

// The run record of a run that is about to publish its result files.
RunRecord run_record(const RunInputs& inputs, const RunSummary& summary,
                     const RunExplanation& identified) {
  RunRecord record;
  record.version = version;
  record.finished_at = utc_now();
  record.relative_gap = inputs.relative_gap;
  record.time_limit_seconds = inputs.time_limit_seconds;
  record.cents = inputs.cents;
  record.programme = form_name(inputs.form);
  record.feasibility = recorded_pass(summary.feasibility);
  record.main = recorded_pass(summary.main);
  record.students = summary.students;
  record.awards = summary.awards;
  record.handed_out = summary.handed_out;
  record.below_target = summary.below_target;
  record.warnings = summary.warnings;
  record.id_column = identified.id_column;
  record.student_ids = identified.student_ids;
  record.targets = summary.targets;
  record.floors = summary.floors;
  return record;
}

}  // namespace

RunResult run(const RunInputs& inputs, const std::function<void(const std::string&)>& progress,
              const RunControl& control) {
  auto say = [&](const std::string& line) {
    if (progress) progress(line);
  };
  auto enter = [&](RunPhase phase) {
    if (control.progress) control.progress(RunProgress{phase, {}});
  };
  auto is_cancelled = [&] { return control.cancelled && control.cancelled(); };
  // A pass reports to the run's progress under its own phase and stops when the run is cancelled.
  auto with_control = [&](RunPhase phase, PassOptions options) {
    if (control.progress)
      options.parameters.progress = [&control, phase](const SolveProgress& solve) {
        control.progress(RunProgress{phase, solve});
      };
    options.parameters.stop = control.cancelled;
    return options;
  };
  RunResult result;
  RunSummary& summary = result.summary;

  // The output folder is held for this run alone from the start, and whatever a killed run left
  // in it is finished or undone first. A folder that does not exist yet fails only when the
  // files are written, as before.
  std::optional<OutputFolder> folder;
  if (is_folder(inputs.folder_path))
    folder.emplace(inputs.folder_path, inputs.wait_for_folder, inputs.gate);

  // The reading step: only a missing file or a missing column becomes an outcome here.
  say("reading the input files");
  enter(RunPhase::reading);
  auto start = Clock::now();
  StudentFile students;
  std::vector<Award> awards;
  BasicAmounts basic;
  // Which input is being read, for an outcome that names the file.
  auto reading = [&](const char* file, const std::string& path) {
    result.input_file = file;
    result.input_path = path;
  };
  try {
    reading("student information file", inputs.student_file_path);
    students = process_student_info(inputs.student_file_path);
    reading("award policy file", inputs.award_setting_path);
    awards = create_awards(inputs.award_setting_path, students.student_info);
    reading("basic amount policy file", inputs.basic_amounts_setting_path);
    basic = create_basic_amounts(inputs.basic_amounts_setting_path, students.student_info);
  } catch (const MissingFileError& e) {
    result.outcome = RunOutcome::missing_file;
    result.detail =
        e.context().empty() ? "\"" + e.path() + "\"" : e.context() + ": \"" + e.path() + "\"";
    return result;
  } catch (const MissingColumnError& e) {
    result.outcome = RunOutcome::missing_column;
    result.missing_column = e.column();
    result.detail = e.context();
    return result;
  }
  result.input_file.clear();
  result.input_path.clear();
  // Taken as soon as the inputs are read, so that the record names the files as they were read.
  const RecordedFile recorded_inputs[] = {recorded_input(inputs.student_file_path),
                                          recorded_input(inputs.award_setting_path),
                                          recorded_input(inputs.basic_amounts_setting_path)};
  summary.read_seconds = seconds_since(start);
  summary.students = static_cast<long long>(students.student_info.row_count());
  summary.awards = static_cast<long long>(awards.size());

  // The feasibility pass aims every student at the basic amount, without floors.
  const std::size_t num_students = students.student_info.row_count();
  if (is_cancelled()) return cancelled(std::move(result));
  say("feasibility pass: solving");
  enter(RunPhase::feasibility_pass);
  {
    const Solution feasibility = backend_call(
        num_students, awards, basic.basic_amounts, nullptr,
        with_control(RunPhase::feasibility_pass, pass_options(inputs, "feasibility.mps")));
    summarise(feasibility, summary.feasibility);
    say(with_seconds("feasibility pass: " + summary.feasibility.status,
                     summary.feasibility.seconds));
    // A stopped search is no verdict on the programme.
    if (is_cancelled()) return cancelled(std::move(result));
    if (feasibility.status != MPSolver::OPTIMAL) {
      result.outcome = RunOutcome::infeasible_baseline;
      result.detail =
          not_optimal_detail("feasibility pass", summary.feasibility, inputs.time_limit_seconds);
      return result;
    }

    // Floors from the feasibility totals (read once), then the need-based targets.
    start = Clock::now();
    summary.feasibility_totals = student_totals(feasibility);
  }
  const std::vector<double>& adjusted_excess = students.adjusted_excess.numbers();
  summary.floors =
      level_floors(summary.feasibility_totals, basic.category_idx, basic.num_categories);
  summary.targets = get_target_vector(adjusted_excess, awards);
  summary.levelling_seconds = seconds_since(start);

  // The main pass aims at the targets without going below the floors.
  if (is_cancelled()) return cancelled(std::move(result));
  say("main pass: solving");
  enter(RunPhase::main_pass);
  const Solution main_pass =
      backend_call(num_students, awards, summary.targets, &summary.floors,
                   with_control(RunPhase::main_pass, pass_options(inputs, "main.mps")));
  summarise(main_pass, summary.main);
  say(with_seconds("main pass: " + summary.main.status, summary.main.seconds));
  if (is_cancelled()) return cancelled(std::move(result));
  if (main_pass.status != MPSolver::OPTIMAL) {
    result.outcome = RunOutcome::no_solution;
    result.detail = not_optimal_detail("main pass", summary.main, inputs.time_limit_seconds);
    return result;
  }

  say("writing the result files into " + inputs.folder_path);
  enter(RunPhase::writing);
  start = Clock::now();
  Extraction extraction = data_extraction(main_pass);
  // All three files are staged and then replace the earlier ones as one set, so that a failed
  // or killed run never leaves a mixed or half-written set in the folder.
  if (!folder) folder.emplace(inputs.folder_path, inputs.wait_for_folder, inputs.gate);
  std::optional<CentsAmounts> cents;
  if (inputs.cents) cents = to_whole_cents(extraction.data, awards, summary.floors);
  const SolutionTable& amounts = cents ? cents->amounts : extraction.data;
  const std::vector<double>& remainder = cents ? cents->remainder : extraction.remainder;
  // The figures of the amounts as written.
  add_handed_out(amounts, summary.targets, summary);
  const std::vector<std::string> award_names = extraction.column_names;
  SolutionTable data =
      cents ? widen_in_cents(*cents, adjusted_excess, extraction.column_names)
            : get_total_assignment(extraction.data, adjusted_excess, extraction.column_names);
  // The students' IDs, which the run record keeps and the explanations show.
  RunExplanation identified = with_student_ids({}, students.student_info);
  RunRecord record = run_record(inputs, summary, identified);
  record.students_file = recorded_inputs[0];
  record.awards_file = recorded_inputs[1];
  record.basic_file = recorded_inputs[2];
  // The last moment to cancel: nothing is staged yet, and the folder is as it was.
  if (is_cancelled()) return cancelled(std::move(result));
  const std::vector<std::string> result_names = {"remainder.csv", "result.csv",
                                                 "eligibilities.csv"};
  folder->publish(
      {{result_names[0],
        [&](const std::string& staging) { print_remainder(remainder, award_names, staging); }},
       {result_names[1],
        [&](const std::string& staging) { print_result(data, extraction.column_names, staging); }},
       {result_names[2],
        [&](const std::string& staging) {
          print_eligibility(awards, num_students, staging, "eligibilities");
        }},
       // Last, so that it records the digests of the three files staged before it.
       {run_record_name,
        [&](const std::string& staging) { write_run_record(record, result_names, staging); }}});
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
  identified.explanations = explain(explain_inputs);
  result.explanation = std::make_shared<const RunExplanation>(std::move(identified));
  summary.explain_seconds = seconds_since(start);
  // The table as written goes to the workbook; nothing after this reads it.
  result.tables = std::make_shared<const ResultTables>(result_tables(
      std::move(data), extraction.column_names, award_names, remainder, awards, num_students));

  result.outcome = RunOutcome::done;
  return result;
}

}  // namespace bursary
