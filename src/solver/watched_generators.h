#pragma once

// CBC's tableau cut generators (Gomory, two-step MIR), watched by the search's control. Each
// works through the tableau row of every basic integer column whose value lies far enough from
// a whole number, each row over the whole matrix, and cannot be stopped once started: at
// 150,000-460,000 columns one call takes seconds.

#include <chrono>

#include <CglGomory.hpp>
#include <CglTwomir.hpp>
#include <OsiSolverInterface.hpp>

#include "search_control.h"

namespace bursary::detail {

/// What a watched generator knows of its own time: its work is the count of fractional basic
/// integer columns it would take up times the matrix's entries, its time that work at the rate
/// it last ran (over a call long enough to measure), or at a prior rate until it has.
class GeneratorClock {
 public:
  GeneratorClock(SearchControl* control, double prior_seconds_per_unit)
      : control_(control), seconds_per_unit_(prior_seconds_per_unit) {}
  /// Whether a call over this relaxation, taking up the columns more than `away` from a whole
  /// number, may start: not once the control ends the search, nor (under a time limit) when it
  /// would still run at the limit. Without a control, always.
  bool may_start(const OsiSolverInterface& relaxation, double away);
  /// Records the time of the call may_start let start.
  void ran(double seconds);

 private:
  SearchControl* control_;
  double seconds_per_unit_;
  double work_ = 0;  // of the call may_start let start; 0 when not timed
};

/// A CGL tableau generator (CglGomory, CglTwomir) watched by a control when given one; without,
/// the generator itself. A copy, as CBC makes of the generators it is handed, keeps the watch.
template <class Generator>
class Watched : public Generator {
 public:
  Watched(SearchControl* control, double prior_seconds_per_unit)
      : clock_(control, prior_seconds_per_unit) {}
  using Generator::generateCuts;
  void generateCuts(const OsiSolverInterface& si, OsiCuts& cs,
                    const CglTreeInfo info = CglTreeInfo()) override {
    if (!clock_.may_start(si, info.inTree ? this->getAway() : this->getAwayAtRoot())) return;
    const auto start = std::chrono::steady_clock::now();
    Generator::generateCuts(si, cs, info);
    clock_.ran(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  CglCutGenerator* clone() const override { return new Watched(*this); }

 private:
  GeneratorClock clock_;
};

/// The prior rates, in seconds per fractional column and matrix entry: about the most measured
/// on the benchmark's L programmes on a loaded machine (Gomory 1.3-4.6e-9, two-step MIR
/// 3.4-7.6e-9).
inline constexpr double kGomoryPriorRate = 5e-9;
inline constexpr double kTwoStepPriorRate = 1e-8;

}  // namespace bursary::detail
