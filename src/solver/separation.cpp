#include "separation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <ClpSimplex.hpp>
#include <CoinPackedVector.hpp>
#include <CoinWarmStartBasis.hpp>
#include <OsiClpSolverInterface.hpp>

#include "restricted_master.h"

namespace bursary::detail {

namespace {

// Columns of the smallest reduced cost per row that a restricted re-solve starts with, besides the
// basis and the cuts' own.
constexpr int kFirstColumnsPerRow = 2;

// The columns a round's restricted re-solve starts with: every column the basis holds or that
// is off a lower bound of 0, every column of the round's cuts, and per row `per_row` columns of
// the smallest reduced cost among the rest (ties by column). Marked in `in`, listed ascending.
std::vector<int> first_columns(const ClpSimplex& lp, const std::vector<CutRow>& cuts, int per_row,
                               std::vector<char>& in) {
  const int num_cols = lp.numberColumns();
  const double* lower = lp.columnLower();
  const double* reduced = lp.dualColumnSolution();
  in.assign(num_cols, 0);
  for (int j = 0; j < num_cols; ++j)
    if (lower[j] != 0.0 || lp.getColumnStatus(j) != ClpSimplex::atLowerBound) in[j] = 1;
  for (const CutRow& cut : cuts)
    for (const int j : cut.columns) in[j] = 1;
  std::vector<std::pair<double, int>> rest;
  for (int j = 0; j < num_cols; ++j)
    if (!in[j]) rest.emplace_back(reduced[j], j);
  const std::size_t count =
      std::min(rest.size(), static_cast<std::size_t>(per_row) * lp.numberRows());
  std::nth_element(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(count), rest.end());
  for (std::size_t k = 0; k < count; ++k) in[rest[k].second] = 1;
  std::vector<int> columns;
  for (int j = 0; j < num_cols; ++j)
    if (in[j]) columns.push_back(j);
  return columns;
}

// The re-solve after a round's rows were added, over part of the columns: the dual simplex on
// the restriction from the relaxation's basis (still dual feasible there), then columns of
// negative reduced cost priced in by the primal simplex until none is left, and the basis found
// handed to the relaxation, whose own re-solve confirms it over every column. Unsolved (the
// relaxation untouched) when the restriction would hold most columns or is not solved to
// optimality; ended when the control ends it.
Restricted resolve_restricted(OsiClpSolverInterface& relaxation, const std::vector<CutRow>& cuts,
                              SearchControl& control) {
  ClpSimplex& full = *relaxation.getModelPtr();
  const int num_rows = full.numberRows();
  const int num_cols = full.numberColumns();
  std::vector<char> in;
  std::vector<int> columns = first_columns(full, cuts, kFirstColumnsPerRow, in);
  if (2 * columns.size() > static_cast<std::size_t>(num_cols)) return Restricted::unsolved;
  const std::unique_ptr<CoinWarmStart> start(relaxation.getWarmStart());
  const auto* basis = dynamic_cast<const CoinWarmStartBasis*>(start.get());
  if (basis == nullptr || basis->getNumArtificial() != num_rows) return Restricted::unsolved;

  const std::unique_ptr<OsiClpSolverInterface> restriction =
      restriction_of(relaxation, columns, control);
  OsiClpSolverInterface& part = *restriction;
  CoinWarmStartBasis part_basis;
  part_basis.setSize(static_cast<int>(columns.size()), num_rows);
  for (std::size_t k = 0; k < columns.size(); ++k)
    part_basis.setStructStatus(static_cast<int>(k), basis->getStructStatus(columns[k]));
  for (int i = 0; i < num_rows; ++i) part_basis.setArtifStatus(i, basis->getArtifStatus(i));
  part.setWarmStart(&part_basis);
  part.setHintParam(OsiDoDualInResolve, true, OsiHintDo);

  part.resolve();
  return price_in(relaxation, part, in, columns, /*widen=*/{}, control, /*passes=*/nullptr);
}

}  // namespace

LpResult run_separation(OsiSolverInterface& relaxation, const CutSeparator& separator,
                        SearchControl& control) {
  const int num_cols = relaxation.getNumCols();
  // Rounds of separated cuts before the search (search.separation_rounds at most; the bound
  // rarely moves after a few). Rounds go on only while they move the bound: after a few that leave
  // it where it was, more cost far more than they give.
  double last = relaxation.getObjValue();
  int still = 0;
  const SearchSettings& settings = control.parameters().search;
  // Re-solves over part of the columns, when asked for, where the root LP took a restricted
  // master as well.
  auto* clp = dynamic_cast<OsiClpSolverInterface*>(&relaxation);
  const bool over_part =
      settings.separation_master != 0 && clp != nullptr && worth_restricting(*clp, settings);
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
    if (over_part && resolve_restricted(*clp, cuts, control) == Restricted::ended)
      return LpResult::ended;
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
