// The searches behind SolveParameters, driven directly on small programmes: the stage that ends
// the relaxation-first search, the separator's rounds, the relative gap, the stop callback and
// the time limit, for both strategies.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "solver/mip_solver.h"
#include "solver/solve_parameters.h"
#include "textbook_mip.h"

namespace bursary {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr double kInf = std::numeric_limits<double>::infinity();

SolveParameters with(SearchStrategy strategy, double relative_gap = 1e-4) {
  SolveParameters parameters;
  parameters.strategy = strategy;
  parameters.relative_gap = relative_gap;
  return parameters;
}

const char* name_of(SearchStrategy strategy) {
  return strategy == SearchStrategy::cbc_default ? "cbc_default" : "relaxation_first";
}

// A market-split programme (after Cornuéjols and Dawande): binary x with four rows
// sum_j a_ij x_j + over_i - under_i = d_i, minimising the total slack. Its relaxation's bound is
// 0 and closing the gap takes branch and cut far longer than these tests wait.
struct MarketSplit {
  std::unique_ptr<MPSolver> solver = MPSolver::CreateSolver("CBC");
  std::vector<MPVariable*> x;
  explicit MarketSplit(int rows = 4, int columns = 30) {
    unsigned state = 12345;
    auto next = [&] {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 16) % 100);
    };
    for (int j = 0; j < columns; ++j) x.push_back(solver->MakeBoolVar("x" + std::to_string(j)));
    for (int i = 0; i < rows; ++i) {
      std::vector<int> a;
      int sum = 0;
      for (int j = 0; j < columns; ++j) {
        a.push_back(next());
        sum += a.back();
      }
      MPConstraint* row = solver->MakeRowConstraint(sum / 2, sum / 2);
      for (int j = 0; j < columns; ++j) row->SetCoefficient(x[j], a[j]);
      MPVariable* over = solver->MakeNumVar(0, kInf, "over" + std::to_string(i));
      MPVariable* under = solver->MakeNumVar(0, kInf, "under" + std::to_string(i));
      row->SetCoefficient(over, 1);
      row->SetCoefficient(under, -1);
      solver->MutableObjective()->SetCoefficient(over, 1);
      solver->MutableObjective()->SetCoefficient(under, 1);
    }
  }
};

std::vector<std::string> stage_names(const SolveStats& stats) {
  std::vector<std::string> names;
  for (const auto& [stage, seconds] : stats.stage_seconds) {
    names.push_back(stage);
    EXPECT_GE(seconds, 0) << stage;
  }
  return names;
}

