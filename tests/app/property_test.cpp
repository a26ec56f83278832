// Whole runs over seeded random instances: each instance is written as three CSV files, run
// through bursary::run into a temporary folder, and every rule of the result is checked from the
// written files alone, with a small CSV splitter of the test's own and eligibilities worked out
// by the test from its own simple expressions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/explanation_file.h"
#include "app/messages.h"
#include "app/run.h"
#include "report/explain.h"

namespace fs = std::filesystem;

#include "support/files.h"

namespace {

// Seeds 1 to 1000 by default; BURSARY_PROPERTY_SEEDS=first:count runs another range (soak
// runs). The plain programme, far slower on large instances, runs on the first 40
// (BURSARY_PROPERTY_PLAIN_SEEDS=first:count for another range).
constexpr unsigned default_first_seed = 1;
constexpr unsigned default_instance_count = 1000;
constexpr unsigned plain_instance_count = 40;
// Whole cents run on the first 200 (BURSARY_PROPERTY_CENTS_SEEDS=first:count for another range).
constexpr unsigned cents_instance_count = 200;

// ---- The instance ------------------------------------------------------------------------------

struct Student {
  std::string faculty;
  int year = 1;
  std::string gpa;  // as written, one decimal
  bool scholar = false;
  std::string excess;  // as written
};

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// A selection expression with its meaning, so that the test knows whom it selects.
struct Condition {
  std::string text;
  std::function<bool(const Student&)> holds;
};

struct AwardRow {
  Condition query;
  std::string name;
  bool discrete = false;
  std::string total, granularity, holdback, cap;  // as written
};

struct BasicRow {
  Condition query;
  std::string amount;
};

struct Instance {
  std::vector<Student> students;
  std::vector<AwardRow> awards;
  std::vector<BasicRow> basic;
};

const char* const faculties[] = {"Arts", "Science", "Law", "Medicine"};

class Generator {
 public:
  /// With extreme_pools, now and then a pool of next to nothing or of vast money.
  explicit Generator(unsigned seed, bool extreme_pools = false)
      : extreme_pools_(extreme_pools), random_(seed) {}

  Instance instance() {
    Instance in;
    // Mostly small, now and then a few hundred students.
    const int n = chance(0.15) ? between(150, 300) : between(1, 60);
    const int regime = between(0, 19);  // 0: nobody in need, 1: all equal, else need
    const std::string equal_excess = std::to_string(between(0, 900));
    for (int i = 0; i < n; ++i) {
      Student s;
      s.faculty = faculties[between(0, 3)];
      s.year = between(1, 5);
      s.gpa = std::to_string(between(20, 40) / 10) + "." + std::to_string(between(0, 9));
      s.scholar = chance(0.4);
      if (regime == 0)
        s.excess = std::to_string(between(0, 3000));
      else if (regime == 1)
        s.excess = equal_excess;
      else
        s.excess = chance(0.2) ? "0" : std::to_string(between(-3000, 800));
      in.students.push_back(s);
    }
    const int awards = between(1, 6);
    for (int a = 0; a < awards; ++a) in.awards.push_back(award(a));
    const int rows = between(1, 4);
    for (int r = 0; r < rows; ++r)
      in.basic.push_back(
          {r == 0 && chance(0.5) ? all() : condition(), std::to_string(between(0, 6) * 50)});
    return in;
  }

 private:
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  static Condition all() {
    return {"all", [](const Student&) { return true; }};
  }

  Condition simple() {
    switch (between(0, 8)) {
      case 0: {
        const std::string f = faculties[between(0, 3)];
        return {"Faculty == '" + f + "'", [f](const Student& s) { return s.faculty == f; }};
      }
      case 1: {
        const std::string f = faculties[between(0, 3)];
        return {"Faculty != '" + f + "'", [f](const Student& s) { return s.faculty != f; }};
      }
      case 2: {
        const int k = between(1, 5);
        return {"Year >= " + std::to_string(k), [k](const Student& s) { return s.year >= k; }};
      }
      case 3: {
        const int k = between(2, 5);
        return {"Year < " + std::to_string(k), [k](const Student& s) { return s.year < k; }};
      }
      case 4: {
        const std::string g = std::to_string(between(2, 3)) + "." + std::to_string(between(0, 9));
        const double limit = number(g);
        return {"GPA > " + g, [limit](const Student& s) { return number(s.gpa) > limit; }};
      }
      case 5:
        return {"Scholar", [](const Student& s) { return s.scholar; }};
      case 6:
        return {"not Scholar", [](const Student& s) { return !s.scholar; }};
      case 7: {
        const int a = between(1, 5), b = between(1, 5);
        return {"Year in [" + std::to_string(a) + ", " + std::to_string(b) + "]",
                [a, b](const Student& s) { return s.year == a || s.year == b; }};
      }
      default:
        return {"Year > 0", [](const Student&) { return true; }};
    }
  }

