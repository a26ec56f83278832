#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bursary {

/// The kind of an input column, decided once over all of its non-missing cells.
enum class ColumnKind { number, truth, text };

/// One cell as the readers see it. `text` is the field exactly as written (without enclosing
/// quotes) for every kind; it is empty for a missing cell. Views stay valid while the table lives.
struct CellValue {
  ColumnKind kind = ColumnKind::number;
  bool missing = true;
  double number = 0;   // number column: the value, NaN when missing (NaN in other kinds too)
  bool truth = false;  // truth column: the value, false when missing
  std::string_view text;
};

/// One typed column of an input table.
class Column {
 public:
  const std::string& name() const noexcept { return name_; }
  ColumnKind kind() const noexcept { return kind_; }
  std::size_t size() const noexcept { return spans_.size(); }
  /// Whether the cell of a row is missing (an empty field or "").
  bool missing(std::size_t row) const { return spans_[row].length == 0; }
  /// Number column: every row's value, NaN where the cell is missing. Empty for other kinds.
  const std::vector<double>& numbers() const noexcept { return numbers_; }
  /// Truth column: every row's value (1 true, 0 false, 0 where missing). Empty for other kinds.
  const std::vector<std::uint8_t>& truths() const noexcept { return truths_; }
  /// The cell of a row as written, for any kind; empty when missing.
  std::string_view text(std::size_t row) const;
  /// The cell of a row with its value and its column's kind.
  CellValue cell(std::size_t row) const;

 private:
  friend class TableBuilder;
  // Where a cell's text lies in the arena; a missing cell has length 0 (a present cell never
  // does, since an empty field and "" are both missing).
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  std::string name_;
  ColumnKind kind_ = ColumnKind::number;
  std::vector<Span> spans_;
  std::vector<double> numbers_;
  std::vector<std::uint8_t> truths_;
  std::shared_ptr<const std::string> arena_;  // the file's text, shared by all columns
};

/// An input file once read: column names in file order, data rows numbered from 0, typed columns.
/// Never changed after it is built.
class Table {
 public:
  Table() = default;
  /// The header names in file order, exactly as written (duplicates and empty names included).
  const std::vector<std::string>& column_names() const noexcept { return names_; }
  std::size_t row_count() const noexcept { return row_lines_.size(); }
  std::size_t column_count() const noexcept { return columns_.size(); }
  /// The column at a header position.
  const Column& column_at(std::size_t position) const { return columns_[position]; }
  /// The first column of that exact name, or nullptr; an empty name finds nothing.
  const Column* find_column(std::string_view name) const;
  /// The first column of that exact name; throws MissingColumnError carrying `name`.
  const Column& column(std::string_view name) const;
  /// The cell of a data row in the named column; throws MissingColumnError carrying `name`.
  CellValue cell(std::size_t row, std::string_view name) const { return column(name).cell(row); }
  /// The 1-based line of the file on which a data row starts, for messages.
  std::size_t row_line(std::size_t row) const { return row_lines_[row]; }
  /// The name of the file it was read from, for messages ("awards.csv").
  const std::string& source() const noexcept { return source_; }

 private:
  friend class TableBuilder;
  std::vector<std::string> names_;
  std::vector<Column> columns_;
  std::vector<std::uint32_t> row_lines_;
  std::string source_;
};

/// The most header fields a table may have (a spreadsheet's own limit).
inline constexpr std::size_t max_columns = 16384;
/// The most cells a table may hold: data rows times header fields.
inline constexpr std::size_t max_cells = 20'000'000;

/// Reads the file at path as an input table. Throws MissingFileError when nothing exists there,
/// ReadError when it cannot be opened or read (a folder, no access), is not UTF-8, has no header
/// record, has a quoted field that is never closed or is followed by more text, has a row with
/// more fields than the header, or has more than max_columns header fields or max_cells cells
/// (naming the file and the line). Messages name the file by its
/// file name.
Table read_table(const std::string& path);

/// Whether a cell's text is a number by the reading rules (what makes a number column).
bool reads_as_number(std::string_view text);

/// Parses text already in memory by the same rules (with a cell limit of its own, for tests);
/// `source` names it in messages.
Table parse_table(std::string_view bytes, const std::string& source,
                  std::size_t largest_cell_count = max_cells);

}  // namespace bursary
