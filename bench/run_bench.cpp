// run_bench: whole runs on generated instances, one child process per size, with the time of
// every phase, the size of both programmes, their objectives and bounds, and the peak memory,
// printed as Markdown tables.
//
//   run_bench [--form reduced|plain] [--seed N] [--timeout SECONDS] [--dir DIR] [--check] [SIZE...]
//
// SIZE is T, S, M, L, XL or <students>x<awards>; the default is S M L.

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/readers.h"
#include "app/run.h"
#include "base/errors.h"
#include "generate.h"

namespace {

using bursary::bench::Instance;
using bursary::bench::InstanceFiles;
using bursary::bench::InstanceSize;

struct Options {
  bursary::ProgrammeForm form = bursary::ProgrammeForm::reduced;
  std::uint64_t seed = 1;
  double timeout = 0;  // seconds per run; 0 for none
  std::string dir = "/tmp/bursary-bench";
  bool check = false;
  std::vector<std::string> sizes;
};

[[noreturn]] void usage(const char* problem) {
  if (problem) std::fprintf(stderr, "run_bench: %s\n", problem);
  std::fprintf(
      stderr,
      "usage: run_bench [--form reduced|plain] [--seed N] [--timeout SECONDS] [--dir DIR]\n"
      "                 [--check] [SIZE...]\n"
      "  SIZE       T, S, M, L, XL or <students>x<awards> (default: S M L)\n"
      "  --form     the programme both passes build (default reduced)\n"
      "  --seed     the instance seed (default 1)\n"
      "  --timeout  end a run that takes longer, reporting how far it got\n"
      "  --dir      where instances and result files go (default /tmp/bursary-bench)\n"
      "  --check    first compare what the readers select with what the generator meant\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    auto value = [&]() -> std::string {
      if (k + 1 >= argc) usage((arg + " needs a value").c_str());
      return argv[++k];
    };
    try {
      if (arg == "--form") {
        const std::string form = value();
        if (form == "plain")
          options.form = bursary::ProgrammeForm::plain;
        else if (form == "reduced")
          options.form = bursary::ProgrammeForm::reduced;
        else
          usage(("unknown programme form " + form + " (plain or reduced)").c_str());
      } else if (arg == "--seed") {
        options.seed = std::stoull(value());
      } else if (arg == "--timeout") {
        options.timeout = std::stod(value());
      } else if (arg == "--dir") {
        options.dir = value();
      } else if (arg == "--check") {
        options.check = true;
      } else if (arg == "-h" || arg == "--help") {
        usage(nullptr);
      } else if (!arg.empty() && arg[0] == '-') {
        usage(("unknown option " + arg).c_str());
      } else {
        bursary::bench::instance_size(arg);  // reject an unknown size before anything runs
        options.sizes.push_back(arg);
      }
    } catch (const std::invalid_argument& e) {
      usage(e.what());
    }
  }
  if (options.sizes.empty()) options.sizes = {"S", "M", "L"};
  return options;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Compares the readers' view of the files with what the generator meant; returns the problems.
std::vector<std::string> check_instance(const Instance& instance, const InstanceFiles& files) {
  std::vector<std::string> problems;
  const bursary::StudentFile students = bursary::process_student_info(files.students);
  if (students.student_info.row_count() != instance.size.students)
    problems.push_back("student count " + std::to_string(students.student_info.row_count()));
  const std::vector<double>& excess = students.adjusted_excess.numbers();
  if (excess != instance.adjusted_excess) problems.push_back("adjusted excess differs");
  const std::vector<bursary::Award> awards =
      bursary::create_awards(files.awards, students.student_info);
  if (awards.size() != instance.awards.size()) problems.push_back("award count differs");
  for (std::size_t a = 0; a < awards.size() && a < instance.awards.size(); ++a) {
    const auto& meant = instance.awards[a];
    const bursary::Award& read = awards[a];
    if (read.candidates != meant.eligible)
      problems.push_back("award " + std::to_string(a) + " (" + meant.query + ") selects " +
                         std::to_string(read.candidates.size()) + " students where " +
                         std::to_string(meant.eligible.size()) + " were meant");
    if (read.name != meant.name || read.is_discrete != meant.discrete ||
        read.total != meant.total || read.granularity != meant.granularity ||
        read.holdback != meant.holdback)
      problems.push_back("award " + std::to_string(a) + " reads back differently");
  }
  const bursary::BasicAmounts basic =
      bursary::create_basic_amounts(files.basic, students.student_info);
  std::vector<double> amounts(instance.size.students, 0.0);
  for (const auto& group : instance.groups)
    for (std::size_t i : group.members) amounts[i] = group.amount;
  if (basic.num_categories != instance.groups.size()) problems.push_back("group count differs");
  if (basic.basic_amounts != amounts) problems.push_back("basic amounts differ");
  return problems;
}

// The child's side: generate, write, optionally check, run, and report "key value" lines.
int child_run(const Options& options, const std::string& size_name, int out_fd) {
  FILE* out = fdopen(out_fd, "w");
  if (!out) return 4;
  std::setvbuf(out, nullptr, _IOLBF, 0);
  auto report = [&](const std::string& key, const std::string& value) {
    std::fprintf(out, "%s %s\n", key.c_str(), value.c_str());
  };
  auto number = [&](const std::string& key, double value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    report(key, buffer);
  };
  try {
    const InstanceSize size = bursary::bench::instance_size(size_name);
    auto start = std::chrono::steady_clock::now();
    const Instance instance = bursary::bench::generate_instance(size, options.seed);
    const std::string folder = options.dir + "/" + size.name + "-" + std::to_string(options.seed);
    const InstanceFiles files = bursary::bench::write_instance(instance, folder);
    number("generate", seconds_since(start));
    number("students", static_cast<double>(size.students));
    number("awards", static_cast<double>(size.awards));
    number("eligible_pairs", static_cast<double>(instance.eligible_pairs));
    if (options.check) {
      const std::vector<std::string> problems = check_instance(instance, files);
      for (const std::string& p : problems) report("check_problem", p);
      report("check", problems.empty() ? "ok" : "failed");
    }
    const bursary::RunInputs inputs{.student_file_path = files.students,
                                    .award_setting_path = files.awards,
                                    .basic_amounts_setting_path = files.basic,
                                    .folder_path = folder,
                                    .form = options.form};
    start = std::chrono::steady_clock::now();
    const bursary::RunResult result =
        bursary::run(inputs, [&](const std::string& line) { report("progress", line); });
    number("total", seconds_since(start));
    const bursary::RunSummary& s = result.summary;
    const bursary::OutcomeMessage message = bursary::outcome_message(result);
    report("outcome", message.title + ": " + message.text +
                          (result.detail.empty() ? "" : " (" + result.detail + ")"));
    number("read", s.read_seconds);
    number("levelling", s.levelling_seconds);
    number("write", s.write_seconds);
    const std::pair<const char*, const bursary::PassSummary*> passes[] = {
        {"feasibility", &s.feasibility}, {"main", &s.main}};
    for (const auto& [name, pass] : passes) {
      const std::string p = name;
      report(p + ".status", pass->status.empty() ? "-" : pass->status);
      number(p + ".objective", pass->objective);
      number(p + ".best_bound", pass->best_bound);
      number(p + ".lp_bound", pass->lp_bound);
      number(p + ".seconds", pass->seconds);
      number(p + ".build_seconds", pass->build_seconds);
      number(p + ".variables", static_cast<double>(pass->variables));
      number(p + ".rows", static_cast<double>(pass->rows));
      number(p + ".nonzeros", static_cast<double>(pass->nonzeros));
    }
  } catch (const bursary::BursaryError& e) {
    report("failure", std::string(e.kind()) + ": " + e.what() +
                          (e.context().empty() ? "" : " (" + e.context() + ")"));
  } catch (const std::exception& e) {
    report("failure", e.what());
  }
  std::fclose(out);
  return 0;
}

// What one child reported, with its peak memory and how it ended.
struct Measurement {
  std::string size;
  std::map<std::string, std::string> values;
  std::vector<std::string> problems;
  std::string last_progress;
  bool timed_out = false;
  double peak_mb = 0;

