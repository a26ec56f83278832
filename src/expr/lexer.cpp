#include "lexer.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace bursary::expr {
namespace {

bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Every byte of a multi-byte UTF-8 character counts as a letter, so non-ASCII names need no
  // quoting.
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// How a character appears in a message; control bytes as \xNN.
std::string shown_character(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) {
    static const char hex[] = "0123456789ABCDEF";
    return std::string("\\x") + hex[u >> 4] + hex[u & 0xF];
  }
  return std::string(1, c);
}

double parse_number_text(std::string_view digits) {
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // The nearest double of a literal beyond the range is infinity or zero: decide which by the
    // decimal exponent of its first significant digit.
    long exponent = 0;
    const std::size_t e = digits.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view rest = digits.substr(e + 1);
      bool negative = false;
      if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
      }
      for (char c : rest) exponent = std::min(exponent * 10 + (c - '0'), 100000000L);
      if (negative) exponent = -exponent;
    }
    const std::string_view mantissa = digits.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return 0;
    exponent +=
        first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
    return exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

// Appends a token of the type over the bytes [begin, end) and returns it.
Token& push(std::vector<Token>& tokens, Tok type, std::size_t begin, std::size_t end) {
  Token token;
  token.type = type;
  token.begin = begin;
  token.end = end;
  tokens.push_back(std::move(token));
  return tokens.back();
}

// A name or a keyword, starting at begin; returns where it ends.
std::size_t scan_word(std::string_view s, std::size_t begin, std::vector<Token>& tokens) {
  std::size_t i = begin;
  while (i < s.size() && is_name_char(s[i])) ++i;
  const std::string_view word = s.substr(begin, i - begin);
  Tok type = Tok::name;
  if (word == "and")
    type = Tok::and_word;
  else if (word == "or")
    type = Tok::or_word;
  else if (word == "not")
    type = Tok::not_word;
  else if (word == "in")
    type = Tok::in_word;
  else if (word == "True")
    type = Tok::true_word;
  else if (word == "False")
    type = Tok::false_word;
  Token& token = push(tokens, type, begin, i);
  if (type == Tok::name) token.text = std::string(word);
  return i;
}

// A number, starting at begin (a digit, or a point before a digit); returns where it ends.
std::size_t scan_number(const Source& source, std::size_t begin, std::vector<Token>& tokens) {
  const std::string_view s = source.expression();
  const std::size_t n = s.size();
  std::size_t i = begin;
  // number ::= digits [ "." digits? ] | "." digits, then [ ("e"|"E") [sign] digits ]
  while (i < n && is_digit(s[i])) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < n && is_digit(s[j])) {
      i = j;
      while (i < n && is_digit(s[i])) ++i;
    }
  }
  // A number that runs straight into letters, digits or a point is no number at all.
  if (i < n && (is_name_char(s[i]) || s[i] == '.')) {
    std::size_t j = i;
    while (j < n && (is_name_char(s[j]) || s[j] == '.')) ++j;
    source.fail("Malformed number '" + std::string(s.substr(begin, j - begin)) + "'", begin);
  }
  push(tokens, Tok::number, begin, i).number = parse_number_text(s.substr(begin, i - begin));
  return i;
}

// A text in quotes (' or ") or a column name in backticks, starting at its opening mark at
// begin; returns where it ends, after the closing mark.
std::size_t scan_quoted(const Source& source, std::size_t begin, std::vector<Token>& tokens) {
  const std::string_view s = source.expression();
  const char c = s[begin];
  const std::size_t close = s.find(c, begin + 1);
  if (close == std::string_view::npos) {
    if (c == '`') source.fail("Column name without closing backtick", begin);
    source.fail(std::string("Text without closing quote (") + c + ")", begin);
  }
  std::string inner(s.substr(begin + 1, close - begin - 1));
  if (c == '`' && inner.empty()) source.fail("Empty column name between backticks", begin);
  push(tokens, c == '`' ? Tok::name : Tok::text, begin, close + 1).text = std::move(inner);
  return close + 1;
}

// An operator or a bracket of one or two characters, starting at begin; returns where it ends.
// Any other character is an error.
std::size_t scan_symbol(const Source& source, std::size_t begin, std::vector<Token>& tokens) {
  const std::string_view s = source.expression();
  const char c = s[begin];
  const char next = begin + 1 < s.size() ? s[begin + 1] : '\0';
  Tok type = Tok::end;
  std::size_t length = 1;
  switch (c) {
    case '(':
      type = Tok::lparen;
      break;
    case ')':
      type = Tok::rparen;
      break;
    case '[':
      type = Tok::lbracket;
      break;
    case ']':
      type = Tok::rbracket;
      break;
    case ',':
      type = Tok::comma;
      break;
    case '+':
      type = Tok::plus;
      break;
    case '-':
      type = Tok::minus;
      break;
    case '%':
      type = Tok::percent;
      break;
    case '~':
      type = Tok::tilde;
      break;
    case '&':
      type = Tok::amp;
      break;
    case '|':
      type = Tok::pipe;
      break;
    case '*':
      if (next == '*')
        type = Tok::power, length = 2;
      else
        type = Tok::star;
      break;
    case '/':
      if (next == '/')
        type = Tok::floor_slash, length = 2;
      else
        type = Tok::slash;
      break;
    case '<':
      if (next == '=')
        type = Tok::le, length = 2;
      else
        type = Tok::lt;
      break;
    case '>':
      if (next == '=')
        type = Tok::ge, length = 2;
      else
        type = Tok::gt;
      break;
    case '=':
      if (next != '=') source.fail("'=' is not an operator", begin, "use '==' to compare");
      type = Tok::eq, length = 2;
      break;
    case '!':
      if (next != '=') source.fail("Unexpected character '!'", begin, "use 'not' to negate");
      type = Tok::ne, length = 2;
      break;
    default:
      source.fail("Unexpected character '" + shown_character(c) + "'", begin);
  }
  push(tokens, type, begin, begin + length);
  return begin + length;
}

}  // namespace

std::vector<Token> tokenize(const Source& source) {
  const std::string_view s = source.expression();
  const std::size_t n = s.size();
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (true) {
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == n) {
      push(tokens, Tok::end, n, n);
      return tokens;
    }
    const char c = s[i];
    if (is_name_start(c))
      i = scan_word(s, i, tokens);
    else if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(s[i + 1])))
      i = scan_number(source, i, tokens);
    else if (c == '\'' || c == '"' || c == '`')
      i = scan_quoted(source, i, tokens);
    else
      i = scan_symbol(source, i, tokens);
  }
}

std::string token_text(const Source& source, const Token& token) {
  return std::string(source.expression().substr(token.begin, token.end - token.begin));
}

}  // namespace bursary::expr
