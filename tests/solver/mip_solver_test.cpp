/*
 * Builds small linear and integer programmes through MPSolver and checks status, values, bounds
 * and stored coefficients against results worked out by hand. A typical test creates a solver,
 * adds variables and rows, sets the objective, calls Solve and only then reads the solution from
 * the variable pointers and the objective. Several tests share the programme in TextbookMip, which
 * is integer by default and continuous when built with false; the others start from an empty
 * solver. Further tests cover refused input, starting hints, a basis kept between two solves, and
 * silence on the standard streams, for which the process's output is redirected for a while.
 */
#include "solver/mip_solver.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "textbook_mip.h"

namespace bursary {
namespace {

using ::testing::IsNull;
using ::testing::NotNull;

// Stands for a missing bound on a variable or row; as a coefficient it is refused.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::unique_ptr<MPSolver> new_solver() {
  auto solver = MPSolver::CreateSolver("CBC");
  // EXPECT rather than ASSERT, because the fatal macros can only be used in functions that return
  // void. A null solver is therefore reported and still returned.
  EXPECT_THAT(solver, NotNull());
  return solver;
}

TEST(MipSolverTest, SolvesASmallMipToItsHandWorkedOptimum) {
  TextbookMip mip;
  ASSERT_EQ(mip.solver->Solve(), MPSolver::OPTIMAL);
  EXPECT_NEAR(mip.x->solution_value(), 4, 1e-6);
  // Integrality costs one unit here: the best integer point (4, 0) is worth 20, while the
  // relaxation reaches 21.
  EXPECT_NEAR(mip.y->solution_value(), 0, 1e-6);
  EXPECT_NEAR(mip.solver->Objective().Value(), 20, 1e-6);
  EXPECT_NEAR(mip.solver->Objective().BestBound(), 20, 1e-6);
  // The relaxation's value is still reported after the search has closed the best bound from 21
  // down to 20.
  EXPECT_NEAR(mip.solver->lp_relaxation_bound(), 21, 1e-6);
  EXPECT_EQ(mip.solver->NumVariables(), 2);
  EXPECT_EQ(mip.solver->NumConstraints(), 2);
  // Two rows with both variables in each.
  EXPECT_EQ(mip.solver->NumNonZeros(), 4u);
  EXPECT_GE(mip.solver->wall_time(), 0);
}

TEST(MipSolverTest, SolvesTheContinuousRelaxationAsAnLp) {
  // Without integrality the optimum moves to (3, 1.5), and objective and relaxation bound are the
  // same 21.
  TextbookMip lp(false);
  ASSERT_EQ(lp.solver->Solve(), MPSolver::OPTIMAL);
  EXPECT_NEAR(lp.x->solution_value(), 3, 1e-6);
  EXPECT_NEAR(lp.y->solution_value(), 1.5, 1e-6);
  EXPECT_NEAR(lp.solver->Objective().Value(), 21, 1e-6);
  EXPECT_NEAR(lp.solver->lp_relaxation_bound(), 21, 1e-6);
}

TEST(MipSolverTest, BooleanVariablesWithAnEqualityRow) {
  // Choose exactly two of three with costs 3, 1, 2: the two cheapest, cost 3.
  auto solver = new_solver();
  MPVariable* a = solver->MakeBoolVar("a");
  MPVariable* b = solver->MakeBoolVar("b");
  MPVariable* c = solver->MakeBoolVar("c");
  EXPECT_TRUE(a->integer());
  EXPECT_EQ(a->lb(), 0);
  EXPECT_EQ(a->ub(), 1);
  // Equal lower and upper bounds make the row an equality. Without it, minimising positive costs
  // would choose nothing.
  MPConstraint* two = solver->MakeRowConstraint(2, 2);
  for (MPVariable* v : {a, b, c}) two->SetCoefficient(v, 1);
  solver->MutableObjective()->SetCoefficient(a, 3);
  solver->MutableObjective()->SetCoefficient(b, 1);
  solver->MutableObjective()->SetCoefficient(c, 2);
  solver->MutableObjective()->SetMinimization();
  ASSERT_EQ(solver->Solve(), MPSolver::OPTIMAL);
  EXPECT_NEAR(a->solution_value(), 0, 1e-6);
  EXPECT_NEAR(b->solution_value(), 1, 1e-6);
  EXPECT_NEAR(c->solution_value(), 1, 1e-6);
  EXPECT_NEAR(solver->Objective().Value(), 3, 1e-6);
}

TEST(MipSolverTest, InfiniteBoundsAndAFreeVariable) {
  // min d with d >= x - 3, d >= 3 - x, x free but x >= 5 by a row: d = 2.
  auto solver = new_solver();
  MPVariable* x = solver->MakeNumVar(-kInf, kInf, "x");
  MPVariable* d = solver->MakeNumVar(0, kInf, "d");
  // Rows hold variables on one side only, so d >= x - 3 is entered as d - x >= -3, and the next
  // one as d + x >= 3.
  MPConstraint* above = solver->MakeRowConstraint(-3, kInf);
  above->SetCoefficient(d, 1);
  above->SetCoefficient(x, -1);
  MPConstraint* below = solver->MakeRowConstraint(3, kInf);
  below->SetCoefficient(d, 1);
  below->SetCoefficient(x, 1);
  // The limit on x is a row on purpose: x keeps infinite bounds on both sides and really is a free
  // variable for the solver.
  solver->MakeRowConstraint(5, kInf)->SetCoefficient(x, 1);
  // No direction is set, so this relies on minimisation being the default, as several tests below
  // do.
  solver->MutableObjective()->SetCoefficient(d, 1);
  ASSERT_EQ(solver->Solve(), MPSolver::OPTIMAL);
  EXPECT_NEAR(x->solution_value(), 5, 1e-6);
  EXPECT_NEAR(solver->Objective().Value(), 2, 1e-6);
}

TEST(MipSolverTest, VariablesWithoutRows) {
  auto solver = new_solver();
  // With no row to hold it, x settles at the bound that the objective pushes it to, here the lower
  // one.
  MPVariable* x = solver->MakeIntVar(2, 5, "x");
  solver->MutableObjective()->SetCoefficient(x, 1);
  ASSERT_EQ(solver->Solve(), MPSolver::OPTIMAL);
  EXPECT_NEAR(x->solution_value(), 2, 1e-6);
  EXPECT_EQ(solver->NumNonZeros(), 0u);
}

TEST(MipSolverTest, ARepeatedCoefficientReplacesTheEarlierOneAndZeroRemovesIt) {
  // Row r1: 5x then x (replaced: x <= 1), set again after another row used x. Row r2: y set to
  // 7 then to 0 (no entry), so y is limited only by its own bound.
  auto solver = new_solver();
  MPVariable* x = solver->MakeNumVar(0, 10, "x");
  MPVariable* y = solver->MakeNumVar(0, 4, "y");
  MPConstraint* r1 = solver->MakeRowConstraint(-kInf, 1, "r1");
  MPConstraint* r2 = solver->MakeRowConstraint(-kInf, 0.5, "r2");
  r1->SetCoefficient(x, 5);
  // Touching another row in between means the second value for x in r1 does not directly follow
  // the first. This row allows x up to 2, so r1 is the one that binds.
  r2->SetCoefficient(x, 0.25);
  r1->SetCoefficient(x, 1);
  r2->SetCoefficient(y, 7);
  r2->SetCoefficient(y, 0);
  EXPECT_EQ(r1->GetCoefficient(x), 1);
  EXPECT_EQ(r2->GetCoefficient(y), 0);
  // One entry for x in each row. The coefficient of y that went back to zero is not counted.
  EXPECT_EQ(solver->NumNonZeros(), 2u);
  solver->MutableObjective()->SetCoefficient(x, 1);
  solver->MutableObjective()->SetCoefficient(y, 1);
  solver->MutableObjective()->SetMaximization();
  ASSERT_EQ(solver->Solve(), MPSolver::OPTIMAL);
  // Tells the outcomes apart: had the 5 stayed, x would stop at 0.2, and had 5 and 1 been added,
  // at 1/6.
  EXPECT_NEAR(x->solution_value(), 1, 1e-6);
  EXPECT_NEAR(y->solution_value(), 4, 1e-6);
  EXPECT_NEAR(solver->Objective().Value(), 5, 1e-6);
}

TEST(MipSolverTest, CoefficientsSetAfterTheMatrixWasBuiltReplaceAndJoinIt) {
  // r1: 2x + y <= 4 is built when its entries are counted; then its x becomes 4, its y 0, a
  // column z joins it and a row r2 holds z <= 2. Maximising x + y + z: y = 3, z = 2, x = 0.5.
  auto solver = new_solver();
  MPVariable* x = solver->MakeNumVar(0, 10, "x");
  MPVariable* y = solver->MakeNumVar(0, 3, "y");
  MPConstraint* r1 = solver->MakeRowConstraint(-kInf, 4, "r1");
  r1->SetCoefficient(x, 2);
  r1->SetCoefficient(y, 1);
  // Asking for the count has a purpose beyond the check: it makes the solver build its matrix, so
  // that the changes below meet entries already built.
  EXPECT_EQ(solver->NumNonZeros(), 2u);
  EXPECT_EQ(r1->GetCoefficient(x), 2);
  r1->SetCoefficient(x, 4);
  r1->SetCoefficient(y, 0);
  MPVariable* z = solver->MakeNumVar(0, 10, "z");
  r1->SetCoefficient(z, 1);
  MPConstraint* r2 = solver->MakeRowConstraint(-kInf, 2, "r2");
  r2->SetCoefficient(z, 1);
  // The first pass reads the coefficients while the changes are still pending. The count at its
  // end triggers the second build, so the next pass reads the same values from the new matrix.
  for (const bool built : {false, true}) {
    SCOPED_TRACE(built ? "after the second build" : "before it");
    EXPECT_EQ(r1->GetCoefficient(x), 4);
    EXPECT_EQ(r1->GetCoefficient(y), 0);
    EXPECT_EQ(r1->GetCoefficient(z), 1);
    EXPECT_EQ(r2->GetCoefficient(x), 0);
    EXPECT_EQ(r2->GetCoefficient(z), 1);
    // x and z in r1, and z in r2; the y of r1 is gone.
    EXPECT_EQ(solver->NumNonZeros(), 3u);
  }
  for (MPVariable* v : {x, y, z}) solver->MutableObjective()->SetCoefficient(v, 1);
  solver->MutableObjective()->SetMaximization();
  ASSERT_EQ(solver->Solve(), MPSolver::OPTIMAL);
  // r1 is now 4x + z <= 4. A unit of z costs only a quarter of x, so z goes to its limit of 2 and
  // leaves x = 0.5, while y is held by its own bound alone.
  EXPECT_NEAR(x->solution_value(), 0.5, 1e-6);
  EXPECT_NEAR(y->solution_value(), 3, 1e-6);
  EXPECT_NEAR(z->solution_value(), 2, 1e-6);
}

TEST(MipSolverTest, ProvenInfeasibleProgrammes) {
  struct Case {
    const char* what;
    // Fills a fresh solver. Each builder must create at least one variable, because the loop reads
    // the first one after solving.
    std::function<void(MPSolver&)> build;
  };
  const Case cases[] = {
      {"contradicting rows",
       [](MPSolver& s) {
         MPVariable* x = s.MakeNumVar(0, kInf, "x");
         MPVariable* y = s.MakeNumVar(0, kInf, "y");
         MPConstraint* low = s.MakeRowConstraint(3, kInf);
         MPConstraint* high = s.MakeRowConstraint(-kInf, 1);
         for (MPConstraint* r : {low, high}) {
           r->SetCoefficient(x, 1);
           r->SetCoefficient(y, 1);
         }
         s.MutableObjective()->SetCoefficient(x, 1);
       }},
      {"no integer point",
       [](MPSolver& s) {
         MPVariable* x = s.MakeIntVar(0, 10, "x");
         // 2x = 1 holds only at x = 0.5, so the relaxation is feasible and only integrality rules
         // the programme out.
         s.MakeRowConstraint(1, 1)->SetCoefficient(x, 2);
         s.MutableObjective()->SetCoefficient(x, 1);
       }},
      {"no Boolean point",
       [](MPSolver& s) {
         // Two Boolean variables add up to 2 at most, so a sum of 3 cannot be reached.
         MPConstraint* three = s.MakeRowConstraint(3, 3);
         for (const char* name : {"a", "b"}) three->SetCoefficient(s.MakeBoolVar(name), 1);
       }},
      {"empty row that 0 breaks",
       [](MPSolver& s) {
         s.MutableObjective()->SetCoefficient(s.MakeNumVar(0, 1, "x"), 1);
         // A row without entries has the value 0, which lies outside its bounds from 1 upwards.
         s.MakeRowConstraint(1, kInf);
       }},
      {"lower bound above upper bound",
       [](MPSolver& s) { s.MutableObjective()->SetCoefficient(s.MakeIntVar(3, 2, "x"), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto solver = new_solver();
    c.build(*solver);
    EXPECT_EQ(solver->Solve(), MPSolver::INFEASIBLE);
    // Without a solution the objective reads as not-a-number but the variables read as 0, so
    // callers must look at the status before using the values.
    EXPECT_TRUE(std::isnan(solver->Objective().Value()));
    EXPECT_EQ(solver->variables().front().solution_value(), 0);
  }
}

TEST(MipSolverTest, UnboundedProgrammes) {
  // Runs as a linear and as an integer programme, since the status has to come out the same for
  // both.
  for (bool integer : {false, true}) {
    SCOPED_TRACE(integer ? "integer" : "continuous");
    // min -x with x - y <= 1: x grows without limit along with y.
    auto solver = new_solver();
    MPVariable* x = integer ? solver->MakeIntVar(0, kInf, "x") : solver->MakeNumVar(0, kInf, "x");
    MPVariable* y = solver->MakeNumVar(0, kInf, "y");
    MPConstraint* row = solver->MakeRowConstraint(-kInf, 1);
    row->SetCoefficient(x, 1);
    row->SetCoefficient(y, -1);
    solver->MutableObjective()->SetCoefficient(x, -1);
    EXPECT_EQ(solver->Solve(), MPSolver::UNBOUNDED);
  }
}

TEST(MipSolverTest, AProgrammeWithoutVariablesIsDecidedByItsRowsAtZero) {
  struct Case {
    // Lower and upper bound of each row. No variable exists, so every row has the value 0 and is
    // met exactly when 0 lies between its bounds.
    std::vector<std::pair<double, double>> rows;
    MPSolver::ResultStatus expected;
  };
  const Case cases[] = {
      {{}, MPSolver::OPTIMAL},
      {{{0, 0}, {-1, 2}, {-kInf, 0}, {0, kInf}}, MPSolver::OPTIMAL},
      {{{0, 0}, {1, 2}}, MPSolver::INFEASIBLE},
      {{{-kInf, -0.5}}, MPSolver::INFEASIBLE},
  };
  for (const Case& c : cases) {
    auto solver = new_solver();
    for (const auto& [lb, ub] : c.rows) solver->MakeRowConstraint(lb, ub);
    const MPSolver::ResultStatus status = solver->Solve();
    EXPECT_EQ(status, c.expected) << c.rows.size() << " rows";
    // The objective is compared only after an optimal result.
    if (c.expected == MPSolver::OPTIMAL) {
      EXPECT_EQ(solver->Objective().Value(), 0);
    }
  }
}

TEST(MipSolverTest, RefusesValuesThatAreNotNumbers) {
  auto solver = new_solver();
  MPVariable* x = solver->MakeNumVar(0, 1, "x");
  MPConstraint* row = solver->MakeRowConstraint(0, 1, "cap");
  MPConstraint* unnamed = solver->MakeRowConstraint(0, 1);
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Infinite bounds are allowed and appear in the messages as inf, but an infinite coefficient is
  // refused like one that is not a number. Unnamed rows are reported by position from 0: "unnamed"
  // is row 1, and the refused row would have been row 2.
  const Case cases[] = {
      {[&] { solver->MakeNumVar(kNaN, 1, "pool_3_A"); },
       "Bounds [nan, 1] of variable \"pool_3_A\" are not numbers"},
      {[&] { solver->MakeIntVar(0, kNaN, "k"); },
       "Bounds [0, nan] of variable \"k\" are not numbers"},
      {[&] { solver->MakeRowConstraint(kNaN, kInf, "total"); },
       "Bounds [nan, inf] of row \"total\" are not numbers"},
      {[&] { solver->MakeRowConstraint(-kInf, kNaN); },
       "Bounds [-inf, nan] of row 2 are not numbers"},
      {[&] { row->SetCoefficient(x, kNaN); },
       "Coefficient nan of variable \"x\" in row \"cap\" is not a finite number"},
      {[&] { unnamed->SetCoefficient(x, -kInf); },
       "Coefficient -inf of variable \"x\" in row 1 is not a finite number"},
      {[&] { solver->MutableObjective()->SetCoefficient(x, kInf); },
       "Objective coefficient inf of variable \"x\" is not a finite number"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no SolverError for: " << c.message;
    } catch (const SolverError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Nothing refused was stored.
  EXPECT_EQ(solver->NumVariables(), 1);
  // The two rows made before the cases. The refused ones left neither a row nor an entry behind.
  EXPECT_EQ(solver->NumConstraints(), 2);
  EXPECT_EQ(solver->NumNonZeros(), 0u);
}

TEST(MipSolverTest, CreatesSolversOnlyForCbcIds) {
  EXPECT_THAT(MPSolver::CreateSolver("CBC"), NotNull());
  EXPECT_THAT(MPSolver::CreateSolver("CBC_MIXED_INTEGER_PROGRAMMING"), NotNull());
  // Identifiers are matched exactly: lower case, a trailing space and the empty string all give a
  // null solver.
  for (const char* id : {"SCIP", "cbc", "", "GLOP", "CBC "}) {
    EXPECT_THAT(MPSolver::CreateSolver(id), IsNull()) << id;
  }
  EXPECT_EQ(MPSolver::infinity(), kInf);
}

TEST(MipSolverTest, KeepsNamesAndBoundsOfVariablesAndRows) {
  auto solver = new_solver();
  // Far longer than the other names, so that a limit on name length would show.
  const std::string long_name(200, 'n');
  solver->MakeNumVar(-1, 2.5, "short");
  solver->MakeBoolVar(long_name);
  solver->MakeRowConstraint(-kInf, 3, "row");
  ASSERT_EQ(solver->variables().size(), 2u);
  EXPECT_EQ(solver->variables()[0].name(), "short");
  EXPECT_EQ(solver->variables()[0].lb(), -1);
  EXPECT_EQ(solver->variables()[0].ub(), 2.5);
  EXPECT_FALSE(solver->variables()[0].integer());
  EXPECT_EQ(solver->variables()[1].name(), long_name);
  // The index is the position in order of creation, counted from 0.
  EXPECT_EQ(solver->variables()[1].index(), 1);
  EXPECT_EQ(solver->constraints()[0].name(), "row");
  EXPECT_EQ(solver->constraints()[0].ub(), 3);
  EXPECT_EQ(status_name(MPSolver::INFEASIBLE), std::string("INFEASIBLE"));

  // Names after unnamed ones, and unnamed ones after names.
  auto unnamed_first = new_solver();
  // Only the third variable and the third row have a name, so a name stored at the wrong position
  // would appear under another k.
  for (const char* name : {"", "", "x", ""}) {
    unnamed_first->MakeNumVar(0, 1, name);
    unnamed_first->MakeRowConstraint(0, 1, name);
  }
  for (int k = 0; k < 4; ++k) {
    const std::string expected = k == 2 ? "x" : "";
    EXPECT_EQ(unnamed_first->variables()[k].name(), expected) << k;
    EXPECT_EQ(unnamed_first->constraints()[k].name(), expected) << k;
  }
}

TEST(MipSolverTest, HintsNeverChangeTheAnswer) {
  const std::vector<std::vector<double>> hints = {
      {4, 0},           // the optimum itself
      {2, 2},           // feasible, worse
      {10, 10},         // breaks both rows
      {0.5, kNaN},      // fractional and partial
      {4},              // too short
      {4, 0, 7, 7, 7},  // too long
  };
  for (const auto& hint : hints) {
    // Built anew for each hint, so nothing from an earlier solve can help or spoil the next.
    TextbookMip mip;
    // Given before Solve as a starting point only. Its length need not match the two variables,
    // and an entry may be not-a-number.
    mip.solver->SetHint(hint);
    ASSERT_EQ(mip.solver->Solve(), MPSolver::OPTIMAL) << hint.size();
    EXPECT_NEAR(mip.x->solution_value(), 4, 1e-6);
    EXPECT_NEAR(mip.solver->Objective().Value(), 20, 1e-6);
  }
}

// A root LP started from the basis an earlier Solve kept, after a variable and a row were added
// and the objective changed, ends where a root LP from nothing ends: max 5x + y + 2z with
// x + z <= 5 and z <= 3 besides the textbook rows peaks at (4, 0, 1) with 22.
TEST(MipSolverTest, ARootLpFromAKeptBasisEndsWhereOneFromNothingEnds) {
  // Applied to both programmes so that they end up identical. At (4, 0, 1) the new row is full, 4
  // + 1 = 5, and the objective is 5 * 4 + 0 + 2 * 1 = 22.
  auto extend = [](TextbookMip& mip) {
    MPVariable* z = mip.solver->MakeNumVar(0, 3, "z");
    MPConstraint* third = mip.solver->MakeRowConstraint(-kInf, 5, "third");
    third->SetCoefficient(mip.x, 1);
    third->SetCoefficient(z, 1);
    mip.solver->MutableObjective()->SetCoefficient(mip.y, 1);
    mip.solver->MutableObjective()->SetCoefficient(z, 2);
  };
  SolveParameters parameters;
  parameters.strategy = SearchStrategy::relaxation_first;
  for (const bool integer : {false, true}) {
    SCOPED_TRACE(integer);
    // The first is solved, extended and solved again; the second is extended before its only solve
    // and serves as the reference.
    TextbookMip kept(integer), fresh(integer);
    SolveParameters first = parameters;
    // Has to be set on the earlier solve, or the later one has no basis to start from.
    first.keep_root_basis = true;
    ASSERT_EQ(kept.solver->Solve(first), MPSolver::OPTIMAL);
    extend(kept);
    SolveParameters again = parameters;
    // The kept basis is older than z and the third row, so it covers only part of the programme
    // now being solved.
    again.from_kept_basis = true;
    ASSERT_EQ(kept.solver->Solve(again), MPSolver::OPTIMAL);
    extend(fresh);
    ASSERT_EQ(fresh.solver->Solve(parameters), MPSolver::OPTIMAL);
    EXPECT_NEAR(kept.solver->Objective().Value(), 22, 1e-6);
    // Much tighter than the other tolerances, because both root relaxations are the same programme
    // and should agree almost exactly.
    EXPECT_NEAR(kept.solver->lp_relaxation_bound(), fresh.solver->lp_relaxation_bound(), 1e-9);
    EXPECT_NEAR(kept.x->solution_value(), 4, 1e-6);
  }
}

// Sends file descriptors 1 and 2 into a temporary file while it lives (CBC may use printf).
class CapturedOutput {
 public:
  CapturedOutput() {
    // Empties the buffers first; text printed earlier would otherwise be flushed into the file and
    // look captured.
    std::fflush(stdout);
    std::fflush(stderr);
    std::snprintf(path_, sizeof path_, "/tmp/mip_solver_test_XXXXXX");
    // mkstemp replaces the six X's in path_ with a unique ending and returns an open descriptor,
    // so path_ must be a writable array.
    file_ = mkstemp(path_);
    // Copies of the original descriptors, without which finish could not restore them.
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dup2(file_, 1);
    dup2(file_, 2);
  }
  // Restores the descriptors and returns what was written. It closes the saved copies and deletes
  // the file, so it may be called once only.
  std::string finish() {
    // Flushed while 1 and 2 still lead to the file; later, the buffered text would go to the real
    // output and be missed.
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    close(file_);
    // Opened again by its path, so reading starts at the beginning whatever position the writing
    // descriptor reached.
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path_);
    return text.str();
  }

 private:
  char path_[64];
  int file_, saved_out_, saved_err_;
};

TEST(MipSolverTest, PrintsNothingWhateverTheOutcome) {
  CapturedOutput capture;
  // Outcomes are gathered here and compared after the capture has ended, because a failing check
  // would print into the captured file.
  std::vector<MPSolver::ResultStatus> statuses;
  {
    TextbookMip mip;
    statuses.push_back(mip.solver->Solve());
    TextbookMip hinted;
    hinted.solver->SetHint({10, 10});  // a start CBC must reject
    statuses.push_back(hinted.solver->Solve());
    TextbookMip lp(false);
    statuses.push_back(lp.solver->Solve());
  }
  {
    // A knapsack large enough for preprocessing, cuts, heuristics and branching to run.
    auto solver = new_solver();
    // The weights are whole numbers from 13 to 41 and add up to 1076, so about half of the items
    // fit. No choice of items can weigh exactly 517.5.
    MPConstraint* weight = solver->MakeRowConstraint(-kInf, 517.5);
    for (int k = 0; k < 40; ++k) {
      MPVariable* item = solver->MakeBoolVar("item_" + std::to_string(k));
      // The remainders scatter weights and values without a random generator, so every run solves
      // the same knapsack: item 1 weighs 13 + 8 = 21 and is worth 11 + 22 = 33.
      weight->SetCoefficient(item, 13 + (k * 37) % 29);
      solver->MutableObjective()->SetCoefficient(item, 11 + (k * 53) % 31);
    }
    solver->MutableObjective()->SetMaximization();
    statuses.push_back(solver->Solve());
  }
  {
    auto solver = new_solver();
    MPVariable* x = solver->MakeIntVar(0, 10, "x");
    // Asks for 2x = 1 with x an integer, which is infeasible.
    solver->MakeRowConstraint(1, 1)->SetCoefficient(x, 2);
    statuses.push_back(solver->Solve());
    auto unbounded = new_solver();
    // Minimises -x with no row or upper bound to stop x.
    unbounded->MutableObjective()->SetCoefficient(unbounded->MakeNumVar(0, kInf, "x"), -1);
    statuses.push_back(unbounded->Solve());
  }
  // Must come before the checks, so that their messages reach the real output.
  const std::string printed = capture.finish();
  EXPECT_EQ(printed, "");
  // In the order of the solves above; it also shows that the silence was not due to solves that
  // ended early.
  EXPECT_THAT(statuses,
              ::testing::ElementsAre(MPSolver::OPTIMAL, MPSolver::OPTIMAL, MPSolver::OPTIMAL,
                                     MPSolver::OPTIMAL, MPSolver::INFEASIBLE, MPSolver::UNBOUNDED));
}

}  // namespace
}  // namespace bursary
