#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/assignment_model.h"

namespace bursary {

/// A student-by-column table of amounts, stored column by column.
struct SolutionTable {
  std::size_t rows = 0;
  std::vector<std::vector<double>> columns;  // each holds `rows` values
};

/// What data_extraction reads from a solved model.
struct Extraction {
  SolutionTable data;
  std::vector<std::string> column_names;  // discrete awards in map order, then pools
  std::vector<double> remainder;          // per column: available minus the column sum
};

/// Reads the solved model into the solution table, its column names and the remainder row.
Extraction data_extraction(const AwardAssignmentModel& assignment_model);

/// Widens data by "Total Bursary", "Adjusted Excess" and "Adjusted Excess after scholarships";
/// appends those three names to column_names (in place) and returns the widened table.
SolutionTable get_total_assignment(const SolutionTable& data,
                                   const std::vector<double>& adjusted_excess,
                                   std::vector<std::string>& column_names);

/// The floors of the main pass: within each category, the smallest feasibility total of its
/// members (an empty category is skipped).
std::vector<double> get_new_baseline(const AwardAssignmentModel& assignment_model,
                                     const std::vector<double>& adjusted_excess,
                                     const std::vector<double>& category_idx,
                                     std::size_t num_categories);

}  // namespace bursary
