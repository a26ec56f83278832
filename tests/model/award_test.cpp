/*
 * Checks how an award validates its amounts and derives its available money, cap, portion count
 * and list of eligible students. One table of cases feeds two tests: the first compares each row
 * with its stated outcome, the second builds each row from an eligibility vector and from selected
 * indices and requires the same result. The remaining tests cover what the table leaves out: exact
 * decimal division, default arguments, the storage of eligibility entries and the wording of an
 * arithmetic error.
 */
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "model/award.h"

namespace bursary {
namespace {

// NaN differs from itself under ==, so fields that may hold it are compared through same() and not
// with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal as values, with not-a-number equal to itself.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Read only for rows that the constructor accepts; rows that expect a failure leave it at zeros.
struct Expected {
  // Total minus holdback, which may be negative: 500 with a holdback of 600 leaves -100.
  double available;
  // The row's own cap, or the available money when that cap is 0. A total of 1000 with holdback
  // 100 gives 900 for cap 0 and 250 for cap 250.
  double cap;
  // Always 0 for a pool. For a discrete award it is available money divided by portion size,
  // rounded up and limited to the eligible students: 700 / 300 is 2.33, so 3, or 2 if only two are
  // eligible. Rounding goes up for negatives too, so -100 / 300 gives 0 and -400 / 300 gives -1. A
  // quotient below the range of long long becomes LLONG_MIN.
  long long partition;
};

// Rows fill this by position, so a field inserted or moved here shifts the meaning of every row.
// The last three members have defaults, which lets failure rows stop after the message or the
// flag.
struct AwardCase {
  const char* what;
  std::vector<double> candidates;
  double total;
  bool is_discrete;
  double granularity;
  // Subtracted from the total, so a negative value adds money: 100 with -50 gives 150.
  double holdback;
  // 0 means no cap of its own, while a negative cap counts as given and is kept.
  double cap;
  // Exactly one of these: the validation message, an arithmetic error, or the derived fields.
  std::string validation_message = "";
  // Set where a discrete award's quotient is not finite: NaN / 100, infinity / 100 or infinity /
  // infinity. A huge but finite quotient such as 1e300 is limited to the eligible students
  // instead.
  bool arithmetic_error = false;
  Expected expected = {};
};

const std::vector<double> three = {1, 1, 1};
// Students 1 and 3 are eligible, so the limit on portions is 2 and not the vector's length of 4.
const std::vector<double> two_of_four = {0, 1, 0, 1};
// Parentheses are needed here: braces would make a vector of two entries, 10 and 1.
const std::vector<double> ten(10, 1.0);

// The vectors above must stay defined before this table, which copies them during initialization.
// Among the failures, the sign of the portion size is tested first, then whether it suits the kind
// of award, then its size against the total, then the cap. That is why a total of -1 with portion
// size 0 reports the portion size: 0 is greater than -1.
const AwardCase award_cases[] = {
    // Derived fields.
    {"pool without portion size, holdback or cap",
     three,
     1000,
     false,
     0,
     0,
     0,
     "",
     false,
     {1000, 1000, 0}},
    {"pool with a cap of its own", three, 1000, false, 0, 100, 250, "", false, {900, 250, 0}},
    {"pool with total 0 and cap 0", three, 0, false, 0, 0, 0, "", false, {0, 0, 0}},
    {"cap equal to the total", three, 500, false, 0, 0, 500, "", false, {500, 500, 0}},
    {"negative cap is kept", three, 500, false, 0, 0, -5, "", false, {500, -5, 0}},
    {"negative holdback adds money", three, 100, false, 0, -50, 0, "", false, {150, 150, 0}},
    {"portion size equal to the total", three, 300, true, 300, 0, 0, "", false, {300, 300, 1}},
    {"700 available in portions of 300", three, 700, true, 300, 0, 0, "", false, {700, 700, 3}},
    {"700 available, 2 eligible", two_of_four, 700, true, 300, 0, 0, "", false, {700, 700, 2}},
    {"exact quotient adds nothing", three, 600, true, 300, 0, 0, "", false, {600, 600, 2}},
    {"0.07 in portions of 0.01 (double quotient 7.000000000000001)",
     ten,
     0.07,
     true,
     0.01,
     0,
     0,
     "",
     false,
     {0.07, 0.07, 7}},
    {"holdback above total: -100 available",
     three,
     500,
     true,
     300,
     600,
     0,
     "",
     false,
     {-100, -100, 0}},
    {"holdback above total: -400 available",
     three,
     500,
     true,
     300,
     900,
     0,
     "",
     false,
     {-400, -400, -1}},
    {"discrete award without eligible students",
     {0, 0, 0},
     700,
     true,
     300,
     0,
     0,
     "",
     false,
     {700, 700, 0}},
    {"empty eligibility vector", {}, 700, true, 300, 0, 0, "", false, {700, 700, 0}},
    {"huge quotient limited to the eligible students",
     three,
     1e300,
     true,
     1,
     0,
     0,
     "",
     false,
     {1e300, 1e300, 3}},
    {"quotient below the range of a count",
     three,
     100,
     true,
     1,
     1e300,
     0,
     "",
     false,
     {100 - 1e300, 100 - 1e300, LLONG_MIN}},
    {"not-a-number holdback of a pool", three, 500, false, 0, kNaN, 0, "", false, {kNaN, kNaN, 0}},
    {"not-a-number holdback of a pool with a cap",
     three,
     500,
     false,
     0,
     kNaN,
     200,
     "",
     false,
     {kNaN, 200, 0}},
    {"infinite pool", three, kInf, false, 0, 0, 0, "", false, {kInf, kInf, 0}},

    // Validation failures, each reporting the first rule broken.
    {"negative portion size of a discrete award", three, 500, true, -1, 0, 0,
     "Portion size cannot be negative"},
    {"negative portion size of a pool", three, 500, false, -1, 0, 0,
     "Portion size cannot be negative"},
    {"not-a-number portion size", three, 500, true, kNaN, 0, 0, "Portion size cannot be negative"},
    {"negative portion size and cap above total", three, 500, true, -5, 0, 900,
     "Portion size cannot be negative"},
    {"pool with a portion size", three, 1000, false, 100, 0, 0,
     "Portion size is only valid for discrete awards"},
    {"pool with a portion size above its total", three, 100, false, 500, 0, 0,
     "Portion size is only valid for discrete awards"},
    {"discrete award without portion size", three, 1000, true, 0, 0, 0,
     "Portion size is required for discrete awards"},
    {"portion size above the total", three, 300, true, 301, 0, 0,
     "Portion size cannot be greater than total"},
    {"negative total", three, -1, false, 0, 0, 0, "Portion size cannot be greater than total"},
    {"not-a-number total", three, kNaN, false, 0, 0, 0,
     "Portion size cannot be greater than total"},
    {"cap above the total of a pool", three, 500, false, 0, 0, 501,
     "Cap cannot be greater than total"},
    {"cap above the total of a discrete award", three, 500, true, 100, 0, 501,
     "Cap cannot be greater than total"},
    {"not-a-number cap of a pool", three, 500, false, 0, 0, kNaN,
     "Cap cannot be greater than total"},
    {"not-a-number cap of a discrete award", three, 500, true, 100, 0, kNaN,
     "Cap cannot be greater than total"},

    // No portion count can be formed.
    {"not-a-number holdback of a discrete award", three, 500, true, 100, kNaN, 0, "", true},
    {"infinite total of a discrete award", three, kInf, true, 100, 0, 0, "", true},
    {"infinite portion size and total", three, kInf, true, kInf, 0, 0, "", true},
};

TEST(AwardTest, ValidatesAndDerivesEveryField) {
  for (const AwardCase& c : award_cases) {
    SCOPED_TRACE(c.what);
    try {
      const Award award("Prize", c.candidates, c.total, c.is_discrete, c.granularity, c.holdback,
                        c.cap);
      // Reached only if the constructor returned. A failed ASSERT leaves the whole test, so later
      // rows do not run after a row that was wrongly accepted.
      ASSERT_TRUE(c.validation_message.empty()) << "accepted, expected: " << c.validation_message;
      ASSERT_FALSE(c.arithmetic_error) << "accepted, expected an arithmetic error";
      EXPECT_EQ(award.name, "Prize");
      EXPECT_TRUE(same(award.total, c.total));
      EXPECT_EQ(award.is_discrete, c.is_discrete);
      // Plain equality is enough because a NaN portion size is rejected and so never gets this
      // far.
      EXPECT_EQ(award.granularity, c.granularity);
      EXPECT_TRUE(same(award.holdback, c.holdback));
      EXPECT_EQ(award.candidates_bin, c.candidates);
      EXPECT_TRUE(same(award.available, c.expected.available)) << award.available;
      EXPECT_TRUE(same(award.cap, c.expected.cap)) << award.cap;
      EXPECT_EQ(award.partition, c.expected.partition);
      // Worked out here independently of the award: an entry other than 0 makes its index
      // eligible.
      std::vector<std::size_t> eligible;
      for (std::size_t i = 0; i < c.candidates.size(); ++i) {
        if (c.candidates[i] != 0) eligible.push_back(i);
      }
      EXPECT_EQ(award.candidates, eligible);
      EXPECT_EQ(award.number_of_candidates, eligible.size());
    } catch (const ValidationError& error) {
      // Also catches unexpected rejections: a row without a message holds an empty string, which
      // the error text does not match.
      EXPECT_EQ(std::string(error.what()), c.validation_message);
    } catch (const ArithmeticError& error) {
      EXPECT_TRUE(c.arithmetic_error) << error.what();
    }
  }
}

// The readers build awards from the selected students; every case of the table gives the same
// record, or the same failure, as from its eligibility vector.
TEST(AwardTest, FromTheSelectedStudentsAsFromTheirEligibilityVector) {
  auto build = [](const AwardCase& c, bool from_indices) {
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < c.candidates.size(); ++i)
      if (c.candidates[i] != 0) selected.push_back(i);
    // The vector's length goes along with the indices because they cannot show trailing zeros: {0,
    // 0, 0} selects nobody but still has three entries.
    return from_indices ? Award("Prize", EligibleStudents(selected, c.candidates.size()), c.total,
                                c.is_discrete, c.granularity, c.holdback, c.cap)
                        : Award("Prize", c.candidates, c.total, c.is_discrete, c.granularity,
                                c.holdback, c.cap);
  };
  // Flattens an award or its failure into one string, so that NaN fields match each other and a
  // success can be compared with an error.
  auto outcome = [&](const AwardCase& c, bool from_indices) -> std::string {
    try {
      const Award a = build(c, from_indices);
      std::string fields;
      for (double v : a.candidates_bin) fields += number_text(v) + " ";
      for (std::size_t i : a.candidates) fields += std::to_string(i) + " ";
      return fields + std::to_string(a.number_of_candidates) + " " + number_text(a.available) +
             " " + number_text(a.cap) + " " + std::to_string(a.partition);
    } catch (const BursaryError& error) {
      // The kind is part of the text, so both ways of building must fail with the same type of
      // error as well as the same message.
      return std::string(error.kind()) + ": " + error.what();
    }
  };
  for (const AwardCase& c : award_cases) {
    SCOPED_TRACE(c.what);
    // Compares the two ways only with each other; the test above checks the values themselves.
    EXPECT_EQ(outcome(c, true), outcome(c, false));
  }
}

// The portion count is the least whole number of portions that covers the money, on the
// decimals as written: an exact multiple gives exactly k portions, whether the amounts come as
// texts or as the doubles read from them, and a ceiling that rounds up is still one.
TEST(AwardTest, ExactMultiplesGiveExactlyTheirNumberOfPortions) {
  // Amounts are kept as texts so that the doubles and the text form come from the same digits.
  struct Multiple {
    const char *total, *granularity, *holdback;
    long long portions;
    // Portions times portion size, which can be more than the money available: 3 portions of 300
    // hand out 900 from 700.
    double handed_out;
    bool exceeds;
  };
  const Multiple multiples[] = {
      {"24025.83", "8008.61", "0", 3, 24025.83, false},
      {"300.3", "100.1", "0", 3, 300.3, false},
      {"84087.77", "6468.29", "6468.29", 12, 77619.48, false},
      {"0.07", "0.01", "0", 7, 0.07, false},
      {"17737.90", "1773.79", "0", 10, 17737.9, false},
      {"700", "300", "0", 3, 900, true},
      {"7e2", "3.00e2", "1e-2", 3, 900, true},
  };
  // Twenty eligible students exceed the largest count in the table, 12, so the limit on portions
  // never hides a wrong quotient.
  const std::vector<double> many(20, 1.0);
  for (const Multiple& m : multiples) {
    SCOPED_TRACE(std::string(m.total) + " / " + m.granularity);
    const double total = std::stod(m.total), size = std::stod(m.granularity);
    const double holdback = std::stod(m.holdback);
    const Award from_doubles("Prize", many, total, true, size, holdback, 0);
    // Same doubles as above, with the written amounts added in the order total, portion size,
    // holdback, cap.
    const Award from_texts("Prize", many, total, true, size, holdback, 0,
                           AmountTexts{m.total, m.granularity, m.holdback, "0"});
    for (const Award* award : {&from_doubles, &from_texts}) {
      EXPECT_EQ(award->partition, m.portions);
      // Compared exactly, without a tolerance: 12 portions of 6468.29 must give the very double
      // read from 77619.48.
      EXPECT_EQ(award->portions_money, m.handed_out);
      EXPECT_EQ(award->portions_exceed_money, m.exceeds);
    }
  }
}

TEST(AwardTest, ListsTheEligibleStudentsInAscendingOrder) {
  // Leaves out every argument after is_discrete, to exercise the defaults.
  const Award award("Fund", {0, 1, 0, 1, 1, 0}, 1000, false);
  EXPECT_THAT(award.candidates, ::testing::ElementsAre(1u, 3u, 4u));
  EXPECT_EQ(award.number_of_candidates, 3u);
  // Defaults: no portion size, no holdback, no cap of its own.
  EXPECT_EQ(award.granularity, 0);
  EXPECT_EQ(award.holdback, 0);
  // With no cap given, the field takes the available money, here 1000 minus 0.
  EXPECT_EQ(award.cap, 1000);
  EXPECT_EQ(award.partition, 0);
}

// The entries are held as bits with the other values beside them: every entry reads back as
// given, bit for bit, across the words of the bits and from the selected students alike.
TEST(AwardTest, EligibilityEntriesReadBackAsGiven) {
  // 130 entries reach past two multiples of 64, and the ones set below sit on both sides of each
  // boundary as well as at both ends.
  std::vector<double> given(130, 0.0);
  for (const std::size_t i : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u}) given[i] = 1.0;
  // This and the next three values are ones that a single bit for 0 or 1 cannot represent.
  given[2] = 0.5;
  given[66] = -0.0;
  given[100] = kNaN;
  given[126] = 2.0;
  const EligibilityEntries entries(given);
  ASSERT_EQ(entries.size(), given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    SCOPED_TRACE(i);
    // Needed beside the equality check because -0.0 == 0.0 holds, so a lost sign would go
    // unnoticed.
    EXPECT_EQ(std::signbit(entries[i]), std::signbit(given[i]));
    EXPECT_TRUE(entries[i] == given[i] || (std::isnan(entries[i]) && std::isnan(given[i])));
  }
  EXPECT_FALSE(entries == given);  // NaN equals nothing, as in a vector
  // With the NaN gone the whole comparison can succeed, while 0.5, -0.0 and 2.0 remain in place.
  given[100] = 0.0;
  EXPECT_TRUE(EligibilityEntries(given) == given);

