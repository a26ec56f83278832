/*
 * Pins down how CSV bytes become a Table: splitting into records and fields, the kind chosen for
 * each column, the limits, and the exact error messages with their line numbers. Tests mostly pass
 * literal bytes to parse_table, then compare cells through cells_of or an error's text through
 * read_error. A column's kind follows from its present cells together, so many tests use one
 * column to isolate one cell's effect. The TableFiles tests go through read_table instead, to
 * cover what can go wrong before there are bytes to parse.
 */
#include "io/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/files.h"

namespace bursary {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const double infinity = std::numeric_limits<double>::infinity();

// The texts of every cell of a table, row by row, as written ("<missing>" for a missing cell).
std::vector<std::vector<std::string>> cells_of(const Table& table) {
  // Reads each cell's text and not its value, so the result does not depend on the column's kind:
  // a cell written 007 appears as "007". The marker keeps a missing cell apart from a cell of
  // spaces.
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < table.column_count(); ++c) {
      const Column& column = table.column_at(c);
      row.push_back(column.missing(r) ? "<missing>" : std::string(column.text(r)));
    }
    rows.push_back(row);
  }
  return rows;
}

// The message of the ReadError that parsing `bytes` raises, or "" when it raises none.
std::string read_error(const std::string& bytes, const std::string& source = "awards.csv") {
  // Other exception types pass through and fail the calling test. An empty result means the input
  // was accepted, so comparing with a message also proves that parsing failed.
  try {
    parse_table(bytes, source);
  } catch (const ReadError& error) {
    return error.what();
  }
  return "";
}

// A one-column table "v" holding `cell` as its only data row.
Table single_cell(const std::string& cell) { return parse_table("v\n" + cell + "\n", "t.csv"); }

using Rows = std::vector<std::vector<std::string>>;

// --- Byte-order mark -------------------------------------------------------------------------

TEST(TableBom, LeadingMarkIsDroppedFromTheFirstName) {
  // The literal is split after the mark because a hex escape takes in all hex digits that follow;
  // "\xBFA" would read the A of the name as part of the escape.
  const Table table = parse_table(
      "\xEF\xBB\xBF"
      "Adjusted Excess,b\n-5,x\n",
      "s.csv");
  EXPECT_THAT(table.column_names(), ElementsAre("Adjusted Excess", "b"));
  // Finding the column by its plain name shows that the mark is really gone. Left in place it
  // would be invisible when printed, yet every lookup of the first column would fail.
  ASSERT_NE(table.find_column("Adjusted Excess"), nullptr);
  EXPECT_EQ(table.column("Adjusted Excess").numbers()[0], -5);
}

TEST(TableBom, MarkAnywhereElseIsText) {
  const Table table = parse_table(
      "a\n\xEF\xBB\xBF"
      "1\n",
      "s.csv");
  // The mark is not skipped like a space, so the cell is not a number in spite of the 1 after it.
  EXPECT_EQ(table.column_at(0).kind(), ColumnKind::text);
  EXPECT_EQ(table.column_at(0).text(0),
            "\xEF\xBB\xBF"
            "1");
  // Only one mark is dropped: a second one starts the first name.
  EXPECT_THAT(parse_table("\xEF\xBB\xBF\xEF\xBB\xBF"
                          "a\n",
                          "s.csv")
                  .column_names(),
              ElementsAre("\xEF\xBB\xBF"
                          "a"));
}

// --- Line ends -------------------------------------------------------------------------------

TEST(TableLineEnds, LfCrlfAndLoneCrAllEndRecords) {
  // Covers each kind of line end alone and in mixtures within one file. The fifth input lacks a
  // final line end, and its last record must count all the same.
  const std::vector<std::string> inputs = {
      "a,b\n1,2\n3,4\n",   "a,b\r\n1,2\r\n3,4\r\n", "a,b\r1,2\r3,4\r",
      "a,b\r\n1,2\r3,4\n", "a,b\n1,2\r\n3,4",       "a,b\r1,2\n3,4\r\n",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(::testing::PrintToString(input));
    const Table table = parse_table(input, "t.csv");
    EXPECT_THAT(table.column_names(), ElementsAre("a", "b"));
    EXPECT_EQ(cells_of(table), (Rows{{"1", "2"}, {"3", "4"}}));
  }
}

