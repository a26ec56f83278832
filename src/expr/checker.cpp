/*
 * Walks a parsed expression from its root, operands before operators, and writes into each visited
 * node the kind of value it yields, plus the table column it names where it is a column. An
 * operator is judged only from the kinds already stored in its operands, so the walk must go
 * bottom up. A mismatch goes to Source::fail with a position in the text and often a hint. The
 * root itself must come out as a condition, so an expression that merely yields a number is
 * refused.
 */
#include "checker.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/errors.h"

namespace bursary::expr {
namespace {

// Checking: every name must be a column and every operand must have a kind its operator accepts.
// The kinds of columns are fixed, so this needs no evaluation and reports problems in order.

std::string operator_text(Tok op) {
  switch (op) {
    case Tok::plus:
      return "+";
    case Tok::minus:
      return "-";
    case Tok::star:
      return "*";
    case Tok::slash:
      return "/";
    case Tok::floor_slash:
      return "//";
    case Tok::percent:
      return "%";
    case Tok::power:
      return "**";
    case Tok::tilde:
      return "~";
    case Tok::eq:
      return "==";
    case Tok::ne:
      return "!=";
    case Tok::lt:
      return "<";
    case Tok::le:
      return "<=";
    case Tok::gt:
      return ">";
    case Tok::ge:
      return ">=";
    case Tok::in_word:
      return "in";
    // In a comparison this token stands for the two-word operator. The unary form never reaches
    // this case, because its check passes the plain text "not" itself.
    case Tok::not_word:
      return "not in";
    case Tok::and_word:
      return "and";
    case Tok::amp:
      return "&";
    case Tok::or_word:
      return "or";
    case Tok::pipe:
      return "|";
    default:
      return "?";
  }
}

std::string kind_text(Kind kind) {
  switch (kind) {
    case Kind::number:
      return "a number";
    case Kind::truth:
      return "a truth value";
    case Kind::text:
      return "a text";
    case Kind::list:
      return "a list";
  }
  return "?";
}

// Truth values count as numbers, so adding two truth columns or putting a sign before one passes
// the check.
bool is_numeric(Kind kind) { return kind == Kind::number || kind == Kind::truth; }

bool is_ordering(Tok op) {
  return op == Tok::lt || op == Tok::le || op == Tok::gt || op == Tok::ge;
}

class Checker {
 public:
  Checker(const Source& source, const Table& table, std::vector<Node>& nodes)
      : source_(source), table_(table), nodes_(nodes) {}

  // The empty operator text makes require_condition word its message about the whole expression
  // instead of about one operator's operand.
  void check_root(int root) {
    check(root);
    require_condition(root, "");
  }

 private:
  // An operand used as a condition: truth values, and none of them missing.
  void require_condition(int index, const std::string& op) {
    const Node& node = nodes_[index];
    // Only column nodes get truth_has_missing set during the walk. A comparison built on such a
    // column yields a fresh truth node without it, which is why comparing with True or False gets
    // past this test.
    if (node.kind == Kind::truth && node.truth_has_missing) {
      source_.fail("Truth column '" + node.literal.text +
                       "' has missing cells and cannot be used as a condition by itself",
                   node.start, "compare it with True or False");
    }
    if (node.kind != Kind::truth) {
      const std::string hint = node.kind == Kind::number ? "compare it, e.g. with '> 0'" : "";
      if (op.empty()) {
        source_.fail(
            "Expected a condition (truth values) but the expression gives " + kind_text(node.kind),
            node.start, hint);
      }
      source_.fail(
          "Expected a condition (truth values) for '" + op + "' but found " + kind_text(node.kind),
          node.start, hint);
    }
  }

  // Checks one operand; `other` is the kind on the operator's far side and only selects the
  // wording. With a number there, a text operand is reported as a mix of the two; with a text on
  // both sides the message says that numbers are needed. The position reported is the operator's,
  // not the operand's.
  void require_arithmetic(int index, Tok op, std::size_t op_begin, Kind other) {
    const Kind kind = nodes_[index].kind;
    if (is_numeric(kind)) return;
    if (kind == Kind::text && is_numeric(other)) {
      source_.fail("Arithmetic '" + operator_text(op) + "' mixes a number with a text", op_begin);
    }
    source_.fail(
        "Arithmetic '" + operator_text(op) + "' needs numbers but found " + kind_text(kind),
        op_begin);
  }

