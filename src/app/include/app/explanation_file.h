#pragma once

// The explanations of a run beside the students' own identification, and their CSV file.

#include <string>
#include <vector>

#include "io/table.h"
#include "report/explain.h"

namespace bursary {

/// The explanations of one completed run, with what finds a student and names an award.
struct RunExplanation {
  Explanations explanations;
  std::string id_column;                 // the name of the student file's first column
  std::vector<std::string> student_ids;  // its cells as written, in student order
  std::vector<std::string> warnings;     // the run's warnings (RunSummary::warnings)
  /// Whether the amounts are in whole cents; the explanation file then writes the difference of
  /// received and target rounded to the nearest cent (received is in whole cents already).
  bool cents = false;
  /// Per student: the group, the 0-based row of the basic-amount policy file that set its basic
  /// amount and floor (0 when no row selected it); empty when not known.
  std::vector<std::size_t> groups;
};

/// The explanations with the first column of the student table beside them (an empty name and
/// empty cells when the table has no column).
RunExplanation with_student_ids(Explanations explanations, const Table& student_info);

/// The column names of the explanation file after the label column: the identification column's
/// name, then "Basic Amount", "Group Floor", "Target", "Received", "Difference", "Standing",
/// "Awards Held", "Reason", and the student's basic-amount group: "Group" (its policy row,
/// counted from 1), "Group Basic Amount" and "Floor Reason" (why the group floor is what it is);
/// one of these that equals the identification column's name is followed by " (explanation)".
std::vector<std::string> explanation_columns(const RunExplanation& run);

/// The names of the awards a student holds, joined by "; ".
std::string awards_held_text(const RunExplanation& run, std::size_t student);

/// The whole text of the explanation file: one line per student labelled 1 to n as in
/// result.csv, cells by the result files' rules (amounts in the shortest exact digits, cells
/// quoted only where needed). A text cell that a spreadsheet would run as a formula (leading "=",
/// "+", "-", "@", tab or carriage return, and not a number) starts with an apostrophe.
std::string explanation_text(const RunExplanation& run);

/// Writes the explanation file at path, replacing a file of that name only once the whole file is
/// written. Throws WriteError naming the path.
void print_explanations(const RunExplanation& run, const std::string& path);

}  // namespace bursary
