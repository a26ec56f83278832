#pragma once

// Seeded generator of realistic instances for the benchmarks: a student file, an award policy
// and a basic-amount policy, written as the three CSV files a run reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bursary::bench {

/// The shape of an instance: how many students and awards, and how narrow the awards are.
struct InstanceSize {
  std::string name;  // "S", "M", "L", "XL", "XXL", "T" or "<students>x<awards>"
  std::size_t students = 0;
  std::size_t awards = 0;
  /// Share of awards drawn from the narrow filters (a programme, a faculty and year, ...).
  double narrow_share = 0.3;
};

/// The size of a name: T (60 x 5), S (500 x 10), M (2,000 x 40), L (10,000 x 150),
/// XL (20,000 x 500, mostly narrow awards), XXL (50,000 x 2,000, a large multi-campus university;
/// as narrow as XL) or "<students>x<awards>" such as "300x12".
/// Throws std::invalid_argument for anything else.
InstanceSize instance_size(std::string_view name);

/// One generated award row, with the students its filter selects (as the generator sees them).
struct GeneratedAward {
  std::string query;
  std::string name;
  double total = 0;
  bool discrete = false;
  double granularity = 0;
  double holdback = 0;
  double cap = 0;
  std::vector<std::size_t> eligible;  // ascending student indices
};

/// One generated basic-amount row with the students it selects.
struct GeneratedGroup {
  std::string query;
  double amount = 0;
  std::vector<std::size_t> members;  // ascending student indices
};

/// The kinds of institution the generator makes, by name: "classic" (the first family, its
/// files unchanged for a size and a seed), then families that differ in how broad the awards
/// are, how much money there is against the students' need, whole or cent amounts, few or many
/// portions, capped or uncapped pools and zero or non-zero basic amounts.
const std::vector<std::string>& family_names();

/// One line on what a family is like, for usage texts; throws std::invalid_argument naming the
/// known families for an unknown name.
std::string family_description(std::string_view family);

/// A whole instance in memory: the three files' text and what their rows select.
struct Instance {
  std::string family;
  InstanceSize size;
  std::uint64_t seed = 0;
  std::string student_csv;
  std::string award_csv;
  std::string basic_csv;
  std::vector<double> adjusted_excess;
  std::vector<GeneratedAward> awards;
  std::vector<GeneratedGroup> groups;
  std::size_t eligible_pairs = 0;  // sum over awards of the eligible students
  double total_need = 0;   // sum over students of their need (the negated negative excesses)
  double total_money = 0;  // sum over awards of their totals
};

/// Generates the instance of a family, a size and a seed; the same three always give the same
/// bytes. Throws std::invalid_argument for an unknown family.
Instance generate_instance(std::string_view family, const InstanceSize& size, std::uint64_t seed);

/// The classic family's instance of a size and a seed.
Instance generate_instance(const InstanceSize& size, std::uint64_t seed);

/// The paths of an instance written into a folder.
struct InstanceFiles {
  std::string students;  // <dir>/students.csv
  std::string awards;    // <dir>/awards.csv
  std::string basic;     // <dir>/basic.csv
};

/// Writes students.csv, awards.csv and basic.csv into dir (created when missing), replacing
/// files of those names. Throws std::runtime_error naming the path when a file cannot be written.
InstanceFiles write_instance(const Instance& instance, const std::string& dir);

}  // namespace bursary::bench
