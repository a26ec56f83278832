// The selection-expression language: a tokenizer, a recursive-descent parser that builds a small
// syntax tree, a pass that resolves column names and checks the kinds of every operand, and an
// evaluator that works on whole columns at once (one vector per node, never one walk per student).
//
// Choices made where the language leaves room:
// - Truth values in arithmetic count as 1 (True) and 0 (False), a missing truth cell as NaN; a
//   truth value compared with a number compares as 1 or 0 as well (True == 1).
// - '~' negates truth values only; on a number it is an error (use '-' to change a sign).
// - Text literals have no escape characters: the text is exactly what stands between the quotes.
// - A list holds signed numbers ([-1, +2.5]), texts and True/False, and may end with a comma.
// - An expression that names no column (a constant) selects every student when it is true and
//   nobody when it is false.
// - Division follows floating point: 1/0 is infinity; 0/0, x % 0 and x // 0 with x zero are NaN.
// - Positions in messages count characters (UTF-8 code points) from 1.
#include "expr/query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace bursary {
namespace {

// Deeper nesting is refused so that parsing and evaluation never exhaust the stack.
constexpr int max_nesting = 200;

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tok {
  end,
  name,
  number,
  text,
  true_word,
  false_word,
  and_word,
  or_word,
  not_word,
  in_word,
  lparen,
  rparen,
  lbracket,
  rbracket,
  comma,
  plus,
  minus,
  star,
  slash,
  floor_slash,
  percent,
  power,
  tilde,
  amp,
  pipe,
  eq,
  ne,
  lt,
  le,
  gt,
  ge,
};

struct Token {
  Tok type = Tok::end;
  std::size_t begin = 0;  // byte offsets into the expression
  std::size_t end = 0;
  std::string text;  // a name without its backticks, or a text literal without its quotes
  double number = 0;
};

// The expression and the means to report a problem in it.
class Source {
 public:
  explicit Source(std::string_view expression) : expression_(expression) {}

  std::string_view expression() const { return expression_; }

  // The 1-based character position of a byte offset; continuation bytes of UTF-8 do not count.
  std::size_t position(std::size_t byte) const {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < byte && i < expression_.size(); ++i) {
      if ((static_cast<unsigned char>(expression_[i]) & 0xC0) != 0x80) ++characters;
    }
    return characters + 1;
  }

  [[noreturn]] void fail(const std::string& problem, std::size_t byte,
                         const std::string& hint = "") const {
    std::string message = problem + " at position " + std::to_string(position(byte)) + " of \"";
    for (char c : expression_) {
      // Line breaks are shown as escapes so that the message stays on one line.
      if (c == '\n')
        message += "\\n";
      else if (c == '\r')
        message += "\\r";
      else
        message += c;
    }
    message += "\"";
    if (!hint.empty()) message += " (" + hint + ")";
    throw ExpressionError(message);
  }

 private:
  std::string_view expression_;
};

bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Every byte of a multi-byte UTF-8 character counts as a letter, so non-ASCII names need no
  // quoting.
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// How a character appears in a message; control bytes as \xNN.
std::string shown_character(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) {
    static const char hex[] = "0123456789ABCDEF";
    return std::string("\\x") + hex[u >> 4] + hex[u & 0xF];
  }
  return std::string(1, c);
}

double parse_number_text(std::string_view digits) {
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // The nearest double of a literal beyond the range is infinity or zero: decide which by the
    // decimal exponent of its first significant digit.
    long exponent = 0;
    const std::size_t e = digits.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view rest = digits.substr(e + 1);
      bool negative = false;
      if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
      }
      for (char c : rest) exponent = std::min(exponent * 10 + (c - '0'), 100000000L);
      if (negative) exponent = -exponent;
    }
    const std::string_view mantissa = digits.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return 0;
    exponent +=
        first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
    return exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