TEST(RelaxationFirstTest, TheStageThatMeetsTheGapEndsTheSearch) {
  struct Case {
    const char* what;
    double relative_gap;
    std::vector<double> hint;
    double objective;
    const char* ended_by;
  };
  const Case cases[] = {
      // 18 against the relaxation's 21 is a gap of 3/18 = 0.167.
      {"a hint within a loose gap", 0.2, {2, 2}, 18, "root LP"},
      // The narrow search holds x at 3 and finds (3, 1): 19 against 21, a gap of 2/19 = 0.105.
      {"the nearby solution within the gap", 0.12, {}, 19, "nearby search"},
      {"the nearby solution is better than the hint", 0.12, {2, 2}, 19, "nearby search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextbookMip mip;
    if (!c.hint.empty()) mip.solver->SetHint(c.hint);
    ASSERT_EQ(mip.solver->Solve(with(SearchStrategy::relaxation_first, c.relative_gap)),
              MPSolver::OPTIMAL);
    const SolveStats& stats = mip.solver->stats();
    EXPECT_EQ(stats.ended_by, c.ended_by);
    EXPECT_NEAR(mip.solver->Objective().Value(), c.objective, 1e-9);
    EXPECT_NEAR(mip.solver->Objective().BestBound(), 21, 1e-9);
    EXPECT_NEAR(stats.relative_gap, (21 - c.objective) / c.objective, 1e-9);
    EXPECT_LE(stats.relative_gap, c.relative_gap);
    EXPECT_EQ(stage_names(stats).back(), c.ended_by);
    EXPECT_FALSE(stats.stopped || stats.time_limit_reached);
  }
}

TEST(RelaxationFirstTest, GapZeroAsksForAnExactProof) {
  for (const double gap : {0.0, 1e-4, 0.04}) {
    SCOPED_TRACE(gap);
    TextbookMip mip;
    mip.solver->SetHint({2, 2});
    ASSERT_EQ(mip.solver->Solve(with(SearchStrategy::relaxation_first, gap)), MPSolver::OPTIMAL);
    EXPECT_NEAR(mip.x->solution_value(), 4, 1e-9);
    EXPECT_NEAR(mip.y->solution_value(), 0, 1e-9);
    EXPECT_NEAR(mip.solver->Objective().Value(), 20, 1e-9);
    EXPECT_LE(mip.solver->stats().relative_gap, gap + 1e-9);
    // Neither the hint nor the narrow search meets the bound: the cut rounds or a later stage
    // close the gap.
    const std::string ended_by = mip.solver->stats().ended_by;
    EXPECT_NE(ended_by, "root LP");
    EXPECT_NE(ended_by, "nearby search");
  }
}

// x + y <= 4 holds at every integer point of the textbook programme (x = 2, 3, 4 reach it) and
// cuts off (3, 1.5); with it the relaxation's optimum is (4, 0) itself.
TEST(RelaxationFirstTest, TheSeparatorsCutIsAddedAndItsRelaxationEndsTheSearch) {
  TextbookMip mip;
  std::vector<std::vector<double>> seen;
  mip.solver->SetCutSeparator([&](std::span<const double> values) {
    seen.emplace_back(values.begin(), values.end());
    std::vector<CutRow> cuts;
    if (values[0] + values[1] > 4 + 1e-9) cuts.push_back({{0, 1}, {1, 1}, -kInf, 4});
    return cuts;
  });
  std::vector<std::string> reported;
  SolveParameters parameters = with(SearchStrategy::relaxation_first, 0);
  parameters.progress = [&](const SolveProgress& progress) {
    if (reported.empty() || reported.back() != progress.stage) reported.push_back(progress.stage);
  };
  ASSERT_EQ(mip.solver->Solve(parameters), MPSolver::OPTIMAL);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NEAR(seen[0][0], 3, 1e-9);
  EXPECT_NEAR(seen[0][1], 1.5, 1e-9);
  EXPECT_NEAR(seen[1][0], 4, 1e-9);
  EXPECT_NEAR(seen[1][1], 0, 1e-9);
  const SolveStats& stats = mip.solver->stats();
  EXPECT_EQ(stats.separation_rounds, 1);
  EXPECT_EQ(stats.ended_by, "separation");
  EXPECT_THAT(stage_names(stats), ElementsAre("root LP", "separation"));
  EXPECT_THAT(reported, ElementsAre("root LP", "separation", "done"));
  EXPECT_NEAR(mip.solver->Objective().Value(), 20, 1e-9);
  EXPECT_NEAR(mip.solver->Objective().BestBound(), 20, 1e-9);
  EXPECT_NEAR(mip.solver->lp_relaxation_bound(), 21, 1e-9);
  EXPECT_EQ(stats.relative_gap, 0);
}

// 50,000 binaries x[j] costing 50,000 - j, at least 2.5 of them taken: enough columns, and far
// more than rows, for the root LP to start from the columns a start uses and price the others in.
// Its optimum takes the three cheapest (1 + 2 + 3 / 2 = 4.5) whatever the start took; the integer
// optimum is 6. The whole LP, solved again from the master's basis, only confirms the optimum:
// the master's pricing passes bring the cheap columns in, and it saves the iterations of a solve
// from nothing.
TEST(RelaxationFirstTest, TheRootLpFromAStartIsTheWholeProgrammesOptimum) {
  constexpr int n = 50000;
  struct Case {
    const char* what;
    std::vector<int> taken;
    bool restricted;  // whether the root LP goes through the master
    bool priced;      // whether the master prices columns in
  };
  std::vector<int> every(n);
  for (int j = 0; j < n; ++j) every[j] = j;
  const Case cases[] = {
      {"the start takes the dearest, none of the relaxation's", {0, 1, 2}, true, true},
      {"the start takes the cheapest: nothing to price in", {n - 3, n - 2, n - 1}, true, false},
      {"the start takes every column: too many to restrict", every, false, false},
  };
  // The solve's statistics, with the master or (too few columns for it) without.
  auto solve = [&](const Case& c, bool master) {
    auto solver = MPSolver::CreateSolver("CBC");
    std::vector<MPVariable*> x;
    MPConstraint* row = solver->MakeRowConstraint(2.5, kInf);
    for (int j = 0; j < n; ++j) {
      x.push_back(solver->MakeBoolVar("x" + std::to_string(j)));
      row->SetCoefficient(x[j], 1);
      solver->MutableObjective()->SetCoefficient(x[j], n - j);
    }
    std::vector<double> hint(n, 0.0);
    for (const int j : c.taken) hint[j] = 1;
    solver->SetHint(hint);
    SolveParameters parameters = with(SearchStrategy::relaxation_first, 0);
    if (!master) parameters.search.master_min_columns = n + 1;
    EXPECT_EQ(solver->Solve(parameters), MPSolver::OPTIMAL);
    EXPECT_NEAR(solver->lp_relaxation_bound(), 4.5, 1e-9);
    EXPECT_NEAR(solver->Objective().Value(), 6, 1e-9);
    for (int j = 0; j < n; ++j) {
      if (std::fabs(x[j]->solution_value() - (j >= n - 3 ? 1 : 0)) > 1e-9) {
        ADD_FAILURE() << "x" << j << " = " << x[j]->solution_value();
        break;
      }
    }
    return solver->stats();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SolveStats restricted = solve(c, true), whole = solve(c, false);
    EXPECT_EQ(restricted.pricing_passes > 0, c.priced) << restricted.pricing_passes;
    EXPECT_EQ(whole.pricing_passes, 0);
    // Measured: 9 and 4 iterations from the master, 27 over the whole LP.
    EXPECT_EQ(restricted.lp_iterations < whole.lp_iterations, c.restricted)
        << restricted.lp_iterations << " iterations with the master, " << whole.lp_iterations
        << " without";
  }
}

// The same 50,000 binaries, with a row that lets the eight cheapest sum to 2.5 at most: the
// separator cuts that to 2 (valid, the x being whole), and the relaxation's optimum moves to the
// ninth cheapest, 1 + 2 + 9 / 2 = 7.5. A separation round's re-solve over part of the columns
// (separation_master, where the root LP takes a restricted master) ends at the whole LP's
// optimum, the same as a re-solve over every column.
TEST(RelaxationFirstTest, ASeparationRoundReSolvedOverPartOfTheColumnsIsTheWholeLpsOptimum) {
  constexpr int n = 50000;
  auto solve = [&](bool master) {
    auto solver = MPSolver::CreateSolver("CBC");
    std::vector<MPVariable*> x;
    MPConstraint* row = solver->MakeRowConstraint(2.5, kInf);
    MPConstraint* cheapest = solver->MakeRowConstraint(-kInf, 2.5);
    for (int j = 0; j < n; ++j) {
      x.push_back(solver->MakeBoolVar("x" + std::to_string(j)));
      row->SetCoefficient(x[j], 1);
      if (j >= n - 8) cheapest->SetCoefficient(x[j], 1);
      solver->MutableObjective()->SetCoefficient(x[j], n - j);
    }
    std::vector<double> hint(n, 0.0);
    hint[0] = hint[1] = hint[2] = 1;
    solver->SetHint(hint);
    std::vector<std::vector<double>> seen;
    solver->SetCutSeparator([&](std::span<const double> values) {
      seen.emplace_back(values.begin(), values.end());
      CutRow cut{{}, {}, -kInf, 2};
      double sum = 0;
      for (int j = n - 8; j < n; ++j) {
        cut.columns.push_back(j);
        cut.values.push_back(1);
        sum += values[j];
      }
      std::vector<CutRow> cuts;
      if (sum > 2 + 1e-9) cuts.push_back(std::move(cut));
      return cuts;
    });
    SolveParameters parameters = with(SearchStrategy::relaxation_first, 0);
    parameters.search.separation_master = master ? 1 : 0;
    EXPECT_EQ(solver->Solve(parameters), MPSolver::OPTIMAL);
    EXPECT_NEAR(solver->lp_relaxation_bound(), 4.5, 1e-9);
    EXPECT_NEAR(solver->Objective().Value(), 12, 1e-9);
    EXPECT_EQ(solver->stats().separation_rounds, 1);
    EXPECT_GE(seen.size(), 2u);
    return seen.size() >= 2 ? seen[1] : std::vector<double>{};
  };
  const std::vector<double> restricted = solve(true), whole = solve(false);
  ASSERT_EQ(restricted.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(n));
  double value = 0;
  for (int j = 0; j < n; ++j) {
    value += (n - j) * restricted[j];
    if (std::fabs(restricted[j] - whole[j]) > 1e-9) {
      ADD_FAILURE() << "x" << j << " = " << restricted[j] << " against " << whole[j];
      break;
    }
  }
  EXPECT_NEAR(value, 7.5, 1e-9);
  EXPECT_NEAR(restricted[n - 9], 0.5, 1e-9);
}

// The search settings reach their stages: with none of the separator's rounds it is never asked
// for a cut, with none of CBC's cut rounds none runs.
TEST(RelaxationFirstTest, TheSearchSettingsLimitTheirStages) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> settings;
    int separation_rounds, cut_rounds;
  };
  const Case cases[] = {
      {{}, 1, 0},
      {{{"separation_rounds", "0"}}, 0, 1},
      {{{"separation_rounds", "0"}, {"cut_rounds", "0"}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.size());
    TextbookMip mip;
    int asked = 0;
    mip.solver->SetCutSeparator([&](std::span<const double> values) {
      ++asked;
      std::vector<CutRow> cuts;
      if (values[0] + values[1] > 4 + 1e-9) cuts.push_back({{0, 1}, {1, 1}, -kInf, 4});
      return cuts;
    });
    SolveParameters parameters = with(SearchStrategy::relaxation_first, 0);
    for (const auto& [name, value] : c.settings) set_search_setting(parameters.search, name, value);
    ASSERT_EQ(mip.solver->Solve(parameters), MPSolver::OPTIMAL);
    EXPECT_NEAR(mip.solver->Objective().Value(), 20, 1e-9);
    EXPECT_EQ(mip.solver->stats().separation_rounds, c.separation_rounds);
    EXPECT_EQ(asked > 0, c.separation_rounds > 0);
    EXPECT_EQ(mip.solver->stats().cut_rounds, c.cut_rounds);
  }
}

