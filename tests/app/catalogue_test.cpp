// The catalogue of bad and awkward inputs, run through bursary-cli as a user would run it. Every
// case states its exit status and the one line that the program prints on the standard error
// stream; a run that fails must leave the output folder exactly as it found it, and a run that
// completes must leave the three result files (and, where the case says so, their exact text).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testing::HasSubstr;

#include "support/files.h"

namespace {

// The build passes BURSARY_TEST_DATA as a string macro. The folder holds the sound base files and
// a few faulty ones; place() copies from it, while the last test hands its files to the program
// directly.
const fs::path data_dir = fs::path(BURSARY_TEST_DATA) / "catalogue";

using bursary::test::read_file;

using bursary::test::write_file;

// Where one of the three input files comes from.
enum class From { fixture, text, missing, folder, unreadable, unreadable_device };

// How value is read depends on from: a file name under data_dir for fixture, the bytes to write
// for text and unreadable. The other kinds leave it empty, and place() does not look at it.
struct Input {
  From from = From::fixture;
  std::string value;  // the fixture's name, or the file's bytes
};

Input fixture(std::string name) { return {From::fixture, std::move(name)}; }
Input text(std::string bytes) { return {From::text, std::move(bytes)}; }
Input missing() { return {From::missing, {}}; }
Input folder() { return {From::folder, {}}; }
// The bytes matter little, since place() writes them first and then takes away all permissions.
// The file exists and has content, so the failure comes from opening it and not from an empty or
// missing file.
Input unreadable() { return {From::unreadable, "Adjusted Excess\n-1\n"}; }
// Carries no name, because place() answers with /proc/self/mem. That path exists and can be opened
// by the process it belongs to, but a read from its start hits an unmapped address and fails,
// which tests a read error after a successful open.
Input unreadable_device() { return {From::unreadable_device, {}}; }

// A default Case is the sound base triple run to completion: three fixtures, status 0, no message.
// The helpers below change what a case needs, so a case that sets nothing else still has valid
// inputs in the other places.
struct Case {
  // Serves as the test's name and as part of its scratch folder's name, so it must be unique in
  // the catalogue and hold only letters, digits and underscores.
  std::string label;
  Input students = fixture("students.csv");
  Input awards = fixture("awards.csv");
  Input basic = fixture("basic.csv");
  int status = 0;
  std::string message;  // part of the one line on stderr; empty for a completed run
  // Keyed by file name, with the whole expected text as the value. A result file left out here is
  // still checked for being there and for having been replaced, but not for its contents.
  std::map<std::string, std::string> files;  // exact result files, where the case fixes them
};

// The parameter is shown by its label alone: some cases carry megabytes of input.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

// The rows in the cases follow this column order. For example, "all,Pool,900,false,0,0,901" is a
// pool open to all with total 900, portion size 0, holdback 0 and cap 901.
const std::string award_header = "query,name,total,discrete,granularity,holdback,cap\n";

std::string awards_with(const std::string& rows) { return award_header + rows; }

// A case that differs from the sound base triple in one file.
Case with_status(std::string label, int status, std::string message) {
  Case c;
  c.label = std::move(label);
  c.status = status;
  c.message = std::move(message);
  return c;
}

// The message is looked for as a part of the error line, so it can be just the telling words. For
// a run that should complete, pass status 0 and an empty message, which the test then does not
// use.
Case on_students(std::string label, Input students, int status, std::string message) {
  Case c = with_status(std::move(label), status, std::move(message));
  c.students = std::move(students);
  return c;
}

Case on_awards(std::string label, Input awards, int status, std::string message) {
  Case c = with_status(std::move(label), status, std::move(message));
  c.awards = std::move(awards);
  return c;
}

Case on_basic(std::string label, Input basic, int status, std::string message) {
  Case c = with_status(std::move(label), status, std::move(message));
  c.basic = std::move(basic);
  return c;
}

// An award policy whose only row has every required column but one.
Case award_column_missing(const std::string& column) {
  // These cells together form a valid pool, so the column left out is the one thing wrong with the
  // file and the message must name it.
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"query", "all"},     {"name", "Pool"},  {"total", "900"}, {"discrete", "false"},
      {"granularity", "0"}, {"holdback", "0"}, {"cap", "0"}};
  // Header and row grow in step, so a skipped column drops its cell too and the rest stay aligned.
  // The comma goes in front of each piece but the first; testing for an empty string works because
  // no name or value here is empty. Without "query" the file reads "name,total,..." over
  // "Pool,900,...".
  std::string header, row;
  for (const auto& [name, value] : cells) {
    if (name == column) continue;
    header += (header.empty() ? "" : ",") + name;
    row += (row.empty() ? "" : ",") + value;
  }
  return on_awards("awards_without_" + column, text(header + "\n" + row + "\n"), 1,
                   "Input error: '" + column + "' (award policy file");
}