TEST(TableLineEnds, RowLinesCountEveryKindOfLineEnd) {
  // CR CRLF is two line ends (the second record is empty and skipped).
  const Table table = parse_table("a\r\r\n1\r2\r\n\n3\n", "t.csv");
  EXPECT_EQ(cells_of(table), (Rows{{"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(table.row_line(0), 3u);
  EXPECT_EQ(table.row_line(1), 4u);
  EXPECT_EQ(table.row_line(2), 6u);
}

// --- Blank records ---------------------------------------------------------------------------

TEST(TableBlankRecords, EmptyAndSpaceOnlyRecordsAreSkippedWhereverTheyStand) {
  const Table table =
      parse_table("\n  \n\t\n \t \r\nname,n\n\nAnn,1\n   \n\t\r\nBob,2\n\n \n", "t.csv");
  EXPECT_THAT(table.column_names(), ElementsAre("name", "n"));
  EXPECT_EQ(cells_of(table), (Rows{{"Ann", "1"}, {"Bob", "2"}}));
  EXPECT_EQ(table.row_line(0), 7u);
  EXPECT_EQ(table.row_line(1), 10u);  // the data row after skipped records is the next row
  // Skipped records add no cells, so the space-only lines do not turn the column into text.
  EXPECT_EQ(table.column("n").kind(), ColumnKind::number);
}

TEST(TableBlankRecords, ARecordWithACommaOrQuotesIsNotBlank) {
  // A comma makes two empty fields, and therefore a row of missing cells. Quotes have the same
  // effect: "" alone is one empty field, which is then padded to the header's width.
  EXPECT_EQ(cells_of(parse_table("a,b\n,\n1,2\n", "t.csv")),
            (Rows{{"<missing>", "<missing>"}, {"1", "2"}}));
  EXPECT_EQ(cells_of(parse_table("a,b\n \t,\n", "t.csv")), (Rows{{" \t", "<missing>"}}));
  EXPECT_EQ(cells_of(parse_table("a,b\n\"\"\n", "t.csv")), (Rows{{"<missing>", "<missing>"}}));
  EXPECT_EQ(cells_of(parse_table("a\n\"  \"\n", "t.csv")), (Rows{{"  "}}));
}

// --- Quoted fields ---------------------------------------------------------------------------

TEST(TableQuotes, CommasQuotesAndLineEndsBelongToTheField) {
  // Line ends inside quotes are kept byte for byte, so the CRLF is not reduced to LF. The field
  // written as four quotes is a single quote character: the outer two enclose it and the inner two
  // stand for one.
  const Table table = parse_table(
      "\"na,me\",\"q\"\"x\"\"\"\n"
      "\"1,000\",\"line one\r\nline two\"\n"
      "\"a\rb\",\"\"\"\"\n"
      "\"x\ny\",\"\"\n",
      "t.csv");
  EXPECT_THAT(table.column_names(), ElementsAre("na,me", "q\"x\""));
  EXPECT_EQ(cells_of(table),
            (Rows{{"1,000", "line one\r\nline two"}, {"a\rb", "\""}, {"x\ny", "<missing>"}}));
  EXPECT_EQ(table.column_at(0).kind(), ColumnKind::text);
  // Lines inside quoted fields still count as lines of the file.
  EXPECT_EQ(table.row_line(0), 2u);
  EXPECT_EQ(table.row_line(1), 4u);
  EXPECT_EQ(table.row_line(2), 6u);
}

TEST(TableQuotes, QuotedContentIsJudgedLikeUnquoted) {
  // Quotes are only a way of writing a field and do not mark it as text: "12" is still a number.
  // The spaces in " 7 " are ignored for the value but kept in the cell's text.
  const Table table = parse_table("n,t\n\"12\",\"TRUE\"\n\" 7 \",\"false\"\n", "t.csv");
  EXPECT_EQ(table.column("n").kind(), ColumnKind::number);
  EXPECT_THAT(table.column("n").numbers(), ElementsAre(12, 7));
  EXPECT_EQ(table.column("n").text(1), " 7 ");
  EXPECT_EQ(table.column("t").kind(), ColumnKind::truth);
  EXPECT_THAT(table.column("t").truths(), ElementsAre(1, 0));
}

TEST(TableQuotes, AQuoteAfterASpaceIsAnOrdinaryCharacter) {
  // Quoting starts only when the quote is the very first character of the field. After the space
  // it is ordinary text, so the comma inside splits the field in two.
  const Table table = parse_table("a,b,c\n1, \"x,y\"\n", "t.csv");
  EXPECT_EQ(cells_of(table), (Rows{{"1", " \"x", "y\""}}));
  // A quote inside an unquoted field is ordinary too.
  EXPECT_EQ(cells_of(parse_table("a\nab\"c\"\"\n", "t.csv")), (Rows{{"ab\"c\"\""}}));
}

TEST(TableQuotes, TextAfterTheClosingQuoteIsAReadError) {
  // The message suggests both ways out, since the usual causes are a quote inside the field that
  // was not doubled and a field that needed no quotes.
  EXPECT_EQ(read_error("a,b\n1,\"ab\"c\n"),
            "Text after the closing quote in line 2 of file \"awards.csv\": a quoted field must "
            "end at its closing quote (write \"\" for a quote inside it, or leave the field "
            "unquoted).");
  // The line named is the one where the stray text stands.
  EXPECT_THAT(read_error("a\n\"x\ny\" \n"), HasSubstr("in line 3 of"));
}

TEST(TableQuotes, AnUnterminatedQuoteNamesTheLineWhereItOpened) {
  EXPECT_EQ(read_error("a,b\n1,2\n3,\"open\n4,5\n6,7\n"),
            "Unterminated quoted field in file \"awards.csv\": the double quote that opens it in "
            "line 3 is never closed.");
  EXPECT_THAT(read_error("\"a"), HasSubstr("opens it in line 1 "));
  // The doubled quote stands for a quote inside the field, so this field is still open when the
  // input ends.
  EXPECT_THAT(read_error("a\n\"x\"\"\n"), HasSubstr("opens it in line 2 "));
}

// --- Header names ----------------------------------------------------------------------------

TEST(TableHeader, NamesAreExactlyAsWritten) {
  // Header names are neither trimmed nor folded to one case. The lookups below show that "GPA" and
  // "name" do not match " GPA " and "Name".
  const Table table = parse_table("Name, GPA ,faculty,\t x\n1,2,3,4\n", "t.csv");
  EXPECT_THAT(table.column_names(), ElementsAre("Name", " GPA ", "faculty", "\t x"));
  EXPECT_EQ(table.find_column("GPA"), nullptr);
  EXPECT_EQ(table.find_column("name"), nullptr);
  ASSERT_NE(table.find_column(" GPA "), nullptr);
  EXPECT_EQ(table.find_column(" GPA ")->numbers()[0], 2);
}

TEST(TableHeader, TheFirstOfEqualNamesIsAddressed) {
  const Table table = parse_table("x,y,x\n1,2,3\n", "t.csv");
  EXPECT_THAT(table.column_names(), ElementsAre("x", "y", "x"));
  // Lookup by name stops at the first match, in column and in cell alike. The later "x" can be
  // reached only by its index.
  EXPECT_EQ(table.column("x").numbers()[0], 1);
  EXPECT_EQ(table.cell(0, "x").number, 1);
  EXPECT_EQ(table.column_at(2).numbers()[0], 3);
}

TEST(TableHeader, AnEmptyNameIsAddressedByNone) {
  const Table table = parse_table(",b,\"\"\n1,2,3\n", "t.csv");
  EXPECT_THAT(table.column_names(), ElementsAre("", "b", ""));
  // An unnamed column keeps its place and its data but cannot be looked up, not even with an empty
  // name. Code that needs it has to use column_at.
  EXPECT_EQ(table.find_column(""), nullptr);
  EXPECT_EQ(table.column_at(0).numbers()[0], 1);
  try {
    // Where find_column gives null, column throws, and the exception carries the name that was
    // asked for.
    table.column("");
    FAIL() << "no error";
  } catch (const MissingColumnError& error) {
    EXPECT_EQ(error.column(), "");
  }
}

TEST(TableHeader, AnAbsentNameIsAMissingColumnCarryingIt) {
  const Table table = parse_table("a;b;c\n1;2;3\n", "t.csv");
  // A semicolon is not a separator, so the whole header is one name. A file saved with semicolons
  // therefore shows up as a missing column, not as a parse error.
  EXPECT_THAT(table.column_names(), ElementsAre("a;b;c"));
  try {
    table.cell(0, "Adjusted Excess");
    FAIL() << "no error";
  } catch (const MissingColumnError& error) {
    EXPECT_EQ(error.column(), "Adjusted Excess");
  }
}

TEST(TableHeader, AHeaderWithoutRowsGivesNoRows) {
  const Table table = parse_table("a,b\n\n", "t.csv");
  EXPECT_EQ(table.row_count(), 0u);
  EXPECT_EQ(table.column_count(), 2u);
  // With no cells there is nothing that contradicts a number, so the kind is the same as for a
  // column whose cells are all missing.
  EXPECT_EQ(table.column("a").kind(), ColumnKind::number);
  EXPECT_EQ(table.column("a").size(), 0u);
}

// --- Size limits -----------------------------------------------------------------------------

// A header of commas would give a column per byte: the header's width is bounded.
TEST(TableLimits, AHeaderWiderThanTheLimitIsAReadError) {
  // One comma fewer than the limit gives exactly the limit in fields: 16383 commas separate 16384
  // empty names, which is still accepted. One more comma is refused.
  const std::string widest(max_columns - 1, ',');
  EXPECT_EQ(parse_table(widest + "\n", "t.csv").column_count(), max_columns);
  EXPECT_EQ(read_error("\n" + widest + ",\n1\n"),
            "Too many columns in line 2 of file \"awards.csv\": the header has more than 16384 "
            "fields, the most a table may have.");
}

// Short rows are padded to the header's width, so a few bytes can stand for many cells.
TEST(TableLimits, MoreCellsThanTheLimitIsAReadErrorNamingTheLine) {
  const std::string file = "a,b,c\n1\n\n2\n3\n";
  EXPECT_EQ(parse_table(file, "t.csv", 9).row_count(), 3u);
  try {
    parse_table(file, "t.csv", 8);
    FAIL() << "no failure";
  } catch (const ReadError& error) {
    EXPECT_STREQ(error.what(),
                 "Too many cells in line 5 of file \"t.csv\": the rows so far hold more than 8 "
                 "cells (data rows times header fields), the most a table may have.");
  }
}

// --- Field counts ----------------------------------------------------------------------------

TEST(TableFieldCount, MoreFieldsThanTheHeaderIsAReadErrorNamingTheLine) {
  std::string awards = "a,b,c,d,e,f,g\n";
  for (int line = 2; line <= 11; ++line) awards += "1,2,3,4,5,6,7\n";
  awards += "1,2,3,4,5,6,7,8,9\n";
  EXPECT_EQ(read_error(awards),
            "Too many fields in line 12 of file \"awards.csv\": 9 where the header has 7.");
  // The line is where the record starts, counting skipped and quoted line ends.
  EXPECT_EQ(read_error("\r\na\r\n\r\n\"x\ny\"\r\n1,\"p\rq\",3\n"),
            "Too many fields in line 6 of file \"awards.csv\": 3 where the header has 1.");
  // A trailing comma is one more (empty) field.
  EXPECT_THAT(read_error("a,b\n1,2,\n"), HasSubstr("3 where the header has 2."));
}

TEST(TableFieldCount, FewerFieldsLeaveMissingCellsAtTheEnd) {
  const Table table = parse_table("a,b,c\n1\n1,x\n1,x,true\n", "t.csv");
  EXPECT_EQ(cells_of(table),
            (Rows{{"1", "<missing>", "<missing>"}, {"1", "x", "<missing>"}, {"1", "x", "true"}}));
  // The padded cells are missing and have no say in the kind, so the single "true" decides it.
  EXPECT_EQ(table.column("c").kind(), ColumnKind::truth);
  EXPECT_TRUE(std::isnan(table.cell(0, "a").number) == false);
  EXPECT_TRUE(table.cell(0, "c").missing);
  // A missing cell's truth reads as false, just like a real false. Code that cares about the
  // difference has to look at missing first.
  EXPECT_FALSE(table.cell(0, "c").truth);
}

// --- Missing cells and text ------------------------------------------------------------------

TEST(TableMissing, EmptyFieldsAndEmptyQuotesAreMissingOtherWordsAreNot) {
  // An empty field and empty quotes count as missing. Words such as NA and NULL are ordinary text,
  // so one of them in a column of amounts would make the whole column text.
  const Table table = parse_table("n,t\n,NA\n\"\",NULL\n3,\n", "t.csv");
  const Column& n = table.column("n");
  EXPECT_EQ(n.kind(), ColumnKind::number);
  EXPECT_TRUE(n.missing(0));
  EXPECT_TRUE(n.missing(1));
  // In a number column a missing cell holds NaN in numbers() and in cell() alike, so a calculation
  // that forgets to check for it gives NaN and not a plausible sum.
  EXPECT_TRUE(std::isnan(n.numbers()[0]));
  EXPECT_TRUE(std::isnan(n.cell(1).number));
  EXPECT_EQ(n.numbers()[2], 3);
  const Column& t = table.column("t");
  EXPECT_EQ(t.kind(), ColumnKind::text);
  EXPECT_EQ(t.text(0), "NA");
  EXPECT_EQ(t.text(1), "NULL");
  EXPECT_TRUE(t.missing(2));
  EXPECT_TRUE(t.cell(2).missing);
  // The text of a missing cell is empty, so it does not reveal whether the file had an empty
  // field, empty quotes or no field at all.
  EXPECT_EQ(t.cell(2).text, "");
}

TEST(TableMissing, AllMissingColumnIsANumberColumnOfNaN) {
  const Table table = parse_table("a,b\n,1\n\"\",2\n", "t.csv");
  const Column& a = table.column("a");
  // Code that asks for numbers can use such a column as it is. It still has one entry per row, so
  // row indexes stay valid.
  EXPECT_EQ(a.kind(), ColumnKind::number);
  ASSERT_EQ(a.numbers().size(), 2u);
  EXPECT_TRUE(std::isnan(a.numbers()[0]) && std::isnan(a.numbers()[1]));
}

TEST(TableMissing, OneSpaceCellMakesTheColumnText) {
  const Table table = parse_table("amount,x\n1,a\n ,b\n2.5,c\n", "t.csv");
  const Column& amount = table.column("amount");
  // The space is neither empty, which would make the cell missing, nor a number, so it decides the
  // whole column, including the cells written 1 and 2.5.
  EXPECT_EQ(amount.kind(), ColumnKind::text);
  // A text column has no numbers at all, not a list of NaN. Indexing numbers() by row is valid
  // only after the kind has been checked.
  EXPECT_TRUE(amount.numbers().empty());
  EXPECT_FALSE(amount.missing(1));
  EXPECT_EQ(amount.text(1), " ");
  // A cell written 1 in a text column holds the text 1, not the number 1.
  const CellValue one = amount.cell(0);
  EXPECT_EQ(one.kind, ColumnKind::text);
  EXPECT_EQ(one.text, "1");
  EXPECT_TRUE(std::isnan(one.number));
}

TEST(TableMissing, CellsOfEveryKindKeepTheirTextAsWritten) {
  const Table table = parse_table("n,t,x\n007, True,$5\n-0,false,\n", "t.csv");
  const CellValue seven = table.cell(0, "n");
  EXPECT_EQ(seven.kind, ColumnKind::number);
  EXPECT_EQ(seven.number, 7);
  // The written form is kept beside the value, so leading zeros survive even though the column is
  // read as numbers.
  EXPECT_EQ(seven.text, "007");
  EXPECT_EQ(table.column("n").text(1), "-0");
  // Comparing with 0 would not show the difference, since -0 equals 0; the sign bit does.
  EXPECT_TRUE(std::signbit(table.column("n").numbers()[1]));
  EXPECT_EQ(table.column("t").kind(), ColumnKind::text);  // " True" has a space before it
  EXPECT_EQ(table.cell(0, "t").text, " True");
  EXPECT_EQ(table.cell(0, "x").text, "$5");
}

// --- Number grammar --------------------------------------------------------------------------

struct NumberCase {
  std::string cell;
  // The expected value is compared exactly, without a tolerance, so each case demands correct
  // rounding to the last bit.
  double value;
};

TEST(TableNumbers, AcceptedNumbersGiveTheNearestDouble) {
  // A run of digits far beyond a double's range. Together with an exponent it tests that the two
  // are combined before overflow is decided: a 1 with 400 zeros and "e-400" is exactly 1, while
  // with "e-50" it is 1e350 and so infinite.
  const std::string zeros_400(400, '0');
  const std::vector<NumberCase> cases = {
      {"0", 0},
      {"007", 7},
      {"+1", 1},
      {"-2", -2},
      {"1.", 1},
      {".5", 0.5},
      {"-.5", -0.5},
      {"+.5e1", 5},
      {"1.e2", 100},
      {"1.25E-2", 0.0125},
      {"1e+3", 1000},
      {"  42", 42},
      {"42 \t", 42},
      {"\t-3.5\t ", -3.5},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},  // a tie, rounded to even
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e400", infinity},
      {"-1e400", -infinity},
      {"1e99999999999999999999", infinity},
      {"1" + zeros_400 + "e-50", infinity},  // overflow decided by the digits, not the sign
      {"1e-400", 0},
      {"1e-99999999999999999999", 0},
      {"0." + zeros_400 + "1e50", 0},  // and underflow
      {"0." + zeros_400 + "1e400", 0.1},
      {"1" + zeros_400 + "e-400", 1},
      {"0e99999999999", 0},
      {"3e-324", 4.9406564584124654e-324},  // rounds up to the smallest subnormal
      {"1e-310", 1e-310},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
  };
  for (const NumberCase& c : cases) {
    // Shortens the trace for the cells with hundreds of digits.
    SCOPED_TRACE(c.cell.size() > 40 ? c.cell.substr(0, 10) + "..." : c.cell);
    const Table table = single_cell(c.cell);
    // Has to stop the test on failure, because numbers() of a text column is empty and the next
    // line indexes it.
    ASSERT_EQ(table.column_at(0).kind(), ColumnKind::number);
    EXPECT_EQ(table.column_at(0).numbers()[0], c.value);
    EXPECT_EQ(table.column_at(0).text(0), c.cell);
  }
}

TEST(TableNumbers, SignsOfZeroAndOfUnderflowAreKept) {
  for (const std::string cell : {"-0", "-0.0", "-1e-400", "-0e5"}) {
    SCOPED_TRACE(cell);
    const double value = single_cell(cell).column_at(0).numbers()[0];
    EXPECT_EQ(value, 0);
    // Needed besides the comparison above, which holds for 0 and -0 alike. A value too small for a
    // double becomes zero but keeps its sign, so "-1e-400" gives -0.
    EXPECT_TRUE(std::signbit(value));
  }
  EXPECT_FALSE(std::signbit(single_cell("1e-400").column_at(0).numbers()[0]));
  // Rounds to the smallest subnormal and not to zero, and keeps its sign.
  EXPECT_EQ(single_cell("-4.9e-324").column_at(0).numbers()[0], -4.9406564584124654e-324);
}

TEST(TableNumbers, RejectedTextsMakeATextColumn) {
  // The accepted grammar is narrower than that of strtod, which would take inf, nan and 0x10. Only
  // spaces and tabs around a number are ignored: a no-break space, a vertical tab or a quoted CR
  // makes the cell text, as does a space within the number.
  const std::vector<std::string> rejected = {
      "inf",
      "-inf",
      "nan",
      "NaN",
      "infinity",
      "0x10",
      "1e",
      "1e+",
      ".",
      "-.",
      "+",
      "-",
      "1.2.3",
      "+-1",
      "--1",
      "1_000",
      "e5",
      ".e5",
      "1e5.0",
      "1e1e1",
      "- 1",
      "1 2",
      "1e 5",
      "1 e5",
      "1d5",
      "1f",
      "$5",
      "\"1,000\"",
      "\xC2\xA0"
      "1",
      "1\xC2\xA0",
      "\xD9\xA1",
      "1\x0B",
      "\"\r1\r\"",
      "\" \"",
  };
  for (const std::string& cell : rejected) {
    SCOPED_TRACE(::testing::PrintToString(cell));
    // The cell is the only one in its column, so it alone decides the kind.
    const Table table = parse_table("v,w\n" + cell + ",1\n", "t.csv");
    EXPECT_EQ(table.column_at(0).kind(), ColumnKind::text);
  }
}

TEST(TableNumbers, OneTextCellTurnsTheWholeColumnText) {
  const Table table = parse_table("total\n100\n\n2e3\n\"1,000\"\n", "t.csv");
  EXPECT_EQ(table.column("total").kind(), ColumnKind::text);
  // The cells before the text one keep their written form: "2e3" has not become 2000, though it
  // would have been a valid number by itself.
  EXPECT_EQ(cells_of(table), (Rows{{"100"}, {"2e3"}, {"1,000"}}));
}

// --- Truth words -----------------------------------------------------------------------------

TEST(TableTruths, TrueAndFalseInAnyCapitalsMakeATruthColumn) {
  // The blank line in the middle is skipped, so there are five rows and not six.
  const Table table = parse_table("d\ntrue\nFALSE\nTrue\n\ntRuE\nfAlSe\n", "t.csv");
  const Column& d = table.column("d");
  ASSERT_EQ(d.kind(), ColumnKind::truth);
  // Truth values are held as 1 and 0, yet the column is not a number column and its numbers() is
  // empty.
  EXPECT_THAT(d.truths(), ElementsAre(1, 0, 1, 1, 0));
  EXPECT_EQ(d.text(1), "FALSE");
  EXPECT_TRUE(d.cell(0).truth);
  EXPECT_TRUE(std::isnan(d.cell(0).number));
  EXPECT_TRUE(d.numbers().empty());
}

TEST(TableTruths, AnythingElseMakesText) {
  // Unlike numbers, truth words allow no spaces around them, so " true" is text. The last entry,
  // 1, shows that numbers and truth words in one column do not mix but make it text.
  const std::vector<std::string> others = {"yes",    "no",         "t",   "f",     "truee", " true",
                                           "false ", "\"true\t\"", "tru", "TRUE1", "1"};
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    // The cell stands between two real truth words, so it must win over both the cell before it
    // and the one after it.
    const Table table = parse_table("d\ntrue\n" + other + "\nfalse\n", "t.csv");
    EXPECT_EQ(table.column("d").kind(), ColumnKind::text);
  }
  // 1 and 0 alone are numbers, not truth values.
  EXPECT_EQ(parse_table("d\n1\n0\n", "t.csv").column("d").kind(), ColumnKind::number);
}

// --- UTF-8 -----------------------------------------------------------------------------------

TEST(TableUtf8, WellFormedSequencesAreText) {
  // Mostly the first and last code points of each sequence length, and both sides of the surrogate
  // gap, where a wrong bound in the decoder would show. The last entry passes its length
  // explicitly, because the constructor would otherwise stop at the zero byte.
  const std::vector<std::string> valid = {
      "\xC3\xA9",          // U+00E9
      "\xDF\xBF",          // U+07FF
      "\xE0\xA0\x80",      // U+0800
      "\xE2\x82\xAC",      // U+20AC
      "\xED\x9F\xBF",      // U+D7FF, below the surrogates
      "\xEE\x80\x80",      // U+E000, above them
      "\xEF\xBF\xBF",      // U+FFFF
      "\xF0\x90\x80\x80",  // U+10000
      "\xF0\x9F\x98\x80",  // U+1F600
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      std::string("a\0b", 3),
  };
  for (const std::string& text : valid) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(parse_table("name\n" + text + "\n", "s.csv").column_at(0).text(0), text);
  }
}

TEST(TableUtf8, MalformedSequencesAreAReadErrorNamingFileAndLine) {
  // Each pair is the text and the byte the message must name. That byte starts the bad sequence:
  // for one cut short it is the lead byte, not the character that interrupts it. In C3 A9 A9 the
  // first two bytes are valid, so the second A9 is named.
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"\xC0\x80", "0xC0"},          // overlong two-byte
      {"\xC1\xBF", "0xC1"},          // overlong two-byte
      {"\xE0\x80\x80", "0xE0"},      // overlong three-byte
      {"\xE0\x9F\xBF", "0xE0"},      // overlong three-byte
      {"\xF0\x80\x80\x80", "0xF0"},  // overlong four-byte
      {"\xF0\x8F\xBF\xBF", "0xF0"},  // overlong four-byte
      {"\xED\xA0\x80", "0xED"},      // a high surrogate
      {"\xED\xBF\xBF", "0xED"},      // a low surrogate
      {"\xF4\x90\x80\x80", "0xF4"},  // U+110000
      {"\xF5\x80\x80\x80", "0xF5"},  // above U+10FFFF
      {"\xFF", "0xFF"},              // never used
      {"\x80", "0x80"},              // a continuation byte alone
      {"a\xE2\x82", "0xE2"},         // cut short by the line end
      {"\xE2\x82"
       "a",
       "0xE2"},                  // cut short by an ASCII byte
      {"\xC3\xA9\xA9", "0xA9"},  // one continuation too many
      {"abcdefgh\xC3", "0xC3"},  // after a run the fast path takes
  };
  for (const auto& [text, byte] : invalid) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(read_error("name\r\n\"x\ny\"\r" + text + "\n", "students.csv"),
              "Invalid UTF-8 in line 4 of file \"students.csv\" (byte " + byte +
                  "): save the file with the UTF-8 encoding.");
  }
  // A sequence cut short by the end of the file, and one in the header.
  EXPECT_THAT(read_error("a\n\xF0\x9F\x98"), HasSubstr("in line 2 of"));
  EXPECT_THAT(read_error("\xEF\xBB\xBF"
                         "a\xFE,b\n"),
              HasSubstr("in line 1 of"));
}

