#pragma once

// Writing a programme in MPS format, so that any solver can be tried on it.

#include <string>
#include <vector>

#include "restriction.h"

namespace bursary::detail {

/// Writes the minimised programme to the file at path in MPS format, offset as the objective's
/// constant term. The column names are written when each is non-empty and they stay distinct once
/// blanks become underscores; otherwise every column gets a generated name. Throws WriteError
/// when the file cannot be written.
void write_mps(const ColumnView& programme, const std::vector<std::string>& column_names,
               double offset, const std::string& path);

}  // namespace bursary::detail
