#include "cut_rounds.h"

#include <algorithm>
#include <cmath>

#include <CglTreeInfo.hpp>
#include <OsiCuts.hpp>

namespace bursary::detail {

LpResult run_cut_rounds(OsiSolverInterface& relaxation, SearchControl& control,
                        const std::function<bool()>& proven) {
  // A tableau generator that would still run at the time limit does not start: the round goes
  // on without its cuts, and a round with none ends the rounds, leaving the time to the stages
  // after them.
  CutGenerators root(&control);
  CglCutGenerator* generators[] = {&root.gomory, &root.rounding, &root.two_step};
  double last = relaxation.getObjValue();
  // Rounds of generated cuts (search.cut_rounds at most): the bound rarely moves after a few.
  const int most_rounds = control.parameters().search.cut_rounds;
  for (int round = 0; round < most_rounds && !proven(); ++round) {
    OsiCuts cuts;
    CglTreeInfo info;
    info.pass = round;
    for (CglCutGenerator* generator : generators) {
      if (control.must_end()) return LpResult::ended;
      generator->generateCuts(relaxation, cuts, info);
    }
    if (control.must_end()) return LpResult::ended;
    if (cuts.sizeRowCuts() == 0) break;
    relaxation.applyCuts(cuts);
    ++control.stats().cut_rounds;
    const LpResult outcome = resolve(relaxation, control);
    if (outcome != LpResult::optimal) return outcome;
    const double now = relaxation.getObjValue();
    if (round >= 1 && now <= last + 1e-9 * std::max(1.0, std::fabs(last)) + 1e-7) break;
    last = now;
  }
  return LpResult::optimal;
}

}  // namespace bursary::detail
