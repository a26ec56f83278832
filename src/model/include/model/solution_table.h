#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/solution.h"

namespace bursary {

/// A student-by-column table of amounts, stored column by column.
struct SolutionTable {
  std::size_t rows = 0;
  std::vector<std::vector<double>> columns;  // each holds `rows` values
};

/// What data_extraction reads from a solution.
struct Extraction {
  SolutionTable data;
  std::vector<std::string> column_names;  // discrete awards in map order, then pools
  std::vector<double> remainder;          // per column: available minus the column sum
};

/// The solution table of a solution, its column names and the remainder row. A pool's amounts
/// are held exactly to its rules where the solver's tolerances left them a little outside: each
/// within [0, cap], and their sum in row order at most the pool's money.
Extraction data_extraction(const Solution& solution);

/// Widens data by "Total Bursary", "Adjusted Excess" and "Adjusted Excess after scholarships";
/// appends those three names to column_names (in place) and returns the widened table.
SolutionTable get_total_assignment(const SolutionTable& data,
                                   const std::vector<double>& adjusted_excess,
                                   std::vector<std::string>& column_names);

/// Each student's total over all awards, whole portions added as exact decimals (the nearest
/// double to the decimal they add up to): the totals the floors come from. It may differ from
/// the "Total Bursary" column, added in doubles, in the last place.
std::vector<double> student_totals(const Solution& solution);

/// The levelling: every member of a category gets the smallest total among its members. A
/// category without members levels nothing; a student whose category is not below
/// num_categories keeps its own total.
std::vector<double> level_floors(std::vector<double> totals,
                                 const std::vector<std::size_t>& category_idx,
                                 std::size_t num_categories);

/// The floors of the main pass: the feasibility pass's totals, levelled (the adjusted excess
/// plays no part in them).
std::vector<double> get_new_baseline(const Solution& feasibility,
                                     const std::vector<double>& adjusted_excess,
                                     const std::vector<std::size_t>& category_idx,
                                     std::size_t num_categories);

}  // namespace bursary
