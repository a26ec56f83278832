#pragma once

// What a pass's solve hands out, and which form of programme it was built in: plain values the
// solution table and everything after the solve read, with no programme behind them.

#include <vector>

namespace bursary {

/// Which programme a pass builds: `plain` has a variable and an eligibility row for every
/// student of every award; `reduced` reaches the same optimum with far fewer of both.
enum class ProgrammeForm { plain, reduced };

/// What a solve hands out, per award in map order and per student, as the solver reports it.
struct Assignment {
  /// portions[d][i]: 1 when student i receives a portion of the d-th discrete award, else 0.
  std::vector<std::vector<double>> portions;
  /// amounts[p][i]: the money student i receives from the p-th pool.
  std::vector<std::vector<double>> amounts;
  /// distances[i]: how far student i's total lies from its target, |T_i - t_i|.
  std::vector<double> distances;
};

}  // namespace bursary
