/*
 * Reads two published result sets back from their folders, works out what changed between them for
 * students and awards, and renders the outcome as text, CSV and JSON. read_result_set loads a
 * folder through its run record and refuses files whose digest no longer matches; compare takes
 * two such sets and fills one Comparison, which the output functions only read. Students are
 * paired by ID and awards by name, so neither rows nor columns have to stand in the same order in
 * both sets. A single tolerance, change_tolerance, decides what counts as a change, as an amount
 * received and as a missed goal.
 */
#include "report/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/errors.h"
#include "io/csv_writer.h"
#include "io/table.h"
#include "report/sha256.h"

namespace bursary {
namespace {

// Checks that the result file `name` in folder is the one the record describes.
std::string checked_result_file(const ResultSet& set, const std::string& name) {
  const std::string path = set.folder + "/" + name;
  // A missing file gets its own error before the record is searched or a digest is taken.
  if (!std::filesystem::exists(path)) throw MissingFileError(path);
  const auto recorded = std::find_if(set.record.outputs.begin(), set.record.outputs.end(),
                                     [&](const RecordedFile& file) { return file.path == name; });
  if (recorded == set.record.outputs.end())
    throw ReadError("The run record of \"" + set.folder + "\" does not describe " + name);
  if (file_digest(path).sha256 != recorded->sha256)
    throw ReadError(name + " in \"" + set.folder +
                    "\" is not the file its run record describes (its SHA-256 differs); a "
                    "comparison reads only result sets as a run published them");
  return path;
}

// Students are matched by ID, so every ID must be present and unique.
void check_ids(const ResultSet& set) {
  const RunRecord& record = set.record;
  const std::string column = "\"" + record.id_column + "\"";
  // Remembers the row where each ID was first seen, so that a repeat can be reported with both
  // rows. Messages count rows from 1: indexes 0 and 4 read as rows 1 and 5.
  std::unordered_map<std::string, std::size_t> first_row;
  for (std::size_t i = 0; i < record.student_ids.size(); ++i) {
    const std::string& id = record.student_ids[i];
    if (id.empty())
      throw ReadError("The student in row " + std::to_string(i + 1) + " of " + set.folder +
                      " has no ID: the comparison matches students by the student file's first "
                      "column (" +
                      column + "), which must be filled in for every student");
    const auto [at, added] = first_row.emplace(id, i);
    // A failed emplace leaves the first entry in place, so at->second is the earlier row.
    if (!added)
      throw ReadError("The student ID \"" + id + "\" repeats in " + set.folder + " (rows " +
                      std::to_string(at->second + 1) + " and " + std::to_string(i + 1) +
                      "): the comparison matches students by the student file's first column (" +
                      column + "), which must be unique");
  }
}

// An amount of exactly the tolerance is not received, and neither is one that is not a number,
// since the comparison is then false.
bool received(double amount) { return amount > change_tolerance; }

// The finite test matters for a goal of infinity, which any finite total would otherwise miss. A
// total within the tolerance of its goal counts as reaching it.
bool is_below(double total, double goal) {
  return std::isfinite(goal) && total < goal - change_tolerance;
}

// The award number is a position in this set's own award_names; the same award can have another
// number in the other set.
double handed_out_by(const ResultSet& set, std::size_t award) {
  double sum = 0;
  for (const double amount : set.amounts[award]) sum += amount;
  return sum;
}

// The position of each award name of a set.
std::unordered_map<std::string, std::size_t> award_positions(const ResultSet& set) {
  // If a name repeats, emplace keeps its first position and ignores the later ones.
  std::unordered_map<std::string, std::size_t> positions;
  for (std::size_t a = 0; a < set.award_names.size(); ++a) positions.emplace(set.award_names[a], a);
  return positions;
}

// Adds to the counters it is given and does not reset them. A student row past the end of the
// recorded targets or floors is not counted for that goal, so a record without floors adds nothing
// to below_floor.
void count_below(const ResultSet& set, long long& below_target, long long& below_floor) {
  for (std::size_t i = 0; i < set.totals.size(); ++i) {
    if (i < set.record.targets.size() && is_below(set.totals[i], set.record.targets[i]))
      ++below_target;
    if (i < set.record.floors.size() && is_below(set.totals[i], set.record.floors[i]))
      ++below_floor;
  }
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : "; ") + name;
  return text;
}

std::string amount_cell(double value) { return format_amount(value); }

// Groups digits by threes from the right: a comma goes in wherever the digits still to come are a
// multiple of three. For 1234567 that is before index 1 (6 left) and index 4 (3 left), giving
// 1,234,567. The test k > 0 keeps 123456 from starting with a comma.
std::string count_text(long long count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) text += ',';
    text += digits[k];
  }
  return text;
}

}  // namespace

