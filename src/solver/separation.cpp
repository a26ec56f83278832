#include "separation.h"

#include <span>
#include <vector>

#include <CoinPackedVector.hpp>

namespace bursary::detail {

namespace {
// Rounds of separated cuts before the search; the bound rarely moves after a few.
constexpr int kMaxSeparationRounds = 25;
}  // namespace

LpResult run_separation(OsiSolverInterface& relaxation, const CutSeparator& separator,
                        SearchControl& control) {
  const int num_cols = relaxation.getNumCols();
  for (int round = 0; round < kMaxSeparationRounds; ++round) {
    if (control.must_end()) return LpResult::ended;
    const std::vector<CutRow> cuts =
        separator(std::span<const double>(relaxation.getColSolution(), num_cols));
    if (cuts.empty()) break;
    for (const CutRow& cut : cuts) {
      const CoinPackedVector row(static_cast<int>(cut.columns.size()), cut.columns.data(),
                                 cut.values.data());
      relaxation.addRow(row, to_cbc(cut.lower), to_cbc(cut.upper));
    }
    ++control.stats().separation_rounds;
    const LpResult outcome = resolve(relaxation, control);
    if (outcome != LpResult::optimal) return outcome;
  }
  return LpResult::optimal;
}

}  // namespace bursary::detail
