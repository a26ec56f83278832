#pragma once

// The hand-out after the solve: the reduced programme leaves two things undivided, the money
// of a pool's pooled students (one shared variable) and the portions of a discrete award that
// go to folded students (one count). Any split keeps the objective; these functions pick the
// one split the stated rules ask for. disaggregation.cpp names the rules and why they differ.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formulation/tie_rules.h"

namespace bursary {

/// The amounts of one pool's pooled students from their shared money: each at least least[k]
/// and at most most[k], at least level[k] where the floors' stage set one (0 where it did not;
/// empty when the stage did not run), the rest water-filled. Never more than money in all.
std::vector<double> hand_out_pooled_money(std::span<const double> least,
                                          std::span<const double> most,
                                          std::span<const double> level, double money);

/// Per award of awards, the folded students that receive its portions. groups is null in the
/// main pass; in the feasibility pass each group keeps one folded member without portions
/// where it can. folded[i] = 1 for a folded student (one entry per student); size[d] is the
/// d-th discrete award's portion size.
std::vector<std::vector<std::uint32_t>> hand_out_folded_portions(
    std::span<const FoldedCandidates> awards, const FloorGroups* groups,
    std::span<const std::uint8_t> folded, std::span<const double> size);

}  // namespace bursary
