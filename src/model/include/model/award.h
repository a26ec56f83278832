#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bursary {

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
  /// available / granularity is not finite).
  Award(std::string name, EligibleStudents eligible, double total, bool is_discrete,
        double granularity = 0, double holdback = 0, double cap = 0);
  /// The same from an eligibility vector, 1 where a student may receive the award and 0
  /// elsewhere, stored unchanged; a student is a candidate where its entry is not 0.
  Award(std::string name, std::vector<double> candidates, double total, bool is_discrete,
        double granularity = 0, double holdback = 0, double cap = 0);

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
  /// Portions of a discrete award: ceil(available / granularity), at most number_of_candidates;
  /// 0 for a pool. A count below the range of long long is held as its lowest value.
  long long partition;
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
