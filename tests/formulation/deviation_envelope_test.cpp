// Lists of portion sizes that repeat a size many times (a university's many awards of one size)
// give the envelope that the totals every combination of portions reaches give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "formulation/deviation_envelope.h"
#include "support/random_instance.h"

namespace bursary {
namespace {

using testing_support::Random;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DeviationEnvelope, RepeatedSizesGiveTheEnvelopeOfEveryReachableTotal) {
  const std::vector<long long> kinds = {500, 1000, 4000, 2880, 7, 1250, 3};
  ReachableTotals shared;  // lists come back with other targets, higher and lower
  int cuts = 0, raised_floors = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Random random(seed);
    std::vector<double> sizes;
    std::vector<char> reachable = {1};  // reachable[k]: some portions add up to k
    const long long distinct = random.integer(1, 3);
    for (long long d = 0; d < distinct; ++d) {
      const long long size = random.pick(kinds);
      for (long long copies = random.integer(1, 30); copies > 0; --copies) {
        sizes.push_back(static_cast<double>(size));
        reachable.resize(reachable.size() + static_cast<std::size_t>(size), 0);
        for (std::size_t k = reachable.size(); k-- > static_cast<std::size_t>(size);)
          if (reachable[k - static_cast<std::size_t>(size)]) reachable[k] = 1;
      }
    }
    const long long total = static_cast<long long>(reachable.size()) - 1;
    const long long target = random.integer(1, total + 2000);
    const double floor = random.chance(0.5) ? -kInf : static_cast<double>(random.integer(1, total));
    // The smallest reachable total at or above at, the largest at or below, -1 for none.
    auto at_least = [&](long long at) {
      for (long long k = at; k <= total; ++k)
        if (reachable[static_cast<std::size_t>(k)]) return k;
      return -1LL;
    };
    auto at_most = [&](long long at) {
      for (long long k = std::min(at, total); k >= 0; --k)
        if (reachable[static_cast<std::size_t>(k)]) return k;
      return -1LL;
    };
    double raised = floor;
    if (floor > 0) raised = static_cast<double>(at_least(static_cast<long long>(floor)));
    const long long lo = at_most(target), hi = at_least(target);
    const bool has_cut = target >= raised && lo < target && hi > target;

    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", target " << target << ", floor "
                                      << floor << ", " << sizes.size() << " portions");
    for (ReachableTotals* totals : {static_cast<ReachableTotals*>(nullptr), &shared}) {
      const DeviationEnvelope envelope =
          totals == nullptr
              ? deviation_envelope(sizes, 0, static_cast<double>(target), floor)
              : deviation_envelope(sizes, 0, static_cast<double>(target), floor, *totals);
      EXPECT_EQ(envelope.floor, raised);
      ASSERT_EQ(envelope.has_cut, has_cut);
      if (has_cut) {
        const double t = static_cast<double>(target);
        const double slope = ((static_cast<double>(hi) - t) - (t - static_cast<double>(lo))) /
                             static_cast<double>(hi - lo);
        EXPECT_NEAR(envelope.slope, slope, 1e-12);
      }
    }
    cuts += has_cut;
    raised_floors += raised > floor;
  }
  // The cases reach both kinds of strengthening often.
  EXPECT_GT(cuts, 50);
  EXPECT_GT(raised_floors, 30);
}

}  // namespace
}  // namespace bursary