// --- No header -------------------------------------------------------------------------------

TEST(TableNoHeader, EmptyOrBlankOnlyInputIsAReadError) {
  // A byte-order mark alone is as good as an empty file, and so is a single space without a line
  // end.
  for (const std::string input : {"", "\n", "\r\n\r\n", "  \t\n\r \n", "\xEF\xBB\xBF", " "}) {
    SCOPED_TRACE(::testing::PrintToString(input));
    EXPECT_EQ(read_error(input, "basic.csv"),
              "No header record in file \"basic.csv\": the file is empty or holds only blank "
              "lines.");
  }
}

// --- Files -----------------------------------------------------------------------------------

class TableFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    // Gives back the rights that the unreadable-file test takes away. The error code keeps this
    // from throwing in the tests that have no such file.
    std::filesystem::permissions(folder_ / "locked.csv", std::filesystem::perms::owner_all,
                                 ignored);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = folder_ / name;
    // Binary mode keeps the bytes as given on any platform. The stream is a temporary, so the file
    // is flushed and closed before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  bursary::test::TempFolder temp_{"bursary_table_test"};
  // Refers to the path held by temp_, so it has to be declared after temp_: members are
  // initialised in the order of their declaration.
  const std::filesystem::path& folder_ = temp_.path();
};

TEST_F(TableFiles, AFileReadsLikeItsBytesAndIsNamedByItsFileName) {
  const std::string path = write("awards.csv", "\xEF\xBB\xBFname,total\r\nA,100\r\nB,\r\n");
  const Table table = read_table(path);
  // The source is the bare file name, so parse errors show "awards.csv" without the folders before
  // it.
  EXPECT_EQ(table.source(), "awards.csv");
  EXPECT_THAT(table.column_names(), ElementsAre("name", "total"));
  EXPECT_EQ(cells_of(table), (Rows{{"A", "100"}, {"B", "<missing>"}}));
  const std::string bad = write("bad.csv", "a\n1,2\n");
  // The inner handler checks the text and throws again, so the outer check still fails the test if
  // nothing was thrown at all.
  EXPECT_THROW(
      {
        try {
          read_table(bad);
        } catch (const ReadError& error) {
          EXPECT_STREQ(error.what(),
                       "Too many fields in line 2 of file \"bad.csv\": 2 where the header has 1.");
          throw;
        }
      },
      ReadError);
}