TEST(SearchSettingsTest, ASettingIsSetByNameAndABadOneIsRefused) {
  SearchSettings settings;
  set_search_setting(settings, "separation_rounds", "5");
  set_search_setting(settings, "proposal_resolve_gaps", "2.5");
  EXPECT_EQ(settings.separation_rounds, 5);
  EXPECT_EQ(settings.proposal_resolve_gaps, 2.5);
  EXPECT_EQ(settings.cut_rounds, SearchSettings{}.cut_rounds);
  EXPECT_EQ(search_setting_names().size(), 15u);
  struct Case {
    const char* name;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"separation_round", "5",
       "Unknown search setting \"separation_round\" (settings: "
       "separation_rounds, separation_still_rounds, cut_rounds"},
      {"cut_rounds", "2.5", "cut_rounds takes a whole number at least 0, not \"2.5\""},
      {"cut_rounds", "-1", "not \"-1\""},
      {"cut_rounds", "", "not \"\""},
      {"proposal_resolve_gaps", "many", "takes a number at least 0, not \"many\""},
      {"proposal_resolve_gaps", "inf", "not \"inf\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      set_search_setting(settings, c.name, c.value);
      ADD_FAILURE() << "no failure for " << c.value;
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message));
    }
  }
  EXPECT_EQ(settings.cut_rounds, SearchSettings{}.cut_rounds);
}

