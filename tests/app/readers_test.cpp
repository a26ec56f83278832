// The student file, selection of students by a "query" cell, and the two policy readers.

#include "app/readers.h"
#include "model/targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/files.h"

namespace bursary {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::NanSensitiveDoubleEq;
using testing::Not;
using testing::Pointwise;

// Stands for a blank number cell in expected values. NaN is unequal even to itself, so lists
// holding it need NanSensitiveDoubleEq, and a plain EXPECT_EQ against it would fail on correct
// results.
const double nan = std::numeric_limits<double>::quiet_NaN();

// BURSARY_TEST_DATA must be a string macro set by the build. It points at the data folder, and the
// inputs subfolder is added here.
std::string fixture(const std::string& name) {
  return std::string(BURSARY_TEST_DATA) + "/inputs/" + name;
}

// What a reader raised, as far as a user or a front end can tell failures apart.
struct Failure {
  // The error class as text, such as "ReadError", so that tables of cases can hold it as a plain
  // string.
  std::string kind;
  std::string message;
  // Where the failure lies: the role of the file and, once reading got that far, its name and the
  // data row, as in "award policy file awards.csv, data row 2".
  std::string context;
  std::string column;  // the column a MissingColumnError carries
};

// Runs the action and turns its exception into plain strings. Handlers are tried in order, so the
// one for MissingColumnError stands first; behind a handler for a more general class it would
// never run and the column would be lost. An exception of another kind is not caught here and
// reaches GoogleTest, which fails the test.
Failure failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const MissingColumnError& e) {
    return {e.kind(), e.what(), e.context(), e.column()};
  } catch (const BursaryError& e) {
    return {e.kind(), e.what(), e.context(), ""};
  }
  // A non-fatal failure: the test goes on with an empty Failure, so its later expectations are
  // reported as well.
  ADD_FAILURE() << "nothing was raised";
  return {};
}

// Each test writes its input files into a folder of its own.
class InputsTest : public testing::Test {
 protected:
  // Returns the full path as a string, the form the readers take. Several tests write the same
  // name again inside a loop, so they depend on write_file replacing the earlier content.
  std::string write(const std::string& name, const std::string& content) const {
    const fs::path path = folder / name;
    bursary::test::write_file(path, content);
    return path.string();
  }

  // Ann (Arts, GPA 3.5), Ben (Science, 2.9), Cid (Arts, 3.8), Dee (Law, 3.1).
  const Table students = process_student_info(fixture("students.csv")).student_info;
  // Must stay above folder: members are initialised in the order of their declaration, and folder
  // binds to the path that temp owns. GoogleTest builds a new fixture object for each test, which
  // is what keeps the folders of two tests apart.
  bursary::test::TempFolder temp{"bursary_inputs"};
  // A reference into temp, not a copy, so it is valid just as long as temp is.
  const fs::path& folder = temp.path();
};

// ---------------------------------------------------------------------------------------------
// The student file

TEST_F(InputsTest, StudentFileGivesTableAndAdjustedExcess) {
  // Reads the file again although the fixture holds its table already, because the fixture keeps
  // student_info and drops adjusted_excess.
  const StudentFile file = process_student_info(fixture("students.csv"));
  EXPECT_EQ(file.student_info.row_count(), 4u);
  EXPECT_EQ(file.adjusted_excess.count, 4u);
  EXPECT_TRUE(file.adjusted_excess.is_number_column);
  // One number per student in file order, with the sign kept as written.
  EXPECT_THAT(file.adjusted_excess.numbers(), ElementsAre(-600, -200, 0, 150));
}

// A blank does not turn the column into texts. Ann's -5 and Ben's empty cell still give a number
// column, whose second value is NaN rather than 0, so numbers() does not raise.
TEST_F(InputsTest, BlankAdjustedExcessIsNotANumber) {
  const StudentFile file =
      process_student_info(write("students.csv", "Name,Adjusted Excess\nAnn,-5\nBen,\n"));
  EXPECT_THAT(file.adjusted_excess.numbers(), Pointwise(NanSensitiveDoubleEq(), {-5.0, nan}));
}

// A header without rows is a valid student file. The lookup of "Adjusted Excess" succeeds, and
// what follows must cope with a length of zero.
TEST_F(InputsTest, StudentFileWithoutRowsHasNoStudents) {
  const StudentFile file = process_student_info(write("students.csv", "Name,Adjusted Excess\n"));
  EXPECT_EQ(file.adjusted_excess.count, 0u);
  EXPECT_THAT(file.adjusted_excess.numbers(), IsEmpty());
  // The award row is still read and checked when there are no students. Its candidates_bin has one
  // entry per student, so here it is empty rather than filled with zeros.
  EXPECT_THAT(create_awards(write("awards.csv",
                                  "query,name,total,discrete,granularity,holdback,cap\n"
                                  "all,Pool,100,false,0,0,0\n"),
                            file.student_info)[0]
                  .candidates_bin,
              IsEmpty());
}

struct MissingExcessCase {
  // Becomes the last part of the test's name through the lambda at INSTANTIATE_TEST_SUITE_P.
  // GoogleTest accepts just letters, digits and underscores there, and the labels of one suite
  // must differ.
  const char* label;
  const char* header_and_rows;  // nullptr: the semicolon-separated fixture
};

