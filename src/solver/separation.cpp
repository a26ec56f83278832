#include "separation.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <CoinPackedVector.hpp>

namespace bursary::detail {

LpResult run_separation(OsiSolverInterface& relaxation, const CutSeparator& separator,
                        SearchControl& control) {
  const int num_cols = relaxation.getNumCols();
  // Rounds of separated cuts before the search (search.separation_rounds at most; the bound
  // rarely moves after a few). Rounds go on only while they move the bound: after a few that leave
  // it where it was, more cost far more than they give.
  double last = relaxation.getObjValue();
  int still = 0;
  const SearchSettings& settings = control.parameters().search;
  for (int round = 0; round < settings.separation_rounds; ++round) {
    if (control.must_end()) return LpResult::ended;
    const std::vector<CutRow> cuts =
        separator(std::span<const double>(relaxation.getColSolution(), num_cols));
    if (control.must_end()) return LpResult::ended;
    if (cuts.empty()) break;
    // All of a round's cuts at once: one at a time, CLP copies its row arrays for every cut,
    // which took longer than the re-solve once a round held hundreds of them.
    std::vector<CoinPackedVector> rows;
    std::vector<const CoinPackedVectorBase*> row_views;
    std::vector<double> lower, upper;
    rows.reserve(cuts.size());
    for (const CutRow& cut : cuts) {
      rows.emplace_back(static_cast<int>(cut.columns.size()), cut.columns.data(),
                        cut.values.data());
      lower.push_back(to_cbc(cut.lower));
      upper.push_back(to_cbc(cut.upper));
    }
    for (const CoinPackedVector& row : rows) row_views.push_back(&row);
    relaxation.addRows(static_cast<int>(rows.size()), row_views.data(), lower.data(), upper.data());
    ++control.stats().separation_rounds;
    const LpResult outcome = resolve(relaxation, control);
    if (outcome != LpResult::optimal) return outcome;
    const double now = relaxation.getObjValue();
    still = now <= last + 1e-9 * std::max(1.0, std::fabs(last)) + 1e-7 ? still + 1 : 0;
    if (still == settings.separation_still_rounds) break;
    last = now;
  }
  return LpResult::optimal;
}

}  // namespace bursary::detail
