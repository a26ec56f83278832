#include "formulation/main_pass_ties.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>
#include <tuple>

#include "formulation/tie_rules.h"

namespace bursary {

namespace {

constexpr std::uint32_t kNoClass = std::numeric_limits<std::uint32_t>::max();

// The bits of a value, with -0 as 0: two entries are the same exactly when their bits are.
std::uint64_t same_bits(double value) {
  return std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value);
}

// An amount rounded to kTieTolerance of its decade (at least 1): monotone in the amount, so the
// order it gives is a strict weak order, and the solver's noise far below it does not decide.
double tie_key(double amount) {
  if (amount == 0) return 0;
  const double decade = std::pow(10.0, std::floor(std::log10(std::max(1.0, std::fabs(amount)))));
  const double quantum = kTieTolerance * decade;
  return std::round(amount / quantum) * quantum;
}

// Numbers the classes densely, in order of each class's first member.
void renumber(std::vector<std::uint32_t>& class_of, std::size_t ids) {
  std::vector<std::uint32_t> dense(ids, kNoClass);
  std::uint32_t next = 0;
  for (std::uint32_t& id : class_of) {
    if (dense[id] == kNoClass) dense[id] = next++;
    id = dense[id];
  }
}

// The award columns (discrete awards 0 .. nd - 1, pools nd .. nd + np - 1) in the order of the
// rows of the awards they hold in the award file.
std::vector<std::size_t> file_order(const std::vector<Award>& awards, const AwardMap& discrete,
                                    const AwardMap& pools) {
  std::vector<std::size_t> row;
  for (const AwardMap* map : {&discrete, &pools}) {
    for (const auto& entry : *map) {
      assert(entry.second >= awards.data() && entry.second < awards.data() + awards.size());
      row.push_back(static_cast<std::size_t>(entry.second - awards.data()));
    }
  }
  std::vector<std::size_t> columns(row.size());
  std::iota(columns.begin(), columns.end(), std::size_t{0});
  std::ranges::stable_sort(columns, {}, [&](std::size_t column) { return row[column]; });
  return columns;
}

}  // namespace

std::vector<std::uint32_t> interchangeable_classes(std::size_t num_students,
                                                   const AwardMap& discrete, const AwardMap& pools,
                                                   const std::vector<double>& targets,
                                                   const std::vector<double>* floors) {
  std::vector<std::uint32_t> class_of(num_students, 0);
  if (num_students == 0) return class_of;
  auto floor_bits = [&](std::size_t i) { return floors == nullptr ? 0 : same_bits((*floors)[i]); };

  // First by target and floor.
  std::vector<std::uint32_t> order(num_students);
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::sort(order, {}, [&](std::uint32_t i) {
    return std::tuple(same_bits(targets[i]), floor_bits(i), i);
  });
  std::uint32_t ids = 0;
  for (std::size_t k = 0; k < num_students; ++k) {
    const std::uint32_t i = order[k], previous = k == 0 ? 0 : order[k - 1];
    if (k > 0 && (same_bits(targets[i]) != same_bits(targets[previous]) ||
                  floor_bits(i) != floor_bits(previous)))
      ++ids;
    class_of[i] = ids;
  }
  ++ids;

  // Then each award splits every class into its candidates, by their entry, and the rest; the
  // rest keep their number, so an award costs its candidates only.
  struct Entry {
    std::uint32_t class_id;
    std::uint64_t value;
    std::uint32_t student;
  };
  std::vector<Entry> entries;
  for (const AwardMap* map : {&discrete, &pools}) {
    for (const auto& [name, award] : *map) {
      entries.clear();
      for (std::size_t i : award->candidates) {
        if (i >= num_students) continue;
        entries.push_back(
            {class_of[i], same_bits(award->candidates_bin[i]), static_cast<std::uint32_t>(i)});
      }
      std::ranges::sort(entries, {}, [](const Entry& e) { return std::pair(e.class_id, e.value); });
      for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0 && (entries[k].class_id != entries[k - 1].class_id ||
                      entries[k].value != entries[k - 1].value))
          ++ids;
        class_of[entries[k].student] = ids;
      }
      if (!entries.empty()) ++ids;
    }
  }
  renumber(class_of, ids);
  return class_of;
}

std::size_t deal_interchangeable(Assignment& assignment, std::size_t num_students,
                                 const std::vector<Award>& awards, const AwardMap& discrete,
                                 const AwardMap& pools, const std::vector<double>& targets,
                                 const std::vector<double>* floors) {
  const std::vector<std::uint32_t> class_of =
      interchangeable_classes(num_students, discrete, pools, targets, floors);
  const std::size_t classes =
      class_of.empty() ? 0 : *std::ranges::max_element(class_of) + std::size_t{1};
  if (classes == num_students) return 0;

  // The members of each class, ascending (a counting sort by class).
  std::vector<std::size_t> start(classes + 1, 0);
  for (std::uint32_t c : class_of) ++start[c + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<std::size_t> members(num_students);
  {
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < num_students; ++i) members[next[class_of[i]]++] = i;
  }

  const std::size_t nd = assignment.portions.size();
  const std::vector<std::size_t> columns = file_order(awards, discrete, pools);
  assert(columns.size() == nd + assignment.amounts.size());
  auto amount = [&](std::size_t column, std::size_t i) {
    return column < nd ? assignment.portions[column][i] * discrete.at(column).granularity
                       : assignment.amounts[column - nd][i];
  };
  const std::size_t width = columns.size() + 1;
  std::vector<double> keys;
  std::vector<std::size_t> order;
  std::vector<double> dealt;
  std::size_t moved = 0;
  for (std::size_t c = 0; c < classes; ++c) {
    const std::span<const std::size_t> group(members.data() + start[c], start[c + 1] - start[c]);
    if (group.size() < 2) continue;
    // Each allocation's key: its total, then its amounts in file order, each to the tolerance.
    keys.assign(group.size() * width, 0.0);
    for (std::size_t k = 0; k < group.size(); ++k) {
      double total = 0;
      for (std::size_t column = 0; column < columns.size(); ++column)
        total += amount(column, group[k]);
      keys[k * width] = tie_key(total);
      for (std::size_t j = 0; j < columns.size(); ++j)
        keys[k * width + 1 + j] = tie_key(amount(columns[j], group[k]));
    }
    auto key = [&](std::size_t k) {
      return std::span<const double>(keys).subspan(k * width, width);
    };
    order.resize(group.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Larger first: a comes before b when b's key is lexicographically smaller.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
      return std::ranges::lexicographical_compare(key(b), key(a));
    });
    std::size_t changed = 0;
    for (std::size_t k = 0; k < order.size(); ++k) changed += order[k] != k ? 1 : 0;
    if (changed == 0) continue;
    moved += changed;
    auto deal = [&](std::vector<double>& values) {
      dealt.resize(group.size());
      for (std::size_t k = 0; k < group.size(); ++k) dealt[k] = values[group[order[k]]];
      for (std::size_t k = 0; k < group.size(); ++k) values[group[k]] = dealt[k];
    };
    for (auto& portions : assignment.portions) deal(portions);
    for (auto& amounts : assignment.amounts) deal(amounts);
    if (assignment.distances.size() >= num_students) deal(assignment.distances);
  }
  return moved;
}

}  // namespace bursary