  Condition condition() {
    const int form = between(0, 5);
    if (form == 0) {
      Condition left = simple(), right = simple();
      return {"(" + left.text + ") and (" + right.text + ")",
              [left, right](const Student& s) { return left.holds(s) && right.holds(s); }};
    }
    if (form == 1) {
      Condition left = simple(), right = simple();
      return {"(" + left.text + ") | (" + right.text + ")",
              [left, right](const Student& s) { return left.holds(s) || right.holds(s); }};
    }
    return simple();
  }

  AwardRow award(int index) {
    AwardRow row;
    row.query = chance(0.2) ? all() : condition();
    row.name =
        index == 2 ? "Fund, \"" + std::to_string(index) + "\"" : "Award " + std::to_string(index);
    row.discrete = chance(0.5);
    if (row.discrete) {
      const int portion = between(1, 20) * 25;
      const int total = portion * between(1, 12) + (chance(0.5) ? between(0, portion - 1) : 0);
      row.total = std::to_string(total);
      row.granularity = std::to_string(portion);
      row.holdback = chance(0.6) ? "0" : std::to_string(between(0, total));
      row.cap = chance(0.8) ? "0" : std::to_string(between(0, total));
    } else {
      const int total = between(0, 400) * 25;
      row.total = std::to_string(total);
      row.granularity = "0";
      row.holdback = chance(0.6) ? "0" : std::to_string(between(0, total));
      row.cap = chance(0.5) ? "0" : std::to_string(between(0, total));
      // Now and then a pool of next to nothing or of vast money, where the solver's tolerances
      // are far from the pool's own scale.
      if (extreme_pools_ && chance(0.08)) {
        row.total = "2e-9";
        row.holdback = "0";
        row.cap = chance(0.5) ? "0" : "1.5e-9";
      } else if (extreme_pools_ && chance(0.08)) {
        // The largest amount a policy may hold; beyond it a row is an input error (the
        // catalogue's pool of 1e15).
        row.total = "1e13";
        row.holdback = chance(0.5) ? "0" : "3.3e12";
        row.cap = chance(0.5) ? "0" : "2.5e12";
      }
    }
    return row;
  }

  bool extreme_pools_;
  std::mt19937 random_;
};

// ---- Writing and reading CSV -----------------------------------------------------------------

std::string csv_cell(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_line(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + csv_cell(cells[i]);
  return line + "\n";
}

using bursary::test::write_file;

using bursary::test::read_file;

// Splits the result files: LF line ends, double-quoted cells with doubled quotes inside.
std::vector<std::vector<std::string>> split_csv(const std::string& bytes) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (quoted) {
      if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(cell);
      cell.clear();
    } else if (c == '\n') {
      record.push_back(cell);
      cell.clear();
      records.push_back(record);
      record.clear();
    } else {
      cell += c;
    }
  }
  EXPECT_TRUE(cell.empty() && record.empty()) << "the last line does not end with a line feed";
  return records;
}

double amount(const std::string& cell) {
  if (cell.empty()) return std::numeric_limits<double>::quiet_NaN();
  char* end = nullptr;
  const double value = std::strtod(cell.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "not an amount: '" << cell << "'";
  return value;
}

// ---- The checks --------------------------------------------------------------------------------

struct Expected {
  std::string name;
  bool discrete;
  std::vector<bool> eligible;
  double available, cap, granularity;
  long long partition;
};

std::vector<Expected> expected_awards(const Instance& in) {
  std::vector<Expected> out;
  for (const AwardRow& row : in.awards) {
    Expected e;
    e.name = row.name;
    e.discrete = row.discrete;
    long long eligible = 0;
    for (const Student& s : in.students) {
      e.eligible.push_back(row.query.holds(s));
      eligible += e.eligible.back() ? 1 : 0;
    }
    e.available = number(row.total) - number(row.holdback);
    e.cap = number(row.cap) != 0 ? number(row.cap) : e.available;
    e.granularity = number(row.granularity);
    e.partition = 0;
    if (row.discrete) {
      e.partition = static_cast<long long>(std::ceil(e.available / e.granularity));
      e.partition = std::min(e.partition, eligible);
    }
    out.push_back(e);
  }
  return out;
}

// The need-based targets worked out independently.
std::vector<double> expected_targets(const Instance& in, const std::vector<Expected>& awards) {
  const std::size_t n = in.students.size();
  std::vector<double> weight(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double excess = number(in.students[i].excess);
    weight[i] = excess < 0 ? excess : 0;
    sum += weight[i];
  }
  if (sum == 0) {
    double largest = -std::numeric_limits<double>::infinity();
    for (const Student& s : in.students) largest = std::max(largest, number(s.excess));
    sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      weight[i] = number(in.students[i].excess) - largest;
      sum += weight[i];
    }
    if (sum == 0) {
      std::fill(weight.begin(), weight.end(), 1.0);
      sum = static_cast<double>(n);
    }
  }
  double total = 0;
  for (const Expected& a : awards) total += a.available;
  std::vector<double> targets(n);
  for (std::size_t i = 0; i < n; ++i) targets[i] = weight[i] / sum * total;
  return targets;
}

