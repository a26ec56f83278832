/*
 * Turns columns of values into CSV text and puts it in place of a target file as a whole. CsvTable
 * collects the columns, and emit walks them row by row into a sink, so text() and write() share
 * one layout. Both sinks follow one protocol: reserve hands out raw room, the caller writes there,
 * and commit takes the end of what was written. When writing a file, the sink must be flushed
 * before the temporary file is committed, since commit closes the descriptor and renames the file.
 */
#include "io/csv_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/errors.h"

namespace bursary {

// ---- Amounts ----------------------------------------------------------------------------

char* format_amount(double value, char* out) {
  if (std::isnan(value)) return out;  // not a number is an empty cell
  char* p = out;
  if (std::signbit(value)) {
    *p++ = '-';  // negative zero keeps its sign
    // With the sign already written, the tests below see magnitudes only.
    value = -value;
  }
  if (std::isinf(value)) {
    std::memcpy(p, "inf", 3);
    return p + 3;
  }
  if (value == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  char* const limit = out + max_amount_chars;
  // The scientific form of to_chars already has the shortest round-trip digits, a point only
  // when more digits follow and at least two exponent digits.
  if (value < 1e-4 || value >= 1e16) {
    return std::to_chars(p, limit, value, std::chars_format::scientific).ptr;
  }

  // Positional: lay the shortest digits out around the point.
  char scientific[max_amount_chars];
  // The scientific form serves as a source of digits and exponent: 1234.5 gives "1.2345e+03",
  // hence digits "12345", count 5 and exponent 3.
  const char* const end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                        std::chars_format::scientific)
                              .ptr;
  char digits[max_amount_chars];
  int count = 0;
  const char* q = scientific;
  digits[count++] = *q++;
  if (*q == '.') {
    for (++q; *q != 'e'; ++q) digits[count++] = *q;
  }
  ++q;  // 'e'
  // to_chars writes a sign for positive exponents too, so one character is consumed either way.
  const bool negative_exponent = *q++ == '-';
  int exponent = 0;
  for (; q < end; ++q) exponent = exponent * 10 + (*q - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent >= 0) {
    const int integer_digits = exponent + 1;
    // All digits lie before the point: 150 has digits "15" and exponent 2, so one zero is added
    // and ".0" follows, giving "150.0". In the other branch 1234.5 splits after four digits.
    if (count <= integer_digits) {
      std::memcpy(p, digits, static_cast<std::size_t>(count));
      p += count;
      for (int i = count; i < integer_digits; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    } else {
      std::memcpy(p, digits, static_cast<std::size_t>(integer_digits));
      p += integer_digits;
      *p++ = '.';
      std::memcpy(p, digits + integer_digits, static_cast<std::size_t>(count - integer_digits));
      p += count - integer_digits;
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    // The exponent counts the first digit's place after the point, so one zero fewer is needed:
    // 0.00125 has exponent -3 and gets two zeros before "125".
    for (int i = 1; i < -exponent; ++i) *p++ = '0';
    std::memcpy(p, digits, static_cast<std::size_t>(count));
    p += count;
  }
  return p;
}

std::string format_amount(double value) {
  char buffer[max_amount_chars];
  return std::string(buffer, format_amount(value, buffer));
}

// For example, a,b becomes "a,b" in quotes, while a cell with spaces alone stays bare.
void append_cell(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// ---- Sinks ------------------------------------------------------------------------------

namespace {

// Collects the file text in memory.
class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  /// Room for at least n characters; commit tells where the written text ends.
  char* reserve(std::size_t n) {
    used_ = out_.size();
    // Resizing may move the text, so the pointer is taken afterwards and holds only until out_
    // next grows.
    out_.resize(used_ + n);
    return out_.data() + used_;
  }
  // Cuts off the room left unused; without this call the padding from reserve would stay in the
  // text.
  void commit(char* end) { out_.resize(static_cast<std::size_t>(end - out_.data())); }
  void append(std::string_view text) { out_.append(text); }

 private:
  std::string& out_;
  std::size_t used_ = 0;
};

std::string reason_text(int error_number) { return std::strerror(error_number); }

// Streams the file text to a descriptor through one large buffer, so that a file of millions of
// cells costs a few hundred system calls.
class FileSink {
 public:
  FileSink(int fd, const std::string& path) : fd_(fd), path_(path), buffer_(capacity) {}
  char* reserve(std::size_t n) {
    assert(n <= capacity);
    // Flushing empties the buffer, so a request within capacity then fits. used_ moves only in
    // commit, so a second reserve without one returns the same place.
    if (used_ + n > capacity) flush();
    return buffer_.data() + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  void append(std::string_view text) {
    while (!text.empty()) {
      if (used_ == capacity) flush();
      // At least one byte is free here, so each pass makes progress, and a text larger than the
      // buffer goes through in pieces.
      const std::size_t piece = std::min(text.size(), capacity - used_);
      std::memcpy(buffer_.data() + used_, text.data(), piece);
      used_ += piece;
      text.remove_prefix(piece);
    }
  }
  // Loops because write may take only part of the data. No destructor calls this, so whoever fills
  // the sink must flush it at the end or lose the tail.
  void flush() {
    const char* data = buffer_.data();
    std::size_t left = used_;
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        throw WriteError("Cannot write \"" + path_ + "\": " + reason_text(errno));
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    used_ = 0;
  }

 private:
  static constexpr std::size_t capacity = std::size_t{1} << 20;
  int fd_;
  const std::string& path_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// A temporary file beside the target: removed unless it has been renamed over the target.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& path) : target_(path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The process id separates concurrent processes and the counter separates threads and tables
    // within one process.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_ = folder + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(counter++);
      // O_EXCL refuses a name that exists, so another writer's temporary file is never opened;
      // only that refusal is worth another name.
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) break;
      if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
      const int error = errno;
      std::string message = "Cannot write \"" + path + "\": " + reason_text(error);
      if (error == ENOENT || error == ENOTDIR) message += " (the output folder must exist)";
      throw WriteError(message);
    }
    // A replaced file keeps its permissions.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      ::fchmod(fd_, existing.st_mode & 07777);
    }
  }
  // Also runs after a failed commit or an exception during writing, and then removes the temporary
  // file while the target stays as it was.
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(temporary_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const noexcept { return fd_; }

  /// Makes the content durable, closes it and renames it over the target.
  void commit() {
    // Syncing comes before the rename, so that a crash cannot leave the target's name on content
    // that never reached the disk. EINVAL means the descriptor does not support syncing and is let
    // through.
    if (::fsync(fd_) != 0 && errno != EINVAL) fail("Cannot write", errno);
    // Giving up fd_ first keeps the destructor from closing the same number again, even when close
    // reports an error.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("Cannot write", errno);
    // Both names are in one folder, so the rename replaces the target in a single step.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("Cannot replace", errno);
    renamed_ = true;
  }

 private:
  [[noreturn]] void fail(const char* what, int error) const {
    throw WriteError(std::string(what) + " \"" + target_ + "\": " + reason_text(error));
  }

  const std::string& target_;
  std::string temporary_;
  int fd_ = -1;
  bool renamed_ = false;
};

// A 64-bit label has at most 20 digits, so 24 characters are enough; the caller must have reserved
// them.
char* write_label(char* out, std::size_t label) { return std::to_chars(out, out + 24, label).ptr; }

}  // namespace

// ---- CsvTable ---------------------------------------------------------------------------

CsvTable::CsvTable(std::size_t row_count, std::size_t first_label)
    : row_count_(row_count), first_label_(first_label) {}

// The current size is the index a new column will get; a known name keeps its old index. Setting
// a, b, a gives positions 0, 1, 0. The reference holds only until another column is added.
CsvTable::Column& CsvTable::column_named(const std::string& name) {
  const auto [slot, inserted] = position_of_.try_emplace(name, columns_.size());
  if (inserted) {
    columns_.emplace_back();
    columns_.back().name = name;
  }
  return columns_[slot->second];
}

void CsvTable::set_amounts(const std::string& name, std::span<const double> values) {
  assert(values.size() >= row_count_);
  Column& column = column_named(name);
  column.is_truth = false;
  column.amounts = values;
  column.truths.clear();
  // emit looks at texts first and is_truth next, so leftovers of a replaced column would hide the
  // new amounts.
  column.texts.clear();
}

void CsvTable::set_truths(const std::string& name, std::vector<bool> values) {
  assert(values.size() >= row_count_);
  // Where asserts are compiled out, a short vector is padded with false so that emit can index
  // every row. Surplus entries are kept but not written.
  values.resize(std::max(values.size(), row_count_), false);
  Column& column = column_named(name);
  column.is_truth = true;
  column.amounts = {};
  column.truths = std::move(values);
  column.texts.clear();
}

void CsvTable::set_texts(const std::string& name, std::vector<std::string> values) {
  assert(values.size() >= row_count_);
  // After this the vector can be empty only if the table has no rows, so a non-empty texts
  // reliably marks a text column wherever emit reads a cell.
  values.resize(std::max(values.size(), row_count_));
  Column& column = column_named(name);
  column.is_truth = false;
  column.amounts = {};
  column.truths.clear();
  column.texts = std::move(values);
}

std::vector<std::string> CsvTable::column_names() const {
  std::vector<std::string> names;
  names.reserve(columns_.size());
  for (const Column& column : columns_) names.push_back(column.name);
  return names;
}

template <typename Sink>
void CsvTable::emit(Sink& sink) const {
  // Header: the empty cell over the labels, then the names. A header of that cell alone is
  // written as a pair of quotes so that the line is not blank.
  if (columns_.empty()) {
    sink.append("\"\"\n");
  } else {
    std::string header;
    for (const Column& column : columns_) {
      // Each name brings its own leading comma, which leaves the first cell empty: columns a and b
      // give ",a,b".
      header += ',';
      append_cell(header, column.name);
    }
    header += '\n';
    sink.append(header);
  }

  constexpr std::size_t cell_room = max_amount_chars + 1;  // a comma and the widest cell
  for (std::size_t r = 0; r < row_count_; ++r) {
    char* p = sink.reserve(32);
    sink.commit(write_label(p, first_label_ + r));
    for (const Column& column : columns_) {
      p = sink.reserve(cell_room);
      *p++ = ',';
      if (!column.texts.empty()) {
        // The comma must be committed before append, which writes at the committed end. Texts have
        // no length limit, so they cannot use the reserved room.
        sink.commit(p);
        std::string cell;
        append_cell(cell, column.texts[r]);
        sink.append(cell);
        continue;
      }
      if (column.is_truth) {
        const bool truth = column.truths[r];
        std::memcpy(p, truth ? "True" : "False", truth ? 4 : 5);
        p += truth ? 4 : 5;
      } else {
        // For not-a-number p comes back unchanged, leaving just the comma and so an empty cell.
        p = format_amount(column.amounts[r], p);
      }
      sink.commit(p);
    }
    p = sink.reserve(1);
    *p++ = '\n';
    sink.commit(p);
  }
}

std::string CsvTable::text() const {
  std::string out;
  StringSink sink(out);
  emit(sink);
  return out;
}

// An exception from emit or flush unwinds through file, whose destructor deletes the temporary
// file. Both objects refer to path instead of copying it, so it has to outlive them.
void CsvTable::write(const std::string& path) const {
  TemporaryFile file(path);
  FileSink sink(file.fd(), path);
  emit(sink);
  sink.flush();
  file.commit();
}

}  // namespace bursary
