#pragma once

#include <vector>

#include "io/table.h"
#include "lexer.h"
#include "syntax.h"

namespace bursary::expr {

/// Resolves every name to a column of `table`, checks that every operand has a kind its
/// operator accepts and that the root is a condition, and fills each node's column and kind.
/// Throws ExpressionError for the first problem in the expression's order.
void check(const Source& source, const Table& table, std::vector<Node>& nodes, int root);

}  // namespace bursary::expr
