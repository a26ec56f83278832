#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/explanation_file.h"
#include "formulation/tie_rules.h"
#include "io/publish.h"
#include "model/assignment.h"
#include "model/solution.h"
#include "report/workbook.h"
#include "solver/solve_parameters.h"

namespace bursary {

struct RunResult;

/// The four paths of one run, exactly as the user gave them.
struct RunInputs {
  std::string student_file_path;
  std::string award_setting_path;
  std::string basic_amounts_setting_path;
  std::string folder_path;
  /// The programme both passes build (the plain one serves as the reference in benchmarks).
  ProgrammeForm form = ProgrammeForm::reduced;
  /// Whether every amount of the result files is written in whole cents (see report/cents.h).
  bool cents = false;
  /// Each pass's solution counts as optimal when proven within this relative gap of its bound
  /// (0: an exact proof).
  double relative_gap = 1e-4;
  /// Seconds each pass may search (infinity: no limit); a pass that reaches it unproven is not
  /// optimal.
  double time_limit_seconds = std::numeric_limits<double>::infinity();
  /// Seconds the feasibility pass's floors' stage may search besides its node budget (NaN: no
  /// limit of its own, so that the same inputs give the same floors on every machine).
  double floor_stage_seconds = std::numeric_limits<double>::quiet_NaN();
  /// When not empty, an existing folder where each pass writes its programme in MPS format
  /// ("feasibility.mps", "main.mps") before it solves.
  std::string model_folder = {};
  /// Whether the result also holds the explanations under the other rounding (whole cents when
  /// the run writes exact amounts, and the other way round), for a front end that switches.
  bool explain_other_rounding = false;
  /// Whether to wait while another run holds the output folder (else fail at once).
  bool wait_for_folder = true;
  /// Shared with a thread that may stop the run; may be null.
  PublicationGate* gate = nullptr;
  /// Files written with the result set but outside its folder (a report, an explanation file),
  /// made from the completed run (outcome done, explanation set) once the result files are
  /// staged, and put in place just before them; null: none.
  std::function<std::vector<SideFile>(const RunResult&)> side_files = {};
  /// The limits of each pass's search stages (a benchmark varies them).
  SearchSettings search = {};
};

/// How a run ended without an unhandled failure.
enum class RunOutcome {
  done,
  missing_file,
  missing_column,
  infeasible_baseline,
  no_solution,
  cancelled
};

/// The part of a run under way, in the order a run goes through them.
enum class RunPhase { reading, feasibility_pass, main_pass, writing };

/// Where a run is: the phase and, in a pass, the solver's latest snapshot (its stage is empty
/// until the solver first reports).
struct RunProgress {
  RunPhase phase = RunPhase::reading;
  SolveProgress solve;
  /// While the run waits for another run to release the output folder: that folder's path.
  std::string waiting_for = {};
};

/// How a caller follows a run and stops it. Both are called from the thread that performs the
/// run, and either may be empty.
struct RunControl {
  /// Called at the start of each phase and whenever a pass's solver reports.
  std::function<void(const RunProgress&)> progress;
  /// Polled while waiting for the output folder, between the phases and inside both solves; true
  /// ends the run as cancelled, with nothing written.
  std::function<bool()> cancelled;
};

/// One pass's figures.
struct PassSummary {
  /// "OPTIMAL" only when proven within the default gap (or a closer one); a solution proven only
  /// within a looser --gap is "FEASIBLE", as the solver says of any solution not proven optimal;
  /// other statuses as the solver gives them; empty when the pass did not run.
  std::string status;
  /// How far the solution is proven: "proven optimal", "proven within 5 %", or empty without a
  /// proof (app/messages.h, proof_text).
  std::string proof;
  bool has_solution = false;
  /// The objective and bound, never below 0 (a sum of absolute values); NaN without a solution.
  double objective = std::numeric_limits<double>::quiet_NaN();
  double best_bound = std::numeric_limits<double>::quiet_NaN();
  double lp_bound = 0;
  double seconds = 0;        // solve time
  double build_seconds = 0;  // building the programme
  long long variables = 0;
  long long rows = 0;
  long long nonzeros = 0;
  double relative_gap = std::numeric_limits<double>::quiet_NaN();  // proven; NaN without solution
  std::string ended_by;             // the search stage that ended the solve ("nearby search", ...)
  bool stopped = false;             // ended by the stop callback
  bool time_limit_reached = false;  // ended by the time limit
  long long nodes = 0;              // branch-and-cut nodes
  int separation_rounds = 0;
  int cut_rounds = 0;
  long long lp_iterations = 0;
  std::vector<std::pair<std::string, double>> stage_seconds;    // in the order the stages ran
  std::vector<std::pair<std::string, double>> outside_seconds;  // around the stages
  std::string form;  // the programme built: "plain" or "reduced"
};

/// What a run measured; filled as far as the run got.
struct RunSummary {
  long long students = 0;
  long long awards = 0;
  PassSummary feasibility;
  PassSummary main;
  std::vector<double> feasibility_totals;
  std::vector<double> floors;
  /// The feasibility pass's floors' stage, and per group its basic amount, floor and why.
  FloorStage floor_stage;
  std::vector<GroupFloor> group_floors;
  std::vector<double> targets;
  double handed_out = 0;  // the main pass's total over all students and awards
  /// Students below their target as the explanations count them (one tolerance:
  /// explain_tolerance, widened by the rounding to whole cents), so the Done box and the Summary
  /// agree.
  long long below_target = 0;
  /// What a financial-aid officer must see, each one full sentence: awards whose portions hand
  /// out more than their money, basic-amount groups whose floor is below their basic amount.
  std::vector<std::string> warnings;
  double read_seconds = 0;
  double levelling_seconds = 0;  // levelling and targets
  double write_seconds = 0;
  double explain_seconds = 0;
};

/// The end of a run: the outcome with what it needs said, and the summary. The front ends
/// turn the outcome into words through outcome_message (app/messages.h).
struct RunResult {
  RunOutcome outcome = RunOutcome::done;
  std::string missing_column;  // missing_column: the column's name as the reader looked it up
  std::string detail;  // what a box cannot say: the path, the file of a missing column, a status
  /// The input a missing-file or missing-column outcome concerns: "student information file",
  /// "award policy file" or "basic amount policy file", and its path as given.
  std::string input_file;
  std::string input_path;
  RunSummary summary;
  /// A completed run's explanations (per student and per award), computed once; null otherwise.
  std::shared_ptr<const RunExplanation> explanation;
  /// With RunInputs::explain_other_rounding, the same run explained under the other rounding
  /// (nothing of it is written); null otherwise.
  std::shared_ptr<const RunExplanation> other_rounding;
  /// A completed run's result files as written (for the workbook); null otherwise.
  std::shared_ptr<const ResultTables> tables;
};

/// Makes the process keep the memory it frees for its next allocations, instead of handing the
/// top of the heap back to the system and faulting it in again at the next node of a search
/// (measured: a fifth of a long search's time went to the system). Call once, first thing in
/// main.
void keep_freed_memory();

/// Performs one whole run after the paths are known: reads the three files (student file, award
/// policy, basic-amount policy), solves the feasibility pass, levels the floors, computes the
/// targets, solves the main pass and writes remainder.csv, result.csv and eligibilities.csv with
/// their run record, run.json (report/run_record.h), as one set.
/// Missing-file and missing-column failures of the reading step and a pass that is not OPTIMAL
/// are outcomes, and so is a run that `control` cancels (it writes nothing and leaves the output
/// folder as it was); every other failure propagates as a BursaryError (or std::exception).
/// `progress` receives short lines ("reading", a pass with its status and time, "writing").
RunResult run(const RunInputs& inputs, const std::function<void(const std::string&)>& progress = {},
              const RunControl& control = {});

}  // namespace bursary
