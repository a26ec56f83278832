// The reduced programme's proposed solutions: its variables and values read into the portion
// search, and the search's solutions written back as one value per variable.

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "formulation/reduced_programme.h"
#include "portion_search.h"
#include "reduction.h"

namespace bursary {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

std::vector<std::vector<double>> ReducedProgramme::propose(std::span<const double> relaxation,
                                                           std::span<const double> incumbent,
                                                           const EndCheck& must_end) const {
  std::vector<std::vector<double>> candidates;
  auto offer = [&candidates](std::vector<double> candidate) {
    if (!candidate.empty() &&
        std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
      candidates.push_back(std::move(candidate));
  };
  // From the relaxation and from the incumbent, as the moves reckoned it before; then from the
  // relaxation with the money a receiver gives back handed on to the others of its pools, kept
  // where that did better than without (money is short), and then from the incumbent so as well
  // where the moves alone improved on it.
  double without = 0, with = 0, incumbent_found = 0, incumbent_start = 0, ignored = 0;
  if (must_end && must_end()) return candidates;
  offer(propose_from(relaxation, must_end, false, without, ignored));
  if (must_end && must_end()) return candidates;
  offer(propose_from(incumbent, must_end, false, incumbent_found, incumbent_start));
  if (must_end && must_end()) return candidates;
  std::vector<double> handed_on = propose_from(relaxation, must_end, true, with, ignored);
  if (!(with < without)) return candidates;  // nothing gained by handing money on
  offer(std::move(handed_on));
  if (must_end && must_end()) return candidates;
  if (incumbent_found < incumbent_start)
    offer(propose_from(incumbent, must_end, true, ignored, ignored));
  return candidates;
}

std::vector<double> ReducedProgramme::propose_from(std::span<const double> values,
                                                   const EndCheck& must_end, bool pass_on,
                                                   double& deviation, double& at_start) const {
  const Reduction& r = *reduction_;
  const std::size_t num_vars = num_variables();
  if (num_vars == 0 || values.size() < num_vars) return {};
  auto value_of = [&](const MPVariable* v) {
    const double x = values[static_cast<std::size_t>(v->index())];
    return std::isfinite(x) ? std::clamp(x, v->lb(), v->ub()) : v->lb();
  };
  const std::size_t num_discrete = discrete_.size(), num_pools = pools_.size();

  PortionProblem problem;
  problem.targets = targets_;
  problem.floors.assign(n_, 0.0);
  problem.pooled = r.pooled;
  problem.entry_start = r.d_start;
  problem.entry_student = r.d_student;
  problem.pool_start = r.p_start;
  problem.pool_student = r.p_student;
  if (floors_ != nullptr)
    for (std::size_t i = 0; i < n_; ++i) problem.floors[i] = std::max((*floors_)[i], 0.0);
  PortionStart start;
  for (std::size_t d = 0; d < num_discrete; ++d) {
    problem.sizes.push_back(discrete_.at(d).granularity);
    problem.portions.push_back(discrete_.at(d).partition);
    problem.folded.push_back(static_cast<long long>(r.f_start[d + 1] - r.f_start[d]));
    start.folded_counts.push_back(count_var_[d] != nullptr ? std::llround(value_of(count_var_[d]))
                                                           : 0);
  }
  for (const MPVariable* v : d_var_) {
    problem.held.push_back(v->lb() > 0.5);
    problem.allowed.push_back(v->ub() > 0.5);
    start.shares.push_back(value_of(v));
  }
  for (std::size_t p = 0; p < num_pools; ++p) {
    const MPVariable* shared = group_var_[p];
    problem.money.push_back(pools_.at(p).available);
    problem.has_shared.push_back(shared != nullptr);
    problem.shared_lower.push_back(shared != nullptr ? shared->lb() : 0.0);
    problem.shared_upper.push_back(shared != nullptr ? shared->ub() : 0.0);
    start.shared.push_back(shared != nullptr ? value_of(shared) : 0.0);
  }
  for (const MPVariable* v : p_var_) {
    problem.pool_lower.push_back(v->lb());
    problem.pool_upper.push_back(v->ub());
    start.pool_money.push_back(value_of(v));
  }

  PortionSearch search(problem, {}, must_end);
  deviation = at_start = kInfinity;
  if (!search.run(start, pass_on)) return {};
  deviation = search.deviation();
  at_start = search.deviation_of(start);
  const PortionState& found = search.state();
  std::vector<double> portions(found.take.begin(), found.take.end()),
      counts(found.counts.begin(), found.counts.end());
  std::vector<double> proposed =
      values_of(portions, found.pool_money, found.shared, counts, found.total);
  proposed.resize(values.size(), 0.0);
  return proposed;
}

}  // namespace bursary
