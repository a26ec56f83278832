// run_bench: whole runs on generated instances, one child process per family, size and seed,
// with the time of every phase, each pass's status, objective, bound and gap, and the peak memory,
// printed as a Markdown table with one row per run.
//
//   run_bench [--family F,...] [--size S,...] [--seeds A-B|A,B,...] [--timeout SECONDS]
//             [--gap G] [--time-limit SECONDS] [--form reduced|plain] [--set NAME=VALUE]...
//             [--dir DIR] [--check] [SIZE...]

#include <malloc.h>
#include <poll.h>
#include <sched.h>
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
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/readers.h"
#include "app/run.h"
#include "base/errors.h"
#include "generate.h"
#include "solver/solve_parameters.h"

namespace {

using bursary::bench::Instance;
using bursary::bench::InstanceFiles;
using bursary::bench::InstanceSize;

// One named instance: a family, a size and a seed.
struct Case {
  // Both are kept as the text given; measure turns the size into student and award counts when the
  // case's turn comes.
  std::string family, size;
  std::uint64_t seed = 1;
};

// The instances that mark where the search is slow or leaves a gap, run by --hard.
const std::vector<Case> kHardCases = {
    {"scarce", "S", 2}, {"narrow", "M", 1}, {"classic", "L", 1}, {"scarce", "L", 1}};

// What the command line asked for. The lists may be empty while parsing; parse_options fills
// families, sizes and seeds with their defaults at the end, so that an empty list can mean "not
// given" until then.
struct Options {
  bursary::ProgrammeForm form = bursary::ProgrammeForm::reduced;
  std::vector<std::string> families;
  std::vector<std::string> sizes;
  std::vector<std::uint64_t> seeds;
  std::vector<Case> cases;                                      // when given, these alone run
  double timeout = 0;                                           // seconds per run; 0 for none
  double gap = 1e-4;                                            // each pass's relative gap
  // Infinity stands for no limit. Unlike timeout, which kills the child from outside, this value
  // is passed into the run itself.
  double time_limit = std::numeric_limits<double>::infinity();  // each pass's search
  bursary::SearchSettings search;                               // each pass's search stages
  // Serves only the heading of the table; the values the runs use are in search.
  std::string settings_set;                                     // "name=value, ..." as given
  std::string dir = "/tmp/bursary-bench";
  // A disagreement found by the check does not stop the run. It is noted below the table and makes
  // the program's exit status 1.
  bool check = false;
};

// "a,b,c" as its parts.
std::vector<std::string> split_list(const std::string& text) {
  // Empty parts are dropped, so "a,,b" gives two parts and "" gives none. For --family and --size
  // an empty list leaves the default in place.
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ','))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// "3", "1-5" or "1,4,9" as the seeds they name.
std::vector<std::uint64_t> parse_seeds(const std::string& text) {
  // Single seeds and ranges can be mixed: "3,5-7" gives 3, 5, 6 and 7. Order and repeats are kept,
  // so a seed named twice is run twice.
  std::vector<std::uint64_t> seeds;
  for (const std::string& part : split_list(text)) {
    const std::size_t dash = part.find('-');
    std::size_t used = 0;
    if (dash == std::string::npos) {
      seeds.push_back(std::stoull(part, &used));
      // stoull stops at the first character that is not a digit, so "3x" would pass as 3;
      // comparing the characters used (1) with the length (2) rejects it.
      if (used != part.size()) throw std::invalid_argument("bad seed " + part);
      continue;
    }
    const std::uint64_t first = std::stoull(part.substr(0, dash));
    const std::uint64_t last = std::stoull(part.substr(dash + 1));
    // The order is tested first because the subtraction is unsigned and would wrap for a reversed
    // range. The limit allows at most 10,001 seeds in one range, so a slip of the keyboard does
    // not queue millions of runs.
    if (last < first || last - first > 10000) throw std::invalid_argument("bad seed range " + part);
    for (std::uint64_t seed = first; seed <= last; ++seed) seeds.push_back(seed);
  }
  // Text such as "," yields no part at all. Throwing here guarantees a non-empty result, which the
  // front() call for --case depends on.
  if (seeds.empty()) throw std::invalid_argument("no seed in \"" + text + "\"");
  return seeds;
}

