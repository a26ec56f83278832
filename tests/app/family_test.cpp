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

// Runs the files into folder (created) with the settings given; their paths are replaced.
bursary::RunResult run_files(const bursary::bench::InstanceFiles& files, const fs::path& folder,
                             bursary::RunInputs settings) {
  fs::create_directories(folder);
  settings.student_file_path = files.students;
  settings.award_setting_path = files.awards;
  settings.basic_amounts_setting_path = files.basic;
  settings.folder_path = folder.string();
  return bursary::run(settings);
}

class InstanceFamilies : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() /
            ("bursary-family-" + GetParam() + "-" + std::to_string(::getpid()));
    fs::remove_all(work_);
  }
  void TearDown() override { fs::remove_all(work_); }

  // Runs the instance's files into out (a fresh folder) with the programme form given (and a
  // gap and a floors' stage budget, when given).
  bursary::RunResult run(
      const bursary::bench::InstanceFiles& files, const std::string& out,
      bursary::ProgrammeForm form, double gap = bursary::RunInputs{}.relative_gap,
      double floor_stage_seconds = bursary::RunInputs{}.floor_stage_seconds) const {
    bursary::RunInputs settings;
    settings.form = form;
    settings.relative_gap = gap;
    settings.floor_stage_seconds = floor_stage_seconds;
    return run_files(files, work_ / out, settings);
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

// Reverses the data rows of a table file (the header stays first).
void reverse_rows(const std::string& path) {
  std::ifstream in(path);
  std::string header, line;
  std::getline(in, header);
  std::vector<std::string> rows;
  while (std::getline(in, line))
    if (!line.empty()) rows.push_back(line);
  in.close();
  std::ofstream out(path, std::ios::trunc);
  out << header << "\n";
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) out << *row << "\n";
}

// Equal needs, equal portions and pools open to all: many equal optima of the feasibility pass.
bursary::bench::InstanceFiles tie_heavy(const fs::path& dir, unsigned seed) {
  fs::create_directories(dir);
  const unsigned students = 24 + 6 * seed;
  std::ofstream s(dir / "students.csv");
  s << "Name,Year,Adjusted Excess\n";
  for (unsigned i = 0; i < students; ++i) s << "s" << i << "," << i % 3 << ",-1000\n";
  std::ofstream a(dir / "awards.csv");
  a << "query,name,total,discrete,granularity,holdback,cap\n"
    << "all,Grant," << 300 * seed << ",True,100,0,0\n"
    << "Year == 1,Prize,400,True,200,0,0\n"
    << "all,Fund," << 1000 + 700 * seed << ",False,0,0,0\n"
    << "Year == 2,Aid,900,False,0,0," << 100 * seed << "\n";
  std::ofstream b(dir / "basic.csv");
  b << "query,amount\nall," << 100 * seed << "\nYear == 1,300\nYear == 2," << 50 * seed << "\n";
  return {(dir / "students.csv").string(), (dir / "awards.csv").string(),
          (dir / "basic.csv").string()};
}

// The floors follow a rule, not the search: the default search, an exact proof, the plain
// programme and the award rows reversed give the same floors and the same main-pass optimum.
TEST_P(InstanceFamilies, SearchSettingsGiveTheSameFloors) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::string name = "T-" + std::to_string(seed);
    SCOPED_TRACE(GetParam() + " " + name);
    bursary::bench::InstanceFiles files =
        GetParam() == "classic" ? tie_heavy(work_ / (name + "-ties"), seed)
                                : bursary::bench::write_instance(
                                      bursary::bench::generate_instance(
                                          GetParam(), bursary::bench::instance_size("T"), seed),
                                      (work_ / name).string());
    auto run_with = [&](const std::string& out, bursary::ProgrammeForm form, double gap) {
      return run(files, out, form, gap);
    };
    const bursary::RunResult reference =
        run_with(name + "-a", bursary::ProgrammeForm::reduced, 1e-4);
    std::vector<bursary::RunResult> others;
    std::vector<std::string> settings;
    others.push_back(run_with(name + "-b", bursary::ProgrammeForm::reduced, 0));
    settings.push_back("gap 0");
    // The plain programme is the slow reference: one seed of each family.
    if (seed == 1) {
      others.push_back(run_with(name + "-c", bursary::ProgrammeForm::plain, 1e-4));
      settings.push_back("plain");
    }
    reverse_rows(files.awards);
    others.push_back(run_with(name + "-d", bursary::ProgrammeForm::reduced, 1e-4));
    settings.push_back("reversed award rows");
    ASSERT_EQ(reference.outcome, bursary::RunOutcome::done);
    for (std::size_t k = 0; k < others.size(); ++k) {
      SCOPED_TRACE(settings[k]);
      const bursary::RunResult& other = others[k];
      ASSERT_EQ(other.outcome, bursary::RunOutcome::done);
      // Floors above a basic amount that come from portions of students with variables of
      // their own are not decided by the rule yet, nor floors the light floors' stage left
      // unproven (see docs/model.md, "Open points").
      const auto& groups = reference.summary.group_floors;
      ASSERT_EQ(other.summary.group_floors.size(), groups.size());
      bool over = false;
      for (std::size_t c = 0; c < groups.size(); ++c) {
        const auto& mine = other.summary.group_floors[c];
        const auto decided = [](bursary::FloorReason r) {
          return r == bursary::FloorReason::at_basic || r == bursary::FloorReason::money_short;
        };
        if (!decided(groups[c].reason) || !decided(mine.reason)) {
          over = true;
          continue;
        }
        const double a = groups[c].floor, b = mine.floor;
        EXPECT_NEAR(a, b, 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)})) << "group " << c;
      }
      if (over) continue;
      const double a = reference.summary.main.objective, b = other.summary.main.objective;
      EXPECT_NEAR(a, b, gap_slack(a, b)) << "the main-pass optimum differs";
    }
  }
}

