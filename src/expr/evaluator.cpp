/*
 * Computes a checked expression tree over whole columns and returns one flag per row. The free
 * function evaluate() builds an Evaluator, whose recursive evaluate(index) turns a node and its
 * children into a Value, and flags() expands the root's Value into bytes. Values are moved up the
 * tree so that an operator can write into the buffer of an earlier result, while column data is
 * just read. A missing cell travels as NaN among numbers and through the column pointer for texts
 * and truth columns, until a comparison or membership test turns it into a plain flag. Operand
 * kinds are relied on rather than tested, so check() must have filled the nodes first.
 */
#include "evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace bursary::expr {
namespace {

// Evaluation over whole columns. A value is either one constant for every student (scalar) or
// one entry per student; a column's own data is used in place and never copied.

using Flags = std::vector<std::uint8_t>;

// kind and scalar decide which fields count: a constant number is read from number, a number
// vector through numbers, and likewise for truth and truths. The own_ vectors are just storage
// behind those pointers. A default Value is the constant false.
struct Value {
  Kind kind = Kind::truth;
  bool scalar = true;
  double number = 0;
  bool truth = false;
  std::string_view text;
  const double* numbers = nullptr;       // number vector: the column's or own_numbers
  const std::uint8_t* truths = nullptr;  // truth vector: the column's or own_truths
  const Column* column = nullptr;        // text column; a truth column whose missing cells count
  const std::vector<Literal>* list = nullptr;
  std::vector<double> own_numbers;
  Flags own_truths;

  // Moving a vector hands over its heap buffer at the same address, so numbers and truths stay
  // valid after a move. A copy would leave them pointing into the other value's buffer, which is
  // why copying is deleted.
  Value() = default;
  Value(Value&&) = default;
  Value& operator=(Value&&) = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  static Value of_numbers(std::vector<double> values) {
    Value v;
    v.kind = Kind::number;
    v.scalar = false;
    v.own_numbers = std::move(values);
    // Taken after the move, once the buffer has reached its final owner.
    v.numbers = v.own_numbers.data();
    return v;
  }
  static Value of_truths(Flags values) {
    Value v;
    v.kind = Kind::truth;
    v.scalar = false;
    v.own_truths = std::move(values);
    v.truths = v.own_truths.data();
    return v;
  }
  static Value of_truth(bool value) {
    Value v;
    v.kind = Kind::truth;
    v.truth = value;
    return v;
  }
  static Value of_number(double value) {
    Value v;
    v.kind = Kind::number;
    v.number = value;
    return v;
  }
  // Whether the vector is this value's own, so that it may be overwritten.
  bool owns_numbers() const { return !scalar && numbers == own_numbers.data(); }
  // Ask this of a truth vector, and owns_numbers() of a number vector. For another kind both
  // pointers may be null and compare equal.
  bool owns_truths() const { return !scalar && truths == own_truths.data(); }
  // A computed truth vector has no column and so no missing rows; a truth column keeps its pointer
  // because its bytes alone do not show which cells are missing.
  bool missing_truth(std::size_t row) const { return column != nullptr && column->missing(row); }
};

// Equal texts; the length and the first byte settle most pairs without a call to memcmp.
inline bool same_text(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return false;
  // Both are empty here, since the lengths match; without this test x[0] would read past the end.
  if (x.empty()) return true;
  return x[0] == y[0] && std::memcmp(x.data(), y.data(), x.size()) == 0;
}

// Reads a text column's cells in row order. The cells lie scattered through the file's text, so
// each would be a cache miss; fetching a few rows ahead lets those misses overlap.
class TextWalk {
 public:
  TextWalk(const Column* column, std::size_t rows) : column_(column), rows_(rows) {
    // A null column stands for a constant operand; at() must not be called on such a walk.
    if (column_ == nullptr) return;
    for (std::size_t r = 0; r < ahead && r < rows_; ++r) ring_[r] = fetch(r);
  }
  // The cell of row r; rows must be asked for in order 0, 1, 2, ...
  std::string_view at(std::size_t r) {
    // Slot r % 16 holds row r until it is read and then takes row r + 16. Reading row 3 refills
    // slot 3 with row 19, so asking for row 19 without having read row 3 would return row 3's
    // cell.
    const std::string_view cell = ring_[r % ahead];
    if (r + ahead < rows_) ring_[r % ahead] = fetch(r + ahead);
    return cell;
  }