// Reserving the final size first lets the megabyte and 100,000-fold inputs be built without
// copying the growing string again and again.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The order of the cases carries no meaning, as each runs in its own folder. Status 1 goes with
// faulty input, 3 with sound-looking input that has no feasible baseline, and 0 with a completed
// run. A new case needs a new label and, if it fails, a message specific enough to tell its fault
// from a neighbouring one.
std::vector<Case> catalogue() {
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };

  // ---- The files themselves ------------------------------------------------------------------
  add(on_students("student_file_missing", missing(), 1, "File not found! (student file: \""));
  // The expected text stops at the opening quote because the path after it lies in a temporary
  // folder whose name changes with the process number.
  add(on_awards("award_file_missing", missing(), 1, "File not found! (award policy file: \""));
  add(on_basic("basic_file_missing", missing(), 1,
               "File not found! (basic-amount policy file: \""));
  add(on_students("student_file_is_a_folder", folder(), 1, "it is a folder, not a file."));
  add(on_awards("award_file_is_a_folder", folder(), 1, "it is a folder, not a file."));
  add(on_basic("basic_file_is_a_folder", folder(), 1, "it is a folder, not a file."));
  add(on_students("student_file_unreadable", unreadable(), 1, "Permission denied"));
  add(on_awards("award_file_a_device_that_fails_to_read", unreadable_device(), 1,
                "Input/output error"));
  add(on_students("student_file_empty", text(""), 1, "No header record in file \"students.csv\""));
  // Lines of spaces, a tab or a bare carriage return count as blank, so no line is left to serve
  // as the header.
  add(on_awards("award_file_only_blank_lines", text("\n  \r\n\t\n\r\n"), 1,
                "No header record in file \"awards.csv\""));
  // The byte order mark must be dropped before the line is judged blank; otherwise its three bytes
  // would be taken for a column name and the complaint would be about a missing column.
  add(on_basic("basic_file_only_a_byte_order_mark", text("\xEF\xBB\xBF\n"), 1,
               "No header record in file \"basic.csv\""));
  add(on_students("student_file_invalid_utf8",
                  text("Name,Adjusted Excess\nAnn,-600\nB\xE9n,-200\n"), 1,
                  "Invalid UTF-8 in line 3 of file \"students.csv\" (byte 0xE9)"));
  // The bytes E2 82 are the first two of a three-byte character, and the comma stands where the
  // third is due. The sequence must not swallow the separator.
  add(on_awards("award_file_truncated_utf8_sequence",
                text(awards_with("all,Pool\xE2\x82,900,false,0,0,0\n")), 1,
                "Invalid UTF-8 in line 2 of file \"awards.csv\""));
  add(on_students("student_file_semicolon_separated", fixture("students_semicolon.csv"), 1,
                  "Input error: 'Adjusted Excess'"));
  add(on_awards("award_file_semicolon_separated", fixture("awards_semicolon.csv"), 1,
                "Input error: 'query'"));
  add(on_awards("award_row_with_more_fields_than_the_header",
                text(awards_with("all,Pool,900,false,0,0,0\nall,More,900,false,0,0,0,9\n")), 1,
                "line 3 of file \"awards.csv\""));
  add(on_students("student_row_with_more_fields_than_the_header",
                  text("Name,Adjusted Excess\nAnn,-600,extra\n"), 1,
                  "line 2 of file \"students.csv\""));
  add(on_students("student_file_unterminated_quote",
                  text("Name,Adjusted Excess\nAnn,-600\n\"Ben,-200\nCat,0\n"), 1,
                  "Unterminated quoted field in file \"students.csv\": the double quote that "
                  "opens it in line 3 is never closed."));

  // ---- Required columns ----------------------------------------------------------------------
  add(on_students("students_without_adjusted_excess",
                  text("Name,Adjusted excess,Adjusted Excess \nAnn,-600,-600\n"), 1,
                  "Input error: 'Adjusted Excess' (student file students.csv)"));
  for (const char* column :
       {"query", "name", "total", "discrete", "granularity", "holdback", "cap"})
    add(award_column_missing(column));
  add(on_basic("basic_without_query", text("amount\n100\n"), 1,
               "Input error: 'query' (basic-amount policy file"));
  // Column names are matched by exact case: "Amount" does not stand in for "amount".
  add(on_basic("basic_without_amount", text("query,Amount\nall,100\n"), 1,
               "Input error: 'amount' (basic-amount policy file"));

  // ---- The rules of an award ----------------------------------------------------------------
  add(on_awards("negative_portion_size", text(awards_with("all,Pool,900,false,-1,0,0\n")), 1,
                "Portion size cannot be negative"));
  add(on_awards("pool_with_a_portion_size", text(awards_with("all,Pool,100,false,500,0,0\n")), 1,
                "Portion size is only valid for discrete awards"));
  add(on_awards("discrete_award_without_a_portion_size",
                text(awards_with("all,Grant,900,true,0,0,0\n")), 1,
                "Portion size is required for discrete awards"));
  add(on_awards("portion_size_above_total", text(awards_with("all,Grant,300,true,400,0,0\n")), 1,
                "Portion size cannot be greater than total"));
  // There is no separate message for a negative total. A portion size of 0 is already greater than
  // -5, so the portion rule answers; the cap of 0 is above -5 as well, which shows that the
  // portion rule comes first.
  add(on_awards("negative_total", text(awards_with("all,Pool,-5,false,0,0,0\n")), 1,
                "Portion size cannot be greater than total"));
  add(on_awards("cap_above_total", text(awards_with("all,Pool,900,false,0,0,901\n")), 1,
                "Cap cannot be greater than total"));
  add(on_awards("discrete_cap_above_total", text(awards_with("all,Grant,900,true,300,0,901\n")), 1,
                "Cap cannot be greater than total"));
  add(on_awards("second_row_fails_and_names_its_row",
                text(awards_with("all,Pool,900,false,0,0,0\nall,Bad,900,false,0,0,901\n")), 1,
                "Cap cannot be greater than total: cap 901.00 of \"Bad\" is greater than its "
                "total 900.00 (award policy file awards.csv, data row 2)"));
  // A blank number cell reads as not-a-number, and 900 less that is not a number either, so no
  // count of portions of 300 can be worked out.
  add(on_awards("discrete_award_with_blank_holdback",
                text(awards_with("all,Grant,900,true,300,,0\n")), 1,
                "No number of portions can be formed for award \"Grant\""));
  // 1e999 is beyond the range of a double and reads as infinity. The portion and cap rules hold
  // against an infinite total, so the count of portions is what fails; the pool with the same
  // total further down is stopped by the largest amount.
  add(on_awards("discrete_award_with_infinite_total",
                text(awards_with("all,Grant,1e999,true,300,0,0\n")), 1,
                "No number of portions can be formed for award \"Grant\""));
  add(on_awards("discrete_award_with_infinite_holdback",
                text(awards_with("all,Grant,900,true,300,1e999,0\n")), 1,
                "No number of portions can be formed for award \"Grant\""));

  // ---- Not-a-number and infinite amounts -----------------------------------------------------
  add(on_awards("blank_total", text(awards_with("all,Pool,,false,0,0,0\n")), 1,
                "Portion size cannot be greater than total"));
  add(on_awards("minus_infinite_total", text(awards_with("all,Pool,-1e999,false,0,0,0\n")), 1,
                "Portion size cannot be greater than total"));
  add(on_awards("pool_with_infinite_total", text(awards_with("all,Pool,1e999,false,0,0,0\n")), 1,
                "Total inf is beyond the largest amount, 10^13 in magnitude"));
  // Comparisons with not-a-number are false, so a check that merely asked whether the size is
  // below 0 would let a blank cell pass. The expected refusal needs a rule that demands a size of
  // at least 0. The blank total and blank cap cases guard the same point.
  add(on_awards("blank_portion_size", text(awards_with("all,Pool,900,false,,0,0\n")), 1,
                "Portion size cannot be negative"));
  add(on_awards("infinite_portion_size", text(awards_with("all,Grant,900,true,1e999,0,0\n")), 1,
                "Portion size cannot be greater than total"));
  add(on_awards("pool_with_blank_holdback", text(awards_with("all,Pool,900,false,0,,0\n")), 1,
                "Award \"Pool\" has no number as its available money"));
  // Amounts beyond 10^13, a negative holdback (it creates money) and a negative cap (no pool
  // could keep it) are input errors, not a programme without a solution.
  add(on_awards("pool_with_infinite_holdback", text(awards_with("all,Pool,900,false,0,1e999,0\n")),
                1, "Holdback inf is beyond the largest amount"));
  // Minus infinity breaks two rules, being both negative and beyond 10^13 in magnitude. The
  // message about the sign is the one expected, so that check has to come first.
  add(on_awards("pool_with_minus_infinite_holdback",
                text(awards_with("all,Pool,900,false,0,-1e999,0\n")), 1,
                "Holdback cannot be negative (-inf)"));
  add(on_awards(
      "negative_holdback", text(awards_with("all,P,100,false,0,-50,0\n")), 1,
      "Holdback cannot be negative (-50): it would add money that the award does not have"));
  add(on_awards("pool_beyond_the_largest_amount", text(awards_with("all,P,1e29,false,0,0,0\n")), 1,
                "Total 1e+29 is beyond the largest amount, 10^13 in magnitude"));
  // Holdback 3.3e14 and cap 2.5e14 are below the total, so the rules that compare amounts hold.
  // All three exceed 10^13, and the total is the one named.
  add(on_awards("pool_of_1e15", text(awards_with("all,P,1e15,false,0,3.3e14,2.5e14\n")), 1,
                "Total 1e+15 is beyond the largest amount, 10^13 in magnitude"));
  // Total and portion size are equal, which makes exactly one portion. The refusal is thus about
  // the size of the amount and not about the number of portions.
  add(on_awards("discrete_award_beyond_the_largest_amount",
                text(awards_with("all,D,1e21,true,1e21,0,0\n")), 1,
                "Total 1e+21 is beyond the largest amount"));
  add(on_basic("basic_amount_beyond_the_largest_amount", text("query,amount\nall,2e13\n"), 1,
               "Basic amount 2e+13 is beyond the largest amount"));
  add(on_awards("blank_cap", text(awards_with("all,Pool,900,false,0,0,\n")), 1,
                "Cap cannot be greater than total"));
  add(on_awards("infinite_cap", text(awards_with("all,Pool,900,false,0,0,1e999\n")), 1,
                "Cap cannot be greater than total"));
  add(on_awards("minus_infinite_cap", text(awards_with("all,Pool,900,false,0,0,-1e999\n")), 1,
                "Cap cannot be negative (-inf)"));

  // ---- A text where a number is needed -------------------------------------------------------
  add(on_awards("total_with_a_currency_sign",
                text(awards_with("all,Pool,900,false,0,0,0\nall,Other,$500,false,0,0,0\n")), 1,
                "Column \"total\" holds texts where numbers are needed: '$500' in data row 2"));
  add(on_awards("portion_size_as_text", text(awards_with("all,Pool,900,false,n/a,0,0\n")), 1,
                "Column \"granularity\" holds texts where numbers are needed: 'n/a'"));
  add(on_awards("holdback_as_text", text(awards_with("all,Pool,900,false,0,none,0\n")), 1,
                "Column \"holdback\" holds texts where numbers are needed: 'none'"));
  // A cell with one space is a text, unlike the empty cell of blank_cap, which reads as
  // not-a-number and fails the cap rule instead.
  add(on_awards("cap_of_a_single_space", text(awards_with("all,Pool,900,false,0,0, \n")), 1,
                "Column \"cap\" holds texts where numbers are needed: ' '"));
  // The only cap in the column is "false", so the whole column is read as truth values and gets a
  // message of its own instead of being taken as 0.
  add(on_awards("cap_as_truth_values", text(awards_with("all,Pool,900,false,0,0,false\n")), 1,
                "Column \"cap\" holds truth values where numbers are needed"));
  add(on_basic("amount_as_text", text("query,amount\nall,lots\n"), 1,
               "Column \"amount\" holds texts where numbers are needed: 'lots'"));
  add(on_students("adjusted_excess_as_text",
                  text("Name,Faculty,Year,GPA,Scholar,Adjusted Excess\n"
                       "Ann,Arts,1,3.5,true,-600\nBen,Science,2,2.9,false,unknown\n"),
                  1,
                  "The column \"Adjusted Excess\" of the student file students.csv holds a value "
                  "that is not a number: 'unknown' for student 2"));

  // ---- Selection expressions -----------------------------------------------------------------
  add(on_awards("expression_syntax", text(awards_with("Year >= ,Pool,900,false,0,0,0\n")), 1,
                "Expected a value but the expression ends"));
  // Names in expressions are case-sensitive too, and positions count from 1, so the unknown name
  // at the very start is at position 1.
  add(on_awards("expression_unknown_column", text(awards_with("GPa > 3,Pool,900,false,0,0,0\n")), 1,
                "Unknown column 'GPa' at position 1 of \"GPa > 3\""));
  // Only the lower-case word all selects everybody. Any other spelling is looked up as a column.
  add(on_awards("expression_all_in_capitals", text(awards_with("All,Pool,900,false,0,0,0\n")), 1,
                "Unknown column 'All'"));
  add(on_awards("expression_orders_text_against_number",
                text(awards_with("Faculty > 3,Pool,900,false,0,0,0\n")), 1,
                "Cannot order a number against a text with '>'"));
  add(on_awards("expression_text_arithmetic",
                text(awards_with("Faculty + 1 == 2,Pool,900,false,0,0,0\n")), 1,
                "Arithmetic '+' mixes a number with a text"));
  // The quotes make the line break a legal part of the CSV cell, so the file reads well and the
  // refusal has to come from the expression.
  add(on_awards("expression_line_break",
                text(awards_with("\"Year >= 1\nor Year < 1\",Pool,900,false,0,0,0\n")), 1,
                "Line break"));
  add(on_basic("expression_unknown_column_in_basic", text("query,amount\nYeer > 1,100\n"), 1,
               "Unknown column 'Yeer'"));
  {
    // This fault needs two files changed, so the students are replaced after the helper has set
    // the awards. Ben's blank Scholar cell is neither true nor false, and a column used alone as
    // the condition has nothing to compare it with.
    Case c =
        on_awards("truth_column_with_missing_cells_alone",
                  text(awards_with("Scholar,Pool,900,false,0,0,0\n")), 1, "Truth column 'Scholar'");
    c.students = text("Name,Scholar,Adjusted Excess\nAnn,true,-600\nBen,,-200\nCat,false,0\n");
    add(c);
  }
  add(on_awards("query_column_of_numbers", text(awards_with("1,Pool,900,false,0,0,0\n")), 1,
                "The query cell holds a number ('1')"));
  add(on_awards("query_column_of_truth_values", text(awards_with("true,Pool,900,false,0,0,0\n")), 1,
                "The query cell holds a truth value ('true')"));
  add(on_awards("blank_query_cell",
                text(awards_with("all,Pool,900,false,0,0,0\n,Other,900,false,0,0,0\n")), 1,
                "The query cell is empty; write all or a selection expression (award policy "
                "file awards.csv, data row 2)"));
  add(on_basic("blank_query_cell_in_basic", text("query,amount\nall,100\n,150\n"), 1,
               "The query cell is empty; write all or a selection expression (basic-amount "
               "policy file basic.csv, data row 2)"));
  // The depth must be limited while the expression is read. If each parenthesis simply recursed,
  // 100,000 of them could exhaust the stack, and a crash would give neither status 1 nor a
  // one-line message.
  add(on_awards("deeply_nested_parentheses",
                text(awards_with(repeated("(", 100000) + "Year >= 1" + repeated(")", 100000) +
                                 ",Pool,900,false,0,0,0\n")),
                1, "Expression nested too deeply"));
  add(on_awards("deeply_nested_not",
                text(awards_with(repeated("not ", 100000) + "Scholar,Pool,900,false,0,0,0\n")), 1,
                "Expression nested too deeply"));
  add(on_awards("deeply_nested_signs",
                text(awards_with(repeated("-", 100000) + "Year >= 1,Pool,900,false,0,0,0\n")), 1,
                "Expression nested too deeply"));
  // A chain of powers counts as nesting although it has no parentheses, in contrast to the chain
  // of "or" in long_flat_expression, which has to be accepted.
  add(on_awards("deeply_nested_powers",
                text(awards_with(repeated("Year ** ", 100000) + "1 >= 1,Pool,900,false,0,0,0\n")),
                1, "Expression nested too deeply"));
  // The closing parentheses are missing as well, but the depth limit is reached before the end of
  // the text, so depth is what gets reported.
  add(on_awards("deeply_nested_unclosed_parentheses",
                text(awards_with(repeated("(", 100000) + ",Pool,900,false,0,0,0\n")), 1,
                "Expression nested too deeply"));

  // ---- Size --------------------------------------------------------------------------------
  {
    // A 10 MB note beside the student's data: read, carried and ignored.
    Case c = on_students("ten_megabyte_field",
                         text("Name,Notes,Faculty,Year,Scholar,Adjusted Excess\n"
                              "Ann,\"" +
                              repeated("a,\"\"b\n", 10 * 1024 * 1024 / 7) +
                              "\",Arts,1,true,-600\nBen,short,Science,2,false,-200\n"
                              "Cat,,Arts,3,true,0\nDan,,Law,4,false,150\n"),
                         0, "");
    add(c);
  }
  {
    // A flat chain of 20,000 alternatives is long but not deep: it is evaluated.
    Case c = on_awards("long_flat_expression",
                       text(awards_with("\"" + repeated("Year == 9 or ", 20000) +
                                        "Faculty == 'Law'\",Pool,900,false,0,0,0\n")),
                       0, "");
    c.basic = text("query,amount\nall,0\n");
    // All 20,000 tests for year 9 are false, so the last alternative alone decides, and it holds
    // for the fourth student. Row labels in this file start at 0, whereas those of result.csv
    // start at 1.
    c.files["eligibilities.csv"] = ",Pool\n0,False\n1,False\n2,False\n3,True\n";
    add(c);
  }

  // ---- The solve ---------------------------------------------------------------------------
  add(on_awards("infeasible_baseline_negative_portion_count",
                text(awards_with("all,Grant,500,true,300,900,0\n")), 3,
                "Contact developer: No feasible baseline found. (feasibility pass status "
                "INFEASIBLE)"));
  // The available money is 100 - 200 = -100. A holdback above the total breaks none of the award
  // rules, so the run gets as far as the solver and ends with status 3 instead of 1.
  add(on_awards("infeasible_baseline_negative_available",
                text(awards_with("all,Pool,100,false,0,200,0\n")), 3,
                "Contact developer: No feasible baseline found."));
  add(on_awards("negative_cap", text(awards_with("all,Pool,100,false,0,0,-5\n")), 1,
                "Cap cannot be negative (-5)"));
  {
    Case c = on_students(
        "student_file_without_rows", text("Name,Faculty,Year,GPA,Scholar,Adjusted Excess\n"), 1,
        "No students: the need-based targets compare each adjusted excess with the "
        "largest one, and the student file has no data rows");
    add(c);
  }
  {
    Case c = on_basic("blank_amount_cell", text("query,amount\nall,100\nYear >= 3,\n"), 1,
                      "blank \"amount\" cell");
    add(c);
  }

  {
    // With nobody in need the largest adjusted excess decides, and a blank one leaves no target.
    Case c = on_students("blank_adjusted_excess_without_need",
                         text("Name,Faculty,Year,GPA,Scholar,Adjusted Excess\n"
                              "Ann,Arts,1,3.5,true,100\nBen,Science,2,2.9,false,\n"),
                         1, "is nan, not a finite number; a blank \"Adjusted Excess\" cell");
    add(c);
  }
  // "yes" and "no" are texts and not truth values, and the text "no" still counts as discrete. The
  // first row therefore passes, and the second fails for want of a portion size.
  add(on_awards("discrete_column_of_yes_and_no",
                text(awards_with("all,Grant,900,yes,300,0,0\nall,Pool,900,no,0,0,0\n")), 1,
                "Portion size is required for discrete awards: \"Pool\" is discrete but has the "
                "portion size 0.00 (award policy file awards.csv, data row 2)"));

  // ---- Awkward inputs that run to the end ----------------------------------------------------
  {
    // Ben's blank adjusted excess is no need: he aims at nothing, and his cells after the
    // awards stay empty.
    Case c;
    c.label = "blank_adjusted_excess_with_need";
    c.students = text("Name,Adjusted Excess\nAnn,-100\nBen,\n");
    c.awards = text(awards_with("all,P,100,false,0,0,0\n"));
    c.basic = text("query,amount\nall,0\n");
    c.files["remainder.csv"] = ",P\n0,0.0\n";
    // Ann receives the whole pool: -100 + 100 = 0. Ben's two last cells are empty, not 0.0, so his
    // line ends in two commas.
    c.files["result.csv"] =
        ",P,Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n"
        "1,100.0,100.0,-100.0,0.0\n2,0.0,0.0,,\n";
    c.files["eligibilities.csv"] = ",P\n0,True\n1,True\n";
    add(c);
  }
  {
    // The feasibility pass gives Ben the portion and Ann the pool's whole 174 (its cap of 400
    // lies beyond its money); both floors are then 174, which the main pass can pay again only
    // in the same way.
    Case c;
    c.label = "floor_from_a_pool_paid_out_to_the_last_cent";
    c.students = text("Name,Adjusted Excess\nAnn,-272\nBen,-12\n");
    // The grant is a single portion of 375 that cannot be split, so just one student can have it.
    // The pool has 500 - 326 = 174 to give, and only Ann may draw on it.
    c.awards =
        text(awards_with("all,Grant,375,true,375,0,0\n"
                         "Name == 'Ann',Pool,500,false,0,326,400\n"));
    c.basic = text("query,amount\nall,250\n");
    c.files["remainder.csv"] = ",Grant,Pool\n0,0.0,0.0\n";
    // Ann ends at -272 + 174 = -98 and Ben at -12 + 375 = 363. The other way round, Ben would get
    // nothing, since the pool is closed to him.
    c.files["result.csv"] =
        ",Grant,Pool,Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n"
        "1,0.0,174.0,174.0,-272.0,-98.0\n2,375.0,0.0,375.0,-12.0,363.0\n";
    c.files["eligibilities.csv"] = ",Grant,Pool\n0,True,True\n1,True,False\n";
    add(c);
  }
  {
    // Category 1 selects nobody: it is skipped in the levelling, and the run completes.
    Case c = on_basic("basic_row_selecting_nobody",
                      text("query,amount\nall,100\nYear > 10,500\nYear >= 3,150\n"), 0, "");
    add(c);
  }
  {
    Case c = on_awards("award_policy_without_awards", text(award_header), 0, "");
    c.basic = text("query,amount\nall,0\n");
    // With no awards the header consists of one empty label cell, which is written as a pair of
    // quotes so that the line is not blank.
    c.files["remainder.csv"] = "\"\"\n";
    c.files["result.csv"] =
        ",Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n"
        "1,0.0,-600.0,-600.0\n2,0.0,-200.0,-200.0\n3,0.0,0.0,0.0\n4,0.0,150.0,150.0\n";
    c.files["eligibilities.csv"] = "\"\"\n0\n1\n2\n3\n";  // the row labels alone
    add(c);
  }
  // A header-only policy still needs its columns, looked up as its first row would.
  add(on_awards("award_policy_header_without_columns", text("comment\n"), 1,
                "error: Input error: 'query' (award policy file awards.csv)"));
  // A discrete award and a pool sharing a name would share one column of the result files, so
  // that the discrete award's money would not show: the name is refused.
  add(on_awards("discrete_award_and_pool_sharing_a_name",
                text(awards_with("Name == 'Ann',Help,100,true,100,0,0\n"
                                 "Name == 'Ben',Help,50,false,0,0,0\n")),
                1,
                "error: Award name \"Help\" is used by data rows 1 and 2 (award policy file "
                "awards.csv)"));
  {
    // Mixes the line ends in one file: CRLF, a blank CRLF line that must be skipped, and a lone
    // carriage return after Ben's row that must also end a line. The byte order mark must not
    // become part of the name of the first column.
    Case c = on_students("byte_order_mark_and_crlf_line_ends",
                         text("\xEF\xBB\xBFName,Faculty,Year,GPA,Scholar,Adjusted Excess\r\n"
                              "Ann,Arts,1,3.5,true,-600\r\n\r\nBen,Science,2,2.9,false,-200\r"
                              "Cat,Arts,3,3.8,true,0\r\nDan,Law,4,3.1,false,150\r\n"),
                         0, "");
    add(c);
  }
  return cases;
}

