// A watched tableau generator starts only when the control lets it: not once the search must
// end, and under a time limit only when its time, foretold from its work at its rate, fits in the
// time left; without a time limit nothing is foretold and it is the generator itself.

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include <CglGomory.hpp>
#include <CglTwomir.hpp>
#include <OsiClpSolverInterface.hpp>
#include <OsiCuts.hpp>

#include "programme.h"
#include "search_control.h"
#include "watched_generators.h"

namespace bursary::detail {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// max 5x + 4y s.t. 6x + 4y <= 24, x + 2y <= 6, x, y integer: the relaxation's optimum (3, 1.5)
// has y basic at a half, which both generators cut off.
void load_textbook(OsiClpSolverInterface& lp) {
  const int starts[] = {0, 2, 4};
  const int rows[] = {0, 1, 0, 1};
  const double values[] = {6, 1, 4, 2};
  const double col_lower[] = {0, 0}, col_upper[] = {kInf, kInf}, cost[] = {-5, -4};
  const double row_lower[] = {-kInf, -kInf}, row_upper[] = {24, 6};
  lp.messageHandler()->setLogLevel(0);
  lp.loadProblem(2, 2, starts, rows, values, col_lower, col_upper, cost, row_lower, row_upper);
  lp.setInteger(0);
  lp.setInteger(1);
  lp.initialSolve();
  ASSERT_TRUE(lp.isProvenOptimal());
  ASSERT_NEAR(lp.getColSolution()[1], 1.5, 1e-9);
}

template <class Generator>
void check_watch() {
  struct Case {
    const char* what;
    bool has_control, stopped;
    double time_limit, prior_seconds_per_unit;
    bool generates;
  };
  const Case cases[] = {
      {"no control", false, false, kInf, 1e9, true},
      {"no time limit: nothing foretold", true, false, kInf, 1e9, true},
      {"a time limit its time fits in", true, false, 1000, 1e-9, true},
      {"a time limit its time does not fit in", true, false, 1000, 1e9, false},
      {"a search that must end", true, true, kInf, 1e-9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OsiClpSolverInterface lp;
    load_textbook(lp);
    Programme programme;
    SolveParameters parameters;
    parameters.time_limit_seconds = c.time_limit;
    if (c.stopped) parameters.stop = [] { return true; };
    SolveStats stats;
    SearchControl control(parameters, programme, stats);
    Watched<Generator> generator(c.has_control ? &control : nullptr, c.prior_seconds_per_unit);
    OsiCuts cuts;
    generator.generateCuts(lp, cuts);
    EXPECT_EQ(cuts.sizeRowCuts() > 0, c.generates) << cuts.sizeRowCuts();
    // Left out for its time, it leaves the search to go on.
    EXPECT_EQ(control.ended(), c.stopped);
    // A copy, as CBC makes of the generators it is handed, keeps the watch.
    const std::unique_ptr<CglCutGenerator> copy(generator.clone());
    OsiCuts copied;
    copy->generateCuts(lp, copied);
    EXPECT_EQ(copied.sizeRowCuts(), cuts.sizeRowCuts());
  }
}

TEST(WatchedGenerators, StartOnlyWhenTheControlLetsThem) {
  {
    SCOPED_TRACE("Gomory");
    check_watch<CglGomory>();
  }
  {
    SCOPED_TRACE("two-step MIR");
    check_watch<CglTwomir>();
  }
}

}  // namespace
}  // namespace bursary::detail
