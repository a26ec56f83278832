#pragma once

#include <vector>

#include "model/award.h"

namespace bursary {

/// The need-based targets: the sum of every award's available money shared by need (or by
/// distance below the largest adjusted excess, or equally). Throws ArithmeticError when there
/// are no students.
std::vector<double> get_target_vector(const std::vector<double>& adjusted_excess,
                                      const std::vector<Award>& awards);

}  // namespace bursary
