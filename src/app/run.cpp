#include "app/run.h"

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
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

// The group floors as the explanations state them, with the words of each reason.
std::vector<GroupFloorExplanation> stated_floors(const std::vector<GroupFloor>& groups) {
  std::vector<GroupFloorExplanation> stated;
  stated.reserve(groups.size());
  for (const GroupFloor& g : groups)
    stated.push_back({g.group, g.members, g.basic, g.floor, floor_reason_text(g.reason)});
  return stated;
}

// The amounts of a solved main pass as the result files write them.
struct WrittenAmounts {
  Extraction extraction;
  std::optional<CentsAmounts> cents;
  // The award columns and the remainder as written: exact, or in whole cents.
  const SolutionTable* amounts = nullptr;
  const std::vector<double>* remainder = nullptr;
  std::vector<std::string> award_names;
  // result.csv: the award columns widened by the summary columns.
  SolutionTable data;
};

// One run, step by step, over the state its steps share: hold the folder, read, the feasibility
// pass, the levelling, the main pass, explain, publish. A step that ends the run returns false
// once it has set the outcome.
class Run {
 public:
  Run(const RunInputs& inputs, const std::function<void(const std::string&)>& progress,
      const RunControl& control)
      : inputs_(inputs),
        progress_(progress),
        control_(control),
        wait_{inputs.wait_for_folder,
              [this] {
                say("waiting for another run into \"" + inputs_.folder_path + "\" to finish");
                if (control_.progress)
                  control_.progress(RunProgress{RunPhase::reading, {}, inputs_.folder_path});
              },
              control.cancelled} {}

  RunResult perform() {
    // The output folder is held for this run alone from the start, and whatever a killed run
    // left in it is finished or undone first. A folder that does not exist yet fails only when
    // the files are written, as before. A run that waits for it says so, and may be cancelled.
    if (is_folder(inputs_.folder_path) && !hold_folder()) return cancelled(std::move(result_));
    if (!read_inputs() || !feasibility_pass()) return std::move(result_);
    level();
    if (main_pass()) write();
    return std::move(result_);
  }

 private:
  void say(const std::string& line) const {
    if (progress_) progress_(line);
  }
  void enter(RunPhase phase) const {
    if (control_.progress) control_.progress(RunProgress{phase, {}});
  }
  // Whether the caller cancelled the run; the outcome then says so.
  bool stop_if_cancelled() {
    if (!control_.cancelled || !control_.cancelled()) return false;
    result_.outcome = RunOutcome::cancelled;
    return true;
  }
  // A pass reports to the run's progress under its own phase and stops when the run is
  // cancelled.
  PassOptions with_control(RunPhase phase, PassOptions options) const {
    if (control_.progress)
      options.parameters.progress = [&control = control_, phase](const SolveProgress& solve) {
        control.progress(RunProgress{phase, solve});
      };
    options.parameters.stop = control_.cancelled;
    return options;
  }
  bool hold_folder() {
    try {
      folder_.emplace(inputs_.folder_path, wait_, inputs_.gate);
    } catch (const WaitCancelled&) {
      return false;
    }
    return true;
  }

  // The reading step: only a missing file or a missing column becomes an outcome here.
  bool read_inputs() {
    say("reading the input files");
    enter(RunPhase::reading);
    const auto start = Clock::now();
    // Which input is being read, for an outcome that names the file.
    auto reading = [&](const char* file, const std::string& path) {
      result_.input_file = file;
      result_.input_path = path;
    };
    try {
      reading("student information file", inputs_.student_file_path);
      students_ = process_student_info(inputs_.student_file_path);
      reading("award policy file", inputs_.award_setting_path);
      awards_ = create_awards(inputs_.award_setting_path, students_.student_info);
      reading("basic amount policy file", inputs_.basic_amounts_setting_path);
      basic_ = create_basic_amounts(inputs_.basic_amounts_setting_path, students_.student_info);
    } catch (const MissingFileError& e) {
      result_.outcome = RunOutcome::missing_file;
      result_.detail =
          e.context().empty() ? "\"" + e.path() + "\"" : e.context() + ": \"" + e.path() + "\"";
      return false;
    } catch (const MissingColumnError& e) {
      result_.outcome = RunOutcome::missing_column;
      result_.missing_column = e.column();
      result_.detail = e.context();
      return false;
    }
    result_.input_file.clear();
    result_.input_path.clear();
    // Taken as soon as the inputs are read, so that the record names the files as they were
    // read.
    recorded_inputs_ = {recorded_input(inputs_.student_file_path),
                        recorded_input(inputs_.award_setting_path),
                        recorded_input(inputs_.basic_amounts_setting_path)};
    RunSummary& summary = result_.summary;
    summary.read_seconds = seconds_since(start);
    summary.students = static_cast<long long>(students_.student_info.row_count());
    summary.awards = static_cast<long long>(awards_.size());
    warn_of_portions(awards_, summary);
    return true;
  }

