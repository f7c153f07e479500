/*
 * Cuts source text into tokens, one per call of nextToken, which wraps scanToken and remembers the
 * kind it returned. That memory and the read position are the only state carried between calls,
 * and it settles whether a minus is a sign, so tokens must be fetched in order through nextToken.
 * scanToken skips blanks and comments and then chooses by the first character, leaving digits to
 * scanNumber. Faults come back as Error tokens, and the position may still be at the bad text, so
 * a caller must stop there rather than scan on.
 */
#include "scanner.h"
#include <cctype>
#include <cstdlib>

namespace ib {

bool isBinaryCharacter(char c) {
  switch (c) {
    case '+': case '-': case '*': case '/': case '\\': case '<': case '>': case '=': case '~':
    case '@': case '%': case '|': case '&': case '?': case ',':
      return true;
    default:
      return false;
  }
}

// The cast matters because isalpha is undefined for negative values, which bytes above 127 can
// have as plain char.
static bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
static bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Past the end this gives NUL, which is no letter, digit or operator character, so lookahead needs
// no bounds checks and the scanning loops stop there.
static char peekAt(const Scanner& s, size_t i) {
  return i < s.source->text.size() ? s.source->text[i] : '\0';
}

static Token errorToken(Scanner& s, size_t start, const std::string& message) {
  Token t;
  t.kind = TokenKind::Error;
  t.pos = {s.source, static_cast<uint32_t>(start)};
  t.text = message;
  return t;
}

// A token kind after which '-' is a binary operator rather than the sign of a number.
static bool endsOperand(TokenKind k) {
  // With a before it, -1 is the operator and then 1; after a keyword, an operator or an opening
  // bracket it is the literal -1. The initial End also lets a text begin with a negative number.
  switch (k) {
    case TokenKind::Identifier: case TokenKind::Number: case TokenKind::Character:
    case TokenKind::String: case TokenKind::Symbol: case TokenKind::RightParen:
    case TokenKind::RightBracket: case TokenKind::RightBrace:
      return true;
    default:
      return false;
  }
}

// The 99 exceeds every radix, so a single comparison rejects non-digits. Only capitals count as
// digits, which keeps e free for the exponent: 16r1e2 is 1 * 16 * 16 = 256, while 16r1E is 30.
static int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// number := [-] digits [r radixDigits] [. digits] [e [-] digits]
static Token scanNumber(Scanner& s, size_t start, bool negative) {
  const std::string& t = s.source->text;
  size_t i = s.at;
  BigInteger value;
  size_t digitsStart = i;
  while (isDigit(peekAt(s, i))) bigMultiplyAdd(value, 10, static_cast<uint32_t>(t[i++] - '0'));
  uint32_t radix = 10;
  if (peekAt(s, i) == 'r') {
    int64_t r;
    // The fit test comes first because r is meaningful only when the digits before the r fit in 64
    // bits.
    if (!bigFitsInt64(value, r) || r < 2 || r > 36) return errorToken(s, start, "radix must be 2 to 36");
    radix = static_cast<uint32_t>(r);
    size_t j = i + 1;
    bool negAfterRadix = false;
    if (peekAt(s, j) == '-') {  // 16r-FF
      negAfterRadix = true;
      j++;
    }
    if (digitValue(peekAt(s, j)) >= static_cast<int>(radix))
      return errorToken(s, j, "digit expected after radix");
    // The digits read so far were the radix, so the value starts again from zero.
    value = BigInteger();
    while (digitValue(peekAt(s, j)) < static_cast<int>(radix))
      bigMultiplyAdd(value, radix, static_cast<uint32_t>(digitValue(t[j++])));
    i = j;
    // Toggling lets two signs cancel: -16r-FF is 255.
    if (negAfterRadix) negative = !negative;
  }
  (void)digitsStart;
  Token tok;
  tok.kind = TokenKind::Number;
  tok.pos = {s.source, static_cast<uint32_t>(start)};
  bool isFloat = false;
  std::string decimalText = bigToString(value);
  // A period counts as a fraction point only when a digit of the radix follows; otherwise it is
  // left to end the statement, as in "x := 3. y".
  if (peekAt(s, i) == '.' && digitValue(peekAt(s, i + 1)) < static_cast<int>(radix)) {
    if (radix != 10) return errorToken(s, i, "only decimal numbers may have a fraction part");
    isFloat = true;
    decimalText += '.';
    i++;
    while (isDigit(peekAt(s, i))) decimalText += t[i++];
  }
  int64_t exponent = 0;
  bool hasExponent = false;
  // Without digits after it, the e is not consumed and starts the next token.
  if (peekAt(s, i) == 'e' &&
      (isDigit(peekAt(s, i + 1)) || (peekAt(s, i + 1) == '-' && isDigit(peekAt(s, i + 2))))) {
    size_t j = i + 1;
    bool negExp = false;
    if (t[j] == '-') {
      negExp = true;
      j++;
    }
    while (isDigit(peekAt(s, j))) {
      exponent = exponent * 10 + (t[j++] - '0');
      // Testing after each digit keeps the exponent from overflowing and bounds the multiplication
      // loop below to 100000 rounds.
      if (exponent > 100000) return errorToken(s, i, "exponent too large");
    }
    if (negExp) exponent = -exponent;
    hasExponent = true;
    i = j;
  }
  if (isLetter(peekAt(s, i)) && !(peekAt(s, i) == 'e' || peekAt(s, i) == 'r'))
    return errorToken(s, i, "malformed number");
  s.at = i;
  // A negative exponent makes a Float even without a fraction: 5e-1 is 0.5.
  if (isFloat || (hasExponent && exponent < 0)) {
    if (radix != 10) return errorToken(s, start, "only decimal numbers may have a negative exponent");
    if (hasExponent) decimalText += "e" + std::to_string(exponent);
    tok.literal.kind = LiteralKind::Float;
    tok.literal.floatValue = std::strtod(decimalText.c_str(), nullptr);
    // The decimal text carries no sign, so it is applied here; -0.0 thus stays a negative zero.
    if (negative) tok.literal.floatValue = -tok.literal.floatValue;
    return tok;
  }
  // An integer with an exponent stays an integer: 1e3 = 1000, 2r1e4 = 16.
  for (int64_t k = 0; k < exponent; k++) bigMultiplyAdd(value, radix, 0);
  // Integer zero is never marked negative, so -0 equals 0.
  value.negative = negative && !bigIsZero(value);
  tok.literal.kind = LiteralKind::Integer;
  tok.literal.integer = value;
  return tok;
}

static Token scanToken(Scanner& s) {
  const std::string& t = s.source->text;
  for (;;) {  // white space and comments
    while (s.at < t.size() && std::isspace(static_cast<unsigned char>(t[s.at]))) s.at++;
    if (s.at < t.size() && t[s.at] == '"') {
      size_t start = s.at++;
      while (s.at < t.size() && t[s.at] != '"') s.at++;
      // The error points at the opening quote, since the scan has run to the end of the text by
      // then.
      if (s.at >= t.size()) return errorToken(s, start, "unterminated comment");
      s.at++;
      continue;
    }
    break;
  }
  Token tok;
  size_t start = s.at;
  tok.pos = {s.source, static_cast<uint32_t>(start)};
  if (s.at >= t.size()) return tok;  // End
  char c = t[s.at];
  if (isLetter(c)) {
    // Only a lone underscore assigns: "x _ 3" is an assignment, but x_3 and _x are identifiers.
    if (c == '_' && !isLetter(peekAt(s, s.at + 1)) && !isDigit(peekAt(s, s.at + 1))) {
      s.at++;
      tok.kind = TokenKind::Assign;  // the old left-arrow assignment
      return tok;
    }
    while (isLetter(peekAt(s, s.at)) || isDigit(peekAt(s, s.at))) s.at++;
    tok.text = t.substr(start, s.at - start);
    // The colon of := must stay behind, so that "a:=1" gives a, := and 1 rather than the keyword
    // a:.
    if (peekAt(s, s.at) == ':' && peekAt(s, s.at + 1) != '=') {
      s.at++;
      tok.text += ':';
      tok.kind = TokenKind::Keyword;
    } else {
      tok.kind = TokenKind::Identifier;
    }
    return tok;
  }
  if (isDigit(c)) return scanNumber(s, start, false);
  // start still points at the minus, so the token's position includes the sign.
  if (c == '-' && isDigit(peekAt(s, s.at + 1)) && !endsOperand(s.previous)) {
    s.at++;
    return scanNumber(s, start, true);
  }
  if (c == '$') {
    if (s.at + 1 >= t.size()) return errorToken(s, start, "character expected after $");
    tok.kind = TokenKind::Character;
    tok.literal.kind = LiteralKind::Character;
    // Whatever byte follows is taken, even a space or a quote, so $' does not open a string. The
    // cast keeps bytes above 127 from turning into huge codes.
    tok.literal.character = static_cast<unsigned char>(t[s.at + 1]);
    s.at += 2;
    return tok;
  }
  if (c == '\'') {
    std::string value;
    s.at++;
    for (;;) {
      if (s.at >= t.size()) return errorToken(s, start, "unterminated string");
      if (t[s.at] == '\'') {
        // A doubled quote stands for one quote inside the string: 'it''s' holds it's.
        if (peekAt(s, s.at + 1) == '\'') {
          value += '\'';
          s.at += 2;
          continue;
        }
        s.at++;
        break;
      }
      value += t[s.at++];
    }
    tok.kind = TokenKind::String;
    tok.text = value;
    return tok;
  }
  if (c == '#') {
    char d = peekAt(s, s.at + 1);
    if (d == '(') {
      s.at += 2;
      tok.kind = TokenKind::LiteralArray;
      return tok;
    }
    if (d == '[') {
      s.at += 2;
      tok.kind = TokenKind::ByteArray;
      return tok;
    }
    if (d == '\'') {
      s.at++;
      // Stepping over the # lets the string branch do the work. Calling scanToken rather than
      // nextToken leaves previous alone, and tok keeps the position of the #.
      Token str = scanToken(s);
      if (str.kind != TokenKind::String) return str;
      tok.kind = TokenKind::Symbol;
      tok.text = str.text;
      return tok;
    }
    if (isLetter(d)) {  // #foo #foo: #at:put: #Foo.bar is not supported
      size_t i = s.at + 1;
      for (;;) {
        while (isLetter(peekAt(s, i)) || isDigit(peekAt(s, i))) i++;
        if (peekAt(s, i) == ':') {
          i++;
          // Another part is read only if a letter follows the colon: #at:put: is one symbol, while
          // #at:1 ends after the colon.
          if (isLetter(peekAt(s, i))) continue;
        }
        break;
      }
      tok.kind = TokenKind::Symbol;
      tok.text = t.substr(s.at + 1, i - s.at - 1);
      s.at = i;
      return tok;
    }
    if (isBinaryCharacter(d)) {
      size_t i = s.at + 1;
      while (isBinaryCharacter(peekAt(s, i))) i++;
      tok.kind = TokenKind::Symbol;
      tok.text = t.substr(s.at + 1, i - s.at - 1);
      s.at = i;
      return tok;
    }
    return errorToken(s, start, "symbol expected after #");
  }
  // This has to come before the single-character switch, which would take the colon alone.
  if (c == ':' && peekAt(s, s.at + 1) == '=') {
    s.at += 2;
    tok.kind = TokenKind::Assign;
    return tok;
  }
  if (isBinaryCharacter(c)) {
    // The first character is accepted unconditionally, so the minus of x-1 becomes an operator
    // here once the sign test above has turned it down.
    size_t i = s.at + 1;
    // a '-' right before a digit is the sign of the next literal: 3@-4, x>-1
    while (isBinaryCharacter(peekAt(s, i)) && !(peekAt(s, i) == '-' && isDigit(peekAt(s, i + 1)))) i++;
    tok.kind = TokenKind::Binary;
    tok.text = t.substr(start, i - start);
    s.at = i;
    return tok;
  }
  // Advancing before the switch means even an unexpected character is consumed.
  s.at++;
  switch (c) {
    case '^': tok.kind = TokenKind::Caret; return tok;
    case '.': tok.kind = TokenKind::Period; return tok;
    case ';': tok.kind = TokenKind::Semicolon; return tok;
    case ':': tok.kind = TokenKind::Colon; return tok;
    case '(': tok.kind = TokenKind::LeftParen; return tok;
    case ')': tok.kind = TokenKind::RightParen; return tok;
    case '[': tok.kind = TokenKind::LeftBracket; return tok;
    case ']': tok.kind = TokenKind::RightBracket; return tok;
    case '{': tok.kind = TokenKind::LeftBrace; return tok;
    case '}': tok.kind = TokenKind::RightBrace; return tok;
    default: break;
  }
  return errorToken(s, start, std::string("unexpected character '") + c + "'");
}

Token nextToken(Scanner& s) {
  Token t = scanToken(s);
  s.previous = t.kind;
  return t;
}

}  // namespace ib