 private:
  static constexpr std::size_t ahead = 16;
  std::string_view fetch(std::size_t r) const {
    const std::string_view cell = column_->text(r);
    if (!cell.empty()) __builtin_prefetch(cell.data());
    return cell;
  }
  const Column* column_;
  std::size_t rows_;
  std::string_view ring_[ahead];
};

// Python's float remainder and floor division agree with exact integer arithmetic on integers,
// which is much faster than fmod.
inline bool small_integers(double a, double b) {
  constexpr double limit = 9007199254740992.0;  // 2^53: every integer below is exact
  // The range tests come first because converting NaN or a value too large for int64 is undefined;
  // NaN fails them, as its comparisons are false. Testing b != 0 keeps a zero divisor away from
  // the integer division.
  return std::fabs(a) < limit && std::fabs(b) < limit && b != 0 &&
         static_cast<double>(static_cast<std::int64_t>(a)) == a &&
         static_cast<double>(static_cast<std::int64_t>(b)) == b;
}

// Python's floor division and remainder of floats: the remainder takes the divisor's sign.
double floor_divide(double a, double b) {
  if (small_integers(a, b)) {
    const auto x = static_cast<std::int64_t>(a);
    const auto y = static_cast<std::int64_t>(b);
    std::int64_t q = x / y;
    // Integer division truncates towards zero, so an inexact negative quotient is one too high: -7
    // and 2 give q = -3 with remainder -1, corrected to -4.
    if (x % y != 0 && ((x < 0) != (y < 0))) --q;
    // An integer has no negative zero, so the sign comes from the true quotient: 0 and -5 give
    // -0.0.
    return q == 0 ? std::copysign(0.0, a / b) : static_cast<double>(q);
  }
  // A zero divisor yields an infinity or NaN here instead of an error.
  if (b == 0 || std::isnan(a) || std::isnan(b)) return a / b;
  double mod = std::fmod(a, b);
  // Taking the remainder off first makes div a whole number up to rounding. For -7.5 and 2, mod is
  // -1.5 and div is -3; the signs of mod and b differ, so the next step makes it -4.
  double div = (a - mod) / b;
  if (mod != 0 && ((b < 0) != (mod < 0))) div -= 1.0;
  if (div == 0) return std::copysign(0.0, a / b);
  double floored = std::floor(div);
  // Rounding can leave div just below the whole number it stands for, and floor would then lose a
  // full unit.
  if (div - floored > 0.5) floored += 1.0;
  return floored;
}

double remainder_of(double a, double b) {
  if (small_integers(a, b)) {
    const auto x = static_cast<std::int64_t>(a);
    const auto y = static_cast<std::int64_t>(b);
    std::int64_t r = x % y;
    // The remainder of % has the dividend's sign: -7 and 3 give -1, moved to 2, and 7 and -3 give
    // 1, moved to -2.
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return r == 0 ? std::copysign(0.0, b) : static_cast<double>(r);
  }
  double mod = std::fmod(a, b);
  // fmod gives NaN for a zero divisor, an infinite dividend or a missing operand.
  if (std::isnan(mod)) return mod;
  if (mod != 0) {
    // For -7.5 and 2, fmod gives -1.5, and adding the divisor makes it 0.5.
    if ((b < 0) != (mod < 0)) mod += b;
  } else {
    mod = std::copysign(0.0, b);
  }
  return mod;
}

// A power with a missing operand stays missing (std::pow(NaN, 0) would give 1).
double power_of(double a, double b) {
  // Both operands are tested because std::pow(1, NaN) would give 1 as well.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return std::pow(a, b);
}

// Keeps a reference to the nodes, and the Values it makes may point into nodes and columns, so
// both must outlive them. Each column used must hold at least rows entries, as the loops run to
// rows_ without a bounds check.
class Evaluator {
 public:
  Evaluator(const std::vector<Node>& nodes, std::size_t rows) : nodes_(nodes), rows_(rows) {}

