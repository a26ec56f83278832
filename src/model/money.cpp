/*
 * Turns decimal text and doubles into whole units at a decimal scale, calculates with them in
 * 128-bit integers, and turns the results back into doubles or message text. A double takes the
 * same path as text: it is printed as its shortest decimal and then parsed. Operations on two
 * exact amounts first bring both to the larger scale, after which the units alone decide. A result
 * outside the limits comes back as an empty optional instead of a wrapped integer.
 */
#include "model/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/errors.h"

namespace bursary {
namespace {

constexpr int kMostDigits = 36;
constexpr int kMostScale = 24;

__int128 power_of_ten(int exponent) {
  __int128 power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

// 10^36: no exact amount is larger, so that rescaling by up to 10^2 never overflows an __int128.
const __int128 kMostUnits = power_of_ten(kMostDigits);

// The lowest __int128 has no positive counterpart, so this relies on values well inside the range.
__int128 magnitude(__int128 value) { return value < 0 ? -value : value; }

// The amount at a larger scale, or none when it would leave the range of exact amounts.
std::optional<ExactAmount> rescaled(const ExactAmount& amount, int scale) {
  if (scale == amount.scale) return amount;
  if (scale < amount.scale || scale > kMostScale) return std::nullopt;
  const __int128 factor = power_of_ten(scale - amount.scale);
  // Dividing the limit instead of multiplying the units keeps the test itself from overflowing.
  if (magnitude(amount.units) > kMostUnits / factor) return std::nullopt;
  return ExactAmount{amount.units * factor, scale};
}

// Digits come out last one first, with the sign appended at the end, so the string is reversed on
// return.
std::string decimal_digits(__int128 value) {
  if (value == 0) return "0";
  std::string digits;
  for (__int128 rest = magnitude(value); rest > 0; rest /= 10)
    digits.push_back(static_cast<char>('0' + static_cast<int>(rest % 10)));
  if (value < 0) digits.push_back('-');
  return {digits.rbegin(), digits.rend()};
}

}  // namespace

void check_amount_size(const char* what, double amount) {
  if (std::fabs(amount) > largest_amount)
    throw ValidationError(std::string(what) + " " + number_text(amount) +
                          " is beyond the largest amount, 10^13 in magnitude, that is carried "
                          "exactly to the cent");
}

bool same_money(double a, double b) {
  // The tolerance grows with the larger amount: 0.1 + 0.2 and 0.3 differ by about 5.6e-17, within
  // the 2.7e-16 allowed there. With <=, two zeros still match.
  return std::fabs(a - b) <=
         money_ulps * std::numeric_limits<double>::epsilon() * std::max(std::fabs(a), std::fabs(b));
}

// number ::= [ \t]* [+-]? (digits ('.' digits?)? | '.' digits) ([eE] [+-]? digits)? [ \t]*
std::optional<ExactAmount> exact_amount(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  std::size_t p = begin;
  bool negative = false;
  if (p < end && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  std::string digits;  // integer and fraction digits, leading zeros dropped
  long long scale = 0;
  bool any_digit = false;
  auto take_digits = [&](bool fraction) {
    for (; p < end && text[p] >= '0' && text[p] <= '9'; ++p) {
      any_digit = true;
      // A leading zero is not stored but still counts towards the scale in the fraction: "0.05"
      // gives digits "5" at scale 2.
      if (!(digits.empty() && text[p] == '0')) digits.push_back(text[p]);
      if (fraction) ++scale;
    }
  };
  take_digits(false);
  if (p < end && text[p] == '.') {
    ++p;
    take_digits(true);
  }
  // Rejects text such as "", "+" or "." that has no digit before an exponent.
  if (!any_digit) return std::nullopt;
  if (p < end && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p < end && (text[p] == '+' || text[p] == '-')) exponent_negative = text[p++] == '-';
    if (p == end) return std::nullopt;
    long long exponent = 0;
    // The cap keeps a long run of exponent digits from overflowing the accumulator.
    for (; p < end && text[p] >= '0' && text[p] <= '9'; ++p)
      exponent = std::min<long long>(exponent * 10 + (text[p] - '0'), 1'000'000);
    scale -= exponent_negative ? -exponent : exponent;
  }
  if (p != end) return std::nullopt;
  // Trailing zeros of the digits only make the scale larger.
  while (!digits.empty() && digits.back() == '0' && scale > 0) {
    // "2.50" becomes 25 at scale 1, while "100" keeps its zeros because its scale is already 0.
    digits.pop_back();
    --scale;
  }
  // Zero returns before the limits are tested, so "-0.00" and "0e99" both become 0 at scale 0.
  if (digits.empty()) return ExactAmount{0, 0};
  // Digits minus scale is the number of places before the point. Bounding it keeps both the
  // accumulation and the multiplication for a negative scale below 10^36.
  if (static_cast<long long>(digits.size()) > kMostDigits || scale > kMostScale ||
      static_cast<long long>(digits.size()) - scale > kMostDigits)
    return std::nullopt;
  __int128 units = 0;
  for (const char d : digits) units = units * 10 + (d - '0');
  // "1.5e3" arrives here as 15 at scale -2 and leaves as 1500 at scale 0, so a stored scale is
  // never negative.
  if (scale < 0) {
    units *= power_of_ten(static_cast<int>(-scale));
    scale = 0;
  }
  if (units > kMostUnits) return std::nullopt;
  return ExactAmount{negative ? -units : units, static_cast<int>(scale)};
}

std::optional<ExactAmount> exact_amount(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // 0.1 becomes 1 at scale 1 and not its long binary expansion. It may use an exponent, which the
  // parser accepts.
  const auto [stop, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return std::nullopt;
  return exact_amount(std::string_view(buffer, static_cast<std::size_t>(stop - buffer)));
}

std::optional<std::pair<ExactAmount, ExactAmount>> at_common_scale(const ExactAmount& a,
                                                                   const ExactAmount& b) {
  // 12.5 and 3.25 become 1250 and 325 at scale 2; only the amount with fewer decimals is
  // multiplied.
  const int scale = std::max(a.scale, b.scale);
  const auto a_scaled = rescaled(a, scale);
  const auto b_scaled = rescaled(b, scale);
  if (!a_scaled || !b_scaled) return std::nullopt;
  return std::make_pair(*a_scaled, *b_scaled);
}

std::optional<ExactAmount> exact_difference(const ExactAmount& a, const ExactAmount& b) {
  const auto common = at_common_scale(a, b);
  if (!common) return std::nullopt;
  // Both are at most 10^36 in magnitude, so the difference fits.
  const __int128 units = common->first.units - common->second.units;
  // Keeps the result within the bound that later operations rely on.
  if (magnitude(units) > kMostUnits) return std::nullopt;
  return ExactAmount{units, common->first.scale};
}

std::optional<ExactAmount> exact_product(const ExactAmount& a, long long factor) {
  // Widened first, so that even the lowest long long has a magnitude; the zero test below then
  // guards the division.
  const __int128 f = factor;
  if (f != 0 && magnitude(a.units) > kMostUnits / magnitude(f)) return std::nullopt;
  return ExactAmount{a.units * f, a.scale};
}

std::optional<__int128> ceiling_quotient(const ExactAmount& dividend, const ExactAmount& divisor) {
  const auto common = at_common_scale(dividend, divisor);
  if (!common || common->second.units <= 0) return std::nullopt;
  const __int128 n = common->first.units, d = common->second.units;
  const __int128 quotient = n / d;  // rounds towards zero
  // Truncation already rounds a negative quotient up, so only a positive remainder adds one: 10 /
  // 3 gives 3 + 1 = 4, and -10 / 3 stays at -3.
  return quotient + (n % d > 0 ? 1 : 0);
}

double to_double(const ExactAmount& amount) {
  // A whole number below 2^53 and a power of ten up to 10^22 are exact doubles, and their
  // quotient is then correctly rounded; anything else goes through the decimal text.
  constexpr __int128 exact_integers = __int128{1} << 53;
  if (magnitude(amount.units) < exact_integers && amount.scale <= 22) {
    double power = 1;
    for (int i = 0; i < amount.scale; ++i) power *= 10;
    return static_cast<double>(static_cast<long long>(amount.units)) / power;
  }
  // The text "units e-scale" lets from_chars round once, where converting the units and then
  // dividing could round twice.
  const std::string text = decimal_digits(amount.units) + "e-" + std::to_string(amount.scale);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string money_text(double amount) {
  if (!std::isfinite(amount)) return number_text(amount);
  char buffer[64];
  // The magnitude is printed so that a minus sign does not count as a digit in the grouping.
  std::snprintf(buffer, sizeof buffer, "%.2f", std::fabs(amount));
  std::string plain(buffer);
  const std::size_t point = plain.find('.');
  std::string grouped;
  for (std::size_t i = 0; i < point; ++i) {
    // A comma goes wherever a multiple of three digits remains before the point: in "32034.44" the
    // point is at 5, so it falls at i = 2.
    if (i > 0 && (point - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(plain[i]);
  }
  // An amount that rounds to zero, such as -0.004, shows as "0.00" without a sign.
  const bool shows_negative = amount < 0 && plain.find_first_not_of("0.") != std::string::npos;
  return (shows_negative ? "-" : "") + grouped + plain.substr(point);
}

}  // namespace bursary