// The last stage's forms: over the strengthened relaxation alone, over the programme as built
// through CBC's driver alone, the hybrid (the first for a budget of nodes, then the second), and
// the driver going on over the strengthened relaxation after a budget of its own. Small market
// splits reach branch and cut (their relaxation's bound is 0); every form proves the same optimum.
// A budget of 0 is the driver alone, search for search. The hybrid's proof is the whole search's: a
// node limit that cuts either form short leaves the answer unproven.
TEST(RelaxationFirstTest, EveryFormOfBranchAndCutProvesTheSameOptimum) {
  struct Form {
    const char* name;
    const char* branch_fresh;
    const char* after_nodes;
    const char* cuts_after_nodes = "0";
  };
  constexpr Form kForms[] = {{"driver alone", "1", "30"},
                             {"strengthened alone", "0", "1000000"},
                             {"hybrid", "0", "2"},
                             {"budget 0", "0", "0"},
                             {"driver, then over the cuts", "1", "30", "1"}};
  auto parameters_of = [](const Form& form) {
    SolveParameters parameters = with(SearchStrategy::relaxation_first, 0);
    set_search_setting(parameters.search, "branch_fresh", form.branch_fresh);
    set_search_setting(parameters.search, "branch_fresh_after_nodes", form.after_nodes);
    set_search_setting(parameters.search, "branch_cuts_after_nodes", form.cuts_after_nodes);
    return parameters;
  };
  for (const auto& [rows, columns] : {std::pair{2, 8}, std::pair{2, 10}, std::pair{3, 12}}) {
    std::vector<double> objectives;
    std::vector<std::pair<long long, long long>> searched;  // nodes and simplex iterations
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns) + ", " + form.name);
      MarketSplit split(rows, columns);
      ASSERT_EQ(split.solver->Solve(parameters_of(form)), MPSolver::OPTIMAL);
      EXPECT_EQ(split.solver->stats().ended_by, "branch and cut");
      EXPECT_NEAR(split.solver->Objective().BestBound(), split.solver->Objective().Value(), 1e-6);
      objectives.push_back(split.solver->Objective().Value());
      searched.emplace_back(split.solver->stats().nodes, split.solver->stats().lp_iterations);
    }
    for (const double objective : objectives) EXPECT_NEAR(objective, objectives[0], 1e-9);
    ASSERT_NE(searched[0], searched[1]) << "the forms must search differently to be told apart";
    EXPECT_EQ(searched[3], searched[0]) << "a budget of 0 is the driver alone";
    EXPECT_NE(searched[2], searched[1]) << "the hybrid goes on through the driver";
    EXPECT_NE(searched[4], searched[0]) << "the driver goes on over the cuts";
  }
  for (const Form& form : {kForms[2], kForms[3], kForms[4]}) {
    SCOPED_TRACE(form.name);
    MarketSplit split(4, 30);
    SolveParameters parameters = parameters_of(form);
    parameters.node_limit = 3;
    const MPSolver::ResultStatus status = split.solver->Solve(parameters);
    EXPECT_TRUE(status == MPSolver::FEASIBLE || status == MPSolver::NOT_SOLVED)
        << status_name(status);
    if (status == MPSolver::FEASIBLE) {
      EXPECT_LE(split.solver->Objective().BestBound(), split.solver->Objective().Value());
    }
  }
}

