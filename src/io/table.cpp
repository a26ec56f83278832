#include "io/table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "base/errors.h"

namespace bursary {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Cells are addressed by 32-bit offsets into the file's text.
constexpr std::size_t largest_input = std::numeric_limits<std::uint32_t>::max();

// Every column and every cell costs memory beyond its bytes in the file (a header of commas
// gives a column per byte, a short row is padded to the header's width), so both are bounded:
// the memory a table takes stays proportional to its file instead of running the machine out.
constexpr std::size_t largest_width = max_columns;

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes that end an unquoted field: the separator and both line-end characters.
constexpr std::array<bool, 256> field_end_bytes = [] {
  std::array<bool, 256> ends{};
  ends[static_cast<unsigned char>(',')] = true;
  ends[static_cast<unsigned char>('\n')] = true;
  ends[static_cast<unsigned char>('\r')] = true;
  return ends;
}();

bool ends_field(char c) { return field_end_bytes[static_cast<unsigned char>(c)]; }

std::string in_quotes(const std::string& name) { return "\"" + name + "\""; }

// The number of line ends (LF, CRLF, lone CR) in bytes[0, end), plus one: the line of `end`.
std::size_t line_at(std::string_view bytes, std::size_t end) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < end; ++i) {
    if (bytes[i] == '\n') {
      ++line;
    } else if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) {
      ++line;
    }
  }
  return line;
}

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence (overlong
// forms, surrogates, code points above U+10FFFF and cut-off sequences all fail), or npos.
std::size_t first_invalid_utf8(std::string_view bytes, std::size_t from) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = from;
  while (i < size) {
    // Plain ASCII is almost all of a table: test eight bytes at a time.
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_low = 0xA0;   // no overlong three-byte forms
      if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_low = 0x90;   // no overlong four-byte forms
      if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
      return i;  // a continuation byte, an overlong two-byte lead or a byte never used
    }
    if (i + length > size) return i;
    if (data[i + 1] < second_low || data[i + 1] > second_high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if (data[i + k] < 0x80 || data[i + k] > 0xBF) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

// Whether a number too large or too small for a double leans to infinity (and not to zero):
// the decimal exponent of its leading non-zero digit is positive. The mantissa is grammar-checked.
bool overflows(std::string_view integer_digits, std::string_view fraction_digits,
               std::string_view exponent) {
  long long leading = 0;
  const auto first_int = integer_digits.find_first_not_of('0');
  if (first_int != std::string_view::npos) {
    leading = static_cast<long long>(integer_digits.size() - 1 - first_int);
  } else {
    const auto first_fraction = fraction_digits.find_first_not_of('0');
    if (first_fraction == std::string_view::npos) return false;  // a zero: never out of range
    leading = -static_cast<long long>(first_fraction + 1);
  }
  // The exponent saturates: anything beyond a billion is out of range either way.
  constexpr long long saturation = 1'000'000'000;
  long long value = 0;
  bool negative = false;
  std::size_t i = 0;
  if (i < exponent.size() && (exponent[i] == '+' || exponent[i] == '-')) {
    negative = exponent[i] == '-';
    ++i;
  }
  for (; i < exponent.size(); ++i) {
    value = std::min(saturation, value * 10 + (exponent[i] - '0'));
  }
  return leading + (negative ? -value : value) > 0;
}

// number ::= [ \t]* [+-]? (digits ('.' digits?)? | '.' digits) ([eE] [+-]? digits)? [ \t]*
// Sets `value` to the nearest double (overflow gives an infinity, underflow 0 or a subnormal).
bool parse_number(std::string_view text, double& value) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_space_or_tab(text[begin])) ++begin;
  while (end > begin && is_space_or_tab(text[end - 1])) --end;
  std::size_t p = begin;
  bool negative = false;
  if (p < end && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  const std::size_t integer_begin = p;
  while (p < end && is_digit(text[p])) ++p;
  const std::string_view integer_digits = text.substr(integer_begin, p - integer_begin);
  std::string_view fraction_digits;
  if (p < end && text[p] == '.') {
    const std::size_t fraction_begin = ++p;
    while (p < end && is_digit(text[p])) ++p;
    fraction_digits = text.substr(fraction_begin, p - fraction_begin);
  }
  if (integer_digits.empty() && fraction_digits.empty()) return false;
  std::string_view exponent;
  if (p < end && (text[p] == 'e' || text[p] == 'E')) {
    const std::size_t exponent_begin = ++p;
    if (p < end && (text[p] == '+' || text[p] == '-')) ++p;
    const std::size_t digits_begin = p;
    while (p < end && is_digit(text[p])) ++p;
    if (p == digits_begin) return false;
    exponent = text.substr(exponent_begin, p - exponent_begin);
  }
  if (p != end) return false;

  // from_chars takes no plus sign; it rounds correctly and leaves out-of-range values to us.
  const char* first = text.data() + begin + (text[begin] == '+' ? 1 : 0);
  const char* last = text.data() + end;
  const auto [stop, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    value = overflows(integer_digits, fraction_digits, exponent)
                ? std::numeric_limits<double>::infinity()
                : 0.0;
    if (negative) value = -value;
  } else if (error != std::errc() || stop != last) {
    return false;  // unreachable for text that passed the grammar; kept as a guard
  }
  return true;
}

// true or false in any mix of capitals, with nothing around it.
bool parse_truth(std::string_view text, bool& value) {
  // `c | 0x20` maps a capital to its small letter and leaves every other byte unequal to one.
  auto same_word = [&](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if ((text[i] | 0x20) != word[i]) return false;
    }
    return true;
  };
  if (same_word("true")) {
    value = true;
    return true;
  }
  if (same_word("false")) {
    value = false;
    return true;
  }
  return false;
}

