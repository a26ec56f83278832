#pragma once

// The small programme the solver tests solve by hand.

#include <limits>
#include <memory>

#include "solver/mip_solver.h"

namespace bursary {

// max 5x + 4y s.t. 6x + 4y <= 24, x + 2y <= 6, x, y >= 0 integer. The LP relaxation peaks at
// (3, 1.5) with 21; the integer optimum is (4, 0) with 20. With x held at 3, the best whole y is
// 1: (3, 1) with 19. (2, 2) is feasible with 18. With continuous variables it is the relaxation.
struct TextbookMip {
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  std::unique_ptr<MPSolver> solver = MPSolver::CreateSolver("CBC");
  MPVariable* x;
  MPVariable* y;
  explicit TextbookMip(bool integer = true) {
    x = integer ? solver->MakeIntVar(0, kInf, "x") : solver->MakeNumVar(0, kInf, "x");
    y = integer ? solver->MakeIntVar(0, kInf, "y") : solver->MakeNumVar(0, kInf, "y");
    MPConstraint* first = solver->MakeRowConstraint(-kInf, 24, "first");
    first->SetCoefficient(x, 6);
    first->SetCoefficient(y, 4);
    MPConstraint* second = solver->MakeRowConstraint(-kInf, 6, "second");
    second->SetCoefficient(x, 1);
    second->SetCoefficient(y, 2);
    solver->MutableObjective()->SetCoefficient(x, 5);
    solver->MutableObjective()->SetCoefficient(y, 4);
    solver->MutableObjective()->SetMaximization();
  }
};

}  // namespace bursary