TEST(RelaxationFirstTest, ACutNoSolutionMeetsMakesTheProgrammeInfeasible) {
  TextbookMip mip;
  mip.solver->SetCutSeparator([](std::span<const double>) {
    return std::vector<CutRow>{{{0, 1}, {1, 1}, 10, kInf}};  // x + y >= 10: nothing is left
  });
  EXPECT_EQ(mip.solver->Solve(with(SearchStrategy::relaxation_first)), MPSolver::INFEASIBLE);
  EXPECT_EQ(mip.solver->stats().ended_by, "separation");
  EXPECT_TRUE(std::isnan(mip.solver->Objective().Value()));
  EXPECT_TRUE(std::isnan(mip.solver->stats().relative_gap));
}

TEST(SearchTest, EveryEndNamesItsStage) {
  const std::set<std::string> stages = {"root LP",     "separation",         "nearby search",
                                        "cut rounds",  "wide nearby search", "branch and cut",
                                        "no variables"};
  for (const SearchStrategy strategy :
       {SearchStrategy::cbc_default, SearchStrategy::relaxation_first}) {
    SCOPED_TRACE(name_of(strategy));
    TextbookMip mip;
    EXPECT_EQ(mip.solver->Solve(with(strategy, 0)), MPSolver::OPTIMAL);
    EXPECT_EQ(stages.count(mip.solver->stats().ended_by), 1u) << mip.solver->stats().ended_by;

    auto infeasible = MPSolver::CreateSolver("CBC");
    MPVariable* x = infeasible->MakeIntVar(0, 10, "x");
    infeasible->MakeRowConstraint(1, 1)->SetCoefficient(x, 2);
    EXPECT_EQ(infeasible->Solve(with(strategy)), MPSolver::INFEASIBLE);
    EXPECT_EQ(stages.count(infeasible->stats().ended_by), 1u) << infeasible->stats().ended_by;

    auto unbounded = MPSolver::CreateSolver("CBC");
    unbounded->MutableObjective()->SetCoefficient(unbounded->MakeIntVar(0, kInf, "x"), -1);
    EXPECT_EQ(unbounded->Solve(with(strategy)), MPSolver::UNBOUNDED);
    EXPECT_EQ(unbounded->stats().ended_by, "branch and cut");

    auto empty = MPSolver::CreateSolver("CBC");
    EXPECT_EQ(empty->Solve(with(strategy)), MPSolver::OPTIMAL);
    EXPECT_EQ(empty->stats().ended_by, "no variables");
  }
}

