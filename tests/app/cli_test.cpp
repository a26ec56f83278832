// End-to-end tests of bursary-cli: the program is run as a user would run it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <CbcModel.hpp>
#include <CoinMpsIO.hpp>
#include <OsiClpSolverInterface.hpp>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

#include "support/files.h"

namespace {

// BURSARY_TEST_DATA is joined to a string here, so the build has to define it as a string. Paths
// passed to inputs() are resolved against this folder, and may name a subfolder such as
// loose_gap/awards.csv.
const fs::path data_dir = fs::path(BURSARY_TEST_DATA) / "cli";

using bursary::test::read_file;

// The status is the program's exit code, or -1 when the process did not exit normally, for
// instance when a signal ended it. No expected status equals -1, so such an end fails the status
// check of a test.
struct CliResult {
  int status;
  std::string err;
};

class CliTest : public testing::Test {
 protected:
  // Gives each test a path of its own: the process id keeps test processes running at the same
  // time apart, the test name keeps tests of one process apart. The folder is removed but not
  // created, so a test can check whether the program made it; tests that need something in it
  // beforehand create it themselves.
  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test is named like PrintsOneErrorLineAndWritesNothing/expression. Left in
    // place, the slash would make the name two path components, and the output folder would lie
    // inside another folder that does not exist.
    std::replace(name.begin(), name.end(), '/', '_');
    out = fs::temp_directory_path() / ("bursary_cli_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(out);
  }
  // Runs after a failed ASSERT too, but covers only what lies inside the output folder. Whatever a
  // test puts beside it, such as out + ".json" or out + "_inputs", the test has to remove itself.
  void TearDown() override { fs::remove_all(out); }

  // Runs the program with these arguments; returns its exit status and standard error.
  CliResult run(const std::string& arguments) {
    // The captured text goes beside the output folder, not into it. Inside, the shell would need
    // the folder to exist before the program starts, and the tests that count its entries or
    // expect it to be absent would see this file.
    const fs::path err_file = out.string() + ".err";
    // The command goes through the shell, which splits it at spaces; the paths are not quoted, so
    // they must not contain any. Standard output is discarded, and only standard error can be
    // checked.
    const std::string command =
        std::string(BURSARY_CLI) + " " + arguments + " 2>" + err_file.string() + " >/dev/null";
    // std::system returns a wait status rather than an exit code, so it has to be taken apart with
    // WIFEXITED and WEXITSTATUS. The error file is read before it is removed below.
    const int raw = std::system(command.c_str());
    CliResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err_file)};
    fs::remove(err_file);
    return result;
  }

  // Builds the four options that a complete run needs, with this test's output folder as --out.
  // Callers append further options to the string, so whatever they add comes last on the command
  // line.
  std::string inputs(const std::string& awards = "awards.csv",
                     const std::string& students = "students.csv",
                     const std::string& basic = "basic.csv") {
    return "--students " + (data_dir / students).string() + " --awards " +
           (data_dir / awards).string() + " --basic " + (data_dir / basic).string() + " --out " +
           out.string();
  }

  fs::path out;
};

// Compares whole files, so the order of columns and rows, the number format and the final newline
// are all fixed. The award columns differ in order between files: Grant, Pool in the result and
// Pool, Grant in the eligibilities. The row index starts at 1 in the result and at 0 in the other
// two.
TEST_F(CliTest, WritesTheThreeFilesByteForByte) {
  const CliResult result = run(inputs() + " --report " + out.string() + "/report.json");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("feasibility pass: OPTIMAL"));
  EXPECT_THAT(result.err, HasSubstr("main pass: OPTIMAL"));
  EXPECT_EQ(read_file(out / "remainder.csv"), ",Grant,Pool\n0,0.0,0.0\n");
  // The columns add up by row: for row 1 the total is 0.0 + 600.0 = 600.0, and the excess of
  // -600.0 plus that total gives 0.0 after scholarships.
  EXPECT_EQ(read_file(out / "result.csv"),
            ",Grant,Pool,Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n"
            "1,0.0,600.0,600.0,-600.0,0.0\n"
            "2,0.0,200.0,200.0,-200.0,0.0\n"
            "3,100.0,0.0,100.0,-100.0,0.0\n");
  EXPECT_EQ(read_file(out / "eligibilities.csv"),
            ",Pool,Grant\n0,True,False\n1,True,False\n2,False,True\n");

  const auto report = nlohmann::json::parse(read_file(out / "report.json"));
  EXPECT_EQ(report["students"], 3);
  EXPECT_EQ(report["awards"], 2);
  EXPECT_EQ(report["feasibility"]["status"], "OPTIMAL");
  EXPECT_DOUBLE_EQ(report["feasibility"]["objective"].get<double>(), 100.0);
  EXPECT_EQ(report["feasibility"]["totals"], nlohmann::json({300.0, 0.0, 100.0}));
  EXPECT_EQ(report["floors"], nlohmann::json({300.0, 0.0, 0.0}));
  // These targets equal the Total Bursary column checked above, 600, 200 and 100, which goes with
  // the main objective of 0 expected below. The feasibility totals of 300, 0 and 100 are an
  // earlier stage and reach the floors, not the targets.
  EXPECT_EQ(report["targets"], nlohmann::json({600.0, 200.0, 100.0}));
  EXPECT_EQ(report["main"]["status"], "OPTIMAL");
  EXPECT_DOUBLE_EQ(report["main"]["objective"].get<double>(), 0.0);
  // Times differ from run to run, so only the presence of the key is checked, not its value.
  for (const char* key : {"seconds"}) {
    EXPECT_TRUE(report["feasibility"].contains(key));
    EXPECT_TRUE(report["main"].contains(key));
  }
  EXPECT_GT(report["model"]["variables"].get<long long>(), 0);
  EXPECT_GT(report["model"]["rows"].get<long long>(), 0);
}

