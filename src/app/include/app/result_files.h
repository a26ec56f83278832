#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/award.h"
#include "model/solution_table.h"

namespace bursary {

/// Writes "remainder.csv" into the folder: one line labelled 0 (the header alone without award
/// columns). Throws WriteError; a failure leaves an existing file of that name unchanged.
void print_remainder(const std::vector<double>& assigned_total,
                     const std::vector<std::string>& column_names,
                     const std::string& destination_file_path);

/// Writes "result.csv" into the folder: rows labelled 1 to n. Throws WriteError.
void print_result(const SolutionTable& data, const std::vector<std::string>& column_names,
                  const std::string& destination_file_path);

/// Writes `name` + ".csv" into the folder `path`: True/False per student and award, rows
/// labelled 0 to n-1, columns in award-list order. Throws WriteError.
void print_eligibility(const std::vector<Award>& awards, const std::string& path,
                       const std::string& name);
/// The same for num_students rows; an award list without awards gives a file of the row labels
/// alone, and an entry missing from an eligibility vector is False. Throws WriteError.
void print_eligibility(const std::vector<Award>& awards, std::size_t num_students,
                       const std::string& path, const std::string& name);

}  // namespace bursary
