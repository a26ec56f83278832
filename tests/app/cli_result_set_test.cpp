// bursary-cli and its output folder: runs at once, a held folder, stop signals, the report, and
// the one error line, each run as a user would run the program.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "report/sha256.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the built bursary-cli as child processes and checks what each run leaves behind: exit
// status, standard error, files and folders. The fixture's run starts a process and waits for it;
// tests that need runs to overlap, or that signal one midway, call start and wait_for themselves.
// Another run's hold on the output folder is played by the test process, which takes a flock on
// that folder. Result files are read back as a map from name to bytes, so whole sets can be
// compared at once.
const fs::path data_dir = fs::path(BURSARY_TEST_DATA) / "cli";
// The run record is left out, so result_set reports run.json among the other entries, where the
// tests expect it or its absence.
const std::vector<std::string> result_names = {"remainder.csv", "result.csv", "eligibilities.csv"};

using bursary::test::read_file;
using bursary::test::write_file;

using FileSet = std::map<std::string, std::string>;

// The result files in a folder; every other entry goes to `others`.
FileSet result_set(const fs::path& folder, std::vector<std::string>* others = nullptr) {
  // The folder must exist, or the iterator throws. Temporary files that a run failed to clear away
  // would turn up in others.
  FileSet set;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(result_names.begin(), result_names.end(), name) != result_names.end())
      set[name] = read_file(entry.path());
    else if (others != nullptr)
      others->push_back(name);
  }
  return set;
}

// A started bursary-cli: its process and the file that receives its standard error.
struct Started {
  // Each started process needs one wait_for, which collects its exit status and deletes err_file.
  pid_t pid;
  fs::path err_file;
};

struct Ended {
  int status;  // exit status, or 128 + signal when a signal ended it
  std::string err;
};

// No shell comes between, so arguments with spaces or quotes arrive unchanged and pid is the
// program's own, which the signal tests rely on. The parent returns at once while the child is
// still starting.
Started start(const std::vector<std::string>& arguments, const fs::path& err_file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The file is emptied at each start, so runs that overlap need an err_file of their own.
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv;
    static std::string program = BURSARY_CLI;
    argv.push_back(program.data());
    // execv wants pointers to writable characters, so the const arguments are copied; the copies
    // have to live until the call.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails. Leaving at once keeps the child from carrying on as a second
    // copy of the test program, and _Exit skips its exit handlers; 127 is also the shell's status
    // for a command it cannot find.
    std::_Exit(127);
  }
  return {pid, err_file};
}

Ended wait_for(const Started& started) {
  int raw = 0;
  ::waitpid(started.pid, &raw, 0);
  // Standard error is read after the process has ended, so it is complete. A run killed by SIGTERM
  // and one that catches it and exits with 143 give the same status, 128 + 15.
  Ended ended{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), read_file(started.err_file)};
  fs::remove(started.err_file);
  return ended;
}

// Whether the process is still running after `wait`.
bool still_running(const Started& started, std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
  int raw = 0;
  // With WNOHANG, 0 means the child has not ended yet. If it has ended, this call collects its
  // status, and a later wait_for can no longer get it.
  return ::waitpid(started.pid, &raw, WNOHANG) == 0;
}

int lines_in(const std::string& text) {
  // Counts line breaks, so a message without a final one counts as no line.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class CliResultSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterized test has a slash in its name, which would otherwise split the folder name
    // into two levels.
    std::replace(name.begin(), name.end(), '/', '_');
    // The process in the name, so that test runs of other checkouts at the same time never meet.
    base_ = fs::temp_directory_path() /
            ("bursary_result_set_" + std::to_string(::getpid()) + "_" + name);
    // A folder left by an earlier process with the same number would otherwise supply old files.
    fs::remove_all(base_);
    fs::create_directories(base_);
    // Only the path is set here. Tests that need an existing folder create it; the others see
    // whether the run makes it and removes it.
    out_ = base_ / "out";
    // A second award policy whose results differ in every file from the first one's.
    write_file(base_ / "awards_other.csv",
               "query,name,total,discrete,granularity,holdback,cap\n"
               "all,Fund,900,false,0,0,0\n");
  }
  void TearDown() override { fs::remove_all(base_); }

  std::vector<std::string> arguments(const fs::path& awards, const fs::path& out,
                                     const fs::path& students = data_dir / "students.csv") {
    // The order matters to callers: one replaces the basic file at index 5, and another drops
    // --quiet by removing the last element.
    return {"--students",    students.string(), "--awards",
            awards.string(), "--basic",         (data_dir / "basic.csv").string(),
            "--out",         out.string(),      "--quiet"};
  }
  Ended run(std::vector<std::string> args, const std::vector<std::string>& extra = {}) {
    args.insert(args.end(), extra.begin(), extra.end());
    // Every call uses the same err.txt, so this serves runs made one after another, not two at
    // once.
    return wait_for(start(args, base_ / "err.txt"));
  }

  fs::path base_;
  fs::path out_;
};

