// Fuzzes the input-table reader against a slow, plain model of the reading rules: the same input
// must give the same failure (message included) or the same names, cells, kinds and values.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "io/table.h"

namespace {

// Aborts by hand rather than through assert, so a mismatch still stops the fuzzer in a build with
// NDEBUG.
void check(bool condition) {
  if (!condition) std::abort();
}

struct ModelField {
  std::string text;
  // Kept because a line holding only "" is a record with one empty field, while an empty line is
  // skipped.
  bool quoted = false;
};

struct Model {
  std::string error;  // the expected ReadError message, or empty
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;  // already padded to the header's width
  // Parallel to rows: the line on which each record starts, which is not its last line when a
  // quoted field spans several.
  std::vector<std::size_t> lines;
};

// Decodes code point by code point and judges each by its value, unlike the reader's byte ranges.
std::optional<std::size_t> bad_utf8(const std::string& s, std::size_t from) {
  // The offset returned is that of the sequence's first byte, even when a later byte is the wrong
  // one, since the message quotes that byte.
  std::size_t i = from;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length;
    std::uint32_t code;
    std::uint32_t least;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      // A continuation byte with no lead (0x80 to 0xBF) or a lead from 0xF8 up ends here.
      return i;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= s.size()) return i;
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    // The bit patterns alone let three bad forms through. C0 AF decodes to 0x2F, below the least
    // value 0x80 for two bytes, so it is overlong; ED A0 80 decodes to 0xD800, a surrogate; the
    // last is anything above 0x10FFFF.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::nullopt;
}

std::string where(std::size_t line, const std::string& source) {
  return " in line " + std::to_string(line) + " of file \"" + source + "\"";
}

