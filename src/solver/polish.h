#pragma once

// Taking a solution found as the Solve's answer, with its continuous part re-solved against the
// programme itself.

#include <vector>

#include "programme.h"
#include "search_control.h"

namespace bursary::detail {

/// Takes values (integers already whole) as the outcome's solution: first put on their bounds
/// where within tolerance when `snap`, then polished when `polished`.
void adopt(const Programme& programme, std::vector<double> values, bool snap, bool polished,
           Outcome& outcome);

/// Replaces the continuous part of values (one per column) by the best one with every integer
/// column held at its value rounded: the rows of the programme as built that touch a continuous
/// column; when tight, solved once more without scaling and with a tight tolerance. False when
/// that programme has no optimum.
bool solve_continuous(const Programme& programme, std::vector<double>& values, bool tight);

/// Re-solves the continuous part of the outcome's solution with every integer column held at
/// its value, so that the continuous values are those of a vertex of the programme itself (not
/// of a programme with cuts added, nor CBC's postsolved approximation). Kept only when optimal,
/// no worse, and within every rule.
void polish(const Programme& programme, Outcome& outcome);

}  // namespace bursary::detail
