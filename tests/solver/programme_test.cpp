// The programme's matrix: the coefficients set, in any order and over several builds, come out
// column by column as the last value set for each (row, column) pair, zeros left out, rows
// ascending; and the log they are kept in until a build finds each entry where it was put.

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "programme.h"
#include "support/random_instance.h"

namespace bursary::detail {
namespace {

using testing_support::Random;

TEST(EntryLog, EachEntryLiesInTheBlockThatHoldsIt) {
  // Blocks double from 2^10 entries up to 2^23 and stay there.
  std::size_t expected_begin = 0;
  for (std::size_t b = 0; b < 20; ++b) {
    const std::size_t capacity = std::size_t{1} << (b < 13 ? 10 + b : 23);
    ASSERT_EQ(EntryLog::block_begin(b), expected_begin) << b;
    for (const std::size_t k :
         {expected_begin, expected_begin + capacity / 2, expected_begin + capacity - 1})
      EXPECT_EQ(EntryLog::block_of(k), b) << k;
    expected_begin += capacity;
  }
}

// Random rows, columns and values (zeros among them, pairs set again), row after row and
// scattered, with columns and rows added between two builds: the matrix and every coefficient
// read from it, or from the log before the build, are those of a plain map of the last settings.
TEST(ProgrammeMatrix, KeepsTheLastValueSetForEachPairOverSeveralBuilds) {
  Random random(7);
  Programme p;
  std::map<std::pair<int, int>, double> last;  // (col, row) -> value
  auto add_columns = [&](int count) {
    for (int j = 0; j < count; ++j) {
      p.col_lb.push_back(0);
      p.col_ub.push_back(1);
      p.col_cost.push_back(0);
      p.col_integer.push_back(0);
      p.col_names.add("");
    }
  };
  auto add_rows = [&](int count) {
    for (int r = 0; r < count; ++r) {
      p.row_lb.push_back(0);
      p.row_ub.push_back(1);
      p.row_names.add("");
    }
  };
  const std::vector<double> values = {0, 1, -1, 2.5, 1e-7};
  auto set = [&](int entries) {
    int row = static_cast<int>(random.integer(0, p.num_rows() - 1));
    for (int k = 0; k < entries; ++k) {
      if (random.chance(0.1)) row = static_cast<int>(random.integer(0, p.num_rows() - 1));
      const int col = static_cast<int>(random.integer(0, p.num_cols() - 1));
      const double value = random.pick(values);
      p.entries.add(row, col, value);
      last[{col, row}] = value;
    }
    p.matrix_current = false;  // as the solver marks it when a coefficient is set
  };
  auto check = [&] {
    std::vector<CoinBigIndex> start(1, 0);
    std::vector<int> rows;
    std::vector<double> kept;
    for (int j = 0; j < p.num_cols(); ++j) {
      for (const auto& [at, value] : last) {
        if (at.first != j || value == 0) continue;
        rows.push_back(at.second);
        kept.push_back(value);
      }
      start.push_back(static_cast<CoinBigIndex>(rows.size()));
    }
    EXPECT_EQ(p.matrix_start, start);
    EXPECT_EQ(p.matrix_row, rows);
    EXPECT_EQ(p.matrix_value, kept);
  };
  add_columns(40);
  add_rows(30);
  set(20000);  // over several blocks of the log
  EXPECT_EQ(p.entries.size(), 20000u);
  for (const auto& [at, value] : last) ASSERT_EQ(p.coefficient(at.second, at.first), value);
  p.build_matrix();
  EXPECT_EQ(p.entries.size(), 0u);
  check();
  add_columns(5);
  add_rows(3);
  set(3000);
  for (const auto& [at, value] : last) ASSERT_EQ(p.coefficient(at.second, at.first), value);
  p.build_matrix();
  check();
}

}  // namespace
}  // namespace bursary::detail
