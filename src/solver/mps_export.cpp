#include "mps_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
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

  // CoinMpsIO neither reports a failed write nor makes the file durable: it writes a temporary
  // file beside the target, which is checked to be whole (a cut-off file lacks its last line),
  // made durable and renamed over the target, so that a full disk never leaves a cut-off file.
  const std::string where = "\"" + path + "\"";
  struct stat existing {};
  const bool replaces = ::lstat(path.c_str(), &existing) == 0;
  if (replaces && !S_ISREG(existing.st_mode))
    throw WriteError("Cannot write the programme to " + where + ": it is not a regular file");
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter++);
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0)
    throw WriteError("Cannot write the programme to " + where + ": " + std::strerror(errno));
  if (replaces) (void)::fchmod(fd, existing.st_mode & 07777);
  auto give_up = [&](const std::string& reason) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw WriteError("Cannot write the programme to " + where + ": " + reason);
  };
  // Extra accuracy (formatType 1), so that every number reads back as written.
  if (writer.writeMps(temporary.c_str(), 0, 1) != 0) give_up("the writer failed");
  static constexpr std::string_view last_line = "ENDATA\n";
  struct stat written {};
  char tail[last_line.size()] = {};
  if (::fstat(fd, &written) != 0 || written.st_size < static_cast<off_t>(last_line.size()) ||
      ::pread(fd, tail, sizeof tail, written.st_size - static_cast<off_t>(sizeof tail)) !=
          static_cast<ssize_t>(sizeof tail) ||
      std::string_view(tail, sizeof tail) != last_line)
    give_up("the file was cut off (is the disk full?)");
  if (::fsync(fd) != 0 && errno != EINVAL) give_up(std::strerror(errno));
  if (::close(fd) != 0) {
    fd = -1;
    ::unlink(temporary.c_str());
    throw WriteError("Cannot write the programme to " + where + ": " + std::strerror(errno));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw WriteError("Cannot write the programme to " + where + ": " + std::strerror(error));
  }
}

}  // namespace bursary::detail
