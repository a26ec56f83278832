#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bursary {

/// Room that format_amount(value, out) needs at out: enough for any double.
inline constexpr std::size_t max_amount_chars = 32;

/// Writes the text of an amount at out and returns the end of it: the shortest digits that read
/// back as the same double, positional for zero and for magnitudes in [0.0001, 1e16) with at
/// least one digit after the point ("150.0"), scientific otherwise ("1e-05", "1.5e+16"); "" for
/// not-a-number, "inf" and "-inf" for the infinities. out must have max_amount_chars of room.
char* format_amount(double value, char* out);

/// The text of an amount, as format_amount(value, out) writes it.
std::string format_amount(double value);

/// Appends a cell to out, enclosed in double quotes (inner quotes doubled) only when it holds a
/// comma, a double quote, a line feed or a carriage return.
void append_cell(std::string& out, std::string_view text);

/// A result file assembled column by column and keyed by name: a column given a name that is
/// already present keeps the place of the first column of that name and takes the new values.
/// Rows carry consecutive whole-number labels; the header has an empty first cell.
class CsvTable {
 public:
  /// A table of row_count rows labelled first_label, first_label + 1, and so on.
  CsvTable(std::size_t row_count, std::size_t first_label);

  /// Adds or replaces by name a column of amounts. The values are not copied: they must hold
  /// at least row_count entries and stay alive until the table is written.
  void set_amounts(const std::string& name, std::span<const double> values);
  /// Adds or replaces by name a column of truth values (written True and False); values holds
  /// at least row_count entries.
  void set_truths(const std::string& name, std::vector<bool> values);
  /// Adds or replaces by name a column of texts, each written as a cell (quoted where needed);
  /// values holds at least row_count entries.
  void set_texts(const std::string& name, std::vector<std::string> values);

  /// The number of data lines.
  std::size_t row_count() const noexcept { return row_count_; }
  /// The number of columns after merging by name.
  std::size_t column_count() const noexcept { return columns_.size(); }
  /// The column names in file order.
  std::vector<std::string> column_names() const;

  /// The whole text of the file: the header, then one line per row, each ending in "\n".
  std::string text() const;

  /// Writes the file at path (replacing a file of that name) through a temporary file in the
  /// same folder that is renamed over it, so that a failure never leaves a partly written or
  /// changed file. Throws WriteError naming the path and the reason; the folder is not created.
  void write(const std::string& path) const;

 private:
  struct Column {
    std::string name;
    bool is_truth = false;
    std::span<const double> amounts;
    std::vector<bool> truths;
    std::vector<std::string> texts;  // a text column when not empty
  };
  Column& column_named(const std::string& name);
  template <typename Sink>
  void emit(Sink& sink) const;

  std::size_t row_count_;
  std::size_t first_label_;
  std::vector<Column> columns_;
  std::unordered_map<std::string, std::size_t> position_of_;
};

}  // namespace bursary