TEST_F(TableFiles, AnEmptyFileHasNoHeader) {
  // An empty file is found and readable, so the error comes from parsing, the same as for empty
  // bytes.
  EXPECT_THROW(read_table(write("empty.csv", "")), ReadError);
}

TEST_F(TableFiles, NothingAtThePathIsAMissingFileCarryingThePath) {
  const std::string path = (folder_ / "absent.csv").string();
  try {
    read_table(path);
    FAIL() << "no error";
  } catch (const MissingFileError& error) {
    // Carries the path as it was passed in, not just the file name, so the caller can tell the
    // user where the file was expected.
    EXPECT_EQ(error.path(), path);
  }
  // A missing parent folder and an empty path count as a missing file as well, so callers have one
  // exception type to handle for all three.
  EXPECT_THROW(read_table((folder_ / "no_folder" / "absent.csv").string()), MissingFileError);
  EXPECT_THROW(read_table(""), MissingFileError);
}

TEST_F(TableFiles, AFolderIsAReadErrorNamingThePath) {
  const std::string path = folder_.string();
  try {
    read_table(path);
    FAIL() << "no error";
  } catch (const ReadError& error) {
    // Failures to read a file name the full path, unlike parse errors, which name only the file.
    EXPECT_EQ(std::string(error.what()),
              "Cannot read \"" + path + "\": it is a folder, not a file.");
  }
}

