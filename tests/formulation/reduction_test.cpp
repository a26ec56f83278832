// The reduction record: each student's kind, the form it takes in the reduced programme and the
// reason it qualifies, worked out by hand for small inputs that reach every form and reason.

#include "reduction.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/award.h"

namespace bursary {
namespace {

using Form = StudentForm;
using Kind = StudentKind;
using Reason = StudentReason;

struct AwardSpec {
  bool discrete;
  double total, size, cap;
  std::vector<double> eligible;
};

struct Expected {
  Kind kind;
  Form form;
  Reason reason;
  bool portionless;
};

struct Case {
  const char* what;
  std::vector<AwardSpec> awards;
  std::vector<double> targets;
  std::vector<double> floors;  // empty: none
  std::vector<Expected> students;
};

Reduction reduce(const Case& c) {
  const std::size_t n = c.targets.size();
  std::vector<Award> awards;
  for (const AwardSpec& a : c.awards)
    awards.emplace_back("award " + std::to_string(awards.size()), a.eligible, a.total, a.discrete,
                        a.size, 0, a.cap);
  AwardMap discrete, pools;
  for (const Award& award : awards) (award.is_discrete ? discrete : pools).insert(award);
  return reduce_students({.num_students = n,
                          .discrete = discrete,
                          .pools = pools,
                          .targets = c.targets,
                          .floors = c.floors.empty() ? nullptr : &c.floors});
}

TEST(Reduction, EachStudentGetsItsKindFormAndReason) {
  // One portion of 500, and a pool with a cap of 400 and money enough for everyone.
  auto portion = [](std::vector<double> eligible) {
    return AwardSpec{true, 500, 500, 0, std::move(eligible)};
  };
  auto pool = [](std::vector<double> eligible) {
    return AwardSpec{false, 5000, 0, 400, std::move(eligible)};
  };
  const std::vector<Case> cases = {
      {"no need and no floor: folded",
       {portion({1})},
       {-100},
       {},
       {{Kind::folded, Form::folded, Reason::no_need_and_no_floor, false}}},
      {"no need with a floor the portion meets: linear and compact",
       {portion({1})},
       {0},
       {300},
       {{Kind::linear, Form::compact, Reason::one_portion_meets_floor, false}}},
      {"one portion for two: the larger target keeps it",
       {portion({1, 1})},
       {300, 800},
       {},
       {{Kind::deviating, Form::without_variables, Reason::eligible_for_nothing, true},
        {Kind::deviating, Form::compact, Reason::one_portion_meets_floor, false}}},
      {"a floor above the one portion",
       {portion({1})},
       {800},
       {600},
       {{Kind::deviating, Form::general, Reason::floor_beyond_its_variable, false}}},
      {"a portion and pool money",
       {portion({1}), pool({1})},
       {800},
       {},
       {{Kind::deviating, Form::general, Reason::several_variables, false}}},
      {"eligible for nothing",
       {portion({0, 1})},
       {500, 100},
       {},
       {{Kind::deviating, Form::without_variables, Reason::eligible_for_nothing, false},
        {Kind::deviating, Form::compact, Reason::one_portion_meets_floor, false}}},
      // Students 0 and 1 take at most their targets (300; the cap 400 below 600), so they share
      // the pool's variable; student 2's floor lies above the cap.
      {"pooled, beside a floor over the cap",
       {pool({1, 1, 1})},
       {300, 600, 300},
       {0, 0, 500},
       {{Kind::deviating, Form::pooled, Reason::shares_pool_with_others, false},
        {Kind::deviating, Form::pooled, Reason::shares_pool_with_others, false},
        {Kind::deviating, Form::general, Reason::floor_beyond_its_variable, false}}},
      // Student 0's floor 350 over its target 300 lets it take more than its target, so only
      // student 1 could share the variable, and one alone keeps its own.
      {"compact but not pooled: a floor over the target, and one left alone",
       {pool({1, 1})},
       {300, 300},
       {350, 0},
       {{Kind::deviating, Form::compact, Reason::one_pool_amount_meets_floor, false},
        {Kind::deviating, Form::compact, Reason::one_pool_amount_meets_floor, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reduction r = reduce(c);
    ASSERT_EQ(r.kind.size(), c.students.size());
    std::size_t folded = 0, portionless = 0, compact = 0, pooled = 0;
    for (std::size_t i = 0; i < c.students.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "student " << i);
      const Expected& e = c.students[i];
      EXPECT_EQ(r.kind[i], e.kind);
      EXPECT_EQ(r.form[i], e.form);
      EXPECT_EQ(r.reason[i], e.reason);
      EXPECT_EQ(r.portionless[i] != 0, e.portionless);
      EXPECT_EQ(r.pooled[i] != 0, e.form == Form::pooled);
      folded += e.form == Form::folded;
      portionless += e.portionless;
      compact += e.form == Form::compact || e.form == Form::pooled;
      pooled += e.form == Form::pooled;
    }
    EXPECT_EQ(r.folded_count, folded);
    EXPECT_EQ(r.portionless_count, portionless);
    EXPECT_EQ(r.compact_count, compact);
    EXPECT_EQ(r.g_student.size(), pooled);
  }
}

}  // namespace
}  // namespace bursary
