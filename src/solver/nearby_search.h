#pragma once

// The search for a solution near the relaxation's: the integers it leaves whole are held there,
// the fractional ones searched by a small branch and cut.

#include <vector>

#include <OsiSolverInterface.hpp>

#include "search_control.h"

namespace bursary::detail {

/// How far around the fractional integers the search looks.
enum class Neighbourhood {
  /// The fractional integers and every continuous column that shares a row with one.
  narrow,
  /// Also every column of a short row that holds a fractional integer (a row of one student,
  /// say, but not a count over a whole award), with its continuous neighbours.
  wide,
};

/// A solution near the relaxation's optimal solution (the other columns at their relaxation
/// values, every integer whole); false when none is found or the control ends the search.
bool search_near(const OsiSolverInterface& relaxation, const std::vector<int>& integers,
                 Neighbourhood neighbourhood, SearchControl& control, std::vector<double>& found);

}  // namespace bursary::detail