// The record is read first because the two CSV files are checked against its digests and its
// number of students. IDs come from the record but amounts from result.csv, so row i must mean the
// same student in both. A failed check throws, so no partly filled set is returned.
ResultSet read_result_set(const std::string& folder) {
  ResultSet set;
  set.folder = folder;
  set.record = read_run_record(folder);
  const Table result = read_table(checked_result_file(set, "result.csv"));
  const Table remainder = read_table(checked_result_file(set, "remainder.csv"));
  const std::size_t n = set.record.student_ids.size();
  // Four columns are the least possible: the label and the three summary columns, with no award at
  // all.
  if (result.column_count() < 4 || result.row_count() != n)
    throw ReadError("result.csv in \"" + folder + "\" does not fit its run record (" +
                    std::to_string(result.row_count()) + " rows for " + std::to_string(n) +
                    " students)");
  auto numbers = [&](const Column& column) {
    std::vector<double> values = column.numbers();
    // Padding to n also lets later code index each of these columns by student row without a
    // check.
    values.resize(n, 0.0);  // a column read as text holds no amounts
    return values;
  };
  // After the label column come the award columns, then the three summary columns.
  for (std::size_t c = 1; c + 3 < result.column_count(); ++c) {
    // The bound c + 3 keeps the summary out: with 6 columns, c takes the values 1 and 2, and
    // columns 3, 4 and 5 are left.
    set.award_names.push_back(result.column_at(c).name());
    set.amounts.push_back(numbers(result.column_at(c)));
  }
  set.totals = numbers(result.column("Total Bursary"));
  for (const std::string& name : set.award_names) {
    const Column* column = remainder.find_column(name);
    // An award without a usable figure in a one-row remainder table gets 0, so that remainder
    // keeps one entry per award name, at the same position.
    set.remainder.push_back(column != nullptr && remainder.row_count() == 1 &&
                                    !column->numbers().empty()
                                ? column->numbers()[0]
                                : 0.0);
  }
  // compare relies on this check: with repeated IDs, its lookup by ID could not pair the rows one
  // to one.
  check_ids(set);
  return set;
}

// Goes back to the files for what a ResultSet does not keep, and checks each digest again when it
// does. Unlike set.amounts, result_columns includes the summary columns too; only the label column
// is skipped. The remainder is taken from the set that was already read.
ResultTables read_result_tables(const ResultSet& set) {
  ResultTables tables;
  const Table result = read_table(checked_result_file(set, "result.csv"));
  for (std::size_t c = 1; c < result.column_count(); ++c) {
    tables.result_names.push_back(result.column_at(c).name());
    std::vector<double> values = result.column_at(c).numbers();
    values.resize(result.row_count(), 0.0);
    tables.result_columns.push_back(std::move(values));
  }
  tables.remainder_names = set.award_names;
  tables.remainder = set.remainder;
  const Table eligibilities = read_table(checked_result_file(set, "eligibilities.csv"));
  for (std::size_t c = 1; c < eligibilities.column_count(); ++c) {
    const Column& column = eligibilities.column_at(c);
    tables.eligibility_names.push_back(column.name());
    // Everyone starts as not eligible and only the truth values present are copied over, so a
    // column without truth values makes no student eligible.
    std::vector<bool> eligible(eligibilities.row_count(), false);
    for (std::size_t i = 0; i < column.truths().size(); ++i) eligible[i] = column.truths()[i] != 0;
    tables.eligibility.push_back(std::move(eligible));
  }
  return tables;
}

