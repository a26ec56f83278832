#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/table.h"
#include "model/award.h"

namespace bursary {

/// The "Adjusted Excess" column of the student file, one value per student. A column that is not
/// a number column keeps its texts, so that the first use of the values as numbers fails.
struct AdjustedExcess {
  std::vector<double> values;  // NaN where a cell is missing; empty when not a number column
  bool is_number_column = true;
  std::string first_non_number;  // the first cell that is not a number, when not a number column
  std::size_t first_non_number_row = 0;  // its data row, counted from 0
  std::size_t count = 0;                 // number of students
  std::string source;                    // the student file's name, for messages ("students.csv")

  /// The values as numbers; throws ValueError naming the first text when the column holds texts.
  const std::vector<double>& numbers() const;
};

/// The student file: the student table and the adjusted excess.
struct StudentFile {
  Table student_info;
  AdjustedExcess adjusted_excess;
};

/// Reads the student file. Throws MissingFileError, ReadError, and MissingColumnError carrying
/// "Adjusted Excess" when the header has no such column; context names the student file.
StudentFile process_student_info(const std::string& student_info_file_path);

/// The ascending indices of the students a policy row's "query" cell selects: every student for
/// the exact text "all", else those for whom the selection expression is true. Throws
/// ExpressionError for a bad expression or a query cell that is missing or not a text.
std::vector<std::size_t> query_students(const CellValue& query, const Table& student_info);

/// Reads the award policy file into the award list, one validated Award per data row in row
/// order. Throws MissingFileError, ReadError, MissingColumnError (noticed while the first data
/// row is handled, after its selection), ExpressionError, ValidationError, ArithmeticError and
/// ValueError (a number column holding texts or truth values); context names the file and the
/// data row, counted from 1 below the header ("award policy file awards.csv, data row 1").
/// A file without data rows still needs the seven columns. Once every row is built, a name
/// used by two awards, or a summary column's name of result.csv, is a ValidationError naming
/// the award and its rows ('Award name "Merit" is used by data rows 1 and 4').
std::vector<Award> create_awards(const std::string& awards_info_file_path,
                                 const Table& student_info);

/// The basic-amount policy read per student: amount and category from the last selecting row.
struct BasicAmounts {
  /// Per student: the amount it should receive at least; the feasibility pass aims at these.
  std::vector<double> basic_amounts;
  /// Per student: its category, the 0-based number of the last row that selected it (0 when
  /// none did).
  std::vector<std::size_t> category_idx;
  /// The number of rows, also of those that select nobody.
  std::size_t num_categories = 0;
};

/// Reads the basic-amount policy file. Throws MissingFileError, ReadError, MissingColumnError
/// ("query", then "amount" after the first row's selection), ExpressionError and ValueError (an
/// "amount" column that is not a number column, on every row); context as for create_awards.
/// A file without data rows still needs both columns.
BasicAmounts create_basic_amounts(const std::string& basic_amounts_info, const Table& student_info);

}  // namespace bursary
