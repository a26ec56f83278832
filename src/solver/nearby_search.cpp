#include "nearby_search.h"

#include <cmath>
#include <utility>

#include <CbcModel.hpp>
#include <CbcSolver.hpp>
#include <CoinError.hpp>
#include <CoinPackedMatrix.hpp>

#include "cbc_backend.h"
#include "restriction.h"

namespace bursary::detail {

// The two neighbourhoods: docs/model.md, "Nearby search" and "Wider search".
bool search_near(const OsiSolverInterface& relaxation, const std::vector<int>& integers,
                 Neighbourhood neighbourhood, SearchControl& control, std::vector<double>& found) {
  const int num_cols = relaxation.getNumCols();
  const double* x = relaxation.getColSolution();
  const SearchSettings& limits = control.parameters().search;
  std::vector<double> held(x, x + num_cols);
  std::vector<char> free(num_cols, 0);
  std::vector<int> fractional;
  for (const int j : integers) {
    // Only exactly whole values are held, so that the rows the held columns fill still hold.
    held[j] = std::nearbyint(x[j]);
    if (std::fabs(x[j] - held[j]) > 1e-9) {
      free[j] = 1;
      fractional.push_back(j);
    }
  }
  if (fractional.empty()) {
    found = std::move(held);
    return true;
  }
  const CoinPackedMatrix& by_col = *relaxation.getMatrixByCol();
  const CoinPackedMatrix& by_row = *relaxation.getMatrixByRow();
  std::vector<int> freed_integers = fractional;
  if (neighbourhood == Neighbourhood::wide) {
    for (const int j : fractional) {
      const CoinShallowPackedVector column = by_col.getVector(j);
      for (int k = 0; k < column.getNumElements(); ++k) {
        const CoinShallowPackedVector row = by_row.getVector(column.getIndices()[k]);
        // Rows up to this length widen the search to all their columns.
        if (row.getNumElements() > limits.wide_row_length) continue;
        for (int q = 0; q < row.getNumElements(); ++q) {
          const int c = row.getIndices()[q];
          if (free[c]) continue;
          free[c] = 1;
          if (relaxation.isInteger(c)) freed_integers.push_back(c);
        }
      }
    }
  }
  for (const int j : freed_integers) {
    const CoinShallowPackedVector column = by_col.getVector(j);
    for (int k = 0; k < column.getNumElements(); ++k) {
      const CoinShallowPackedVector row = by_row.getVector(column.getIndices()[k]);
      for (int q = 0; q < row.getNumElements(); ++q) {
        const int c = row.getIndices()[q];
        if (!relaxation.isInteger(c)) free[c] = 1;
      }
    }
  }
  Restriction near;
  std::vector<char> integer_flags;
  restrict_to(view_of(relaxation, integer_flags), free, held, near);
  watch_lp(near.lp, control);
  CbcModel model(near.lp);
  CbcSolverUsefulData settings;
  CbcMain0(model, settings);
  silence(model);
  add_cut_generators(model, control);
  add_diving_heuristics(model);
  check_solutions_from_basis(model);
  watch_search(model, control, /*whole_programme=*/false);
  // With CBC's diving heuristics most solutions come at its root, and more nodes rarely paid on
  // the benchmark.
  model.setMaximumNodes(neighbourhood == Neighbourhood::wide ? limits.nearby_nodes
                                                             : limits.nearby_nodes / 4);
  if (control.must_end()) return false;  // the set-up's own time, seconds on large programmes
  try {
    model.branchAndBound();
  } catch (const CoinError&) {
    return false;
  }
  record_search(model, control);
  const double* best = model.bestSolution();
  if (best == nullptr) return false;
  found = std::move(held);
  for (std::size_t k = 0; k < near.columns.size(); ++k) {
    const int j = near.columns[k];
    found[j] = relaxation.isInteger(j) ? std::nearbyint(best[k]) : best[k];
  }
  return true;
}

}  // namespace bursary::detail
