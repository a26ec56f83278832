#include "app/run.h"

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "app/messages.h"
#include "app/readers.h"
#include "app/result_files.h"
#include "base/errors.h"
#include "formulation/assignment_model.h"
#include "formulation/tie_rules.h"
#include "io/publish.h"
#include "model/solution_table.h"
#include "model/targets.h"
#include "report/cents.h"
#include "report/explain.h"
#include "report/run_record.h"
#include "report/sha256.h"
#include "version.h"

namespace bursary {

void keep_freed_memory() {
#if defined(__GLIBC__)
  // Trimming and large blocks of their own both give memory back at every free; searches free
  // and take back the same blocks at every node.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}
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

// A sum of absolute values as a figure: never below 0, never -0 (solver noise, not money).
double as_figure(double value) { return std::isnan(value) ? value : std::max(value, 0.0) + 0.0; }

// A pass's figures, from its solution. OPTIMAL stands only where the default gap (or a closer
// one) was proven; the proof says how far it was.
void summarise(const Solution& solution, double asked_gap, PassSummary& pass) {
  const std::string solver_status = status_name(solution.status);
  pass.has_solution = solution.has_solution();
  const PassStatistics& statistics = solution.statistics;
  pass.seconds = statistics.solve_seconds;
  pass.build_seconds = statistics.build_seconds;
  pass.variables = statistics.variables;
  pass.rows = statistics.rows;
  pass.nonzeros = statistics.nonzeros;
  pass.lp_bound = solution.lp_bound;
  if (solution.has_solution()) {
    pass.objective = as_figure(solution.objective);
    pass.best_bound = as_figure(solution.best_bound);
  }
  pass.form = form_name(solution.form);
  const SolveStats& search = statistics.search;
  pass.relative_gap = search.relative_gap;
  // The gap of the figures as reported, so that it and they agree once noise below 0 is gone.
  if (std::isfinite(pass.objective) && std::isfinite(pass.best_bound))
    pass.relative_gap =
        std::fabs(pass.objective - pass.best_bound) / std::max(std::fabs(pass.objective), 1e-9);
  pass.ended_by = search.ended_by;
  pass.stopped = search.stopped;
  pass.time_limit_reached = search.time_limit_reached;
  pass.nodes = search.nodes;
  pass.separation_rounds = search.separation_rounds;
  pass.cut_rounds = search.cut_rounds;
  pass.lp_iterations = search.lp_iterations;
  pass.stage_seconds = search.stage_seconds;
  pass.proof = proof_text(solver_status, pass.relative_gap, asked_gap);
  pass.status =
      solver_status == "OPTIMAL" && pass.proof != "proven optimal" ? "FEASIBLE" : solver_status;
  pass.outside_seconds = search.outside_seconds;
}

// What a pass that is not OPTIMAL says after its status: the gap it reached when it has a
// solution, and what ended it when a stop or the time limit did ("main pass status FEASIBLE,
// gap 2.31% after the time limit of 5 s").
std::string not_optimal_detail(const std::string& pass_name, const PassSummary& pass,
                               double time_limit_seconds) {
  if (pass.has_solution && (pass.time_limit_reached || pass.stopped))
    return stopped_pass_text(pass_name, pass, time_limit_seconds);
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

// A pass's word in the progress lines: OPTIMAL, or how far a looser gap proved it.
std::string pass_line(const PassSummary& pass) {
  return pass.status == "FEASIBLE" && !pass.proof.empty() ? pass.proof : pass.status;
}

// How a pass builds its programme, and where it writes it when asked.
PassOptions pass_options(const RunInputs& inputs, const char* mps_name) {
  PassOptions options;
  options.form = inputs.form;
  options.parameters.relative_gap = inputs.relative_gap;
  options.parameters.time_limit_seconds = inputs.time_limit_seconds;
  options.parameters.search = inputs.search;
  if (!inputs.model_folder.empty()) options.mps_path = inputs.model_folder + "/" + mps_name;
  return options;
}

// The money a finished run hands out, as written.
void add_handed_out(const SolutionTable& amounts, RunSummary& summary) {
  summary.handed_out = 0;
  for (const auto& column : amounts.columns)
    for (std::size_t i = 0; i < amounts.rows; ++i) summary.handed_out += column[i];
}

// Every discrete award whose portions hand out more than its money.
void warn_of_portions(const std::vector<Award>& awards, RunSummary& summary) {
  for (const Award& award : awards)
    if (award.portions_exceed_money)
      summary.warnings.push_back(
          portions_warning(award.name, award.portions_money, award.available));
}

// Every basic-amount group whose floor is below its basic amount (the largest among its
// members), compared with the explanations' one tolerance.
void warn_of_floors(const BasicAmounts& basic, const std::vector<double>& floors,
                    RunSummary& summary) {
  std::vector<double> amount(basic.num_categories, 0.0), floor(basic.num_categories, 0.0);
  std::vector<bool> seen(basic.num_categories, false);
  for (std::size_t i = 0; i < floors.size(); ++i) {
    const std::size_t c = basic.category_idx[i];
    if (c >= basic.num_categories) continue;
    amount[c] = seen[c] ? std::max(amount[c], basic.basic_amounts[i]) : basic.basic_amounts[i];
    floor[c] = floors[i];
    seen[c] = true;
  }
  for (std::size_t c = 0; c < basic.num_categories; ++c)
    if (seen[c] && floor[c] < amount[c] - explain_tolerance * std::max(1.0, std::fabs(amount[c])))
      summary.warnings.push_back(floor_warning(c, floor[c], amount[c]));
}

// The ending of a run that its caller cancelled.
RunResult cancelled(RunResult result) {
  result.outcome = RunOutcome::cancelled;
  return result;
}

// How the main pass's search ended: its status, the gap the solver proved and the proof.
SearchEnd search_end(const PassSummary& pass) {
  return {pass.status, pass.relative_gap, pass.proof};
}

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
  // files are written, as before. A run that waits for it says so, and may be cancelled.
  std::optional<OutputFolder> folder;
  const FolderWait wait{
      inputs.wait_for_folder,
      [&] {
        say("waiting for another run into \"" + inputs.folder_path + "\" to finish");
        if (control.progress)
          control.progress(RunProgress{RunPhase::reading, {}, inputs.folder_path});
      },
      control.cancelled};
  auto hold_folder = [&] {
    try {
      folder.emplace(inputs.folder_path, wait, inputs.gate);
    } catch (const WaitCancelled&) {
      return false;
    }
    return true;
  };
  if (is_folder(inputs.folder_path) && !hold_folder()) return cancelled(std::move(result));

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
  warn_of_portions(awards, summary);

  // The feasibility pass aims every student at the basic amount, without floors.
  const std::size_t num_students = students.student_info.row_count();
  const FloorGroups groups =
      make_floor_groups(basic.basic_amounts, basic.category_idx, basic.num_categories);
  if (is_cancelled()) return cancelled(std::move(result));
  say("feasibility pass: solving");
  enter(RunPhase::feasibility_pass);
  {
    // The pass picks, among its optimal solutions, the one whose floors the stated rule picks.
    PassOptions options = pass_options(inputs, "feasibility.mps");
    options.floor_groups = &groups;
    options.floor_stage_seconds = inputs.floor_stage_seconds;
    const Solution feasibility = backend_call(num_students, awards, basic.basic_amounts, nullptr,
                                              with_control(RunPhase::feasibility_pass, options));
    summary.floor_stage = feasibility.floor_stage;
    summarise(feasibility, inputs.relative_gap, summary.feasibility);
    say(with_seconds("feasibility pass: " + pass_line(summary.feasibility),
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
  summary.group_floors = group_floor_reasons(
      groups, summary.floors, !summary.floor_stage.ran || summary.floor_stage.proven);
  summary.targets = get_target_vector(adjusted_excess, awards);
  summary.levelling_seconds = seconds_since(start);
  warn_of_floors(basic, summary.floors, summary);

  // The main pass aims at the targets without going below the floors.
  if (is_cancelled()) return cancelled(std::move(result));
  say("main pass: solving");
  enter(RunPhase::main_pass);
  const Solution main_pass =
      backend_call(num_students, awards, summary.targets, &summary.floors,
                   with_control(RunPhase::main_pass, pass_options(inputs, "main.mps")));
  summarise(main_pass, inputs.relative_gap, summary.main);
  say(with_seconds("main pass: " + pass_line(summary.main), summary.main.seconds));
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
  if (!folder && !hold_folder()) return cancelled(std::move(result));
  std::optional<CentsAmounts> cents;
  if (inputs.cents) cents = to_whole_cents(extraction.data, awards, summary.floors);
  const SolutionTable& amounts = cents ? cents->amounts : extraction.data;
  const std::vector<double>& remainder = cents ? cents->remainder : extraction.remainder;
  // The figures of the amounts as written.
  add_handed_out(amounts, summary);
  const std::vector<std::string> award_names = extraction.column_names;
  SolutionTable data =
      cents ? widen_in_cents(*cents, adjusted_excess, extraction.column_names)
            : get_total_assignment(extraction.data, adjusted_excess, extraction.column_names);
  // Explained from the amounts as written, "Total Bursary" included; before the files are
  // published, so that the side files written with them can hold the explanations.
  const auto explain_start = Clock::now();
  auto explained = [&](const SolutionTable& table, const std::vector<double>& totals,
                       const std::vector<double>& left, bool in_cents) {
    const ExplainInputs explain_inputs{
        awards, basic.basic_amounts,      summary.floors,       summary.targets, table, totals,
        left,   search_end(summary.main), in_cents ? 0.01 : 0.0};
    RunExplanation explanation = with_student_ids(explain(explain_inputs), students.student_info);
    explanation.cents = in_cents;
    explanation.groups = basic.category_idx;
    explanation.warnings = summary.warnings;
    return std::make_shared<const RunExplanation>(std::move(explanation));
  };
  result.explanation =
      explained(amounts, data.columns[amounts.columns.size()], remainder, cents.has_value());
  if (inputs.explain_other_rounding) {
    if (cents) {
      result.other_rounding =
          explained(extraction.data, total_bursary(extraction.data), extraction.remainder, false);
    } else {
      const CentsAmounts rounded = to_whole_cents(extraction.data, awards, summary.floors);
      result.other_rounding = explained(rounded.amounts, rounded.totals, rounded.remainder, true);
    }
  }
  const std::vector<StudentExplanation>& explained_students =
      result.explanation->explanations.students;
  summary.below_target = std::count_if(
      explained_students.begin(), explained_students.end(),
      [](const StudentExplanation& s) { return s.standing == Standing::below_target; });
  summary.explain_seconds = seconds_since(explain_start);

  // The run record: the inputs, the settings, both passes and each student's ID, target and
  // floor; published with the result files.
  RunRecord record = run_record(inputs, summary, *result.explanation);
  record.students_file = recorded_inputs[0];
  record.awards_file = recorded_inputs[1];
  record.basic_file = recorded_inputs[2];
  const std::vector<std::string> result_names = {"remainder.csv", "result.csv",
                                                 "eligibilities.csv"};

  // The last moment to cancel: nothing is staged yet, and the folder is as it was.
  if (is_cancelled()) return cancelled(std::move(result));
  result.outcome = RunOutcome::done;
  // The tables as written, for a workbook written with the result set.
  result.tables = std::make_shared<const ResultTables>(result_tables(
      SolutionTable(data), extraction.column_names, award_names, remainder, awards, num_students));
  std::vector<SideFile> side;
  if (inputs.side_files) side = inputs.side_files(result);
  // A side file is made once the result files are staged: the writing time it reports is
  // the time up to then (the explaining left out, as it is from the run's own figure).
  for (SideFile& file : side)
    file.text = [&summary, start, text = std::move(file.text)] {
      summary.write_seconds = seconds_since(start) - summary.explain_seconds;
      return text();
    };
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
        [&](const std::string& staging) { write_run_record(record, result_names, staging); }}},
      side);
  summary.write_seconds = seconds_since(start) - summary.explain_seconds;

  result.outcome = RunOutcome::done;
  return result;
}

}  // namespace bursary
