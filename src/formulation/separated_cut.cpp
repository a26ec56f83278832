// The separated cut of the reduced programme: per deviating student, the excess rows that a
// fractional portion in the relaxation violates, handed to the search's separation rounds.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "excess_rounding.h"
#include "formulation/reduced_programme.h"

namespace bursary {

namespace {

// Rounding cuts per separation round at most: at classic XL 1 (438,283 variables) all of them
// took the separation rounds' re-solves from 100 to over 260 seconds.
constexpr std::size_t kRoundingCutsPerRound = 2000;

}  // namespace

// Validity in full: docs/model.md, "The separated cut".
// For a deviating student with a fractional portion x_j: when x_j = 1 the total holds that
// portion and every other portion and pool amount the student receives, so
//   E >= (g_j - t) x_j + sum over d in S of g_d (x_d + x_j - 1) + sum over p in P of (y_p - c_p (1
//   - x_j))
// for any set S of the student's other portions and P of its pools (c_p the most the pool can
// give one student): each term is at most 0 when x_j = 0, and when x_j = 1 the right-hand side
// is at most T - t <= E. The terms that help are those positive at the relaxation's values.
std::vector<CutRow> ReducedProgramme::separate(std::span<const double> values) const {
  std::vector<CutRow> cuts;
  constexpr double fraction = 1e-6;
  // The rounding cuts of this round: at most kRoundingCutsPerRound, the most violated (relative
  // to the target; equal ones: the lower student first), each before the student's other cuts.
  std::vector<CutRow> rounding(rounding_cuts_ ? n_ : 0);
  std::vector<std::pair<double, std::size_t>> broken;
  for (std::size_t i = 0; i < rounding.size(); ++i)
    if (double violation = 0; rounding_cut(i, values, rounding[i], violation))
      broken.emplace_back(violation, i);
  if (broken.size() > kRoundingCutsPerRound) {
    const auto kept = broken.begin() + static_cast<std::ptrdiff_t>(kRoundingCutsPerRound);
    std::nth_element(broken.begin(), kept, broken.end(), [](const auto& a, const auto& b) {
      return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    for (auto left_out = kept; left_out != broken.end(); ++left_out)
      rounding[left_out->second] = CutRow{};
  }
  // In the main pass (the one with floors), a round that finds cuts for more than a tenth of the
  // students with an excess variable takes only those broken by a tenth of the student's target,
  // when there are any: the shallower ones mostly moved its relaxation to another vertex of the
  // same bound, at the price of a re-solve (docs/model.md, "The separated cut").
  constexpr double depth = 0.1;
  std::vector<std::uint8_t> deep;
  for (std::size_t i = 0; i < n_; ++i) {
    const MPVariable* excess = excess_var_[i];
    if (excess == nullptr) continue;
    const double target = targets_[i];
    const double e = values[static_cast<std::size_t>(excess->index())];
    if (i < rounding.size() && !rounding[i].columns.empty()) {
      deep.push_back(1);
      cuts.push_back(std::move(rounding[i]));
    }
    for (std::size_t j = s_start_[i]; j < s_start_[i + 1]; ++j) {
      if (!s_portion(j)) continue;
      const double xj = values[static_cast<std::size_t>(s_var_[j]->index())];
      if (xj < fraction || xj > 1 - fraction) continue;
      CutRow cut;
      cut.columns.push_back(excess->index());
      cut.values.push_back(1);
      double coefficient = s_amount(j) - target, constant = 0, others = 0;
      for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s) {
        if (s == j) continue;
        // The term amount * (v - unit (1 - x_j)), with unit the variable's largest value.
        const double v = values[static_cast<std::size_t>(s_var_[s]->index())];
        const double unit = s_portion(s) ? 1.0 : s_most(s);
        if (!std::isfinite(unit) || v - unit * (1 - xj) <= fraction * std::max(1.0, unit)) continue;
        coefficient += s_amount(s) * unit;
        constant += s_amount(s) * unit;
        others += s_amount(s) * v;
        cut.columns.push_back(s_var_[s]->index());
        cut.values.push_back(-s_amount(s));
      }
      const double violation = coefficient * xj + others - constant - e;
      if (violation <= 1e-6 * std::max(1.0, target)) continue;
      cut.columns.push_back(s_var_[j]->index());
      cut.values.push_back(-coefficient);
      cut.lower = -constant;
      cut.upper = MPSolver::infinity();
      deep.push_back(violation >= depth * target ? 1 : 0);
      cuts.push_back(std::move(cut));
    }
  }
  const std::size_t students = static_cast<std::size_t>(
      std::count_if(excess_var_.begin(), excess_var_.end(), [](auto* e) { return e != nullptr; }));
  const std::size_t found_deep = static_cast<std::size_t>(std::count(deep.begin(), deep.end(), 1));
  if (floors_ == nullptr || found_deep == 0 || 10 * cuts.size() <= students) return cuts;
  std::vector<CutRow> kept;
  kept.reserve(found_deep);
  for (std::size_t k = 0; k < cuts.size(); ++k)
    if (deep[k]) kept.push_back(std::move(cuts[k]));
  return kept;
}

// The rounding cut of a deviating student with a fractional portion (docs/model.md, "The
// rounding cut"), as a row over its excess and its own variables, with its violation relative to
// the target; in the feasibility pass (a programme without floors) only.
bool ReducedProgramme::rounding_cut(std::size_t i, std::span<const double> values, CutRow& cut,
                                    double& violation) const {
  constexpr double fraction = 1e-6;
  const MPVariable* excess = excess_var_[i];
  if (!rounding_cuts_ || excess == nullptr) return false;
  std::vector<ExcessTerm> terms;
  bool fractional = false;
  for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s) {
    const double v = values[static_cast<std::size_t>(s_var_[s]->index())];
    const bool portion = s_portion(s);
    fractional = fractional || (portion && v > fraction && v < 1 - fraction);
    terms.push_back({s_amount(s), portion ? 1.0 : s_most(s), portion, v});
  }
  if (!fractional) return false;
  const std::optional<ExcessRoundingCut> found =
      excess_rounding_cut(terms, targets_[i], values[static_cast<std::size_t>(excess->index())]);
  if (!found) return false;
  cut.columns.push_back(excess->index());
  cut.values.push_back(1);
  for (std::size_t k = 0; k < terms.size(); ++k) {
    if (found->coefficient[k] == 0) continue;
    cut.columns.push_back(s_var_[s_start_[i] + k]->index());
    cut.values.push_back(found->coefficient[k]);
  }
  cut.lower = found->lower;
  cut.upper = MPSolver::infinity();
  violation = found->violation / std::max(1.0, std::fabs(targets_[i]));
  return true;
}

}  // namespace bursary