  Value evaluate(int index) {
    const Node& node = nodes_[index];
    switch (node.type) {
      case NodeType::literal:
        return literal_value(node.literal);
      case NodeType::list: {
        Value v;
        v.kind = Kind::list;
        v.list = &node.list;
        return v;
      }
      case NodeType::column:
        return column_value(*node.column);
      case NodeType::sign: {
        // The conversion comes before the sign is looked at, so +True is the number 1 and -True is
        // -1.
        Value operand = as_numbers(evaluate(node.children[0]));
        if (node.ops[0] == Tok::plus) return operand;
        return map_numbers(std::move(operand), [](double a) { return -a; });
      }
      case NodeType::invert:
      case NodeType::logical_not:
        return negate(evaluate(node.children[0]));
      case NodeType::power:
      case NodeType::arithmetic: {
        Value acc = as_numbers(evaluate(node.children[0]));
        // Operators held in one node apply from left to right, ops[i] joining the result so far
        // with children[i + 1]: 10 - 4 - 3 goes from 10 to 6 to 3.
        for (std::size_t i = 0; i < node.ops.size(); ++i) {
          acc = arithmetic(node.ops[i], std::move(acc), as_numbers(evaluate(node.children[i + 1])));
        }
        return acc;
      }
      case NodeType::compare: {
        Value left = evaluate(node.children[0]);
        // A chain such as 1 < x <= 5 becomes (1 < x) and (x <= 5). Starting from constant true
        // lets combine() hand back the first comparison unchanged.
        Value acc = Value::of_truth(true);
        for (std::size_t i = 0; i < node.ops.size(); ++i) {
          Value right = evaluate(node.children[i + 1]);
          acc = combine(true, std::move(acc), compare(node.ops[i], left, right));
          // The middle operand is evaluated once and becomes the next left side; it may be moved
          // away only after compare() has read it.
          left = std::move(right);
        }
        return acc;
      }
      case NodeType::logical_and:
      case NodeType::logical_or: {
        const bool is_and = node.type == NodeType::logical_and;
        Value acc = evaluate(node.children[0]);
        // There is no short circuit: each child is evaluated in full, even when the result so far
        // is already a constant that decides the outcome.
        for (std::size_t i = 1; i < node.children.size(); ++i) {
          acc = combine(is_and, std::move(acc), evaluate(node.children[i]));
        }
        return acc;
      }
    }
    return Value::of_truth(false);
  }

  // Expects a truth value, which the checked root is. An owned buffer is handed over without
  // copying.
  Flags flags(Value v) const {
    if (v.scalar) return Flags(rows_, v.truth ? 1 : 0);
    if (v.owns_truths()) return std::move(v.own_truths);
    // The vector belongs to a column, and the result must own its bytes.
    return Flags(v.truths, v.truths + rows_);
  }

 private:
  static Value literal_value(const Literal& literal) {
    Value v;
    v.kind = literal.kind;
    v.number = literal.number;
    v.truth = literal.truth;
    // This is a view, so the literal's characters must outlive the value.
    v.text = literal.text;
    return v;
  }

  Value column_value(const Column& column) const {
    Value v;
    // The own_ vectors stay empty, so the ownership tests make operators copy instead of writing
    // into the table.
    v.scalar = false;
    switch (column.kind()) {
      case ColumnKind::number:
        v.kind = Kind::number;
        v.numbers = column.numbers().data();
        break;
      case ColumnKind::truth:
        v.kind = Kind::truth;
        v.truths = column.truths().data();
        v.column = &column;
        break;
      case ColumnKind::text:
        v.kind = Kind::text;
        v.column = &column;
        break;
    }
    return v;
  }

  // Truth values as numbers: 1, 0, NaN where missing.
  Value as_numbers(Value v) const {
    if (v.kind != Kind::truth) return v;
    if (v.scalar) return Value::of_number(v.truth ? 1.0 : 0.0);
    std::vector<double> out(rows_);
    for (std::size_t r = 0; r < rows_; ++r) {
      out[r] = v.missing_truth(r) ? std::numeric_limits<double>::quiet_NaN() : v.truths[r];
    }
    return Value::of_numbers(std::move(out));
  }

  template <class F>
  Value map_numbers(Value v, F f) const {
    if (v.scalar) return Value::of_number(f(v.number));
    if (v.owns_numbers()) {
      // Writes over the value's own buffer, which v.numbers still points to when v is returned.
      for (double& x : v.own_numbers) x = f(x);
      return v;
    }
    std::vector<double> out(rows_);
    for (std::size_t r = 0; r < rows_; ++r) out[r] = f(v.numbers[r]);
    return Value::of_numbers(std::move(out));
  }