const char* change_word(StudentChange change) {
  switch (change) {
    case StudentChange::gains:
      return "gains";
    case StudentChange::loses:
      return "loses";
    case StudentChange::unchanged:
      return "unchanged";
    case StudentChange::enters:
      return "enters";
    case StudentChange::leaves:
      return "leaves";
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler that warns
  // about switches can point out a new enumerator that has no word here.
  return "";
}

// Lists the students of the second set in their own order, then those found only in the first, and
// orders the awards the same way. Both sets need unique IDs, which read_result_set ensures. The
// summary is built up along the way, so each student and each award must pass through here exactly
// once.
Comparison compare(const ResultSet& before, const ResultSet& after) {
  Comparison out;
  out.id_column = after.record.id_column;
  ComparisonSummary& summary = out.summary;
  const auto before_awards = award_positions(before);
  const auto after_awards = award_positions(after);
  std::unordered_map<std::string, std::size_t> before_row;
  for (std::size_t i = 0; i < before.record.student_ids.size(); ++i)
    before_row.emplace(before.record.student_ids[i], i);

  // One student's awards held in a set, by name, in the order of the second set's awards.
  auto holds = [](const ResultSet& set, std::size_t award, std::size_t student) {
    return received(set.amounts[award][student]);
  };
  // The second set's awards come first, then those only the first set has. With A, C after and B,
  // A before, the order is A, C, B.
  std::vector<std::string> award_order = after.award_names;
  for (const std::string& name : before.award_names)
    if (!after_awards.contains(name)) award_order.push_back(name);

  // Marks the rows of the first set that found a partner; the rows left unmarked are the students
  // who leave.
  std::vector<bool> matched(before.record.student_ids.size(), false);
  // The pointers carry row numbers, b into the first set and a into the second, and null means
  // that the student is not in that set.
  auto add_student = [&](const std::string& id, const std::size_t* b, const std::size_t* a) {
    StudentComparison s;
    s.id = id;
    if (b != nullptr) s.before = before.totals[*b];
    if (a != nullptr) s.after = after.totals[*a];
    for (const std::string& name : award_order) {
      const auto in_before = before_awards.find(name), in_after = after_awards.find(name);
      const bool had =
          b != nullptr && in_before != before_awards.end() && holds(before, in_before->second, *b);
      const bool has =
          a != nullptr && in_after != after_awards.end() && holds(after, in_after->second, *a);
      // Gained and lost awards go by holding alone, not by size: an award held in both sets
      // appears in neither list even if its amount changed. A student can therefore lose money
      // overall and still have gained an award.
      if (has && !had) s.gained.push_back(name);
      if (had && !has) s.lost.push_back(name);
    }
    const double change = s.after - s.before;
    // Absence is tested before the amount, so a student who enters with 500 is counted under enter
    // and not under gain. The 500 still goes into summary.gained below.
    if (b == nullptr) {
      s.change = StudentChange::enters;
      ++summary.enter;
    } else if (a == nullptr) {
      s.change = StudentChange::leaves;
      ++summary.leave;
    } else if (change > change_tolerance) {
      s.change = StudentChange::gains;
      ++summary.gain;
    } else if (change < -change_tolerance) {
      s.change = StudentChange::loses;
      ++summary.lose;
    } else {
      ++summary.unchanged;
    }
    // Differences within the tolerance are left out, so rounding noise from many students does not
    // add up to moved money. A fall from 300 to 250 gives a change of -50, and subtracting it
    // raises lost by 50.
    if (change > change_tolerance) summary.gained += change;
    if (change < -change_tolerance) summary.lost -= change;
    // Both flags are judged against the second set's own goals, so they are not worked out for a
    // student who leaves.
    if (a != nullptr) {
      s.below_target_after =
          *a < after.record.targets.size() && is_below(s.after, after.record.targets[*a]);
      s.below_floor_after =
          *a < after.record.floors.size() && is_below(s.after, after.record.floors[*a]);
    }
    out.students.push_back(std::move(s));
  };
  for (std::size_t i = 0; i < after.record.student_ids.size(); ++i) {
    const std::string& id = after.record.student_ids[i];
    const auto found = before_row.find(id);
    if (found != before_row.end()) matched[found->second] = true;
    // The pointer into before_row stays valid because the map is not changed after it has been
    // filled.
    add_student(id, found == before_row.end() ? nullptr : &found->second, &i);
  }
  for (std::size_t i = 0; i < matched.size(); ++i)
    if (!matched[i]) add_student(before.record.student_ids[i], &i, nullptr);
  // Takes the larger side and not the sum, which would count money passing from one student to
  // another twice. With 900 gained and 700 lost, 900 moved.
  summary.moved = std::max(summary.gained, summary.lost);

  // Starting at the tolerance means that an award must fall or rise by more than that to be named.
  // If none does, the name is never set here. Ties keep the earlier award, since only a strictly
  // larger change replaces it.
  double most_fallen = -change_tolerance, most_risen = change_tolerance;
  for (const std::string& name : award_order) {
    AwardComparison award;
    award.name = name;
    if (const auto b = before_awards.find(name); b != before_awards.end()) {
      award.before = handed_out_by(before, b->second);
      award.remainder_before = before.remainder[b->second];
    }
    if (const auto a = after_awards.find(name); a != after_awards.end()) {
      award.after = handed_out_by(after, a->second);
      award.remainder_after = after.remainder[a->second];
    }
    const double change = award.after - award.before;
    if (change < most_fallen) {
      most_fallen = change;
      summary.from_award = name;
    }
    if (change > most_risen) {
      most_risen = change;
      summary.to_award = name;
    }
    summary.handed_out_before += award.before;
    summary.handed_out_after += award.after;
    out.awards.push_back(std::move(award));
  }
  // Each set is measured against the goals in its own record and over all its students, so those
  // who leave still count before and those who enter count after.
  count_below(before, summary.below_target_before, summary.below_floor_before);
  count_below(after, summary.below_target_after, summary.below_floor_after);
  return out;
}

// The parts with "from" and "to" are independent: either is dropped when no award fell or rose by
// more than the tolerance. Only the first count switches between singular and plural.
std::string summary_line(const Comparison& comparison) {
  const ComparisonSummary& s = comparison.summary;
  std::string line = count_text(s.gain) + (s.gain == 1 ? " student gains, " : " students gain, ") +
                     count_text(s.lose) + " lose, " + count_text(s.unchanged) + " are unchanged, " +
                     count_text(s.enter) + " enter, " + count_text(s.leave) + " leave; " +
                     money_text(s.moved) + " moved";
  if (!s.from_award.empty()) line += " from " + s.from_award;
  if (!s.to_award.empty()) line += " to " + s.to_award;
  return line;
}

std::string summary_text(const Comparison& comparison) {
  const ComparisonSummary& s = comparison.summary;
  return summary_line(comparison) + "\nhanded out: " + money_text(s.handed_out_before) +
         " before, " + money_text(s.handed_out_after) +
         " after\nbelow their target: " + count_text(s.below_target_before) + " before, " +
         count_text(s.below_target_after) +
         " after\nbelow their floor: " + count_text(s.below_floor_before) + " before, " +
         count_text(s.below_floor_after) + " after\n";
}

// The cells must follow the order of the header, which is written as one fixed string after the ID
// column's own name. IDs and award names are free text and go through append_cell; amounts and
// fixed words are appended directly.
std::string student_changes_csv(const Comparison& comparison) {
  std::string text;
  append_cell(text, comparison.id_column);
  text += ",Before,After,Change,Status,Gained,Lost,Below Target,Below Floor\n";
  for (const StudentComparison& s : comparison.students) {
    append_cell(text, s.id);
    text += "," + amount_cell(s.before) + "," + amount_cell(s.after) + "," +
            amount_cell(s.after - s.before) + "," + change_word(s.change) + ",";
    // Joining makes one cell out of a whole list, so the number of columns does not depend on how
    // many awards changed.
    append_cell(text, joined(s.gained));
    text += ",";
    append_cell(text, joined(s.lost));
    text += std::string(",") + (s.below_target_after ? "True" : "False") + "," +
            (s.below_floor_after ? "True" : "False") + "\n";
  }
  return text;
}

// Rows keep the order that compare gave the awards: those of the second set first, then the
// dropped ones.
std::string award_changes_csv(const Comparison& comparison) {
  std::string text = "Award,Before,After,Change,Remainder Before,Remainder After\n";
  for (const AwardComparison& a : comparison.awards) {
    append_cell(text, a.name);
    text += "," + amount_cell(a.before) + "," + amount_cell(a.after) + "," +
            amount_cell(a.after - a.before) + "," + amount_cell(a.remainder_before) + "," +
            amount_cell(a.remainder_after) + "\n";
  }
  return text;
}

// Carries the same comparison as the two CSV texts, but amounts stay plain numbers without going
// through format_amount, and gained and lost stay arrays instead of joined text.
std::string comparison_json(const Comparison& comparison, const std::string& before_folder,
                            const std::string& after_folder) {
  using nlohmann::json;
  const ComparisonSummary& s = comparison.summary;
  json awards = json::array();
  for (const AwardComparison& a : comparison.awards)
    awards.push_back({{"name", a.name},
                      {"before", a.before},
                      {"after", a.after},
                      {"change", a.after - a.before},
                      {"remainder_before", a.remainder_before},
                      {"remainder_after", a.remainder_after}});
  json students = json::array();
  for (const StudentComparison& st : comparison.students)
    students.push_back({{"id", st.id},
                        {"before", st.before},
                        {"after", st.after},
                        {"change", st.after - st.before},
                        {"status", change_word(st.change)},
                        {"gained", st.gained},
                        {"lost", st.lost},
                        {"below_target", st.below_target_after},
                        {"below_floor", st.below_floor_after}});
  // The library reads a braced list of pairs that each start with a string as an object. Its
  // default object type sorts keys, so the output is in alphabetical order and not in the order
  // written here.
  const json document = {{"format", 1},
                         {"before", before_folder},
                         {"after", after_folder},
                         {"id_column", comparison.id_column},
                         {"summary",
                          {{"line", summary_line(comparison)},
                           {"gain", s.gain},
                           {"lose", s.lose},
                           {"unchanged", s.unchanged},
                           {"enter", s.enter},
                           {"leave", s.leave},
                           {"gained", s.gained},
                           {"lost", s.lost},
                           {"moved", s.moved},
                           {"from_award", s.from_award},
                           {"to_award", s.to_award},
                           {"handed_out_before", s.handed_out_before},
                           {"handed_out_after", s.handed_out_after},
                           {"below_target_before", s.below_target_before},
                           {"below_target_after", s.below_target_after},
                           {"below_floor_before", s.below_floor_before},
                           {"below_floor_after", s.below_floor_after}}},
                         {"awards", awards},
                         {"students", students}};
  // dump writes a number that is not finite as null, and throws if a name or ID is not valid
  // UTF-8.
  return document.dump(2) + "\n";
}

}  // namespace bursary