// Prints the problem, if there is one, then the usage text, and ends the program. Callers rely on
// it not returning: parse_options carries on after a call as if the bad value had been dealt with.
// A null problem means that help was asked for.
[[noreturn]] void usage(const char* problem) {
  if (problem) std::fprintf(stderr, "run_bench: %s\n", problem);
  std::fprintf(
      stderr,
      "usage: run_bench [--family F,...] [--size S,...] [--seeds A-B|A,B,...]\n"
      "                 [--timeout SECONDS] [--form reduced|plain] [--set NAME=VALUE]...\n"
      "                 [--dir DIR] [--check] [--case FAMILY:SIZE:SEED,...] [--hard] [SIZE...]\n"
      "  --family   instance families (default: all of them)\n"
      "  --size     T, S, M, L, XL, XXL or <students>x<awards>; also as plain arguments\n"
      "             (default: M)\n"
      "  --seeds    instance seeds, a range or a list (default 1); --seed N is one\n"
      "  --case     named instances in place of families, sizes and seeds\n"
      "  --hard     the hard cases: scarce S 2, narrow M 1, classic L 1, scarce L 1\n"
      "  --form     the programme both passes build (default reduced)\n"
      "  --gap      each pass's relative gap (default 1e-4)\n"
      "  --time-limit  seconds each pass may search (default none)\n"
      "  --set      a search setting of each pass, e.g. separation_rounds=5 (docs/model.md,\n"
      "             \"Search settings\"); may be repeated\n"
      "  --timeout  end a run that takes longer, reporting how far it got\n"
      "  --dir      where instances and result files go (default /tmp/bursary-bench)\n"
      "  --check    first compare what the readers select with what the generator meant\n");
  // Status 2 tells a bad command line from status 1, which main returns when a run did not
  // succeed.
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // Takes the argument after the option and moves k onto it, so the loop does not read it again
    // as an option or a size. In "--gap 1e-3 L" the next argument looked at is L. It must be
    // called once per option.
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
      } else if (arg == "--seed" || arg == "--seeds") {
        // Replaces any seeds given earlier, whereas --family, --size, --case and --hard add to
        // what is there.
        options.seeds = parse_seeds(value());
      } else if (arg == "--case") {
        for (const std::string& named : split_list(value())) {
          // With no colon at all, first is npos and first + 1 wraps to 0, so the second search
          // finds nothing either; one test of second covers both malformed shapes. "scarce:S:2"
          // has its colons at 6 and 8, giving "scarce", the one character "S" and "2".
          const std::size_t first = named.find(':'), second = named.find(':', first + 1);
          if (second == std::string::npos)
            usage(("a case is FAMILY:SIZE:SEED, not " + named).c_str());
          Case one{named.substr(0, first), named.substr(first + 1, second - first - 1),
                   parse_seeds(named.substr(second + 1)).front()};
          // These two calls are made for their exceptions alone: an unknown family or size throws
          // std::invalid_argument, which the handler below turns into a usage message before any
          // instance is run.
          bursary::bench::family_description(one.family);
          bursary::bench::instance_size(one.size);
          options.cases.push_back(one);
        }
      } else if (arg == "--hard") {
        options.cases.insert(options.cases.end(), kHardCases.begin(), kHardCases.end());
      } else if (arg == "--family") {
        for (const std::string& family : split_list(value())) {
          bursary::bench::family_description(family);  // rejects an unknown family
          options.families.push_back(family);
        }
      } else if (arg == "--size") {
        for (const std::string& size : split_list(value())) {
          bursary::bench::instance_size(size);
          options.sizes.push_back(size);
        }
      } else if (arg == "--gap") {
        options.gap = std::stod(value());
      } else if (arg == "--time-limit") {
        options.time_limit = std::stod(value());
      } else if (arg == "--set") {
        const std::string setting = value();
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos) usage(("--set needs NAME=VALUE, not " + setting).c_str());
        // Splits at the first '=', so "separation_rounds=5" gives the name and "5", and a further
        // '=' would belong to the value. The text is added to settings_set only once this call has
        // returned, so the heading lists no setting whose call threw.
        bursary::set_search_setting(options.search, setting.substr(0, equals),
                                    setting.substr(equals + 1));
        options.settings_set += (options.settings_set.empty() ? "" : ", ") + setting;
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
    } catch (const std::logic_error& e) {  // std::invalid_argument and std::out_of_range
      usage(e.what());
    }
  }
  // With no arguments this gives every family at size M with seed 1. The lists are filled even
  // when cases were given, but main then leaves them unused.
  if (options.families.empty()) options.families = bursary::bench::family_names();
  if (options.sizes.empty()) options.sizes = {"M"};
  if (options.seeds.empty()) options.seeds = {1};
  return options;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Compares the readers' view of the files with what the generator meant; returns the problems.