// Splits a result file of unquoted cells into lines of cells.
std::vector<std::vector<std::string>> cells_of(const std::string& bytes) {
  // A final line end adds no extra line. Quotes are kept as ordinary characters, so the quoted
  // empty header compares as the two characters it is written with, and a comma inside quotes
  // would wrongly split a cell.
  std::vector<std::vector<std::string>> lines;
  std::stringstream in(bytes);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
      cells.push_back(line.substr(start, comma - start));
    // The rest after the last comma is a cell even when empty: "2,0.0,0.0,," gives five cells,
    // matching the five columns of its header.
    cells.push_back(line.substr(start));
    lines.push_back(cells);
  }
  return lines;
}

// True only if the number fills the whole cell. The empty cell is refused first because strtod
// would consume nothing, leave the end pointer on the terminator and so seem to succeed with 0.
bool as_number(const std::string& cell, double& value) {
  if (cell.empty()) return false;
  char* end = nullptr;
  value = std::strtod(cell.c_str(), &end);
  return *end == '\0';
}

// Layout, labels and texts exactly; amounts up to the solver's last digits, which no rule fixes.
void expect_same_csv(const std::string& actual, const std::string& expected,
                     const std::string& name) {
  SCOPED_TRACE(name + ":\n" + actual);
  // Needed before back(), which must not be called on an empty string. A failed ASSERT leaves this
  // helper alone; the calling test goes on to its next file.
  ASSERT_FALSE(actual.empty());
  EXPECT_EQ(actual.back(), '\n');
  const auto got = cells_of(actual), want = cells_of(expected);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t l = 0; l < want.size(); ++l) {
    // Stops before the inner loop, which indexes the actual line by the expected line's cell
    // count.
    ASSERT_EQ(got[l].size(), want[l].size()) << "line " << l + 1;
    for (std::size_t c = 0; c < want[l].size(); ++c) {
      // The tolerance is relative for large amounts and absolute for small ones: 3.75e-7 at 375,
      // 1e-9 at 0. The header and the first column always compare as text, and so does an amount
      // written without a point or exponent, so "150" fails against "150.0".
      double g = 0, w = 0;
      // A label or a text must match exactly; so must an amount's form (150.0, not 150).
      if (l > 0 && c > 0 && as_number(got[l][c], g) && as_number(want[l][c], w) &&
          got[l][c].find_first_of(".e") != std::string::npos)
        EXPECT_NEAR(g, w, 1e-9 * std::max(1.0, std::fabs(w))) << "line " << l + 1;
      else
        EXPECT_EQ(got[l][c], want[l][c]) << "line " << l + 1;
    }
  }
}