std::vector<Token> tokenize(const Source& source) {
  const std::string_view s = source.expression();
  const std::size_t n = s.size();
  std::vector<Token> tokens;
  std::size_t i = 0;
  auto push = [&](Tok type, std::size_t begin, std::size_t end) {
    Token token;
    token.type = type;
    token.begin = begin;
    token.end = end;
    tokens.push_back(std::move(token));
  };
  while (true) {
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == n) {
      push(Tok::end, n, n);
      return tokens;
    }
    const std::size_t begin = i;
    const char c = s[i];
    if (is_name_start(c)) {
      while (i < n && is_name_char(s[i])) ++i;
      const std::string_view word = s.substr(begin, i - begin);
      Tok type = Tok::name;
      if (word == "and")
        type = Tok::and_word;
      else if (word == "or")
        type = Tok::or_word;
      else if (word == "not")
        type = Tok::not_word;
      else if (word == "in")
        type = Tok::in_word;
      else if (word == "True")
        type = Tok::true_word;
      else if (word == "False")
        type = Tok::false_word;
      push(type, begin, i);
      if (type == Tok::name) tokens.back().text = std::string(word);
      continue;
    }
    if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(s[i + 1]))) {
      // number ::= digits [ "." digits? ] | "." digits, then [ ("e"|"E") [sign] digits ]
      while (i < n && is_digit(s[i])) ++i;
      if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i;
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < n && is_digit(s[j])) {
          i = j;
          while (i < n && is_digit(s[i])) ++i;
        }
      }
      // A number that runs straight into letters, digits or a point is no number at all.
      if (i < n && (is_name_char(s[i]) || s[i] == '.')) {
        std::size_t j = i;
        while (j < n && (is_name_char(s[j]) || s[j] == '.')) ++j;
        source.fail("Malformed number '" + std::string(s.substr(begin, j - begin)) + "'", begin);
      }
      push(Tok::number, begin, i);
      tokens.back().number = parse_number_text(s.substr(begin, i - begin));
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t close = s.find(c, i + 1);
      if (close == std::string_view::npos) {
        if (c == '`') source.fail("Column name without closing backtick", begin);
        source.fail(std::string("Text without closing quote (") + c + ")", begin);
      }
      std::string inner(s.substr(i + 1, close - i - 1));
      if (c == '`' && inner.empty()) source.fail("Empty column name between backticks", begin);
      i = close + 1;
      push(c == '`' ? Tok::name : Tok::text, begin, i);
      tokens.back().text = std::move(inner);
      continue;
    }
    const char next = i + 1 < n ? s[i + 1] : '\0';
    Tok type = Tok::end;
    std::size_t length = 1;
    switch (c) {
      case '(':
        type = Tok::lparen;
        break;
      case ')':
        type = Tok::rparen;
        break;
      case '[':
        type = Tok::lbracket;
        break;
      case ']':
        type = Tok::rbracket;
        break;
      case ',':
        type = Tok::comma;
        break;
      case '+':
        type = Tok::plus;
        break;
      case '-':
        type = Tok::minus;
        break;
      case '%':
        type = Tok::percent;
        break;
      case '~':
        type = Tok::tilde;
        break;
      case '&':
        type = Tok::amp;
        break;
      case '|':
        type = Tok::pipe;
        break;
      case '*':
        if (next == '*')
          type = Tok::power, length = 2;
        else
          type = Tok::star;
        break;
      case '/':
        if (next == '/')
          type = Tok::floor_slash, length = 2;
        else
          type = Tok::slash;
        break;
      case '<':
        if (next == '=')
          type = Tok::le, length = 2;
        else
          type = Tok::lt;
        break;
      case '>':
        if (next == '=')
          type = Tok::ge, length = 2;
        else
          type = Tok::gt;
        break;
      case '=':
        if (next != '=') source.fail("'=' is not an operator", begin, "use '==' to compare");
        type = Tok::eq, length = 2;
        break;
      case '!':
        if (next != '=') source.fail("Unexpected character '!'", begin, "use 'not' to negate");
        type = Tok::ne, length = 2;
        break;
      default:
        source.fail("Unexpected character '" + shown_character(c) + "'", begin);
    }
    i += length;
    push(type, begin, i);
  }
}

// ---------------------------------------------------------------------------------------------
// Syntax tree