TEST(SearchTest, AStopOrANoTimeLimitBeforeTheSearchGivesTheHintUnproven) {
  struct Case {
    const char* what;
    bool stop;
    std::vector<double> hint;
    MPSolver::ResultStatus expected;
  };
  const Case cases[] = {
      {"stopped with the optimum as hint", true, {4, 0}, MPSolver::FEASIBLE},
      {"stopped without a hint", true, {}, MPSolver::NOT_SOLVED},
      {"stopped with a hint that breaks a row", true, {10, 10}, MPSolver::NOT_SOLVED},
      {"no time with the optimum as hint", false, {4, 0}, MPSolver::FEASIBLE},
      {"no time without a hint", false, {}, MPSolver::NOT_SOLVED},
  };
  for (const SearchStrategy strategy :
       {SearchStrategy::cbc_default, SearchStrategy::relaxation_first}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(strategy)) + ": " + c.what);
      TextbookMip mip;
      if (!c.hint.empty()) mip.solver->SetHint(c.hint);
      SolveParameters parameters = with(strategy);
      int polls = 0;
      if (c.stop) {
        parameters.stop = [&] { return ++polls > 0; };
      } else {
        parameters.time_limit_seconds = 0;
      }
      ASSERT_EQ(mip.solver->Solve(parameters), c.expected);
      const SolveStats& stats = mip.solver->stats();
      EXPECT_EQ(stats.stopped, c.stop);
      EXPECT_EQ(stats.time_limit_reached, !c.stop);
      EXPECT_EQ(stats.ended_by, c.stop ? "stopped" : "time limit");
      if (c.stop) {
        EXPECT_EQ(polls, 1);
      }
      if (c.expected == MPSolver::FEASIBLE) {
        EXPECT_NEAR(mip.solver->Objective().Value(), 20, 1e-9);
        EXPECT_NEAR(mip.x->solution_value(), 4, 1e-9);
      } else {
        EXPECT_TRUE(std::isnan(mip.solver->Objective().Value()));
      }
    }
  }
}

// The searches a stop or the time limit must end: CBC's own, and the relaxation-first search with
// either form of its branch and cut.
struct EndedSearch {
  SearchStrategy strategy;
  const char* branch_fresh;
};
constexpr EndedSearch kEndedSearches[] = {{SearchStrategy::cbc_default, "0"},
                                          {SearchStrategy::relaxation_first, "0"},
                                          {SearchStrategy::relaxation_first, "1"}};

SolveParameters with(const EndedSearch& search) {
  SolveParameters parameters = with(search.strategy, 0);
  set_search_setting(parameters.search, "branch_fresh", search.branch_fresh);
  return parameters;
}

TEST(SearchTest, AStopDuringTheSearchEndsItWithoutProof) {
  for (const EndedSearch& search : kEndedSearches) {
    for (const int polls_before_stop : {5, 200, 5000}) {
      SCOPED_TRACE(std::string(name_of(search.strategy)) + ", branch_fresh " + search.branch_fresh +
                   ", stop at poll " + std::to_string(polls_before_stop));
      MarketSplit split(6, 50);  // no search finds an exact split before the stop
      SolveParameters parameters = with(search);
      int polls = 0;
      parameters.stop = [&] { return ++polls > polls_before_stop; };
      const MPSolver::ResultStatus status = split.solver->Solve(parameters);
      EXPECT_TRUE(status == MPSolver::FEASIBLE || status == MPSolver::NOT_SOLVED)
          << status_name(status);
      const SolveStats& stats = split.solver->stats();
      EXPECT_TRUE(stats.stopped);
      EXPECT_FALSE(stats.time_limit_reached);
      EXPECT_EQ(stats.ended_by, "stopped");
      // Polled no more once it said stop.
      EXPECT_EQ(polls, polls_before_stop + 1);
      if (status == MPSolver::FEASIBLE) {
        EXPECT_GT(split.solver->Objective().Value(), 0);
        for (const MPVariable* x : split.x) {
          EXPECT_EQ(x->solution_value(), std::nearbyint(x->solution_value()));
        }
      }
    }
  }
}

// The textbook programme with a continuous z <= x, z <= 2.5 added to the objective, a proposer
// whose search polls the end check at each of its steps and a separator with x + y <= 4: the
// root LP (23.5), a proposal (x = 4, z = 3 breaks z's bound, so its continuous part is solved
// again: 22.5), the separation round that proves it, and the polish. A stop at any poll of that
// search, the polish's included, ends it at once with the best solution so far, unproven and as
// found; after the last poll it changes nothing.
struct PolledSearch {
  TextbookMip mip;
  MPVariable* z = mip.solver->MakeNumVar(0, 2.5, "z");
  int polls = 0;
  bool proposer_cut_short = false;

