// bursary-cli: one whole run without a window, for scripted and repeatable runs.

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/messages.h"
#include "app/run.h"
#include "base/errors.h"
#include "compare_command.h"
#include "exit_status.h"
#include "io/publish.h"
#include "report/workbook.h"
#include "signal_watcher.h"
#include "version.h"

namespace {

constexpr int exit_done = bursary::exit_status::done;
constexpr int exit_input_error = bursary::exit_status::input_error;
constexpr int exit_usage = bursary::exit_status::usage;
constexpr int exit_not_optimal = bursary::exit_status::not_optimal;
constexpr int exit_other_failure = bursary::exit_status::other_failure;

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
          {"proof", pass.proof},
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
  feasibility["floor_stage"] = {{"ran", summary.floor_stage.ran},
                                {"proven", summary.floor_stage.proven},
                                {"seconds", summary.floor_stage.seconds},
                                {"ended_by", summary.floor_stage.ended_by}};
  // Per basic-amount group (its policy row), why its floor is what it is.
  nlohmann::json groups = nlohmann::json::array();
  for (const bursary::GroupFloor& group : summary.group_floors) {
    groups.push_back({{"row", group.group + 1},
                      {"members", group.members},
                      {"basic_amount", group.basic},
                      {"floor", group.floor},
                      {"reason", bursary::floor_reason_text(group.reason)}});
  }
  const bursary::PassSummary& sized =
      summary.main.status.empty() ? summary.feasibility : summary.main;
  return {
      {"message", bursary::outcome_line(result)},
      {"warnings", summary.warnings},
      {"parameters",
       {{"relative_gap", inputs.relative_gap}, {"time_limit_seconds", inputs.time_limit_seconds}}},
      {"students", summary.students},
      {"awards", summary.awards},
      {"feasibility", feasibility},
      {"floors", summary.floors},
      {"groups", groups},
      {"targets", summary.targets},
      {"main", pass_json(summary.main)},
      {"model", {{"variables", sized.variables}, {"rows", sized.rows}}},
      {"seconds",
       {{"read", summary.read_seconds},
        {"levelling", summary.levelling_seconds},
        {"write", summary.write_seconds}}}};
}

std::string report_text(const bursary::RunInputs& inputs, const bursary::RunResult& result) {
  nlohmann::json report = report_json(inputs, result);
  if (result.explanation)
    report["explanation"] = explanation_json(result.explanation->explanations);
  return report.dump(2) + "\n";
}

// A usage error: the line that says what is wrong with the arguments.
struct UsageError {
  std::string text;
};

// The number an option's text holds, from `low` up: NaN, a text that is not a whole number and a
// value outside the range are usage errors that say the range.
double option_number(const std::string& option, const std::string& text, double low, double high,
                     const std::string& range) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || std::isnan(value) || value < low || value > high)
    throw UsageError{option + " must be " + range};
  return value;
}

// The side outputs of a run (the report, the explanation file, the programme files), checked
// before anything is read: each can be written, none is a result file of the output folder, and
// no two are one file. One line per further side output.
void check_side_outputs(const bursary::RunInputs& inputs, const std::string& report_path,
                        const std::string& explain_path, const std::string& workbook_path) {
  std::vector<std::string> paths;
  if (!report_path.empty()) paths.push_back(report_path);
  if (!explain_path.empty()) paths.push_back(explain_path);
  if (!workbook_path.empty()) paths.push_back(workbook_path);
  if (!inputs.model_folder.empty()) {
    paths.push_back(inputs.model_folder + "/feasibility.mps");
    paths.push_back(inputs.model_folder + "/main.mps");
  }
  bursary::check_side_outputs(paths, inputs.folder_path);
}