enum class Kind { number, truth, text, list };

struct Literal {
  Kind kind = Kind::number;
  double number = 0;
  bool truth = false;
  std::string text;
};

enum class NodeType {
  literal,
  list,
  column,
  sign,
  invert,
  logical_not,
  power,
  arithmetic,
  compare,
  logical_and,
  logical_or
};

struct Node {
  NodeType type = NodeType::literal;
  std::size_t start = 0;  // byte offset where the node's text begins
  Literal literal;        // literal; the name of a column
  std::vector<Literal> list;
  std::vector<int> children;
  std::vector<Tok> ops;  // ops[i] stands between children[i] and children[i + 1]; sign: ops[0]
  std::vector<std::size_t> op_begins;  // byte offset of each operator
  // Filled by the checking pass.
  const Column* column = nullptr;
  Kind kind = Kind::truth;
  bool truth_has_missing = false;  // a truth column with missing cells
};

std::string token_text(const Source& source, const Token& token) {
  return std::string(source.expression().substr(token.begin, token.end - token.begin));
}

// Recursive descent over the tokens; one function per binding level, loosest first.
class Parser {
 public:
  Parser(const Source& source, std::vector<Token> tokens, std::vector<Node>& nodes)
      : source_(source), tokens_(std::move(tokens)), nodes_(nodes) {}

  // expression ::= or_expr END
  int parse_expression() {
    if (peek().type == Tok::end) source_.fail("Empty expression", 0);
    const int root = parse_or();
    if (peek().type != Tok::end) {
      source_.fail("Unexpected '" + token_text(source_, peek()) + "'", peek().begin,
                   "an operator or a parenthesis may be missing");
    }
    return root;
  }