  template <class F>
  Value zip_numbers(Value a, const Value& b, F f) const {
    if (a.scalar && b.scalar) return Value::of_number(f(a.number, b.number));
    std::vector<double> out;
    // Reusing the left buffer lets x + y + z over columns allocate once: x + y makes a vector and
    // adding z writes into it. The right operand's buffer is not reused.
    if (a.owns_numbers())
      out = std::move(a.own_numbers);
    else
      out.resize(rows_);
    double* o = out.data();
    if (a.scalar) {
      const double x = a.number;
      for (std::size_t r = 0; r < rows_; ++r) o[r] = f(x, b.numbers[r]);
    } else if (b.scalar) {
      // After the move above, a.numbers still points at the same heap buffer, now held by out.
      // Working in place is possible because x[r] is read before o[r] is written and no other row
      // is touched.
      const double* x = a.numbers == o ? o : a.numbers;
      const double y = b.number;
      for (std::size_t r = 0; r < rows_; ++r) o[r] = f(x[r], y);
    } else {
      const double* x = a.numbers == o ? o : a.numbers;
      const double* y = b.numbers;
      for (std::size_t r = 0; r < rows_; ++r) o[r] = f(x[r], y[r]);
    }
    return Value::of_numbers(std::move(out));
  }

  Value arithmetic(Tok op, Value a, Value b) const {
    switch (op) {
      case Tok::plus:
        return zip_numbers(std::move(a), b, [](double x, double y) { return x + y; });
      case Tok::minus:
        return zip_numbers(std::move(a), b, [](double x, double y) { return x - y; });
      case Tok::star:
        return zip_numbers(std::move(a), b, [](double x, double y) { return x * y; });
      // Division by zero follows IEEE rules: 1 / 0 is infinity, and 0 / 0 is NaN, which later
      // comparisons treat like a missing cell.
      case Tok::slash:
        return zip_numbers(std::move(a), b, [](double x, double y) { return x / y; });
      case Tok::floor_slash:
        return zip_numbers(std::move(a), b, floor_divide);
      case Tok::percent:
        return zip_numbers(std::move(a), b, remainder_of);
      // Stands for the power operator; no token is refused here.
      default:
        return zip_numbers(std::move(a), b, power_of);
    }
  }

  // Truth values only (the checking pass saw to that); missing cells cannot occur here.
  Value negate(Value v) const {
    if (v.scalar) return Value::of_truth(!v.truth);
    Flags out;
    if (v.owns_truths())
      out = std::move(v.own_truths);
    else
      out.assign(v.truths, v.truths + rows_);
    // Requires bytes of exactly 0 or 1: a 2 would become 3 and still count as true. The bitwise &
    // in combine() relies on the same rule.
    for (std::uint8_t& x : out) x ^= 1;
    return Value::of_truths(std::move(out));
  }

  Value combine(bool is_and, Value a, Value b) const {
    // Both operators are symmetric, so after the swap a constant, if there is just one, is in b.
    if (a.scalar && !b.scalar) std::swap(a, b);
    if (b.scalar) {
      if (a.scalar) return Value::of_truth(is_and ? (a.truth && b.truth) : (a.truth || b.truth));
      // x and True is x, x and False is False; or likewise.
      if (b.truth == is_and) return a;
      // The constant decides every row, so the result shrinks to a constant and later steps can
      // skip their row loops.
      return Value::of_truth(b.truth);
    }
    Flags out;
    const std::uint8_t* other = b.truths;
    if (a.owns_truths()) {
      out = std::move(a.own_truths);
    } else if (b.owns_truths()) {
      out = std::move(b.own_truths);
      // The output now starts as b's flags, so a must become the other side; otherwise b would be
      // combined with itself.
      other = a.truths;
    } else {
      out.assign(a.truths, a.truths + rows_);
    }
    std::uint8_t* o = out.data();
    if (is_and) {
      for (std::size_t r = 0; r < rows_; ++r) o[r] &= other[r];
    } else {
      for (std::size_t r = 0; r < rows_; ++r) o[r] |= other[r];
    }
    return Value::of_truths(std::move(out));
  }

  template <class F>
  Value compare_numbers(const Value& a, const Value& b, F f) const {
    if (a.scalar && b.scalar) return Value::of_truth(f(a.number, b.number));
    Flags out(rows_);
    std::uint8_t* o = out.data();
    if (a.scalar) {
      const double x = a.number;
      for (std::size_t r = 0; r < rows_; ++r) o[r] = f(x, b.numbers[r]);
    } else if (b.scalar) {
      const double y = b.number;
      for (std::size_t r = 0; r < rows_; ++r) o[r] = f(a.numbers[r], y);
    } else {
      for (std::size_t r = 0; r < rows_; ++r) o[r] = f(a.numbers[r], b.numbers[r]);
    }
    return Value::of_truths(std::move(out));
  }