TEST_F(CliResultSetTest, TwoRunsAtOnceBothCompleteAndLeaveOneWholeSet) {
  // The two sets, each from a run of its own.
  ASSERT_EQ(run(arguments(data_dir / "awards.csv", base_ / "a")).status, 0);
  ASSERT_EQ(run(arguments(base_ / "awards_other.csv", base_ / "b")).status, 0);
  const FileSet first = result_set(base_ / "a");
  const FileSet second = result_set(base_ / "b");
  ASSERT_EQ(first.size(), 3u);
  // If both policies gave the same result.csv, a mixture of the two sets could pass for a whole
  // one.
  ASSERT_NE(first.at("result.csv"), second.at("result.csv"));

  // Whether two runs really collide depends on timing, so the race is tried several times.
  constexpr int pairs = 12;
  fs::create_directories(out_);
  for (int pair = 0; pair < pairs; ++pair) {
    // Both are started before either is waited for, so that they can overlap.
    const Started one = start(arguments(data_dir / "awards.csv", out_), base_ / "one.txt");
    const Started two = start(arguments(base_ / "awards_other.csv", out_), base_ / "two.txt");
    const Ended ended_one = wait_for(one);
    const Ended ended_two = wait_for(two);
    EXPECT_EQ(ended_one.status, 0) << ended_one.err;
    EXPECT_EQ(ended_two.status, 0) << ended_two.err;
    std::vector<std::string> others;
    const FileSet found = result_set(out_, &others);
    EXPECT_TRUE(found == first || found == second) << "pair " << pair << " left a mixed set";
    EXPECT_THAT(others, ::testing::ElementsAre("run.json"));
    // The run record beside the files is the one published with them.
    const auto record = nlohmann::json::parse(read_file(out_ / "run.json"));
    // The two policies give different bytes, so a record left by the other run would carry the
    // wrong hashes.
    for (const auto& [name, bytes] : found)
      EXPECT_EQ(record["outputs"][name]["sha256"], bursary::sha256_hex(bytes)) << name;
  }
}