// The status stays -1, which no case expects, unless the command ended with an exit of its own.
struct CliResult {
  int status = -1;
  std::string err;
};

// Runs bursary-cli quietly with the three inputs and the output folder.
CliResult run_cli(const fs::path& students, const fs::path& awards, const fs::path& basic,
                  const fs::path& out, const fs::path& err_file) {
  // The command goes through the shell. Single quotes keep spaces in the paths intact, so no path
  // may itself contain a single quote. Standard error goes to a file to be read back; standard
  // output is dropped.
  const std::string command = std::string(BURSARY_CLI) + " --quiet --students '" +
                              students.string() + "' --awards '" + awards.string() + "' --basic '" +
                              basic.string() + "' --out '" + out.string() + "' 2>'" +
                              err_file.string() + "' >/dev/null";
  const int raw = std::system(command.c_str());
  CliResult result;
  // system() returns a wait status and not the exit code, so the code has to be extracted. A
  // command ended by a signal has no exit code and gives -1.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.err = read_file(err_file);
  return result;
}

// Every entry of a folder with its bytes ("<folder>" for a folder), by name.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Does not descend into subfolders: one is recorded by name with a fixed mark. Two snapshots can
  // be compared with ==, which catches added, removed and changed files alike.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    entries[name] = entry.is_directory() ? "<folder>" : read_file(entry.path());
  }
  return entries;
}

