/*
 * Works out from the written amounts of a finished run why each student received what they did and
 * why each award has money left or none. explain hands the inputs to an Explainer, whose run fills
 * one Explanations in a fixed order: figures and standings first, because the reasons are derived
 * from them. Comparisons widen with the size of the figures and the number of rounded amounts
 * behind them, so that rounding alone does not decide a standing. The text and key functions turn
 * the resulting enumerators into sentences and identifiers.
 */
#include "report/explain.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace bursary {
namespace {

// The widened tolerance of a comparison between a and b, `roundings` written amounts deep.
double tolerance(double a, double b, double rounding, std::size_t roundings) {
  // The scale is at least 1, so the tolerance does not shrink to nothing near 0. For 5000 and 4990
  // with a rounding of 0.01 and 3 roundings, the result is 5000 times explain_tolerance plus 0.03.
  const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  return explain_tolerance * scale + rounding * static_cast<double>(roundings);
}

bool equal(double a, double b, double rounding, std::size_t roundings) {
  return std::fabs(a - b) <= tolerance(a, b, rounding, roundings);
}

// A fixed threshold that does not grow with the amount, unlike tolerance().
bool received_something(double amount) { return amount > explain_tolerance; }

// A student past the end of the award's list counts as not eligible.
bool eligible(const Award& award, std::size_t student) {
  return student < award.candidates_bin.size() && award.candidates_bin[student] == 1;
}

// The portions a discrete award's money makes before they are limited to its eligible students.
double portions_of_money(const Award& award) {
  // Rounds up, so the portions can cost more than the money: 1000 in portions of 300 makes 4
  // portions, which come to 1200.
  return std::ceil(award.available / award.granularity);
}

}  // namespace

const char* standing_text(Standing standing) {
  switch (standing) {
    case Standing::at_target:
      return "at target";
    case Standing::below_target:
      return "below target";
    case Standing::above_target:
      return "above target";
    case Standing::at_floor:
      return "held at group floor";
  }
  return "";
}

const char* reason_text(StudentReason reason) {
  switch (reason) {
    case StudentReason::target_reached:
      return "receives the target";
    case StudentReason::nothing_due:
      return "the target and the group floor are both 0";
    case StudentReason::no_award_open:
      return "no award is open to the student";
    case StudentReason::open_awards_used_up:
      return "every pool open to the student is spent or at its cap for the student, and every "
             "other discrete award open to the student has all its portions with other students";
    case StudentReason::floor_above_target:
      return "the group floor is above the target";
    case StudentReason::portions_above_target:
      return "the student's portions of discrete awards alone come to more than the target";
    case StudentReason::within_gap:
      return "the search ended within its proven gap, so a closer share may exist";
  }
  return "";
}

const char* reason_text(AwardReason reason) {
  switch (reason) {
    case AwardReason::none_left:
      return "none left";
    case AwardReason::portions_exceed_money:
      return "the portions add up to more than the money";
    case AwardReason::no_eligible_student:
      return "no student is eligible";
    case AwardReason::fewer_eligible_than_portions:
      return "fewer eligible students than portions";
    case AwardReason::eligible_satisfied:
      return "every eligible student is at or above the target or at the cap";
    case AwardReason::within_gap:
      return "the search ended within its proven gap, so more could be handed out";
  }
  return "";
}

// The keys spell the enumerators exactly, while reason_text gives sentences for people. A new
// reason needs a case in both functions, or it comes out as empty text.
const char* reason_key(StudentReason reason) {
  switch (reason) {
    case StudentReason::target_reached:
      return "target_reached";
    case StudentReason::nothing_due:
      return "nothing_due";
    case StudentReason::no_award_open:
      return "no_award_open";
    case StudentReason::open_awards_used_up:
      return "open_awards_used_up";
    case StudentReason::floor_above_target:
      return "floor_above_target";
    case StudentReason::portions_above_target:
      return "portions_above_target";
    case StudentReason::within_gap:
      return "within_gap";
  }
  return "";
}

