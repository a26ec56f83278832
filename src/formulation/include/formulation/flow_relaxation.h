#pragma once

// The linear relaxation of a pass as the network flow it is: award money flows through the
// eligible pairs to the students and on to a sink, each student's deviation priced on two arcs
// (docs/model.md, "The flow relaxation").

#include <cstdint>
#include <limits>
#include <vector>

#include "formulation/programme.h"

namespace bursary {

/// Money in the flow's whole units: a unit is 10^-6 of the money unit, fine enough for every
/// target and amount the inputs give (they are read to cents or whole units).
inline constexpr double kFlowUnitsPerMoney = 1e6;

/// The relaxation's optimum as the flow found it.
struct FlowRelaxation {
  /// The flow was built and solved to optimality; otherwise (amounts too large for the units, a
  /// network without a flow) nothing below is set.
  bool solved = false;
  /// A lower bound on the objective of every solution of the pass, proven from the flow's node
  /// potentials with the amounts as given (not rounded to units): docs/model.md.
  double bound = -std::numeric_limits<double>::infinity();
  /// The optimum of the flow in units, as money.
  double value = std::numeric_limits<double>::quiet_NaN();
  /// portions[d][k]: the share of a portion of the d-th discrete award that its k-th candidate
  /// (below num_students) receives, between 0 and 1.
  std::vector<std::vector<double>> portions;
  /// amounts[p][k]: the money of the p-th pool that its k-th candidate receives.
  std::vector<std::vector<double>> amounts;
};

/// Builds and solves the flow relaxation of the plain programme of these inputs (without the
/// per-student cuts): its optimum is the optimum of that programme's linear relaxation. Only
/// for inputs where reduced_form_applies holds.
FlowRelaxation solve_flow_relaxation(const ProgrammeInputs& inputs);

}  // namespace bursary
