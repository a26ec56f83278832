#include "restricted_master.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinPackedMatrix.hpp>
#include <CoinWarmStartBasis.hpp>

#include "cbc_backend.h"

namespace bursary::detail {

namespace {
// A column enters when its reduced cost is below minus this (CLP's dual tolerance).
constexpr double kPricingTolerance = 1e-7;

using Priced = std::pair<double, int>;  // a reduced cost and its column

bool by_column(const Priced& a, const Priced& b) { return a.second < b.second; }

// Keeps the count entries of smallest reduced cost (ties by column), in column order.
void keep_smallest(std::vector<Priced>& priced, std::size_t count) {
  count = std::min(count, priced.size());
  std::nth_element(priced.begin(), priced.begin() + static_cast<std::ptrdiff_t>(count),
                   priced.end());
  priced.resize(count);
  std::sort(priced.begin(), priced.end(), by_column);
}

// Adds to the entering columns (in column order) those the widening values leave nonzero that
// are neither in the restriction nor entering already, whatever their reduced cost; returns how
// many joined.
int join_widening(std::vector<Priced>& entering, std::span<const double> widen,
                  const std::vector<char>& in, const std::vector<double>& priced) {
  std::vector<char> taken(in);
  for (const Priced& entry : entering) taken[entry.second] = 1;
  int joined = 0;
  for (std::size_t j = 0; j < taken.size(); ++j) {
    if (taken[j] || widen[j] == 0.0) continue;
    entering.emplace_back(priced[j], static_cast<int>(j));
    ++joined;
  }
  std::sort(entering.begin(), entering.end(), by_column);
  return joined;
}

}  // namespace

// A restricted master pays only with master_columns_per_row columns per row or more, and only
// where the LP over all columns takes seconds: below master_min_columns it finds another optimal
// vertex than primal simplex in a fraction of a second, which changed the later stages more than
// it saved.
bool worth_restricting(const OsiClpSolverInterface& lp, const SearchSettings& settings) {
  const int num_cols = lp.getNumCols();
  return num_cols >= settings.master_min_columns &&
         num_cols >= settings.master_columns_per_row * lp.getNumRows() && lp.getObjSense() == 1.0;
}

std::unique_ptr<OsiClpSolverInterface> restriction_of(OsiClpSolverInterface& lp,
                                                      const std::vector<int>& columns,
                                                      SearchControl& control) {
  ClpSimplex& full = *lp.getModelPtr();
  const int num_rows = full.numberRows();
  std::vector<int> rows(num_rows);
  for (int i = 0; i < num_rows; ++i) rows[i] = i;
  auto part = std::make_unique<OsiClpSolverInterface>(
      new ClpSimplex(&full, num_rows, rows.data(), static_cast<int>(columns.size()),
                     columns.data()),
      /*reallyOwn=*/true);
  part->messageHandler()->setLogLevel(0);
  watch_lp(*part, control);
  return part;
}

Restricted price_in(OsiClpSolverInterface& lp, OsiClpSolverInterface& part, std::vector<char>& in,
                    std::vector<int>& columns, std::span<const double> widen,
                    SearchControl& control, int* passes) {
  ClpSimplex& full = *lp.getModelPtr();
  const int num_rows = full.numberRows();
  const int num_cols = full.numberColumns();
  const double* lower = full.columnLower();
  const double* upper = full.columnUpper();
  const double* cost = full.objective();
  const CoinPackedMatrix& by_col = *full.matrix();
  for (int pass = 0;; ++pass) {
    if (pass > 0) part.resolve();
    control.stats().lp_iterations += part.getIterationCount();
    if (control.ended()) return Restricted::ended;
    if (!part.isProvenOptimal()) return Restricted::unsolved;
    // Price every column left out with the restriction's duals.
    std::vector<double> priced(cost, cost + num_cols);
    full.transposeTimes(-1.0, part.getRowPrice(), priced.data());
    std::vector<Priced> entering;
    for (int j = 0; j < num_cols; ++j)
      if (!in[j] && priced[j] < -kPricingTolerance) entering.emplace_back(priced[j], j);
    // Passes at most: the re-solve of the whole LP finishes whatever they leave.
    if (entering.empty() || pass == control.parameters().search.master_pricing_passes) break;
    if (passes != nullptr) ++*passes;
    // The most promising, at most one per row; in the first pass also the widening columns.
    keep_smallest(entering, static_cast<std::size_t>(num_rows));
    if (pass == 0 && !widen.empty())
      control.stats().flow_columns = join_widening(entering, widen, in, priced);
    std::vector<CoinShallowPackedVector> vectors;
    std::vector<double> new_lower, new_upper, new_cost;
    for (const auto& [value, j] : entering) {
      in[j] = 1;
      columns.push_back(j);
      vectors.push_back(by_col.getVector(j));
      new_lower.push_back(lower[j]);
      new_upper.push_back(upper[j]);
      new_cost.push_back(cost[j]);
    }
    std::vector<const CoinPackedVectorBase*> pointers;
    for (const CoinShallowPackedVector& vector : vectors) pointers.push_back(&vector);
    part.addCols(static_cast<int>(pointers.size()), pointers.data(), new_lower.data(),
                 new_upper.data(), new_cost.data());
    // The new columns enter at 0, so the basis stays primal feasible and only their reduced
    // costs are wrong: primal simplex, without perturbing a basis that is nearly optimal (with
    // the dual simplex one such pass on the benchmark took 47,000 iterations).
    part.setHintParam(OsiDoDualInResolve, false, OsiHintDo);
    part.getModelPtr()->setPerturbation(100);
  }

  const std::unique_ptr<CoinWarmStart> part_start(part.getWarmStart());
  const auto* solved = dynamic_cast<const CoinWarmStartBasis*>(part_start.get());
  if (solved == nullptr) return Restricted::unsolved;
  CoinWarmStartBasis found;
  found.setSize(num_cols, num_rows);
  for (int j = 0; j < num_cols; ++j) found.setStructStatus(j, CoinWarmStartBasis::atLowerBound);
  for (std::size_t k = 0; k < columns.size(); ++k)
    found.setStructStatus(columns[k], solved->getStructStatus(static_cast<int>(k)));
  for (int i = 0; i < num_rows; ++i) found.setArtifStatus(i, solved->getArtifStatus(i));
  lp.setWarmStart(&found);
  return Restricted::solved;
}

Restricted solve_from_start(OsiClpSolverInterface& lp, const std::vector<double>& start,
                            std::span<const double> widen, SearchControl& control) {
  ClpSimplex& full = *lp.getModelPtr();
  const int num_cols = full.numberColumns();
  const double* lower = full.columnLower();
  // Every column left out is at a lower bound of 0, so the start keeps the restriction's rows.
  std::vector<char> in(num_cols, 0);
  std::vector<int> columns;
  for (int j = 0; j < num_cols; ++j) {
    if (start[j] == 0.0 && lower[j] == 0.0) continue;
    in[j] = 1;
    columns.push_back(j);
  }
  if (2 * columns.size() > static_cast<std::size_t>(num_cols)) return Restricted::unsolved;

  const std::unique_ptr<OsiClpSolverInterface> restriction = restriction_of(lp, columns, control);
  OsiClpSolverInterface& part = *restriction;
  ClpSolve options;
  options.setSolveType(ClpSolve::usePrimal);
  options.setPresolveType(ClpSolve::presolveOn);
  part.setSolveOptions(options);

  part.initialSolve();
  return price_in(lp, part, in, columns, widen, control, &control.stats().pricing_passes);
}

}  // namespace bursary::detail