TEST_F(CliTest, ExplainWritesOneRowPerStudentAndTheReportExplainsEachAward) {
  const CliResult result = run(inputs() + " --quiet --explain " + out.string() +
                               "/explained.csv --report " + out.string() + "/report.json");
  ASSERT_EQ(result.status, 0) << result.err;
  // Received equals Target in each row, so Difference is 0.0 and the standing is "at target". The
  // amounts are the totals that the plain run writes to result.csv: 600, 200 and 100.
  EXPECT_EQ(read_file(out / "explained.csv"),
            ",Name,Basic Amount,Group Floor,Target,Received,Difference,Standing,Awards Held,"
            "Reason,Group,Group Basic Amount,Floor Reason\n"
            "1,Ann,300.0,300.0,600.0,600.0,0.0,at target,Pool,receives the target,2,300.0,"
            "at the basic amount\n"
            "2,Ben,0.0,0.0,200.0,200.0,0.0,at target,Pool,receives the target,1,0.0,"
            "at the basic amount\n"
            "3,Cid,0.0,0.0,100.0,100.0,0.0,at target,Grant,receives the target,1,0.0,"
            "at the basic amount\n");
  const auto report = nlohmann::json::parse(read_file(out / "report.json"));
  const auto& awards = report["explanation"]["awards"];
  // Stops the test here when the size is wrong, because indexing a constant JSON array past its
  // end is undefined.
  ASSERT_EQ(awards.size(), 2u);
  EXPECT_EQ(awards[0]["name"], "Grant");
  EXPECT_EQ(awards[0]["kind"], "discrete");
  EXPECT_EQ(awards[0]["portions"], 1);
  EXPECT_EQ(awards[0]["reason"], "none_left");
  EXPECT_EQ(awards[0]["reason_text"], "none left");
  EXPECT_EQ(awards[1]["name"], "Pool");
  EXPECT_EQ(awards[1]["kind"], "pool");
  EXPECT_EQ(awards[1]["eligible"], 2);
  EXPECT_EQ(awards[1]["recipients"], 2);
  // The pool's two recipients get 600 and 200, which makes 800 and leaves a remainder of 0.
  EXPECT_EQ(awards[1]["handed_out"], 800.0);
  EXPECT_EQ(awards[1]["remainder"], 0.0);
  EXPECT_EQ(report["explanation"]["search"]["exact"], true);
  EXPECT_EQ(read_file(out / "result.csv"),
            ",Grant,Pool,Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n"
            "1,0.0,600.0,600.0,-600.0,0.0\n"
            "2,0.0,200.0,200.0,-200.0,0.0\n"
            "3,100.0,0.0,100.0,-100.0,0.0\n")
      << "explaining changes no result file";
}

TEST_F(CliTest, CentsWritesWholeCentsThatKeepThePoolsMoney) {
  const std::string thirds =
      inputs("awards_one_pool.csv", "students_equal_need.csv", "basic_zero.csv");
  // The first run, without --cents, shows that the same input really gives a fraction of a cent;
  // without it the second run would not prove that the option does the rounding. Both runs write
  // to the same folder, so the second replaces the first one's files.
  ASSERT_EQ(run(thirds + " --quiet").status, 0);
  EXPECT_THAT(read_file(out / "result.csv"), HasSubstr("1,33.33333333333333,"));
  const CliResult result = run(thirds + " --quiet --cents");
  ASSERT_EQ(result.status, 0) << result.err;
  // Rounding each third of 100 down gives 3 x 33.33 = 99.99, one cent short. Row 1 gets that cent,
  // so 33.34 + 33.33 + 33.33 is 100.00 again and the remainder below stays 0.0. The last column
  // follows the rounded amount: -100.0 + 33.34 = -66.66.
  EXPECT_EQ(read_file(out / "result.csv"),
            ",Pool,Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n"
            "1,33.34,33.34,-100.0,-66.66\n"
            "2,33.33,33.33,-100.0,-66.67\n"
            "3,33.33,33.33,-100.0,-66.67\n");
  EXPECT_EQ(read_file(out / "remainder.csv"), ",Pool\n0,0.0\n");
}