  std::size_t num_students() const { return students_.student_info.row_count(); }

  // The feasibility pass aims every student at the basic amount, without floors; it picks,
  // among its optimal solutions, the one whose floors the stated rule picks. Its solution is
  // released once its totals are read.
  bool feasibility_pass() {
    RunSummary& summary = result_.summary;
    groups_ = make_floor_groups(basic_.basic_amounts, basic_.category_idx, basic_.num_categories);
    if (stop_if_cancelled()) return false;
    say("feasibility pass: solving");
    enter(RunPhase::feasibility_pass);
    PassOptions options = pass_options(inputs_, "feasibility.mps");
    options.floor_groups = &groups_;
    options.floor_stage_seconds = inputs_.floor_stage_seconds;
    const Solution feasibility =
        backend_call(num_students(), awards_, basic_.basic_amounts, nullptr,
                     with_control(RunPhase::feasibility_pass, options));
    summary.floor_stage = feasibility.floor_stage;
    summarise(feasibility, inputs_.relative_gap, summary.feasibility);
    say(with_seconds("feasibility pass: " + pass_line(summary.feasibility),
                     summary.feasibility.seconds));
    // A stopped search is no verdict on the programme.
    if (stop_if_cancelled()) return false;
    if (feasibility.status != MPSolver::OPTIMAL) {
      result_.outcome = RunOutcome::infeasible_baseline;
      result_.detail =
          not_optimal_detail("feasibility pass", summary.feasibility, inputs_.time_limit_seconds);
      return false;
    }
    levelling_start_ = Clock::now();
    summary.feasibility_totals = student_totals(feasibility);
    return true;
  }

  // Floors from the feasibility totals (read once), each group's reason, then the need-based
  // targets.
  void level() {
    RunSummary& summary = result_.summary;
    summary.floors =
        level_floors(summary.feasibility_totals, basic_.category_idx, basic_.num_categories);
    // Without basic-amount rows nothing is levelled: every floor is the student's own total,
    // and there is no group to give a reason for.
    if (basic_.num_categories > 0)
      summary.group_floors = group_floor_reasons(
          groups_, summary.floors, !summary.floor_stage.ran || summary.floor_stage.proven);
    summary.targets = get_target_vector(students_.adjusted_excess.numbers(), awards_);
    summary.levelling_seconds = seconds_since(levelling_start_);
    warn_of_floors(basic_, summary.floors, summary);
  }

  // The main pass aims at the targets without going below the floors.
  bool main_pass() {
    RunSummary& summary = result_.summary;
    if (stop_if_cancelled()) return false;
    say("main pass: solving");
    enter(RunPhase::main_pass);
    main_ = backend_call(num_students(), awards_, summary.targets, &summary.floors,
                         with_control(RunPhase::main_pass, pass_options(inputs_, "main.mps")));
    summarise(main_, inputs_.relative_gap, summary.main);
    say(with_seconds("main pass: " + pass_line(summary.main), summary.main.seconds));
    if (stop_if_cancelled()) return false;
    if (main_.status != MPSolver::OPTIMAL) {
      result_.outcome = RunOutcome::no_solution;
      result_.detail = not_optimal_detail("main pass", summary.main, inputs_.time_limit_seconds);
      return false;
    }
    return true;
  }

  // The main pass's amounts as written, explained, and published with the run record.
  void write() {
    say("writing the result files into " + inputs_.folder_path);
    enter(RunPhase::writing);
    const auto start = Clock::now();
    WrittenAmounts written;
    written.extraction = data_extraction(main_);
    // All three files are staged and then replace the earlier ones as one set, so that a failed
    // or killed run never leaves a mixed or half-written set in the folder.
    if (!folder_ && !hold_folder()) {
      result_.outcome = RunOutcome::cancelled;
      return;
    }
    written_amounts(written);
    explain_results(written);
    publish(written, start);
  }

  // The figures of the amounts as written: exact, or in whole cents.
  void written_amounts(WrittenAmounts& written) {
    // Widening adds the summary columns' names to the extraction's column names.
    Extraction& extraction = written.extraction;
    if (inputs_.cents)
      written.cents = to_whole_cents(extraction.data, awards_, result_.summary.floors);
    written.amounts = written.cents ? &written.cents->amounts : &extraction.data;
    written.remainder = written.cents ? &written.cents->remainder : &extraction.remainder;
    add_handed_out(*written.amounts, result_.summary);
    written.award_names = extraction.column_names;
    const std::vector<double>& adjusted_excess = students_.adjusted_excess.numbers();
    written.data =
        written.cents
            ? widen_in_cents(*written.cents, adjusted_excess, extraction.column_names)
            : get_total_assignment(extraction.data, adjusted_excess, extraction.column_names);
  }

