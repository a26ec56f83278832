#pragma once

// The main pass's rule among interchangeable students: students whose allocations can be
// swapped without changing any row or the objective get them in a stated order, so that the
// result does not depend on which of the permuted optima the search found. docs/model.md, "One
// result among equal optima", states the rule with its argument.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/assignment.h"
#include "model/award.h"

namespace bursary {

/// Per student, a class number such that two students share it exactly when they have the same
/// target, the same floor (none when floors is null) and the same eligibility entry for every
/// award of both maps: then any permutation of their allocations keeps every row and the
/// objective. Numbers are dense from 0, in order of each class's first member.
std::vector<std::uint32_t> interchangeable_classes(std::size_t num_students,
                                                   const AwardMap& discrete, const AwardMap& pools,
                                                   const std::vector<double>& targets,
                                                   const std::vector<double>* floors);

/// Re-deals the allocations within every class of interchangeable_classes: the earlier student
/// row receives the allocation that comes first, by the larger total first, then by the larger
/// amount in the award whose row comes earlier in the award file. Amounts are compared to
/// kTieTolerance of their size, so that the solver's noise does not decide; allocations equal so
/// keep their previous order. awards is the award list the maps refer into (it gives each award's
/// row in the file). The multiset of allocations, every row and the objective stay as they were.
/// Returns how many students' allocations changed hands.
std::size_t deal_interchangeable(Assignment& assignment, std::size_t num_students,
                                 const std::vector<Award>& awards, const AwardMap& discrete,
                                 const AwardMap& pools, const std::vector<double>& targets,
                                 const std::vector<double>* floors);

}  // namespace bursary