 private:
  // Holds one level of nesting while a nested construct is parsed.
  class Nesting {
   public:
    Nesting(Parser& parser, std::size_t at) : parser_(parser) {
      if (++parser_.depth_ > max_nesting) {
        parser_.source_.fail(
            "Expression nested too deeply (more than " + std::to_string(max_nesting) + " levels)",
            at);
      }
    }
    ~Nesting() { --parser_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Parser& parser_;
  };

  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(index_ + ahead, tokens_.size() - 1)];
  }
  const Token& take() { return tokens_[std::min(index_++, tokens_.size() - 1)]; }

  int add(Node node) {
    nodes_.push_back(std::move(node));
    return static_cast<int>(nodes_.size() - 1);
  }

  // A node joining operands at one level; a single operand stands for itself.
  template <class IsOperator, class ParseOperand>
  int parse_level(NodeType type, IsOperator is_operator, ParseOperand parse_operand) {
    const int first = parse_operand();
    if (!is_operator(peek().type)) return first;
    Node node;
    node.type = type;
    node.start = nodes_[first].start;
    node.children.push_back(first);
    while (is_operator(peek().type)) {
      const Token& op = take();
      node.ops.push_back(op.type);
      node.op_begins.push_back(op.begin);
      node.children.push_back(parse_operand());
    }
    return add(std::move(node));
  }

  // or_expr ::= and_expr (("or" | "|") and_expr)*
  int parse_or() {
    return parse_level(
        NodeType::logical_or, [](Tok t) { return t == Tok::or_word || t == Tok::pipe; },
        [this] { return parse_and(); });
  }

  // and_expr ::= not_expr (("and" | "&") not_expr)*
  int parse_and() {
    return parse_level(
        NodeType::logical_and, [](Tok t) { return t == Tok::and_word || t == Tok::amp; },
        [this] { return parse_not(); });
  }

  // not_expr ::= "not" not_expr | comparison
  int parse_not() {
    if (peek().type != Tok::not_word) return parse_comparison();
    const Token& op = take();
    Nesting nesting(*this, op.begin);
    Node node;
    node.type = NodeType::logical_not;
    node.start = op.begin;
    node.ops.push_back(op.type);
    node.op_begins.push_back(op.begin);
    node.children.push_back(parse_not());
    return add(std::move(node));
  }

  static bool is_comparison(Tok t) {
    return t == Tok::eq || t == Tok::ne || t == Tok::lt || t == Tok::le || t == Tok::gt ||
           t == Tok::ge || t == Tok::in_word;
  }

  // comparison ::= sum ((cmp_op | "in" | "not" "in") sum)*
  // "not in" is kept as the single operator not_word.
  int parse_comparison() {
    const int first = parse_sum();
    auto at_operator = [this] {
      return is_comparison(peek().type) ||
             (peek().type == Tok::not_word && peek(1).type == Tok::in_word);
    };
    if (!at_operator()) return first;
    Node node;
    node.type = NodeType::compare;
    node.start = nodes_[first].start;
    node.children.push_back(first);
    while (at_operator()) {
      const Token& op = take();
      if (op.type == Tok::not_word) take();
      node.ops.push_back(op.type);
      node.op_begins.push_back(op.begin);
      node.children.push_back(parse_sum());
    }
    return add(std::move(node));
  }

  // sum ::= product (("+" | "-") product)*
  int parse_sum() {
    return parse_level(
        NodeType::arithmetic, [](Tok t) { return t == Tok::plus || t == Tok::minus; },
        [this] { return parse_product(); });
  }

  // product ::= unary (("*" | "/" | "//" | "%") unary)*
  int parse_product() {
    return parse_level(
        NodeType::arithmetic,
        [](Tok t) {
          return t == Tok::star || t == Tok::slash || t == Tok::floor_slash || t == Tok::percent;
        },
        [this] { return parse_unary(); });
  }

  // unary ::= ("-" | "+" | "~") unary | power
  int parse_unary() {
    const Tok t = peek().type;
    if (t != Tok::minus && t != Tok::plus && t != Tok::tilde) return parse_power();
    const Token& op = take();
    Nesting nesting(*this, op.begin);
    Node node;
    node.type = t == Tok::tilde ? NodeType::invert : NodeType::sign;
    node.start = op.begin;
    node.ops.push_back(op.type);
    node.op_begins.push_back(op.begin);
    node.children.push_back(parse_unary());
    return add(std::move(node));
  }

  // power ::= primary ["**" unary]   (right-associative; binds tighter than a sign on its left)
  int parse_power() {
    const int base = parse_primary();
    if (peek().type != Tok::power) return base;
    const Token& op = take();
    Nesting nesting(*this, op.begin);
    Node node;
    node.type = NodeType::power;
    node.start = nodes_[base].start;
    node.children.push_back(base);
    node.ops.push_back(op.type);
    node.op_begins.push_back(op.begin);
    node.children.push_back(parse_unary());
    return add(std::move(node));
  }

  // primary ::= NUMBER | TEXT | "True" | "False" | NAME | "(" or_expr ")" | list
  int parse_primary() {
    const Token& token = peek();
    Node node;
    node.start = token.begin;
    switch (token.type) {
      case Tok::number:
      case Tok::text:
      case Tok::true_word:
      case Tok::false_word:
        node.type = NodeType::literal;
        node.literal = literal_of(take());
        return add(std::move(node));
      case Tok::name:
        node.type = NodeType::column;
        node.literal.kind = Kind::text;
        node.literal.text = take().text;
        return add(std::move(node));
      case Tok::lparen: {
        const Token& open = take();
        Nesting nesting(*this, open.begin);
        const int inner = parse_or();
        if (peek().type != Tok::rparen) {
          if (peek().type == Tok::end) source_.fail("Missing ')' for the '('", open.begin);
          source_.fail("Expected ')' but found '" + token_text(source_, peek()) + "'", peek().begin,
                       "the '(' is at position " + std::to_string(source_.position(open.begin)));
        }
        take();
        return inner;
      }
      case Tok::lbracket:
        return parse_list();
      case Tok::end:
        source_.fail("Expected a value but the expression ends", token.begin);
      default:
        source_.fail("Expected a value but found '" + token_text(source_, token) + "'",
                     token.begin);
    }
  }

  static Literal literal_of(const Token& token) {
    Literal literal;
    switch (token.type) {
      case Tok::number:
        literal.kind = Kind::number;
        literal.number = token.number;
        break;
      case Tok::text:
        literal.kind = Kind::text;
        literal.text = token.text;
        break;
      default:
        literal.kind = Kind::truth;
        literal.truth = token.type == Tok::true_word;
        break;
    }
    return literal;
  }

  // list ::= "[" [ literal ("," literal)* [","] ] "]"
  // literal ::= ["-" | "+"] NUMBER | TEXT | "True" | "False"
  int parse_list() {
    const Token& open = take();
    Node node;
    node.type = NodeType::list;
    node.start = open.begin;
    while (peek().type != Tok::rbracket) {
      bool negative = false;
      if (peek().type == Tok::minus || peek().type == Tok::plus) {
        negative = take().type == Tok::minus;
        if (peek().type != Tok::number) {
          source_.fail("Expected a number after the sign in the list but found '" +
                           token_text(source_, peek()) + "'",
                       peek().begin);
        }
      }
      const Tok t = peek().type;
      if (t != Tok::number && t != Tok::text && t != Tok::true_word && t != Tok::false_word) {
        if (t == Tok::end) source_.fail("Missing ']' for the '['", open.begin);
        source_.fail("Expected a literal (number, text, True or False) in the list but found '" +
                         token_text(source_, peek()) + "'",
                     peek().begin);
      }
      Literal literal = literal_of(take());
      if (negative) literal.number = -literal.number;
      node.list.push_back(std::move(literal));
      if (peek().type == Tok::comma) {
        take();
      } else if (peek().type != Tok::rbracket) {
        if (peek().type == Tok::end) source_.fail("Missing ']' for the '['", open.begin);
        source_.fail(
            "Expected ',' or ']' in the list but found '" + token_text(source_, peek()) + "'",
            peek().begin);
      }
    }
    take();
    return add(std::move(node));
  }

  const Source& source_;
  std::vector<Token> tokens_;
  std::vector<Node>& nodes_;
  std::size_t index_ = 0;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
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

