/*
 * Tests CSV output from the text of one number up to a finished file on disk. Amounts are compared
 * with fixed texts and, for random values, parsed back to the same bits and measured against the
 * layout rules. Cells and tables are compared as literal strings, and the file tests then check
 * what writing leaves in a temporary folder: the complete new text on success, the earlier content
 * and no stray files on failure. The tests can run in any order, since each builds its own table;
 * the one that changes process-wide limits puts them back itself.
 */
#include "io/csv_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/files.h"

namespace bursary {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// ---- The text of amounts ------------------------------------------------------------------

struct AmountCase {
  double value;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AmountCase. Without it a failing case would be printed as raw bytes. The quotes keep the empty
// text of NaN visible.
void PrintTo(const AmountCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class AmountText : public ::testing::TestWithParam<AmountCase> {};

TEST_P(AmountText, IsTheShortestTextInTheFixedLayout) {
  EXPECT_EQ(format_amount(GetParam().value), GetParam().text);
}

// NaN of either sign becomes an empty text, and so an empty cell in a table, while the infinities
// are spelled out as words.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Amounts, AmountText,
    ::testing::Values(
        // The examples of the writing rules.
        AmountCase{150, "150.0"}, AmountCase{-20, "-20.0"}, AmountCase{0, "0.0"},
        AmountCase{0.1, "0.1"}, AmountCase{100.0 / 3, "33.333333333333336"},
        AmountCase{0.00012, "0.00012"}, AmountCase{0.00001, "1e-05"},
        AmountCase{0.000015, "1.5e-05"}, AmountCase{1e16, "1e+16"}, AmountCase{nan_value, ""},
        // Signs and specials.
        AmountCase{-0.0, "-0.0"}, AmountCase{-nan_value, ""}, AmountCase{inf_value, "inf"},
        AmountCase{-inf_value, "-inf"}, AmountCase{-0.00001, "-1e-05"},
        AmountCase{-0.00012, "-0.00012"}, AmountCase{-100.0 / 3, "-33.333333333333336"},
        // Around the lower bound of the positional range.
        AmountCase{1e-4, "0.0001"}, AmountCase{9.999999999999999e-05, "9.999999999999999e-05"},
        AmountCase{1.0000000000000002e-4, "0.00010000000000000002"},
        AmountCase{0.00012345678901234567, "0.00012345678901234567"},
        // Around the upper bound.
        AmountCase{1e16 - 2, "9999999999999998.0"},
        AmountCase{1234567890123456.0, "1234567890123456.0"},
        AmountCase{1e15, "1000000000000000.0"},
        AmountCase{9007199254740992.0, "9007199254740992.0"},
        AmountCase{1234567890123456.7, "1234567890123456.8"},
        AmountCase{1.0000000000000002e16, "1.0000000000000002e+16"}, AmountCase{1e22, "1e+22"},
        AmountCase{-2.5e17, "-2.5e+17"},
        // Ordinary values.
        AmountCase{1, "1.0"}, AmountCase{0.5, "0.5"}, AmountCase{0.1 + 0.2, "0.30000000000000004"},
        AmountCase{123456.789, "123456.789"}, AmountCase{1e-3, "0.001"}, AmountCase{40, "40.0"},
        AmountCase{1000000, "1000000.0"}, AmountCase{2.5e-3, "0.0025"},
        // The extremes of the double range.
        AmountCase{DBL_MAX, "1.7976931348623157e+308"},
        AmountCase{-DBL_MAX, "-1.7976931348623157e+308"},
        AmountCase{DBL_MIN, "2.2250738585072014e-308"}, AmountCase{5e-324, "5e-324"},
        AmountCase{1e100, "1e+100"}, AmountCase{1.5e-100, "1.5e-100"}, AmountCase{1e-10, "1e-10"}));

// The fewest significant digits with which printf's %e text reads back as the value.
int fewest_digits(double value) {
  char text[64];
  for (int digits = 1; digits <= 17; ++digits) {
    // %e prints one digit before the point, so a precision of digits - 1 gives that many
    // significant digits. For 150 the first round prints 2e+02, which reads back as 200; the
    // second prints 1.5e+02, which matches, so the result is 2.
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    if (std::strtod(text, nullptr) == value) return digits;
  }
  // Seventeen significant digits are enough to identify any finite double, so the search need not
  // go further.
  return 17;
}

// Counts digits in either layout, so that the result can be compared with fewest_digits. "150.0"
// gives the digits 1500 and the result 2; "0.00012" gives 000012, then 12, and also 2.
int significant_digits(const std::string& text) {
  // Cuts off the exponent, whose digits are not part of the precision. In positional text find
  // returns npos and substr keeps the whole text.
  std::string mantissa = text.substr(0, text.find('e'));
  std::string digits;
  for (const char c : mantissa)
    if (c >= '0' && c <= '9') digits += c;
  const std::size_t first = digits.find_first_not_of('0');
  // Text made of zeros alone counts as one digit; going on would give 0.
  if (first == std::string::npos) return 1;
  digits.erase(0, first);
  // Trailing zeros of the integer part are place holders in positional text, not digits.
  const std::size_t last = digits.find_last_not_of('0');
  return static_cast<int>(last + 1);
}

// Checks the layout of one text and that it reads back as the value.
void expect_sound_text(double value, bool check_shortest) {
  // The value must be finite: NaN has an empty text and "inf" has no exponent, so both would fail
  // below. The ASSERT macros leave only this function, so callers have to test for a fatal failure
  // themselves.
  const std::string text = format_amount(value);
  SCOPED_TRACE(::testing::Message() << "value bits " << std::bit_cast<std::uint64_t>(value)
                                    << ", text \"" << text << "\"");
  ASSERT_FALSE(text.empty());
  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it can't use, so this proves that the whole text is one
  // number.
  ASSERT_EQ(end, text.c_str() + text.size());
  // Comparing bits instead of values tells -0.0 from 0.0, which == treats as equal.
  ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value));