using bursary::test::TempFolder;

// Tolerance for sums of solver values of this size.
double slack(double scale) { return 1e-6 * std::max(1.0, std::fabs(scale)); }

// Every rule of a completed run, checked from its three files and its summary.
// In whole cents a floor binds as its amount rounded down to a cent.
void check_files(const Instance& in, const fs::path& out, const bursary::RunSummary& summary,
                 bool cents = false) {
  const std::size_t n = in.students.size();
  const std::vector<Expected> expected = expected_awards(in);
  const auto remainder = split_csv(read_file(out / "remainder.csv"));
  const auto table = split_csv(read_file(out / "result.csv"));
  const auto eligibility = split_csv(read_file(out / "eligibilities.csv"));

  // Columns: discrete awards in policy order, then pools; eligibilities in policy order.
  std::vector<const Expected*> columns;
  for (const Expected& e : expected)
    if (e.discrete) columns.push_back(&e);
  for (const Expected& e : expected)
    if (!e.discrete) columns.push_back(&e);
  const std::size_t k = columns.size();
  std::vector<std::string> header{""};
  for (const Expected* e : columns) header.push_back(e->name);
  ASSERT_EQ(remainder.size(), 2u);
  EXPECT_EQ(remainder[0], header);
  header.insert(header.end(),
                {"Total Bursary", "Adjusted Excess", "Adjusted Excess after scholarships"});
  ASSERT_EQ(table.size(), n + 1);
  ASSERT_EQ(table[0], header);
  std::vector<std::string> eligibility_header{""};
  for (const Expected& e : expected) eligibility_header.push_back(e.name);
  ASSERT_EQ(eligibility.size(), n + 1);
  EXPECT_EQ(eligibility[0], eligibility_header);

  // Eligibilities agree with the expressions.
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(eligibility[i + 1].size(), expected.size() + 1);
    EXPECT_EQ(eligibility[i + 1][0], std::to_string(i));
    for (std::size_t a = 0; a < expected.size(); ++a)
      EXPECT_EQ(eligibility[i + 1][a + 1], expected[a].eligible[i] ? "True" : "False")
          << "student " << i << ", award " << expected[a].name << ": " << in.awards[a].query.text;
  }

  // The amounts, by student and column.
  std::vector<std::vector<double>> cell(n, std::vector<double>(k + 3));
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(table[i + 1].size(), k + 4);
    EXPECT_EQ(table[i + 1][0], std::to_string(i + 1));
    for (std::size_t c = 0; c < k + 3; ++c) cell[i][c] = amount(table[i + 1][c + 1]);
  }

  ASSERT_EQ(remainder[1].size(), k + 1);
  EXPECT_EQ(remainder[1][0], "0");
  for (std::size_t c = 0; c < k; ++c) {
    const Expected& e = *columns[c];
    SCOPED_TRACE("award " + e.name);
    double sum = 0;
    long long portions = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = cell[i][c];
      sum += v;
      if (!e.eligible[i]) {
        EXPECT_LE(std::fabs(v), 1e-9) << "student " << i << " is not eligible";
        continue;
      }
      if (e.discrete) {
        // Either nothing or exactly one portion.
        if (std::fabs(v) > 1e-6) {
          ++portions;
          EXPECT_NEAR(v, e.granularity, 1e-9 * e.granularity) << "student " << i;
        } else {
          EXPECT_LE(std::fabs(v), 1e-9) << "student " << i;
        }
      } else {
        // Exactly, as written: the pool's rules hold in the numbers of the file.
        EXPECT_GE(v, 0.0) << "student " << i;
        EXPECT_LE(v, e.cap) << "student " << i << " gets more than the cap";
      }
    }
    if (e.discrete) {
      EXPECT_EQ(portions, e.partition);
    } else {
      // Added in row order in double precision, as a reader of the file adds them.
      EXPECT_LE(sum, e.available) << "the pool pays out more than it has";
    }
    EXPECT_NEAR(amount(remainder[1][c + 1]), e.available - sum, slack(e.available));
  }

  // The summary columns.
  ASSERT_EQ(summary.floors.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    double total = 0;
    for (std::size_t c = 0; c < k; ++c) total += cell[i][c];
    const double excess = number(in.students[i].excess);
    EXPECT_NEAR(cell[i][k], total, slack(total)) << "student " << i;
    EXPECT_EQ(cell[i][k + 1], excess) << "student " << i;
    EXPECT_NEAR(cell[i][k + 2], excess + cell[i][k], slack(excess)) << "student " << i;
    const double floor =
        cents ? std::floor(summary.floors[i] * 100 + 1e-4) / 100 : summary.floors[i];
    EXPECT_GE(cell[i][k], floor - 1e-6) << "student " << i << " below floor";
  }

  // The floors are the per-category minima of the feasibility totals (last selecting row;
  // students no row selects share category 0; empty categories play no part).
  ASSERT_EQ(summary.feasibility_totals.size(), n);
  std::vector<std::size_t> category(n, 0);
  for (std::size_t r = 0; r < in.basic.size(); ++r)
    for (std::size_t i = 0; i < n; ++i)
      if (in.basic[r].query.holds(in.students[i])) category[i] = r;
  for (std::size_t i = 0; i < n; ++i) {
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < n; ++j)
      if (category[j] == category[i]) lowest = std::min(lowest, summary.feasibility_totals[j]);
    EXPECT_EQ(summary.floors[i], lowest) << "floor of student " << i;
  }

  // The targets share all available money by need.
  const std::vector<double> targets = expected_targets(in, expected);
  ASSERT_EQ(summary.targets.size(), n);
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_NEAR(summary.targets[i], targets[i], slack(targets[i])) << "student " << i;
}

