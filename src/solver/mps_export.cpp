#include "mps_export.h"

#include <cstddef>
#include <fstream>
#include <unordered_set>

#include <CoinFinite.hpp>
#include <CoinMpsIO.hpp>
#include <CoinPackedMatrix.hpp>

#include "base/errors.h"

namespace bursary::detail {

namespace {

// MPS separates its fields by blanks, so a name may hold none; names must also be distinct.
// Returns the names to write, or none when generated names must stand in.
std::vector<std::string> mps_names(const std::vector<std::string>& names) {
  std::vector<std::string> written;
  written.reserve(names.size());
  std::unordered_set<std::string> seen;
  for (std::string name : names) {
    if (name.empty()) return {};
    for (char& c : name)
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    if (!seen.insert(name).second) return {};
    written.push_back(std::move(name));
  }
  return written;
}

}  // namespace

void write_mps(const ColumnView& programme, const std::vector<std::string>& column_names,
               double offset, const std::string& path) {
  const int num_cols = programme.num_cols;
  std::vector<int> lengths(static_cast<std::size_t>(num_cols));
  for (int j = 0; j < num_cols; ++j)
    lengths[static_cast<std::size_t>(j)] = programme.start[j + 1] - programme.start[j];
  const CoinPackedMatrix matrix(true, programme.num_rows, num_cols, programme.start[num_cols],
                                programme.value, programme.row, programme.start, lengths.data());

  CoinMpsIO writer;
  writer.messageHandler()->setLogLevel(0);
  const std::vector<std::string> names = mps_names(column_names);
  std::vector<const char*> name_pointers;
  for (const std::string& name : names) name_pointers.push_back(name.c_str());
  writer.setMpsData(matrix, COIN_DBL_MAX, programme.col_lower, programme.col_upper, programme.cost,
                    programme.integer, programme.row_lower, programme.row_upper,
                    name_pointers.empty() ? nullptr : name_pointers.data(), nullptr);
  // MPS holds the negated constant term as the right-hand side of the objective row.
  writer.setObjectiveOffset(-offset);

  // CoinMpsIO reports only a count of errors; a file that cannot be opened is tested first so
  // that the message can say so.
  {
    std::ofstream probe(path, std::ios::binary | std::ios::trunc);
    if (!probe) throw WriteError("Cannot write the programme to \"" + path + "\"");
  }
  // Extra accuracy (formatType 1), so that every number reads back as written.
  if (writer.writeMps(path.c_str(), 0, 1) != 0)
    throw WriteError("Cannot write the programme to \"" + path + "\"");
}

}  // namespace bursary::detail
