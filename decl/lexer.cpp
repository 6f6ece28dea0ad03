/*
 * Cuts the text into tokens in one forward pass, holding one token ready ahead of the caller. The
 * constructor and take() call scanAhead(), which runs scan(); that skips blanks and comments, then
 * picks a scanner by the first character. Consumed bytes go through advance(), which keeps offset,
 * line and column in step. A fault is stored and thrown by the next peek() or take().
 */
#include "decl/lexer.h"

#include <cstdio>
#include <utility>

namespace decl {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isWordChar(char c) { return isWordStart(c) || isDigit(c); }
bool isPunctuationChar(char c) {
  switch (c) {
    case '(':
    case ')':
    case '{':
    case '}':
    case '[':
    case ']':
    case ',':
    case '=':
      return true;
    default:
      return false;
  }
}

std::string printable(char c) {
  // Space, control characters and bytes from 127 up are shown as hex. The unsigned cast below
  // keeps a negative char from being sign-extended: byte 0xe9 prints as 0xe9, not 0xffffffe9.
  if (c > ' ' && c < 127) return std::string("'") + c + "'";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned char>(c));
  return code;
}

// Long strings and words are cut short in messages.
std::string shortened(const std::string& text) {
  constexpr std::size_t kLongest = 40;
  return text.size() <= kLongest ? text : text.substr(0, kLongest) + "...";
}

}  // namespace

std::string describe(const Token& token) {
  switch (token.type) {
    case Token::Type::End:
      return "end of file";
    case Token::Type::String:
      return "\"" + shortened(token.text) + "\"";
    case Token::Type::Directive:
      return "$" + shortened(token.text);
    case Token::Type::Punctuation:
      return "'" + token.text + "'";
    default:
      return shortened(token.text);
  }
}

// The text is only viewed, not copied, so it must outlive the lexer. Scanning the first token here
// is what lets peek() be const.
Lexer::Lexer(std::string_view text, std::string fileName)
    : text_(text), fileName_(std::move(fileName)) {
  scanAhead();
}

const Token& Lexer::peek() const {
  if (fault_) throw *fault_;
  return next_;
}

Token Lexer::take() {
  if (fault_) throw *fault_;
  // If the scan that follows fails, next_ stays moved-from. That is harmless because fault_ is
  // then set, and both peek() and take() test it before touching next_.
  Token token = std::move(next_);
  scanAhead();
  return token;
}

void Lexer::scanAhead() {
  try {
    next_ = scan();
  } catch (const Error& fault) {
    // Nothing clears the fault, so scanning ends here and later calls throw the same error again.
    fault_ = fault;
  }
}

// The zero returned past the end fails the digit and word tests, so scanning loops stop there. A
// zero byte in the text looks identical, which is why scanString() also compares the offset.
char Lexer::at(std::size_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }

Position Lexer::here() const { return {fileName_, line_, column_}; }

// Needs offset_ to be inside the text, since the byte is read unchecked. A tab or carriage return
// counts as one column.
void Lexer::advance() {
  if (text_[offset_] == '\n') {
    ++line_;
    column_ = 1;
  } else {
    ++column_;
  }
  ++offset_;
}

void Lexer::skipSpaceAndComments() {
  while (offset_ < text_.size()) {
    const char c = text_[offset_];
    if (c == '#') {
      while (offset_ < text_.size() && text_[offset_] != '\n') advance();
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      advance();
    } else {
      return;
    }
  }
}

Token Lexer::scan() {
  skipSpaceAndComments();
  if (offset_ >= text_.size()) return {Token::Type::End, "", here()};
  const char c = text_[offset_];
  if (c == '"') return scanString();
  // A sign always begins a number, so a lone "-" is reported as a malformed number rather than as
  // an unexpected character.
  if (isDigit(c) || c == '.' || c == '-' || c == '+') return scanNumber();
  if (isWordStart(c)) return scanWord(Token::Type::Word);
  if (c == '$') {
    const Position start = here();
    advance();
    if (!isWordStart(at(offset_))) throw Error(start, "expected a directive name after '$'");
    Token directive = scanWord(Token::Type::Directive);
    // scanWord() started after the '$', so the position is moved back to cover the whole
    // directive.
    directive.where = start;
    return directive;
  }
  if (isPunctuationChar(c)) {
    Token token{Token::Type::Punctuation, std::string(1, c), here()};
    advance();
    return token;
  }
  throw Error(here(), "unexpected character " + printable(c));
}

// Strings end on the line they start: an unterminated one is reported at its
// opening quote rather than wherever the next quote happens to be.
Token Lexer::scanString() {
  Token token{Token::Type::String, "", here()};
  advance();
  for (;;) {
    const char c = at(offset_);
    if (offset_ >= text_.size() || c == '\n') throw Error(token.where, "unterminated string");
    if (c == '"') {
      advance();
      return token;
    }
    if (c == '\\') {
      const Position escape = here();
      advance();
      const char escaped = at(offset_);
      if (offset_ >= text_.size() || escaped == '\n')
        throw Error(token.where, "unterminated string");
      // The backslash is dropped and the escaped character kept, so a quote reached this way
      // doesn't end the string.
      if (escaped != '"' && escaped != '\\') {
        throw Error(escape, "unknown escape " + printable(escaped) +
                                " after '\\' in string; only \\\" and \\\\ are known");
      }
      token.text += escaped;
    } else {
      token.text += c;
    }
    advance();
  }
}

// [+-] digits [. digits] [(e|E) [+-] digits], or with no digits before the
// point: [+-] . digits [exponent].
Token Lexer::scanNumber() {
  Token token{Token::Type::Integer, "", here()};
  const std::size_t start = offset_;
  // Consumes a run of digits and returns its length, which may be zero; the callers decide whether
  // that is allowed.
  const auto digits = [this] {
    std::size_t count = 0;
    while (isDigit(at(offset_))) {
      advance();
      ++count;
    }
    return count;
  };
  if (at(offset_) == '+' || at(offset_) == '-') advance();
  std::size_t mantissaDigits = digits();
  if (at(offset_) == '.') {
    token.type = Token::Type::Decimal;
    advance();
    // Digits on both sides of the point are added up, so "1." and ".5" pass with a count of 1,
    // while "." and "+" have 0 and fail below.
    mantissaDigits += digits();
  }
  if (mantissaDigits == 0) throw Error(token.where, "malformed number");
  if (at(offset_) == 'e' || at(offset_) == 'E') {
    // An exponent makes the number Decimal even without a point: "1e3" is Decimal, "1000" is
    // Integer.
    token.type = Token::Type::Decimal;
    advance();
    if (at(offset_) == '+' || at(offset_) == '-') advance();
    if (digits() == 0) throw Error(token.where, "malformed number: the exponent has no digits");
  }
  // A number must not run straight into a word or another point, so "3x" and "1.2.3" are errors
  // instead of two tokens.
  if (isWordChar(at(offset_)) || at(offset_) == '.') throw Error(token.where, "malformed number");
  token.text = std::string(text_.substr(start, offset_ - start));
  return token;
}

Token Lexer::scanWord(Token::Type type) {
  Token token{type, "", here()};
  const std::size_t start = offset_;
  while (isWordChar(at(offset_))) advance();
  token.text = std::string(text_.substr(start, offset_ - start));
  return token;
}

}  // namespace decl
