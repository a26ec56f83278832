#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "syntax.h"

namespace bursary::expr {

/// Evaluates checked nodes over `rows` rows at once, whole columns at a time; returns one flag
/// per row (1 where the root is true; a constant root gives the same flag for every row).
std::vector<std::uint8_t> evaluate(const std::vector<Node>& nodes, int root, std::size_t rows);

}  // namespace bursary::expr
