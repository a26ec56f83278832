// Whole runs over small instances of every family of the benchmark generator (broad and narrow
// awards, scarce and plentiful money, whole and cent amounts, few and many portions, capped and
// uncapped pools, zero and non-zero basic amounts): the plain and the reduced programme reach the
// same statuses and the same feasibility-pass optimum, and a second run of the same input writes
// the same bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "generate.h"

namespace fs = std::filesystem;

namespace {

using bursary::bench::Instance;

constexpr unsigned seed_count = 6;
const char* const sizes[] = {"T", "150x12"};
const char* const result_files[] = {"remainder.csv", "result.csv", "eligibilities.csv"};

class InstanceFamilies : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() /
            ("bursary-family-" + GetParam() + "-" + std::to_string(::getpid()));
    fs::remove_all(work_);
  }
  void TearDown() override { fs::remove_all(work_); }

  // Runs the instance's files into out (a fresh folder) with the programme form given.
  bursary::RunResult run(const bursary::bench::InstanceFiles& files, const std::string& out,
                         bursary::ProgrammeForm form) const {
    const fs::path folder = work_ / out;
    fs::create_directories(folder);
    return bursary::run({.student_file_path = files.students,
                         .award_setting_path = files.awards,
                         .basic_amounts_setting_path = files.basic,
                         .folder_path = folder.string(),
                         .form = form});
  }

  fs::path work_;
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both optima are proven within the default relative gap of 1e-4 of the best bound.
double gap_slack(double a, double b) { return 1e-4 * std::max({std::fabs(a), std::fabs(b), 1.0}); }

TEST_P(InstanceFamilies, PlainAndReducedAgreeAndRepeatedRunsWriteTheSameBytes) {
  for (const char* size_name : sizes) {
    for (unsigned seed = 1; seed <= seed_count; ++seed) {
      const std::string name = std::string(size_name) + "-" + std::to_string(seed);
      SCOPED_TRACE(GetParam() + " " + name);
      const Instance instance = bursary::bench::generate_instance(
          GetParam(), bursary::bench::instance_size(size_name), seed);
      const auto files = bursary::bench::write_instance(instance, (work_ / name).string());

      const bursary::RunResult first = run(files, name + "-first", bursary::ProgrammeForm::reduced);
      const bursary::RunResult again = run(files, name + "-again", bursary::ProgrammeForm::reduced);
      const bursary::RunResult plain = run(files, name + "-plain", bursary::ProgrammeForm::plain);

      ASSERT_EQ(first.outcome, again.outcome);
      for (const char* file : result_files) {
        EXPECT_EQ(read_bytes(work_ / (name + "-first") / file),
                  read_bytes(work_ / (name + "-again") / file))
            << file << " differs between two runs of the same input";
      }

      EXPECT_EQ(plain.summary.feasibility.status, first.summary.feasibility.status);
      EXPECT_EQ(plain.summary.main.status, first.summary.main.status);
      if (first.summary.feasibility.status == "OPTIMAL" &&
          plain.summary.feasibility.status == "OPTIMAL") {
        const double reduced_optimum = first.summary.feasibility.objective;
        const double plain_optimum = plain.summary.feasibility.objective;
        EXPECT_NEAR(reduced_optimum, plain_optimum, gap_slack(reduced_optimum, plain_optimum))
            << "the two programmes reach different optima of the feasibility pass";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, InstanceFamilies,
                         ::testing::ValuesIn(bursary::bench::family_names()),
                         [](const ::testing::TestParamInfo<std::string>& family) {
                           return family.param;
                         });

}  // namespace
