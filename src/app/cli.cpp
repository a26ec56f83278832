// bursary-cli: one whole run without a window, for scripted and repeatable runs.

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "app/messages.h"
#include "app/run.h"
#include "base/errors.h"
#include "compare_command.h"
#include "io/publish.h"
#include "report/workbook.h"
#include "signal_watcher.h"
#include "version.h"

namespace {

// Exit statuses, one per kind of ending.
constexpr int exit_done = 0;
constexpr int exit_input_error = 1;
constexpr int exit_usage = 2;
constexpr int exit_not_optimal = 3;
constexpr int exit_other_failure = 4;

constexpr const char* description =
    "Shares scholarship and bursary money among students and writes result.csv, "
    "remainder.csv and eligibilities.csv into the output folder.\n\n"
    "  --students  the student information table: one row per student, with an\n"
    "              \"Adjusted Excess\" column (negative values are need) and any other columns\n"
    "  --awards    the award policy table: columns query, name, total, discrete, granularity,\n"
    "              holdback, cap (one row per award; query selects the eligible students)\n"
    "  --basic     the basic amount policy table: columns query, amount (one row per group)\n\n"
    "Each pass's solution counts as optimal when proven within --gap of its bound (default\n"
    "0.0001, that is 0.01 %; 0 asks for an exact proof). --time-limit ends each pass's search\n"
    "after that many seconds; a pass that ends without the proof writes no files.\n\n"
    "Exit status: 0 done, 1 input error, 2 usage, 3 no optimal solution, 4 other failure,\n"
    "130 stopped by SIGINT, 143 stopped by SIGTERM.\n"
    "bursary-cli compare OLD NEW compares two result sets, or runs two policies and compares\n"
    "them (bursary-cli compare --help).\n"
    "See README.md for the file formats and the selection-expression language.";

nlohmann::json pass_json(const bursary::PassSummary& pass) {
  nlohmann::json stages = nlohmann::json::array();
  for (const auto& [stage, seconds] : pass.stage_seconds)
    stages.push_back({{"stage", stage}, {"seconds", seconds}});
  return {{"status", pass.status},
          {"objective", pass.objective},
          {"best_bound", pass.best_bound},
          {"lp_bound", pass.lp_bound},
          {"relative_gap", pass.relative_gap},
          {"ended_by", pass.ended_by},
          {"stopped", pass.stopped},
          {"time_limit_reached", pass.time_limit_reached},
          {"seconds", pass.seconds},
          {"build_seconds", pass.build_seconds},
          {"stage_seconds", stages},
          {"nodes", pass.nodes},
          {"separation_rounds", pass.separation_rounds},
          {"cut_rounds", pass.cut_rounds},
          {"lp_iterations", pass.lp_iterations},
          {"variables", pass.variables},
          {"rows", pass.rows},
          {"nonzeros", pass.nonzeros}};
}

// Each award's figures and the reason for its remainder, and how the search ended.
nlohmann::json explanation_json(const bursary::Explanations& explanations) {
  nlohmann::json awards = nlohmann::json::array();
  for (const bursary::AwardExplanation& a : explanations.awards)
    awards.push_back({{"name", a.name},
                      {"kind", a.is_discrete ? "discrete" : "pool"},
                      {"total", a.total},
                      {"holdback", a.holdback},
                      {"available", a.available},
                      {"portions", a.portions},
                      {"portion_size", a.portion_size},
                      {"cap", a.cap},
                      {"eligible", a.eligible},
                      {"recipients", a.recipients},
                      {"handed_out", a.handed_out},
                      {"remainder", a.remainder},
                      {"reason", bursary::reason_key(a.reason)},
                      {"reason_text", bursary::reason_text(a.reason)}});
  const bursary::SearchEnd& search = explanations.search;
  return {{"awards", awards},
          {"search",
           {{"status", search.status},
            {"relative_gap", search.relative_gap},
            {"exact", search.exact()}}}};
}

std::string with_detail(const std::string& text, const std::string& detail) {
  return detail.empty() ? text : text + " (" + detail + ")";
}

// The run's figures as JSON; not-a-number and infinite values become null.
nlohmann::json report_json(const bursary::RunInputs& inputs, const bursary::RunResult& result) {
  const bursary::RunSummary& summary = result.summary;
  nlohmann::json feasibility = pass_json(summary.feasibility);
  feasibility["totals"] = summary.feasibility_totals;
  const bursary::PassSummary& sized =
      summary.main.status.empty() ? summary.feasibility : summary.main;
  return {
      {"message", with_detail(bursary::outcome_message(result).text, result.detail)},
      {"parameters",
       {{"relative_gap", inputs.relative_gap}, {"time_limit_seconds", inputs.time_limit_seconds}}},
      {"students", summary.students},
      {"awards", summary.awards},
      {"feasibility", feasibility},
      {"floors", summary.floors},
      {"targets", summary.targets},
      {"main", pass_json(summary.main)},
      {"model", {{"variables", sized.variables}, {"rows", sized.rows}}},
      {"seconds",
       {{"read", summary.read_seconds},
        {"levelling", summary.levelling_seconds},
        {"write", summary.write_seconds}}}};
}

void write_report(const std::string& path, const bursary::RunInputs& inputs,
                  const bursary::RunResult& result) {
  nlohmann::json report = report_json(inputs, result);
  if (result.explanation)
    report["explanation"] = explanation_json(result.explanation->explanations);
  bursary::write_file_atomically(path, report.dump(2) + "\n");
}

// The workbook of a completed run, when one was asked for.
void write_run_workbook(const std::string& path, const bursary::RunResult& result) {
  if (path.empty() || !result.explanation || !result.tables) return;
  bursary::WorkbookContent content;
  content.id_column = result.explanation->id_column;
  content.student_ids = result.explanation->student_ids;
  content.explanations = &result.explanation->explanations;
  content.tables = result.tables.get();
  bursary::write_workbook(content, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "compare")
    return bursary::compare_command(argc - 1, argv + 1);
  CLI::App app{description, "bursary-cli"};
  bursary::RunInputs inputs;
  std::string report_path;
  std::string explain_path;
  bool quiet = false;
  app.set_version_flag("--version", std::string("bursary-cli ") + bursary::version,
                       "Print the program's name and version and exit");
  app.add_option("--students", inputs.student_file_path, "Student information table (CSV)")
      ->required();
  app.add_option("--awards", inputs.award_setting_path, "Award policy table (CSV)")->required();
  app.add_option("--basic", inputs.basic_amounts_setting_path, "Basic amount policy table (CSV)")
      ->required();
  app.add_option("--out", inputs.folder_path, "Output folder; created when it does not exist")
      ->required();
  app.add_option("--report", report_path,
                 "Write the run's figures as JSON to this file (not when a failed run would "
                 "leave it in the output folder)");
  app.add_option("--gap", inputs.relative_gap,
                 "Relative gap within which a pass's solution counts as optimal (default 0.0001; "
                 "0: an exact proof)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--time-limit", inputs.time_limit_seconds,
                 "Seconds each pass may search; a pass that ends without a proof writes no files")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--write-model", inputs.model_folder,
                 "Write each pass's programme into this folder as feasibility.mps and main.mps "
                 "(MPS format), so that any solver can be tried on them");
  app.add_flag("--quiet", quiet, "Print nothing but a failure");
  app.add_option("--explain", explain_path,
                 "Write why each student received what they received as CSV to this file");
  app.add_flag("--cents", inputs.cents, "Write every amount in whole cents");
  std::string workbook_path;
  app.add_option("--workbook", workbook_path,
                 "Write the explanations and the result files as one workbook (.xlsx) to this "
                 "file");
  bool no_wait = false;
  app.add_flag("--no-wait", no_wait,
               "Fail at once when another run is using the output folder, instead of waiting");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    std::cerr << "error: " << bursary::printable(e.what())
              << " (bursary-cli --help lists the options)\n";
    return exit_usage;
  }
  inputs.wait_for_folder = !no_wait;

  auto progress = [quiet](const std::string& line) {
    if (!quiet) std::cerr << line << '\n';
  };

  // Shared with the signal watcher, which may outlive main's frame while the process ends.
  static bursary::PublicationGate gate;
  static std::vector<std::string> made_folders;  // under gate.mutex, as is `finished`
  static bool finished = false;
  inputs.gate = &gate;
  bursary::watch_stop_signals(gate, [](int signal) {
    if (finished) return;
    const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    if (!gate.published) bursary::remove_folders(made_folders);
    std::cerr << "error: Stopped by " << name
              << (gate.published ? " after the result files were replaced"
                                 : "; the output folder is as it was")
              << std::endl;
    std::_Exit(128 + signal);
  });
  // The one way out after the arguments: one line; the folders made for a run that published
  // nothing are removed again. After a stop signal the watcher ends the process instead.
  auto finish = [&](int code, const std::string& line) {
    std::unique_lock<std::mutex> hold(gate.mutex);
    if (gate.stop_requested) {
      hold.unlock();
      for (;;) ::pause();
    }
    finished = true;
    if (code != exit_done && !gate.published) bursary::remove_folders(made_folders);
    if (!line.empty()) std::cerr << bursary::printable(line) << '\n';
    return code;
  };
  try {
    {
      const std::lock_guard<std::mutex> hold(gate.mutex);
      made_folders = bursary::make_folders(inputs.folder_path);
    }
    std::error_code error;
    if (!inputs.model_folder.empty()) {
      std::filesystem::create_directories(inputs.model_folder, error);
      if (error)
        throw bursary::WriteError("Cannot create the model folder \"" + inputs.model_folder +
                                  "\": " + error.message());
    }
    // Checked now, so that a report that cannot be written fails the run before it starts.
    if (!report_path.empty()) bursary::check_writable_file(report_path);
    if (!workbook_path.empty()) bursary::check_writable_file(workbook_path);
    const bursary::RunResult result = bursary::run(inputs, progress);
    const bool done = result.outcome == bursary::RunOutcome::done;
    // A failed run adds nothing to the output folder, its report included; a report of a failed
    // run is written where it can be, and never changes how the run ended.
    // Written under the gate, so that a stop signal never leaves one of them half written.
    std::unique_lock<std::mutex> writing(gate.mutex);
    if (!report_path.empty() && (done || !bursary::is_inside(report_path, inputs.folder_path))) {
      try {
        write_report(report_path, inputs, result);
      } catch (const bursary::BursaryError&) {
        if (done) throw;
      }
    }
    if (!explain_path.empty() && result.explanation)
      bursary::print_explanations(*result.explanation, explain_path);
    write_run_workbook(workbook_path, result);
    writing.unlock();
    const std::string text = bursary::outcome_message(result).text;
    switch (result.outcome) {
      case bursary::RunOutcome::done:
        progress(text);
        return finish(exit_done, "");
      case bursary::RunOutcome::missing_file:
      case bursary::RunOutcome::missing_column:
        return finish(exit_input_error, "error: " + with_detail(text, result.detail));
      case bursary::RunOutcome::infeasible_baseline:
      case bursary::RunOutcome::no_solution:
        return finish(exit_not_optimal, "error: " + with_detail(text, result.detail));
      case bursary::RunOutcome::cancelled:  // nothing here cancels a run; should one, say so
        return finish(exit_other_failure, "error: " + text);
    }
    return finish(exit_other_failure, "error: unknown outcome");
  } catch (const bursary::BursaryError& e) {
    return finish(e.is_input_error() ? exit_input_error : exit_other_failure,
                  "error: " + with_detail(e.what(), e.context()));
  } catch (const std::exception& e) {
    return finish(exit_other_failure, std::string("error: ") + e.what());
  }
}
