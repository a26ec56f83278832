// End-to-end tests of bursary-cli: the program is run as a user would run it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

#include "support/files.h"

namespace {

const fs::path data_dir = fs::path(BURSARY_TEST_DATA) / "cli";

using bursary::test::read_file;

struct CliResult {
  int status;
  std::string err;
};

class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    out = fs::temp_directory_path() / ("bursary_cli_" + name);
    fs::remove_all(out);
  }
  void TearDown() override { fs::remove_all(out); }

  // Runs the program with these arguments; returns its exit status and standard error.
  CliResult run(const std::string& arguments) {
    const fs::path err_file = out.string() + ".err";
    const std::string command =
        std::string(BURSARY_CLI) + " " + arguments + " 2>" + err_file.string() + " >/dev/null";
    const int raw = std::system(command.c_str());
    CliResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err_file)};
    fs::remove(err_file);
    return result;
  }

  std::string inputs(const std::string& awards = "awards.csv",
                     const std::string& students = "students.csv",
                     const std::string& basic = "basic.csv") {
    return "--students " + (data_dir / students).string() + " --awards " +
           (data_dir / awards).string() + " --basic " + (data_dir / basic).string() + " --out " +
           out.string();
  }

  fs::path out;
};

TEST_F(CliTest, WritesTheThreeFilesByteForByte) {
  const CliResult result = run(inputs() + " --report " + out.string() + "/report.json");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("feasibility pass: OPTIMAL"));
  EXPECT_THAT(result.err, HasSubstr("main pass: OPTIMAL"));
  EXPECT_EQ(read_file(out / "remainder.csv"), ",Grant,Pool\n0,0.0,0.0\n");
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
  EXPECT_EQ(report["targets"], nlohmann::json({600.0, 200.0, 100.0}));
  EXPECT_EQ(report["main"]["status"], "OPTIMAL");
  EXPECT_DOUBLE_EQ(report["main"]["objective"].get<double>(), 0.0);
  for (const char* key : {"seconds"}) {
    EXPECT_TRUE(report["feasibility"].contains(key));
    EXPECT_TRUE(report["main"].contains(key));
  }
  EXPECT_GT(report["model"]["variables"].get<long long>(), 0);
  EXPECT_GT(report["model"]["rows"].get<long long>(), 0);
}

TEST_F(CliTest, QuietPrintsNothingOnSuccess) {
  const CliResult result = run(inputs() + " --quiet");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

struct FailureCase {
  const char* label;
  const char* awards;
  const char* students;
  int status;
  const char* message;
};

class CliFailureTest : public CliTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, PrintsOneErrorLineAndWritesNothing) {
  const FailureCase& c = GetParam();
  const CliResult result = run(inputs(c.awards, c.students));
  EXPECT_EQ(result.status, c.status);
  EXPECT_THAT(result.err, HasSubstr("error: " + std::string(c.message)));
  const std::string last_line = result.err.substr(result.err.rfind("error: "));
  EXPECT_EQ(std::count(last_line.begin(), last_line.end(), '\n'), 1) << last_line;
  EXPECT_FALSE(fs::exists(out)) << "the output folder made for the run stays behind";
}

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
      return std::string(param_info.param.label);
    });

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  EXPECT_EQ(run("--students x.csv").status, 2);
  EXPECT_EQ(run(inputs() + " --no-such-option").status, 2);
  const CliResult help = run("--help");
  EXPECT_EQ(help.status, 0);
}

TEST_F(CliTest, AFailedWriteLeavesEarlierFilesIntact) {
  fs::create_directories(out / "result.csv");  // a folder where the result file must go
  { std::ofstream(out / "eligibilities.csv") << "earlier run\n"; }
  const CliResult result = run(inputs());
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_THAT(result.err, StartsWith("reading"));
  EXPECT_THAT(result.err, HasSubstr("error: "));
  EXPECT_TRUE(fs::is_directory(out / "result.csv"));
  EXPECT_EQ(read_file(out / "eligibilities.csv"), "earlier run\n");
  EXPECT_FALSE(fs::exists(out / "remainder.csv")) << "a failed run leaves a mixed set";
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++entries;
  EXPECT_EQ(entries, 2) << "a temporary file or folder stays behind";
}

TEST_F(CliTest, AnOutputPathUnderAFileFails) {
  fs::create_directories(out);
  { std::ofstream(out / "plain") << "x"; }
  const CliResult result =
      run("--students " + (data_dir / "students.csv").string() + " --awards " +
          (data_dir / "awards.csv").string() + " --basic " + (data_dir / "basic.csv").string() +
          " --out " + (out / "plain" / "sub").string());
  EXPECT_EQ(result.status, 4);
  EXPECT_THAT(result.err, HasSubstr("error: Cannot create the output folder"));
}

}  // namespace
