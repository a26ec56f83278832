// The programme written by MPSolver::WriteModel, read back by COIN-OR's own MPS reader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include <CoinMpsIO.hpp>

#include "base/errors.h"
#include "solver/mip_solver.h"
#include "support/files.h"

namespace bursary {
namespace {

// Builds a two-variable programme through MPSolver, writes it to a temporary MPS file and reads
// that file back with CoinMpsIO, so the checks rest on a reader independent of the writer.
// Constructing a Written does the whole round trip, and the tests then query its mps member. The
// last test bypasses it and checks the error raised for a path that cannot be written.
constexpr double kInf = std::numeric_limits<double>::infinity();

// min 3x + y + 7 s.t. 1 <= x + 2y, x Boolean, y in [0, 5]: the names as given.
struct Written {
  test::TempFolder folder{"bursary_mps"};
  CoinMpsIO mps;

  // x is made before y, which is why the tests read x as column 0 and y as column 1.
  Written(const std::string& x_name, const std::string& y_name) {
    auto solver = MPSolver::CreateSolver("CBC");
    const MPVariable* x = solver->MakeBoolVar(x_name);
    const MPVariable* y = solver->MakeNumVar(0, 5, y_name);
    MPConstraint* row = solver->MakeRowConstraint(1, kInf);
    row->SetCoefficient(x, 1);
    row->SetCoefficient(y, 2);
    MPObjective* objective = solver->MutableObjective();
    objective->SetCoefficient(x, 3);
    objective->SetCoefficient(y, 1);
    objective->SetOffset(7);
    objective->SetMinimization();
    const std::string path = (folder / "p.mps").string();
    solver->WriteModel(path);
    mps.messageHandler()->setLogLevel(0);
    // The empty extension makes the reader take the path as it stands. A constructor cannot hold a
    // fatal ASSERT, so a failed read is recorded and the test goes on.
    EXPECT_EQ(mps.readMps(path.c_str(), ""), 0);
  }
};

TEST(WriteModel, ReadsBackWithEveryBoundCoefficientAndTheConstantTerm) {
  Written written("x", "y");
  const CoinMpsIO& mps = written.mps;
  // The sizes are fatal checks because the lines below index raw arrays by column and row.
  ASSERT_EQ(mps.getNumCols(), 2);
  ASSERT_EQ(mps.getNumRows(), 1);
  EXPECT_TRUE(mps.isInteger(0));
  EXPECT_FALSE(mps.isInteger(1));
  EXPECT_EQ(mps.getColLower()[0], 0);
  EXPECT_EQ(mps.getColUpper()[0], 1);
  EXPECT_EQ(mps.getColUpper()[1], 5);
  EXPECT_EQ(mps.getRowLower()[0], 1);
  // The reader has its own finite value for infinity, so the open side is compared with that and
  // not with kInf.
  EXPECT_GE(mps.getRowUpper()[0], mps.getInfinity());
  EXPECT_EQ(mps.getObjCoefficients()[0], 3);
  EXPECT_EQ(mps.getObjCoefficients()[1], 1);
  EXPECT_EQ(mps.getMatrixByCol()->getCoefficient(0, 1), 2);
  // MPS holds the negated constant term on the objective row.
  EXPECT_EQ(mps.objectiveOffset(), -7);
  EXPECT_STREQ(mps.columnName(0), "x");
}

TEST(WriteModel, NamesWithBlanksOrTwiceTheSameGiveWayToWrittenOnes) {
  struct Case {
    const char* x;
    const char* y;
    const char* x_written;
    const char* y_written;
  };
  // One unusable name renames both columns: with "" and "y", y too comes back as C0000001.
  const Case cases[] = {
      {"pool_assignments_0_Book Prize", "y", "pool_assignments_0_Book_Prize", "y"},
      {"same", "same", "C0000000", "C0000001"},
      {"a b", "a_b", "C0000000", "C0000001"},  // distinct only before the blank is replaced
      {"", "y", "C0000000", "C0000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " / " + c.y);
    Written written(c.x, c.y);
    EXPECT_STREQ(written.mps.columnName(0), c.x_written);
    EXPECT_STREQ(written.mps.columnName(1), c.y_written);
  }
}

TEST(WriteModel, AFileThatCannotBeWrittenIsAWriteErrorNamingIt) {
  auto solver = MPSolver::CreateSolver("CBC");
  solver->MakeBoolVar("x");
  const std::string path = "/nonexistent-folder/p.mps";
  EXPECT_THAT([&] { solver->WriteModel(path); },
              ::testing::ThrowsMessage<WriteError>(::testing::HasSubstr("\"" + path + "\"")));
}

}  // namespace
}  // namespace bursary
