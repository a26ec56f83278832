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

#include <string_view>
#include <vector>

#include "checker.h"
#include "evaluator.h"
#include "lexer.h"
#include "parser.h"
#include "syntax.h"

namespace bursary {

std::vector<std::uint8_t> evaluate_selection(std::string_view expression, const Table& table) {
  const expr::Source source(expression);
  // A line break would let one policy cell hold more than one condition.
  const std::size_t line_break = expression.find_first_of("\r\n");
  if (line_break != std::string_view::npos) {
    source.fail("Line break", line_break, "an expression must stay on one line");
  }
  std::vector<expr::Node> nodes;
  const int root = expr::parse(source, expr::tokenize(source), nodes);
  expr::check(source, table, nodes, root);
  return expr::evaluate(nodes, root, table.row_count());
}

}  // namespace bursary
