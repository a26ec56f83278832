#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace bursary {

/// A number as a message shows it: the shortest digits that read back ("0.1", "1e+300"), "nan",
/// "inf" or "-inf".
inline std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

/// The text with every control character written as an escape ("\\n", "\\r", "\\t", "\\0",
/// "\\x1b"), so that a message quoting a user's text stays one whole line.
inline std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        static constexpr char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
      }
    }
  }
  return out;
}

/// The number of characters (UTF-8 code points) of text.
inline std::size_t character_count(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

/// The text as a message quotes it: whole when it has at most `limit` characters, else its first
/// `limit` characters, "…" and its length ("Aaaa… (1000000 characters)"), so that a message line
/// stays short whatever a file holds. Never cuts inside a UTF-8 character.
inline std::string shortened(const std::string& text, std::size_t limit = 80) {
  const std::size_t count = character_count(text);
  if (count <= limit) return text;
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == limit) break;
  }
  return text.substr(0, end) + "\xe2\x80\xa6 (" + std::to_string(count) + " characters)";
}

/// The longest message line, in characters: longer ones are shortened (see shortened).
constexpr std::size_t message_line_limit = 1000;

/// A line as the front ends print it: control characters escaped (see printable) and at most
/// message_line_limit characters, the rest replaced by "…" and the length.
inline std::string message_line(const std::string& text) {
  return shortened(printable(text), message_line_limit);
}

/// Base of every failure the system raises: a message a user can act on, plus optional context
/// (which file, which row) that a report may add without changing the message or the type.
class BursaryError : public std::runtime_error {
 public:
  /// Control characters in the message are escaped and a very long one shortened (see
  /// message_line).
  explicit BursaryError(const std::string& message) : std::runtime_error(message_line(message)) {}
  /// The kind of failure as a failure report names it, e.g. "ValidationError".
  virtual const char* kind() const noexcept { return "BursaryError"; }
  /// Whether the failure comes from the user's input files (as opposed to the solver or the disk).
  virtual bool is_input_error() const noexcept { return false; }
  /// Where the failure arose beyond its message; empty when nothing was added.
  const std::string& context() const noexcept { return context_; }
  /// Adds a phrase to the context (phrases are joined by ", "), keeping message and type.
  void add_context(const std::string& where) {
    context_ = message_line(context_.empty() ? where : context_ + ", " + where);
  }

 private:
  std::string context_;
};

/// An input path names nothing that exists.
class MissingFileError : public BursaryError {
 public:
  explicit MissingFileError(const std::string& path)
      : BursaryError("File not found: \"" + path + "\""), path_(path) {}
  const char* kind() const noexcept override { return "MissingFileError"; }
  bool is_input_error() const noexcept override { return true; }
  /// The path exactly as it was given.
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

/// A required column is absent; carries the column name exactly as it was looked up.
class MissingColumnError : public BursaryError {
 public:
  explicit MissingColumnError(const std::string& column)
      : BursaryError("Missing column '" + column + "'"), column_(column) {}
  const char* kind() const noexcept override { return "MissingColumnError"; }
  bool is_input_error() const noexcept override { return true; }
  const std::string& column() const noexcept { return column_; }

 private:
  std::string column_;
};

/// An award record breaks one of its rules; the message is the rule's own.
class ValidationError : public BursaryError {
 public:
  using BursaryError::BursaryError;
  const char* kind() const noexcept override { return "ValidationError"; }
  bool is_input_error() const noexcept override { return true; }
};

/// An existing input file cannot be opened, decoded or split into rows (names file and line).
class ReadError : public BursaryError {
 public:
  using BursaryError::BursaryError;
  const char* kind() const noexcept override { return "ReadError"; }
  bool is_input_error() const noexcept override { return true; }
};

/// A selection expression that cannot be parsed or evaluated (names the text and position).
class ExpressionError : public BursaryError {
 public:
  using BursaryError::BursaryError;
  const char* kind() const noexcept override { return "ExpressionError"; }
  bool is_input_error() const noexcept override { return true; }
};

/// A value of the wrong kind, or not a number where the model needs one (a blank cell, a text).
class ValueError : public BursaryError {
 public:
  using BursaryError::BursaryError;
  const char* kind() const noexcept override { return "ValueError"; }
  bool is_input_error() const noexcept override { return true; }
};

/// A quantity that cannot be formed (a portion count from a non-finite quotient, a largest
/// value of no values).
class ArithmeticError : public BursaryError {
 public:
  using BursaryError::BursaryError;
  const char* kind() const noexcept override { return "ArithmeticError"; }
  bool is_input_error() const noexcept override { return true; }
};

/// The solver cannot be created or refuses the programme it is given.
class SolverError : public BursaryError {
 public:
  using BursaryError::BursaryError;
  const char* kind() const noexcept override { return "SolverError"; }
};

/// A result file cannot be written or replaced.
class WriteError : public BursaryError {
 public:
  using BursaryError::BursaryError;
  const char* kind() const noexcept override { return "WriteError"; }
};

}  // namespace bursary