const char* reason_key(AwardReason reason) {
  switch (reason) {
    case AwardReason::none_left:
      return "none_left";
    case AwardReason::portions_exceed_money:
      return "portions_exceed_money";
    case AwardReason::no_eligible_student:
      return "no_eligible_student";
    case AwardReason::fewer_eligible_than_portions:
      return "fewer_eligible_than_portions";
    case AwardReason::eligible_satisfied:
      return "eligible_satisfied";
    case AwardReason::within_gap:
      return "within_gap";
  }
  return "";
}

// Both conditions must hold: an OPTIMAL status with a relative gap of 1e-6 is not exact.
bool SearchEnd::exact() const { return status == "OPTIMAL" && relative_gap <= 1e-9; }

// Puts discrete awards before pools, each group in the order of its AwardMap. With 2 discrete
// awards and 3 pools, columns 0 and 1 are discrete and 2 to 4 are pools. Amounts and remainders
// are indexed by these positions, so they must be laid out the same way.
std::vector<const Award*> awards_by_column(const std::vector<Award>& awards) {
  AwardMap discrete, pools;
  for (const Award& award : awards) (award.is_discrete ? discrete : pools).insert(award);
  std::vector<const Award*> columns;
  columns.reserve(discrete.size() + pools.size());
  for (std::size_t d = 0; d < discrete.size(); ++d) columns.push_back(&discrete.at(d));
  for (std::size_t p = 0; p < pools.size(); ++p) columns.push_back(&pools.at(p));
  return columns;
}

// The result has data.rows entries even without any column, and is then all zeros.
std::vector<double> total_bursary(const SolutionTable& data) {
  std::vector<double> totals(data.rows, 0.0);
  for (const std::vector<double>& column : data.columns)
    for (std::size_t i = 0; i < data.rows; ++i) totals[i] += column[i];
  return totals;
}

namespace {

// The explanations of one run, built step by step over the written figures.
// Why the reasons cover every case at a polished solution: docs/model.md, "Explanations".
class Explainer {
 public:
  explicit Explainer(const ExplainInputs& in)
      : in_(in), columns_(awards_by_column(in.awards)), n_(in.amounts.rows), k_(columns_.size()) {
    // group_of is not among the sizes required here, because student_groups copes with a list
    // shorter than the students.
    assert(in.amounts.columns.size() == k_ && in.remainder.size() == k_);
    assert(in.totals.size() == n_ && in.targets.size() == n_ && in.floors.size() == n_ &&
           in.basic_amounts.size() == n_);
  }

  // The order matters. Students' standings need the awards they hold, and student_reason reads the
  // spent and portion flags that award_figures sets; award_reason in turn reads the standings. The
  // result is moved out at the end, so one Explainer serves a single run.
  Explanations run() {
    out_.search = in_.search;
    student_figures();
    student_groups();
    award_figures();
    for (std::size_t i = 0; i < n_; ++i) out_.students[i].reason = student_reason(i);
    for (std::size_t c = 0; c < k_; ++c) out_.awards[c].reason = award_reason(c);
    return std::move(out_);
  }

 private:
  double amount(std::size_t c, std::size_t i) const { return in_.amounts.columns[c][i]; }

  // A student's total is rounded once per award held and once more through the floor's own
  // rounding.
  std::size_t total_roundings(std::size_t i) const {
    // Correct only once awards_held is filled. A student with 2 awards has 3 roundings, which at
    // 0.01 each allow 0.03 on top of the scaled part.
    return out_.students[i].awards_held.size() + 1;
  }

  bool equal_totals(std::size_t i, double a, double b) const {
    return equal(a, b, in_.rounding, total_roundings(i));
  }

  // A pool amount at the pool's cap.
  bool at_cap(std::size_t c, std::size_t i) const {
    const double cap = columns_[c]->cap;
    // A single written amount carries one rounding: with a cap of 1000 and a rounding of 0.01, an
    // amount of 999.99 is still at the cap.
    return amount(c, i) >= cap - tolerance(amount(c, i), cap, in_.rounding, 1);
  }