TEST_F(CliTest, QuietPrintsNothingOnSuccess) {
  const CliResult result = run(inputs() + " --quiet");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

// One failing run: the award and student files to use, the exit status, and the text that must
// follow "error: " directly. The message may be just the beginning of the printed one. The label
// becomes part of the test's name, so it must be unique and consist of letters, digits and
// underscores.
struct FailureCase {
  const char* label;
  const char* awards;
  const char* students;
  int status;
  const char* message;
};

// CliTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CliFailureTest : public CliTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, PrintsOneErrorLineAndWritesNothing) {
  const FailureCase& c = GetParam();
  const CliResult result = run(inputs(c.awards, c.students));
  EXPECT_EQ(result.status, c.status);
  EXPECT_THAT(result.err, HasSubstr("error: " + std::string(c.message)));
  // Takes the output from the last "error: " to its end. Exactly one newline in that part means
  // that the message fills a single line and that nothing is printed after it.
  const std::string last_line = result.err.substr(result.err.rfind("error: "));
  EXPECT_EQ(std::count(last_line.begin(), last_line.end(), '\n'), 1) << last_line;
  EXPECT_FALSE(fs::exists(out)) << "the output folder made for the run stays behind";
}

// Unreadable or invalid input ends with status 1, and a run without a feasible solution with 3.
// Other tests in this file expect 2 for wrong usage and 4 for output that cannot be written, so a
// script can tell the kinds apart.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CliFailureTest,
    testing::Values(
        FailureCase{"missing_file", "no_such_file.csv", "students.csv", 1, "File not found!"},
        FailureCase{"missing_column", "awards_no_holdback.csv", "students.csv", 1,
                    "Input error: 'holdback' (award policy file awards_no_holdback.csv"},
        FailureCase{"validation", "awards_invalid.csv", "students.csv", 1,
                    "Portion size cannot be greater than total"},
        FailureCase{"expression", "awards_bad_query.csv", "students.csv", 1,
                    "Unknown column 'GPa'"},
        FailureCase{"infeasible", "awards_infeasible.csv", "students.csv", 3,
                    "Contact developer: No feasible baseline found."}),
    [](const testing::TestParamInfo<FailureCase>& param_info) {
      // Names the tests after their labels; without this function googletest would number them 0,
      // 1, 2 and so on.
      return std::string(param_info.param.label);
    });

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  EXPECT_EQ(run("--students x.csv").status, 2);
  EXPECT_EQ(run(inputs() + " --no-such-option").status, 2);
  // Help is asked for without the input options and must still succeed, whereas the incomplete
  // command above is a usage error.
  const CliResult help = run("--help");
  EXPECT_EQ(help.status, 0);
}

TEST_F(CliTest, AFailedWriteLeavesEarlierFilesIntact) {
  // A file cannot take the place of a folder, so writing the result fails even when the tests run
  // with full permissions, where a read-only folder would not stop the program.
  fs::create_directories(out / "result.csv");  // a folder where the result file must go
  { std::ofstream(out / "eligibilities.csv") << "earlier run\n"; }
  const CliResult result = run(inputs());
  EXPECT_EQ(result.status, 4) << result.err;
  // The output begins with progress, so the run started normally and the failure came later, not
  // from checking the options.
  EXPECT_THAT(result.err, StartsWith("reading"));
  EXPECT_THAT(result.err, HasSubstr("error: "));
  EXPECT_TRUE(fs::is_directory(out / "result.csv"));
  EXPECT_EQ(read_file(out / "eligibilities.csv"), "earlier run\n");
  EXPECT_FALSE(fs::exists(out / "remainder.csv")) << "a failed run leaves a mixed set";
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++entries;
  // The two entries are the ones made above: the folder result.csv and the earlier
  // eligibilities.csv.
  EXPECT_EQ(entries, 2) << "a temporary file or folder stays behind";
}