  // Scans a column at most once per Checker, stopping at the first missing cell. The answer is
  // kept under the column's address, so columns must neither move nor change while the check runs.
  bool truth_column_has_missing(const Column& column) {
    const auto found = missing_cache_.find(&column);
    if (found != missing_cache_.end()) return found->second;
    bool any = false;
    for (std::size_t row = 0; row < column.size() && !any; ++row) any = column.missing(row);
    missing_cache_.emplace(&column, any);
    return any;
  }

  // The table's column names for a message: at most the first 20, each shortened, and the
  // count of all when there are more.
  std::string column_list() const {
    constexpr std::size_t listed = 20;
    std::string list;
    std::unordered_set<std::string_view> seen;
    for (const std::string& name : table_.column_names()) {
      // Empty and repeated names are neither listed nor counted.
      if (name.empty() || !seen.insert(name).second) continue;
      // Keeps looping past the limit so that `seen` reaches the full count: with 25 distinct
      // names, 20 are listed and the ending says 25 columns.
      if (seen.size() > listed) continue;
      if (!list.empty()) list += ", ";
      list += shortened(name, 40);
    }
    if (seen.size() > listed)
      list += ", \xe2\x80\xa6 (" + std::to_string(seen.size()) + " columns)";
    return list.empty() ? "the table has no named columns" : "columns: " + list;
  }

  // A column of numbers with one text cell reads as texts: name that cell, which is what the
  // user has to mend ("column "GPA" of students.csv reads as texts because of data row 7: 'n/a'").
  std::string text_cell_culprit(const Node& node) const {
    // Anything but a text column, such as a quoted literal, gives an empty hint.
    if (node.type != NodeType::column || node.column == nullptr) return "";
    const Column& column = *node.column;
    if (column.kind() != ColumnKind::text) return "";
    std::size_t numbers = 0;
    for (std::size_t row = 0; row < column.size(); ++row)
      if (!column.missing(row) && reads_as_number(column.text(row))) ++numbers;
    if (numbers == 0) return "";  // a column of names, not a column spoilt by a few cells
    for (std::size_t row = 0; row < column.size(); ++row) {
      if (column.missing(row) || reads_as_number(column.text(row))) continue;
      const std::string file = table_.source().empty() ? "" : " of " + table_.source();
      // Rows are counted from 0 inside and from 1 in the message, so a culprit at index 6 is shown
      // as data row 7.
      return "column \"" + column.name() + "\"" + file + " reads as texts because of data row " +
             std::to_string(row + 1) + ": '" + std::string(column.text(row)) + "'";
    }
    return "";
  }

  // Judges one operator and its two neighbours. Equality is lenient: a number against a text, or a
  // list against a single value, passes with == and !=. Ordering is strict about lists and texts.
  void check_comparison(Tok op, std::size_t op_begin, const Node& left, const Node& right) {
    const bool membership = op == Tok::in_word || op == Tok::not_word;
    if (membership) {
      if (right.kind != Kind::list) {
        source_.fail("'" + operator_text(op) + "' needs a list on its right but found " +
                         kind_text(right.kind),
                     op_begin, "write a list such as [1, 2]");
      }
      if (left.kind == Kind::list) {
        source_.fail("'" + operator_text(op) + "' needs a value on its left but found a list",
                     op_begin);
      }
      return;
    }
    if (left.kind == Kind::list || right.kind == Kind::list) {
      if (is_ordering(op)) {
        source_.fail("Cannot order a list with '" + operator_text(op) + "'", op_begin);
      }
      if (left.kind == Kind::list && right.kind == Kind::list) {
        source_.fail("Cannot compare a list with a list", op_begin);
      }
      return;
    }
    // True when exactly one side is a text. Two texts can be ordered, and so can a number and a
    // truth value.
    if (is_ordering(op) && (left.kind == Kind::text) != (right.kind == Kind::text)) {
      const Kind other = left.kind == Kind::text ? right.kind : left.kind;
      source_.fail(
          "Cannot order " + kind_text(other) + " against a text with '" + operator_text(op) + "'",
          op_begin, text_cell_culprit(left.kind == Kind::text ? left : right));
    }
  }