template <typename T>
void release(std::vector<T>& values) {
  std::vector<T>().swap(values);
}

}  // namespace

// Builds a table in one pass over the file's text: it splits records and fields in place
// (undoubling quotes within the buffer, which the cells then view) and settles each column's
// kind as its cells arrive.
class TableBuilder {
 public:
  TableBuilder(std::string bytes, std::string source, std::size_t largest_cell_count = max_cells)
      : text_(std::move(bytes)),
        source_(std::move(source)),
        largest_cell_count_(largest_cell_count) {}

  Table build();

 private:
  // A column while its cells arrive: it stays a number (truth) candidate while every
  // non-missing cell so far is a number (truth word), keeping the values only while it is.
  struct ColumnState {
    std::vector<Column::Span> spans;
    std::vector<double> numbers;
    std::vector<std::uint8_t> truths;
    bool maybe_number = true;
    bool maybe_truth = true;
  };

  // Where a field lies and how it was written, as the scanner leaves it.
  struct Field {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    bool quoted = false;
  };

  Field scan_field();
  bool at_record_end() const { return position_ >= text_.size() || text_[position_] != ','; }
  void end_record();
  bool blank(const Field& field) const;
  void add_cell(ColumnState& column, Field field);
  [[noreturn]] void fail_line(const std::string& what, std::size_t line,
                              const std::string& detail) const;

  std::string text_;
  std::string source_;
  std::size_t position_ = 0;
  std::size_t line_ = 1;  // the physical line at position_
  std::size_t largest_cell_count_;
};

void TableBuilder::fail_line(const std::string& what, std::size_t line,
                             const std::string& detail) const {
  throw ReadError(what + " in line " + std::to_string(line) + " of file " + in_quotes(source_) +
                  detail);
}

// Reads one field from position_ and leaves position_ on the byte after it (a comma, a line
// end or the end of the text).
TableBuilder::Field TableBuilder::scan_field() {
  const std::size_t size = text_.size();
  char* const data = text_.data();
  Field field;
  field.offset = static_cast<std::uint32_t>(position_);
  // A quote opens a quoted field only as the field's first character.
  if (position_ < size && data[position_] == '"') {
    field.quoted = true;
    const std::size_t opened_on = line_;
    std::size_t read = ++position_;
    std::size_t write = read;
    for (;;) {
      if (read >= size) {
        throw ReadError("Unterminated quoted field in file " + in_quotes(source_) +
                        ": the double quote that opens it in line " + std::to_string(opened_on) +
                        " is never closed.");
      }
      const char c = data[read];
      if (c == '"') {
        if (read + 1 < size && data[read + 1] == '"') {
          data[write++] = '"';  // "" inside quotes is one quote
          read += 2;
          continue;
        }
        ++read;
        break;
      }
      // Line ends inside quotes belong to the field but still count as lines of the file.
      if (c == '\n' || (c == '\r' && (read + 1 >= size || data[read + 1] != '\n'))) ++line_;
      data[write++] = c;
      ++read;
    }
    field.offset = static_cast<std::uint32_t>(position_);
    field.length = static_cast<std::uint32_t>(write - position_);
    position_ = read;
    if (position_ < size && !ends_field(data[position_])) {
      fail_line("Text after the closing quote", line_,
                ": a quoted field must end at its closing quote (write \"\" for a quote inside "
                "it, or leave the field unquoted).");
    }
    return field;
  }
  const std::size_t begin = position_;
  while (position_ < size && !ends_field(data[position_])) ++position_;
  field.length = static_cast<std::uint32_t>(position_ - begin);
  return field;
}

