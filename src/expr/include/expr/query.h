#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "io/table.h"

namespace bursary {

/// Evaluates a selection expression over all rows of `table` at once; returns one flag per row
/// (1 where the expression is true; a constant expression gives the same flag for every row).
/// Throws ExpressionError naming the problem and its 1-based character position in the
/// expression (for an unknown name: the name and the columns that exist); a line break, nesting
/// deeper than 200 levels and a result that is not a truth value per row are such errors too.
std::vector<std::uint8_t> evaluate_selection(std::string_view expression, const Table& table);

}  // namespace bursary
