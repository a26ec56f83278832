#pragma once

// The CBC backend: loading a programme into CBC's Clp-based solver interface, silencing it,
// watching its searches for the stop callback, the time limit and progress, and CBC's full
// default strategy with its status mapping.

#include <memory>
#include <vector>

#include <CbcModel.hpp>
#include <CglMixedIntegerRounding2.hpp>
#include <OsiClpSolverInterface.hpp>

#include "programme.h"
#include "search_control.h"
#include "solver/mip_solver.h"
#include "watched_generators.h"

namespace bursary::detail {

/// Loads the programme (its matrix built) into CBC's LP interface, silenced and watched.
void load_into(const Programme& programme, OsiClpSolverInterface& lp, SearchControl& control);
/// A branch-and-cut model of the programme (its matrix built) whose solver is the programme
/// loaded as load_into does. The LP it was made from is gone: the model's solver is the only one.
std::unique_ptr<CbcModel> model_of(const Programme& programme, SearchControl& control);
/// A branch-and-cut model whose solver is the LP given (its integer columns marked), taken over,
/// not copied; its columns start at the LP's solution when start_at_solution, else at 0.
std::unique_ptr<CbcModel> model_taking(std::unique_ptr<OsiSolverInterface> lp,
                                       bool start_at_solution);
/// Makes every simplex iteration of the LP poll the control (stop, time limit, progress); a
/// copy of the LP (as CbcModel makes) keeps the watch.
void watch_lp(OsiClpSolverInterface& lp, SearchControl& control);
/// The same watch on a CLP model, its tolerances left as they are. With `at_factorizations`, it
/// polls at every factorization as well: CLP's sprint goes on through its passes after a
/// subproblem stopped within its iterations, and ends only on one stopped before its first.
void watch_iterations(ClpSimplex& lp, SearchControl& control, bool at_factorizations = false);
/// Switches CBC's restart off (a search of its own over the columns that reduced costs do not
/// fix, after 0, 50 or 100 nodes): its cuts can cut off better solutions, and it ends the whole
/// search as complete also when it stopped unproven.
void without_restart(CbcModel& model);

/// For CBC's driver (CbcMain1): the restart off just before its branch and bound.
int before_branching(CbcModel* model, int where);

/// Quiets a CBC model and its LP solver.
void silence(CbcModel& model);
/// Makes a branch and cut poll the control at its events and stop when it says so, with the time
/// left as CBC's own limit. For the whole programme (not a part of it), the search also reports
/// its solutions and bounds and stops once its best solution meets the relative gap.
void watch_search(CbcModel& model, SearchControl& control, bool whole_programme);
/// Adds a finished branch and cut's nodes and iterations to the statistics, and notes CBC's own
/// time limit.
void record_search(const CbcModel& model, SearchControl& control);

/// The outcome of an LP solve or re-solve.
enum class LpResult { optimal, infeasible, troubled, ended };
/// Re-solves the relaxation after rows were added; counts its iterations.
LpResult resolve(OsiSolverInterface& relaxation, SearchControl& control);

/// CBC checks each integer solution it finds by solving the continuous part again; starting that
/// from the current basis instead of an all-slack one saves most of the time on large programmes.
void check_solutions_from_basis(CbcModel& model);

/// The cut generators that close these programmes' gaps at the root; probing is left out, since
/// on large programmes it costs far more than it gives. The tableau generators are watched by
/// the control, when given (watched_generators.h); the one over the rows is cheap.
struct CutGenerators {
  explicit CutGenerators(SearchControl* control)
      : gomory(control, kGomoryPriorRate), two_step(control, kTwoStepPriorRate) {
    gomory.setLimitAtRoot(1000);
  }
  Watched<CglGomory> gomory;
  CglMixedIntegerRounding2 rounding;
  Watched<CglTwomir> two_step;
};
/// Hands the generators, watched by the control, to a model, which keeps its own copies.
void add_cut_generators(CbcModel& model, SearchControl& control);

/// Hands a model CBC's coefficient and fractional diving. When the relaxation's bound is the
/// optimum, as it mostly is here once cut, they find a solution that meets it at the root, where
/// branching alone takes many nodes. The model keeps its own copies.
void add_diving_heuristics(CbcModel& model);

/// CBC's full default strategy, as its command-line solver runs it (without its restart), from the
/// hint (one value per column, NaN for none). Fills the outcome and sets the stage that ended the
/// search.
MPSolver::ResultStatus solve_with_cbc(const Programme& programme, const std::vector<double>& hint,
                                      SearchControl& control, Outcome& outcome);

}  // namespace bursary::detail
