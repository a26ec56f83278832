#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/money.h"

namespace bursary {

/// The amounts of an award policy row exactly as written; an empty text stands for the shortest
/// decimal of the number passed beside it (docs/model.md, "Money").
struct AmountTexts {
  std::string_view total, granularity, holdback, cap;
};

/// The students an award may go to: ascending indices, each below num_students.
struct EligibleStudents {
  explicit EligibleStudents(std::vector<std::size_t> ascending_indices, std::size_t students)
      : indices(std::move(ascending_indices)), num_students(students) {}
  std::vector<std::size_t> indices;
  std::size_t num_students;
};

/// One award of the award policy: a discrete award (portions of `granularity`, at most one per
/// student) or a pool (freely divisible, at most `cap` per student). Never changed once built.
class Award {
 public:
  /// Validates and builds the record from the ascending indices of the eligible students among
  /// num_students. Throws ValidationError with the message of the first rule that does not hold,
  /// or ArithmeticError when a discrete award's portion count cannot be formed (the quotient
  /// available / granularity is not finite). `texts` carry the amounts as written.
  Award(std::string name, EligibleStudents eligible, double total, bool is_discrete,
        double granularity = 0, double holdback = 0, double cap = 0, const AmountTexts& texts = {});
  /// The same from an eligibility vector, 1 where a student may receive the award and 0
  /// elsewhere, stored unchanged; a student is a candidate where its entry is not 0.
  Award(std::string name, std::vector<double> candidates, double total, bool is_discrete,
        double granularity = 0, double holdback = 0, double cap = 0, const AmountTexts& texts = {});

  double total;
  std::string name;
  bool is_discrete;
  double granularity;
  /// Per student: 1 where it is eligible, 0 elsewhere. Its size is the number of students.
  std::vector<double> candidates_bin;
  /// The eligible students, in ascending order.
  std::vector<std::size_t> candidates;
  std::size_t number_of_candidates;
  double available;
  double cap;
  double holdback;
  /// Portions of a discrete award: the least whole number of portions that covers the available
  /// money, computed on the exact decimals (docs/model.md, "Money"), at most number_of_candidates;
  /// 0 for a pool. A count below the range of long long is held as its lowest value.
  long long partition;

  /// The portion size and the available money as exact decimals, where they have one.
  std::optional<ExactAmount> exact_granularity;
  std::optional<ExactAmount> exact_available;
  /// What a discrete award's portions hand out in all, partition * granularity (exact where the
  /// amounts are); 0 for a pool.
  double portions_money = 0;
  /// Whether a discrete award's portions hand out more than its available money (they round up).
  bool portions_exceed_money = false;
};

/// Insertion-ordered map from award name to award: a repeated name keeps the place of its first
/// occurrence and holds the last award of that name.
class AwardMap {
 public:
  /// Inserts or replaces in place; the map refers to the award, which must outlive it.
  void insert(const Award& award);
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  /// Position of a name, or npos.
  std::size_t find(const std::string& name) const;
  const Award& at(std::size_t position) const { return *entries_[position].second; }
  const std::string& name_at(std::size_t position) const { return entries_[position].first; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::vector<std::pair<std::string, const Award*>> entries_;
  std::unordered_map<std::string, std::size_t> position_of_;
};

}  // namespace bursary
