// The scanner: source text to tokens. Negative number literals are recognised here, by looking
// at the token before the minus sign: after an operand it is a binary operator, else a sign.
#pragma once
#include <string>
#include "syntaxTree.h"

namespace ib {

enum class TokenKind {
  End,
  Identifier,     // foo
  Keyword,        // foo:
  Binary,         // + - <= ->  and also | (temporaries and block arguments use it)
  Number,         // literal holds the Integer or Float
  Character,      // $c
  String,         // 'text'
  Symbol,         // #foo #foo:bar: #+ #'any'
  LiteralArray,   // #(
  ByteArray,      // #[
  Assign,         // := or _
  Caret, Period, Semicolon, Colon,
  LeftParen, RightParen, LeftBracket, RightBracket, LeftBrace, RightBrace,
  Error,          // text holds the message
};

struct Token {
  TokenKind kind = TokenKind::End;
  SourcePos pos;
  std::string text;  // identifier, keyword, binary, string and symbol contents
  Literal literal;   // Number and Character
};

struct Scanner {
  const SourceText* source;
  size_t at = 0;
  TokenKind previous = TokenKind::End;  // decides whether '-' starts a negative literal
  explicit Scanner(const SourceText* s) : source(s) {}
};

Token nextToken(Scanner& s);
// Reads the keyword parts and binary characters a literal array holds as symbols (foo:bar:).
bool isBinaryCharacter(char c);

}  // namespace ib