// InputsTest supplies the folder and the students, WithParamInterface supplies GetParam(). The
// other parameterised suites below are put together in the same way.
class MissingAdjustedExcessTest : public InputsTest,
                                  public testing::WithParamInterface<MissingExcessCase> {};

// The column is found by its exact name, so a near miss counts as absent. The error carries the
// name that was looked for, not the similar one found in the header.
TEST_P(MissingAdjustedExcessTest, IsMissingColumnCarryingExactName) {
  const MissingExcessCase& c = GetParam();
  const std::string path = c.header_and_rows ? write("students.csv", c.header_and_rows)
                                             : fixture("students_semicolon.csv");
  const Failure f = failure_of([&] { process_student_info(path); });
  EXPECT_EQ(f.kind, "MissingColumnError");
  EXPECT_EQ(f.column, "Adjusted Excess");
  // The context shows the bare file name. It is derived from the path because the cases use two
  // different files, students.csv and students_semicolon.csv.
  EXPECT_EQ(f.context, "student file " + fs::path(path).filename().string());
}

// Blanks around a name belong to the name and capitals count, so "Adjusted Excess " and " Adjusted
// Excess" both differ from the wanted column. The case header_only shows that the lookup does not
// depend on there being rows.
INSTANTIATE_TEST_SUITE_P(
    Headers, MissingAdjustedExcessTest,
    testing::Values(MissingExcessCase{"trailing_space", "Name,Adjusted Excess \nAnn,-5\n"},
                    MissingExcessCase{"small_letters", "Name,adjusted excess\nAnn,-5\n"},
                    MissingExcessCase{"space_after_comma", "Name, Adjusted Excess\nAnn,-5\n"},
                    MissingExcessCase{"header_only", "Name\n"},
                    MissingExcessCase{"semicolons", nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(InputsTest, StudentFileIsReadWholeBeforeTheColumnIsLookedUp) {
  // No "Adjusted Excess" either, yet the row with too many fields is what is reported.
  const Failure f =
      failure_of([&] { process_student_info(write("students.csv", "Name\nAnn\nBen,-5\n")); });
  EXPECT_EQ(f.kind, "ReadError");
  // No file name follows here, unlike the context of a missing column: failures to open or parse
  // the file are reported with its role alone.
  EXPECT_EQ(f.context, "student file");
}

// The folder is new for this test and nothing has been written to it, so the path is sure not to
// exist.
TEST_F(InputsTest, MissingStudentFile) {
  const Failure f = failure_of([&] { process_student_info((folder / "nothing.csv").string()); });
  EXPECT_EQ(f.kind, "MissingFileError");
  EXPECT_EQ(f.context, "student file");
}

// A column that holds something other than numbers and blanks, with what the reader must remember
// about the first such cell.
struct TextExcessCase {
  const char* label;
  // Three cells in each case, since the test expects a count of 3.
  std::vector<const char*> cells;  // the "Adjusted Excess" column
  const char* first_text;
  // Counted from 0, whereas the message counts from 1: a value of 1 here goes with "student 2
  // (data row 2)" there.
  std::size_t first_row;
  const char* message;
};

class TextAdjustedExcessTest : public InputsTest,
                               public testing::WithParamInterface<TextExcessCase> {};

// Checks two steps apart from each other. Reading the file succeeds and records the offending
// cell; the error comes when numbers() is called. A caller that needs the student table alone can
// thus still use such a file.
TEST_P(TextAdjustedExcessTest, IsReadAndFailsWhenUsedAsNumbers) {
  const TextExcessCase& c = GetParam();
  std::string content = "Name,Adjusted Excess\n";
  // The std::string is needed because two character pointers cannot be added. Each student gets
  // the same name, S, which the reader accepts.
  for (const char* cell : c.cells) content += std::string("S,") + cell + "\n";
  const StudentFile file = process_student_info(write("students.csv", content));
  const AdjustedExcess& excess = file.adjusted_excess;
  EXPECT_FALSE(excess.is_number_column);
  // Blank and text cells count too: this is the number of students, not of usable values.
  EXPECT_EQ(excess.count, 3u);
  EXPECT_EQ(excess.first_non_number, c.first_text);
  EXPECT_EQ(excess.first_non_number_row, c.first_row);
  const Failure f = failure_of([&] { excess.numbers(); });
  EXPECT_EQ(f.kind, "ValueError");
  EXPECT_EQ(f.message, c.message);
}

// In currency_after_blank the blank in row 0 is passed over, so the first offender is '$-500' at
// index 1. A single space is a text and not a blank, so it is an offender itself. Truth words are
// no numbers either, and 'TRUE' is reported with the capitals of the file.
INSTANTIATE_TEST_SUITE_P(
    Columns, TextAdjustedExcessTest,
    testing::Values(
        TextExcessCase{"currency_after_blank",
                       {"", "$-500", "-3"},
                       "$-500",
                       1,
                       "The column \"Adjusted Excess\" of the student file students.csv holds a "
                       "value that is not a number: '$-500' for student 2 (data row 2)"},
        TextExcessCase{"single_space",
                       {"-3", " ", "-4"},
                       " ",
                       1,
                       "The column \"Adjusted Excess\" of the student file students.csv holds a "
                       "value that is not a number: ' ' for student 2 (data row 2)"},
        TextExcessCase{"truth_words",
                       {"TRUE", "false", ""},
                       "TRUE",
                       0,
                       "The column \"Adjusted Excess\" of the student file students.csv holds a "
                       "value that is not a number: 'TRUE' for student 1 (data row 1)"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// ---------------------------------------------------------------------------------------------
// Selecting students by a "query" cell

CellValue text_cell(std::string_view text) {
  CellValue cell;
  // The kind decides whether query_students accepts a cell, not its characters; the test
  // QueryCellMustBeText shows number and truth cells being refused.
  cell.kind = ColumnKind::text;
  // A cell marked as missing would be refused as empty before its text mattered.
  cell.missing = false;
  cell.text = text;
  return cell;
}

struct QueryCase {
  const char* label;
  const char* query;
  std::optional<std::vector<std::size_t>> selected;  // nullopt: an ExpressionError
};

class QueryStudentsTest : public InputsTest, public testing::WithParamInterface<QueryCase> {};

// The result is a list of row indexes counted from 0, in the order of the table. With Ann, Ben,
// Cid and Dee, "Faculty == 'Arts'" gives 0 and 2.
TEST_P(QueryStudentsTest, Selects) {
  const QueryCase& c = GetParam();
  // Asks whether a list is present, not whether it has entries. "GPA > 9" has an empty list and
  // must succeed with nobody selected, while nullopt means that the query must raise.
  if (c.selected) {
    EXPECT_THAT(query_students(text_cell(c.query), students), ElementsAreArray(*c.selected));
  } else {
    EXPECT_EQ(failure_of([&] { query_students(text_cell(c.query), students); }).kind,
              "ExpressionError");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Queries, QueryStudentsTest,
    testing::Values(QueryCase{"all", "all", std::vector<std::size_t>{0, 1, 2, 3}},
                    QueryCase{"some", "Faculty == 'Arts'", std::vector<std::size_t>{0, 2}},
                    QueryCase{"nobody", "GPA > 9", std::vector<std::size_t>{}},
                    // Only the exact small letters are special; the rest name a column.
                    QueryCase{"capital", "All", std::nullopt},
                    QueryCase{"space_before", " all", std::nullopt},
                    QueryCase{"space_after", "all ", std::nullopt},
                    QueryCase{"unknown_column", "GPa > 3", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// "all" is answered from the number of rows, so a table with a header and no rows gives an empty
// list and no error.
TEST_F(InputsTest, AllOfNoStudentsIsNobody) {
  const Table none = parse_table("Adjusted Excess\n", "students.csv");
  EXPECT_THAT(query_students(text_cell("all"), none), IsEmpty());
}

TEST_F(InputsTest, QueryCellMustBeText) {
  // The cells as a policy file gives them: a blank cell, and cells of number and truth columns.
  const Table policy = parse_table("a,b\n,3\nTRUE,\n", "awards.csv");
  // The expected messages are compared whole, because they tell the user what to write instead.
  struct Case {
    CellValue cell;
    const char* message;
  };
  // Column a holds a blank and TRUE, which makes it a truth column; column b holds 3 and a blank,
  // which makes it a number column. The last case takes the blank of column b: it is reported as
  // empty and not as a number, so the check for a missing cell comes before the check of its kind.
  const Case cases[] = {
      {policy.column("a").cell(0), "The query cell is empty; write all or a selection expression"},
      {policy.column("b").cell(0),
       "The query cell holds a number ('3'), not a selection expression; write all or a "
       "condition such as GPA > 3"},
      {policy.column("a").cell(1),
       "The query cell holds a truth value ('TRUE'), not a selection expression; write all or "
       "a condition such as GPA > 3"},
      {policy.column("b").cell(1), "The query cell is empty; write all or a selection expression"},
  };
  for (const Case& c : cases) {
    const Failure f = failure_of([&] { query_students(c.cell, students); });
    EXPECT_EQ(f.kind, "ExpressionError");
    EXPECT_EQ(f.message, c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// The award policy file

const char* const award_header = "query,name,total,discrete,granularity,holdback,cap\n";

// Columns are found by name, so neither their order nor unknown extra ones matter. Awards come
// back in the order of their rows.
TEST_F(InputsTest, AwardsInAnyColumnOrderWithExtraColumns) {
  const std::vector<Award> awards = create_awards(fixture("awards_any_order.csv"), students);
  // ASSERT rather than EXPECT: with fewer awards the indexing below would read past the end of the
  // vector.
  ASSERT_EQ(awards.size(), 3u);

  EXPECT_EQ(awards[0].name, "Pool");
  EXPECT_FALSE(awards[0].is_discrete);
  EXPECT_EQ(awards[0].total, 1000);
  EXPECT_EQ(awards[0].granularity, 0);
  EXPECT_EQ(awards[0].holdback, 50);
  // One entry per student in the order of the student table, 1 for a candidate and 0 for the
  // others.
  EXPECT_THAT(awards[0].candidates_bin, ElementsAre(1, 1, 1, 1));

  EXPECT_EQ(awards[1].name, "Grant");
  EXPECT_TRUE(awards[1].is_discrete);
  EXPECT_EQ(awards[1].total, 700);
  EXPECT_EQ(awards[1].granularity, 300);
  EXPECT_EQ(awards[1].holdback, 0);
  // The entries for Ann and Cid are set, at positions 0 and 2.
  EXPECT_THAT(awards[1].candidates_bin, ElementsAre(1, 0, 1, 0));

  EXPECT_EQ(awards[2].name, "Small pool");
  EXPECT_FALSE(awards[2].is_discrete);
  EXPECT_EQ(awards[2].total, 800);
  EXPECT_EQ(awards[2].cap, 200);
  // An award whose query selects nobody is kept, with a full-length list of zeros, and is not
  // dropped from the result.
  EXPECT_THAT(awards[2].candidates_bin, ElementsAre(0, 0, 0, 0));
}

// Without data rows the columns are still looked up, in the order a row looks them up.
TEST_F(InputsTest, PolicyFilesWithoutRowsStillNeedTheirColumns) {
  // A file with every column and no rows is valid and gives an empty policy.
  EXPECT_THAT(create_awards(write("awards.csv", award_header), students), IsEmpty());
  EXPECT_EQ(create_basic_amounts(write("basic.csv", "query,amount\n"), students).num_categories,
            0u);
  // The two readers return different types. Wrapping each in a lambda that drops its result gives
  // both one signature, so that a single table can drive them.
  const auto awards = [&](const std::string& path) { create_awards(path, students); };
  const auto basic = [&](const std::string& path) { create_basic_amounts(path, students); };
  // Each header leaves out one or more columns, and the first one missed is expected: "query"
  // alone leads to "name", though five more are absent as well. The third awards header puts cap
  // first and still fails on holdback, because the lookup goes by its own order and not by the
  // header's.
  const struct {
    std::function<void(const std::string&)> read;
    const char* file;
    const char* header;
    const char* column;
    const char* context;
  } cases[] = {
      {awards, "awards.csv", "x,y\n", "query", "award policy file awards.csv"},
      {awards, "awards.csv", "query\n", "name", "award policy file awards.csv"},
      {awards, "awards.csv", "cap,query,name,total,discrete,granularity\n", "holdback",
       "award policy file awards.csv"},
      {basic, "basic.csv", "x\n", "query", "basic-amount policy file basic.csv"},
      {basic, "basic.csv", "query\n", "amount", "basic-amount policy file basic.csv"},
  };
  for (const auto& c : cases) {
    const Failure f = failure_of([&] { c.read(write(c.file, c.header)); });
    EXPECT_EQ(f.kind, "MissingColumnError") << c.header;
    EXPECT_EQ(f.column, c.column) << c.header;
    // The context ends at the file name. With no rows read there is no data row to add, unlike the
    // same failure in a file that has rows.
    EXPECT_EQ(f.context, c.context) << c.header;
  }
}

// Every award needs a name of its own, and none of the summary columns' names of result.csv;
// the check follows every row's own checks.
TEST_F(InputsTest, AClashingAwardNameIsAValidationFailureNamingItsRows) {
  // The clashing rows are listed by their numbers counted from 1, with the rows between them left
  // out: Merit in the first and fourth row gives "1 and 4". Differing amounts or a differing
  // discrete cell do not make two equal names acceptable.
  const struct {
    const char* rows;
    const char* message;
  } cases[] = {
      {"all,Merit,100,true,100,0,0\nall,Other,50,false,0,0,0\nall,x,1,false,0,0,0\n"
       "all,Merit,70,true,70,0,0\n",
       "Award name \"Merit\" is used by data rows 1 and 4"},
      {"all,Pool,2000,false,0,0,0\nall,Pool,300,false,0,0,0\n",
       "Award name \"Pool\" is used by data rows 1 and 2"},
      {"all,Help,100,true,100,0,0\nall,Help,50,false,0,0,0\nall,Help,5,false,0,0,0\n",
       "Award name \"Help\" is used by data rows 1, 2 and 3"},
      {"all,A,100,true,100,0,0\nall,Adjusted Excess,50,false,0,0,0\n",
       "Award name \"Adjusted Excess\" of data row 2 is the name of a summary column of "
       "result.csv"},
      {"all,Total Bursary,50,false,0,0,0\n",
       "Award name \"Total Bursary\" of data row 1 is the name of a summary column of "
       "result.csv"},
      {"all,Adjusted Excess after scholarships,50,false,0,0,0\n",
       "Award name \"Adjusted Excess after scholarships\" of data row 1 is the name of a "
       "summary column of result.csv"},
  };
  for (const auto& c : cases) {
    const Failure f = failure_of(
        [&] { create_awards(write("awards.csv", std::string(award_header) + c.rows), students); });
    EXPECT_EQ(f.kind, "ValidationError") << c.rows;
    EXPECT_EQ(f.message, c.message);
    // The check looks at the file as a whole, so the context has no row; the rows are named in the
    // message.
    EXPECT_EQ(f.context, "award policy file awards.csv");
  }
  // A row's own fault comes first, even on a later row than the clash.
  const Failure f = failure_of([&] {
    // Rows 1 and 2 clash over A, while row 3 asks for portions of 200 from a total of 100. Row 3
    // must win, which shows that the names are compared after the last row has been read.
    create_awards(write("awards.csv", std::string(award_header) +
                                          "all,A,100,true,100,0,0\nall,A,100,true,100,0,0\n"
                                          "all,B,100,true,200,0,0\n"),
                  students);
  });
  EXPECT_EQ(f.message,
            "Portion size cannot be greater than total: portion size 200.00 of \"B\" is greater "
            "than its total 100.00");
}

// A name is taken from the text of its cell, whatever kind the column has. Otherwise 007 would
// come back as 7 and 1e3 as 1000, and result columns would no longer match the policy file.
TEST_F(InputsTest, AwardNameIsTheCellAsWritten) {
  struct Case {
    const char* names;  // the "name" column, one cell per line
    std::vector<std::string> expected;
  };
  // Blanks around a name are kept, and a blank cell gives an empty name instead of a failure. The
  // names within one case must differ, or the check for clashes would raise.
  const Case cases[] = {
      {"007\n1e3\n", {"007", "1e3"}},  // a number column keeps the cells as written
      {" Grant \n\n", {" Grant ", ""}},
      {"True\nfalse\n", {"True", "false"}},
  };
  for (const Case& c : cases) {
    std::string file = "name,query,total,discrete,granularity,holdback,cap\n";
    std::string names = c.names;
    // Cuts the list at each newline, so every cell needs one after it; text behind the last
    // newline would be ignored. For " Grant \n\n" the newlines are at 7 and 8: the first cut gives
    // " Grant ", the second an empty cell, and the search from 9 finds nothing and ends the loop.
    for (std::size_t start = 0, end; (end = names.find('\n', start)) != std::string::npos;
         start = end + 1)
      file += names.substr(start, end - start) + ",all,100,false,0,0,0\n";
    std::vector<std::string> got;
    for (const Award& award : create_awards(write("awards.csv", file), students))
      got.push_back(award.name);
    EXPECT_EQ(got, c.expected) << c.names;
  }
}

// A blank holdback passes the award checks and comes through as NaN, not as 0. This differs from a
// blank cap, which AwardFailureTest expects to be refused.
TEST_F(InputsTest, BlankNumberCellIsNotANumber) {
  const std::vector<Award> awards = create_awards(
      write("awards.csv", std::string(award_header) + "all,Pool,400,false,0,,0\n"), students);
  ASSERT_EQ(awards.size(), 1u);
  EXPECT_TRUE(std::isnan(awards[0].holdback));
}

struct DiscreteCase {
  const char* label;
  std::vector<const char*> discrete;  // one cell per row
  // Read with the same row index as discrete, so both lists need the same length. Rows expected to
  // be discrete have 100 here, since a discrete award with portion size 0 is refused before its
  // flag could be compared.
  std::vector<const char*> granularity;
  std::vector<bool> expected;
};

class DiscreteByKindTest : public InputsTest, public testing::WithParamInterface<DiscreteCase> {};

// Each award is named after its row, A0, A1 and so on, because equal names would raise. The total
// of 400 leaves room for the portion size of 100.
TEST_P(DiscreteByKindTest, GivesTheTruthValue) {
  const DiscreteCase& c = GetParam();
  std::string file = award_header;
  for (std::size_t row = 0; row < c.discrete.size(); ++row)
    file += "all,A" + std::to_string(row) + ",400," + c.discrete[row] + "," + c.granularity[row] +
            ",0,0\n";
  std::vector<bool> got;
  for (const Award& award : create_awards(write("awards.csv", file), students))
    got.push_back(award.is_discrete);
  EXPECT_EQ(got, c.expected);
}

// The kind of the whole column decides how a cell is judged. In a truth or number column a blank
// counts as true, and of the numbers 0 and -0 are false. In a text column every cell is true, even
// "no". One column of "false", "0" and a blank mixes kinds and becomes text, so all three of its
// cells are true.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DiscreteByKindTest,
    testing::Values(
        DiscreteCase{
            "truth_with_blank", {"true", "false", ""}, {"100", "0", "100"}, {true, false, true}},
        DiscreteCase{"truth_any_capitals", {"TRUE", "False"}, {"100", "0"}, {true, false}},
        DiscreteCase{"numbers",
                     {"1", "0", "2.5", "", "-0"},
                     {"100", "0", "100", "100", "0"},
                     {true, false, true, true, false}},
        DiscreteCase{"words", {"yes", "no"}, {"100", "100"}, {true, true}},
        DiscreteCase{"truth_words_mixed_with_digits",
                     {"false", "0", ""},
                     {"100", "100", "100"},
                     {true, true, true}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The consequence of judging texts as true: "no" in row 2 makes B discrete, and its portion size
// of 0 then breaks the rule for discrete awards. Row 1 has 100 and passes, so the failure carries
// data row 2.
TEST_F(InputsTest, YesNoMakesEveryAwardDiscrete) {
  const Failure f = failure_of([&] {
    create_awards(write("awards.csv",
                        std::string(award_header) + "all,A,400,yes,100,0,0\nall,B,400,no,0,0,0\n"),
                  students);
  });
  EXPECT_EQ(f.kind, "ValidationError");
  EXPECT_EQ(f.message,
            "Portion size is required for discrete awards: \"B\" is discrete but has the portion "
            "size 0.00");
  EXPECT_EQ(f.context, "award policy file awards.csv, data row 2");
}

// Leaves out each of the seven columns once, query as well as the other six, and expects the error
// to name just that one.
TEST_F(InputsTest, EachOfTheSixColumnsIsRequired) {
  const std::vector<std::string> columns = {"query",       "name",     "total", "discrete",
                                            "granularity", "holdback", "cap"};
  // The cells belong to the columns by index and form a valid award, so that the missing column is
  // the sole cause of failure.
  const std::vector<std::string> cells = {"all", "A", "400", "false", "0", "0", "0"};
  for (std::size_t left_out = 0; left_out < columns.size(); ++left_out) {
    std::string header, row;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i == left_out) continue;
      // The comma goes before each entry but the first one added, judged by whether the text is
      // still empty. This works because no name or cell is empty. With left_out at 0 the header
      // starts "name,total", without a leading comma.
      header += (header.empty() ? "" : ",") + columns[i];
      row += (row.empty() ? "" : ",") + cells[i];
    }
    const Failure f = failure_of(
        [&] { create_awards(write("awards.csv", header + "\n" + row + "\n"), students); });
    EXPECT_EQ(f.kind, "MissingColumnError") << columns[left_out];
    EXPECT_EQ(f.column, columns[left_out]);
    EXPECT_EQ(f.context, "award policy file awards.csv, data row 1");
  }
}

// Shared by the tests of both policy readers.
struct ReaderFailureCase {
  const char* label;
  const char* file;  // nullptr: no file at the path
  const char* kind;
  const char* message;  // a part of the message; empty: not checked
  const char* column;   // the column of a MissingColumnError
  const char* context;
};

class AwardFailureTest : public InputsTest,
                         public testing::WithParamInterface<ReaderFailureCase> {};

// Many of the files hold more than one fault, and the expected one is that which the reader meets
// first.
TEST_P(AwardFailureTest, FirstFailureInReadingOrder) {
  const ReaderFailureCase& c = GetParam();
  // Without content the path is still built, but nothing is written, so opening it fails.
  const std::string path = c.file ? write("awards.csv", c.file) : (folder / "awards.csv").string();
  const Failure f = failure_of([&] { create_awards(path, students); });
  EXPECT_EQ(f.kind, c.kind);
  // An empty string is part of every string, so cases with an empty message pass this line
  // whatever the text.
  EXPECT_THAT(f.message, HasSubstr(c.message));
  EXPECT_EQ(f.column, c.column);
  EXPECT_EQ(f.context, c.context);
}

// Most of the cases below fail in the first data row and share this context.
const char* const award_row_1 = "award policy file awards.csv, data row 1";

// The cases fix the order of the steps: read the whole file, find query, evaluate it, find the
// other columns, convert the amounts, check the rules. In missing_column_before_text_cell the
// total '$500' cannot be converted, yet the absent cap is reported, so the lookups come before any
// conversion. In blank_cap the cell converts without error and the rule on the cap refuses it.
INSTANTIATE_TEST_SUITE_P(
    Order, AwardFailureTest,
    testing::Values(
        ReaderFailureCase{"missing_file", nullptr, "MissingFileError", "", "", "award policy file"},
        ReaderFailureCase{"read_failure_before_columns", "name\nA\nB,too many\n", "ReadError", "",
                          "", "award policy file"},
        ReaderFailureCase{"query_first", "name,total\nA,5\n", "MissingColumnError", "", "query",
                          award_row_1},
        ReaderFailureCase{"expression_before_missing_column",
                          "query,name,total,discrete,granularity,holdback\n"
                          "GPa > 3,A,400,false,0,0\n",
                          "ExpressionError", "GPa", "", award_row_1},
        ReaderFailureCase{"query_cell_not_text", "query,name\n5,A\n", "ExpressionError",
                          "holds a number ('5')", "", award_row_1},
        ReaderFailureCase{"first_missing_of_six",
                          "query,total,discrete,granularity,holdback\n"
                          "all,400,false,0,0\n",
                          "MissingColumnError", "", "name", award_row_1},
        ReaderFailureCase{"missing_column_before_text_cell",
                          "query,name,total,discrete,granularity,holdback\n"
                          "all,A,$500,false,0,0\n",
                          "MissingColumnError", "", "cap", award_row_1},
        ReaderFailureCase{"text_total",
                          "query,name,total,discrete,granularity,holdback,cap\n"
                          "all,A,$500,false,0,0,0\n",
                          "ValueError",
                          "Column \"total\" holds texts where numbers are needed: '$500' in data "
                          "row 1",
                          "", award_row_1},
        ReaderFailureCase{"text_granularity",
                          "query,name,total,discrete,granularity,holdback,cap\n"
                          "all,A,500,true,one hundred,0,0\n",
                          "ValueError",
                          "Column \"granularity\" holds texts where numbers are needed: 'one "
                          "hundred' in data row 1",
                          "", award_row_1},
        ReaderFailureCase{"text_holdback",
                          "query,name,total,discrete,granularity,holdback,cap\n"
                          "all,A,500,false,0,\"1,000\",0\n",
                          "ValueError",
                          "Column \"holdback\" holds texts where numbers are needed: '1,000' in "
                          "data row 1",
                          "", award_row_1},
        ReaderFailureCase{"text_cap",
                          "query,name,total,discrete,granularity,holdback,cap\n"
                          "all,A,500,false,0,0, \n",
                          "ValueError",
                          "Column \"cap\" holds texts where numbers are needed: ' ' in data row 1",
                          "", award_row_1},
        ReaderFailureCase{"truth_cap",
                          "query,name,total,discrete,granularity,holdback,cap\n"
                          "all,A,500,false,0,0,true\n",
                          "ValueError",
                          "Column \"cap\" holds truth values where numbers are needed: 'true' in "
                          "data row 1",
                          "", award_row_1},
        // A blank cell of a text column fails too, naming the text that makes it one.
        ReaderFailureCase{"blank_cell_of_text_total",
                          "query,name,total,discrete,granularity,holdback,cap\n"
                          "all,A,,false,0,0,0\nall,B,$5,false,0,0,0\n",
                          "ValueError",
                          "Column \"total\" holds texts where numbers are needed: '$5' in data "
                          "row 2",
                          "", award_row_1},
        ReaderFailureCase{"number_like_cell_of_text_total",
                          "query,name,total,discrete,granularity,holdback,cap\n"
                          "all,A,500,false,0,0,0\nall,B,$5,false,0,0,0\n",
                          "ValueError",
                          "Column \"total\" holds texts where numbers are needed: '$5' in data "
                          "row 2",
                          "", award_row_1},
        ReaderFailureCase{"validation_in_second_row",
                          "query,name,total,discrete,granularity,holdback,cap\n"
                          "all,Pool,400,false,0,0,0\nall,Grant,300,true,400,0,0\n",
                          "ValidationError", "Portion size cannot be greater than total", "",
                          "award policy file awards.csv, data row 2"},
        ReaderFailureCase{"blank_cap",
                          "query,name,total,discrete,granularity,holdback,cap\n"
                          "all,Pool,400,false,0,0,\n",
                          "ValidationError", "Cap cannot be greater than total", "", award_row_1}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// ---------------------------------------------------------------------------------------------
// The basic-amount policy file

struct BasicCase {
  const char* label;
  const char* file;
  // One amount per student in table order; 0 for a student whom no row selects.
  std::vector<double> amounts;
  // For each student the index, counted from 0, of the last row that selects them. It is also 0
  // for a student whom no row selects, so a 0 alone does not show that the first row applied.
  std::vector<double> categories;
  // The number of data rows, including rows that select nobody or are fully overwritten by later
  // ones.
  std::size_t num_categories;
};

class BasicAmountsTest : public InputsTest, public testing::WithParamInterface<BasicCase> {};

// Rows are applied from top to bottom, and a later one replaces both amount and category. With
// "all,500" and then "Faculty == 'Arts',800", Ann and Cid end with 800 and category 1, Ben and Dee
// keep 500 and category 0. Amounts are replaced, not added up.
TEST_P(BasicAmountsTest, FromTheLastSelectingRow) {
  const BasicCase& c = GetParam();
  const BasicAmounts basic = create_basic_amounts(write("basic.csv", c.file), students);
  // A blank amount gives NaN to the students it selects, hence the comparison that treats two NaNs
  // as equal. A later row can still replace that NaN, as it does for Cid in
  // blank_amount_unless_selected_again.
  EXPECT_THAT(basic.basic_amounts, Pointwise(NanSensitiveDoubleEq(), c.amounts));
  EXPECT_THAT(basic.category_idx, ElementsAreArray(c.categories));
  EXPECT_EQ(basic.num_categories, c.num_categories);
}

// Students: Ann (Arts, GPA 3.5), Ben (Science, 2.9), Cid (Arts, 3.8), Dee (Law, 3.1).
INSTANTIATE_TEST_SUITE_P(
    Files, BasicAmountsTest,
    testing::Values(BasicCase{"later_row_overwrites",
                              "query,amount\nall,500\nFaculty == 'Arts',800\n",
                              {800, 500, 800, 500},
                              {1, 0, 1, 0},
                              2},
                    BasicCase{"row_selecting_nobody_counts",
                              "query,amount\nall,100\nGPA > 9,200\nName == 'Dee',300\n",
                              {100, 100, 100, 300},
                              {0, 0, 0, 2},
                              3},
                    BasicCase{"unselected_students_have_zero",
                              "query,amount\nName == 'Ben',100\nName == 'Cid',200\n",
                              {0, 100, 200, 0},
                              {0, 0, 1, 0},
                              2},
                    BasicCase{"identical_rows_leave_first_empty",
                              "query,amount\nall,5\nall,6\n",
                              {6, 6, 6, 6},
                              {1, 1, 1, 1},
                              2},
                    BasicCase{"blank_amount_unless_selected_again",
                              "query,amount\nFaculty == 'Arts',\nName == 'Cid',50\n",
                              {nan, 0, 50, 0},
                              {0, 0, 1, 0},
                              2},
                    BasicCase{"negative_amount",
                              "query,amount\nall,-250\n",
                              {-250, -250, -250, -250},
                              {0, 0, 0, 0},
                              1},
                    BasicCase{"any_order_extra_columns",
                              "amount,note,query\n70,x,Faculty == 'Law'\n",
                              {0, 0, 0, 70},
                              {0, 0, 0, 0},
                              1},
                    BasicCase{"no_rows", "query,amount\n", {0, 0, 0, 0}, {0, 0, 0, 0}, 0}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

class BasicFailureTest : public InputsTest,
                         public testing::WithParamInterface<ReaderFailureCase> {};

// Works like the test of the same name for awards, with the role and name of the other file in the
// expected context.
TEST_P(BasicFailureTest, FirstFailureInReadingOrder) {
  const ReaderFailureCase& c = GetParam();
  const std::string path = c.file ? write("basic.csv", c.file) : (folder / "basic.csv").string();
  const Failure f = failure_of([&] { create_basic_amounts(path, students); });
  EXPECT_EQ(f.kind, c.kind);
  EXPECT_THAT(f.message, HasSubstr(c.message));
  EXPECT_EQ(f.column, c.column);
  EXPECT_EQ(f.context, c.context);
}

const char* const basic_row_1 = "basic-amount policy file basic.csv, data row 1";

// The same order of steps as for awards: whole file, query column, query, amount column,
// conversion. In expression_before_missing_amount both the expression and the amount column are at
// fault, and the expression is reported. The last case has a sound first row, so the context must
// move on to data row 2.
INSTANTIATE_TEST_SUITE_P(
    Order, BasicFailureTest,
    testing::Values(
        ReaderFailureCase{"missing_file", nullptr, "MissingFileError", "", "",
                          "basic-amount policy file"},
        ReaderFailureCase{"read_failure_before_columns", "x\n1\n2,3\n", "ReadError", "", "",
                          "basic-amount policy file"},
        ReaderFailureCase{"query_first", "amount\n5\n", "MissingColumnError", "", "query",
                          basic_row_1},
        ReaderFailureCase{"expression_before_missing_amount", "query\nGPa > 3\n", "ExpressionError",
                          "GPa", "", basic_row_1},
        ReaderFailureCase{"missing_amount", "query\nall\n", "MissingColumnError", "", "amount",
                          basic_row_1},
        ReaderFailureCase{"text_amount", "query,amount\nall,$500\n", "ValueError",
                          "Column \"amount\" holds texts where numbers are needed: '$500' in "
                          "data row 1",
                          "", basic_row_1},
        // The amount is converted on every row, also on one that selects nobody.
        ReaderFailureCase{"text_amount_selecting_nobody", "query,amount\nGPA > 9,$500\nall,5\n",
                          "ValueError", "'$500' in data row 1", "", basic_row_1},
        ReaderFailureCase{"truth_amount", "query,amount\nall,true\n", "ValueError",
                          "Column \"amount\" holds truth values where numbers are needed", "",
                          basic_row_1},
        ReaderFailureCase{"blank_query_in_second_row", "query,amount\nall,5\n,6\n",
                          "ExpressionError", "The query cell is empty", "",
                          "basic-amount policy file basic.csv, data row 2"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// ---------------------------------------------------------------------------------------------
// Failures that point at their cause

TEST_F(InputsTest, ACellThatSpoilsANumberColumnIsNamedWithItsFileRowAndValue) {
  // One cell, n/a for Cid, makes the whole GPA column a text column. The student file is still
  // accepted, because its "Adjusted Excess" column is sound; the trouble shows when a policy
  // compares GPA with a number.
  const Table spoilt = process_student_info(write("students.csv",
                                                  "Name,GPA,Adjusted Excess\nAnn,3.5,-5\n"
                                                  "Ben,3.9,-5\nCid,n/a,-5\nDee,2.1,-5\n"))
                           .student_info;
  const Failure f = failure_of([&] {
    // The first award selects "all" and never looks at GPA, so it passes. The second one compares
    // GPA and fails, which is why data row 2 is expected.
    create_awards(
        write("awards.csv", std::string(award_header) + "all,A,100,false,0,0,0\n"
                                                        "GPA >= 3.5,Merit,100,false,0,0,0\n"),
        spoilt);
  });
  EXPECT_EQ(f.kind, "ExpressionError");
  EXPECT_THAT(f.message, HasSubstr("Cannot order a number against a text with '>='"));
  // Two files are involved. The message leads to the cell in the student file, data row 3 there,
  // while the context below names the row of the policy file whose query met it.
  EXPECT_THAT(f.message,
              HasSubstr("column \"GPA\" of students.csv reads as texts because of data row 3: "
                        "'n/a'"));
  EXPECT_EQ(f.context, "award policy file awards.csv, data row 2");
  // A column of names is no spoilt number column: nothing more is said.
  const Failure names = failure_of([&] {
    // The same kind of failed comparison, but on a column without any numbers. A hint about one
    // odd cell would mislead here.
    create_awards(write("awards.csv", std::string(award_header) + "Name > 3,A,100,false,0,0,0\n"),
                  spoilt);
  });
  EXPECT_THAT(names.message, Not(HasSubstr("reads as texts")));
}

TEST_F(InputsTest, ABrokenRuleNamesTheAwardAndItsAmounts) {
  struct Case {
    const char* row;
    const char* message;
  };
  // Each row breaks one rule, and the message must give the award's name and the amounts compared.
  // Amounts are written with two decimals and a comma between thousands, so 6000 becomes 6,000.00.
  // A portion size of -5 has a message of its own, apart from the one for 0, and a blank cap is
  // called blank because there is no amount to show.
  for (const Case& c : {
           Case{"all,Dean's Award,5000,false,0,0,6000",
                "Cap cannot be greater than total: cap 6,000.00 of \"Dean's Award\" is greater "
                "than its total 5,000.00"},
           Case{"all,Grant,300,true,400,0,0",
                "Portion size cannot be greater than total: portion size 400.00 of \"Grant\" is "
                "greater than its total 300.00"},
           Case{"all,Grant,300,true,-5,0,0",
                "Portion size cannot be negative: portion size -5.00 of \"Grant\""},
           Case{"all,Pool,400,false,0,0,",
                "Cap cannot be greater than total: \"Pool\" has a blank cap"},
       }) {
    const Failure f = failure_of([&] {
      create_awards(write("awards.csv", std::string(award_header) + c.row + "\n"), students);
    });
    // The row is printed on failure, as the loop otherwise gives no sign of which case was
    // running.
    EXPECT_EQ(f.kind, "ValidationError") << c.row;
    EXPECT_EQ(f.message, c.message);
  }
}

}  // namespace
}  // namespace bursary