// A generated institution of 300 students and 12 awards whose main pass is proven exactly only
// when the cut rounds raise the bound to a solution proposed before them; that first proposal
// lies within 1 % of the bound as it then stands, not within 1e-4.
TEST_F(CliTest, ALooserGapEndsTheSearchEarlierWithinIt) {
  const std::string fixture =
      inputs("loose_gap/awards.csv", "loose_gap/students.csv", "loose_gap/basic.csv");
  // The options to add, and the gap that the report must then give as its parameter. The first
  // entry adds none and so fixes the default of 1e-4.
  struct Run {
    std::string options;
    double asked;
  };
  std::vector<nlohmann::json> mains;
  for (const Run& r : {Run{"", 1e-4}, Run{" --gap 0", 0}, Run{" --gap 0.01", 0.01}}) {
    SCOPED_TRACE(r.options);
    // Without this, the result.csv of the previous round would satisfy the check that this round
    // wrote one.
    fs::remove_all(out);
    const fs::path report_path = out.string() + ".json";
    const CliResult result = run(fixture + r.options + " --report " + report_path.string());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(out / "result.csv"));
    const auto report = nlohmann::json::parse(read_file(report_path));
    fs::remove(report_path);
    EXPECT_EQ(report["parameters"]["relative_gap"].get<double>(), r.asked);
    EXPECT_TRUE(report["parameters"]["time_limit_seconds"].is_null());
    EXPECT_EQ(report["message"], "Assignment Completed");
    for (const char* pass : {"feasibility", "main"}) {
      // OPTIMAL only where the default gap was proven; a looser one says how far.
      const bool within_default = report[pass]["relative_gap"].get<double>() <= 1e-4;
      EXPECT_EQ(report[pass]["status"], within_default ? "OPTIMAL" : "FEASIBLE");
      EXPECT_EQ(report[pass]["proof"], within_default ? "proven optimal" : "proven within 1 %");
      // The small allowance is for rounding; with " --gap 0" the limit would otherwise be exactly
      // 0.
      EXPECT_LE(report[pass]["relative_gap"].get<double>(), r.asked + 1e-9) << pass;
      EXPECT_FALSE(report[pass]["stopped"].get<bool>());
      EXPECT_FALSE(report[pass]["time_limit_reached"].get<bool>());
      EXPECT_GE(report[pass]["lp_iterations"].get<long long>(), 0);
      EXPECT_FALSE(report[pass]["stage_seconds"].empty());
      // Stages are listed in the order they ran, so the last one must be the stage named as having
      // ended the pass.
      EXPECT_EQ(report[pass]["stage_seconds"].back()["stage"], report[pass]["ended_by"]);
    }
    mains.push_back(report["main"]);
  }
  // The indices follow the loop above: 0 is the default gap, 1 is gap 0 and 2 is gap 0.01. The
  // first two need the cut rounds, while the loosest accepts the first proposal.
  EXPECT_EQ(mains[0]["ended_by"], "cut rounds");
  EXPECT_EQ(mains[1]["ended_by"], "cut rounds");
  EXPECT_EQ(mains[2]["ended_by"], "proposal");
  EXPECT_GT(mains[2]["relative_gap"].get<double>(), 1e-4);
  EXPECT_EQ(mains[2]["status"], "FEASIBLE");
  // The objective is minimised, so a solution accepted earlier is expected to be no lower than the
  // one proven more closely, apart from a tolerance of 1e-6. The next check shows the time saved
  // as fewer stages.
  EXPECT_GE(mains[2]["objective"].get<double>(), mains[0]["objective"].get<double>() - 1e-6);
  EXPECT_LT(mains[2]["stage_seconds"].size(), mains[0]["stage_seconds"].size());
}

