// The tokens of the scene language (internal to the reader): strings,
// numbers, words, `$` directives and punctuation, with `#` comments and
// white space skipped. Errors carry the position of the offending character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "decl/error.h"

namespace decl {

struct Token {
  enum class Type { String, Integer, Decimal, Word, Directive, Punctuation, End };
  Type type = Type::End;
  // Strings: the contents with escapes resolved; directives: the word after
  // `$`; numbers, words, punctuation: the text as written.
  std::string text;
  Position where;

  bool isNumber() const { return type == Type::Integer || type == Type::Decimal; }
  bool isWord(std::string_view word) const { return type == Type::Word && text == word; }
  bool isPunctuation(char c) const {
    return type == Type::Punctuation && text.size() == 1 && text[0] == c;
  }
};

// How a token reads in a message: "end of file", "\"ramp\"", "0.5", ...
std::string describe(const Token& token);

class Lexer {
 public:
  Lexer(std::string_view text, std::string fileName);

  const Token& peek() const;
  Token take();

 private:
  // Scans the next token; a fault in it is held back until that token is
  // looked at, so that faults are reported in reading order.
  void scanAhead();
  Token scan();
  void skipSpaceAndComments();
  Token scanString();
  Token scanNumber();
  Token scanWord(Token::Type type);
  Position here() const;
  char at(std::size_t offset) const;
  void advance();

  std::string_view text_;
  std::string fileName_;
  std::size_t offset_ = 0;
  int line_ = 1;
  int column_ = 1;
  Token next_;
  std::optional<Error> fault_;
};

}  // namespace decl