std::vector<std::string> check_instance(const Instance& instance, const InstanceFiles& files) {
  // Problems are collected instead of stopping at the first, so one check shows everything that
  // differs; an empty list means agreement. An exception from a reader passes up to measure, which
  // records it as a failure and starts no run.
  std::vector<std::string> problems;
  const bursary::StudentFile students = bursary::process_student_info(files.students);
  if (students.student_info.row_count() != instance.size.students)
    problems.push_back("student count " + std::to_string(students.student_info.row_count()));
  const std::vector<double>& excess = students.adjusted_excess.numbers();
  // Compares the doubles exactly, so the numbers must survive being written as text and read back.
  // A NaN on either side counts as a difference, since NaN is not equal to itself.
  if (excess != instance.adjusted_excess) problems.push_back("adjusted excess differs");
  const std::vector<bursary::Award> awards =
      bursary::create_awards(files.awards, students.student_info);
  if (awards.size() != instance.awards.size()) problems.push_back("award count differs");
  // Stops at the end of the shorter list, so differing award counts, already noted above, cannot
  // lead to reading past either one.
  for (std::size_t a = 0; a < awards.size() && a < instance.awards.size(); ++a) {
    const auto& meant = instance.awards[a];
    const bursary::Award& read = awards[a];
    // Compares the indices in order as well as content; the generator's list is ascending, so the
    // reader's must be too.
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
  // Rebuilds the amount meant for each student: 0 for one in no group, and for one in several
  // groups the amount of the last. A student in a group of 500 and a later one of 800 is expected
  // to get 800.
  std::vector<double> amounts(instance.size.students, 0.0);
  for (const auto& group : instance.groups)
    for (std::size_t i : group.members) amounts[i] = group.amount;
  if (basic.num_categories != instance.groups.size()) problems.push_back("group count differs");
  if (basic.basic_amounts != amounts) problems.push_back("basic amounts differ");
  return problems;
}

// One run of the benchmark: which instance, and where its files are.
struct Job {
  std::string family;
  std::string size;
  std::uint64_t seed = 1;
  // The folder and file paths are set by measure once the instance is generated and written; they
  // stay empty when that fails.
  std::string folder;
  InstanceFiles files;
};

// The child's side: run the written instance and report "key value" lines.
int child_run(const Options& options, const Job& job, int out_fd) {
  // The stream takes over the descriptor, so the fclose at the end closes the pipe too. When it
  // cannot be opened nothing can be reported, and the non-zero status is what tells the parent.
  FILE* out = fdopen(out_fd, "w");
  if (!out) return 4;
  // Line buffering sends each line down the pipe as soon as it is complete. The parent can show
  // progress live, and the lines written before a timeout kills this process are not lost in a
  // buffer.
  std::setvbuf(out, nullptr, _IOLBF, 0);
  // The parent splits at the first space and at each newline. Keys must therefore contain no space
  // and values no newline, while spaces within a value are fine.
  auto report = [&](const std::string& key, const std::string& value) {
    std::fprintf(out, "%s %s\n", key.c_str(), value.c_str());
  };
  auto number = [&](const std::string& key, double value) {
    char buffer[48];
    // 17 significant digits let the parent read back exactly the same double. NaN and infinity are
    // written as words that strtod understands, so a NaN reaches the table as "-".
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    report(key, buffer);
  };
  try {
    bursary::RunInputs inputs{.student_file_path = job.files.students,
                              .award_setting_path = job.files.awards,
                              .basic_amounts_setting_path = job.files.basic,
                              .folder_path = job.folder,
                              .form = options.form};
    inputs.relative_gap = options.gap;
    inputs.time_limit_seconds = options.time_limit;
    inputs.search = options.search;
    const auto start = std::chrono::steady_clock::now();
    const bursary::RunResult result =
        bursary::run(inputs, [&](const std::string& line) { report("progress", line); });
    // Sent only when the run returned without throwing. print_table takes the presence of this key
    // as the sign that the summary figures below are there.
    number("total", seconds_since(start));
    const bursary::RunSummary& s = result.summary;
    const bursary::OutcomeMessage message = bursary::outcome_message(result);
    // The title comes first, followed by a colon, because print_table looks for "Done:" at the
    // start of this text to decide whether the outcome deserves a note.
    report("outcome", message.title + ": " + message.text +
                          (result.detail.empty() ? "" : " (" + result.detail + ")"));
    number("read", s.read_seconds);
    number("levelling", s.levelling_seconds);
    number("write", s.write_seconds);
    // The names become the key prefixes, such as "main.status". They must match those in
    // read_pass_line, succeeded and print_table.
    const std::pair<const char*, const bursary::PassSummary*> passes[] = {
        {"feasibility", &s.feasibility}, {"main", &s.main}};
    for (const auto& [name, pass] : passes) {
      const std::string p = name;
      // A pass without a status is sent as "-", which print_table reads as a pass that did not run
      // and leaves its cells blank.
      report(p + ".status", pass->status.empty() ? "-" : pass->status);
      number(p + ".objective", pass->objective);
      number(p + ".best_bound", pass->best_bound);
      number(p + ".lp_bound", pass->lp_bound);
      number(p + ".seconds", pass->seconds);
      number(p + ".build_seconds", pass->build_seconds);
      number(p + ".variables", static_cast<double>(pass->variables));
      number(p + ".rows", static_cast<double>(pass->rows));
      number(p + ".nonzeros", static_cast<double>(pass->nonzeros));
      number(p + ".relative_gap", pass->relative_gap);
      number(p + ".nodes", static_cast<double>(pass->nodes));
      if (!pass->ended_by.empty()) report(p + ".ended_by", pass->ended_by);
      std::string stages;
      for (const auto& [stage, seconds] : pass->stage_seconds) {
        char buffer[96];
        // Builds text of the form "name 1.20, name 0.35"; the second loop adds "(outside)" to its
        // parts. A piece that is too long for the buffer is cut short, not written past its end.
        std::snprintf(buffer, sizeof buffer, "%s%s %.2f", stages.empty() ? "" : ", ", stage.c_str(),
                      seconds);
        stages += buffer;
      }
      for (const auto& [part, seconds] : pass->outside_seconds) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%s%s %.2f (outside)", stages.empty() ? "" : ", ",
                      part.c_str(), seconds);
        stages += buffer;
      }
      if (!stages.empty()) report(p + ".stages", stages);
    }
  } catch (const bursary::BursaryError& e) {
    report("failure", std::string(e.kind()) + ": " + e.what() +
                          (e.context().empty() ? "" : " (" + e.context() + ")"));
  } catch (const std::exception& e) {
    report("failure", e.what());
  }
  // Must happen before returning, because the child leaves through _exit, which does not flush
  // streams. Closing the write end also gives the parent its end of file.
  std::fclose(out);
  return 0;
}