// Stops at the first failure in a fixed order: encoding over the whole input first, then record by
// record. A bad byte near the end therefore wins over an unterminated quote near the start.
Model model_of(const std::string& s, const std::string& source) {
  Model model;
  // A leading byte order mark is skipped, so it never becomes part of the first column's name.
  std::size_t i = s.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  if (const auto bad = bad_utf8(s, i)) {
    std::size_t line = 1;
    for (std::size_t k = 0; k < *bad; ++k) {
      if (s[k] == '\n' || (s[k] == '\r' && (k + 1 == s.size() || s[k + 1] != '\n'))) ++line;
    }
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(s[*bad]));
    model.error = "Invalid UTF-8" + where(line, source) + " (byte " + byte +
                  "): save the file with the UTF-8 encoding.";
    return model;
  }
  // The end of the input counts as a separator, which lets the last record do without a line
  // break.
  auto separator = [&](std::size_t k) {
    return k >= s.size() || s[k] == ',' || s[k] == '\n' || s[k] == '\r';
  };
  std::size_t line = 1;
  bool have_header = false;
  while (i < s.size()) {
    // Saved before the fields are read, because line moves on inside a quoted field that holds
    // line breaks.
    const std::size_t start_line = line;
    std::vector<ModelField> record;
    for (;;) {
      ModelField field;
      // A quote is special only as a field's first character; a"b is kept as it stands. After a
      // trailing comma i may equal s.size(), where a const std::string yields a null character, so
      // the field is read as empty.
      if (s[i] == '"') {
        field.quoted = true;
        const std::size_t opened = line;
        ++i;
        for (;;) {
          if (i >= s.size()) {
            model.error = "Unterminated quoted field in file \"" + source +
                          "\": the double quote that opens it in line " + std::to_string(opened) +
                          " is never closed.";
            return model;
          }
          // The doubled quote has to be tested before the single one, or the first of the pair
          // would close the field. "a""b" gives a"b.
          if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') {
            field.text += '"';
            i += 2;
          } else if (s[i] == '"') {
            ++i;
            break;
          } else {
            if (s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n'))) ++line;
            field.text += s[i++];
          }
        }
        if (!separator(i)) {
          model.error = "Text after the closing quote" + where(line, source) +
                        ": a quoted field must end at its closing quote (write \"\" for a quote "
                        "inside it, or leave the field unquoted).";
          return model;
        }
      } else {
        while (!separator(i)) field.text += s[i++];
      }
      record.push_back(field);
      // A comma promises another field even at the end of the input: "a," makes two fields, the
      // second empty.
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    if (i < s.size()) {
      i += (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      ++line;
    }
    // Blank lines are skipped before the header as well as after it. A line with just a comma has
    // two fields and is kept.
    if (record.size() == 1 && !record[0].quoted &&
        record[0].text.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    if (!have_header) {
      have_header = true;
      for (const auto& field : record) model.names.push_back(field.text);
      continue;
    }
    if (record.size() > model.names.size()) {
      model.error = "Too many fields" + where(start_line, source) + ": " +
                    std::to_string(record.size()) + " where the header has " +
                    std::to_string(model.names.size()) + ".";
      return model;
    }
    std::vector<std::string> row;
    for (const auto& field : record) row.push_back(field.text);
    // Short records gain empty cells, so row[c] is valid for each header column.
    row.resize(model.names.size());
    model.rows.push_back(row);
    model.lines.push_back(start_line);
  }
  if (!have_header) {
    model.error =
        "No header record in file \"" + source + "\": the file is empty or holds only blank lines.";
  }
  return model;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// True for an empty text, so callers test for that themselves.
bool all_digits(const std::string& text) {
  return text.find_first_not_of("0123456789") == std::string::npos;
}

// Strips the optional parts and asks for digits in what is left. "+1.5e-3" splits into 1.5 and -3,
// which become 15 and 3, and passes. "5." and ".5" pass; "." leaves nothing, "1.2.3" keeps a
// second point and "1e" has no exponent digits, so they fail.
bool model_is_number(const std::string& cell) {
  std::string t = trimmed(cell);
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.erase(0, 1);
  const auto e = t.find_first_of("eE");
  std::string mantissa = t.substr(0, e);
  if (e != std::string::npos) {
    std::string exponent = t.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    if (exponent.empty() || !all_digits(exponent)) return false;
  }
  const auto point = mantissa.find('.');
  if (point != std::string::npos) mantissa.erase(point, 1);
  return !mantissa.empty() && all_digits(mantissa);
}

// Ignores ASCII case but does not trim, unlike the number test: " true" is text.
bool model_is_truth(const std::string& cell) {
  std::string lower = cell;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "true" || lower == "false";
}

// Comparing bytes tells -0.0 from 0.0, which == would not; two NaNs match whatever their payload.
bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string source = "fuzz.csv";
  const Model model = model_of(bytes, source);
  std::optional<bursary::Table> read;
  try {
    read = bursary::parse_table(bytes, source);
  } catch (const bursary::ReadError& error) {
    // An input the model accepts leaves its error empty, so a reader that refuses it fails here
    // too.
    check(model.error == error.what());
    return 0;
  }
  check(model.error.empty());
  const bursary::Table& table = *read;
  check(table.column_names() == model.names);
  check(table.row_count() == model.rows.size());
  for (std::size_t c = 0; c < table.column_count(); ++c) {
    const bursary::Column& column = table.column_at(c);
    check(column.name() == model.names[c]);
    check(column.size() == table.row_count());
    // Empty cells have no say, so a column without any filled cell keeps both flags and counts as
    // number, the kind tested first.
    bool numbers = true, truths = true;
    for (const auto& row : model.rows) {
      if (row[c].empty()) continue;
      numbers = numbers && model_is_number(row[c]);
      truths = truths && model_is_truth(row[c]);
    }
    const auto kind = numbers  ? bursary::ColumnKind::number
                      : truths ? bursary::ColumnKind::truth
                               : bursary::ColumnKind::text;
    check(column.kind() == kind);
    for (std::size_t r = 0; r < table.row_count(); ++r) {
      const std::string& expected = model.rows[r][c];
      check(table.row_line(r) == model.lines[r]);
      check(column.text(r) == expected);
      check(column.missing(r) == expected.empty());
      const bursary::CellValue cell = column.cell(r);
      check(cell.kind == kind && cell.missing == expected.empty() && cell.text == expected);
      if (kind == bursary::ColumnKind::number) {
        // strtod rounds correctly and saturates to infinity or 0 the way the rules ask.
        const double value =
            expected.empty() ? std::nan("") : std::strtod(trimmed(expected).c_str(), nullptr);
        check(same_bits(column.numbers()[r], value) && same_bits(cell.number, value));
      } else if (kind == bursary::ColumnKind::truth) {
        // Setting bit 0x20 lowers an ASCII letter: T (0x54) becomes t (0x74). An empty cell reads
        // as false.
        const bool value = !expected.empty() && (expected[0] | 0x20) == 't';
        check((column.truths()[r] != 0) == value && cell.truth == value);
      }
    }
    // With duplicate names the lookup must give the first such column, compared by address. The
    // search for it stops at c at the latest.
    if (!model.names[c].empty()) {
      const bursary::Column* found = table.find_column(model.names[c]);
      std::size_t first = 0;
      while (model.names[first] != model.names[c]) ++first;
      check(found == &table.column_at(first));
    }
  }
  // Holds even when the header has an unnamed column.
  check(table.find_column("") == nullptr);
  return 0;
}