// Gives each case a scratch folder: the inputs go into "in", the results into "out" beside it, and
// the captured error text directly into the scratch folder so that it does not show up in a
// snapshot of "out".
class CatalogueTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The process number and the label together keep cases apart when several test processes run
    // at the same time.
    work = fs::temp_directory_path() /
           ("bursary_catalogue_" + std::to_string(::getpid()) + "_" + GetParam().label);
    // A process number can come round again, so leftovers of an interrupted run are cleared first.
    // Otherwise copy_file in place() would fail on a file that is already there.
    fs::remove_all(work);
    fs::create_directories(work / "in");
  }
  void TearDown() override {
    // The calls below take an error code so that they do not throw. Files may well be absent here,
    // as in the missing-file cases or after a skipped test.
    std::error_code ignored;
    fs::permissions(work / "in", fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const char* name : {"students.csv", "awards.csv", "basic.csv"})
      fs::permissions(work / "in" / name, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(work, ignored);
  }

  // Puts one input where the run will look for it and returns its path.
  fs::path place(const Input& input, const std::string& name) {
    const fs::path path = work / "in" / name;
    switch (input.from) {
      case From::fixture:
        fs::copy_file(data_dir / input.value, path);
        break;
      case From::text:
        write_file(path, input.value);
        break;
      case From::missing:
        // Nothing creates a file under this name, so the path is sure to be missing while its
        // folder exists.
        return work / "in" / ("no_" + name);
      case From::folder:
        fs::create_directories(path);
        break;
      case From::unreadable:
        write_file(path, input.value);
        // Has to follow the write: without permissions the file could not be opened for writing
        // either.
        fs::permissions(path, fs::perms::none);
        break;
      case From::unreadable_device:
        return "/proc/self/mem";
    }
    return path;
  }

  fs::path work;
};

