/*
 * Sets search settings from text through one table that pairs each name with a field of
 * SearchSettings. The same table feeds the list of names, the lookup and the error for an unknown
 * name, so these stay in step. A value is written only after it has been parsed and checked in
 * full, so a call that throws leaves the settings as they were.
 */
#include "solver/solve_parameters.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace bursary {

namespace {

// Each search setting by name, with the field it sets.
struct NamedSetting {
  const char* name;
  // The alternative held selects the parser: an int field refuses "2.5", a double field takes it.
  // Pointers to members let one constant table serve every SearchSettings object.
  std::variant<int SearchSettings::*, double SearchSettings::*> field;
};

// A field without an entry here cannot be set by name. The order is the one in which
// search_setting_names lists them.
constexpr NamedSetting kSettings[] = {
    {"separation_rounds", &SearchSettings::separation_rounds},
    {"separation_still_rounds", &SearchSettings::separation_still_rounds},
    {"cut_rounds", &SearchSettings::cut_rounds},
    {"nearby_nodes", &SearchSettings::nearby_nodes},
    {"wide_row_length", &SearchSettings::wide_row_length},
    {"master_min_columns", &SearchSettings::master_min_columns},
    {"master_columns_per_row", &SearchSettings::master_columns_per_row},
    {"master_pricing_passes", &SearchSettings::master_pricing_passes},
    {"master_flow_columns", &SearchSettings::master_flow_columns},
    {"proposal_resolve_gaps", &SearchSettings::proposal_resolve_gaps},
    {"branch_fresh", &SearchSettings::branch_fresh},
    {"branch_fresh_after_nodes", &SearchSettings::branch_fresh_after_nodes},
    {"branch_cuts_after_nodes", &SearchSettings::branch_cuts_after_nodes},
    {"separation_master", &SearchSettings::separation_master},
    {"sprint_min_columns", &SearchSettings::sprint_min_columns},
};

std::string names_text() {
  std::string text;
  for (const std::string& name : search_setting_names()) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::vector<std::string> search_setting_names() {
  std::vector<std::string> names;
  for (const NamedSetting& setting : kSettings) names.emplace_back(setting.name);
  return names;
}

void set_search_setting(SearchSettings& settings, const std::string& name,
                        const std::string& value) {
  for (const NamedSetting& setting : kSettings) {
    if (name != setting.name) continue;
    // Only builds the exception; the callers throw it.
    auto bad = [&](const char* kind) {
      return std::invalid_argument("The search setting " + name + " takes " + kind +
                                   " at least 0, not \"" + value + "\"");
    };
    std::size_t used = 0;
    if (const auto* whole = std::get_if<int SearchSettings::*>(&setting.field)) {
      int number = -1;
      try {
        // Catches both text that is no number and one out of int's range, since
        // std::invalid_argument and std::out_of_range derive from std::logic_error. The number
        // then stays at -1 and the check below rejects it.
        number = std::stoi(value, &used);
      } catch (const std::logic_error&) {
      }
      // Comparing used with the length refuses trailing text: "12x" parses as 12 but uses 2 of 3
      // characters.
      if (used != value.size() || value.empty() || number < 0) throw bad("a whole number");
      settings.*(*whole) = number;
    } else {
      double number = -1;
      try {
        number = std::stod(value, &used);
      } catch (const std::logic_error&) {
      }
      // std::stod accepts "nan" and "inf"; the negated comparison rejects the first and isfinite
      // the second.
      if (used != value.size() || value.empty() || !(number >= 0) || !std::isfinite(number))
        throw bad("a number");
      settings.*std::get<double SearchSettings::*>(setting.field) = number;
    }
    return;
  }
  // Reached only when no entry matched, as a match returns or throws inside the loop.
  throw std::invalid_argument("Unknown search setting \"" + name + "\" (settings: " + names_text() +
                              ")");
}

}  // namespace bursary