  const std::vector<std::size_t> ones = {0, 63, 64, 129};
  // Takes the length first and then the indices, the reverse of the order used for
  // EligibleStudents.
  const EligibilityEntries selected(130, ones);
  std::vector<double> expected(130, 0.0);
  for (const std::size_t i : ones) expected[i] = 1.0;
  EXPECT_TRUE(selected == expected);
  // Reads through the iterators, a separate path from the indexing and comparison used above.
  EXPECT_EQ(std::vector<double>(selected.begin(), selected.end()), expected);
  EXPECT_TRUE(EligibilityEntries(0, {}).empty());
}

TEST(AwardTest, AnArithmeticErrorNamesTheAwardAndItsValues) {
  try {
    // 500 minus NaN is NaN, and so is that divided by 100, so the constructor throws before any
    // portion count exists.
    Award("Book Prize", {1, 1}, 500, true, 100, kNaN, 0);
    FAIL() << "no ArithmeticError";
  } catch (const ArithmeticError& error) {
    // The full text is pinned, including how the numbers are printed, so a change of wording in
    // the error must be made here too.
    EXPECT_EQ(std::string(error.what()),
              "No number of portions can be formed for award \"Book Prize\": its available money "
              "nan (total 500 minus holdback nan) divided by its portion size 100 is nan; a blank "
              "\"holdback\" or \"total\" cell in the award policy is the usual cause");
    EXPECT_EQ(std::string(error.kind()), "ArithmeticError");
  }
}

}  // namespace
}  // namespace bursary