TEST_F(CliResultSetTest, ASecondRunWaitsForAHeldFolderOrWithNoWaitFailsAtOnce) {
  fs::create_directories(out_);
  // O_CLOEXEC matters here: a flock belongs to the open file, which a forked child shares. Without
  // the flag the started program would keep the descriptor, and with it the lock it is waiting
  // for, even after the test closes its own.
  const int held = ::open(out_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const Ended refused = run(arguments(data_dir / "awards.csv", out_), {"--no-wait"});
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(refused.err, "error: The output folder \"" + out_.string() +
                             "\" is in use by another run; try again when it has finished\n");

  const Started waiting = start(arguments(data_dir / "awards.csv", out_), base_ / "err.txt");
  // A slow run that ignored the lock could also still be going after 500 ms, so the next line
  // checks that nothing has been published yet.
  EXPECT_TRUE(still_running(waiting, std::chrono::milliseconds(500)));
  EXPECT_FALSE(fs::exists(out_ / "result.csv"));
  ::close(held);
  // Closing the descriptor released the lock, so the same process can now go on and publish.
  const Ended ended = wait_for(waiting);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_TRUE(fs::exists(out_ / "result.csv"));
}

// A stop signal while the run waits for the folder: one error line, the earlier set untouched.
TEST_F(CliResultSetTest, AStopSignalEndsTheRunWithOneLineAndTheEarlierSet) {
  for (const int signal : {SIGTERM, SIGINT}) {
    fs::create_directories(out_);
    // Each file holds its own name as text, so a changed or swapped file is noticed.
    for (const std::string& name : result_names) write_file(out_ / name, "earlier " + name);
    const int held = ::open(out_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Started started = start(arguments(data_dir / "awards.csv", out_), base_ / "err.txt");
    // The wait gives the program time to reach the lock. The test stops here if the process has
    // ended, because its pid has then been collected and must not be signalled.
    ASSERT_TRUE(still_running(started, std::chrono::milliseconds(300)));
    ::kill(started.pid, signal);
    // The lock is kept until the run has ended; releasing it earlier would let the run publish
    // instead of stopping.
    const Ended ended = wait_for(started);
    ::close(held);
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_EQ(ended.status, 128 + signal);
    EXPECT_EQ(ended.err, "error: Stopped by " + name + "; the output folder is as it was\n");
    std::vector<std::string> others;
    const FileSet found = result_set(out_, &others);
    for (const std::string& file : result_names) EXPECT_EQ(found.at(file), "earlier " + file);
    // Not even a run record may appear, since the stopped run published nothing.
    EXPECT_THAT(others, ::testing::IsEmpty());
  }
}

// A signal at any moment of a run into new folders: either the run completed and published its
// set, or it stopped and removed every folder it made.
TEST_F(CliResultSetTest, AStopSignalAtAnyMomentLeavesAWholeSetOrNoFolders) {
  // The moment each delay hits depends on the machine, so the checks below accept every proper
  // ending instead of tying one to a delay.
  for (const int delay_ms : {0, 2, 5, 10, 20, 40, 80}) {
    // Three new levels, so the cleanup has to remove the parents too and not just the last folder.
    const fs::path out = base_ / "new" / "deeper" / "out";
    const Started started = start(arguments(data_dir / "awards.csv", out), base_ / "err.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(started.pid, SIGTERM);
    const Ended ended = wait_for(started);
    // No line is right for a completed quiet run and for one killed before it could report; a
    // caught signal gives one.
    EXPECT_LE(lines_in(ended.err), 1) << ended.err;
    if (ended.status == 0) {
      EXPECT_EQ(result_set(out).size(), 3u);
    } else {
      EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.err;
      // Before the program watches for signals, the signal ends it before it made anything.
      if (!ended.err.empty()) {
        EXPECT_THAT(ended.err, ::testing::StartsWith("error: Stopped by SIGTERM"));
      }
      // A signal can also arrive after publishing. The message then says so, and the folders must
      // stay with the whole set in them.
      if (ended.err.find("after the result files were replaced") == std::string::npos) {
        EXPECT_FALSE(fs::exists(base_ / "new")) << "after " << delay_ms << " ms";
      } else {
        EXPECT_EQ(result_set(out).size(), 3u);
      }
    }
    // A completed round leaves its folders behind, which would make the next round's check for
    // their absence fail.
    fs::remove_all(base_ / "new");
  }
}

TEST_F(CliResultSetTest, AReplacedFileKeepsItsMode) {
  ASSERT_EQ(run(arguments(data_dir / "awards.csv", out_)).status, 0);
  fs::permissions(out_ / "result.csv", static_cast<fs::perms>(0600));
  // The other policy gives different bytes, so the file really is replaced. Writing a new file and
  // renaming it over the old one would bring the new file's mode unless the program carries the
  // old mode over.
  ASSERT_EQ(run(arguments(base_ / "awards_other.csv", out_)).status, 0);
  struct stat status {};
  ASSERT_EQ(::stat((out_ / "result.csv").c_str(), &status), 0);
  // The mask removes the file type bits that st_mode also holds, leaving the permission and
  // special bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

struct ReportCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* label;
  const char* awards;    // in the cli fixtures
  const char* students;  // in the cli fixtures
  bool report_in_out;    // the report inside the (new) output folder, else beside it
  int status;
  const char* message;
};

class CliReportTest : public CliResultSetTest, public ::testing::WithParamInterface<ReportCase> {};

// The report never changes how a run ends, and a failed run leaves no folder and no report in
// the output folder.
TEST_P(CliReportTest, KeepsTheExitStatusOfTheRun) {
  const ReportCase& c = GetParam();
  // A report inside the output folder goes to a place that does not exist until the run makes it,
  // and that must disappear again if the run fails.
  const fs::path report = c.report_in_out ? out_ / "report.json" : base_ / "report.json";
  const Ended ended = run(arguments(data_dir / c.awards, out_, data_dir / c.students),
                          {"--report", report.string()});
  EXPECT_EQ(ended.status, c.status) << ended.err;
  EXPECT_THAT(ended.err, HasSubstr(c.message));
  EXPECT_EQ(lines_in(ended.err), c.status == 0 ? 0 : 1) << ended.err;
  if (c.status == 0) {
    EXPECT_TRUE(fs::exists(report));
  } else {
    EXPECT_FALSE(fs::exists(out_));
    // After a failure, a report beside the output folder is still written, while one inside it
    // goes away with the folder.
    EXPECT_EQ(fs::exists(report), !c.report_in_out);
  }
}

// The infeasible policy appears twice with only the place of the report changed, so both outcomes
// of a failed run's report are covered.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliReportTest,
    ::testing::Values(ReportCase{"done", "awards.csv", "students.csv", true, 0, ""},
                      ReportCase{"infeasible_inside", "awards_infeasible.csv", "students.csv", true,
                                 3, "error: Contact developer: No feasible baseline found."},
                      ReportCase{"infeasible_beside", "awards_infeasible.csv", "students.csv",
                                 false, 3, "error: Contact developer: No feasible baseline found."},
                      ReportCase{"missing_file_inside", "awards.csv", "no_such_file.csv", true, 1,
                                 "error: File not found!"},
                      ReportCase{"invalid_inside", "awards_invalid.csv", "students.csv", true, 1,
                                 "error: Portion size cannot be greater than total"}),
    [](const ::testing::TestParamInfo<ReportCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST_F(CliResultSetTest, AReportThatCannotBeWrittenFailsBeforeTheRun) {
  // The report's folder is never created, and the run must refuse the path instead of making the
  // folder.
  const fs::path report = base_ / "missing" / "report.json";
  const Ended ended =
      run(arguments(data_dir / "awards.csv", out_ / "a" / "b"), {"--report", report.string()});
  EXPECT_EQ(ended.status, 4);
  EXPECT_EQ(ended.err, "error: Cannot write \"" + report.string() + "\": the folder \"" +
                           (base_ / "missing").string() + "\" does not exist\n");
  // The output path lies two levels below out_, so any folder left from it would show up here.
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(CliResultSetTest, AFailedRunRemovesEveryFolderItMade) {
  // The missing award file makes the run fail, and out_ with the three levels below it must be
  // gone afterwards.
  const Ended ended = run(arguments(data_dir / "no_such_file.csv", out_ / "a" / "b" / "c"));
  EXPECT_EQ(ended.status, 1);
  EXPECT_FALSE(fs::exists(out_));
}

// A selection expression quoted in a message, with a line break or a NUL byte in it.
TEST_F(CliResultSetTest, ControlCharactersInAMessageAreEscaped) {
  const std::string header = "query,name,total,discrete,granularity,holdback,cap\n";
  // The query is a quoted CSV field, so it may contain a line break; in shown, that break is a
  // backslash followed by n. The NUL is added as a character because a string built from a plain
  // literal would end at it.
  const struct {
    std::string query;
    std::string shown;
  } cases[] = {{"\"Nmae ==\n'Ann'\"", "\"Nmae ==\\n'Ann'\""},
               {std::string("\"Nmae == 'A") + '\0' + "nn'\"", "\"Nmae == 'A\\0nn'\""}};
  for (const auto& c : cases) {
    write_file(base_ / "awards_control.csv", header + c.query + ",Pool,100,false,0,0,0\n");
    const Ended ended = run(arguments(base_ / "awards_control.csv", out_));
    EXPECT_EQ(ended.status, 1);
    // An unescaped line break in the quoted expression would make this two lines.
    EXPECT_EQ(lines_in(ended.err), 1) << ended.err;
    EXPECT_THAT(ended.err, HasSubstr(c.shown));
    EXPECT_THAT(ended.err, HasSubstr("(award policy file awards_control.csv, data row 1)\n"));
  }
}

// Leaving out the other inputs is a usage error with status 2, unlike an input file that cannot be
// found, which gives 1.
TEST_F(CliResultSetTest, UsageErrorsAreOneErrorLineWithTheHelpHint) {
  const Ended ended = run({"--students", "x.csv"});
  EXPECT_EQ(ended.status, 2);
  EXPECT_THAT(ended.err, ::testing::StartsWith("error: "));
  EXPECT_THAT(ended.err, HasSubstr("--help"));
  EXPECT_EQ(lines_in(ended.err), 1) << ended.err;
}

// Options given to a run, and the message of the line that refuses them.
struct OptionCase {
  // Pairs of an option and its value. The tests show element 1 in their trace, so at least one
  // pair is needed.
  std::vector<std::string> options;
  std::string message;
};

// Each side output that cannot be written, or would land on another output, fails the run before
// anything is read: the earlier set stays, and no device or folder is replaced.
TEST_F(CliResultSetTest, SideOutputsAreCheckedBeforeAnythingIsRead) {
  fs::create_directories(out_);
  for (const std::string& name : result_names) write_file(out_ / name, "earlier " + name);
  // Opening a FIFO for writing normally blocks until someone reads it, so a run that tried to open
  // it instead of checking its type could hang the test.
  ASSERT_EQ(::mkfifo((base_ / "fifo").c_str(), 0600), 0);
  const std::string out = out_.string(), base = base_.string();
  // Clashes are found by the file meant, not by the spelling: out/../out/remainder.csv is still
  // the result file. The model folder's main.mps counts as an output as well, so a report may not
  // take its name.
  const OptionCase cases[] = {
      {{"--report", "/dev/full"}, "Cannot write \"/dev/full\": it is a device"},
      {{"--explain", "/dev/null"}, "Cannot write \"/dev/null\": it is a device"},
      {{"--report", base + "/fifo"}, "Cannot write \"" + base + "/fifo\": it is a FIFO"},
      {{"--explain", base + "/nodir/e.csv"},
       "Cannot write \"" + base + "/nodir/e.csv\": the folder \"" + base +
           "/nodir\" does not exist"},
      {{"--explain", out}, "Cannot write \"" + out + "\": it is a folder"},
      {{"--explain", out + "/result.csv"},
       "Cannot write \"" + out + "/result.csv\": it is the output folder's result.csv"},
      {{"--report", out + "/../out/remainder.csv"},
       "Cannot write \"" + out +
           "/../out/remainder.csv\": it is the output folder's remainder.csv"},
      {{"--report", out + "/run.json"},
       "Cannot write \"" + out + "/run.json\": it is the output folder's run.json"},
      {{"--report", base + "/r.json", "--explain", base + "/r.json"},
       "Cannot write \"" + base + "/r.json\": it is the same file as \"" + base +
           "/r.json\", another output of the run"},
      {{"--write-model", base + "/models", "--report", base + "/models/main.mps"},
       "Cannot write \"" + base + "/models/main.mps\": it is the same file as \"" + base +
           "/models/main.mps\", another output of the run"},
      {{"--write-model", "/dev/full"}, "Cannot create the model folder \"/dev/full\""},
  };
  // The device number is noted before the cases so that it can be compared afterwards.
  struct stat full_before {};
  ASSERT_EQ(::stat("/dev/full", &full_before), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[1]);
    const Ended ended = run(arguments(data_dir / "awards.csv", out_), c.options);
    EXPECT_EQ(ended.status, 4);
    EXPECT_THAT(ended.err, ::testing::StartsWith("error: " + c.message)) << ended.err;
    EXPECT_EQ(lines_in(ended.err), 1) << ended.err;
    std::vector<std::string> others;
    EXPECT_EQ(result_set(out_, &others).at("result.csv"), "earlier result.csv");
    EXPECT_THAT(others, ::testing::IsEmpty());
    // One case names a model folder that could be created, and the refusal must not leave it
    // behind.
    EXPECT_FALSE(fs::exists(base_ / "models")) << "the model folder made for the run stays";
  }
  struct stat full_after {};
  ASSERT_EQ(::stat("/dev/full", &full_after), 0);
  // Renaming a finished file over /dev/full would leave a regular file there; the type and the
  // device number together show that the device is still the same.
  EXPECT_TRUE(S_ISCHR(full_after.st_mode));
  EXPECT_EQ(full_after.st_rdev, full_before.st_rdev);
  EXPECT_EQ(fs::status(base_ / "fifo").type(), fs::file_type::fifo);
}

// A completed run's report and explanations are written whole beside the result set.
TEST_F(CliResultSetTest, TheReportAndTheExplanationsComeWithTheResultSet) {
  const Ended ended = run(arguments(data_dir / "awards.csv", out_),
                          {"--report", (base_ / "report.json").string(), "--explain",
                           (base_ / "explained.csv").string()});
  ASSERT_EQ(ended.status, 0) << ended.err;
  // The report is matched as text, so the space after the colon is part of what is checked.
  EXPECT_THAT(read_file(base_ / "report.json"), HasSubstr("\"message\": \"Assignment Completed\""));
  EXPECT_THAT(read_file(base_ / "explained.csv"), ::testing::StartsWith(",Name,Basic Amount,"));
  std::vector<std::string> others;
  EXPECT_EQ(result_set(out_, &others).size(), 3u);
  EXPECT_THAT(others, ::testing::ElementsAre("run.json"));  // the run record, published with them
}

TEST_F(CliResultSetTest, OptionErrorsNameTheOptionAndItsRange) {
  // The value nan reads as a number but fails every comparison, so a plain test for being below 0
  // or above 1 would let it through. 0.1x starts with a valid number, so the whole text has to be
  // checked.
  const OptionCase cases[] = {
      {{"--gap", "nan"}, "--gap must be a number from 0 to 1"},
      {{"--gap", "-1"}, "--gap must be a number from 0 to 1"},
      {{"--gap", "1.5"}, "--gap must be a number from 0 to 1"},
      {{"--gap", "0.1x"}, "--gap must be a number from 0 to 1"},
      {{"--time-limit", "nan"}, "--time-limit must be a number of seconds, 0 or more"},
      {{"--time-limit", "-1"}, "--time-limit must be a number of seconds, 0 or more"},
      {{"--studnets", "x"}, "unknown option --studnets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    std::vector<std::string> args = arguments(data_dir / "awards.csv", out_);
    // With nothing else given, the required options are missing too, and the misspelt one must
    // still be what the message reports.
    if (c.options[0] == "--studnets") args = {};
    const Ended ended = run(args, c.options);
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(ended.err, "error: " + c.message + " (bursary-cli --help lists the options)\n");
    EXPECT_FALSE(fs::exists(out_));
  }
}

// A run that finds its folder held says so once, and goes on when it is released.
TEST_F(CliResultSetTest, AWaitingRunSaysWhatItWaitsFor) {
  fs::create_directories(out_);
  const int held = ::open(out_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::vector<std::string> args = arguments(data_dir / "awards.csv", out_);
  args.pop_back();  // not quiet
  const Started waiting = start(args, base_ / "err.txt");
  // The wait lets the run reach the lock and print its waiting line before the folder is released.
  EXPECT_TRUE(still_running(waiting, std::chrono::milliseconds(400)));
  ::close(held);
  const Ended ended = wait_for(waiting);
  EXPECT_EQ(ended.status, 0) << ended.err;
  // The reading line follows directly, which shows that the waiting line came once and that no
  // input was read before the folder was free.
  EXPECT_THAT(ended.err, ::testing::StartsWith("waiting for another run into \"" + out_.string() +
                                               "\" to finish\nreading the input files\n"));
}

// A very long award name, or thousands of columns listed in a message, give a short line that
// says how long the name is, or how many columns there are.
TEST_F(CliResultSetTest, MessageLinesStayShort) {
  // The message must cut the name short and give its full length, 1000000 characters.
  const std::string long_name(1'000'000, 'A');
  write_file(base_ / "awards_long.csv",
             "query,name,total,discrete,granularity,holdback,cap\n"
             "all," +
                 long_name +
                 ",100,false,0,0,0\n"
                 "all," +
                 long_name + ",100,false,0,0,0\n");
  std::string header = "Name,Adjusted Excess", row = "Ann,-100";
  // Together with Name and Adjusted Excess, these 16378 columns make the 16380 that the message
  // has to state.
  for (int c = 0; c < 16378; ++c) {
    header += ",c" + std::to_string(c);
    row += ",1";
  }
  write_file(base_ / "students_wide.csv", header + "\n" + row + "\n");
  // Nmae is not a column of the student file, so the message lists the columns there are, and must
  // stop early.
  write_file(base_ / "awards_unknown.csv",
             "query,name,total,discrete,granularity,holdback,cap\n"
             "Nmae == 'Ann',Pool,100,false,0,0,0\n");
  const struct {
    fs::path awards;
    fs::path students;
    std::string shown;
  } cases[] = {
      {base_ / "awards_long.csv", data_dir / "students.csv", "\xe2\x80\xa6 (1000000 characters)"},
      {base_ / "awards_unknown.csv", base_ / "students_wide.csv",
       "c16, c17, \xe2\x80\xa6 (16380 columns)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.awards.filename().string());
    const Ended ended = run(arguments(c.awards, out_, c.students));
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(lines_in(ended.err), 1);
    // The limit counts bytes and covers the whole line, including the text around the shortened
    // part.
    EXPECT_LT(ended.err.size(), 1200u);
    EXPECT_THAT(ended.err, HasSubstr(c.shown));
  }
}

// The student file's own first column heads the explanations even when it is named like one of
// their columns, and no identification reaches a spreadsheet as a formula.
TEST_F(CliResultSetTest, TheExplanationFileKeepsTheIdsAndMakesFormulasInert) {
  // The first column shares its name with an explanation column, and each ID begins with a
  // character that can start a spreadsheet formula.
  write_file(base_ / "students_reason.csv",
             "Reason,Adjusted Excess\n"
             "=1+1,-300\n"
             "\"+cmd|' /C calc'!A0\",-200\n"
             "@SUM(A1:A2),-100\n"
             "-5,-100\n");
  // The total of 700 equals the excesses together, 300 + 200 + 100 + 100, so it can cover every
  // student's target.
  write_file(base_ / "awards_reason.csv",
             "query,name,total,discrete,granularity,holdback,cap\n"
             "all,=Fund,700,false,0,0,0\n");
  write_file(base_ / "basic_zero.csv", "query,amount\nall,0\n");
  std::vector<std::string> args =
      arguments(base_ / "awards_reason.csv", out_, base_ / "students_reason.csv");
  // Index 5 is the value after --basic in the list built by arguments.
  args[5] = (base_ / "basic_zero.csv").string();
  const Ended ended = run(args, {"--explain", (base_ / "explained.csv").string()});
  ASSERT_EQ(ended.status, 0) << ended.err;
  const std::string explained = read_file(base_ / "explained.csv");
  // The student file's heading stays Reason and the explanation's own column becomes Reason
  // (explanation). The leading 1 is the row number, and both the ID and the award name get an
  // apostrophe, which makes a spreadsheet treat them as text.
  EXPECT_THAT(explained,
              ::testing::StartsWith(",Reason,Basic Amount,Group Floor,Target,Received,Difference,"
                                    "Standing,Awards Held,Reason (explanation),Group,Group Basic "
                                    "Amount,Floor Reason\n"
                                    "1,'=1+1,0.0,0.0,300.0,300.0,0.0,at target,'=Fund,"));
  EXPECT_THAT(explained, HasSubstr("\n2,'+cmd|' /C calc'!A0,0.0,"));
  EXPECT_THAT(explained, HasSubstr("\n3,'@SUM(A1:A2),"));
  // -5 is a plain number and not a formula, so it stays without an apostrophe.
  EXPECT_THAT(explained, HasSubstr("\n4,-5,"));
  // The result files keep their exact format: the award's name as it is.
  EXPECT_THAT(read_file(out_ / "result.csv"), ::testing::StartsWith(",=Fund,Total Bursary,"));
}

}  // namespace
