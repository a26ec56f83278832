#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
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

/// An award's entry per student, read as a vector of doubles: 1 where the student is eligible, 0
/// elsewhere, and any other entry an eligibility vector was built with kept as given. Held as one
/// bit per student (the largest policies have a hundred million pairs), with the rare entries
/// other than 0 and 1 listed beside the bits.
class EligibilityEntries {
 public:
  using value_type = double;
  /// Reads the entries in student order, by value.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = double;
    const_iterator() = default;
    const_iterator(const EligibilityEntries* entries, std::size_t i) : entries_(entries), i_(i) {}
    double operator*() const { return (*entries_)[i_]; }
    double operator[](difference_type k) const { return (*entries_)[i_ + k]; }
    const_iterator& operator++() { return ++i_, *this; }
    const_iterator operator++(int) { return {entries_, i_++}; }
    const_iterator& operator--() { return --i_, *this; }
    const_iterator operator--(int) { return {entries_, i_--}; }
    const_iterator& operator+=(difference_type k) { return i_ += k, *this; }
    const_iterator& operator-=(difference_type k) { return i_ -= k, *this; }
    friend const_iterator operator+(const_iterator it, difference_type k) { return it += k; }
    friend const_iterator operator+(difference_type k, const_iterator it) { return it += k; }
    friend const_iterator operator-(const_iterator it, difference_type k) { return it -= k; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.i_ <=> b.i_;
    }

   private:
    const EligibilityEntries* entries_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  EligibilityEntries() = default;
  /// size entries: 1 at the given indices (each below size), 0 elsewhere.
  EligibilityEntries(std::size_t size, std::span<const std::size_t> ones);
  /// The entries as given.
  explicit EligibilityEntries(const std::vector<double>& entries);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  /// The entry of student i (below size()).
  double operator[](std::size_t i) const {
    if ((bits_[i >> 6] >> (i & 63)) & 1) return 1.0;
    return others_.empty() ? 0.0 : other(i);
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  /// Entry by entry as a vector compares (an entry that is not a number equals nothing).
  friend bool operator==(const EligibilityEntries& entries, const std::vector<double>& values);

 private:
  double other(std::size_t i) const;
  std::size_t size_ = 0;
  std::vector<std::uint64_t> bits_;                     // bit i: entry i is 1
  std::vector<std::pair<std::size_t, double>> others_;  // ascending: the entries neither 0 nor 1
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
  EligibilityEntries candidates_bin;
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
