/*
 * Turns a finished pass into figures and reasons: for each student, where the total ended against
 * target and floor, and for each award, what was handed out and why money is left. explain works
 * on one column order, discrete awards before pools, which awards_by_column sets and the amounts
 * and remainders must follow. It fills the students first, then the award figures, and picks
 * reasons last, because a student's reason depends on which awards are spent and an award's reason
 * on how its students stand. Comparisons of money go through one tolerance that widens with the
 * roundings involved. The text and key functions turn the resulting enum values into strings.
 */
#include "model/explain.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace bursary {
namespace {

// The widened tolerance of a comparison between a and b, `roundings` written amounts deep.
double tolerance(double a, double b, double rounding, std::size_t roundings) {
  // The scale is at least 1, so the tolerance is absolute for small amounts and relative for large
  // ones: comparing 5000 with 4999 allows 5000 times explain_tolerance, plus the roundings.
  const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  return explain_tolerance * scale + rounding * static_cast<double>(roundings);
}

bool equal(double a, double b, double rounding, std::size_t roundings) {
  return std::fabs(a - b) <= tolerance(a, b, rounding, roundings);
}

// Amounts within the tolerance of zero count as nothing, and so does any negative amount; callers
// that care about those pass the absolute value.
bool received_something(double amount) { return amount > explain_tolerance; }

// The size is checked first because indexing the entries is unchecked. A student beyond the end is
// not eligible, and only an entry of exactly 1 counts.
bool eligible(const Award& award, std::size_t student) {
  return student < award.candidates_bin.size() && award.candidates_bin[student] == 1;
}

// The portions a discrete award's money makes before they are limited to its eligible students.
double portions_of_money(const Award& award) {
  // 1000 of money in portions of 300 gives 3.33, so 4 portions. Award::partition can't be used for
  // this, since it is already limited to the number of eligible students.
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
  // Reached only for a value outside the enumerators. Without a default label, compilers can warn
  // when a new enumerator has no case.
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

// Keys are fixed identifiers spelled like the enumerators, while reason_text gives the sentence to
// read.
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

// A solver may report OPTIMAL for a solution that is merely within the allowed gap, so the gap
// itself must be practically zero too.
bool SearchEnd::exact() const { return status == "OPTIMAL" && relative_gap <= 1e-9; }

// Within each kind, a repeated name takes one column, at its first place but with its last award:
// pool P, discrete A, discrete B, then A again gives the second A, B, P. The pointers lead into
// `awards`, which must outlive the result and not be reallocated.
std::vector<const Award*> awards_by_column(const std::vector<Award>& awards) {
  AwardMap discrete, pools;
  for (const Award& award : awards) (award.is_discrete ? discrete : pools).insert(award);
  std::vector<const Award*> columns;
  columns.reserve(discrete.size() + pools.size());
  for (std::size_t d = 0; d < discrete.size(); ++d) columns.push_back(&discrete.at(d));
  for (std::size_t p = 0; p < pools.size(); ++p) columns.push_back(&pools.at(p));
  return columns;
}

std::vector<double> total_bursary(const SolutionTable& data) {
  std::vector<double> totals(data.rows, 0.0);
  for (const std::vector<double>& column : data.columns)
    for (std::size_t i = 0; i < data.rows; ++i) totals[i] += column[i];
  return totals;
}

Explanations explain(const ExplainInputs& in) {
  const std::size_t n = in.amounts.rows;
  const std::vector<const Award*> columns = awards_by_column(in.awards);
  const std::size_t k = columns.size();
  // Preconditions, checked only in builds with assertions on. The sizes can be checked here, but
  // the column order is up to the caller.
  assert(in.amounts.columns.size() == k && in.remainder.size() == k);
  assert(in.totals.size() == n && in.targets.size() == n && in.floors.size() == n &&
         in.basic_amounts.size() == n);

  Explanations out;
  out.search = in.search;

  // Per student: where the student ended against target and floor, and what the student holds.
  out.students.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    StudentExplanation& s = out.students[i];
    // Adding 0 turns a target of -0 (no share of the money) into 0.
    s.basic_amount = in.basic_amounts[i] + 0.0;
    s.floor = in.floors[i] + 0.0;
    s.target = in.targets[i] + 0.0;
    s.received = in.totals[i];
    s.difference = s.received - s.target;
  }
  // The outer loop runs over columns, so each student's awards_held is in ascending column order.
  for (std::size_t c = 0; c < k; ++c) {
    const std::vector<double>& column = in.amounts.columns[c];
    for (std::size_t i = 0; i < n; ++i)
      if (received_something(column[i])) out.students[i].awards_held.push_back(c);
  }
  // The rounding reaches a total once per award held and once through the floor's own rounding.
  auto total_roundings = [&](const StudentExplanation& s) { return s.awards_held.size() + 1; };
  // This needs a pass of its own because the tolerance depends on the finished awards_held. The
  // target is tested first, so a student whose floor equals the target is at_target, and the floor
  // matters only above the target: target 800, floor 1000 and received 1000 gives at_floor.
  for (StudentExplanation& s : out.students) {
    const std::size_t depth = total_roundings(s);
    if (equal(s.received, s.target, in.rounding, depth))
      s.standing = Standing::at_target;
    else if (s.received < s.target)
      s.standing = Standing::below_target;
    else if (equal(s.received, s.floor, in.rounding, depth))
      s.standing = Standing::at_floor;
    else
      s.standing = Standing::above_target;
  }

  // Per award: the figures, and which pools still have money.
  out.awards.resize(k);
  std::vector<bool> spent(k, false);
  for (std::size_t c = 0; c < k; ++c) {
    const Award& award = *columns[c];
    const std::vector<double>& column = in.amounts.columns[c];
    AwardExplanation& a = out.awards[c];
    a.name = award.name;
    a.is_discrete = award.is_discrete;
    a.total = award.total;
    a.holdback = award.holdback;
    a.available = award.available;
    a.portions = award.is_discrete ? award.partition : 0;
    a.portion_size = award.is_discrete ? award.granularity : 0;
    a.cap = award.is_discrete ? 0 : award.cap;
    a.eligible = award.number_of_candidates;
    // handed_out adds up every amount, however small, while recipients counts only those above the
    // tolerance.
    for (std::size_t i = 0; i < n; ++i) {
      a.handed_out += column[i];
      if (received_something(column[i])) ++a.recipients;
    }
    a.remainder = in.remainder[c];
    // An overdrawn award counts as spent too: 4 portions of 300 from 1000 leave -200. The award
    // reasons below tell the two cases apart.
    spent[c] = a.remainder <= tolerance(a.remainder, a.available, in.rounding, 2);
  }

  // A pool counts as closed to a student when it is spent or the student is at its cap.
  auto at_cap = [&](std::size_t c, std::size_t i) {
    const Award& award = *columns[c];
    const double amount = in.amounts.columns[c][i];
    return amount >= award.cap - tolerance(amount, award.cap, in.rounding, 1);
  };
  // A student held at the group floor counts here as well, since that standing is given only above
  // the target.
  auto at_or_above_target = [&](std::size_t i) {
    const StudentExplanation& s = out.students[i];
    return s.standing != Standing::below_target;
  };

  // Per student: the reason. Discrete awards always hand out all their portions, so an open one
  // the student does not hold has them all with others whenever its column counts them all.
  std::vector<bool> portions_all_out(k, true);
  // Pools keep the initial true, which is never read: the student reasons judge pools by spent and
  // at_cap.
  for (std::size_t c = 0; c < k; ++c) {
    if (!columns[c]->is_discrete) continue;
    portions_all_out[c] =
        static_cast<long long>(out.awards[c].recipients) == out.awards[c].portions;
  }
  for (std::size_t i = 0; i < n; ++i) {
    StudentExplanation& s = out.students[i];
    switch (s.standing) {
      case Standing::at_target:
        s.reason = equal(s.target, 0, in.rounding, total_roundings(s)) &&
                           s.floor <= tolerance(s.floor, 0, in.rounding, total_roundings(s))
                       ? StudentReason::nothing_due
                       : StudentReason::target_reached;
        break;
      case Standing::at_floor:
        // Within the tolerance a total can match a floor that is not above the target; the floor
        // then explains nothing, and the gap is given instead.
        s.reason =
            s.floor > s.target ? StudentReason::floor_above_target : StudentReason::within_gap;
        break;
      case Standing::above_target: {
        // Pool money is left out. With a target of 500, two portions of 300 make 600 and explain
        // the excess; one portion of 300 plus 400 from a pool does not, so the reason is
        // within_gap.
        double portions = 0;
        for (std::size_t c : s.awards_held)
          if (columns[c]->is_discrete) portions += in.amounts.columns[c][i];
        s.reason =
            portions > s.target ? StudentReason::portions_above_target : StudentReason::within_gap;
        break;
      }
      case Standing::below_target: {
        bool any_open = false;
        bool used_up = true;
        // Stops at the first open award that could still give the student something. any_open is
        // already true by then, so the choice below stays right.
        for (std::size_t c = 0; c < k && used_up; ++c) {
          const Award& award = *columns[c];
          if (!eligible(award, i)) continue;
          any_open = true;
          if (award.is_discrete) {
            // A student gets at most one portion of a discrete award, so one already held has
            // nothing more to give.
            const bool holds = received_something(in.amounts.columns[c][i]);
            used_up = holds || portions_all_out[c];
          } else {
            used_up = spent[c] || at_cap(c, i);
          }
        }
        // A total that is not zero, of either sign, contradicts having no open award, so that
        // reason is kept for students who received nothing.
        if (!any_open)
          s.reason = received_something(std::fabs(s.received)) ? StudentReason::within_gap
                                                               : StudentReason::no_award_open;
        else
          s.reason = used_up ? StudentReason::open_awards_used_up : StudentReason::within_gap;
        break;
      }
    }
  }

  // Per award: the reason for the remainder.
  for (std::size_t c = 0; c < k; ++c) {
    const Award& award = *columns[c];
    AwardExplanation& a = out.awards[c];
    // The order of these tests matters: spent awards are settled first, split into those that came
    // out even and those overdrawn beyond the tolerance.
    if (spent[c] && a.remainder >= -tolerance(a.remainder, a.available, in.rounding, 2)) {
      a.reason = AwardReason::none_left;
    } else if (spent[c]) {
      a.reason = award.is_discrete ? AwardReason::portions_exceed_money : AwardReason::within_gap;
    } else if (a.eligible == 0) {
      // Must precede the discrete test, where 0 eligible students would otherwise read as fewer
      // than the portions.
      a.reason = AwardReason::no_eligible_student;
    } else if (award.is_discrete) {
      // With 1000 of money, portions of 300 and 3 eligible students, the money makes 4 portions
      // but only 3 can go out, which leaves 100.
      a.reason = static_cast<double>(a.eligible) < portions_of_money(award)
                     ? AwardReason::fewer_eligible_than_portions
                     : AwardReason::within_gap;
    } else {
      // One eligible student who is below target and below the cap is enough to show that more
      // could be handed out, so the search stops there.
      bool satisfied = true;
      for (std::size_t i = 0; i < n && satisfied; ++i)
        if (eligible(award, i)) satisfied = at_or_above_target(i) || at_cap(c, i);
      a.reason = satisfied ? AwardReason::eligible_satisfied : AwardReason::within_gap;
    }
  }
  return out;
}

}  // namespace bursary
