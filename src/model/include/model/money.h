#pragma once

// Money as the decimals the user wrote: an amount is a whole number of units of 10^-scale, so
// that the rules that compare or divide amounts (portion counts, raised floors, grid points of
// reachable totals) never let binary floating point add a portion or move a floor.
// docs/model.md, "Money", says where each rule uses it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bursary {

/// The largest amount in magnitude that a policy or student file may hold: below it a double
/// carries every amount of up to 15 significant digits (10^13 with cents) exactly enough to give
/// back the decimal that was written, and the solver's sums stay far from losing a cent.
inline constexpr double largest_amount = 1e13;

/// Two amounts that no common decimal scale relates (results of the solver, sums of doubles)
/// count as the same when they differ by at most this many units in the last place of the
/// larger: the rounding of a few additions, never a cent below largest_amount.
inline constexpr double money_ulps = 4;

/// Throws ValidationError naming the amount ("Total 1e+29 is beyond ...") when it is beyond
/// largest_amount in magnitude (infinite included); a not-a-number amount passes.
void check_amount_size(const char* what, double amount);

/// Whether a and b are the same amount up to money_ulps (false when either is not a number).
bool same_money(double a, double b);

/// An amount as an exact decimal: units / 10^scale. Only amounts written with at most 36
/// significant digits and 24 decimals, and at most 10^36 in magnitude, have one.
struct ExactAmount {
  __int128 units = 0;
  int scale = 0;
};

/// The decimal a number text stands for (the grammar of input cells: sign, digits, point,
/// exponent, spaces around), with trailing zeros of the fraction dropped; none when the text is
/// not a number or has no exact form within the limits above.
std::optional<ExactAmount> exact_amount(std::string_view text);

/// The shortest decimal that reads back as this double: the decimal the user wrote whenever it
/// had at most 15 significant digits. None for a value that is not finite or has no exact form.
std::optional<ExactAmount> exact_amount(double value);

/// a and b at their common scale (the larger one); none when that would overflow.
std::optional<std::pair<ExactAmount, ExactAmount>> at_common_scale(const ExactAmount& a,
                                                                   const ExactAmount& b);

/// a - b exactly; none when it would overflow.
std::optional<ExactAmount> exact_difference(const ExactAmount& a, const ExactAmount& b);

/// a * factor exactly; none when it would overflow.
std::optional<ExactAmount> exact_product(const ExactAmount& a, long long factor);

/// The least whole number n with n * divisor >= dividend, for a positive divisor; none when the
/// divisor is not positive or the scales cannot be made common.
std::optional<__int128> ceiling_quotient(const ExactAmount& dividend, const ExactAmount& divisor);

/// The nearest double to an exact amount (correctly rounded).
double to_double(const ExactAmount& amount);

/// An amount with two decimals and its thousands grouped by commas ("32,034.44"), as messages
/// show money; "nan" or "inf" as number_text has them for values that are not finite.
std::string money_text(double amount);

}  // namespace bursary