  const double magnitude = std::fabs(value);
  const std::size_t e = text.find('e');
  // The positional range includes 1e-4 and excludes 1e16. Zero lies below the range and is named
  // separately because it is written as 0.0.
  if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    ASSERT_EQ(e, std::string::npos);
    const std::size_t point = text.find('.');
    ASSERT_NE(point, std::string::npos);
    ASSERT_LT(point + 1, text.size());  // a digit after the point
    ASSERT_NE(text[point - 1], '-');    // a digit before it
  } else {
    ASSERT_NE(e, std::string::npos);
    const std::string exponent = text.substr(e + 1);
    ASSERT_TRUE(exponent[0] == '+' || exponent[0] == '-');
    // A sign and at least two digits, as in 1e-05, where the exponent part is "-05".
    ASSERT_GE(exponent.size(), 3u);
    const std::string mantissa = text.substr(0, e);
    const std::size_t point = mantissa.find('.');
    // Index of the first digit, after an optional minus. For -1.5e-05 the mantissa is "-1.5", lead
    // is 1 and the point has to be at index 2.
    const std::size_t lead = mantissa[0] == '-' ? 1 : 0;
    // A point only after the first digit, and only when more digits follow.
    if (point != std::string::npos) {
      ASSERT_EQ(point, lead + 1);
      ASSERT_LT(point + 1, mantissa.size());
      ASSERT_NE(mantissa.back(), '0');
    } else {
      ASSERT_EQ(mantissa.size(), lead + 1);
    }
  }
  // The search prints and parses up to 17 times for a value, so callers choose how often to pay
  // for it.
  if (check_shortest && magnitude != 0) {
    ASSERT_EQ(significant_digits(text), fewest_digits(value));
  }
}