  void student_figures() {
    out_.students.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      StudentExplanation& s = out_.students[i];
      // Adding 0 turns a target of -0 (no share of the money) into 0.
      s.basic_amount = in_.basic_amounts[i] + 0.0;
      s.floor = in_.floors[i] + 0.0;
      s.target = in_.targets[i] + 0.0;
      s.received = in_.totals[i];
      s.difference = s.received - s.target;
    }
    // Must finish for all columns before the standings below, since the number of awards held sets
    // their tolerance. Walking the columns in order leaves each list ascending.
    for (std::size_t c = 0; c < k_; ++c)
      for (std::size_t i = 0; i < n_; ++i)
        if (received_something(amount(c, i))) out_.students[i].awards_held.push_back(c);
    for (std::size_t i = 0; i < n_; ++i) {
      StudentExplanation& s = out_.students[i];
      // The order of the tests settles the overlaps. The target is tried first, so a student whose
      // floor equals the target is at target. The floor is tried only for totals above the target:
      // with target 800, floor 1000 and 1000 received, the student is at the floor.
      if (equal_totals(i, s.received, s.target))
        s.standing = Standing::at_target;
      else if (s.received < s.target)
        s.standing = Standing::below_target;
      else if (equal_totals(i, s.received, s.floor))
        s.standing = Standing::at_floor;
      else
        s.standing = Standing::above_target;
    }
  }

  // Each student's entry among the stated group floors, found by the group's row.
  void student_groups() {
    out_.groups = in_.group_floors;
    std::vector<std::size_t> entry_of_row;
    for (std::size_t g = 0; g < out_.groups.size(); ++g) {
      const std::size_t row = out_.groups[g].group;
      // Grows the table only when needed, because a smaller row after a larger one would otherwise
      // cut it. Groups with rows 4 and 1 give a table of 5, where row 4 holds entry 0, row 1 holds
      // entry 1 and the others hold no_group.
      if (row >= entry_of_row.size()) entry_of_row.resize(row + 1, no_group);
      entry_of_row[row] = g;
    }
    for (std::size_t i = 0; i < std::min(n_, in_.group_of.size()); ++i)
      if (in_.group_of[i] < entry_of_row.size())
        out_.students[i].group = entry_of_row[in_.group_of[i]];
  }

  void award_figures() {
    out_.awards.resize(k_);
    spent_.assign(k_, false);
    // Starts as true for pools as well, but is worked out and read only for discrete awards.
    all_portions_out_.assign(k_, true);
    for (std::size_t c = 0; c < k_; ++c) {
      const Award& award = *columns_[c];
      AwardExplanation& a = out_.awards[c];
      a.name = award.name;
      a.is_discrete = award.is_discrete;
      a.total = award.total;
      a.holdback = award.holdback;
      a.available = award.available;
      // Figures that do not apply to the kind of award are set to 0: portions for a pool, the cap
      // for a discrete award.
      a.portions = award.is_discrete ? award.partition : 0;
      a.portion_size = award.is_discrete ? award.granularity : 0;
      a.cap = award.is_discrete ? 0 : award.cap;
      a.eligible = award.number_of_candidates;
      for (std::size_t i = 0; i < n_; ++i) {
        a.handed_out += amount(c, i);
        if (received_something(amount(c, i))) ++a.recipients;
      }
      a.remainder = in_.remainder[c];
      // A negative remainder also counts as spent, which covers a discrete award whose portions
      // cost more than its money. award_reason tells the two apart.
      spent_[c] = a.remainder <= tolerance(a.remainder, a.available, in_.rounding, 2);
      // Counts recipients, taking each of them to hold one portion.
      if (award.is_discrete)
        all_portions_out_[c] = static_cast<long long>(a.recipients) == a.portions;
    }
  }

