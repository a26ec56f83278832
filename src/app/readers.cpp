#include "app/readers.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "expr/query.h"
#include "model/money.h"

namespace bursary {
namespace {

constexpr const char* adjusted_excess_column = "Adjusted Excess";

// The name a user knows the file by: the last component of its path.
std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Rows in messages count from 1 below the header, as a user counts the students or policies.
std::string data_row(std::size_t row) { return "data row " + std::to_string(row + 1); }

// Reads a whole input file; a failure of the file itself says which of the three files it was.
Table read_input(const std::string& path, const char* role) {
  try {
    return read_table(path);
  } catch (BursaryError& e) {
    e.add_context(role);
    throw;
  }
}

// The first row of a column that is not a number column whose cell is not a number: what the
// user has to mend. A cell written 1 in a text column holds a text, yet is not the culprit.
std::size_t first_non_number_row(const Column& column) {
  assert(column.kind() != ColumnKind::number);
  for (std::size_t row = 0; row < column.size(); ++row)
    if (!column.missing(row) && !reads_as_number(column.text(row))) return row;
  assert(false && "a column with only numbers is a number column");
  return 0;
}

const char* kind_plural(ColumnKind kind) {
  return kind == ColumnKind::truth ? "truth values" : "texts";
}

// The value of a policy cell that must be a number. A column of another kind fails on every row,
// a missing cell included, so that the first row already shows the fault of the column; the
// message names the column's first cell that is not a number, which is what needs mending.
double number_argument(const Column& column, std::size_t row) {
  if (column.kind() == ColumnKind::number) return column.numbers()[row];
  const std::size_t shown = first_non_number_row(column);
  throw ValueError("Column \"" + column.name() + "\" holds " + kind_plural(column.kind()) +
                   " where numbers are needed: '" + std::string(column.text(shown)) + "' in " +
                   data_row(shown));
}

// Only the truth value false and the number 0 make a pool; texts and missing cells make a
// discrete award.
bool discrete_argument(const Column& column, std::size_t row) {
  switch (column.kind()) {
    case ColumnKind::truth:
      return column.missing(row) || column.truths()[row] != 0;
    case ColumnKind::number:
      return column.numbers()[row] != 0;  // NaN, a missing cell, differs from 0
    case ColumnKind::text:
      return true;
  }
  return true;
}

// Handles every data row in file order; a failure of a row keeps its type and message and gains
// the file and the row as its context.
template <typename HandleRow>
void for_each_row(const Table& table, const std::string& label, HandleRow&& handle_row) {
  for (std::size_t row = 0; row < table.row_count(); ++row) {
    try {
      handle_row(row);
    } catch (BursaryError& e) {
      e.add_context(label + ", " + data_row(row));
      throw;
    }
  }
}

// A policy file without data rows still needs its columns: they are looked up in the order a
// row would look them up, so the first one missing is reported as for the first row.
void require_columns(const Table& table, const std::string& label,
                     std::initializer_list<const char*> names) {
  if (table.row_count() != 0) return;
  try {
    for (const char* name : names) table.column(name);
  } catch (BursaryError& e) {
    e.add_context(label);
    throw;
  }
}

// "data row 1", "data rows 1 and 4", "data rows 1, 2 and 4".
std::string data_rows(const std::vector<std::size_t>& rows) {
  if (rows.size() == 1) return data_row(rows[0]);
  std::string text = "data rows ";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += i + 1 == rows.size() ? " and " : ", ";
    text += std::to_string(rows[i] + 1);
  }
  return text;
}

// Every award needs a name of its own: the model and the result files key their columns by
// name, so a repeated name, or the name of a summary column of result.csv, would hide an
// award's money. The first row whose name clashes is reported, with every row of that name.
void check_award_names(const std::vector<Award>& awards, const std::string& label) {
  static const std::set<std::string> summary_names = {"Total Bursary", "Adjusted Excess",
                                                      "Adjusted Excess after scholarships"};
  std::map<std::string, std::size_t> first_row;
  for (std::size_t row = 0; row < awards.size(); ++row) {
    const std::string& name = awards[row].name;
    std::optional<ValidationError> clash;
    if (summary_names.count(name) != 0) {
      clash.emplace("Award name \"" + shortened(name) + "\" of " + data_row(row) +
                    " is the name of a summary column of result.csv");
    } else if (const auto seen = first_row.find(name); seen != first_row.end()) {
      std::vector<std::size_t> rows;
      for (std::size_t other = 0; other < awards.size(); ++other)
        if (awards[other].name == name) rows.push_back(other);
      clash.emplace("Award name \"" + shortened(name) + "\" is used by " + data_rows(rows));
    }
    if (clash) {
      clash->add_context(label);
      throw *clash;
    }
    first_row.emplace(name, row);
  }
}

// Rules of a policy row beyond the record's own, each mending money that would otherwise appear
// or vanish: a negative holdback creates money, a negative cap leaves a pool without a solution,
// and an amount beyond largest_amount is more than a double carries to the cent. A not-a-number
// holdback passes, as the record's rules let it.
void check_policy_money(double total, double granularity, double holdback, double cap) {
  if (holdback < 0)
    throw ValidationError("Holdback cannot be negative (" + number_text(holdback) +
                          "): it would add money that the award does not have");
  if (cap < 0) throw ValidationError("Cap cannot be negative (" + number_text(cap) + ")");
  check_amount_size("Total", total);
  check_amount_size("Portion size", granularity);
  check_amount_size("Holdback", holdback);
  check_amount_size("Cap", cap);
}

// An amount as the messages show it: digits grouped by commas and two decimals ("6,000.00").
std::string amount_text(double value) {
  return std::isfinite(value) ? money_text(value) : number_text(value);
}

// What an award's broken rule is about, with its name and the amounts that break it, so that
// the user can mend the row without looking the figures up. A blank cell is NaN and breaks
// every rule that compares it.
std::string broken_rule_facts(const std::string& award, bool discrete, double total,
                              double portion_size, double cap) {
  const std::string named = "\"" + award + "\"";
  auto blank = [&](const char* what, double value) {
    return std::isnan(value) ? named + " has a blank " + what : std::string();
  };
  if (!(portion_size >= 0)) {
    if (std::isnan(portion_size)) return blank("portion size", portion_size);
    return "portion size " + amount_text(portion_size) + " of " + named;
  }
  if (!(portion_size == 0 || discrete))
    return named + " is a pool but has the portion size " + amount_text(portion_size);
  if (!(portion_size != 0 || !discrete))
    return named + " is discrete but has the portion size " + amount_text(portion_size);
  if (std::isnan(total)) return blank("total", total);
  if (!(portion_size <= total))
    return "portion size " + amount_text(portion_size) + " of " + named +
           " is greater than its total " + amount_text(total);
  if (std::isnan(cap)) return blank("cap", cap);
  if (!(cap <= total))
    return "cap " + amount_text(cap) + " of " + named + " is greater than its total " +
           amount_text(total);
  return "award " + named + ", total " + amount_text(total);
}

}  // namespace