// Three students of equal need share 30 single-portion awards whose amounts add up to one more
// than a multiple of 3: the relaxation reaches every target, no split of the awards does, and no
// search proves how close a split can come.
TEST_F(CliTest, ATimeLimitWithoutAProofWritesNothingAndSaysTheGap) {
  // An earlier result is put in place so that the test can tell "nothing written" from "old file
  // removed": after the run it must be the only entry and have the same content.
  fs::create_directories(out);
  { std::ofstream(out / "result.csv") << "earlier run\n"; }
  // The report lies outside the output folder. It is written although the run fails, and inside
  // the folder it would be counted as a second entry.
  const fs::path report_path = out.string() + ".json";
  const CliResult result =
      run(inputs("no_proof/awards.csv", "no_proof/students.csv", "no_proof/basic.csv") +
          " --time-limit 0.5 --report " + report_path.string());
  EXPECT_EQ(result.status, 3) << result.err;
  // A solution was found, so the line does not say that none was.
  const std::string message =
      "The main pass stopped after 0.5 s at a gap of 100 % with a solution not proven optimal; "
      "no result written";
  EXPECT_THAT(result.err, HasSubstr("feasibility pass: OPTIMAL"));
  EXPECT_THAT(result.err, testing::EndsWith("error: " + message + "\n"));
  EXPECT_EQ(read_file(out / "result.csv"), "earlier run\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++entries;
  EXPECT_EQ(entries, 1) << "a result file or a temporary folder appeared";

  const auto report = nlohmann::json::parse(read_file(report_path));
  fs::remove(report_path);
  EXPECT_EQ(report["message"], message);
  EXPECT_EQ(report["parameters"]["time_limit_seconds"].get<double>(), 0.5);
  const nlohmann::json& main = report["main"];
  EXPECT_EQ(main["status"], "FEASIBLE");
  EXPECT_EQ(main["ended_by"], "time limit");
  EXPECT_TRUE(main["time_limit_reached"].get<bool>());
  // The bound is 0 up to the relaxation's noise, so the gap is 1 up to the same.
  EXPECT_NEAR(main["relative_gap"].get<double>(), 1, 1e-6);
  EXPECT_NEAR(main["best_bound"].get<double>(), 0, 1e-6);
  // Must be above 0: with a bound of 0, an objective of 0 would itself be proven optimal, and the
  // pass would not have run into its limit.
  EXPECT_GT(main["objective"].get<double>(), 0);
  // Ten times the limit asked for, which leaves room for a slow machine but still fails when the
  // limit is ignored.
  EXPECT_LT(main["seconds"].get<double>(), 5);
  EXPECT_EQ(report["feasibility"]["status"], "OPTIMAL");
}

// What an officer must see reaches the output and the report: portions beyond an award's money,
// a group whose floor is below its basic amount; a pass without a solution has no figures.
TEST_F(CliTest, WarningsAndAPassWithoutASolutionAreReported) {
  const fs::path inputs_dir = out.string() + "_inputs";
  fs::create_directories(inputs_dir);
  const std::string header = "query,name,total,discrete,granularity,holdback,cap\n";
  {
    // A total of 700 in portions of 300 is 2.33 portions, which rounds up to 3, so 900 is handed
    // out. The three students get 300 each, far below the basic amount of 5,000 in basic.csv, and
    // this gives the second warning its floor of 300.00.
    std::ofstream(inputs_dir / "rounds_up.csv")
        << header << "all,Three Portion Award,700,true,300,0,0\n";
  }
  { std::ofstream(inputs_dir / "basic.csv") << "query,amount\nall,5000\n"; }
  { std::ofstream(inputs_dir / "no_money.csv") << header << "all,P,100,false,0,200,0\n"; }
  // Uses the shared students file with the award and basic files generated here. Both runs write
  // their report to the same path, so the first report has to be parsed before the second run
  // replaces it.
  auto with = [&](const std::string& awards) {
    return "--students " + (data_dir / "students.csv").string() + " --awards " +
           (inputs_dir / awards).string() + " --basic " + (inputs_dir / "basic.csv").string() +
           " --out " + out.string() + " --report " + out.string() + ".json";
  };
  const CliResult done = run(with("rounds_up.csv"));
  ASSERT_EQ(done.status, 0) << done.err;
  const std::string portions =
      "Three Portion Award hands out 900.00 of 700.00: its portions round up";
  const std::string floor =
      "The basic-amount group of data row 1 has a floor of 300.00, below its basic amount of "
      "5,000.00";
  EXPECT_THAT(done.err, HasSubstr("warning: " + portions + "\n"));
  EXPECT_THAT(done.err, HasSubstr("warning: " + floor + "\n"));
  const auto report = nlohmann::json::parse(read_file(out.string() + ".json"));
  // The order counts, since JSON arrays compare element by element: the award's warning comes
  // before the group's.
  EXPECT_EQ(report["warnings"], nlohmann::json({portions, floor}));
  EXPECT_EQ(report["main"]["proof"], "proven optimal");

  // This award has a total of 100 and a holdback of 200, and the feasibility pass finds no
  // solution. The report must then hold null for the figures, not a number such as 0 that could be
  // taken for a result.
  const CliResult failed = run(with("no_money.csv"));
  EXPECT_EQ(failed.status, 3) << failed.err;
  const auto infeasible = nlohmann::json::parse(read_file(out.string() + ".json"));
  EXPECT_EQ(infeasible["feasibility"]["status"], "INFEASIBLE");
  EXPECT_TRUE(infeasible["feasibility"]["objective"].is_null());
  EXPECT_TRUE(infeasible["feasibility"]["best_bound"].is_null());
  EXPECT_EQ(infeasible["feasibility"]["proof"], "");
  fs::remove(out.string() + ".json");
  fs::remove_all(inputs_dir);
}

TEST_F(CliTest, GapAndTimeLimitMustBeNumbersNotBelowZero) {
  // The last case has no value at all: inputs() ends with the output path and the option is
  // appended after it, so nothing follows on the command line.
  for (const char* options : {" --gap -0.1", " --gap x", " --time-limit -1", " --time-limit"}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(run(inputs() + options).status, 2);
    EXPECT_FALSE(fs::exists(out / "result.csv"));
  }
}

TEST_F(CliTest, AnOutputPathUnderAFileFails) {
  fs::create_directories(out);
  { std::ofstream(out / "plain") << "x"; }
  // Spells out the options because inputs() would add its own --out. "plain" is a regular file, so
  // no folder can be created below it.
  const CliResult result =
      run("--students " + (data_dir / "students.csv").string() + " --awards " +
          (data_dir / "awards.csv").string() + " --basic " + (data_dir / "basic.csv").string() +
          " --out " + (out / "plain" / "sub").string());
  EXPECT_EQ(result.status, 4);
  EXPECT_THAT(result.err, HasSubstr("error: Cannot create the output folder"));
}

// ---- The README's worked example ----------------------------------------------------------

const fs::path source_dir = fs::path(BURSARY_TEST_DATA).parent_path().parent_path();

// Splits at newlines and drops them. A final newline adds no empty line, so "a\nb\n" and "a\nb"
// both give two lines; blank lines in between are kept as empty strings, and empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct FencedBlock {
  std::string info;  // the word after the opening fence ("sh"), or empty
  std::vector<std::string> lines;
};

