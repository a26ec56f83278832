#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "table.h"

namespace bursary {

/// Evaluates a selection expression over all rows of `table` at once; returns one flag per row
/// (1 where the expression is true). Throws ExpressionError naming the problem and its position
/// in the expression (for an unknown name: the name and the columns that exist).
std::vector<std::uint8_t> evaluate_selection(std::string_view expression, const Table& table);

}  // namespace bursary
