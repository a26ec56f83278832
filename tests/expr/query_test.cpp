/*
 * Checks evaluate_selection, which turns an expression and a table into one flag per row, or
 * throws an ExpressionError that names the problem and its position. Two parameterised fixtures
 * carry the bulk: one compares the flags with a string of 0s and 1s, the other looks for fragments
 * in the error message. Their cases run against a small student table that is parsed once and
 * shared, while later tests parse tables of their own for repeated names, absent rows and reserved
 * words. The last tests push nesting depth and expression length: depth has a ceiling that long
 * flat chains do not run into.
 */
#include "expr/query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "io/table.h"

namespace bursary {
namespace {

using ::testing::HasSubstr;

// Four students. GPA and Größe are number columns with a missing cell (Bob, Cy); Resident is a
// truth column without missing cells, Sports one with a missing cell (Bob); Code holds 1, 2, a
// single space and 2, so it is a text column; "Full Name" needs backticks; Minor is a text
// column with a missing cell (Bob).
const char* const students_csv =
    "Name,GPA,Faculty,Resident,Sports,Code,Credits,Full Name,Größe,Minor\n"
    "Ann,3.5,Arts,true,true,1,30,Ann Lee,170,History\n"
    "Bob,,Law,false,,2,45,Bob Ray,180,\n"
    "Cy,2.0,Arts,TRUE,false, ,60,Cy Doe,,Music\n"
    "Dee,3.9,Science,False,True,2,15,Dee Fox,165,History\n";

// The function-local static is parsed on the first call and kept until the program ends, so the
// returned reference stays valid. Changing a cell of the CSV text shifts the expected strings of
// many cases at once.
const Table& students() {
  static const Table table = parse_table(students_csv, "students.csv");
  return table;
}

// The selection as one character per student, e.g. "1001".
std::string selected(const std::string& expression, const Table& table = students()) {
  // Row order is kept, so the first character stands for the first data row, and a table without
  // rows yields an empty string. An ExpressionError is not caught here: a case that unexpectedly
  // fails to evaluate ends as a test failure.
  std::string out;
  for (std::uint8_t flag : evaluate_selection(expression, table)) out += flag ? '1' : '0';
  return out;
}

// Only ExpressionError is turned into text; an unrelated exception type leaves the function and
// fails the calling test, so it cannot pass as a message.
std::string error_of(const std::string& expression, const Table& table = students()) {
  try {
    evaluate_selection(expression, table);
  } catch (const ExpressionError& e) {
    // The std::string is built while the exception object still exists; handing out the what()
    // pointer itself could leave it dangling after the handler.
    return e.what();
  }
  // Reached when evaluation succeeded. The text contains none of the fragments the cases look for,
  // so an expression that is wrongly accepted shows up in the failure output as this phrase.
  return "(no ExpressionError)";
}

// Separators belong to the piece: repeated("not ", 2) gives "not not ". A count of 0 gives an
// empty string.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Both pointers refer to string literals, which live for the whole run, so copies of a case stay
// valid between registration and execution.
struct SelectionCase {
  const char* expression;
  const char* expected;  // one character per student: Ann, Bob, Cy, Dee
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// SelectionCase. Without it a failing case would be listed as raw bytes instead of its expression.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.expression; }

// The values come from the INSTANTIATE_TEST_SUITE_P blocks below, whose first argument becomes a
// prefix of the test name and must differ between the blocks of one fixture.
class QuerySelection : public ::testing::TestWithParam<SelectionCase> {};

// The strings also pin how a missing number travels through arithmetic: it stays missing. `GPA **
// 0 == 1` gives 0 for Bob although std::pow(NaN, 0) is 1 in IEEE arithmetic, and so does `1 ** GPA
// == 1`, so a bare pow on NaN cells would not pass.
TEST_P(QuerySelection, SelectsExpectedStudents) {
  EXPECT_EQ(selected(GetParam().expression), GetParam().expected);
}

// Blanks and tabs around tokens carry no meaning, a number may start or end with its point, and a
// leading zero does not make it octal: 030 is 30 and matches Ann. `GPA < Credits` compares two
// columns row by row; Bob drops out because his GPA is missing, not because of his 45 credits.
INSTANTIATE_TEST_SUITE_P(
    Comparisons, QuerySelection,
    ::testing::Values(SelectionCase{"GPA > 3", "1001"}, SelectionCase{"GPA >= 3.5", "1001"},
                      SelectionCase{"GPA < 3", "0010"}, SelectionCase{"GPA <= 2", "0010"},
                      SelectionCase{"GPA == 2", "0010"}, SelectionCase{"3 < GPA", "1001"},
                      SelectionCase{"GPA < Credits", "1011"},
                      SelectionCase{"Credits == 30.0", "1000"},
                      SelectionCase{"Credits == 3e1", "1000"},
                      SelectionCase{"Credits == 300E-1", "1000"},
                      SelectionCase{"GPA == 2.", "0010"}, SelectionCase{"GPA == .2e1", "0010"},
                      SelectionCase{"Credits == 030", "1000"}, SelectionCase{"  GPA>3  ", "1001"},
                      SelectionCase{"\tGPA\t>\t3", "1001"}));

// A missing cell (Bob's GPA) satisfies only '!=' and 'not in'.
INSTANTIATE_TEST_SUITE_P(
    MissingCells, QuerySelection,
    ::testing::Values(
        SelectionCase{"GPA == 3", "0000"}, SelectionCase{"GPA < 3", "0010"},
        SelectionCase{"GPA > 3", "1001"}, SelectionCase{"GPA != 3", "1111"},
        SelectionCase{"GPA in [3]", "0000"}, SelectionCase{"GPA not in [3]", "1111"},
        SelectionCase{"GPA in [3.5, 2]", "1010"}, SelectionCase{"GPA not in [3.5, 2]", "0101"},
        SelectionCase{"GPA == GPA", "1011"}, SelectionCase{"GPA != GPA", "0100"},
        SelectionCase{"not GPA > 3", "0110"}, SelectionCase{"GPA + 1 > 0", "1011"},
        SelectionCase{"GPA * 0 == 0", "1011"}, SelectionCase{"GPA ** 0 == 1", "1011"},
        SelectionCase{"1 ** GPA == 1", "1011"}, SelectionCase{"Größe > 168", "1100"},
        SelectionCase{"Größe != 170", "0111"}, SelectionCase{"Minor == 'History'", "1001"},
        SelectionCase{"Minor != 'History'", "0110"}, SelectionCase{"Minor == ''", "0000"},
        SelectionCase{"Minor != ''", "1111"}, SelectionCase{"Minor < 'Z'", "1011"},
        SelectionCase{"Minor in ['Music']", "0010"},
        SelectionCase{"Minor not in ['Music']", "1101"}, SelectionCase{"Minor == Minor", "1011"},
        SelectionCase{"Minor != Faculty", "1111"}, SelectionCase{"Minor == 3", "0000"},
        SelectionCase{"Minor != 3", "1111"}));

// A chain joins its neighbouring pairs with 'and' instead of comparing the first result with the
// next operand. `1 < 3 < 2` is 1 < 3 and 3 < 2, hence false; read from the left it would be 1 < 2
// and true. In `0 < Credits < GPA * 20 < 71` Ann passes with 0 < 30 < 70 < 71, Cy fails at 60 < 40
// and Dee at 78 < 71. In the last case `[30, 45] != 3` is the second link, true because 3 is not
// in the list.
INSTANTIATE_TEST_SUITE_P(Chains, QuerySelection,
                         ::testing::Values(SelectionCase{"2 < GPA <= 3.5", "1000"},
                                           SelectionCase{"15 <= Credits < 45", "1001"},
                                           SelectionCase{"3 > GPA > 1", "0010"},
                                           SelectionCase{"0 < GPA < 5", "1011"},
                                           SelectionCase{"Credits == 30 == 30", "1000"},
                                           SelectionCase{"1 < 2 < 3", "1111"},
                                           SelectionCase{"1 < 3 < 2", "0000"},
                                           SelectionCase{"0 < Credits < GPA * 20 < 71", "1000"},
                                           SelectionCase{"Credits in [30, 45] != 3", "1100"}));

// '//' rounds towards minus infinity and '%' takes the sign of the divisor, unlike integer / and %
// in C++: -7 // 2 is -4 rather than -3, and -7 % 3 is 2 rather than -1. Dividing the credits by
// zero gives infinity rather than an error, and literals outside the double range become infinity
// (1e999) or 0 (1e-999) instead of malformed numbers.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, QuerySelection,
    ::testing::Values(
        SelectionCase{"Credits + 15 == 45", "1000"}, SelectionCase{"Credits - 15 == 45", "0010"},
        SelectionCase{"Credits * 2 == 60", "1000"}, SelectionCase{"Credits / 4 == 7.5", "1000"},
        SelectionCase{"Credits // 4 == 7", "1000"}, SelectionCase{"Credits % 4 == 2", "1000"},
        SelectionCase{"Credits ** 2 == 900", "1000"}, SelectionCase{"-Credits == -30", "1000"},
        SelectionCase{"+Credits == 30", "1000"}, SelectionCase{"-Credits in [-30]", "1000"},
        SelectionCase{"Credits / 0 > 1e308", "1111"},
        SelectionCase{"Credits - Credits / 0 < 0", "1111"}, SelectionCase{"1e999 > 1e308", "1111"},
        SelectionCase{"1e-999 == 0", "1111"}, SelectionCase{"-7 // 2 == -4", "1111"},
        SelectionCase{"7 // -2 == -4", "1111"}, SelectionCase{"-7 % 3 == 2", "1111"},
        SelectionCase{"7 % -3 == -2", "1111"}, SelectionCase{"7.5 % 2 == 1.5", "1111"}));

// From loosest: or/|, and/&, not, comparisons, + -, * / // %, signs and ~, **.
INSTANTIATE_TEST_SUITE_P(
    Precedence, QuerySelection,
    ::testing::Values(
        SelectionCase{"1 + 2 * 3 == 7", "1111"}, SelectionCase{"(1 + 2) * 3 == 9", "1111"},
        SelectionCase{"10 - 2 - 3 == 5", "1111"}, SelectionCase{"2 * 3 % 4 == 2", "1111"},
        SelectionCase{"7 // 2 * 2 == 6", "1111"}, SelectionCase{"12 / 2 / 3 == 2", "1111"},
        SelectionCase{"2 ** 3 ** 2 == 512", "1111"}, SelectionCase{"-2 ** 2 == -4", "1111"},
        SelectionCase{"(-2) ** 2 == 4", "1111"}, SelectionCase{"2 ** -1 == 0.5", "1111"},
        SelectionCase{"-2 ** -2 == -0.25", "1111"}, SelectionCase{"2 * 3 ** 2 == 18", "1111"},
        SelectionCase{"- - 2 == 2", "1111"}, SelectionCase{"-+-2 == 2", "1111"},
        SelectionCase{"1 + 1 == 2 and 2 < 3", "1111"},
        SelectionCase{"GPA > 3 & Faculty == 'Arts'", "1000"},
        SelectionCase{"GPA > 3 | Faculty == 'Law'", "1101"},
        SelectionCase{"GPA > 3 or Faculty == 'Law' and Resident", "1001"},
        SelectionCase{"(GPA > 3 or Faculty == 'Law') and Resident", "1000"},
        SelectionCase{"GPA > 3 | Faculty == 'Law' & Resident", "1001"},
        SelectionCase{"GPA > 3 and Resident or Faculty == 'Law'", "1100"},
        SelectionCase{"not Resident or Resident", "1111"},
        SelectionCase{"not Resident and Resident", "0000"},
        SelectionCase{"not (Resident or GPA > 3)", "0100"}, SelectionCase{"~(GPA > 3)", "0110"},
        SelectionCase{"~Resident | GPA > 3", "1101"}, SelectionCase{"((GPA > 3))", "1001"}));

// Because of Bob's missing Sports cell, '!= True' is not the same as '== False': `Sports == False`
// selects Cy alone, while `Sports != True` selects Bob and Cy. `Resident != Sports` holds for Bob
// for the same reason, and for Cy and Dee because their two values differ.
INSTANTIATE_TEST_SUITE_P(
    TruthColumns, QuerySelection,
    ::testing::Values(
        SelectionCase{"Resident", "1010"}, SelectionCase{"not Resident", "0101"},
        SelectionCase{"not not Resident", "1010"}, SelectionCase{"~Resident", "0101"},
        SelectionCase{"Resident and GPA > 3", "1000"}, SelectionCase{"Resident == True", "1010"},
        SelectionCase{"Resident == False", "0101"}, SelectionCase{"Resident != Sports", "0111"},
        SelectionCase{"Sports == True", "1001"}, SelectionCase{"Sports == False", "0010"},
        SelectionCase{"True == Sports", "1001"}, SelectionCase{"Sports != True", "0110"},
        SelectionCase{"Sports != False", "1101"}, SelectionCase{"Sports in [True]", "1001"},
        SelectionCase{"Sports not in [True]", "0110"}, SelectionCase{"Sports == Sports", "1011"},
        SelectionCase{"False < Resident", "1010"},
        // Truth values count as 1 and 0 against numbers and in arithmetic; missing as NaN.
        SelectionCase{"Resident == 1", "1010"}, SelectionCase{"Resident in [1]", "1010"},
        SelectionCase{"Credits in [True]", "0000"},
        SelectionCase{"Resident + Resident == 2", "1010"}, SelectionCase{"Sports + 0 == 0", "0010"},
        SelectionCase{"Sports + 0 != 0", "1101"}, SelectionCase{"-Resident == -1", "1010"}));

// A text never equals a number: the Code column (1, 2, " ", 2) is a text column.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuerySelection,
    ::testing::Values(
        SelectionCase{"Code == 1", "0000"}, SelectionCase{"Code == '1'", "1000"},
        SelectionCase{"Code == \"1\"", "1000"}, SelectionCase{"Code == ' '", "0010"},
        SelectionCase{"Code != 1", "1111"}, SelectionCase{"Code in [1, 2]", "0000"},
        SelectionCase{"Code in ['2', 1]", "0101"}, SelectionCase{"Faculty == 'Arts'", "1010"},
        SelectionCase{"Faculty == 'arts'", "0000"}, SelectionCase{"Faculty == 'ARTS'", "0000"},
        SelectionCase{"Faculty == 'Arts '", "0000"}, SelectionCase{"Faculty != 'Arts'", "0101"},
        SelectionCase{"'Arts' == Faculty", "1010"}, SelectionCase{"Faculty < 'B'", "1010"},
        SelectionCase{"Faculty > 'Law'", "0001"}, SelectionCase{"Name < 'a'", "1111"},
        SelectionCase{"Faculty < 'Ä'", "1111"},
        SelectionCase{"Faculty in ['Law', 'Science']", "0101"},
        SelectionCase{"Faculty not in ['Law']", "1011"},
        SelectionCase{"Faculty == ['Law', 'Arts']", "1110"},
        SelectionCase{"['Law'] != Faculty", "1011"}, SelectionCase{"Faculty == 3", "0000"},
        SelectionCase{"Faculty != 3", "1111"}, SelectionCase{"Faculty == True", "0000"},
        SelectionCase{"Name == Faculty", "0000"}, SelectionCase{"Name != Faculty", "1111"},
        SelectionCase{"Name <= Name", "1111"}, SelectionCase{"`Full Name` == 'Cy Doe'", "0010"},
        SelectionCase{"`Größe` < 170", "0001"}, SelectionCase{"`Name`=='Bob'", "0100"}));

// Against a list, '==' acts as 'in' and '!=' as 'not in', with the list on either side. A list may
// mix kinds, since an entry of another kind simply does not match; it may end in a comma, and it
// may be empty, where 'in' selects nobody and 'not in' everybody. An expression without a column
// is spread over the rows: `1 == 1` gives 1111, not a single flag.
INSTANTIATE_TEST_SUITE_P(
    ListsAndConstants, QuerySelection,
    ::testing::Values(
        SelectionCase{"Credits in [-1, 30, +45]", "1100"},
        SelectionCase{"Credits in [30,]", "1000"}, SelectionCase{"Credits in []", "0000"},
        SelectionCase{"Credits not in []", "1111"}, SelectionCase{"Credits == [15, 60]", "0011"},
        SelectionCase{"[15, 60] == Credits", "0011"}, SelectionCase{"Credits != [15, 60]", "1100"},
        SelectionCase{"Credits in [30, 'Arts', True]", "1000"},
        SelectionCase{"3 in [1, 2, 3]", "1111"}, SelectionCase{"True", "1111"},
        SelectionCase{"False", "0000"}, SelectionCase{"1 == 1", "1111"},
        SelectionCase{"1 == 2", "0000"}, SelectionCase{"'a' < 'b'", "1111"},
        SelectionCase{"True and GPA > 3", "1001"}, SelectionCase{"False or GPA > 3", "1001"},
        SelectionCase{"GPA > 3 or True", "1111"}, SelectionCase{"GPA > 3 and False", "0000"}));

// The fragments leave out the parts of a message that a case is not about; their number differs
// from case to case, hence a vector.
struct ErrorCase {
  const char* expression;
  std::vector<const char*> parts;  // each must occur in the message
};

// An expression with control characters is written out raw here, unlike in the message under test,
// where they are escaped.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.expression; }

class QueryErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(QueryErrors, NamesProblemAndPosition) {
  const std::string message = error_of(GetParam().expression);
  // Fragments are looked for independently, so neither their order nor the text between them is
  // checked; a hint can thus be tested apart from the position that precedes it.
  for (const char* part : GetParam().parts) EXPECT_THAT(message, HasSubstr(part));
  // The expression is quoted with its control characters escaped, so the message stays one line.
  EXPECT_THAT(message, HasSubstr(" of \"" + printable(GetParam().expression) + "\""));
}

// Names are case-sensitive, and syntax errors come before unknown names: `Full Name == 'x'`
// complains about the second word at position 6, not about a column 'Full'. Positions are 1-based:
// in `GPA > 3 and gpa < 4` twelve characters come before 'gpa', giving 13. For a quoted name the
// position is that of the opening backtick, not of its first letter.
INSTANTIATE_TEST_SUITE_P(
    Names, QueryErrors,
    ::testing::Values(ErrorCase{"GPA > 3 and gpa < 4", {"Unknown column 'gpa' at position 13"}},
                      ErrorCase{"All", {"Unknown column 'All' at position 1"}},
                      ErrorCase{"ALL", {"Unknown column 'ALL' at position 1"}},
                      ErrorCase{" all", {"Unknown column 'all' at position 2"}},
                      ErrorCase{"Full Name == 'x'", {"Unexpected 'Name' at position 6"}},
                      ErrorCase{"`Full name` == 'x'", {"Unknown column 'Full name' at position 1"}},
                      ErrorCase{"true", {"Unknown column 'true'"}},
                      ErrorCase{"Größe > 1 and x", {"Unknown column 'x' at position 15"}},
                      ErrorCase{"`` == 1", {"Empty column name between backticks at position 1"}}));

// The position depends on which part is at fault. A clash between two operands is reported at the
// operator, so `1 < 2 < Name` points at the second '<' (7), the link that fails; an operand that
// should be a condition is reported at the operand, so `not GPA` gives 5. The wording puts the
// number first whichever side it stands on, as `Name < 3` and `3 >= Code` show. '~' binds tighter
// than '>', which is why `~GPA > 3` tries to negate the number GPA and is refused.
INSTANTIATE_TEST_SUITE_P(
    Kinds, QueryErrors,
    ::testing::Values(
        ErrorCase{"Name < 3", {"Cannot order a number against a text with '<' at position 6"}},
        ErrorCase{"3 >= Code", {"Cannot order a number against a text with '>=' at position 3"}},
        ErrorCase{"Resident > 'a'", {"Cannot order a truth value against a text with '>'"}},
        ErrorCase{"1 < 2 < Name", {"Cannot order a number against a text with '<' at position 7"}},
        ErrorCase{"Name + 1 == 2", {"Arithmetic '+' mixes a number with a text at position 6"}},
        ErrorCase{"1 - Faculty == 2", {"Arithmetic '-' mixes a number with a text at position 3"}},
        ErrorCase{"1 + 2 * Name == 2", {"Arithmetic '*' mixes a number with a text at position 7"}},
        ErrorCase{"Name * Name == 2", {"Arithmetic '*' needs numbers but found a text"}},
        ErrorCase{"-Faculty == 1", {"Sign '-' needs a number but found a text at position 1"}},
        ErrorCase{"[1] + 1 == 2", {"Arithmetic '+' needs numbers but found a list"}},
        ErrorCase{
            "~GPA > 3",
            {"'~' negates truth values, not numbers at position 1", "use '-' to change the sign"}},
        ErrorCase{"not GPA",
                  {"Expected a condition (truth values) for 'not' but found a number at "
                   "position 5"}},
        ErrorCase{"GPA and Resident", {"for 'and' but found a number at position 1"}},
        ErrorCase{"Resident | Faculty", {"for '|' but found a text at position 12"}},
        ErrorCase{"GPA",
                  {"Expected a condition (truth values) but the expression gives a number at "
                   "position 1"}},
        ErrorCase{"GPA + 1", {"the expression gives a number"}},
        ErrorCase{"3", {"the expression gives a number"}},
        ErrorCase{"Faculty", {"the expression gives a text"}},
        ErrorCase{"'x'", {"the expression gives a text"}},
        ErrorCase{"[1, 2]", {"the expression gives a list"}},
        ErrorCase{"GPA in 3", {"'in' needs a list on its right but found a number at position 5"}},
        ErrorCase{"GPA not in Credits", {"'not in' needs a list on its right"}},
        ErrorCase{"[1] in [1]", {"'in' needs a value on its left but found a list"}},
        ErrorCase{"GPA < [1]", {"Cannot order a list with '<' at position 5"}},
        ErrorCase{"[1] == [1]", {"Cannot compare a list with a list"}}));

// A truth column with missing cells may not stand as a condition by itself.
INSTANTIATE_TEST_SUITE_P(
    TruthWithMissing, QueryErrors,
    ::testing::Values(
        ErrorCase{"Sports",
                  {"Truth column 'Sports' has missing cells and cannot be used as a "
                   "condition by itself at position 1",
                   "compare it with True or False"}},
        ErrorCase{"not Sports", {"Truth column 'Sports' has missing cells", "at position 5"}},
        ErrorCase{"~Sports", {"Truth column 'Sports' has missing cells", "at position 2"}},
        ErrorCase{"Resident and Sports", {"Truth column 'Sports'", "at position 14"}},
        ErrorCase{"(Sports) or Resident", {"Truth column 'Sports'", "at position 2"}}));

// An expression that ends too early is reported one past its last character: `GPA > ` has 6,
// giving 7. An unclosed bracket or quote is reported where it opens. `&&` is read as two '&', so
// the second one (10) stands where a value is due. 'not' binds looser than '==', hence its refusal
// in `GPA == not Resident`. In `1e+` the sign without a digit after it is left out of the quoted
// number.
INSTANTIATE_TEST_SUITE_P(
    Syntax, QueryErrors,
    ::testing::Values(
        ErrorCase{"", {"Empty expression at position 1"}},
        ErrorCase{"   ", {"Empty expression at position 1"}},
        ErrorCase{"GPA > ", {"Expected a value but the expression ends at position 7"}},
        ErrorCase{"GPA > 3 and", {"Expected a value but the expression ends at position 12"}},
        ErrorCase{"(GPA > 3", {"Missing ')' for the '(' at position 1"}},
        ErrorCase{"(GPA > 3 ]",
                  {"Expected ')' but found ']' at position 10", "the '(' is at position 1"}},
        ErrorCase{"GPA > 3)", {"Unexpected ')' at position 8"}},
        ErrorCase{"GPA 3", {"Unexpected '3' at position 5"}},
        ErrorCase{"GPA > 3 Resident", {"Unexpected 'Resident' at position 9"}},
        ErrorCase{"GPA = 3", {"'=' is not an operator at position 5", "use '==' to compare"}},
        ErrorCase{"!Resident", {"Unexpected character '!' at position 1", "use 'not'"}},
        ErrorCase{"GPA > 3 && Resident", {"Expected a value but found '&' at position 10"}},
        ErrorCase{"GPA >> 3", {"Expected a value but found '>' at position 6"}},
        ErrorCase{"GPA <> 3", {"Expected a value but found '>' at position 6"}},
        ErrorCase{"GPA == not Resident", {"Expected a value but found 'not' at position 8"}},
        ErrorCase{"not in [1]", {"Expected a value but found 'in' at position 5"}},
        ErrorCase{"GPA > 3 $ 4", {"Unexpected character '$' at position 9"}},
        ErrorCase{"GPA > 3 \x01", {"Unexpected character '\\x01' at position 9"}},
        ErrorCase{"GPA > .", {"Unexpected character '.' at position 7"}},
        ErrorCase{"Faculty == 'Arts", {"Text without closing quote (') at position 12"}},
        ErrorCase{"Faculty == \"Arts", {"Text without closing quote (\") at position 12"}},
        ErrorCase{"`Full Name == 'x'", {"Column name without closing backtick at position 1"}},
        ErrorCase{"GPA > 3.5.1", {"Malformed number '3.5.1' at position 7"}},
        ErrorCase{"GPA > 1e", {"Malformed number '1e' at position 7"}},
        ErrorCase{"GPA > 1e+", {"Malformed number '1e' at position 7"}},
        ErrorCase{"GPA > 3abc", {"Malformed number '3abc' at position 7"}},
        ErrorCase{"GPA in [Credits]",
                  {"Expected a literal (number, text, True or False) in the list "
                   "but found 'Credits' at position 9"}},
        ErrorCase{"GPA in [[1]]", {"Expected a literal", "found '[' at position 9"}},
        ErrorCase{"GPA in [-'a']",
                  {"Expected a number after the sign in the list but found "
                   "''a'' at position 10"}},
        ErrorCase{"GPA in [1 2]", {"Expected ',' or ']' in the list but found '2' at position 11"}},
        ErrorCase{"GPA in [1, 2", {"Missing ']' for the '[' at position 8"}},
        ErrorCase{"GPA in [1,", {"Missing ']' for the '[' at position 8"}},
        ErrorCase{"GPA in [,]", {"Expected a literal", "found ',' at position 9"}}));

// The whole message is compared here, which fixes its order: problem, position, quoted expression,
// then the hint. The columns appear in table order and without backticks, even Full Name.
TEST(QueryMessages, UnknownColumnListsTheColumns) {
  EXPECT_EQ(error_of("GPa > 3"),
            "Unknown column 'GPa' at position 1 of \"GPa > 3\" (columns: Name, GPA, Faculty, "
            "Resident, Sports, Code, Credits, Full Name, Größe, Minor)");
}

// EXPECT_THROW also accepts a class derived from the one named, so it alone could not rule out a
// MissingColumnError that is a kind of ExpressionError. The second run tells the two apart.
TEST(QueryMessages, UnknownColumnIsNotTheMissingColumnFailure) {
  EXPECT_THROW(evaluate_selection("GPa > 3", students()), ExpressionError);
  // Handlers are tried in order, so the one for MissingColumnError has to come first; behind the
  // ExpressionError handler it would not be reached if the classes were related by inheritance.
  try {
    evaluate_selection("GPa > 3", students());
  } catch (const MissingColumnError&) {
    ADD_FAILURE() << "a misspelt column name must not be the missing-column failure";
  } catch (const ExpressionError&) {
  }
}

// The break is the eighth character, after the seven of `GPA > 3`. In the expected text it appears
// as a backslash followed by an n.
TEST(QueryMessages, LineBreaksAreRefusedAndShownEscaped) {
  EXPECT_EQ(error_of("GPA > 3\nand Resident"),
            "Line break at position 8 of \"GPA > 3\\nand Resident\" (an expression must stay on "
            "one line)");
  // A lone carriage return counts as a line break too, even at the very end, where it could pass
  // for trailing blank space. A CR LF pair is reported at its first character.
  EXPECT_THAT(error_of("GPA > 3\r"), HasSubstr("Line break at position 8"));
  EXPECT_THAT(error_of("\r\nGPA > 3"), HasSubstr("Line break at position 1"));
  // Even inside a text literal a line break is refused.
  EXPECT_THAT(error_of("Faculty == 'A\nB'"), HasSubstr("Line break at position 14"));
}

// The quoted text takes 5 characters, the '==' with its two spaces 4, Größe 5 and the next space
// 1, so '+' is the 16th. In UTF-8 the letters Ä, Ö, Ü, ö and ß take two bytes each, and a byte
// count would give 21.
TEST(QueryMessages, PositionsCountCharactersNotBytes) {
  EXPECT_THAT(error_of("'ÄÖÜ' == Größe + Name"),
              HasSubstr("Arithmetic '+' mixes a number with a text at position 16"));
}

// The columns hold 1, 2 and 2, 1, so the result tells them apart: the first gives 10, the second
// would give 01. The repeated header itself is no error.
TEST(QueryTables, FirstOfTwoSameNamedColumnsIsAddressed) {
  const Table table = parse_table("a,a\n1,2\n2,1\n", "students.csv");
  EXPECT_EQ(selected("a == 1", table), "10");
}

// Names and kinds are checked against the columns even when there is no row to visit, so a faulty
// expression does not pass just because nobody could be selected. A GPA column without cells
// counts as a number column, as its message shows.
TEST(QueryTables, TableWithoutRowsSelectsNobodyButStillChecksKinds) {
  const Table table = parse_table("GPA,Name\n", "students.csv");
  EXPECT_EQ(selected("GPA > 3", table), "");
  EXPECT_EQ(selected("True", table), "");
  EXPECT_THAT(error_of("GPA", table), HasSubstr("the expression gives a number"));
  EXPECT_THAT(error_of("gpa > 3", table), HasSubstr("Unknown column 'gpa'"));
}

// The spelling is free in a cell but not in an expression: there TRUE and true are read as column
// names and fail as unknown ones. The three spellings of true in the cells match, which leaves out
// the fourth row.
TEST(QueryTables, TruthCellsInAnyCapitalsButOnlyTrueAndFalseAsLiterals) {
  const Table table = parse_table("f\nTRUE\ntrue\nTrue\nfalse\n", "students.csv");
  EXPECT_EQ(selected("f == True", table), "1110");
  EXPECT_THAT(error_of("f == TRUE", table), HasSubstr("Unknown column 'TRUE'"));
  EXPECT_THAT(error_of("f == true", table), HasSubstr("Unknown column 'true'"));
}

// The single row holds 1, 2, 3 and 4, so each comparison shows that a quoted name reaches its own
// column. Without backticks 'and' is the operator, which needs a value before it, and '1st' starts
// with a digit and is read as a number.
TEST(QueryTables, ReservedWordsAndOddNamesNeedBackticks) {
  const Table table = parse_table("and,1st,x y,in\n1,2,3,4\n", "students.csv");
  EXPECT_EQ(selected("`and` == 1 and `1st` == 2 and `x y` == 3 and `in` == 4", table), "1");
  EXPECT_THAT(error_of("and == 1", table), HasSubstr("Expected a value but found 'and'"));
  EXPECT_THAT(error_of("1st == 2", table), HasSubstr("Malformed number '1st'"));
}

// These depths stay below the limit of 200 levels. The counts of 'not' and '-' are even, so they
// cancel out. The power chain groups from the right: 1 ** 3 is 1, so are the steps before it, and
// 2 ** 1 is 2; grouped from the left it would end in 2 ** 3 = 8.
TEST(QueryNesting, ModerateNestingWorks) {
  EXPECT_EQ(selected(repeated("(", 150) + "GPA > 3" + repeated(")", 150)), "1001");
  EXPECT_EQ(selected(repeated("not ", 100) + "Resident"), "1010");
  EXPECT_EQ(selected(repeated("- ", 100) + "2 == 2"), "1111");
  EXPECT_EQ(selected("2 ** " + repeated("1 ** ", 100) + "3 == 2"), "1111");
}

// A parser that descends one call per level could exhaust the stack on such input and take the
// whole test program down, so the limit has to strike while the expression is being read. Some of
// these are incomplete as well, such as the 100000 opening brackets; the depth is reported, not
// the missing ')'.
TEST(QueryNesting, ExcessiveNestingFailsCleanly) {
  const std::vector<std::string> deep = {
      repeated("(", 1000) + "GPA > 3" + repeated(")", 1000),
      repeated("(", 100000),
      repeated("not ", 1000) + "Resident",
      repeated("~", 100000) + "Resident",
      repeated("-", 100000) + "1 == 1",
      repeated("2 ** ", 1000) + "1 == 1",
      "GPA in " + repeated("(", 5000),
  };
  for (const std::string& expression : deep) {
    // On failure the first 40 characters identify the expression; printing it whole could add
    // 100000 characters or more.
    EXPECT_THAT(error_of(expression), HasSubstr("Expression nested too deeply (more than 200 "
                                                "levels) at position"))
        << expression.substr(0, 40);
  }
}

TEST(QueryLength, FlatChainsOfAnyLengthWork) {
  // One flat level holds all operands side by side, so length does not deepen anything.
  EXPECT_EQ(selected("GPA > 3" + repeated(" or GPA > 3", 20000)), "1001");
  EXPECT_EQ(selected("Resident" + repeated(" & Resident", 20000)), "1010");
  // The sum of 50000 ones is exact in double, so comparing it with '==' is reliable.
  EXPECT_EQ(selected("0" + repeated(" + 1", 50000) + " == 50000"), "1111");
  // One strict link, 0 < 1, is followed by 20000 links of the form 1 <= 1; as they all hold, the
  // chain is true for the four students.
  EXPECT_EQ(selected("0" + repeated(" < 1", 1) + repeated(" <= 1", 20000)), "1111");
  std::string list = "Credits in [";
  // The entries are the multiples of 3 from 0 to 59997, among them 15, 30, 45 and 60, so the
  // credits of each student are found. The last entry leaves a trailing comma before the bracket,
  // which is allowed.
  for (int i = 0; i < 20000; ++i) list += std::to_string(i * 3) + ", ";
  EXPECT_EQ(selected(list + "]"), "1111");
  // Repeated entries do no harm, and the 30 at the very end still has to be found, which excludes
  // Ann.
  EXPECT_EQ(selected("Credits not in [" + repeated("1, ", 20000) + "30]"), "0111");
}

}  // namespace
}  // namespace bursary