  // IEEE comparisons already give what a missing cell (NaN) needs: false, except for '!='.
  Value numbers_compared(Tok op, const Value& a, const Value& b) const {
    switch (op) {
      case Tok::eq:
        return compare_numbers(a, b, [](double x, double y) { return x == y; });
      case Tok::ne:
        return compare_numbers(a, b, [](double x, double y) { return x != y; });
      case Tok::lt:
        return compare_numbers(a, b, [](double x, double y) { return x < y; });
      case Tok::le:
        return compare_numbers(a, b, [](double x, double y) { return x <= y; });
      case Tok::gt:
        return compare_numbers(a, b, [](double x, double y) { return x > y; });
      // Handles >=; compare() has already sent the membership operators elsewhere.
      default:
        return compare_numbers(a, b, [](double x, double y) { return x >= y; });
    }
  }

  // Turns a three-way result, negative, zero or positive, into the operator's answer: an order of
  // -1 is true for <, <= and != and false for the rest. Texts and truth values share it.
  static bool ordered(Tok op, int order) {
    switch (op) {
      case Tok::eq:
        return order == 0;
      case Tok::ne:
        return order != 0;
      case Tok::lt:
        return order < 0;
      case Tok::le:
        return order <= 0;
      case Tok::gt:
        return order > 0;
      default:
        return order >= 0;
    }
  }

  // Texts order by their bytes (string_view compares as unsigned char), which is code point order.
  Value texts_compared(Tok op, const Value& a, const Value& b) const {
    if (a.scalar && b.scalar) return Value::of_truth(ordered(op, a.text.compare(b.text)));
    Flags out(rows_);
    TextWalk a_cells(a.scalar ? nullptr : a.column, rows_);
    TextWalk b_cells(b.scalar ? nullptr : b.column, rows_);
    for (std::size_t r = 0; r < rows_; ++r) {
      // Both cells are fetched before the test for missing ones, because a walk has to be advanced
      // on every row to keep its slots in step.
      const std::string_view x = a.scalar ? a.text : a_cells.at(r);
      const std::string_view y = b.scalar ? b.text : b_cells.at(r);
      const bool missing =
          (!a.scalar && a.column->missing(r)) || (!b.scalar && b.column->missing(r));
      if (missing) {
        // A missing cell is unequal to everything, even to another missing cell, just as NaN is
        // among numbers.
        out[r] = op == Tok::ne;
        continue;
      }
      if (op == Tok::eq)
        out[r] = same_text(x, y);
      else if (op == Tok::ne)
        out[r] = !same_text(x, y);
      else
        out[r] = ordered(op, x.compare(y));
    }
    return Value::of_truths(std::move(out));
  }

  Value truths_compared(Tok op, const Value& a, const Value& b) const {
    // False orders before True: their difference is 0 - 1 = -1, which makes False < True hold.
    if (a.scalar && b.scalar) return Value::of_truth(ordered(op, int(a.truth) - int(b.truth)));
    Flags out(rows_);
    for (std::size_t r = 0; r < rows_; ++r) {
      if ((!a.scalar && a.missing_truth(r)) || (!b.scalar && b.missing_truth(r))) {
        out[r] = op == Tok::ne;
        continue;
      }
      const int x = a.scalar ? a.truth : a.truths[r];
      const int y = b.scalar ? b.truth : b.truths[r];
      out[r] = ordered(op, x - y);
    }
    return Value::of_truths(std::move(out));
  }