const std::vector<double>& AdjustedExcess::numbers() const {
  if (is_number_column) return values;
  const std::string file = source.empty() ? "" : " " + source;
  throw ValueError("The column \"" + std::string(adjusted_excess_column) +
                   "\" of the student file" + file + " holds a value that is not a number: '" +
                   first_non_number + "' for student " + std::to_string(first_non_number_row + 1) +
                   " (" + data_row(first_non_number_row) + ")");
}

StudentFile process_student_info(const std::string& student_info_file_path) {
  StudentFile file;
  file.student_info = read_input(student_info_file_path, "student file");
  const Table& table = file.student_info;
  AdjustedExcess& excess = file.adjusted_excess;
  excess.source = file_name(student_info_file_path);
  excess.count = table.row_count();

  const Column* column = table.find_column(adjusted_excess_column);
  if (column == nullptr) {
    MissingColumnError error(adjusted_excess_column);
    error.add_context("student file " + excess.source);
    throw error;
  }
  if (column->kind() == ColumnKind::number) {
    excess.values = column->numbers();
    for (std::size_t row = 0; row < excess.values.size(); ++row) {
      try {
        check_amount_size("Adjusted Excess", excess.values[row]);
      } catch (BursaryError& e) {
        e.add_context("student file " + excess.source + ", " + data_row(row));
        throw;
      }
    }
  } else {
    // Kept as found: the values fail only where they are first used as numbers.
    excess.is_number_column = false;
    excess.first_non_number_row = first_non_number_row(*column);
    excess.first_non_number = std::string(column->text(excess.first_non_number_row));
  }
  return file;
}