// The basic amount of each student: the amount of the last row that selects it, else 0.
std::vector<double> basic_amounts(const Instance& in) {
  std::vector<double> amounts(in.students.size(), 0.0);
  for (const BasicRow& row : in.basic)
    for (std::size_t i = 0; i < in.students.size(); ++i)
      if (row.query.holds(in.students[i])) amounts[i] = number(row.amount);
  return amounts;
}

// ---- The explanations --------------------------------------------------------------------------

// The award columns of result.csv in file order, as the test's own Expected records.
std::vector<const Expected*> result_columns(const std::vector<Expected>& expected) {
  std::vector<const Expected*> columns;
  for (const Expected& e : expected)
    if (e.discrete) columns.push_back(&e);
  for (const Expected& e : expected)
    if (!e.discrete) columns.push_back(&e);
  return columns;
}

// The award columns of result.csv, student by column.
std::vector<std::vector<double>> award_amounts(const Instance& in, const fs::path& out) {
  const auto table = split_csv(read_file(out / "result.csv"));
  const std::size_t k = in.awards.size();
  std::vector<std::vector<double>> amounts;
  for (std::size_t r = 1; r < table.size(); ++r) {
    amounts.emplace_back();
    for (std::size_t c = 0; c < k && c + 1 < table[r].size(); ++c)
      amounts.back().push_back(amount(table[r][c + 1]));
  }
  return amounts;
}

// A student's group columns: the last row that selects it (counted from 1, the first row when
// none does), the smallest basic amount of that group's members, and the one reason the group
// floor's place against that amount allows; all empty without basic-amount rows.
void check_group_floor(const Instance& in, const std::vector<double>& basic,
                       const std::vector<std::string>& row) {
  if (in.basic.empty()) {
    EXPECT_EQ(row[10] + row[11] + row[12], "") << "no rows, no group";
    return;
  }
  const std::size_t n = in.students.size();
  std::vector<std::size_t> category(n, 0);
  for (std::size_t r = 0; r < in.basic.size(); ++r)
    for (std::size_t i = 0; i < n; ++i)
      if (in.basic[r].query.holds(in.students[i])) category[i] = r;
  const std::size_t student = std::stoul(row[0]) - 1;
  EXPECT_EQ(row[10], std::to_string(category[student] + 1));
  double lowest = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j)
    if (category[j] == category[student]) lowest = std::min(lowest, basic[j]);
  EXPECT_EQ(amount(row[11]), lowest);
  const double floor = amount(row[3]);
  const double tolerance = 1e-7 * std::max({1.0, std::fabs(floor), std::fabs(lowest)});
  if (floor < lowest - tolerance)
    EXPECT_THAT(row[12], testing::StartsWith("below the basic amount: "));
  else if (floor > lowest + tolerance)
    EXPECT_THAT(row[12], testing::StartsWith("above the basic amount: "));
  else
    EXPECT_EQ(row[12], "at the basic amount");
}

