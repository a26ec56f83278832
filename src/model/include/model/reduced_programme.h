#pragma once

// The reduced form of the assignment programme: the same optimum as the plain form, with
// variables only for eligible pairs, the students whose deviation is linear folded into one count
// per discrete award, and per-student cuts from the totals a student can reach.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "solver/mip_solver.h"

namespace bursary {

class Award;
class AwardMap;

/// Which programme a model builds: `plain` has a variable and an eligibility row for every
/// student of every award; `reduced` reaches the same optimum with far fewer of both.
enum class ProgrammeForm { plain, reduced };

/// What the totals a student can reach say about its deviation from the target.
struct DeviationEnvelope {
  /// When true, every reachable total T meets D >= intercept + slope * T, D = |T - target|.
  bool has_cut = false;
  double intercept = 0;
  double slope = 0;
  /// The smallest reachable total at or above the floor given (the floor itself when reachable,
  /// or when nothing is known); -infinity for no floor.
  double floor = -std::numeric_limits<double>::infinity();
};

/// The envelope for a student who may receive one portion of each of `portion_sizes` plus any
/// pool money in [0, pool_reach], with a target and a floor (-infinity for none). Sizes that are
/// not whole multiples of a cent, or a search too large to be worth it, give no cut.
DeviationEnvelope deviation_envelope(const std::vector<double>& portion_sizes, double pool_reach,
                                     double target, double floor);

/// Whether the reduced form keeps the plain form's status and optimum: at least one student,
/// finite targets and floors, every eligibility entry 0 or 1, positive finite portion sizes, no
/// negative portion count, no negative or not-a-number pool cap or pool money, and no floor above
/// 0 for a student eligible for nothing. Otherwise the model builds the plain form.
bool reduced_form_applies(std::size_t num_students, const AwardMap& discrete, const AwardMap& pools,
                          const std::vector<double>& targets, const std::vector<double>* floors);

/// The reduced programme of one pass, built into a solver and read back after its solve.
class ReducedProgramme {
 public:
  /// Classifies the students and lists the eligible pairs; builds nothing yet. The award maps,
  /// targets and floors must outlive the programme; each vector has num_students entries.
  ReducedProgramme(std::size_t num_students, const AwardMap& discrete, const AwardMap& pools,
                   const std::vector<double>& targets, const std::vector<double>* floors);

  /// Creates the assignment variables: one per eligible pair of a student whose deviation is not
  /// linear, and one count per discrete award for the others.
  void create_variables(MPSolver& solver);
  /// Adds the portion-count and pool-total rows.
  void add_award_rows(MPSolver& solver);
  /// Adds the deviation variables and rows, floors, cuts and the objective, and a starting
  /// solution that keeps every rule when one is found.
  void add_student_rows(MPSolver& solver);
  /// Reads the solution through its variables after the solve and hands the folded portions to
  /// distinct students.
  void read_solution();

  /// 1 when student i receives a portion of discrete award d (map order), else 0.
  double discrete_value(std::size_t d, std::size_t i) const;
  /// The amount student i receives from pool p (map order).
  double pool_value(std::size_t p, std::size_t i) const;
  /// |T_i - t_i| in the solution read.
  double distance_value(std::size_t i) const;

  /// How many students were folded into the per-award counts.
  std::size_t folded_students() const noexcept { return folded_count_; }
  /// How many per-student cuts and raised floors were added.
  std::size_t cut_count() const noexcept { return cut_count_; }

 private:
  // How a student's deviation enters the programme.
  enum class Kind : std::uint8_t {
    folded,     // target <= 0, floor absent or <= 0: deviation = total - target, no pool money
    linear,     // target <= 0 with a floor above 0: deviation = total - target, own variables
    deviating,  // target > 0: deviation = target - total + 2 * excess, excess >= total - target
  };

  std::vector<double> greedy_start() const;
  std::vector<CutRow> separate(std::span<const double> values) const;
  std::size_t find_pair(const std::vector<std::size_t>& start,
                        const std::vector<std::uint32_t>& who, std::size_t award,
                        std::size_t student) const;

  std::size_t n_;
  const AwardMap& discrete_;
  const AwardMap& pools_;
  const std::vector<double>& targets_;
  const std::vector<double>* floors_;
  std::vector<Kind> kind_;
  std::size_t folded_count_ = 0;
  std::size_t cut_count_ = 0;

  // Eligible pairs of students with own variables, award-major: award a owns entries
  // [start[a], start[a+1]) with ascending students, and the variable of each entry.
  std::vector<std::size_t> d_start_, p_start_;
  std::vector<std::uint32_t> d_student_, p_student_;
  std::vector<const MPVariable*> d_var_, p_var_;
  // Per discrete award: the folded students eligible for it, and its count variable (or null).
  std::vector<std::size_t> f_start_;
  std::vector<std::uint32_t> f_student_;
  std::vector<const MPVariable*> count_var_;
  // Per student: the excess variable of a deviating student (or null).
  std::vector<const MPVariable*> excess_var_;
  // Per student, its own variables: student i owns slots [s_start_[i], s_start_[i+1]), each with
  // its variable, its amount per unit (portion size, or 1 for pool money), whether it is a
  // portion, and for pool money the most the pool can give one student.
  std::vector<std::size_t> s_start_;
  std::vector<const MPVariable*> s_var_;
  std::vector<double> s_amount_;
  std::vector<std::uint8_t> s_portion_;
  std::vector<double> s_most_;

  // The solution read back: own pairs in the order above; folded portions as a 0/1 flag per
  // entry of f_student_.
  std::vector<double> d_value_, p_value_;
  std::vector<std::uint8_t> f_value_;
};

}  // namespace bursary
