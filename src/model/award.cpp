#include "model/award.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/errors.h"

namespace bursary {

// ---- EligibilityEntries -----------------------------------------------------------------

EligibilityEntries::EligibilityEntries(std::size_t size, std::span<const std::size_t> ones)
    : size_(size), bits_((size + 63) / 64, 0) {
  for (const std::size_t i : ones) {
    assert(i < size);
    bits_[i >> 6] |= std::uint64_t{1} << (i & 63);
  }
}

EligibilityEntries::EligibilityEntries(const std::vector<double>& entries)
    : size_(entries.size()), bits_((entries.size() + 63) / 64, 0) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double entry = entries[i];
    if (std::bit_cast<std::uint64_t>(entry) == std::bit_cast<std::uint64_t>(1.0))
      bits_[i >> 6] |= std::uint64_t{1} << (i & 63);
    else if (std::bit_cast<std::uint64_t>(entry) != 0)  // -0.0 and NaN are kept as they are
      others_.emplace_back(i, entry);
  }
}

double EligibilityEntries::other(std::size_t i) const {
  const auto it =
      std::lower_bound(others_.begin(), others_.end(), i,
                       [](const auto& entry, std::size_t k) { return entry.first < k; });
  return it != others_.end() && it->first == i ? it->second : 0.0;
}

bool operator==(const EligibilityEntries& entries, const std::vector<double>& values) {
  if (entries.size() != values.size()) return false;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!(entries[i] == values[i])) return false;
  return true;
}

// ---- Award ------------------------------------------------------------------------------

namespace {

// Each rule is a comparison that must hold, so a not-a-number operand breaks it.
void check_rules(bool discrete, double portion_size, double total_money, double cap_given) {
  if (!(portion_size >= 0)) throw ValidationError("Portion size cannot be negative");
  if (!(portion_size == 0 || discrete)) {
    throw ValidationError("Portion size is only valid for discrete awards");
  }
  if (!(portion_size != 0 || !discrete)) {
    throw ValidationError("Portion size is required for discrete awards");
  }
  if (!(portion_size <= total_money)) {
    throw ValidationError("Portion size cannot be greater than total");
  }
  if (!(cap_given <= total_money)) throw ValidationError("Cap cannot be greater than total");
}

// The exact decimal of an amount: its text as written, else the shortest decimal of the double.
std::optional<ExactAmount> exact_of(std::string_view text, double value) {
  return text.empty() ? exact_amount(value) : exact_amount(text);
}

// The least whole number of portions that covers the money, from a quotient that no common
// decimal scale gives exactly: a quotient within money_ulps of a whole number is that number.
double portions_from_quotient(double quotient) {
  const double nearest = std::nearbyint(quotient);
  return same_money(quotient, nearest) ? nearest : std::ceil(quotient);
}

// The students whose entry is not 0, in ascending order.
EligibleStudents nonzero_entries(const std::vector<double>& eligibility) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < eligibility.size(); ++i) {
    if (eligibility[i] != 0) indices.push_back(i);
  }
  return EligibleStudents(std::move(indices), eligibility.size());
}

}  // namespace

Award::Award(std::string award_name, std::vector<double> eligibility, double total_money,
             bool discrete, double portion_size, double held_back, double cap_given,
             const AmountTexts& texts)
    : Award(std::move(award_name), nonzero_entries(eligibility), total_money, discrete,
            portion_size, held_back, cap_given, texts) {
  candidates_bin = EligibilityEntries(eligibility);  // as given, also an entry other than 0 or 1
}

Award::Award(std::string award_name, EligibleStudents eligible, double total_money, bool discrete,
             double portion_size, double held_back, double cap_given, const AmountTexts& texts) {
  check_rules(discrete, portion_size, total_money, cap_given);

  total = total_money;
  name = std::move(award_name);
  is_discrete = discrete;
  granularity = portion_size;
  // Both forms of the eligibility are built here, once.
  candidates = std::move(eligible.indices);
  candidates_bin = EligibilityEntries(eligible.num_students, candidates);
  number_of_candidates = candidates.size();
  available = total - held_back;
  cap = cap_given != 0 ? cap_given : available;
  holdback = held_back;

  const std::optional<ExactAmount> exact_total = exact_of(texts.total, total);
  const std::optional<ExactAmount> exact_holdback = exact_of(texts.holdback, holdback);
  if (exact_total && exact_holdback)
    exact_available = exact_difference(*exact_total, *exact_holdback);
  if (discrete) exact_granularity = exact_of(texts.granularity, granularity);

  partition = 0;
  if (portion_size != 0) {
    // The count on the exact decimals: 0.07 in portions of 0.01 is 7, not the ceiling of the
    // double quotient 7.000000000000001.
    std::optional<__int128> exact_portions;
    if (exact_available && exact_granularity)
      exact_portions = ceiling_quotient(*exact_available, *exact_granularity);
    const double quotient = available / portion_size;
    if (!exact_portions && !std::isfinite(quotient)) {
      throw ArithmeticError("No number of portions can be formed for award \"" + name +
                            "\": its available money " + number_text(available) + " (total " +
                            number_text(total) + " minus holdback " + number_text(holdback) +
                            ") divided by its portion size " + number_text(granularity) + " is " +
                            number_text(quotient) +
                            "; a blank \"holdback\" or \"total\" cell in the award policy is the "
                            "usual cause");
    }
    // Limited to the eligible students before it becomes an integer, so that a huge quotient
    // never overflows.
    constexpr double lowest = -9223372036854775808.0;  // -2^63, exact as a double
    if (exact_portions) {
      const __int128 candidates_count = static_cast<__int128>(number_of_candidates);
      partition = static_cast<long long>(std::clamp<__int128>(
          *exact_portions, std::numeric_limits<long long>::min(), candidates_count));
    } else {
      const double portions = portions_from_quotient(quotient);
      if (portions > static_cast<double>(number_of_candidates)) {
        partition = static_cast<long long>(number_of_candidates);
      } else if (portions < lowest) {
        // Beyond any count: the award has no solution either way, so the lowest count stands in.
        partition = std::numeric_limits<long long>::min();
      } else {
        partition = static_cast<long long>(portions);
      }
    }
    if (partition > 0) {
      const std::optional<ExactAmount> handed_out =
          exact_granularity ? exact_product(*exact_granularity, partition) : std::nullopt;
      if (exact_available && handed_out) {
        portions_money = to_double(*handed_out);
        const auto common = at_common_scale(*handed_out, *exact_available);
        portions_exceed_money =
            common ? common->first.units > common->second.units : portions_money > available;
      } else {
        portions_money = static_cast<double>(partition) * granularity;
        portions_exceed_money =
            portions_money > available && !same_money(portions_money, available);
      }
    }
  }
}

// ---- AwardMap ---------------------------------------------------------------------------

void AwardMap::insert(const Award& award) {
  const auto [slot, inserted] = position_of_.try_emplace(award.name, entries_.size());
  if (inserted) {
    entries_.emplace_back(award.name, &award);
  } else {
    entries_[slot->second].second = &award;  // the later award keeps the earlier place
  }
}

std::size_t AwardMap::find(const std::string& name) const {
  const auto slot = position_of_.find(name);
  return slot == position_of_.end() ? npos : slot->second;
}

}  // namespace bursary