  bool has(const std::string& key) const { return values.count(key) != 0; }
  double number(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? NAN : std::strtod(it->second.c_str(), nullptr);
  }
  std::string text(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }
  bool succeeded() const {
    return !timed_out && text("feasibility.status") == "OPTIMAL" &&
           text("main.status") == "OPTIMAL" && !has("failure") && text("check") != "failed";
  }
};

Measurement measure(const Options& options, const std::string& size) {
  Measurement m;
  m.size = size;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    m.values["failure"] = std::string("pipe: ") + std::strerror(errno);
    return m;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    m.values["failure"] = std::string("fork: ") + std::strerror(errno);
    return m;
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    _exit(child_run(options, size, pipe_fds[1]));
  }
  close(pipe_fds[1]);
  const auto start = std::chrono::steady_clock::now();
  std::string pending;
  char buffer[4096];
  for (;;) {
    int wait_ms = -1;
    if (options.timeout > 0) {
      const double left = options.timeout - seconds_since(start);
      if (left <= 0) {
        m.timed_out = true;
        kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(std::ceil(left * 1000));
    }
    pollfd fd{pipe_fds[0], POLLIN, 0};
    const int ready = poll(&fd, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline is tested at the top
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const std::size_t space = line.find(' ');
      const std::string key = line.substr(0, space);
      const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      if (key == "progress") {
        m.last_progress = value;
        std::fprintf(stderr, "[%s %7.1f s] %s\n", size.c_str(), seconds_since(start),
                     value.c_str());
      } else if (key == "check_problem") {
        m.problems.push_back(value);
      } else {
        m.values[key] = value;
      }
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  if (!m.timed_out && !(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !m.has("failure"))
    m.values["failure"] = "the run ended abnormally (status " + std::to_string(status) + ")";
  return m;
}

std::string cell(double value, const char* format) {
  if (std::isnan(value)) return "-";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Whole numbers with thousands separators, for sizes.
std::string count(double value) {
  if (std::isnan(value)) return "-";
  std::string digits = std::to_string(static_cast<long long>(std::llround(value)));
  for (int k = static_cast<int>(digits.size()) - 3; k > 0; k -= 3)
    digits.insert(static_cast<std::size_t>(k), ",");
  return digits;
}

void print_tables(const std::vector<Measurement>& runs, const Options& options) {
  std::printf(
      "\n%s programme, seed %llu. Times in seconds; peak memory is the run's maximum "
      "resident set.\n\n",
      options.form == bursary::ProgrammeForm::plain ? "Plain" : "Reduced",
      static_cast<unsigned long long>(options.seed));
  std::printf(
      "| Size | Students × awards | Eligible pairs | Read | Build F | Solve F | Levelling | Build "
      "M "
      "| Solve M | Write | Total | Peak MB |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Measurement& m : runs) {
    const bool f_ran = m.text("feasibility.status") != "-" && m.has("feasibility.status");
    const bool m_ran = m.text("main.status") != "-" && m.has("main.status");
    std::printf(
        "| %s | %s × %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", m.size.c_str(),
        count(m.number("students")).c_str(), count(m.number("awards")).c_str(),
        count(m.number("eligible_pairs")).c_str(), cell(m.number("read"), "%.3f").c_str(),
        f_ran ? cell(m.number("feasibility.build_seconds"), "%.3f").c_str() : "-",
        f_ran ? cell(m.number("feasibility.seconds"), "%.3f").c_str() : "-",
        m_ran ? cell(m.number("levelling"), "%.3f").c_str() : "-",
        m_ran ? cell(m.number("main.build_seconds"), "%.3f").c_str() : "-",
        m_ran ? cell(m.number("main.seconds"), "%.3f").c_str() : "-",
        m.has("total") && m_ran ? cell(m.number("write"), "%.3f").c_str() : "-",
        m.has("total") ? cell(m.number("total"), "%.3f").c_str()
                       : (m.timed_out ? ("> " + cell(options.timeout, "%.0f")).c_str() : "-"),
        cell(m.peak_mb, "%.0f").c_str());
  }
  std::printf(
      "\n| Size | Pass | Status | Variables | Rows | Non-zeros | Objective | Best bound | LP bound "
      "|\n|---|---|---|---|---|---|---|---|---|\n");
  for (const Measurement& m : runs) {
    for (const char* pass : {"feasibility", "main"}) {
      const std::string p = pass;
      if (!m.has(p + ".status") || m.text(p + ".status") == "-") continue;
      std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", m.size.c_str(), pass,
                  m.text(p + ".status").c_str(), count(m.number(p + ".variables")).c_str(),
                  count(m.number(p + ".rows")).c_str(), count(m.number(p + ".nonzeros")).c_str(),
                  cell(m.number(p + ".objective"), "%.2f").c_str(),
                  cell(m.number(p + ".best_bound"), "%.2f").c_str(),
                  cell(m.number(p + ".lp_bound"), "%.2f").c_str());
    }
  }
  bool notes = false;
  for (const Measurement& m : runs) {
    std::string note;
    if (m.timed_out)
      note = "timed out after " + cell(options.timeout, "%.0f") + " s during: " + m.last_progress;
    if (m.has("failure"))
      note = "failed: " + m.text("failure");
    else if (m.has("outcome") && m.text("outcome").rfind("Done:", 0) != 0)
      note = m.text("outcome");
    if (m.text("check") == "failed") {
      note += (note.empty() ? "" : "; ") + std::string("the readers disagree with the generator:");
      for (const std::string& p : m.problems) note += " " + p + ";";
    }
    if (note.empty()) continue;
    if (!notes) std::printf("\n");
    notes = true;
    std::printf("- %s: %s\n", m.size.c_str(), note.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  std::vector<Measurement> runs;
  for (const std::string& size : options.sizes) runs.push_back(measure(options, size));
  print_tables(runs, options);
  for (const Measurement& m : runs)
    if (!m.succeeded()) return 1;
  return 0;
}