  // Membership by sorted look-up, so that long lists stay cheap.
  Value membership(bool negated, const Value& v, const std::vector<Literal>& list) const {
    if (v.kind == Kind::text) {
      std::vector<std::string_view> members;
      for (const Literal& m : list) {
        // Other kinds are dropped, since they cannot equal a text.
        if (m.kind == Kind::text) members.push_back(m.text);
      }
      std::sort(members.begin(), members.end());
      // A short list is faster to scan than to search.
      const bool scan = members.size() <= 8;
      auto found = [&](std::string_view x) {
        if (scan) {
          for (std::string_view m : members) {
            if (same_text(x, m)) return true;
          }
          return false;
        }
        return std::binary_search(members.begin(), members.end(), x);
      };
      // Comparing with negated flips the answer for the negative form: a text that is found gives
      // true for 'in' and false for 'not in'.
      if (v.scalar) return Value::of_truth(found(v.text) != negated);
      Flags out(rows_);
      TextWalk cells(v.column, rows_);
      for (std::size_t r = 0; r < rows_; ++r) {
        const std::string_view cell = cells.at(r);
        // A missing cell is in no list, so its flag is 0 for 'in' and 1 for 'not in'. Its cell was
        // still taken from the walk above to keep the rows in order.
        out[r] = v.column->missing(r) ? negated : found(cell) != negated;
      }
      return Value::of_truths(std::move(out));
    }
    // Numbers and truth values (as 1 and 0) meet the list's numbers and truth values.
    std::vector<double> members;
    for (const Literal& m : list) {
      if (m.kind == Kind::number)
        members.push_back(m.number);
      else if (m.kind == Kind::truth)
        members.push_back(m.truth ? 1.0 : 0.0);
    }
    std::sort(members.begin(), members.end());
    auto found = [&](double x) {
      // For NaN every 'member < x' is false, so the search stops at the first member and the
      // equality test rejects it. An empty list stops at end().
      const auto at = std::lower_bound(members.begin(), members.end(), x);
      return at != members.end() && *at == x;  // never for NaN
    };
    if (v.kind == Kind::truth) {
      // A truth cell can match in just two ways, so both answers are looked up once. With the list
      // [1, 5], true cells are members and false ones are not.
      const bool has_true = found(1.0);
      const bool has_false = found(0.0);
      if (v.scalar) return Value::of_truth((v.truth ? has_true : has_false) != negated);
      Flags out(rows_);
      for (std::size_t r = 0; r < rows_; ++r) {
        out[r] = v.missing_truth(r) ? negated : (v.truths[r] ? has_true : has_false) != negated;
      }
      return Value::of_truths(std::move(out));
    }
    if (v.scalar) return Value::of_truth(found(v.number) != negated);
    Flags out(rows_);
    // One member needs no search; == is false for NaN, so a missing cell comes out as it would
    // from found().
    if (members.size() == 1) {
      const double m = members[0];
      for (std::size_t r = 0; r < rows_; ++r) out[r] = (v.numbers[r] == m) != negated;
    } else {
      for (std::size_t r = 0; r < rows_; ++r) out[r] = found(v.numbers[r]) != negated;
    }
    return Value::of_truths(std::move(out));
  }

  Value compare(Tok op, const Value& a, const Value& b) const {
    if (op == Tok::in_word || op == Tok::not_word)
      return membership(op == Tok::not_word, a, *b.list);
    // Comparing with a list means membership: == acts as 'in' and != as 'not in'. Any other
    // operator would be taken for 'in', so the checked tree must not bring one here.
    if (b.kind == Kind::list) return membership(op == Tok::ne, a, *b.list);
    // With the list on the left the operands trade places, which == and != allow.
    if (a.kind == Kind::list) return membership(op == Tok::ne, b, *a.list);
    if (a.kind == Kind::text && b.kind == Kind::text) return texts_compared(op, a, b);
    if (a.kind == Kind::text || b.kind == Kind::text) {
      // A text never equals a number or a truth value; ordering them was refused when checking.
      return Value::of_truth(op == Tok::ne);
    }
    if (a.kind == Kind::truth && b.kind == Kind::truth) return truths_compared(op, a, b);
    if (a.kind == Kind::truth || b.kind == Kind::truth) {
      // as_numbers() consumes its argument, while a and b are const and the right operand is still
      // needed as the next left side of a chain; hence the views.
      const Value x = as_numbers(borrow(a));
      const Value y = as_numbers(borrow(b));
      return numbers_compared(op, x, y);
    }
    return numbers_compared(op, a, b);
  }

  // A view of a value that shares its data (the original outlives the view).
  static Value borrow(const Value& v) {
    // The own_ vectors are left empty, so a view of a vector with data does not count as its owner
    // and nobody overwrites the original through it.
    Value w;
    w.kind = v.kind;
    w.scalar = v.scalar;
    w.number = v.number;
    w.truth = v.truth;
    w.text = v.text;
    w.numbers = v.numbers;
    w.truths = v.truths;
    w.column = v.column;
    w.list = v.list;
    return w;
  }

  const std::vector<Node>& nodes_;
  std::size_t rows_;
};

}  // namespace

std::vector<std::uint8_t> evaluate(const std::vector<Node>& nodes, int root, std::size_t rows) {
  Evaluator evaluator(nodes, rows);
  // flags() turns the root into bytes of its own, so the result no longer depends on the nodes or
  // the table.
  return evaluator.flags(evaluator.evaluate(root));
}

}  // namespace bursary::expr
