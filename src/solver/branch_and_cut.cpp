#include "branch_and_cut.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "cbc_backend.h"

namespace bursary::detail {

namespace {

constexpr double kCbcIntegerTolerance = 1e-6;

// A number as CBC's driver reads it back, to the last bit.
std::string exact_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

FreshBranchModel fresh_branch_model(const Programme& programme, SearchControl& control) {
  FreshBranchModel fresh;
  fresh.model = model_of(programme, control);
  CbcMain0(*fresh.model, fresh.settings);
  fresh.settings.noPrinting_ = true;
  silence(*fresh.model);
  // Polled for the stop and the time limit only: the driver runs models of its own (the restarted
  // search over the columns reduced costs leave free), whose bounds hold only below the cutoff,
  // so no bound is taken from its events.
  watch_search(*fresh.model, control, /*whole_programme=*/false);
  return fresh;
}

void run_branch_driver(FreshBranchModel& fresh, SearchControl& control, double cutoff,
                       double allowed_gap, long long max_nodes) {
  // Nothing printed; the search's own generators and diving, nothing else.
  std::vector<std::string> arguments = {"bursary", "-log", "0", "-slog", "0"};
  for (const char* off : {"-preprocess", "-cuts", "-heuristics"})
    arguments.insert(arguments.end(), {off, "off"});
  for (const char* generator : {"-gomory", "-mixed", "-two"})
    arguments.insert(arguments.end(), {generator, "ifmove"});
  for (const char* diving : {"-DivingC", "-DivingF"})
    arguments.insert(arguments.end(), {diving, "on"});
  if (max_nodes >= 0) arguments.insert(arguments.end(), {"-maxNodes", std::to_string(max_nodes)});
  const double integrality = control.parameters().integrality_tolerance;
  if (integrality != kCbcIntegerTolerance)
    arguments.insert(arguments.end(), {"-integerTolerance", exact_text(integrality)});
  if (cutoff < std::numeric_limits<double>::infinity())
    arguments.insert(arguments.end(), {"-cutoff", exact_text(cutoff)});
  arguments.insert(arguments.end(), {"-allowableGap", exact_text(allowed_gap), "-solve", "-quit"});
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  CbcMain1(
      static_cast<int>(pointers.size()), pointers.data(), *fresh.model,
      [](CbcModel*, int) { return 0; }, fresh.settings);
}

void run_strengthened_branch(CbcModel& model, long long max_nodes) {
  if (max_nodes >= 0)
    model.setMaximumNodes(
        static_cast<int>(std::min<long long>(max_nodes, std::numeric_limits<int>::max())));
  add_cut_generators(model);
  add_diving_heuristics(model);
  check_solutions_from_basis(model);
  model.solver()->setHintParam(OsiDoPresolveInInitial, true, OsiHintDo);
  model.branchAndBound();
}

bool stopped_at_budget(const CbcModel& model, SearchControl& control, long long budget) {
  const long long node_limit = control.parameters().node_limit;
  return !control.ended() && model.status() == 1 && model.isNodeLimitReached() &&
         model.getNodeCount() >= budget && (node_limit < 0 || model.getNodeCount() < node_limit);
}

}  // namespace bursary::detail