// Every explanation, checked against the written files: figures, exactly one known reason per
// student and award, and each reason's statement. Two amounts are equal within 1e-6 of their
// size, widened by a cent per rounded amount they are made of when the files are in cents.
void check_explanations(const Instance& in, const fs::path& out, const bursary::RunResult& result,
                        bool cents) {
  ASSERT_TRUE(result.explanation) << "a completed run carries its explanations";
  const bursary::Explanations& explained = result.explanation->explanations;
  bursary::print_explanations(*result.explanation, (out / "explain.csv").string());
  const std::size_t n = in.students.size();
  const std::vector<Expected> expected = expected_awards(in);
  const std::vector<const Expected*> columns = result_columns(expected);
  const std::size_t k = columns.size();
  const auto table = split_csv(read_file(out / "result.csv"));
  const auto remainder = split_csv(read_file(out / "remainder.csv"));
  const auto explanation = split_csv(read_file(out / "explain.csv"));
  ASSERT_EQ(table.size(), n + 1);
  ASSERT_EQ(remainder.size(), 2u);
  ASSERT_EQ(explanation.size(), n + 1);
  ASSERT_EQ(explanation[0],
            (std::vector<std::string>{"", "Name", "Basic Amount", "Group Floor", "Target",
                                      "Received", "Difference", "Standing", "Awards Held", "Reason",
                                      "Group", "Group Basic Amount", "Floor Reason"}));

  const double rounding = cents ? 0.01 : 0;
  auto equal = [&](double a, double b, std::size_t depth) {
    return std::fabs(a - b) <=
           1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)}) + rounding * depth;
  };
  const bool exact = result.summary.main.status == "OPTIMAL" &&
                     std::fabs(result.summary.main.objective - result.summary.main.best_bound) <=
                         1e-9 * std::max(std::fabs(result.summary.main.objective), 1e-9);
  EXPECT_EQ(explained.search.exact(), exact);

  // The files' figures.
  std::vector<std::vector<double>> cell(n, std::vector<double>(k));
  std::vector<double> received(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < k; ++c) cell[i][c] = amount(table[i + 1][c + 1]);
    received[i] = amount(table[i + 1][k + 1]);
  }
  std::vector<double> left(k), handed_out(k, 0.0);
  std::vector<std::size_t> recipients(k, 0), eligible(k, 0);
  for (std::size_t c = 0; c < k; ++c) {
    left[c] = amount(remainder[1][c + 1]);
    for (std::size_t i = 0; i < n; ++i) {
      handed_out[c] += cell[i][c];
      recipients[c] += cell[i][c] > 1e-6 ? 1 : 0;
      eligible[c] += columns[c]->eligible[i] ? 1 : 0;
    }
  }
  const std::vector<double> basic = basic_amounts(in);
  const std::vector<double> targets = expected_targets(in, expected);

  // Students: one row each, labelled and identified as the student file, with one known reason.
  std::vector<std::string> student_reasons;
  for (int r = 0; r <= static_cast<int>(bursary::StudentReason::within_gap); ++r)
    student_reasons.push_back(bursary::reason_text(static_cast<bursary::StudentReason>(r)));
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE("student " + std::to_string(i));
    const std::vector<std::string>& row = explanation[i + 1];
    ASSERT_EQ(row.size(), 13u);
    check_group_floor(in, basic, row);
    EXPECT_EQ(row[0], std::to_string(i + 1));
    EXPECT_EQ(row[1], "S" + std::to_string(i));
    EXPECT_EQ(amount(row[2]), basic[i]);
    const double floor = amount(row[3]);
    const double target = amount(row[4]);
    EXPECT_EQ(floor, result.summary.floors[i]);
    EXPECT_NEAR(target, targets[i], slack(targets[i]));
    // In whole cents the difference is in whole cents too: received less target, rounded.
    if (cents)
      EXPECT_EQ(amount(row[6]), std::round((received[i] - target) * 100) / 100 + 0.0);
    else
      EXPECT_EQ(amount(row[6]), received[i] - target);
    EXPECT_EQ(row[5], table[i + 1][k + 1]) << "received is the \"Total Bursary\" of result.csv";

    std::vector<std::string> held;
    double portions = 0;
    for (std::size_t c = 0; c < k; ++c) {
      if (cell[i][c] <= 1e-6) continue;
      held.push_back(columns[c]->name);
      if (columns[c]->discrete) portions += cell[i][c];
    }
    std::string held_text;
    for (const std::string& name : held) held_text += (held_text.empty() ? "" : "; ") + name;
    EXPECT_EQ(row[8], held_text);

    const std::size_t depth = held.size() + 1;
    const auto known = std::find(student_reasons.begin(), student_reasons.end(), row[9]);
    ASSERT_NE(known, student_reasons.end()) << "not one known reason: " << row[9];
    const auto reason = static_cast<bursary::StudentReason>(known - student_reasons.begin());
    const bool at_target = equal(received[i], target, depth);
    switch (reason) {
      case bursary::StudentReason::target_reached:
        EXPECT_TRUE(at_target) << received[i] << " against " << target;
        EXPECT_EQ(row[7], "at target");
        break;
      case bursary::StudentReason::nothing_due:
        EXPECT_TRUE(at_target && equal(target, 0, depth) && equal(floor, 0, depth));
        EXPECT_EQ(row[7], "at target");
        break;
      case bursary::StudentReason::no_award_open:
        for (std::size_t c = 0; c < k; ++c) EXPECT_FALSE(columns[c]->eligible[i]);
        EXPECT_TRUE(!at_target && received[i] < target);
        EXPECT_EQ(row[7], "below target");
        break;
      case bursary::StudentReason::open_awards_used_up:
        EXPECT_TRUE(!at_target && received[i] < target);
        EXPECT_EQ(row[7], "below target");
        for (std::size_t c = 0; c < k; ++c) {
          const Expected& e = *columns[c];
          if (!e.eligible[i]) continue;
          if (e.discrete) {
            EXPECT_TRUE(cell[i][c] > 1e-6 || static_cast<long long>(recipients[c]) == e.partition)
                << e.name;
          } else {
            // Nothing left, as the award's own explanation counts it: within its money's scale.
            const bool used_up =
                equal(left[c], 0, 2) ||
                std::fabs(left[c]) <= 1e-6 * std::max(1.0, e.available) + 2 * rounding;
            EXPECT_TRUE(used_up || left[c] < 0 ||
                        cell[i][c] >= e.cap - (1e-6 * std::max(1.0, e.cap) + rounding))
                << e.name << " has " << left[c] << " left and gives " << cell[i][c]
                << " of a cap of " << e.cap;
          }
        }
        break;
      case bursary::StudentReason::floor_above_target:
        EXPECT_TRUE(equal(received[i], floor, depth) && floor > target && !at_target);
        EXPECT_EQ(row[7], "held at group floor");
        break;
      case bursary::StudentReason::portions_above_target:
        EXPECT_TRUE(portions > target && !at_target && received[i] > target);
        break;
      case bursary::StudentReason::within_gap:
        EXPECT_FALSE(exact) << "a proven optimum needs no gap to explain a student";
        break;
    }
  }

  // Awards: one per column, with the files' figures and one known reason.
  ASSERT_EQ(explained.awards.size(), k);
  for (std::size_t c = 0; c < k; ++c) {
    const Expected& e = *columns[c];
    const bursary::AwardExplanation& a = explained.awards[c];
    SCOPED_TRACE("award " + e.name);
    EXPECT_EQ(a.name, e.name);
    EXPECT_EQ(a.is_discrete, e.discrete);
    EXPECT_EQ(a.available, e.available);
    EXPECT_EQ(a.eligible, eligible[c]);
    EXPECT_EQ(a.recipients, recipients[c]);
    EXPECT_NEAR(a.handed_out, handed_out[c], slack(handed_out[c]));
    EXPECT_EQ(a.remainder, left[c]);
    if (e.discrete) {
      EXPECT_EQ(a.portions, e.partition);
      EXPECT_EQ(a.portion_size, e.granularity);
    } else {
      EXPECT_EQ(a.cap, e.cap);
    }
    const bool none_left = equal(left[c], 0, 2) ||
                           std::fabs(left[c]) <= 1e-6 * std::max(1.0, e.available) + 2 * rounding;
    switch (a.reason) {
      case bursary::AwardReason::none_left:
        EXPECT_TRUE(none_left) << left[c];
        break;
      case bursary::AwardReason::portions_exceed_money:
        EXPECT_TRUE(e.discrete && !none_left && left[c] < 0) << left[c];
        break;
      case bursary::AwardReason::no_eligible_student:
        EXPECT_TRUE(!none_left && left[c] > 0 && eligible[c] == 0) << left[c];
        break;
      case bursary::AwardReason::fewer_eligible_than_portions:
        EXPECT_TRUE(e.discrete && !none_left && left[c] > 0 &&
                    static_cast<double>(eligible[c]) < std::ceil(e.available / e.granularity));
        break;
      case bursary::AwardReason::eligible_satisfied:
        EXPECT_TRUE(!e.discrete && !none_left && left[c] > 0);
        for (std::size_t i = 0; i < n; ++i) {
          if (!e.eligible[i]) continue;
          std::size_t depth = 1;
          for (std::size_t d = 0; d < k; ++d) depth += cell[i][d] > 1e-6 ? 1 : 0;
          const double target = amount(explanation[i + 1][4]);
          EXPECT_TRUE(received[i] >= target || equal(received[i], target, depth) ||
                      cell[i][c] >= e.cap - (1e-6 * std::max(1.0, e.cap) + rounding))
              << "student " << i << " receives " << received[i] << " against " << target << " and "
              << cell[i][c] << " of a cap of " << e.cap;
        }
        break;
      case bursary::AwardReason::within_gap:
        EXPECT_FALSE(exact) << "a proven optimum needs no gap to explain a remainder";
        break;
    }
  }
}

