#include <cmath>
#include <limits>
#include <string>

#include "base/errors.h"
#include "model/targets.h"

namespace bursary {

namespace {

double sum_of(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double value : values) sum += value;
  return sum;
}

// The largest value, or not a number as soon as one value is not a number.
double largest_of(const std::vector<double>& values) {
  double largest = values.front();
  for (const double value : values) {
    if (std::isnan(value)) return std::numeric_limits<double>::quiet_NaN();
    if (value > largest) largest = value;
  }
  return largest;
}

}  // namespace

std::vector<double> get_target_vector(const std::vector<double>& adjusted_excess,
                                      const std::vector<Award>& awards) {
  const std::size_t n = adjusted_excess.size();

  // Need: the students with a negative adjusted excess weigh by the size of their need; a value
  // that is not a number is not negative and weighs nothing.
  std::vector<double> weights(n);
  for (std::size_t i = 0; i < n; ++i) {
    weights[i] = adjusted_excess[i] < 0 ? adjusted_excess[i] : 0.0;
  }
  double weight_sum = sum_of(weights);

  if (weight_sum == 0) {
    if (n == 0) {
      throw ArithmeticError(
          "No students: the need-based targets compare each adjusted excess with the largest "
          "one, and the student file has no data rows");
    }
    // Surplus: the distance below the largest adjusted excess, as a negative weight.
    const double largest = largest_of(adjusted_excess);
    for (std::size_t i = 0; i < n; ++i) weights[i] = adjusted_excess[i] - largest;
    weight_sum = sum_of(weights);
    if (weight_sum == 0) {
      // Equal: every adjusted excess is the same.
      weights.assign(n, 1.0);
      weight_sum = static_cast<double>(n);
    }
  }

  // Every award counts towards the money shared, also one whose name repeats.
  double total = 0.0;
  for (const Award& award : awards) total += award.available;
  if (!std::isfinite(total)) {
    // No share of infinite money can be paid: say which award makes it so.
    for (const Award& award : awards) {
      if (!std::isfinite(award.available)) {
        throw ValueError("Award \"" + award.name + "\" has no finite available money (total " +
                         number_text(award.total) + " minus holdback " +
                         number_text(award.holdback) +
                         "), so no need-based target can be formed; a \"total\" or "
                         "\"holdback\" too large for a number, such as 1e999, is the usual cause");
      }
    }
    throw ValueError(
        "The available money of all awards adds up to more than a number can hold, "
        "so no need-based target can be formed");
  }

  std::vector<double> targets(n);
  // Adding 0 turns the -0 of a zero weight over a negative sum into 0, which files show as 0.
  for (std::size_t i = 0; i < n; ++i) targets[i] = weights[i] / weight_sum * total + 0.0;
  return targets;
}

}  // namespace bursary