// The fenced blocks of one "## " section of a Markdown text, in order.
std::vector<FencedBlock> fenced_blocks(const std::string& markdown, const std::string& heading) {
  std::vector<FencedBlock> blocks;
  bool in_section = false, in_block = false;
  for (const std::string& line : lines_of(markdown)) {
    // Headings count only outside a block, because a line starting with "## " may be ordinary
    // block content. A "### " line does not match, so subsections stay within their section, and
    // the next "## " line ends it.
    if (!in_block && line.rfind("## ", 0) == 0) {
      in_section = line == heading;
    } else if (in_section && line.rfind("```", 0) == 0) {
      // The same marker opens and closes a block, so only an opening fence adds one. For "```sh"
      // the text from position 3 is "sh".
      if (!in_block) blocks.push_back({line.substr(3), {}});
      in_block = !in_block;
    } else if (in_block) {
      // A block can be entered only through the branch above, which adds it first, so there is a
      // last block to append to.
      blocks.back().lines.push_back(line);
    }
  }
  return blocks;
}

// The words of the block's command that runs bursary-cli, continuation lines joined; empty when
// the block has none.
std::vector<std::string> cli_command(const FencedBlock& block) {
  std::string joined;
  for (const std::string& line : block.lines) {
    // The backslash is replaced by a space and the next line is joined on; a line without one ends
    // the command with a newline. Two lines "a \" and "b" become the single command "a  b".
    const bool continued = !line.empty() && line.back() == '\\';
    joined += continued ? line.substr(0, line.size() - 1) + " " : line + "\n";
  }
  for (const std::string& command : lines_of(joined)) {
    std::istringstream in(command);
    // Words are split at white space alone, so quotes have no meaning here. Comparing the file
    // name below lets a command with a leading path, such as build/bursary-cli, match too.
    std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    if (!words.empty() && fs::path(words[0]).filename() == "bursary-cli") return words;
  }
  return {};
}

// Whether a printed progress line is the shown one; a shown time ("in 0.00 s") stands for any.
bool progress_line_matches(const std::string& shown, const std::string& printed) {
  static const std::regex time(R"(in [0-9]+\.[0-9]+ s$)");
  std::smatch found;
  // A line that shows no time must match exactly. With one, "x in 0.00 s" has the head "x ", and
  // "x in 1.25 s" matches because it starts with that head and the rest has the form of a time.
  if (!std::regex_search(shown, found, time)) return shown == printed;
  const std::string head = found.prefix();
  return printed.rfind(head, 0) == 0 && std::regex_match(printed.substr(head.size()), time);
}

// Whether a written CSV line is the shown one; a shown field "..." stands for one or more fields.
bool csv_line_matches(const std::string& shown, const std::string& written) {
  auto fields_of = [](const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    // std::getline reports no empty field after a final comma, so it is added here: "a," has two
    // fields. Without it the field counts compared below would be one too low.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
  };
  const std::vector<std::string> s = fields_of(shown), w = fields_of(written);
  const auto gap = std::find(s.begin(), s.end(), "...");
  if (gap == s.end()) return shown == written;
  const std::size_t before = gap - s.begin(), after = s.end() - gap - 1;
  // For the shown line "1,...,0.0" one field stands before the gap and one after, so the written
  // line needs at least three; "1,0.0" does not match. The size check comes first, which also
  // keeps both comparisons inside the written fields.
  return w.size() > before + after && std::equal(s.begin(), gap, w.begin()) &&
         std::equal(gap + 1, s.end(), w.end() - static_cast<std::ptrdiff_t>(after));
}

// Whether the printed lines are the shown ones; a shown line "..." stands for any number of lines.
bool lines_match(const std::vector<std::string>& shown, std::size_t s,
                 const std::vector<std::string>& printed, std::size_t p) {
  if (s == shown.size()) return p == printed.size();
  if (shown[s] == "...") {
    // Tries each possible length for the "...", from no lines up to all that remain. Running k up
    // to the size itself lets a "..." at the end match when nothing is left.
    for (std::size_t k = p; k <= printed.size(); ++k)
      if (lines_match(shown, s + 1, printed, k)) return true;
    return false;
  }
  return p < printed.size() && progress_line_matches(shown[s], printed[p]) &&
         lines_match(shown, s + 1, printed, p + 1);
}