// What one child reported, with its peak memory and how it ended.
struct Measurement {
  Job job;
  // Everything is kept as text under the key it was reported with. The parent adds its own
  // entries, such as "generate", "students", "eligible_pairs" and "check", to the child's.
  std::map<std::string, std::string> values;
  std::vector<std::string> problems;
  std::string last_progress;
  bool timed_out = false;
  double peak_mb = 0;

  bool has(const std::string& key) const { return values.count(key) != 0; }
  // A missing key gives NaN, which cell and count print as "-", so the table needs no test for
  // each figure. strtod stops at the first character that does not fit, so "1.23 s" taken from a
  // progress line reads as 1.23.
  double number(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? NAN : std::strtod(it->second.c_str(), nullptr);
  }
  std::string text(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }
  // Demands an optimal end of both passes, so a run stopped by a limit with another status counts
  // as unsuccessful. Without --check there is no "check" key, its text is empty and the last test
  // passes.
  bool succeeded() const {
    return !timed_out && text("feasibility.status") == "OPTIMAL" &&
           text("main.status") == "OPTIMAL" && !has("failure") && text("check") != "failed";
  }
};

// A pass's end as the progress line says it ("main pass: OPTIMAL in 1.23 s"), so that a run cut
// short by the timeout still shows the passes it finished.
void read_pass_line(const std::string& line, Measurement& m) {
  for (const char* pass : {"feasibility", "main"}) {
    const std::string prefix = std::string(pass) + " pass: ";
    // rfind with position 0 can match only at the start of the line, so this is a plain prefix
    // test.
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string rest = line.substr(prefix.size());
    const std::size_t in = rest.find(" in ");
    if (in == std::string::npos) return;
    // "main pass: OPTIMAL in 1.23 s" gives main.status "OPTIMAL" and main.seconds "1.23 s". When
    // the run completes, the summary lines come later under the same keys and replace both.
    m.values[std::string(pass) + ".status"] = rest.substr(0, in);
    m.values[std::string(pass) + ".seconds"] = rest.substr(in + 4);
  }
}