TEST(AmountText, RandomBitPatternsReadBackInTheirLayout) {
  std::mt19937_64 random(20240611);
  for (int k = 0; k < 100000; ++k) {
    // Random bits reach all sizes of double, so most values fall in the exponent layout. The fixed
    // seed repeats the same values on every run.
    const double value = std::bit_cast<double>(random());
    // Patterns with all exponent bits set are infinities or NaN, which expect_sound_text can't
    // take.
    if (!std::isfinite(value)) continue;
    expect_sound_text(value, k % 10 == 0);
    // Stops at the first bad value; otherwise one mistake could be reported thousands of times.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(AmountText, RandomDecimalsReadBackInTheirLayout) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<long long> mantissa(-99999999999LL, 99999999999LL);
  std::uniform_int_distribution<int> exponent(-12, 20);
  std::uniform_int_distribution<int> cents(0, 1000000);
  // Even rounds give amounts from -5000 to 5000, where the subtraction leaves binary rounding
  // noise: 5000.1 - 5000 is not exactly 0.1. Odd rounds parse text such as "12e3", which covers
  // both layouts.
  for (int k = 0; k < 100000; ++k) {
    // Money-like values (cents, solver noise) and decimals of every size.
    const double value = k % 2 == 0 ? cents(random) / 100.0 - 5000.0
                                    : std::strtod((std::to_string(mantissa(random)) + "e" +
                                                   std::to_string(exponent(random)))
                                                      .c_str(),
                                                  nullptr);
    expect_sound_text(value, k % 10 == 0);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(AmountText, BufferFormWritesTheSameTextWithinItsRoom) {
  for (const double value : {-DBL_MAX, -0.00012345678901234567, -1234567890123456.7, 5e-324}) {
    // The spare bytes let a text that is slightly too long land inside the array, where the length
    // check below reports it. The longest text here, that of -DBL_MAX, takes 24 characters.
    char buffer[max_amount_chars + 8];
    std::memset(buffer, '#', sizeof buffer);
    char* end = format_amount(value, buffer);
    ASSERT_LE(end - buffer, static_cast<std::ptrdiff_t>(max_amount_chars));
    // The text is taken from the returned end pointer, so no terminating null is needed. A byte
    // that was counted but not written would show up as '#'.
    EXPECT_EQ(std::string(buffer, end), format_amount(value));
  }
}

// ---- Quoting ------------------------------------------------------------------------------

TEST(CellQuoting, QuotesOnlyCellsWithSeparatorsQuotesOrLineBreaks) {
  // Comma, double quote, line feed and carriage return each force quoting, and inner quotes are
  // doubled. Spaces at the ends, semicolons, tabs, UTF-8 bytes and the empty cell pass through
  // bare.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plain", "Plain"},
      {"", ""},
      {" spaced out ", " spaced out "},
      {"semi;colon\ttab", "semi;colon\ttab"},
      {"B\xc3\xbcrsary", "B\xc3\xbcrsary"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"all, \"of\"\r\n them", "\"all, \"\"of\"\"\r\n them\""},
  };
  for (const auto& [text, expected] : cases) {
    // Starting with text already in place shows that append_cell adds to the string and does not
    // overwrite it.
    std::string out = "x";
    append_cell(out, text);
    EXPECT_EQ(out, "x" + expected) << "cell \"" << text << "\"";
  }
}

// ---- Tables -------------------------------------------------------------------------------

TEST(CsvTable, WritesHeaderLabelsAndCellsLineByLine) {
  const std::vector<double> a = {40, -0.0, nan_value};
  const std::vector<double> b = {1e-5, 100.0 / 3, 2.5};
  // The arguments are the row count and the label of the first row, so the rows here are labelled
  // 1 to 3. The label column has an empty header cell, hence the leading comma.
  CsvTable table(3, 1);
  table.set_amounts("A", a);
  table.set_amounts("B, the \"second\"", b);
  table.set_truths("Eligible", {true, false, true});
  EXPECT_EQ(table.text(),
            ",A,\"B, the \"\"second\"\"\",Eligible\n"
            "1,40.0,1e-05,True\n"
            "2,-0.0,33.333333333333336,False\n"
            "3,,2.5,True\n");
}

TEST(CsvTable, TextCellsAreQuotedOnlyWhereTheyNeedIt) {
  const std::vector<double> a = {1, 2};
  CsvTable table(2, 1);
  table.set_texts("ID", {"S001", "Smith, \"Jo\""});
  table.set_amounts("A", a);
  table.set_texts("A", {"", "line\nbreak"});  // a text column replaces an amount column by name
  EXPECT_EQ(table.text(), ",ID,A\n1,S001,\n2,\"Smith, \"\"Jo\"\"\",\"line\nbreak\"\n");
}

TEST(CsvTable, HeaderOfNoColumnsIsAPairOfQuotes) {
  // With no columns the header holds only the empty label cell, and the quotes keep that line from
  // being blank. Rows still print their labels, counted up from the second argument.
  EXPECT_EQ(CsvTable(0, 0).text(), "\"\"\n");
  EXPECT_EQ(CsvTable(3, 0).text(), "\"\"\n0\n1\n2\n");
  EXPECT_EQ(CsvTable(2, 7).text(), "\"\"\n7\n8\n");
}

TEST(CsvTable, ColumnWithAnEmptyNameIsAnOrdinaryColumn) {
  const std::vector<double> a = {1};
  CsvTable table(1, 0);
  // Here the comma already separates two empty header cells, so the quotes of a table without
  // columns don't appear.
  table.set_amounts("", a);
  EXPECT_EQ(table.text(), ",\n0,1.0\n");
}

TEST(CsvTable, TableWithoutRowsIsItsHeader) {
  const std::vector<double> none;
  CsvTable table(0, 1);
  table.set_amounts("A", none);
  EXPECT_EQ(table.text(), ",A\n");
}

TEST(CsvTable, RepeatedNameKeepsTheFirstPlaceAndTheLastValues) {
  const std::vector<double> first = {1, 2};
  const std::vector<double> middle = {3, 4};
  const std::vector<double> last = {5, 6};
  CsvTable table(2, 0);
  table.set_amounts("X", first);
  table.set_amounts("Y", middle);
  // X takes 5 and 6 but stays ahead of Y, because setting a known name replaces the values in
  // place and adds no column.
  table.set_amounts("X", last);
  table.set_truths("Y", {false, true});  // a column may change its kind by name too
  EXPECT_EQ(table.column_count(), 2u);
  EXPECT_EQ(table.column_names(), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(table.text(), ",X,Y\n0,5.0,False\n1,6.0,True\n");
}

TEST(CsvTable, NamesThatDifferOnlyInCaseOrSpacesStaySeparate) {
  const std::vector<double> a = {1};
  CsvTable table(1, 0);
  // Names are matched exactly, without trimming or case folding, so these make three columns.
  table.set_amounts("Fund", a);
  table.set_amounts("fund", a);
  table.set_amounts("Fund ", a);
  EXPECT_EQ(table.text(), ",Fund,fund,Fund \n0,1.0,1.0,1.0\n");
}

// ---- Writing files ------------------------------------------------------------------------

class CsvTableFile : public ::testing::Test {
 protected:
  static std::string read(const fs::path& path) { return bursary::test::read_file(path); }
  static void put(const fs::path& path, const std::string& text) {
    bursary::test::write_file(path, text);
  }
  // The names of everything in the folder, so that a stray temporary file shows.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting makes the exact list comparisons in the
    // tests repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must be declared before folder_, which is a reference initialised from it; members are
  // initialised in declaration order.
  bursary::test::TempFolder temp_{"bursary_csv_writer"};
  const std::filesystem::path& folder_ = temp_.path();
};

TEST_F(CsvTableFile, WritesTheTextAndReplacesAnEarlierFile) {
  // The old content is longer than the new, so writing over it without truncation would leave a
  // visible tail.
  put(folder_ / "result.csv", "an earlier, much longer result file\nwith two lines\n");
  put(folder_ / "other.txt", "untouched");
  const std::vector<double> a = {1.5, -2};
  CsvTable table(2, 1);
  table.set_amounts("A", a);
  table.write(folder_.string() + "/result.csv");
  EXPECT_EQ(read(folder_ / "result.csv"), ",A\n1,1.5\n2,-2.0\n");
  EXPECT_EQ(read(folder_ / "other.txt"), "untouched");
  EXPECT_EQ(entries(), (std::vector<std::string>{"other.txt", "result.csv"}));
}

TEST_F(CsvTableFile, LargeTableIsWrittenWhole) {
  // More than the write buffer holds, so that the text crosses many flushes.
  const std::size_t rows = 20000;
  std::vector<std::vector<double>> columns(60, std::vector<double>(rows));
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> amount(-1e6, 1e6);
  CsvTable table(rows, 1);
  // 60 columns of 20000 rows make 1.2 million amounts. The quotes in the names also send the
  // header through cell quoting.
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (double& value : columns[c]) value = amount(random);
    table.set_amounts("Award \"" + std::to_string(c) + "\"", columns[c]);
  }
  const std::string path = folder_.string() + "/result.csv";
  table.write(path);
  EXPECT_EQ(read(path), table.text());
}

TEST_F(CsvTableFile, MissingFolderIsAWriteErrorAndIsNotCreated) {
  const std::string path = folder_.string() + "/no such folder/result.csv";
  CsvTable table(1, 0);
  try {
    table.write(path);
    FAIL() << "no WriteError";
  } catch (const WriteError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"" + path + "\""));
    // The message has to carry the system's reason as well as the quoted path, so that a missing
    // folder can be told from other failures.
    EXPECT_THAT(error.what(), HasSubstr(std::strerror(ENOENT)));
  }
  EXPECT_FALSE(fs::exists(folder_ / "no such folder"));
}