// Equal needs in two years, and money that brings every student exactly to the target: by a
// portion of the year's grant, by a bonus and half the fund, or by the fund alone. So every
// optimum hands each year the same allocations, and only who receives which one is open.
bursary::bench::InstanceFiles equal_students(const fs::path& dir, unsigned seed) {
  fs::create_directories(dir);
  // A power of two, so that every share of the money is exact.
  const unsigned students = 8u << seed;
  std::ofstream s(dir / "students.csv");
  s << "Name,Year,Adjusted Excess\n";
  for (unsigned i = 0; i < students; ++i) s << "s" << i << "," << (i * 7 + seed) % 2 << ",-1000\n";
  const unsigned grant = 2 + seed, prize = 1 + 2 * seed, bonus = 2;
  std::ofstream a(dir / "awards.csv");
  a << "query,name,total,discrete,granularity,holdback,cap\n"
    << "Year == 0,Grant," << 100 * grant << ",True,100,0,0\n"
    << "all,Fund," << 100 * (students - grant - prize) - 50 * bonus << ",False,0,0,0\n"
    << "Year == 1,Prize," << 100 * prize << ",True,100,0,0\n"
    << "Year == 0,Bonus," << 50 * bonus << ",True,50,0,0\n";
  std::ofstream b(dir / "basic.csv");
  b << "query,amount\nall,50\nYear == 1,80\n";
  return {(dir / "students.csv").string(), (dir / "awards.csv").string(),
          (dir / "basic.csv").string()};
}

// Among interchangeable students the files follow the rule, not the search: an exact proof, the
// plain programme and a search without its separation, cut rounds and nearby search write the
// same bytes as the default search.
TEST(EqualStudents, SearchSettingsWriteTheSameFiles) {
  const fs::path work =
      fs::temp_directory_path() / ("bursary_equal_students_" + std::to_string(getpid()));
  fs::remove_all(work);
  std::vector<std::pair<std::string, bursary::RunInputs>> settings(4);
  settings[0].first = "default";
  settings[1].first = "gap 0";
  settings[1].second.relative_gap = 0;
  settings[2].first = "plain";
  settings[2].second.form = bursary::ProgrammeForm::plain;
  settings[3].first = "light search";
  settings[3].second.search.separation_rounds = 0;
  settings[3].second.search.cut_rounds = 0;
  settings[3].second.search.nearby_nodes = 0;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    const std::string name = "seed-" + std::to_string(seed);
    const auto files = equal_students(work / name, seed);
    for (const auto& [setting, inputs] : settings) {
      SCOPED_TRACE(setting);
      const bursary::RunResult result = run_files(files, work / name / setting, inputs);
      ASSERT_EQ(result.outcome, bursary::RunOutcome::done) << result.detail;
      EXPECT_NEAR(result.summary.main.objective, 0, 1e-6);
      for (const char* file : result_files) {
        EXPECT_EQ(read_bytes(work / name / "default" / file),
                  read_bytes(work / name / setting / file))
            << file;
      }
    }
  }
  fs::remove_all(work);
}

// Equal students sharing a pool: the water-filled floors take the pool's last cent, and an award
// of 1e15 that no student may receive gives targets near 1e13. The main pass must still find the
// feasibility pass's own solution (its root LP once came back infeasible, presolve's tolerances
// on the badly scaled rows leaving no room for floors that hold exactly).
TEST(TightFloors, AMainPassWithFloorsThatTakeThePoolsLastCentIsSolved) {
  const fs::path dir =
      fs::temp_directory_path() / ("bursary_tight_floors_" + std::to_string(getpid()));
  fs::create_directories(dir / "out");
  {
    std::ofstream s(dir / "students.csv");
    s << "Name,Faculty,Year,Adjusted Excess\n";
    const std::pair<const char*, int> kinds[] = {
        {"Arts", 1}, {"Arts", 3}, {"Medicine", 1}, {"Medicine", 3}};
    const int counts[] = {22, 15, 6, 3};
    int i = 0;
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < counts[k]; ++c)
        s << "S" << i++ << "," << kinds[k].first << "," << kinds[k].second << ",-1000\n";
    std::ofstream(dir / "awards.csv") << "query,name,total,discrete,granularity,holdback,cap\n"
                                      << "Year == 9,Big,1e13,false,0,0,2.5e12\n"
                                      << "Year == 3,Fund,4368,true,475,253,0\n"
                                      << "all,Pool,7800,false,0,0,7794\n"
                                      << "Faculty == 'Medicine',Med,1725,false,0,595,1424\n";
    std::ofstream(dir / "basic.csv") << "query,amount\nall,50\nFaculty != 'Medicine',300\n";
  }
  const bursary::RunResult result =
      bursary::run({.student_file_path = (dir / "students.csv").string(),
                    .award_setting_path = (dir / "awards.csv").string(),
                    .basic_amounts_setting_path = (dir / "basic.csv").string(),
                    .folder_path = (dir / "out").string()});
  fs::remove_all(dir);
  ASSERT_EQ(result.outcome, bursary::RunOutcome::done) << result.detail;
  EXPECT_EQ(result.summary.main.status, "OPTIMAL");
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, InstanceFamilies,
                         ::testing::ValuesIn(bursary::bench::family_names()),
                         [](const ::testing::TestParamInfo<std::string>& family) {
                           return family.param;
                         });

}  // namespace