  void check(int index) {
    // This reference is held across the recursive calls, so nothing in the walk may add nodes to
    // the vector or remove them.
    Node& node = nodes_[index];
    // Operands come first, so a fault inside an operand is reported before one of the operator
    // around it.
    for (int child : node.children) check(child);
    switch (node.type) {
      case NodeType::literal:
        node.kind = node.literal.kind;
        break;
      case NodeType::list:
        node.kind = Kind::list;
        break;
      case NodeType::column: {
        node.column = table_.find_column(node.literal.text);
        if (node.column == nullptr) {
          // Relies on fail not returning, since the column pointer is dereferenced right after.
          source_.fail("Unknown column '" + shortened(node.literal.text) + "'", node.start,
                       column_list());
        }
        switch (node.column->kind()) {
          case ColumnKind::number:
            node.kind = Kind::number;
            break;
          case ColumnKind::text:
            node.kind = Kind::text;
            break;
          case ColumnKind::truth:
            node.kind = Kind::truth;
            node.truth_has_missing = truth_column_has_missing(*node.column);
            break;
        }
        break;
      }
      case NodeType::sign: {
        const Kind kind = nodes_[node.children[0]].kind;
        if (!is_numeric(kind)) {
          source_.fail("Sign '" + operator_text(node.ops[0]) + "' needs a number but found " +
                           kind_text(kind),
                       node.op_begins[0]);
        }
        node.kind = Kind::number;
        break;
      }
      case NodeType::invert: {
        const Node& operand = nodes_[node.children[0]];
        // Numbers are caught ahead of the general condition test to give a hint about '-' rather
        // than one about comparing.
        if (operand.kind == Kind::number) {
          source_.fail("'~' negates truth values, not numbers", node.op_begins[0],
                       "use '-' to change the sign of a number");
        }
        require_condition(node.children[0], "~");
        node.kind = Kind::truth;
        break;
      }
      case NodeType::logical_not:
        require_condition(node.children[0], "not");
        node.kind = Kind::truth;
        break;
      case NodeType::power:
      case NodeType::arithmetic:
        // Left to right: after the first operator the running result is a number.
        require_arithmetic(node.children[0], node.ops[0], node.op_begins[0],
                           nodes_[node.children[1]].kind);
        // The call above covers the leftmost operand; this loop covers the right operand of each
        // operator. In 1 + 2 + name, the second round sees a number on the left and a text on the
        // right, and reports a mix at the second plus sign.
        for (std::size_t i = 0; i < node.ops.size(); ++i) {
          const Kind left = i == 0 ? nodes_[node.children[0]].kind : Kind::number;
          require_arithmetic(node.children[i + 1], node.ops[i], node.op_begins[i], left);
        }
        node.kind = Kind::number;
        break;
      case NodeType::compare:
        // A chain is checked pair by pair: a < b < c tests a with b, then b with c, each at its
        // own operator.
        for (std::size_t i = 0; i < node.ops.size(); ++i) {
          check_comparison(node.ops[i], node.op_begins[i], nodes_[node.children[i]],
                           nodes_[node.children[i + 1]]);
        }
        node.kind = Kind::truth;
        break;
      case NodeType::logical_and:
      case NodeType::logical_or:
        for (std::size_t i = 0; i < node.children.size(); ++i) {
          // There is one operator fewer than operands, so the first operand borrows the operator
          // after it and each later one uses the operator before it: three operands take operators
          // 0, 0 and 1.
          require_condition(node.children[i], operator_text(node.ops[i == 0 ? 0 : i - 1]));
        }
        node.kind = Kind::truth;
        break;
    }
  }

  const Source& source_;
  const Table& table_;
  std::vector<Node>& nodes_;
  std::unordered_map<const Column*, bool> missing_cache_;
};

}  // namespace

// Changes the nodes in place; those not reachable from `root` are left untouched. `root` must be a
// valid index into `nodes`.
void check(const Source& source, const Table& table, std::vector<Node>& nodes, int root) {
  Checker(source, table, nodes).check_root(root);
}

}  // namespace bursary::expr