TEST_F(CsvTableFile, FolderThatIsARegularFileIsAWriteError) {
  put(folder_ / "plain", "a file, not a folder");
  const std::string path = folder_.string() + "/plain/result.csv";
  try {
    CsvTable(1, 0).write(path);
    FAIL() << "no WriteError";
  } catch (const WriteError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"" + path + "\""));
    // A path component that exists but is not a folder gives ENOTDIR, not the ENOENT of a missing
    // one.
    EXPECT_THAT(error.what(), HasSubstr(std::strerror(ENOTDIR)));
  }
  EXPECT_EQ(read(folder_ / "plain"), "a file, not a folder");
}

TEST_F(CsvTableFile, TargetThatIsAFolderIsAWriteErrorAndLeavesNoTemporaryFile) {
  fs::create_directory(folder_ / "result.csv");
  put(folder_ / "result.csv" / "inside.txt", "kept");
  const std::string path = folder_.string() + "/result.csv";
  try {
    CsvTable(1, 0).write(path);
    FAIL() << "no WriteError";
  } catch (const WriteError& error) {
    // The wording ties the failure to the replacing step, so the folder listing below also shows
    // that a temporary file does not outlive it.
    EXPECT_THAT(error.what(), HasSubstr("Cannot replace \"" + path + "\""));
  }
  EXPECT_TRUE(fs::is_directory(folder_ / "result.csv"));
  EXPECT_EQ(read(folder_ / "result.csv" / "inside.txt"), "kept");
  EXPECT_EQ(entries(), (std::vector<std::string>{"result.csv"}));
}