// In whole cents: every amount of result.csv and remainder.csv is a whole number of cents, and
// a pool's column, added in row order, never exceeds its money nor an amount its cap.
void check_whole_cents(const Instance& in, const fs::path& out) {
  for (const char* name : {"result.csv", "remainder.csv"}) {
    const auto table = split_csv(read_file(out / name));
    for (std::size_t r = 1; r < table.size(); ++r)
      for (std::size_t c = 1; c < table[r].size(); ++c) {
        if (table[r][c].empty()) continue;
        // A whole number of cents reads back as that number divided by 100.
        const double value = amount(table[r][c]);
        EXPECT_EQ(value, std::round(value * 100) / 100)
            << name << " line " << r + 1 << ": " << table[r][c];
      }
  }
  const std::vector<Expected> expected = expected_awards(in);
  const std::vector<const Expected*> columns = result_columns(expected);
  const std::vector<std::vector<double>> amounts = award_amounts(in, out);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const Expected& e = *columns[c];
    double sum = 0;
    for (const std::vector<double>& row : amounts) {
      sum += row[c];
      if (e.discrete) {
        EXPECT_TRUE(row[c] == 0 || row[c] == e.granularity) << e.name;
      } else {
        EXPECT_LE(row[c], e.cap) << e.name;
      }
    }
    if (!e.discrete) {
      EXPECT_LE(sum, e.available) << e.name << " pays out more than it has";
    }
  }
}