Measurement measure(const Options& options, const std::string& family, const std::string& size_name,
                    std::uint64_t seed) {
  // Generates and writes the instance, optionally checks it, then runs it in a forked child and
  // collects what that reports. Errors are stored under "failure" and the measurement is returned,
  // so one bad case does not stop the cases after it.
  Measurement m;
  m.job.family = family;
  m.job.size = size_name;
  m.job.seed = seed;
  // The instance is made here, so that the child's peak memory is the run's own.
  try {
    const InstanceSize size = bursary::bench::instance_size(size_name);
    const auto start = std::chrono::steady_clock::now();
    const Instance instance = bursary::bench::generate_instance(family, size, seed);
    // The folder name depends only on family, size and seed, so repeating a case writes over its
    // earlier files, while different cases keep theirs apart.
    m.job.folder = options.dir + "/" + family + "-" + size.name + "-" + std::to_string(seed);
    m.job.files = bursary::bench::write_instance(instance, m.job.folder);
    m.values["generate"] = std::to_string(seconds_since(start));
    m.values["students"] = std::to_string(size.students);
    m.values["awards"] = std::to_string(size.awards);
    m.values["eligible_pairs"] = std::to_string(instance.eligible_pairs);
    if (options.check) {
      m.problems = check_instance(instance, m.job.files);
      m.values["check"] = m.problems.empty() ? "ok" : "failed";
    }
  } catch (const std::exception& e) {
    m.values["failure"] = e.what();
    return m;
  }
  // The instance was released at the end of the block above, but the allocator may still hold its
  // pages. They are handed back before the fork, since the child starts with the parent's resident
  // memory and its peak would include them.
  malloc_trim(0);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    m.values["failure"] = std::string("pipe: ") + std::strerror(errno);
    return m;
  }
  // Empties all output buffers first, because the child gets a copy of them and text still waiting
  // there could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    m.values["failure"] = std::string("fork: ") + std::strerror(errno);
    return m;
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    // _exit skips the exit handlers and static destructors that the child inherited from the
    // parent, and the child never goes on to the remaining cases or to print_table.
    _exit(child_run(options, m.job, pipe_fds[1]));
  }
  // The parent's copy of the write end must be closed: read reports end of file only when no
  // process holds that end open, and the loop below would otherwise wait on after the child had
  // finished.
  close(pipe_fds[1]);
  const std::string label = family + " " + size_name + " " + std::to_string(seed);
  // The timeout counts from this point, so generating, writing and checking the instance do not
  // use up any of it.
  const auto start = std::chrono::steady_clock::now();
  // Holds the unfinished tail of a line between reads. If one read ends in "main.sta" and the next
  // brings "tus OPTIMAL" and a newline, the line is handled once, whole.
  std::string pending;
  char buffer[4096];
  for (;;) {
    // -1 makes poll wait without limit, which is right when no timeout was set.
    int wait_ms = -1;
    if (options.timeout > 0) {
      const double left = options.timeout - seconds_since(start);
      if (left <= 0) {
        m.timed_out = true;
        // What has been read so far stays in m, so the table can still show the passes that
        // finished. The killed child is collected by wait4 below.
        kill(pid, SIGKILL);
        break;
      }
      // Rounded up so that a remainder under a millisecond waits 1 ms; rounded down it would be 0,
      // and the loop would spin until the deadline.
      wait_ms = static_cast<int>(std::ceil(left * 1000));
    }
    pollfd fd{pipe_fds[0], POLLIN, 0};
    const int ready = poll(&fd, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline is tested at the top
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    // 0 means that the child closed its end, the normal way out of the loop; an error ends the
    // reading as well.
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // Without a space, substr up to npos takes the whole line as the key and the value is left
      // empty.
      const std::size_t space = line.find(' ');
      const std::string key = line.substr(0, space);
      const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      if (key == "progress") {
        m.last_progress = value;
        read_pass_line(value, m);
        // Progress goes to stderr, so stdout holds just the Markdown tables and notes and can be
        // redirected to a file.
        std::fprintf(stderr, "[%s %7.1f s] %s\n", label.c_str(), seconds_since(start),
                     value.c_str());
      } else {
        m.values[key] = value;
      }
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  // Waits for this child and returns its own resource usage. getrusage for children would instead
  // give the largest peak among all those waited for, so a small run after a large one would show
  // the large one's memory.
  wait4(pid, &status, 0, &usage);
  m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  // A timeout ends the child with a signal on purpose, so that is not an abnormal end, and a
  // failure the child reported itself is more telling than its status and is kept.
  if (!m.timed_out && !(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !m.has("failure"))
    m.values["failure"] = "the run ended abnormally (status " + std::to_string(status) + ")";
  return m;
}

// The format must take exactly one double, as it is passed straight to snprintf.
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
  // Works from the right so that earlier insertions do not move later positions: 1234567 gets a
  // comma at 4 and then at 1, giving 1,234,567. The lower limit is 1 for negative numbers, so
  // -123456 becomes -123,456 and not -,123,456.
  for (int k = static_cast<int>(digits.size()) - 3; k > (digits[0] == '-' ? 1 : 0); k -= 3)
    digits.insert(static_cast<std::size_t>(k), ",");
  return digits;
}

// The relative gap between a pass's objective and its bound, as a percentage.
std::string gap_cell(const Measurement& m, const std::string& pass) {
  const double objective = m.number(pass + ".objective");
  const double bound = m.number(pass + ".best_bound");
  if (!m.has(pass + ".objective") || std::isnan(objective) || std::isnan(bound)) return "-";
  // The gap the solver proved, else the one between the objective and bound reported.
  double gap = m.number(pass + ".relative_gap");
  // An objective of 200 with a bound of 199 gives 1 / 200, shown as 0.5000 %. The floor of 1e-9
  // avoids a division by zero when the objective is 0.
  if (std::isnan(gap)) gap = std::fabs(objective - bound) / std::max(std::fabs(objective), 1e-9);
  return cell(100.0 * gap, "%.4f %%");
}

// The cores this process may run on, as "0-1" or "2,5".
std::string allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string text;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    // Extends the range while the next core is allowed too, and c then jumps to its end so that no
    // core is listed twice. Cores 0, 1, 2 and 5 come out as "0-2,5".
    int last = c;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(c) +
            (last > c ? "-" + std::to_string(last) : "");
    c = last;
  }
  return text;
}

