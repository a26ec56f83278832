#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.h"
#include "model/targets.h"

namespace bursary {
namespace {

using ::testing::HasSubstr;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// A pool with the given available money (total minus holdback); eligibility plays no part.
Award pool(const std::string& name, double total, double holdback = 0) {
  return Award(name, {}, total, false, 0, holdback, 0);
}

// Awards whose available money adds up to 800: a pool and a discrete award.
std::vector<Award> awards_of_800() {
  return {pool("Fund", 500), Award("Prize", {}, 400, true, 100, 100, 0)};
}

struct TargetCase {
  const char* regime;
  std::vector<double> adjusted_excess;
  std::vector<double> targets;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.regime; }

class TargetRegime : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetRegime, SharesTheTotalAsTheRegimeSays) {
  const TargetCase& c = GetParam();
  const std::vector<double> adjusted_excess = c.adjusted_excess;
  const std::vector<double> targets = get_target_vector(adjusted_excess, awards_of_800());
  ASSERT_EQ(targets.size(), c.targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_DOUBLE_EQ(targets[i], c.targets[i]) << c.regime << ", student " << i;
  }
  // The input is left as it was (compared bit for bit, not-a-number values included).
  ASSERT_EQ(adjusted_excess.size(), c.adjusted_excess.size());
  EXPECT_EQ(std::memcmp(adjusted_excess.data(), c.adjusted_excess.data(),
                        adjusted_excess.size() * sizeof(double)),
            0);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, TargetRegime,
    ::testing::Values(TargetCase{"Need", {-300, 100, -100, 0}, {600, 0, 200, 0}},
                      TargetCase{"Surplus", {50, 200, 100}, {480, 0, 320}},
                      TargetCase{"Equal", {25, 25, 25, 25}, {200, 200, 200, 200}},
                      // One student takes everything whatever the sign of its adjusted excess.
                      TargetCase{"SingleInNeed", {-5}, {800}},
                      TargetCase{"SingleSurplus", {5}, {800}}, TargetCase{"SingleZero", {0}, {800}},
                      // All zero is the equal regime; two largest values both get nothing.
                      TargetCase{"AllZero", {0, 0}, {400, 400}},
                      TargetCase{"TiedLargest", {300, 100, 300}, {0, 800, 0}},
                      // A not-a-number value has no need; the others share.
                      TargetCase{"NeedWithABlank", {nan_value, -100, 20}, {0, 800, 0}},
                      // Negative zero is not less than zero.
                      TargetCase{"NegativeZero", {-0.0, 10}, {800, 0}}),
    [](const ::testing::TestParamInfo<TargetCase>& param_info) {
      return std::string(param_info.param.regime);
    });

TEST(TargetVector, BlankAdjustedExcessWithoutNeedMakesEveryTargetNotANumber) {
  for (const std::vector<double>& adjusted_excess :
       {std::vector<double>{10, nan_value, 30}, std::vector<double>{nan_value},
        std::vector<double>{nan_value, 5, 5}}) {
    for (const double target : get_target_vector(adjusted_excess, awards_of_800())) {
      EXPECT_TRUE(std::isnan(target));
    }
  }
}

TEST(TargetVector, EveryAwardCountsTowardsTheTotal) {
  const std::vector<double> adjusted_excess = {-1, -3};
  // Two awards of one name both count; a negative available lowers the total.
  const std::vector<Award> awards = {pool("Fund", 300), pool("Fund", 200),
                                     Award("Prize", {}, 100, true, 50, 0, 0),
                                     pool("Overdrawn", 100, 300)};
  const std::vector<double> targets = get_target_vector(adjusted_excess, awards);
  EXPECT_DOUBLE_EQ(targets[0], 100);
  EXPECT_DOUBLE_EQ(targets[1], 300);
}

TEST(TargetVector, WithoutAwardsEveryTargetIsZero) {
  for (const std::vector<double>& adjusted_excess :
       {std::vector<double>{-300, 100}, std::vector<double>{1, 2, 3}, std::vector<double>{7, 7}}) {
    EXPECT_EQ(get_target_vector(adjusted_excess, {}), std::vector<double>(adjusted_excess.size()));
  }
}

TEST(TargetVector, TargetsAddUpToTheTotal) {
  std::vector<double> adjusted_excess;
  for (int i = 0; i < 50; ++i) adjusted_excess.push_back((i % 7) * 37.5 - 120);
  const std::vector<double> targets = get_target_vector(adjusted_excess, awards_of_800());
  double sum = 0;
  for (const double target : targets) {
    EXPECT_GE(target, 0);
    sum += target;
  }
  EXPECT_NEAR(sum, 800, 1e-9);
}

TEST(TargetVector, NoStudentsIsAnArithmeticError) {
  try {
    get_target_vector({}, awards_of_800());
    FAIL() << "no ArithmeticError";
  } catch (const ArithmeticError& error) {
    EXPECT_THAT(error.what(), HasSubstr("No students: "));
  }
}

}  // namespace
}  // namespace bursary