bool is_numeric(Kind kind) { return kind == Kind::number || kind == Kind::truth; }

bool is_ordering(Tok op) {
  return op == Tok::lt || op == Tok::le || op == Tok::gt || op == Tok::ge;
}

class Checker {
 public:
  Checker(const Source& source, const Table& table, std::vector<Node>& nodes)
      : source_(source), table_(table), nodes_(nodes) {}

  void check_root(int root) {
    check(root);
    require_condition(root, "");
  }

 private:
  // An operand used as a condition: truth values, and none of them missing.
  void require_condition(int index, const std::string& op) {
    const Node& node = nodes_[index];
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

  bool truth_column_has_missing(const Column& column) {
    const auto found = missing_cache_.find(&column);
    if (found != missing_cache_.end()) return found->second;
    bool any = false;
    for (std::size_t row = 0; row < column.size() && !any; ++row) any = column.missing(row);
    missing_cache_.emplace(&column, any);
    return any;
  }

  std::string column_list() const {
    std::string list;
    std::vector<std::string_view> seen;
    for (const std::string& name : table_.column_names()) {
      if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      if (!list.empty()) list += ", ";
      list += name;
    }
    return list.empty() ? "the table has no named columns" : "columns: " + list;
  }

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
    if (is_ordering(op) && (left.kind == Kind::text) != (right.kind == Kind::text)) {
      const Kind other = left.kind == Kind::text ? right.kind : left.kind;
      source_.fail(
          "Cannot order " + kind_text(other) + " against a text with '" + operator_text(op) + "'",
          op_begin);
    }
  }