TEST_F(CsvTableFile, WriteThatFailsHalfwayLeavesTheEarlierFileUnchanged) {
  const std::string earlier = ",A\n1,99.0\n";
  put(folder_ / "result.csv", earlier);
  const std::size_t rows = 100000;
  // Each amount takes 18 characters, so the table comes to about 2.5 million bytes, well past the
  // limit of 1500000 set below.
  const std::vector<double> values(rows, 100.0 / 3);
  CsvTable table(rows, 1);
  table.set_amounts("A", values);

  // A file size limit makes the write fail after its first megabyte has gone out.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. When it is ignored, the write that exceeds the limit
  // fails with EFBIG instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit is lowered, because an unprivileged process can raise it again up to the
  // hard limit but can't raise the hard limit.
  limited.rlim_cur = 1500000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  bool failed = false;
  std::string message;
  // The outcome is stored and asserted later: an assertion that returned from here would leave the
  // whole test process under the small limit.
  try {
    table.write(folder_.string() + "/result.csv");
  } catch (const WriteError& error) {
    failed = true;
    message = error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Restored after the limit, so that the default action can't be triggered while the small limit
  // still holds.
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_TRUE(failed);
  EXPECT_THAT(message, HasSubstr(std::strerror(EFBIG)));
  EXPECT_EQ(read(folder_ / "result.csv"), earlier);
  EXPECT_EQ(entries(), (std::vector<std::string>{"result.csv"}));
}

TEST_F(CsvTableFile, ReplacedFileKeepsItsPermissions) {
  put(folder_ / "result.csv", "old\n");
  // This is mode 0640, which differs from the 0644 a new file gets under the common umask of 022,
  // so a file created with default permissions would be noticed.
  fs::permissions(folder_ / "result.csv",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  CsvTable(1, 0).write(folder_.string() + "/result.csv");
  EXPECT_EQ(read(folder_ / "result.csv"), "\"\"\n0\n");
  EXPECT_EQ(fs::status(folder_ / "result.csv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace bursary