void print_table(const std::vector<Measurement>& runs, const Options& options) {
  std::printf(
      "\n%s programme; cores %s%s%s; times in seconds; peak memory is the run's maximum "
      "resident set; gap: the relative gap each pass proved.\n\n",
      options.form == bursary::ProgrammeForm::plain ? "Plain" : "Reduced", allowed_cores().c_str(),
      options.settings_set.empty() ? "" : "; search settings ", options.settings_set.c_str());
  std::printf(
      "| Family | Size | Seed | Pairs | Read | Build F | Solve F | Levelling | Build M | Solve M "
      "| Write | Total | F status | F objective | F bound | F gap | F ended by | M status "
      "| M objective | M bound | M gap | M ended by | Peak MB |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---"
      "|\n");
  for (const Measurement& m : runs) {
    // These two hold for runs that were cut short as well, because read_pass_line fills in the
    // status from the progress lines. Such a row shows the status and solving time of the passes
    // that ended, while figures that come only with the summary need done and show "-".
    const bool f_ran = m.has("feasibility.status") && m.text("feasibility.status") != "-";
    const bool m_ran = m.has("main.status") && m.text("main.status") != "-";
    const bool done = m.has("total");
    std::string row = "| " + m.job.family + " | " + m.job.size + " | " +
                      std::to_string(m.job.seed) + " | " + count(m.number("eligible_pairs")) +
                      " | " + cell(m.number("read"), "%.2f") + " | ";
    row += (f_ran && done ? cell(m.number("feasibility.build_seconds"), "%.2f") : "-") + " | ";
    row += (f_ran ? cell(m.number("feasibility.seconds"), "%.2f") : "-") + " | ";
    row += (m_ran && done ? cell(m.number("levelling"), "%.2f") : "-") + " | ";
    row += (m_ran && done ? cell(m.number("main.build_seconds"), "%.2f") : "-") + " | ";
    row += (m_ran ? cell(m.number("main.seconds"), "%.2f") : "-") + " | ";
    row += (m_ran && done ? cell(m.number("write"), "%.2f") : "-") + " | ";
    // A run that timed out shows its limit as a lower bound, such as "> 60"; one that failed
    // without finishing shows "-".
    row += (done          ? cell(m.number("total"), "%.2f")
            : m.timed_out ? "> " + cell(options.timeout, "%.0f")
                          : "-") +
           " | ";
    for (const char* pass : {"feasibility", "main"}) {
      const std::string p = pass;
      const bool ran = p == "main" ? m_ran : f_ran;
      const bool figures = ran && done;
      row += (ran ? m.text(p + ".status") : "-") + " | ";
      row += (figures ? cell(m.number(p + ".objective"), "%.2f") : "-") + " | ";
      row += (figures ? cell(m.number(p + ".best_bound"), "%.2f") : "-") + " | ";
      row += (figures ? gap_cell(m, p) : "-") + " | ";
      row += (m.has(p + ".ended_by") ? m.text(p + ".ended_by") : "-") + " | ";
    }
    row += cell(m.peak_mb, "%.0f") + " |";
    std::printf("%s\n", row.c_str());
  }
  std::printf("\nWhere each pass's search spent its time (seconds per stage):\n\n");
  for (const Measurement& m : runs) {
    for (const char* pass : {"feasibility", "main"}) {
      const std::string p = pass;
      // Skips a pass that reported no stages, which includes the passes of a run that was killed,
      // since stages are sent only with the summary.
      if (!m.has(p + ".stages")) continue;
      std::printf("- %s %s %llu, %s (%s variables, %s rows): %s\n", m.job.family.c_str(),
                  m.job.size.c_str(), static_cast<unsigned long long>(m.job.seed), pass,
                  count(m.number(p + ".variables")).c_str(), count(m.number(p + ".rows")).c_str(),
                  m.text(p + ".stages").c_str());
    }
  }
  // Remembers whether a note was printed, so the blank line before the list appears once and only
  // if there is a note to show.
  bool notes = false;
  for (const Measurement& m : runs) {
    std::string note;
    if (m.timed_out)
      note = "timed out after " + cell(options.timeout, "%.0f") + " s during: " + m.last_progress;
    // A failure replaces the timeout note, and an outcome is looked at only when there was no
    // failure. A failed check is added to whatever stands there, so it is never hidden by the
    // others.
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
    std::printf("- %s %s %llu: %s\n", m.job.family.c_str(), m.job.size.c_str(),
                static_cast<unsigned long long>(m.job.seed), note.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bursary::keep_freed_memory();  // as the programs do
  const Options options = parse_options(argc, argv);
  std::vector<Measurement> runs;
  // Named cases take the place of the whole product of sizes, families and seeds. measure returns
  // only after its child has ended, so runs follow one another and do not compete for cores or
  // memory.
  for (const Case& named : options.cases)
    runs.push_back(measure(options, named.family, named.size, named.seed));
  // With the size outermost, all rows of one size stand together in the table and the families can
  // be compared directly.
  if (options.cases.empty())
    for (const std::string& size : options.sizes)
      for (const std::string& family : options.families)
        for (const std::uint64_t seed : options.seeds)
          runs.push_back(measure(options, family, size, seed));
  // Printed before the success test, so the table and its notes appear even when the exit status
  // is 1.
  print_table(runs, options);
  // A single timeout, failure, failed check or pass that did not end OPTIMAL is enough for status
  // 1, which lets a script use the benchmark as a test.
  for (const Measurement& m : runs)
    if (!m.succeeded()) return 1;
  return 0;
}