// Steps over the comma-less end of a record: LF, CRLF, a lone CR or the end of the text.
void TableBuilder::end_record() {
  if (position_ >= text_.size()) return;
  if (text_[position_] == '\r' && position_ + 1 < text_.size() && text_[position_ + 1] == '\n') {
    ++position_;
  }
  ++position_;
  ++line_;
}

// A record that is one unquoted field of spaces and tabs (or nothing) is skipped.
bool TableBuilder::blank(const Field& field) const {
  if (field.quoted) return false;
  const char* begin = text_.data() + field.offset;
  return std::all_of(begin, begin + field.length, is_space_or_tab);
}

void TableBuilder::add_cell(ColumnState& column, Field field) {
  column.spans.push_back({field.offset, field.length});
  if (field.length == 0) {  // an empty field or "" is missing
    if (column.maybe_number) column.numbers.push_back(not_a_number);
    if (column.maybe_truth) column.truths.push_back(0);
    return;
  }
  const std::string_view cell(text_.data() + field.offset, field.length);
  if (column.maybe_number) {
    double value;
    if (parse_number(cell, value)) {
      if (column.numbers.capacity() == 0) column.numbers.reserve(column.spans.capacity());
      column.numbers.push_back(value);
    } else {
      column.maybe_number = false;
      release(column.numbers);
    }
  }
  if (column.maybe_truth) {
    bool value;
    if (parse_truth(cell, value)) {
      if (column.truths.capacity() == 0) column.truths.reserve(column.spans.capacity());
      column.truths.push_back(value ? 1 : 0);
    } else {
      column.maybe_truth = false;
      release(column.truths);
    }
  }
}

Table TableBuilder::build() {
  if (text_.size() > largest_input) {
    throw ReadError("File " + in_quotes(source_) + " is too large to read (4 GiB or more).");
  }
  // A byte-order mark is dropped; it never becomes part of the first column name.
  if (text_.size() >= 3 && text_.compare(0, 3, "\xEF\xBB\xBF") == 0) position_ = 3;
  if (const auto bad = first_invalid_utf8(text_, position_); bad != std::string_view::npos) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text_[bad]));
    fail_line("Invalid UTF-8", line_at(text_, bad),
              " (byte " + std::string(byte) + "): save the file with the UTF-8 encoding.");
  }

  Table table;
  table.source_ = source_;
  const std::size_t size = text_.size();

  // The header: the first record that is not blank.
  bool have_header = false;
  while (position_ < size && !have_header) {
    Field first = scan_field();
    if (at_record_end() && blank(first)) {
      end_record();
      continue;
    }
    have_header = true;
    Field field = first;
    for (;;) {
      if (table.names_.size() == largest_width) {
        fail_line("Too many columns", line_,
                  ": the header has more than " + std::to_string(largest_width) +
                      " fields, the most a table may have.");
      }
      table.names_.emplace_back(text_.data() + field.offset, field.length);
      if (at_record_end()) break;
      ++position_;  // the comma
      field = scan_field();
    }
    end_record();
  }
  if (!have_header) {
    throw ReadError("No header record in file " + in_quotes(source_) +
                    ": the file is empty or holds only blank lines.");
  }

  const std::size_t width = table.names_.size();
  std::vector<ColumnState> columns(width);
  // Line feeds bound the number of rows from above (lone CRs aside), so one reservation spares
  // most regrowing. It is also held to one cell per remaining byte, so that a wide header over
  // many blank lines cannot reserve far more than the rows will ever need.
  const std::size_t remaining = size - position_;
  const auto line_feeds = static_cast<std::size_t>(
      std::count(text_.begin() + static_cast<std::ptrdiff_t>(position_), text_.end(), '\n'));
  const std::size_t expected_rows = std::min(line_feeds + 1, remaining / width + 1);
  for (auto& column : columns) column.spans.reserve(expected_rows);
  table.row_lines_.reserve(expected_rows);

  while (position_ < size) {
    const std::size_t record_line = line_;
    Field field = scan_field();
    if (at_record_end() && blank(field)) {
      end_record();
      continue;  // blank records are skipped wherever they stand
    }
    std::size_t count = 0;
    for (;;) {
      if (count < width) add_cell(columns[count], field);
      ++count;
      if (at_record_end()) break;
      ++position_;  // the comma
      field = scan_field();
    }
    end_record();
    if (count > width) {
      fail_line(
          "Too many fields", record_line,
          ": " + std::to_string(count) + " where the header has " + std::to_string(width) + ".");
    }
    // A short row has missing cells at its end.
    for (std::size_t c = count; c < width; ++c) add_cell(columns[c], Field{});
    table.row_lines_.push_back(static_cast<std::uint32_t>(record_line));
    if (table.row_lines_.size() * width > largest_cell_count_) {
      fail_line("Too many cells", record_line,
                ": the rows so far hold more than " + std::to_string(largest_cell_count_) +
                    " cells (data rows times header fields), the most a table may have.");
    }
  }
  table.row_lines_.shrink_to_fit();

  const auto arena = std::make_shared<const std::string>(std::move(text_));
  table.columns_.resize(width);
  for (std::size_t c = 0; c < width; ++c) {
    ColumnState& state = columns[c];
    Column& column = table.columns_[c];
    column.name_ = table.names_[c];
    column.arena_ = arena;
    // A column of missing cells only is a number column.
    if (state.maybe_number) {
      column.kind_ = ColumnKind::number;
      column.numbers_ = std::move(state.numbers);
      column.numbers_.shrink_to_fit();
    } else if (state.maybe_truth) {
      column.kind_ = ColumnKind::truth;
      column.truths_ = std::move(state.truths);
      column.truths_.shrink_to_fit();
    } else {
      column.kind_ = ColumnKind::text;
    }
    column.spans_ = std::move(state.spans);
    column.spans_.shrink_to_fit();
  }
  return table;
}

