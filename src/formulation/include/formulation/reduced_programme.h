#pragma once

// The reduced form of the assignment programme: the same optimum as the plain form, with
// variables only for eligible pairs, the students whose deviation is linear folded into one count
// per discrete award, and per-student cuts from the totals a student can reach.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "formulation/deviation_envelope.h"
#include "formulation/programme.h"
#include "model/award.h"
#include "solver/mip_solver.h"

namespace bursary {

struct Reduction;

/// Whether the reduced form keeps the plain form's status and optimum: at least one student,
/// finite targets and floors, every eligibility entry 0 or 1, positive finite portion sizes, no
/// negative portion count, no negative or not-a-number pool cap or pool money, and no floor above
/// 0 for a student eligible for nothing. Otherwise the model builds the plain form.
bool reduced_form_applies(std::size_t num_students, const AwardMap& discrete, const AwardMap& pools,
                          const std::vector<double>& targets, const std::vector<double>* floors);

/// The reduced programme of one pass, built into a solver and read back after its solve. The
/// solver must not outlive the programme: its search calls back into it for cuts.
class ReducedProgramme final : public Programme {
 public:
  /// Classifies the students and lists the eligible pairs; builds nothing yet. Only for inputs
  /// where reduced_form_applies holds.
  explicit ReducedProgramme(const ProgrammeInputs& inputs);
  ~ReducedProgramme() override;

  ProgrammeForm form() const noexcept override { return ProgrammeForm::reduced; }
  /// Creates the assignment variables: one per eligible pair of a student whose deviation is not
  /// linear, and one count per discrete award for the others.
  void add_variables(MPSolver& solver) override;
  /// Adds the portion-count and pool-total rows.
  void add_award_rows(MPSolver& solver) override;
  /// Adds the deviation variables and rows, floors, cuts and the objective, and a starting
  /// solution that keeps every rule when one is found.
  void add_student_rows(MPSolver& solver) override;
  /// Reads the solution through its variables, portions rounded to 0 or 1, and hands each
  /// award's folded portions to distinct students.
  Assignment read(const MPSolver& solver) const override;

  /// A level per group with a basic amount above 0: each member with variables of its own holds
  /// a total at least the level, and each pool's shared money covers the levels of its pooled
  /// students. Adds nothing where the water-filling of pooled money already decides the floors.
  std::vector<FloorLevel> add_floor_stage(MPSolver& solver, const FloorGroups& groups,
                                          std::span<const double> group_floors) override;

  /// Solutions built from the relaxation's values and from the best solution so far (each one
  /// value per variable, in creation order; an empty incumbent is left out): portions rounded
  /// where the values put them, then moved between students while that lowers the deviation,
  /// pool money following (docs/model.md, "The proposed solutions"). Each keeps every rule of
  /// the programme; none when no rounding meets every floor. The same values give the same
  /// solutions. Polls must_end (when given) between the search's steps and leaves off, with no
  /// more solutions, once it says so.
  std::vector<std::vector<double>> propose(std::span<const double> relaxation,
                                           std::span<const double> incumbent,
                                           const EndCheck& must_end = {}) const;
  /// The separated cuts that these values (one per variable, in creation order) break
  /// (docs/model.md, "The separated cut"): in the main pass, when they are many, only the deep
  /// ones if there are any.
  std::vector<CutRow> separate(std::span<const double> values) const;
  /// The flow relaxation of these inputs (model/flow_relaxation.h) as the solver's network
  /// relaxation: its proven bound and its flow as values of this programme's variables.
  RelaxedSolution network_relaxation() const;
  /// The greedy start handed to the solver (docs/model.md, "The greedy start"), one value per
  /// variable; empty when it misses a rule.
  std::vector<double> greedy_start() const;

  /// How many students were folded into the per-award counts.
  std::size_t folded_students() const noexcept override;
  /// How many per-student cuts and raised floors were added.
  std::size_t cut_count() const noexcept override { return cut_count_; }
  /// How many students have one variable of their own whose bounds alone carry their floor and
  /// make their deviation linear, so that they need no row (docs/model.md, "Students with one
  /// variable").
  std::size_t compact_students() const noexcept;
  /// How many compact students share one variable per pool with the others of that pool
  /// (docs/model.md, "Pooled students").
  std::size_t pooled_students() const noexcept;
  /// How many students were left without portion variables: in a class of students eligible for
  /// the same awards, only as many of them as the class can receive portions keep theirs
  /// (docs/model.md, "Students who cannot receive a portion").
  std::size_t portionless_students() const noexcept;

 private:
  // One proposal from these values, with the search's own measure of its deviation and of the
  // values' own (infinite without a solution).
  std::vector<double> propose_from(std::span<const double> values, const EndCheck& must_end,
                                   bool pass_on, double& deviation, double& at_start) const;
  // How many variables the programme made, and a solution in creation order from each award's
  // portions (per entry), pool money (per entry), pooled money (per pool), folded counts and the
  // students' totals.
  std::size_t num_variables() const;
  std::vector<double> values_of(const std::vector<double>& portions,
                                const std::vector<double>& pool_money,
                                const std::vector<double>& shared,
                                const std::vector<double>& counts,
                                const std::vector<double>& total) const;
  bool rounding_cut(std::size_t i, std::span<const double> values, CutRow& cut,
                    double& violation) const;
  // The builder's steps for the students' rows (reduced_programme.cpp).
  std::vector<double> index_own_variables();
  void add_total(MPConstraint* row, std::size_t i, double scale) const;
  void add_excess_rows(MPSolver& solver, std::size_t i, const DeviationEnvelope& envelope,
                       const std::vector<double>& sizes, double reach, ReachableTotals& reachable);

  std::size_t n_;
  const AwardMap& discrete_;
  const AwardMap& pools_;
  const std::vector<double>& targets_;
  const std::vector<double>* floors_;
  const FloorGroups* groups_;
  // Each student's kind, form and reason, and the eligible pairs that keep variables of their
  // own (reduction.h, private to this folder); made once by the constructor.
  std::unique_ptr<const Reduction> reduction_;
  // Per group, its level in the floors' stage (or null); empty when the stage added none.
  std::vector<const MPVariable*> level_var_;
  std::size_t cut_count_ = 0;
  // Whether the separator hands over rounding cuts (separated_cut.cpp).
  bool rounding_cuts_ = false;

  // The variable of each eligible pair, in the record's order (award-major).
  std::vector<const MPVariable*> d_var_, p_var_;
  // Per discrete award: its count variable of folded portions (or null).
  std::vector<const MPVariable*> count_var_;
  // Per pool: the one variable its pooled students share (or null).
  std::vector<const MPVariable*> group_var_;
  // Per student: the excess variable of a deviating student (or null).
  std::vector<const MPVariable*> excess_var_;
  // Per student, its own variables: student i owns slots [s_start_[i], s_start_[i+1]), each with
  // its variable and its award (discrete award d as d, pool p after the discrete ones), which
  // gives its amount per unit (portion size, or 1 for pool money), whether it is a portion, and
  // for pool money the most the pool can give one student.
  std::vector<std::size_t> s_start_;
  std::vector<const MPVariable*> s_var_;
  std::vector<std::uint32_t> s_award_;
  std::vector<double> award_amount_, award_most_;
  double s_amount(std::size_t s) const { return award_amount_[s_award_[s]]; }
  bool s_portion(std::size_t s) const { return s_award_[s] < discrete_.size(); }
  double s_most(std::size_t s) const { return award_most_[s_award_[s]]; }
};

}  // namespace bursary