  // One explanation of the amounts table with these totals and remainder.
  std::shared_ptr<const RunExplanation> explained(const SolutionTable& table,
                                                  const std::vector<double>& totals,
                                                  const std::vector<double>& left,
                                                  bool in_cents) const {
    const RunSummary& summary = result_.summary;
    const ExplainInputs explain_inputs{awards_,
                                       basic_.basic_amounts,
                                       summary.floors,
                                       summary.targets,
                                       table,
                                       totals,
                                       left,
                                       search_end(summary.main),
                                       in_cents ? 0.01 : 0.0,
                                       stated_floors(summary.group_floors),
                                       basic_.category_idx};
    RunExplanation explanation = with_student_ids(explain(explain_inputs), students_.student_info);
    explanation.cents = in_cents;
    explanation.groups = basic_.category_idx;
    explanation.warnings = summary.warnings;
    return std::make_shared<const RunExplanation>(std::move(explanation));
  }

  // Explained from the amounts as written, "Total Bursary" included; before the files are
  // published, so that the side files written with them can hold the explanations.
  void explain_results(const WrittenAmounts& written) {
    RunSummary& summary = result_.summary;
    const auto explain_start = Clock::now();
    const Extraction& extraction = written.extraction;
    result_.explanation =
        explained(*written.amounts, written.data.columns[written.amounts->columns.size()],
                  *written.remainder, written.cents.has_value());
    if (inputs_.explain_other_rounding) {
      if (written.cents) {
        result_.other_rounding =
            explained(extraction.data, total_bursary(extraction.data), extraction.remainder, false);
      } else {
        const CentsAmounts rounded = to_whole_cents(extraction.data, awards_, summary.floors);
        result_.other_rounding =
            explained(rounded.amounts, rounded.totals, rounded.remainder, true);
      }
    }
    const std::vector<StudentExplanation>& students = result_.explanation->explanations.students;
    summary.below_target = std::count_if(
        students.begin(), students.end(),
        [](const StudentExplanation& s) { return s.standing == Standing::below_target; });
    summary.explain_seconds = seconds_since(explain_start);
  }

  // The run record, the tables for a workbook, the side files, and the result set published as
  // one; start is when writing began.
  void publish(const WrittenAmounts& written, Clock::time_point start) {
    RunSummary& summary = result_.summary;
    // The run record: the inputs, the settings, both passes and each student's ID, target and
    // floor; published with the result files.
    RunRecord record = run_record(inputs_, summary, *result_.explanation);
    record.students_file = recorded_inputs_[0];
    record.awards_file = recorded_inputs_[1];
    record.basic_file = recorded_inputs_[2];
    const std::vector<std::string> result_names = {"remainder.csv", "result.csv",
                                                   "eligibilities.csv"};

    // The last moment to cancel: nothing is staged yet, and the folder is as it was.
    if (stop_if_cancelled()) return;
    result_.outcome = RunOutcome::done;
    const std::vector<std::string>& columns = written.extraction.column_names;
    const std::vector<double>& remainder = *written.remainder;
    // The tables as written, for a workbook written with the result set.
    result_.tables = std::make_shared<const ResultTables>(
        result_tables(SolutionTable(written.data), columns, written.award_names, remainder, awards_,
                      num_students()));
    std::vector<SideFile> side;
    if (inputs_.side_files) side = inputs_.side_files(result_);
    // A side file is made once the result files are staged: the writing time it reports is
    // the time up to then (the explaining left out, as it is from the run's own figure).
    for (SideFile& file : side)
      file.text = [&summary, start, text = std::move(file.text)] {
        summary.write_seconds = seconds_since(start) - summary.explain_seconds;
        return text();
      };
    folder_->publish(
        {{result_names[0],
          [&](const std::string& staging) {
            print_remainder(remainder, written.award_names, staging);
          }},
         {result_names[1],
          [&](const std::string& staging) { print_result(written.data, columns, staging); }},
         {result_names[2],
          [&](const std::string& staging) {
            print_eligibility(awards_, num_students(), staging, "eligibilities");
          }},
         // Last, so that it records the digests of the three files staged before it.
         {run_record_name,
          [&](const std::string& staging) { write_run_record(record, result_names, staging); }}},
        side);
    summary.write_seconds = seconds_since(start) - summary.explain_seconds;
    result_.outcome = RunOutcome::done;
  }

  const RunInputs& inputs_;
  const std::function<void(const std::string&)>& progress_;
  const RunControl& control_;
  const FolderWait wait_;
  RunResult result_;
  std::optional<OutputFolder> folder_;
  StudentFile students_;
  std::vector<Award> awards_;
  BasicAmounts basic_;
  std::array<RecordedFile, 3> recorded_inputs_;
  FloorGroups groups_;
  Clock::time_point levelling_start_;
  Solution main_;
};

}  // namespace

RunResult run(const RunInputs& inputs, const std::function<void(const std::string&)>& progress,
              const RunControl& control) {
  return Run(inputs, progress, control).perform();
}

}  // namespace bursary