// The README's example command, its progress on stderr and the first lines it shows of each
// result file are the program's real output, so that the README cannot drift from the program.
TEST_F(CliTest, TheReadmeExampleShowsTheRealOutput) {
  const std::vector<FencedBlock> blocks =
      fenced_blocks(read_file(source_dir / "README.md"), "## Example");
  // The command, then the progress, then the result files.
  const auto command = std::find_if(blocks.begin(), blocks.end(), [](const FencedBlock& block) {
    return block.info == "sh" && !cli_command(block).empty();
  });
  ASSERT_NE(command, blocks.end()) << "the README's example shows no bursary-cli command";
  // The two blocks after the command are read by position, so they must exist before they are
  // indexed.
  ASSERT_GE(blocks.end() - command, 3) << "the README's example shows no progress or no files";
  const FencedBlock& progress = command[1];
  const FencedBlock& files = command[2];

  // The command as shown, with the README's output folder replaced by this test's and relative
  // paths taken from the source folder.
  const std::vector<std::string> words = cli_command(*command);
  const auto out_option = std::find(words.begin(), words.end(), "--out");
  ASSERT_TRUE(out_option != words.end() && out_option + 1 != words.end());
  const std::string shown_out = out_option[1];
  // Replaces each occurrence of the README's output folder. The search goes on behind the inserted
  // path, because that path may itself contain the shown name and the loop would then never end.
  auto here = [&](std::string text) {
    for (std::size_t at = text.find(shown_out); at != std::string::npos;
         at = text.find(shown_out, at + out.string().size()))
      text.replace(at, shown_out.size(), out.string());
    return text;
  };
  std::string arguments;
  for (std::size_t k = 1; k < words.size(); ++k) {
    std::string word = here(words[k]);
    // The output folder has already been replaced by an absolute path, so it is left alone here.
    // Any other relative word without a leading dash is taken as a path, so the example's option
    // values have to be paths.
    if (word[0] != '-' && fs::path(word).is_relative()) word = (source_dir / word).string();
    arguments += " " + word;
  }
  const CliResult result = run(arguments);
  ASSERT_EQ(result.status, 0) << result.err;

  std::vector<std::string> shown_progress;
  for (const std::string& line : progress.lines) shown_progress.push_back(here(line));
  ASSERT_FALSE(shown_progress.empty());
  EXPECT_TRUE(lines_match(shown_progress, 0, lines_of(result.err), 0))
      << "The README shows the progress as\n"
      << testing::PrintToString(shown_progress) << "\nbut the program printed\n"
      << result.err;

  // Each file: its name, then its first lines; files are separated by a blank line.
  std::vector<std::vector<std::string>> shown_files(1);
  for (const std::string& line : files.lines) {
    if (line.empty()) {
      // A blank line starts a new file. Two in a row, or one at the end, leave an empty entry,
      // which the loop below skips.
      shown_files.emplace_back();
    } else {
      shown_files.back().push_back(line);
    }
  }
  std::vector<std::string> names;
  for (const std::vector<std::string>& shown : shown_files) {
    if (shown.empty()) continue;
    const std::string& name = shown[0];
    names.push_back(name);
    ASSERT_TRUE(fs::exists(out / name))
        << "the README shows a file the program does not write: " << name;
    const std::vector<std::string> written = lines_of(read_file(out / name));
    ASSERT_GE(shown.size(), 2u) << "the README shows no line of " << name;
    ASSERT_GE(written.size(), shown.size() - 1) << name;
    // The first shown line is the file's name, so shown line k belongs to written line k - 1. The
    // size check above keeps that index within the written lines.
    for (std::size_t k = 1; k < shown.size(); ++k) {
      EXPECT_TRUE(csv_line_matches(shown[k], written[k - 1]))
          << name << ", line " << k << ": the README shows\n  " << shown[k]
          << "\nbut the program wrote\n  " << written[k - 1];
    }
  }
  // Fixes both which files the README shows and their order, so that leaving one out also fails.
  EXPECT_EQ(names, (std::vector<std::string>{"result.csv", "remainder.csv", "eligibilities.csv"}));
}

