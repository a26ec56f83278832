// The rounding cut of a student's excess row holds at every total the student can receive, and
// cuts off the fractional portions that meet the target exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "excess_rounding.h"
#include "support/random_instance.h"

namespace bursary {
namespace {

using testing_support::Random;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The smallest left-hand side E + sum coefficient v minus lower over the student's solutions:
// every 0/1 portion choice, and pool money where the convex left-hand side has its least value
// (a corner of the pools' box, or where the total crosses the target on one of its edges).
double least_slack(const std::vector<ExcessTerm>& terms, double target,
                   const ExcessRoundingCut& cut) {
  std::vector<std::size_t> portions, pools;
  for (std::size_t k = 0; k < terms.size(); ++k) (terms[k].portion ? portions : pools).push_back(k);
  double least = kInf;
  std::vector<double> v(terms.size(), 0.0);
  auto slack = [&] {
    double total = 0, left = 0;
    for (std::size_t k = 0; k < terms.size(); ++k) {
      total += terms[k].amount * v[k];
      left += cut.coefficient[k] * v[k];
    }
    left += std::max(0.0, total - target);
    least = std::min(least, left - cut.lower);
  };
  for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << portions.size()); ++mask) {
    double portion_money = 0;
    for (std::size_t p = 0; p < portions.size(); ++p) {
      v[portions[p]] = (mask >> p) & 1;
      portion_money += terms[portions[p]].amount * v[portions[p]];
    }
    // Every corner of the pools' box, and on each edge the point where the total meets the
    // target; an unbounded pool stops well beyond every total that matters.
    const double far = target + portion_money + 1e4;
    auto most = [&](std::size_t k) { return std::isfinite(terms[k].most) ? terms[k].most : far; };
    const std::size_t corners = std::size_t{1} << pools.size();
    for (std::size_t corner = 0; corner < corners; ++corner) {
      for (std::size_t q = 0; q < pools.size(); ++q)
        v[pools[q]] = (corner >> q) & 1 ? most(pools[q]) : 0.0;
      slack();
      for (std::size_t q = 0; q < pools.size(); ++q) {
        const double kept = v[pools[q]];
        double others = portion_money;
        for (std::size_t r = 0; r < pools.size(); ++r)
          if (r != q) others += v[pools[r]];
        v[pools[q]] = std::clamp(target - others, 0.0, most(pools[q]));
        slack();
        v[pools[q]] = kept;
      }
    }
  }
  return least;
}

TEST(ExcessRounding, CutsOffTwoPortionsThatMeetTheTargetOnlyInPart) {
  // Target 1200, portions 1000, 500, 1000 held at 1/3, 1, 1/3 with an excess of 100: any two
  // portions overshoot by at least 300, so E >= 300 (x1 + x2 + x3 - 1), broken by 100 here.
  const std::vector<ExcessTerm> terms = {
      {1000, 1, true, 1.0 / 3}, {500, 1, true, 1}, {1000, 1, true, 1.0 / 3}};
  const auto cut = excess_rounding_cut(terms, 1200, 100);
  ASSERT_TRUE(cut.has_value());
  EXPECT_NEAR(cut->violation, 100, 1e-5);
  EXPECT_GE(least_slack(terms, 1200, *cut), -1e-7);
  // Whole values, or values that a rounding cut does not break, give none.
  EXPECT_FALSE(
      excess_rounding_cut(std::vector<ExcessTerm>{{1000, 1, true, 0}, {500, 1, true, 1}}, 1200, 0)
          .has_value());
}

TEST(ExcessRounding, HoldsAtEveryTotalOfRandomStudents) {
  const std::vector<double> sizes = {250, 500, 1000, 2500, 0.72, 333.33, 1700, 45.5};
  const std::vector<double> targets = {50, 800, 1200, 966.96, 2200, 1.5, 0.3};
  const std::vector<double> mosts = {300, 1000, 0.5, 1500.25, kInf};
  int found = 0;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    Random random(seed);
    std::vector<ExcessTerm> terms;
    for (long long p = random.integer(1, 5); p > 0; --p) {
      const double value = random.pick(std::vector<double>{0, 1, random.uniform()});
      terms.push_back({random.pick(sizes), 1, true, value});
    }
    for (long long q = random.integer(0, 2); q > 0; --q) {
      const double most = random.pick(mosts);
      const double cap = std::isfinite(most) ? most : 2000;
      terms.push_back(
          {1, most, false, cap * random.pick(std::vector<double>{0, 1, random.uniform()})});
    }
    const double target = random.pick(targets);
    double total = 0;
    for (const ExcessTerm& term : terms) total += term.amount * term.value;
    const double excess = std::max(0.0, total - target) * random.pick(std::vector<double>{1, 1.2});
    const auto cut = excess_rounding_cut(terms, target, excess);
    if (!cut) continue;
    ++found;
    ASSERT_GT(cut->violation, 0) << "seed " << seed;
    ASSERT_GE(least_slack(terms, target, *cut), -1e-7 * std::max(1.0, target)) << "seed " << seed;
  }
  EXPECT_GT(found, 300);  // the family is not empty on these students
}

}  // namespace
}  // namespace bursary
