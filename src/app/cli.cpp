// bursary-cli: one whole run without a window, for scripted and repeatable runs.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "app/messages.h"
#include "app/run.h"
#include "base/errors.h"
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
    "Exit status: 0 done, 1 input error, 2 usage, 3 no optimal solution, 4 other failure.\n"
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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << report.dump(2) << '\n';
  out.close();
  if (!out) throw bursary::WriteError("Cannot write the report \"" + path + "\"");
}

}  // namespace

int main(int argc, char** argv) {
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
  app.add_option("--report", report_path, "Write the run's figures as JSON to this file");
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? exit_done : exit_usage;
  }

  auto progress = [quiet](const std::string& line) {
    if (!quiet) std::cerr << line << '\n';
  };
  // A folder made for this run is removed again when the run writes nothing into it.
  bool made_folder = false;
  auto remove_made_folder = [&] {
    std::error_code ignored;
    if (made_folder) std::filesystem::remove(inputs.folder_path, ignored);
  };
  try {
    std::error_code error;
    made_folder = std::filesystem::create_directories(inputs.folder_path, error);
    if (error)
      throw bursary::WriteError("Cannot create the output folder \"" + inputs.folder_path +
                                "\": " + error.message());
    if (!inputs.model_folder.empty()) {
      std::filesystem::create_directories(inputs.model_folder, error);
      if (error)
        throw bursary::WriteError("Cannot create the model folder \"" + inputs.model_folder +
                                  "\": " + error.message());
    }
    const bursary::RunResult result = bursary::run(inputs, progress);
    if (result.outcome != bursary::RunOutcome::done) remove_made_folder();
    if (!report_path.empty()) write_report(report_path, inputs, result);
    if (!explain_path.empty() && result.explanation)
      bursary::print_explanations(*result.explanation, explain_path);
    const std::string text = bursary::outcome_message(result).text;
    switch (result.outcome) {
      case bursary::RunOutcome::done:
        progress(text);
        return exit_done;
      case bursary::RunOutcome::missing_file:
      case bursary::RunOutcome::missing_column:
        std::cerr << "error: " << with_detail(text, result.detail) << '\n';
        return exit_input_error;
      case bursary::RunOutcome::infeasible_baseline:
      case bursary::RunOutcome::no_solution:
        std::cerr << "error: " << with_detail(text, result.detail) << '\n';
        return exit_not_optimal;
      case bursary::RunOutcome::cancelled:  // nothing here cancels a run; should one, say so
        std::cerr << "error: " << text << '\n';
        return exit_other_failure;
    }
    return exit_other_failure;
  } catch (const bursary::BursaryError& e) {
    remove_made_folder();
    std::cerr << "error: " << with_detail(e.what(), e.context()) << '\n';
    return e.is_input_error() ? exit_input_error : exit_other_failure;
  } catch (const std::exception& e) {
    remove_made_folder();
    std::cerr << "error: " << e.what() << '\n';
    return exit_other_failure;
  }
}