  void check(int index) {
    Node& node = nodes_[index];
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
          source_.fail("Unknown column '" + node.literal.text + "'", node.start, column_list());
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
        for (std::size_t i = 0; i < node.ops.size(); ++i) {
          const Kind left = i == 0 ? nodes_[node.children[0]].kind : Kind::number;
          require_arithmetic(node.children[i + 1], node.ops[i], node.op_begins[i], left);
        }
        node.kind = Kind::number;
        break;
      case NodeType::compare:
        for (std::size_t i = 0; i < node.ops.size(); ++i) {
          check_comparison(node.ops[i], node.op_begins[i], nodes_[node.children[i]],
                           nodes_[node.children[i + 1]]);
        }
        node.kind = Kind::truth;
        break;
      case NodeType::logical_and:
      case NodeType::logical_or:
        for (std::size_t i = 0; i < node.children.size(); ++i) {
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

// ---------------------------------------------------------------------------------------------
// Evaluation over whole columns. A value is either one constant for every student (scalar) or
// one entry per student; a column's own data is used in place and never copied.

using Flags = std::vector<std::uint8_t>;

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
  bool owns_truths() const { return !scalar && truths == own_truths.data(); }
  bool missing_truth(std::size_t row) const { return column != nullptr && column->missing(row); }
};

// Equal texts; the length and the first byte settle most pairs without a call to memcmp.
inline bool same_text(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return false;
  if (x.empty()) return true;
  return x[0] == y[0] && std::memcmp(x.data(), y.data(), x.size()) == 0;
}

// Reads a text column's cells in row order. The cells lie scattered through the file's text, so
// each would be a cache miss; fetching a few rows ahead lets those misses overlap.
class TextWalk {
 public:
  TextWalk(const Column* column, std::size_t rows) : column_(column), rows_(rows) {
    if (column_ == nullptr) return;
    for (std::size_t r = 0; r < ahead && r < rows_; ++r) ring_[r] = fetch(r);
  }
  // The cell of row r; rows must be asked for in order 0, 1, 2, ...
  std::string_view at(std::size_t r) {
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
    if (x % y != 0 && ((x < 0) != (y < 0))) --q;
    return q == 0 ? std::copysign(0.0, a / b) : static_cast<double>(q);
  }
  if (b == 0 || std::isnan(a) || std::isnan(b)) return a / b;
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0 && ((b < 0) != (mod < 0))) div -= 1.0;
  if (div == 0) return std::copysign(0.0, a / b);
  double floored = std::floor(div);
  if (div - floored > 0.5) floored += 1.0;
  return floored;
}

double remainder_of(double a, double b) {
  if (small_integers(a, b)) {
    const auto x = static_cast<std::int64_t>(a);
    const auto y = static_cast<std::int64_t>(b);
    std::int64_t r = x % y;
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return r == 0 ? std::copysign(0.0, b) : static_cast<double>(r);
  }
  double mod = std::fmod(a, b);
  if (std::isnan(mod)) return mod;
  if (mod != 0) {
    if ((b < 0) != (mod < 0)) mod += b;
  } else {
    mod = std::copysign(0.0, b);
  }
  return mod;
}

// A power with a missing operand stays missing (std::pow(NaN, 0) would give 1).
double power_of(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return std::pow(a, b);
}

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
        for (std::size_t i = 0; i < node.ops.size(); ++i) {
          acc = arithmetic(node.ops[i], std::move(acc), as_numbers(evaluate(node.children[i + 1])));
        }
        return acc;
      }
      case NodeType::compare: {
        Value left = evaluate(node.children[0]);
        Value acc = Value::of_truth(true);
        for (std::size_t i = 0; i < node.ops.size(); ++i) {
          Value right = evaluate(node.children[i + 1]);
          acc = combine(true, std::move(acc), compare(node.ops[i], left, right));
          left = std::move(right);
        }
        return acc;
      }
      case NodeType::logical_and:
      case NodeType::logical_or: {
        const bool is_and = node.type == NodeType::logical_and;
        Value acc = evaluate(node.children[0]);
        for (std::size_t i = 1; i < node.children.size(); ++i) {
          acc = combine(is_and, std::move(acc), evaluate(node.children[i]));
        }
        return acc;
      }
    }
    return Value::of_truth(false);
  }

  Flags flags(Value v) const {
    if (v.scalar) return Flags(rows_, v.truth ? 1 : 0);
    if (v.owns_truths()) return std::move(v.own_truths);
    return Flags(v.truths, v.truths + rows_);
  }

 private:
  static Value literal_value(const Literal& literal) {
    Value v;
    v.kind = literal.kind;
    v.number = literal.number;
    v.truth = literal.truth;
    v.text = literal.text;
    return v;
  }

  Value column_value(const Column& column) const {
    Value v;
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
    if (a.owns_numbers())
      out = std::move(a.own_numbers);
    else
      out.resize(rows_);
    double* o = out.data();
    if (a.scalar) {
      const double x = a.number;
      for (std::size_t r = 0; r < rows_; ++r) o[r] = f(x, b.numbers[r]);
    } else if (b.scalar) {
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
      case Tok::slash:
        return zip_numbers(std::move(a), b, [](double x, double y) { return x / y; });
      case Tok::floor_slash:
        return zip_numbers(std::move(a), b, floor_divide);
      case Tok::percent:
        return zip_numbers(std::move(a), b, remainder_of);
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
    for (std::uint8_t& x : out) x ^= 1;
    return Value::of_truths(std::move(out));
  }

  Value combine(bool is_and, Value a, Value b) const {
    if (a.scalar && !b.scalar) std::swap(a, b);
    if (b.scalar) {
      if (a.scalar) return Value::of_truth(is_and ? (a.truth && b.truth) : (a.truth || b.truth));
      // x and True is x, x and False is False; or likewise.
      if (b.truth == is_and) return a;
      return Value::of_truth(b.truth);
    }
    Flags out;
    const std::uint8_t* other = b.truths;
    if (a.owns_truths()) {
      out = std::move(a.own_truths);
    } else if (b.owns_truths()) {
      out = std::move(b.own_truths);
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
      default:
        return compare_numbers(a, b, [](double x, double y) { return x >= y; });
    }
  }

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
      const std::string_view x = a.scalar ? a.text : a_cells.at(r);
      const std::string_view y = b.scalar ? b.text : b_cells.at(r);
      const bool missing =
          (!a.scalar && a.column->missing(r)) || (!b.scalar && b.column->missing(r));
      if (missing) {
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
      if (v.scalar) return Value::of_truth(found(v.text) != negated);
      Flags out(rows_);
      TextWalk cells(v.column, rows_);
      for (std::size_t r = 0; r < rows_; ++r) {
        const std::string_view cell = cells.at(r);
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
      const auto at = std::lower_bound(members.begin(), members.end(), x);
      return at != members.end() && *at == x;  // never for NaN
    };
    if (v.kind == Kind::truth) {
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
    if (b.kind == Kind::list) return membership(op == Tok::ne, a, *b.list);
    if (a.kind == Kind::list) return membership(op == Tok::ne, b, *a.list);
    if (a.kind == Kind::text && b.kind == Kind::text) return texts_compared(op, a, b);
    if (a.kind == Kind::text || b.kind == Kind::text) {
      // A text never equals a number or a truth value; ordering them was refused when checking.
      return Value::of_truth(op == Tok::ne);
    }
    if (a.kind == Kind::truth && b.kind == Kind::truth) return truths_compared(op, a, b);
    if (a.kind == Kind::truth || b.kind == Kind::truth) {
      const Value x = as_numbers(borrow(a));
      const Value y = as_numbers(borrow(b));
      return numbers_compared(op, x, y);
    }
    return numbers_compared(op, a, b);
  }

  // A view of a value that shares its data (the original outlives the view).
  static Value borrow(const Value& v) {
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

std::vector<std::uint8_t> evaluate_selection(std::string_view expression, const Table& table) {
  const Source source(expression);
  // A line break would let one policy cell hold more than one condition.
  const std::size_t line_break = expression.find_first_of("\r\n");
  if (line_break != std::string_view::npos) {
    source.fail("Line break", line_break, "an expression must stay on one line");
  }
  std::vector<Node> nodes;
  Parser parser(source, tokenize(source), nodes);
  const int root = parser.parse_expression();
  Checker(source, table, nodes).check_root(root);
  Evaluator evaluator(nodes, table.row_count());
  return evaluator.flags(evaluator.evaluate(root));
}

}  // namespace bursary
