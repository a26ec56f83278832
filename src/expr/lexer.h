#pragma once

// Tokens of the selection-expression language, and the expression as the source of messages.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace bursary::expr {

// Tokens

enum class Tok {
  end,
  name,
  number,
  text,
  true_word,
  false_word,
  and_word,
  or_word,
  not_word,
  in_word,
  lparen,
  rparen,
  lbracket,
  rbracket,
  comma,
  plus,
  minus,
  star,
  slash,
  floor_slash,
  percent,
  power,
  tilde,
  amp,
  pipe,
  eq,
  ne,
  lt,
  le,
  gt,
  ge,
};

struct Token {
  Tok type = Tok::end;
  std::size_t begin = 0;  // byte offsets into the expression
  std::size_t end = 0;
  std::string text;  // a name without its backticks, or a text literal without its quotes
  double number = 0;
};

// The expression and the means to report a problem in it.
class Source {
 public:
  explicit Source(std::string_view expression) : expression_(expression) {}

  std::string_view expression() const { return expression_; }

  // The 1-based character position of a byte offset; continuation bytes of UTF-8 do not count.
  std::size_t position(std::size_t byte) const {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < byte && i < expression_.size(); ++i) {
      if ((static_cast<unsigned char>(expression_[i]) & 0xC0) != 0x80) ++characters;
    }
    return characters + 1;
  }

  [[noreturn]] void fail(const std::string& problem, std::size_t byte,
                         const std::string& hint = "") const {
    std::string shown;
    for (char c : expression_) {
      // Line breaks are shown as escapes so that the message stays on one line.
      if (c == '\n')
        shown += "\\n";
      else if (c == '\r')
        shown += "\\r";
      else
        shown += c;
    }
    std::string message = problem + " at position " + std::to_string(position(byte)) + " of \"" +
                          shortened(shown, 200);
    message += "\"";
    if (!hint.empty()) message += " (" + hint + ")";
    throw ExpressionError(message);
  }

 private:
  std::string_view expression_;
};

/// Splits an expression into tokens, the last one Tok::end; throws ExpressionError for a
/// character or a literal that the language does not have.
std::vector<Token> tokenize(const Source& source);

/// The text of a token as it stands in the expression.
std::string token_text(const Source& source, const Token& token);

}  // namespace bursary::expr