// How check_instance runs an instance beyond its programme form.
struct RunOptions {
  bool cents = false;
  // When given, receives the award columns of result.csv (student by column).
  std::vector<std::vector<double>>* amounts = nullptr;
  // Now and then a pool of next to nothing or of vast money.
  bool extreme_pools = false;
};

// Runs one instance in the given programme form and checks every rule of its result files and
// of its explanations; returns the run's summary (empty when the run did not complete).
bursary::RunSummary check_instance(unsigned seed, bursary::ProgrammeForm form,
                                   const RunOptions& options = {}) {
  const bool plain = form == bursary::ProgrammeForm::plain;
  SCOPED_TRACE("seed " + std::to_string(seed) + (plain ? ", plain programme" : "") +
               (options.cents ? ", in cents" : "") + " (BURSARY_PROPERTY_SEEDS=" +
               std::to_string(seed) + ":1 BURSARY_TEST_KEEP=1 keeps its files)");
  const Instance in = Generator(seed, options.extreme_pools).instance();
  const std::size_t n = in.students.size();

  const TempFolder folder("bursary_property_" + std::to_string(seed) + (plain ? "_plain" : "") +
                          (options.cents ? "_cents" : ""));
  const fs::path& work = folder.path();
  fs::create_directories(work / "out");

  std::string students = csv_line({"Name", "Faculty", "Year", "GPA", "Scholar", "Adjusted Excess"});
  for (std::size_t i = 0; i < n; ++i) {
    const Student& s = in.students[i];
    students += csv_line({"S" + std::to_string(i), s.faculty, std::to_string(s.year), s.gpa,
                          s.scholar ? "true" : "FALSE", s.excess});
  }
  std::string awards =
      csv_line({"query", "name", "total", "discrete", "granularity", "holdback", "cap"});
  for (const AwardRow& a : in.awards)
    awards += csv_line({a.query.text, a.name, a.total, a.discrete ? "true" : "false", a.granularity,
                        a.holdback, a.cap});
  std::string basic = csv_line({"query", "amount"});
  for (const BasicRow& b : in.basic) basic += csv_line({b.query.text, b.amount});
  write_file(work / "students.csv", students);
  write_file(work / "awards.csv", awards);
  write_file(work / "basic.csv", basic);

  const bursary::RunInputs inputs{.student_file_path = (work / "students.csv").string(),
                                  .award_setting_path = (work / "awards.csv").string(),
                                  .basic_amounts_setting_path = (work / "basic.csv").string(),
                                  .folder_path = (work / "out").string(),
                                  .form = form,
                                  .cents = options.cents};
  bursary::RunResult result;
  try {
    result = bursary::run(inputs);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the run failed: " << e.what() << "\n" << awards << basic;
    return {};
  }
  if (result.outcome != bursary::RunOutcome::done) {
    const bursary::OutcomeMessage message = bursary::outcome_message(result);
    ADD_FAILURE() << message.title << ": " << message.text << " " << result.detail << "\n"
                  << awards << basic;
    return {};
  }
  check_files(in, work / "out", result.summary, options.cents);
  check_explanations(in, work / "out", result, options.cents);
  if (options.cents) check_whole_cents(in, work / "out");
  if (options.amounts) *options.amounts = award_amounts(in, work / "out");
  return result.summary;
}

