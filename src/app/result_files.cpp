/*
 * Writes the remainder, the result and the eligibility of a run as CSV files into a folder the
 * caller names. Each writer sizes a table by its row count, fills it column by column under the
 * given names and writes it once. Nothing is shared between the writers; a run calls them from its
 * publishing step, with the staging folder as destination.
 */
#include "app/result_files.h"

#include <algorithm>
#include <cassert>
#include <span>

#include "io/csv_writer.h"

namespace bursary {

namespace {

std::string in_folder(const std::string& folder, const std::string& file_name) {
  return folder + "/" + file_name;
}

// Amount columns of a table, the l-th name over the l-th column; equal names merge.
void add_amount_columns(CsvTable& table, const std::vector<std::vector<double>>& columns,
                        const std::vector<std::string>& names) {
  assert(names.size() == columns.size());
  // With asserts compiled out, the shorter length keeps the loop inside both vectors, and surplus
  // names or columns are dropped.
  const std::size_t count = std::min(names.size(), columns.size());
  for (std::size_t c = 0; c < count; ++c) table.set_amounts(names[c], columns[c]);
}

}  // namespace

void print_remainder(const std::vector<double>& assigned_total,
                     const std::vector<std::string>& column_names,
                     const std::string& destination_file_path) {
  assert(assigned_total.size() == column_names.size());
  // The remainder row of a table without award columns is no row at all: the file is its
  // header alone.
  const std::size_t count = std::min(assigned_total.size(), column_names.size());
  CsvTable table(count == 0 ? 0 : 1, 0);
  for (std::size_t c = 0; c < count; ++c) {
    // Views the single total in place as a column of one row.
    table.set_amounts(column_names[c], std::span<const double>(&assigned_total[c], 1));
  }
  table.write(in_folder(destination_file_path, "remainder.csv"));
}

// The names must already include those of the summary columns, which widening the amounts appends;
// otherwise those columns have no name to go under.
void print_result(const SolutionTable& data, const std::vector<std::string>& column_names,
                  const std::string& destination_file_path) {
  CsvTable table(data.rows, 1);
  add_amount_columns(table, data.columns, column_names);
  table.write(in_folder(destination_file_path, "result.csv"));
}

void print_eligibility(const std::vector<Award>& awards, std::size_t num_students,
                       const std::string& path, const std::string& name) {
  CsvTable table(num_students, 0);
  for (const Award& award : awards) {
    std::vector<bool> eligible(num_students, false);
    // A student beyond the end of the award's vector stays false: with 5 students and 3 entries,
    // the last two rows are false. Entries beyond the student count are ignored.
    const std::size_t known = std::min(num_students, award.candidates_bin.size());
    for (std::size_t i = 0; i < known; ++i) eligible[i] = award.candidates_bin[i] == 1;
    table.set_truths(award.name, std::move(eligible));
  }
  table.write(in_folder(path, name + ".csv"));
}

void print_eligibility(const std::vector<Award>& awards, const std::string& path,
                       const std::string& name) {
  // Every eligibility vector has one entry per student.
  std::size_t num_students = 0;
  // Without awards the count stays 0 and the table has no rows; a caller that knows the number of
  // students passes it to the other overload.
  for (const Award& award : awards) {
    num_students = std::max(num_students, award.candidates_bin.size());
  }
  print_eligibility(awards, num_students, path, name);
}

}  // namespace bursary
