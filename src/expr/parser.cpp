/*
 * Turns the token vector of one selection expression into syntax-tree nodes. The parser reads
 * tokens through a single cursor, and each grammar method calls the next tighter one, down to
 * single values; operators and parentheses lead back to looser methods by recursion. Operands are
 * appended to the shared node vector before the node that joins them, so a child's index is lower
 * than its parent's and the root is appended last. The first problem found throws through the
 * source and ends the parse.
 */
#include "parser.h"

#include <algorithm>
#include <string>
#include <utility>

namespace bursary::expr {
namespace {

// Deeper nesting is refused so that parsing and evaluation never exhaust the stack.
constexpr int max_nesting = 200;

// Recursive descent over the tokens; one function per binding level, loosest first.
class Parser {
 public:
  // The source and the node vector are held by reference and must outlive the parser. The token
  // vector must not be empty and must end with Tok::end, because the cursor falls back on its last
  // element.
  Parser(const Source& source, std::vector<Token> tokens, std::vector<Node>& nodes)
      : source_(source), tokens_(std::move(tokens)), nodes_(nodes) {}

  // expression ::= or_expr END
  int parse_expression() {
    if (peek().type == Tok::end) source_.fail("Empty expression", 0);
    const int root = parse_or();
    // A complete expression may still be followed by tokens: in "a b" the descent stops after a,
    // and b is reported here instead of being dropped silently.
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
      // The level is counted before the test, so 200 open parentheses pass and the 201st fails.
      // Chains such as a + b + c are read in a loop and add no level.
      if (++parser_.depth_ > max_nesting) {
        parser_.source_.fail(
            "Expression nested too deeply (more than " + std::to_string(max_nesting) + " levels)",
            at);
      }
    }
    ~Nesting() { --parser_.depth_; }
    // A copy would lower the depth a second time when it is destroyed.
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Parser& parser_;
  };

  // Looking beyond the last token yields that last token, Tok::end, so callers can look ahead
  // without checking bounds.
  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(index_ + ahead, tokens_.size() - 1)];
  }
  // The reference stays valid while operands are parsed, since the token vector does not change
  // after construction.
  const Token& take() { return tokens_[std::min(index_++, tokens_.size() - 1)]; }

  // Nodes are referred to by index, because push_back may move the whole vector and leave pointers
  // or references to nodes dangling.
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
    // Parentheses leave no node, so for "(a) + b" the start is the offset of a, 1, not that of the
    // parenthesis.
    node.start = nodes_[first].start;
    node.children.push_back(first);
    // Operators of one level are gathered into one flat node: "a - b + c" gets the children a, b,
    // c and the ops minus, plus, in source order.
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
    // Recursing at this level allows "not not a", and as the operand reaches down to a comparison,
    // "not a == b" negates the whole comparison.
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
      // "not" counts as an operator here only when "in" follows, which needs the second token of
      // lookahead.
      return is_comparison(peek().type) ||
             (peek().type == Tok::not_word && peek(1).type == Tok::in_word);
    };
    if (!at_operator()) return first;
    Node node;
    node.type = NodeType::compare;
    node.start = nodes_[first].start;
    node.children.push_back(first);
    // A chain stays together: "a < b < c" is one node with three children and two ops, unlike "(a
    // < b) < c", where the first comparison is a child node.
    while (at_operator()) {
      const Token& op = take();
      // Skips the "in" of "not in"; the operator's offset remains that of "not".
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
    // Shares its node type with sums; the ops tell them apart, and in "a + b * c" the product is a
    // child node of the sum.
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
    // The operand may be a whole power, so "-2 ** 2" is the sign applied to 2 ** 2.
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
    // Parsing the exponent as a unary admits "2 ** -1" and groups "2 ** 3 ** 2" as 2 ** (3 ** 2).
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
        // A column carries its name in the literal's text until the checking pass resolves it.
        node.literal.kind = Kind::text;
        node.literal.text = take().text;
        return add(std::move(node));
      case Tok::lparen: {
        const Token& open = take();
        Nesting nesting(*this, open.begin);
        const int inner = parse_or();
        if (peek().type != Tok::rparen) {
          // When the expression just ends, the unmatched '(' is the more useful position to
          // report.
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
      // Callers pass only the four literal token types, so what arrives here is True or False.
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
    // Testing for ']' before each element accepts "[]" and a trailing comma as in "[1, 2,]", while
    // "[,]" fails because a comma is no literal. Elements are literals stored in the node itself,
    // so lists cannot nest and need no depth count.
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
      // The flag can be set only when a number follows the sign, so "[-1, +2.5]" stores -1 and
      // 2.5.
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

}  // namespace

// Indices count from the start of the vector, so it may already hold nodes. If parsing throws, the
// nodes appended so far stay in it.
int parse(const Source& source, std::vector<Token> tokens, std::vector<Node>& nodes) {
  Parser parser(source, std::move(tokens), nodes);
  return parser.parse_expression();
}

}  // namespace bursary::expr
