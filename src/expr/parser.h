#pragma once

#include <vector>

#include "lexer.h"
#include "syntax.h"

namespace bursary::expr {

/// Parses the tokens of an expression into nodes (appended to `nodes`) and returns the index of
/// the root. Throws ExpressionError naming the problem and its position, also for nesting deeper
/// than 200 levels.
int parse(const Source& source, std::vector<Token> tokens, std::vector<Node>& nodes);

}  // namespace bursary::expr