// The feasibility pass's own measure of a solution: the sum of |total - basic amount|.
double feasibility_deviation(const Instance& in, const bursary::RunSummary& summary) {
  const std::vector<double> amounts = basic_amounts(in);
  double sum = 0;
  for (std::size_t i = 0; i < amounts.size(); ++i)
    sum += std::fabs(summary.feasibility_totals[i] - amounts[i]);
  return sum;
}

TEST(PropertyTest, RandomWholeRunsKeepEveryRule) {
  unsigned first_seed = default_first_seed, instance_count = default_instance_count;
  if (const char* range = std::getenv("BURSARY_PROPERTY_SEEDS")) {
    ASSERT_EQ(std::sscanf(range, "%u:%u", &first_seed, &instance_count), 2) << range;
  }
  for (unsigned seed = first_seed; seed < first_seed + instance_count; ++seed)
    check_instance(seed, bursary::ProgrammeForm::reduced, {false, nullptr, true});
}

// The plain programme keeps the same rules, and both forms find feasibility passes of the same
// optimum (their solutions may differ among ties, and with them the floors of the main pass).
TEST(PropertyTest, PlainAndReducedProgrammesAgree) {
  unsigned first_seed = default_first_seed, instance_count = plain_instance_count;
  if (const char* range = std::getenv("BURSARY_PROPERTY_PLAIN_SEEDS")) {
    ASSERT_EQ(std::sscanf(range, "%u:%u", &first_seed, &instance_count), 2) << range;
  }
  for (unsigned seed = first_seed; seed < first_seed + instance_count; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Instance in = Generator(seed).instance();
    const bursary::RunSummary plain = check_instance(seed, bursary::ProgrammeForm::plain);
    const bursary::RunSummary reduced = check_instance(seed, bursary::ProgrammeForm::reduced);
    if (plain.feasibility_totals.empty() || reduced.feasibility_totals.empty()) continue;
    const double plain_deviation = feasibility_deviation(in, plain);
    const double reduced_deviation = feasibility_deviation(in, reduced);
    EXPECT_NEAR(plain_deviation, plain.feasibility.objective, slack(plain_deviation));
    EXPECT_NEAR(reduced_deviation, reduced.feasibility.objective, slack(reduced_deviation));
    EXPECT_NEAR(reduced_deviation, plain_deviation, slack(plain_deviation))
        << "the two programmes reach different optima of the feasibility pass";
  }
}

// With whole cents every rule still holds, every amount is a whole number of cents, and each
// pool amount lies within a cent of the amount the same run writes without rounding.
TEST(PropertyTest, WholeCentsKeepEveryRule) {
  unsigned first_seed = default_first_seed, instance_count = cents_instance_count;
  if (const char* range = std::getenv("BURSARY_PROPERTY_CENTS_SEEDS")) {
    ASSERT_EQ(std::sscanf(range, "%u:%u", &first_seed, &instance_count), 2) << range;
  }
  for (unsigned seed = first_seed; seed < first_seed + instance_count; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::vector<double>> exact, cents;
    check_instance(seed, bursary::ProgrammeForm::reduced, {false, &exact});
    check_instance(seed, bursary::ProgrammeForm::reduced, {true, &cents});
    ASSERT_EQ(exact.size(), cents.size());
    for (std::size_t i = 0; i < exact.size(); ++i) {
      ASSERT_EQ(exact[i].size(), cents[i].size());
      for (std::size_t c = 0; c < exact[i].size(); ++c)
        EXPECT_LE(std::fabs(cents[i][c] - exact[i][c]), 0.01 + 1e-9)
            << "student " << i << ", column " << c << ": " << exact[i][c] << " became "
            << cents[i][c];
    }
  }
}

}  // namespace