std::string_view Column::text(std::size_t row) const {
  const Span span = spans_[row];
  if (span.length == 0) return {};
  return std::string_view(arena_->data() + span.offset, span.length);
}

CellValue Column::cell(std::size_t row) const {
  CellValue value;
  value.kind = kind_;
  value.missing = missing(row);
  value.text = text(row);
  value.number = kind_ == ColumnKind::number ? numbers_[row] : not_a_number;
  value.truth = kind_ == ColumnKind::truth && truths_[row] != 0;
  return value;
}

const Column* Table::find_column(std::string_view name) const {
  if (name.empty()) return nullptr;  // an empty header name is addressed by none
  for (const Column& column : columns_) {
    if (column.name() == name) return &column;  // the first of equal names
  }
  return nullptr;
}

const Column& Table::column(std::string_view name) const {
  const Column* found = find_column(name);
  if (found == nullptr) throw MissingColumnError(std::string(name));
  return *found;
}

Table read_table(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) throw MissingFileError(path);
  if (status.type() == fs::file_type::directory) {
    throw ReadError("Cannot read " + in_quotes(path) + ": it is a folder, not a file.");
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int cause = errno;
    if (cause == ENOENT) throw MissingFileError(path);  // removed since the test above
    throw ReadError("Cannot read " + in_quotes(path) + ": " + std::strerror(cause) + ".");
  }
  // Read straight into the buffer the table keeps; the size is a hint, the read decides.
  std::string bytes;
  std::error_code size_error;
  const auto expected = fs::file_size(path, size_error);
  bytes.resize(size_error ? std::size_t{1} << 16 : static_cast<std::size_t>(expected) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, file);
    used += got;
    if (got == 0) break;
  }
  bytes.resize(used);
  const bool failed = std::ferror(file) != 0;
  const int cause = errno;
  std::fclose(file);
  if (failed) throw ReadError("Cannot read " + in_quotes(path) + ": " + std::strerror(cause) + ".");
  return TableBuilder(std::move(bytes), fs::path(path).filename().string()).build();
}

Table parse_table(std::string_view bytes, const std::string& source,
                  std::size_t largest_cell_count) {
  return TableBuilder(std::string(bytes), source, largest_cell_count).build();
}

bool reads_as_number(std::string_view text) {
  double ignored = 0;
  return parse_number(text, ignored);
}

}  // namespace bursary