// Runs one case against an output folder that already has contents. A failing case must leave it
// byte for byte as it was, print one error line, and do the same for an output folder that does
// not exist yet. A completing case must replace the three result files, keep the user's file and
// print nothing.
TEST_P(CatalogueTest, AnswersClearlyAndLeavesTheFolderAsItWasUnlessDone) {
  const Case& c = GetParam();
  const auto uses = [&](From from) {
    return c.students.from == from || c.awards.from == from || c.basic.from == from;
  };
  // The superuser reads files whatever their permissions, so the expected failure would not occur.
  // The skip comes before any file is placed.
  if (uses(From::unreadable) && ::geteuid() == 0)
    GTEST_SKIP() << "permissions do not stop the superuser from reading";
  if (uses(From::unreadable_device) && !fs::exists("/proc/self/mem"))
    GTEST_SKIP() << "no /proc on this system";

  const fs::path students = place(c.students, "students.csv");
  const fs::path awards = place(c.awards, "awards.csv");
  const fs::path basic = place(c.basic, "basic.csv");

  // The folder holds an earlier run's files and a file of the user's own.
  const fs::path out = work / "out";
  fs::create_directories(out);
  write_file(out / "remainder.csv", "earlier remainder\n");
  write_file(out / "result.csv", "earlier result\n");
  write_file(out / "eligibilities.csv", "earlier eligibilities\n");
  write_file(out / "notes.txt", "the user's own file\n");
  // Taken after the last of these writes and before the run, so that any difference found later is
  // the program's doing.
  const auto before = snapshot(out);

  const CliResult result = run_cli(students, awards, basic, out, work / "err.txt");
  RecordProperty("exit_status", result.status);
  RecordProperty("stderr", result.err.substr(0, 400));
  // Stops here on a wrong status, since the checks below depend on whether the run was meant to
  // fail. The output is cut because a message may quote a very long input.
  ASSERT_EQ(result.status, c.status) << result.err.substr(0, 2000);

  if (c.status != 0) {
    ASSERT_FALSE(result.err.empty());
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err.substr(0, 2000);
    // One line break in total, together with the check that the text ends in one, means exactly
    // one finished line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
        << "not one line: " << result.err.substr(0, 2000);
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_EQ(snapshot(out), before) << "a failed run changed the output folder";

    // The same failure into a folder that does not exist yet: the folder made for the run goes.
    const fs::path fresh = work / "fresh" / "out";
    const CliResult again = run_cli(students, awards, basic, fresh, work / "err2.txt");
    EXPECT_EQ(again.status, c.status);
    // The two runs differ only in their output folder, so the message may not depend on it.
    EXPECT_EQ(again.err, result.err);
    EXPECT_FALSE(fs::exists(fresh)) << "the output folder made for a failed run stays behind";
    return;
  }

  EXPECT_EQ(result.err, "") << "a quiet run that completes prints nothing";
  const auto after = snapshot(out);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after) names.push_back(name);
  // run.json is expected by name alone and its contents are not compared. The exact set also
  // catches temporary files left behind by the writing of the results.
  EXPECT_THAT(names, testing::UnorderedElementsAre("eligibilities.csv", "notes.txt",
                                                   "remainder.csv", "result.csv", "run.json"))
      << "the run left something behind beside its three files and their run record";
  EXPECT_EQ(after.at("notes.txt"), before.at("notes.txt"));
  for (const char* name : {"remainder.csv", "result.csv", "eligibilities.csv"}) {
    // Stops the test if a file is missing, because at() would throw here and in the comparison
    // after the loop.
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_NE(after.at(name), before.at(name)) << name << " was not replaced";
  }
  for (const auto& [name, bytes] : c.files) expect_same_csv(after.at(name), bytes, name);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CatalogueTest, testing::ValuesIn(catalogue()),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           return param_info.param.label;
                         });

// An output path that cannot be a folder is refused before any input is read.
TEST(CatalogueOutputTest, AnOutputPathThatIsAFileFails) {
  const fs::path work =
      fs::temp_directory_path() / ("bursary_catalogue_out_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  write_file(work / "plain", "mine\n");
  // The inputs are the sound base files, so the output path is the only reason to fail. Status 4
  // sets this apart from the input errors, which give 1.
  const CliResult result = run_cli(data_dir / "students.csv", data_dir / "awards.csv",
                                   data_dir / "basic.csv", work / "plain", work / "err.txt");
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("error: Cannot create the output folder"));
  // The user's file standing in the way must not be replaced or emptied.
  EXPECT_EQ(read_file(work / "plain"), "mine\n");
  // The checks above are EXPECT and not ASSERT, so a mismatch still reaches this clean-up; there
  // is no fixture here to do it.
  fs::remove_all(work);
}

}  // namespace