  StudentReason student_reason(std::size_t i) const {
    const StudentExplanation& s = out_.students[i];
    switch (s.standing) {
      case Standing::at_target:
        return equal_totals(i, s.target, 0) &&
                       s.floor <= tolerance(s.floor, 0, in_.rounding, total_roundings(i))
                   ? StudentReason::nothing_due
                   : StudentReason::target_reached;
      case Standing::at_floor:
        return s.floor > s.target ? StudentReason::floor_above_target : StudentReason::within_gap;
      case Standing::above_target: {
        // Pool money above the target could go back, but a portion cannot be cut.
        double portions = 0;
        // With a target of 700, portions of 500 and 400 come to 900 and explain the excess alone.
        // One portion of 500 plus 300 from a pool does not, so the gap of the search is given as
        // the reason.
        for (const std::size_t c : s.awards_held)
          if (columns_[c]->is_discrete) portions += amount(c, i);
        return portions > s.target ? StudentReason::portions_above_target
                                   : StudentReason::within_gap;
      }
      case Standing::below_target:
        return below_target_reason(i);
    }
    return StudentReason::within_gap;
  }

  // Below target: every award open to the student must be closed to more, else only the gap
  // of the search can explain it. A discrete award hands out all its portions, so one that the
  // student does not hold has them with others whenever its column counts them all.
  StudentReason below_target_reason(std::size_t i) const {
    // Tells a student whose open awards are all closed from one to whom no award was open.
    bool any_open = false;
    for (std::size_t c = 0; c < k_; ++c) {
      const Award& award = *columns_[c];
      if (!eligible(award, i)) continue;
      any_open = true;
      // A pool closes for everyone when it is spent, or for this student alone at the cap. A
      // discrete award closes when the student already holds it or when no portion is left.
      const bool closed = award.is_discrete
                              ? received_something(amount(c, i)) || all_portions_out_[c]
                              : spent_[c] || at_cap(c, i);
      if (!closed) return StudentReason::within_gap;
    }
    if (any_open) return StudentReason::open_awards_used_up;
    // With no award open, any money received contradicts that reason, so the gap is given instead.
    // The absolute value makes a negative total count as well.
    return received_something(std::fabs(out_.students[i].received)) ? StudentReason::within_gap
                                                                    : StudentReason::no_award_open;
  }

  AwardReason award_reason(std::size_t c) const {
    const Award& award = *columns_[c];
    const AwardExplanation& a = out_.awards[c];
    if (spent_[c]) {
      // A remainder within the tolerance on either side of 0 is simply none left. If 4 portions of
      // 300 come out of 1000, the remainder is -200, which is beyond it and means the portions
      // exceed the money.
      if (a.remainder >= -tolerance(a.remainder, a.available, in_.rounding, 2))
        return AwardReason::none_left;
      return award.is_discrete ? AwardReason::portions_exceed_money : AwardReason::within_gap;
    }
    if (a.eligible == 0) return AwardReason::no_eligible_student;
    if (award.is_discrete) {
      // Compares with the portions the money could make: 1000 in portions of 300 makes 4, so 3
      // eligible students are too few, while with 4 only the gap explains money left over.
      return static_cast<double>(a.eligible) < portions_of_money(award)
                 ? AwardReason::fewer_eligible_than_portions
                 : AwardReason::within_gap;
    }
    // A pool with money left: every eligible student must be at or above the target or at the
    // cap.
    for (std::size_t i = 0; i < n_; ++i) {
      if (!eligible(award, i)) continue;
      // One eligible student below target and under the cap could have taken more from this pool,
      // so the first one found settles the answer.
      if (out_.students[i].standing == Standing::below_target && !at_cap(c, i))
        return AwardReason::within_gap;
    }
    return AwardReason::eligible_satisfied;
  }

  // Held by reference, so the inputs must outlive the Explainer. The order of these members
  // matters too: k_ is initialised from columns_, which must be declared before it.
  const ExplainInputs& in_;
  const std::vector<const Award*> columns_;
  const std::size_t n_;
  const std::size_t k_;
  Explanations out_;
  std::vector<bool> spent_;             // a pool or discrete award with nothing left
  std::vector<bool> all_portions_out_;  // a discrete award whose every portion has a holder
};

}  // namespace

// The temporary Explainer lives until the end of this expression, and its result is moved out
// before it goes.
Explanations explain(const ExplainInputs& in) { return Explainer(in).run(); }

}  // namespace bursary
