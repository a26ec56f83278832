#pragma once

// The comparison of two published result sets, student by student and award by award.

#include <string>
#include <vector>

#include "model/money.h"
#include "report/result_tables.h"
#include "report/run_record.h"

namespace bursary {

/// One published result set as a comparison reads it: its run record, result.csv and
/// remainder.csv. Students are known by the run record's IDs (row k of result.csv is ID k).
struct ResultSet {
  std::string folder;
  RunRecord record;
  std::vector<std::string> award_names;      // result.csv's award columns, in file order
  std::vector<std::vector<double>> amounts;  // one column per award, one entry per student
  std::vector<double> totals;                // "Total Bursary"
  std::vector<double> remainder;             // one entry per award, from remainder.csv
};

/// Reads the result set in folder. Throws MissingFileError when run.json, result.csv or
/// remainder.csv is not there; ReadError when a result file is not the one the record describes
/// (its SHA-256 differs), when the files do not fit together, or when a student ID is empty or
/// repeats (students are matched by it).
ResultSet read_result_set(const std::string& folder);

/// The three result files of a read result set, with eligibilities.csv (whose digest is checked
/// as well). Throws as read_result_set.
ResultTables read_result_tables(const ResultSet& set);

/// Changes smaller than this (half a cent) count as none.
inline constexpr double change_tolerance = 0.005;

/// What became of one student between the two sets.
enum class StudentChange { gains, loses, unchanged, enters, leaves };

/// The word of a change as the files write it: "gains", "loses", "unchanged", "enters", "leaves".
const char* change_word(StudentChange change);

struct StudentComparison {
  std::string id;
  double before = 0;  // 0 for a student who enters
  double after = 0;   // 0 for a student who leaves
  StudentChange change = StudentChange::unchanged;
  std::vector<std::string> gained;  // awards received after but not before, in award order
  std::vector<std::string> lost;    // awards received before but not after
  bool below_target_after = false;
  bool below_floor_after = false;
};

struct AwardComparison {
  std::string name;
  double before = 0;  // handed out; 0 where the award is missing from that set
  double after = 0;
  double remainder_before = 0;
  double remainder_after = 0;
};

struct ComparisonSummary {
  long long gain = 0, lose = 0, unchanged = 0, enter = 0, leave = 0;
  double gained = 0;  // what the students who gain or enter gain together
  double lost = 0;    // what the students who lose or leave lose together
  /// The money that changed hands: the larger of gained and lost.
  double moved = 0;
  /// The award whose handed-out money fell most, and the one whose rose most (empty when none
  /// fell or rose by more than the tolerance).
  std::string from_award, to_award;
  double handed_out_before = 0, handed_out_after = 0;
  long long below_target_before = 0, below_target_after = 0;
  long long below_floor_before = 0, below_floor_after = 0;
};

struct Comparison {
  std::string id_column;
  /// The students of the second set in its order, then those who left, in the first set's order.
  std::vector<StudentComparison> students;
  /// The awards of the second set in its order, then those only the first set has.
  std::vector<AwardComparison> awards;
  ComparisonSummary summary;
};

/// Compares the result sets before and after, matching students by ID and awards by name.
Comparison compare(const ResultSet& before, const ResultSet& after);

// money_text (model/money.h) writes the amounts: "1,204.50".

/// The comparison in one line: "312 students gain, 95 lose, 1,598 are unchanged, 0 enter, 0 leave;
/// 1,204.50 moved from Merit to Hardship".
std::string summary_line(const Comparison& comparison);

/// The short text summary of standard output: the summary line, then the money handed out and
/// the students below their target and their floor, before and after.
std::string summary_text(const Comparison& comparison);

/// The per-student table as CSV: the ID column, "Before", "After", "Change", "Status", "Gained",
/// "Lost", "Below Target", "Below Floor".
std::string student_changes_csv(const Comparison& comparison);

/// The per-award table as CSV: "Award", "Before", "After", "Change", "Remainder Before",
/// "Remainder After".
std::string award_changes_csv(const Comparison& comparison);

/// The whole comparison as JSON text: "summary", "awards", "students".
std::string comparison_json(const Comparison& comparison, const std::string& before_folder,
                            const std::string& after_folder);

}  // namespace bursary