  // Solved with a stop at this poll (none at 0).
  MPSolver::ResultStatus solve(int stop_at) {
    MPConstraint* below_x = mip.solver->MakeRowConstraint(-kInf, 0, "below x");
    below_x->SetCoefficient(z, 1);
    below_x->SetCoefficient(mip.x, -1);
    mip.solver->MutableObjective()->SetCoefficient(z, 1);
    mip.solver->SetCutSeparator([](std::span<const double> values) {
      std::vector<CutRow> cuts;
      if (values[0] + values[1] > 4 + 1e-9) cuts.push_back({{0, 1}, {1, 1}, -kInf, 4});
      return cuts;
    });
    mip.solver->SetSolutionProposer(
        [this](std::span<const double>, std::span<const double>, const EndCheck& must_end) {
          for (int step = 0; step < 5; ++step)
            if (must_end()) {
              proposer_cut_short = true;
              return std::vector<std::vector<double>>{};
            }
          return std::vector<std::vector<double>>{{4, 0, 3}};
        });
    SolveParameters parameters = with(SearchStrategy::relaxation_first);
    parameters.stop = [this, stop_at] { return ++polls >= stop_at && stop_at > 0; };
    return mip.solver->Solve(parameters);
  }
};

TEST(SearchTest, AStopAtAnyPollEndsTheStageItFallsInWithTheBestSoFar) {
  PolledSearch whole;
  ASSERT_EQ(whole.solve(0), MPSolver::OPTIMAL);
  EXPECT_EQ(whole.mip.solver->stats().ended_by, "separation");
  EXPECT_NEAR(whole.mip.solver->Objective().Value(), 22.5, 1e-9);
  const int last = whole.polls;
  ASSERT_GT(last, 10);
  std::set<std::string> stopped_in;
  for (int stop_at = 1; stop_at <= last + 1; ++stop_at) {
    SCOPED_TRACE("stopped at poll " + std::to_string(stop_at));
    PolledSearch search;
    const MPSolver::ResultStatus status = search.solve(stop_at);
    const SolveStats& stats = search.mip.solver->stats();
    if (stop_at > last) {
      EXPECT_EQ(status, MPSolver::OPTIMAL);
      EXPECT_EQ(search.mip.solver->Objective().Value(), whole.mip.solver->Objective().Value());
      continue;
    }
    EXPECT_TRUE(status == MPSolver::FEASIBLE || status == MPSolver::NOT_SOLVED)
        << status_name(status);
    EXPECT_TRUE(stats.stopped);
    EXPECT_EQ(stats.ended_by, "stopped");
    EXPECT_EQ(search.polls, stop_at);  // polled no more once it said stop
    const std::vector<std::string> stages = stage_names(stats);
    const std::string stage = stages.empty() ? "before the search" : stages.back();
    stopped_in.insert(stage);
    if (search.proposer_cut_short) {
      EXPECT_EQ(stage, "proposal");
    }
    if (status == MPSolver::FEASIBLE) {
      const double x = search.mip.x->solution_value(), y = search.mip.y->solution_value();
      EXPECT_EQ(x, std::nearbyint(x));
      EXPECT_EQ(y, std::nearbyint(y));
      EXPECT_LE(6 * x + 4 * y, 24 + 1e-9);
      EXPECT_LE(x + 2 * y, 6 + 1e-9);
      EXPECT_LE(search.z->solution_value(), std::min(x, 2.5) + 1e-9);
    }
    // The last poll is the polish's: the solution is proven, but not polished, so not OPTIMAL.
    if (stop_at == last) {
      EXPECT_EQ(status, MPSolver::FEASIBLE);
      EXPECT_NEAR(search.mip.solver->Objective().Value(), 22.5, 1e-9);
    }
  }
  EXPECT_THAT(stopped_in, ElementsAre("before the search", "proposal", "root LP", "separation"));
}