TEST_F(TableFiles, AFileThatFailsWhileReadIsAReadErrorNamingThePath) {
  // Linux refuses to read a process's own memory file from its start: the open succeeds, the
  // read fails.
  const std::string path = "/proc/self/mem";
  // Not every system has this file, and without it the error would be the one for a missing file.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path << " here";
  try {
    read_table(path);
    FAIL() << "no error";
  } catch (const ReadError& error) {
    // Only the beginning is compared, as the reason after the colon comes from the system.
    EXPECT_THAT(error.what(), HasSubstr("Cannot read \"" + path + "\": "));
  }
}

TEST_F(TableFiles, AnUnreadableFileIsAReadErrorNamingThePath) {
  const std::string path = write("locked.csv", "a\n1\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Tries the open instead of looking at the user id. Root, and a process with a matching
  // capability, can read the file despite its mode, and then there is no failure to test.
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
    GTEST_SKIP() << "running with rights that read any file";
  }
  try {
    read_table(path);
    FAIL() << "no error";
  } catch (const ReadError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Cannot read \"" + path + "\": "));
  }
}

TEST(TableFixtures, AMixedFileReadsAsItsRowsAndKinds) {
  // The macro is a string literal joined to the path at compile time, so the fixture is found
  // whatever the working directory is.
  const Table table = read_table(BURSARY_TEST_DATA "/table/students_mixed.csv");
  EXPECT_THAT(table.column_names(),
              ElementsAre("Name", "Adjusted Excess", "Faculty", "Resident", "Note", "GPA", "Name"));
  ASSERT_EQ(table.row_count(), 4u);
  EXPECT_EQ(table.column("Adjusted Excess").kind(), ColumnKind::number);
  EXPECT_THAT(table.column("Adjusted Excess").numbers()[0], -1200);
  EXPECT_TRUE(std::isnan(table.column("Adjusted Excess").numbers()[2]));
  EXPECT_EQ(table.column("Resident").kind(), ColumnKind::truth);
  EXPECT_EQ(table.column("Note").kind(), ColumnKind::text);
  // The field holds doubled quotes, a comma and a CRLF, so this one cell checks three of the
  // quoting rules on a real file.
  EXPECT_EQ(table.column("Note").text(1), "says \"hi\",\r\nthen leaves");
  EXPECT_EQ(table.column("GPA").kind(), ColumnKind::text);  // "NA" is text
  EXPECT_EQ(table.column("Name").text(0), "Ann");
  // The header has "Name" twice. Lookup by name gives the first, so the second is read by its
  // index.
  EXPECT_EQ(table.column_at(6).text(0), "dup");
  EXPECT_TRUE(table.column("Faculty").missing(3));
  EXPECT_EQ(table.row_line(3), 9u);
}

}  // namespace
}  // namespace bursary