std::vector<std::size_t> query_students(const CellValue& query, const Table& student_info) {
  if (query.missing)
    throw ExpressionError("The query cell is empty; write all or a selection expression");
  if (query.kind != ColumnKind::text) {
    // The whole "query" column reads as numbers or truth values, so no cell of it is a text.
    const char* what = query.kind == ColumnKind::number ? "a number" : "a truth value";
    throw ExpressionError("The query cell holds " + std::string(what) + " ('" +
                          std::string(query.text) +
                          "'), not a selection expression; write all or a condition such as "
                          "GPA > 3");
  }
  std::vector<std::size_t> selected;
  if (query.text == "all") {
    // Exactly these three small letters; nothing is evaluated.
    selected.reserve(student_info.row_count());
    for (std::size_t i = 0; i < student_info.row_count(); ++i) selected.push_back(i);
    return selected;
  }
  const std::vector<std::uint8_t> flags = evaluate_selection(query.text, student_info);
  assert(flags.size() == student_info.row_count());
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i] != 0) selected.push_back(i);
  return selected;
}

std::vector<Award> create_awards(const std::string& awards_info_file_path,
                                 const Table& student_info) {
  const Table table = read_input(awards_info_file_path, "award policy file");
  const std::string label = "award policy file " + file_name(awards_info_file_path);
  require_columns(table, label,
                  {"query", "name", "total", "discrete", "granularity", "holdback", "cap"});
  std::vector<Award> awards;
  awards.reserve(table.row_count());
  for_each_row(table, label, [&](std::size_t row) {
    EligibleStudents eligible(query_students(table.column("query").cell(row), student_info),
                              student_info.row_count());

    // Every column is looked up before any cell is converted, so a missing column is reported
    // ahead of a cell of the wrong kind.
    const Column& name = table.column("name");
    const Column& total = table.column("total");
    const Column& discrete = table.column("discrete");
    const Column& granularity = table.column("granularity");
    const Column& holdback = table.column("holdback");
    const Column& cap = table.column("cap");

    const double total_value = number_argument(total, row);
    const double granularity_value = number_argument(granularity, row);
    const double holdback_value = number_argument(holdback, row);
    const double cap_value = number_argument(cap, row);
    // The texts as written carry the exact decimals to the portion count.
    const AmountTexts texts{total.text(row), granularity.text(row), holdback.text(row),
                            cap.text(row)};
    const bool is_discrete = discrete_argument(discrete, row);
    try {
      awards.emplace_back(std::string(name.text(row)), std::move(eligible), total_value,
                          is_discrete, granularity_value, holdback_value, cap_value, texts);
    } catch (const ValidationError& broken) {
      throw ValidationError(std::string(broken.what()) + ": " +
                            broken_rule_facts(std::string(name.text(row)), is_discrete, total_value,
                                              granularity_value, cap_value));
    }
    // After the record's own rules, which a row breaking both reports first.
    check_policy_money(total_value, granularity_value, holdback_value, cap_value);
  });
  check_award_names(awards, label);
  return awards;
}

BasicAmounts create_basic_amounts(const std::string& basic_amounts_info,
                                  const Table& student_info) {
  const Table table = read_input(basic_amounts_info, "basic-amount policy file");
  const std::string label = "basic-amount policy file " + file_name(basic_amounts_info);
  const std::size_t students = student_info.row_count();
  BasicAmounts result;
  result.basic_amounts.assign(students, 0.0);
  result.category_idx.assign(students, 0);
  result.num_categories = table.row_count();  // rows that select nobody count as well
  require_columns(table, label, {"query", "amount"});
  for_each_row(table, label, [&](std::size_t row) {
    const std::vector<std::size_t> selected =
        query_students(table.column("query").cell(row), student_info);
    // The amount is converted on every row, so an amount column of texts fails even on a row
    // that selects nobody.
    const double amount = number_argument(table.column("amount"), row);
    check_amount_size("Basic amount", amount);
    for (const std::size_t index : selected) {
      // A later row overwrites: amount and category come from the last selecting row.
      result.basic_amounts[index] = amount;
      result.category_idx[index] = row;
    }
  });
  return result;
}

}  // namespace bursary