TEST(SearchTest, TheTimeLimitEndsTheSearchWithoutProof) {
  for (const EndedSearch& search : kEndedSearches) {
    SCOPED_TRACE(std::string(name_of(search.strategy)) + ", branch_fresh " + search.branch_fresh);
    // Large enough that no search finds an exact split (objective 0, which the bound proves) in
    // the time, however fast the machine or slow the build.
    MarketSplit split(6, 50);
    SolveParameters parameters = with(search);
    parameters.time_limit_seconds = 0.5;
    const MPSolver::ResultStatus status = split.solver->Solve(parameters);
    EXPECT_TRUE(status == MPSolver::FEASIBLE || status == MPSolver::NOT_SOLVED)
        << status_name(status);
    const SolveStats& stats = split.solver->stats();
    EXPECT_TRUE(stats.time_limit_reached);
    EXPECT_FALSE(stats.stopped);
    EXPECT_EQ(stats.ended_by, "time limit");
    if (status == MPSolver::FEASIBLE) {
      EXPECT_GT(stats.relative_gap, 0);
      EXPECT_LE(split.solver->Objective().BestBound(), split.solver->Objective().Value());
    }
  }
}

TEST(SearchTest, ProgressReportsStagesTimesAndTheBestSolution) {
  for (const SearchStrategy strategy :
       {SearchStrategy::cbc_default, SearchStrategy::relaxation_first}) {
    SCOPED_TRACE(name_of(strategy));
    TextbookMip mip;
    std::vector<SolveProgress> reports;
    SolveParameters parameters = with(strategy, 0);
    parameters.progress = [&](const SolveProgress& progress) { reports.push_back(progress); };
    ASSERT_EQ(mip.solver->Solve(parameters), MPSolver::OPTIMAL);
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t k = 1; k < reports.size(); ++k)
      EXPECT_GE(reports[k].seconds, reports[k - 1].seconds);
    const SolveProgress& done = reports.back();
    EXPECT_EQ(done.stage, "done");
    EXPECT_NEAR(done.objective, 20, 1e-9);
    EXPECT_NEAR(done.bound, 20, 1e-6);
    EXPECT_NEAR(done.relative_gap(), 0, 1e-6);
    EXPECT_TRUE(std::isnan(reports.front().objective));
    EXPECT_EQ(reports.front().stage,
              strategy == SearchStrategy::cbc_default ? "branch and cut" : "root LP");
  }
}

// Three knapsack rows over 60 items: the relaxation's bound is within a few per cent of the
// optimum, which takes branching to prove.
struct Knapsacks {
  std::unique_ptr<MPSolver> solver = MPSolver::CreateSolver("CBC");
  Knapsacks() {
    std::vector<MPConstraint*> rows;
    for (int r = 0; r < 3; ++r) rows.push_back(solver->MakeRowConstraint(-kInf, 600.5));
    for (int j = 0; j < 60; ++j) {
      MPVariable* item = solver->MakeBoolVar("item" + std::to_string(j));
      for (int r = 0; r < 3; ++r) rows[r]->SetCoefficient(item, 20 + (j * 37 + r * 11) % 41);
      solver->MutableObjective()->SetCoefficient(item, 15 + (j * 53) % 47);
    }
    solver->MutableObjective()->SetMaximization();
  }
};

TEST(SearchTest, ALooseGapEndsEarlyWithinItAndGapZeroProvesTheOptimum) {
  for (const SearchStrategy strategy :
       {SearchStrategy::cbc_default, SearchStrategy::relaxation_first}) {
    SCOPED_TRACE(name_of(strategy));
    Knapsacks exact;
    ASSERT_EQ(exact.solver->Solve(with(strategy, 0)), MPSolver::OPTIMAL);
    const double optimum = exact.solver->Objective().Value();
    EXPECT_EQ(exact.solver->Objective().BestBound(), optimum);
    EXPECT_EQ(exact.solver->stats().relative_gap, 0);
    EXPECT_EQ(exact.solver->stats().ended_by, "branch and cut");
    EXPECT_GT(exact.solver->stats().nodes, 0);

    Knapsacks loose;
    ASSERT_EQ(loose.solver->Solve(with(strategy, 0.05)), MPSolver::OPTIMAL);
    const SolveStats& stats = loose.solver->stats();
    const double value = loose.solver->Objective().Value();
    const double bound = loose.solver->Objective().BestBound();
    EXPECT_LT(value, optimum);  // accepted before the optimum was found
    EXPECT_GE(bound, optimum);
    EXPECT_LE(stats.relative_gap, 0.05);
    EXPECT_NEAR(stats.relative_gap, (bound - value) / value, 1e-12);
    EXPECT_LT(stats.nodes, exact.solver->stats().nodes);
    if (strategy == SearchStrategy::relaxation_first) {
      EXPECT_EQ(stats.ended_by, "nearby search");
    }
  }
}

}  // namespace
}  // namespace bursary