// Each pass's programme, read back by CoinMpsIO, has the size the report gives it, and CBC
// solving the file alone reaches the objective the run reported (constant term included).
TEST_F(CliTest, WriteModelWritesBothProgrammesInMpsFormat) {
  const fs::path programmes = out / "programmes";
  const CliResult result = run(inputs() + " --report " + (out / "report.json").string() +
                               " --write-model " + programmes.string());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto report = nlohmann::json::parse(read_file(out / "report.json"));
  // The loop variable is a std::string, not a character pointer, so that ".mps" can be appended
  // with +.
  for (const std::string pass : {"feasibility", "main"}) {
    SCOPED_TRACE(pass);
    const std::string file = (programmes / (pass + ".mps")).string();
    CoinMpsIO mps;
    mps.messageHandler()->setLogLevel(0);
    // The name already has its extension, so an empty one is passed in place of the default "mps".
    // The return value is 0 when the file was read without errors.
    ASSERT_EQ(mps.readMps(file.c_str(), ""), 0);
    EXPECT_EQ(mps.getNumCols(), report[pass]["variables"].get<int>());
    EXPECT_EQ(mps.getNumRows(), report[pass]["rows"].get<int>());

    // The file is read a second time because CBC takes its problem from a solver interface, not
    // from CoinMpsIO.
    OsiClpSolverInterface lp;
    lp.messageHandler()->setLogLevel(0);
    ASSERT_EQ(lp.readMps(file.c_str(), ""), 0);
    CbcModel model(lp);
    model.setLogLevel(0);
    model.branchAndBound();
    ASSERT_TRUE(model.isProvenOptimal());
    EXPECT_NEAR(model.getObjValue(), report[pass]["objective"].get<double>(), 1e-6);
  }
}

TEST_F(CliTest, WriteModelPassesThatDoNotRunWriteNothing) {
  const fs::path programmes = out.string() + "_programmes";
  const CliResult result =
      run(inputs("awards_infeasible.csv") + " --write-model " + programmes.string());
  EXPECT_EQ(result.status, 3) << result.err;
  // The first programme is written even though its pass turns out infeasible. The main pass is
  // never reached, so its file must be missing.
  EXPECT_TRUE(fs::exists(programmes / "feasibility.mps"));
  EXPECT_FALSE(fs::exists(programmes / "main.mps"));
  fs::remove_all(programmes);
}

TEST_F(CliTest, AModelFolderUnderAFileFails) {
  fs::create_directories(out);
  { std::ofstream(out / "plain") << "x"; }
  // The output folder itself is usable here; only the model folder lies below a regular file. The
  // exit status is the same 4 as for an output folder that cannot be created, but the message
  // names the other folder.
  const CliResult result = run(inputs() + " --write-model " + (out / "plain" / "sub").string());
  EXPECT_EQ(result.status, 4);
  EXPECT_THAT(result.err, HasSubstr("error: Cannot create the model folder"));
}

// The README's explained lines are lines the program writes for its example with --explain.
TEST_F(CliTest, TheReadmeExplanationsShowTheRealOutput) {
  const std::string readme = read_file(source_dir / "README.md");
  const std::vector<FencedBlock> example = fenced_blocks(readme, "## Example");
  const auto command = std::find_if(example.begin(), example.end(), [](const FencedBlock& block) {
    return block.info == "sh" && !cli_command(block).empty();
  });
  ASSERT_NE(command, example.end());
  std::string arguments;
  const std::vector<std::string> words = cli_command(*command);
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (words[k] == "--out" || words[k] == "--report") {
      // Steps over the option's value, and the loop's own increment then moves on to the next
      // option. The example's output folder is thereby never written to.
      ++k;  // this test's own folder instead
      continue;
    }
    arguments += " " + (fs::path(words[k]).is_relative() && words[k][0] != '-'
                            ? (source_dir / words[k]).string()
                            : words[k]);
  }
  const CliResult result = run(arguments + " --quiet --out " + out.string() + " --explain " +
                               out.string() + "/explained.csv");
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<FencedBlock> blocks = fenced_blocks(readme, "## Explanations");
  ASSERT_FALSE(blocks.empty()) << "the README's explanations show no file";
  const std::vector<std::string>& shown = blocks[0].lines;
  // The file name, the header and at least one row; with fewer lines the loop below would have
  // nothing to compare.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], "explained.csv");
  const std::vector<std::string> written = lines_of(read_file(out / "explained.csv"));
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(shown[1], written[0]) << "the header";
  // Index 0 is the header, so the search starts at the first row. Each later search starts behind
  // the previous match: after a match at index 2 it goes on from 3. Rows may be left out, but not
  // shown out of order, and one written row cannot serve two shown ones.
  std::size_t at = 1;
  for (std::size_t k = 2; k < shown.size(); ++k) {
    const auto found =
        std::find(written.begin() + static_cast<std::ptrdiff_t>(at), written.end(), shown[k]);
    EXPECT_NE(found, written.end()) << "the README shows a line the program does not write, or "
                                       "out of order:\n  "
                                    << shown[k];
    // When a line is not found the position stays, so the remaining lines are still checked and
    // reported.
    if (found != written.end()) at = static_cast<std::size_t>(found - written.begin()) + 1;
  }
}

}  // namespace
