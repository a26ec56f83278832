// The separated cut of the reduced programme: per deviating student, the excess rows that a
// fractional portion in the relaxation violates, handed to the search's separation rounds.

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "formulation/reduced_programme.h"

namespace bursary {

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
  for (std::size_t i = 0; i < n_; ++i) {
    const MPVariable* excess = excess_var_[i];
    if (excess == nullptr) continue;
    const double target = targets_[i];
    const double e = values[static_cast<std::size_t>(excess->index())];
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
      cuts.push_back(std::move(cut));
    }
  }
  return cuts;
}

}  // namespace bursary
