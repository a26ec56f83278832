// Evaluates arbitrary bytes as a selection expression over a small fixed table. Any outcome but
// a selection of one 0/1 flag per student or an ExpressionError is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/errors.h"
#include "expr/query.h"
#include "io/table.h"

namespace {

// A number column with a missing cell, a text column, truth columns with and without missing
// cells, a text column of digits and a space, and names that need backticks or are non-ASCII.
const bursary::Table& students() {
  static const bursary::Table table = bursary::parse_table(
      "n,t,b,m,c,x y,Größe,and\n"
      "1.5,Arts,true,true,1,a,3,0\n"
      ",Law,false,,2,b,,1\n"
      "-2,arts,TRUE,false, ,,1e3,2\n",
      "students.csv");
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bursary::Table& table = students();
  const std::string_view expression(reinterpret_cast<const char*>(data), size);
  try {
    const auto flags = bursary::evaluate_selection(expression, table);
    if (flags.size() != table.row_count()) std::abort();
    for (std::uint8_t flag : flags) {
      if (flag > 1) std::abort();
    }
  } catch (const bursary::ExpressionError&) {
    // A refused expression is an expected outcome.
  }
  return 0;
}