// The workbook of a completed run as bytes, so that it is written with the result set like the
// other side outputs: made in a temporary file (the library writes only to a path) and read back.
std::string workbook_bytes(const bursary::RunResult& result) {
  bursary::WorkbookContent content;
  content.id_column = result.explanation->id_column;
  content.student_ids = result.explanation->student_ids;
  content.explanations = &result.explanation->explanations;
  content.tables = result.tables.get();
  std::string name = (std::filesystem::temp_directory_path() / "bursary-workbook-XXXXXX.xlsx");
  const int fd = ::mkstemps(name.data(), 5);
  if (fd < 0) throw bursary::WriteError("Cannot make a temporary file for the workbook");
  ::close(fd);
  struct Removed {
    std::string path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{name};
  bursary::write_workbook(content, name);
  std::ifstream in(name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw bursary::WriteError("Cannot read the workbook back");
  return bytes;
}

// A run's settings and side outputs, as the arguments give them.
struct Arguments {
  bursary::RunInputs inputs;
  std::string report_path;
  std::string explain_path;
  std::string workbook_path;
  bool quiet = false;
};

// Reads the arguments of a run into `arguments`; returns the exit status where the program ends
// here: after --help or --version, or on a usage error, which it prints.
std::optional<int> parse_arguments(int argc, char** argv, Arguments& arguments) {
  bursary::RunInputs& inputs = arguments.inputs;
  CLI::App app{description, "bursary-cli"};
  app.set_version_flag("--version", std::string("bursary-cli ") + bursary::version,
                       "Print the program's name and version and exit");
  app.add_option("--students", inputs.student_file_path, "Student information table (CSV)")
      ->required();
  app.add_option("--awards", inputs.award_setting_path, "Award policy table (CSV)")->required();
  app.add_option("--basic", inputs.basic_amounts_setting_path, "Basic amount policy table (CSV)")
      ->required();
  app.add_option("--out", inputs.folder_path, "Output folder; created when it does not exist")
      ->required();
  app.add_option("--report", arguments.report_path,
                 "Write the run's figures as JSON to this file (not when a failed run would "
                 "leave it in the output folder)");
  std::string gap_text, time_limit_text;
  app.add_option("--gap", gap_text,
                 "Relative gap within which a pass's solution counts as optimal, from 0 to 1 "
                 "(default 0.0001; 0: an exact proof)");
  app.add_option("--time-limit", time_limit_text,
                 "Seconds each pass may search; a pass that ends without a proof writes no files");
  app.add_option("--write-model", inputs.model_folder,
                 "Write each pass's programme into this folder as feasibility.mps and main.mps "
                 "(MPS format), so that any solver can be tried on them");
  app.add_flag("--quiet", arguments.quiet, "Print nothing but a failure");
  app.add_option("--explain", arguments.explain_path,
                 "Write why each student received what they received as CSV to this file");
  app.add_flag("--cents", inputs.cents, "Write every amount in whole cents");
  app.add_option("--workbook", arguments.workbook_path,
                 "Write the explanations and the result files as one workbook (.xlsx) to this "
                 "file");
  bool no_wait = false;
  app.add_flag("--no-wait", no_wait,
               "Fail at once when another run is using the output folder, instead of waiting");
  auto usage_error = [](const std::string& text) {
    std::cerr << "error: " << bursary::message_line(text)
              << " (bursary-cli --help lists the options)\n";
    return exit_usage;
  };
  try {
    app.parse(argc, argv);
    if (!gap_text.empty())
      inputs.relative_gap = option_number("--gap", gap_text, 0, 1, "a number from 0 to 1");
    if (!time_limit_text.empty())
      inputs.time_limit_seconds =
          option_number("--time-limit", time_limit_text, 0, std::numeric_limits<double>::infinity(),
                        "a number of seconds, 0 or more");
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    // An argument that no option takes is named first: a misspelt option also leaves its
    // required one missing, and that would hide the misspelling.
    for (const std::string& extra : app.remaining())
      if (extra.starts_with("-")) return usage_error("unknown option " + extra);
    if (!app.remaining().empty())
      return usage_error("unexpected argument " + app.remaining().front());
    return usage_error(e.what());
  } catch (const UsageError& e) {
    return usage_error(e.text);
  }
  inputs.wait_for_folder = !no_wait;
  return std::nullopt;
}

// A completed run's report and explanations, written with its result files, so that one that
// fails leaves the earlier set.
std::vector<bursary::SideFile> side_files(const Arguments& arguments,
                                          const bursary::RunResult& done) {
  std::vector<bursary::SideFile> side;
  if (!arguments.report_path.empty())
    side.push_back({arguments.report_path, [&] { return report_text(arguments.inputs, done); }});
  if (!arguments.explain_path.empty() && done.explanation)
    side.push_back(
        {arguments.explain_path, [&] { return bursary::explanation_text(*done.explanation); }});
  if (!arguments.workbook_path.empty() && done.explanation && done.tables)
    side.push_back({arguments.workbook_path, [&] { return workbook_bytes(done); }});
  return side;
}

// A failed run adds nothing to the output folder, its report included; a report of a failed run
// is written where it can be, and never changes how the run ended. Written under the gate, so
// that a stop signal never leaves it half written.
void report_failed_run(const Arguments& arguments, const bursary::RunResult& result,
                       bursary::PublicationGate& gate) {
  const bursary::RunInputs& inputs = arguments.inputs;
  if (arguments.report_path.empty() ||
      bursary::is_inside(arguments.report_path, inputs.folder_path))
    return;
  const std::lock_guard<std::mutex> writing(gate.mutex);
  try {
    bursary::write_file_atomically(arguments.report_path, report_text(inputs, result));
  } catch (const bursary::BursaryError&) {
  }
}

// The exit status of a run's outcome and its last line (empty: none).
std::pair<int, std::string> outcome_exit(const bursary::RunResult& result,
                                         const std::string& text) {
  switch (result.outcome) {
    case bursary::RunOutcome::done:
      return {exit_done, ""};
    case bursary::RunOutcome::missing_file:
    case bursary::RunOutcome::missing_column:
      return {exit_input_error, "error: " + bursary::outcome_line(result)};
    case bursary::RunOutcome::infeasible_baseline:
    case bursary::RunOutcome::no_solution:
      return {exit_not_optimal, "error: " + bursary::outcome_line(result)};
    case bursary::RunOutcome::cancelled:  // nothing here cancels a run; should one, say so
      return {exit_other_failure, "error: " + text};
  }
  return {exit_other_failure, "error: unknown outcome"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "compare")
    return bursary::compare_command(argc - 1, argv + 1);
  bursary::keep_freed_memory();
  Arguments arguments;
  if (const std::optional<int> ended = parse_arguments(argc, argv, arguments)) return *ended;
  bursary::RunInputs& inputs = arguments.inputs;

  // Progress lines quote paths: escaped and bounded as messages are.
  auto progress = [quiet = arguments.quiet](const std::string& line) {
    if (!quiet) std::cerr << bursary::message_line(line) << '\n';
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
    if (!line.empty()) std::cerr << bursary::message_line(line) << '\n';
    return code;
  };
  try {
    {
      const std::lock_guard<std::mutex> hold(gate.mutex);
      made_folders = bursary::make_folders(inputs.folder_path);
      if (!inputs.model_folder.empty())
        for (std::string& made : bursary::make_folders(inputs.model_folder, "the model folder"))
          made_folders.push_back(std::move(made));
    }
    // Checked now, so that a side output that cannot be written fails the run before it starts.
    check_side_outputs(inputs, arguments.report_path, arguments.explain_path,
                       arguments.workbook_path);
    inputs.side_files = [&](const bursary::RunResult& done) { return side_files(arguments, done); };
    const bursary::RunResult result = bursary::run(inputs, progress);
    if (result.outcome != bursary::RunOutcome::done) report_failed_run(arguments, result, gate);
    const std::string text = bursary::outcome_message(result).text;
    // Before the last line; --quiet leaves them to the report.
    for (const std::string& warning : result.summary.warnings)
      progress("warning: " + bursary::printable(warning));
    if (result.outcome == bursary::RunOutcome::done) progress(text);
    const auto [code, line] = outcome_exit(result, text);
    return finish(code, line);
  } catch (const bursary::BursaryError& e) {
    return finish(e.is_input_error() ? exit_input_error : exit_other_failure,
                  "error: " + with_detail(e.what(), e.context()));
  } catch (const std::exception& e) {
    return finish(exit_other_failure, std::string("error: ") + e.what());
  }
}
