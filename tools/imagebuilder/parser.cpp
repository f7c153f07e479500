/*
 * Turns a token stream into a syntax tree by recursive descent, with one function for each level
 * of the grammar. Control runs from statements down through expressions, cascades and messages to
 * primaries, which lead back to statements for blocks and brace arrays. The functions share one
 * Parser: each is entered with p.token on the first token it has to judge and, on success, leaves
 * it on the first token it did not use. A failure is returned straight up through the callers, so
 * a partly built tree is dropped on the way.
 */
#include "parser.h"

namespace ib {

namespace {

// The cursor over the tokens. advance() uses up a token fetched by peek() before it asks the
// scanner for another, so none is lost or read twice. The constructor loads the first token, so
// `token` is ready at once.
struct Parser {
  Scanner scanner;
  Token token;   // the current token
  Token ahead;   // one token of look-ahead, valid when haveAhead
  bool haveAhead = false;
  explicit Parser(const SourceText* s) : scanner(s) { advance(); }

  void advance() {
    if (haveAhead) {
      token = ahead;
      haveAhead = false;
    } else {
      token = nextToken(scanner);
    }
  }
  // Leaves `token` alone, and repeated calls give the same token until advance() takes it. The
  // result refers to the field itself, so use it before a later peek() overwrites it.
  const Token& peek() {
    if (!haveAhead) {
      ahead = nextToken(scanner);
      haveAhead = true;
    }
    return ahead;
  }
  // When the scanner has delivered an Error token, its own text is reported in place of `message`:
  // the parser's "expected" wording would hide the real cause.
  bool error(const std::string& message) {
    if (token.kind == TokenKind::Error) return fail(token.pos, token.text);
    return fail(token.pos, message);
  }
  bool isBinary(const char* text) const { return token.kind == TokenKind::Binary && token.text == text; }
};

NodePtr makeNode(NodeKind k, SourcePos p) { return NodePtr(new Node(k, p)); }

// Declared ahead because the grammar is circular: parentheses inside a primary hold an expression,
// and blocks and braces hold statements.
bool parseExpression(Parser& p, NodePtr& out);
bool parseStatements(Parser& p, std::vector<NodePtr>& statements, TokenKind closer);

// | a b c |   (an empty "||" is accepted too)
bool parseTemporaries(Parser& p, std::vector<std::string>& names, std::vector<SourcePos>& positions) {
  if (p.isBinary("||")) {
    p.advance();
    return true;
  }
  if (!p.isBinary("|")) return true;
  p.advance();
  while (p.token.kind == TokenKind::Identifier) {
    // Only the names already in this list are compared. A clash with an argument or an outer scope
    // is not looked for here.
    for (const std::string& n : names)
      if (n == p.token.text) return fail(p.token.pos, "temporary '" + n + "' declared twice");
    names.push_back(p.token.text);
    positions.push_back(p.token.pos);
    p.advance();
  }
  if (!p.isBinary("|")) return p.error("'|' expected to end the temporaries");
  p.advance();
  return true;
}

bool parseLiteralArrayBody(Parser& p, Literal& array);

// The opening bracket has been consumed by the caller. The first token that is not a number ends
// the elements and has to be the closing bracket, which is consumed here.
bool parseByteArrayBody(Parser& p, Literal& bytes) {
  bytes.kind = LiteralKind::ByteArray;
  while (p.token.kind == TokenKind::Number) {
    int64_t v;
    // The order of the tests matters: v has a value to compare only after the kind is known to be
    // Integer and bigFitsInt64 has filled it in.
    if (p.token.literal.kind != LiteralKind::Integer || !bigFitsInt64(p.token.literal.integer, v) || v < 0 ||
        v > 255)
      return p.error("byte array elements must be integers 0 to 255");
    bytes.bytes.push_back(static_cast<uint8_t>(v));
    p.advance();
  }
  if (p.token.kind != TokenKind::RightBracket) return p.error("']' expected to end the byte array");
  p.advance();
  return true;
}

// The elements of #( ... ): literals, nested ( ) arrays, and bare words, keywords and binary
// selectors read as symbols (true false nil are the constants).
bool parseLiteralArrayBody(Parser& p, Literal& array) {
  array.kind = LiteralKind::Array;
  for (;;) {
    // A fresh literal for each round, so text or elements of the previous one cannot leak into the
    // next.
    Literal e;
    switch (p.token.kind) {
      case TokenKind::RightParen:
        p.advance();
        return true;
      case TokenKind::Number:
      case TokenKind::Character:
        e = p.token.literal;
        p.advance();
        break;
      case TokenKind::String:
        e.kind = LiteralKind::String;
        e.text = p.token.text;
        p.advance();
        break;
      case TokenKind::Symbol:
        e.kind = LiteralKind::Symbol;
        e.text = p.token.text;
        p.advance();
        break;
      case TokenKind::Identifier:
        if (p.token.text == "true") e.kind = LiteralKind::True;
        else if (p.token.text == "false") e.kind = LiteralKind::False;
        else if (p.token.text == "nil") e.kind = LiteralKind::Nil;
        else {
          e.kind = LiteralKind::Symbol;
          e.text = p.token.text;
        }
        p.advance();
        break;
      case TokenKind::Keyword: {  // at:put: written as consecutive keywords without spaces
        e.kind = LiteralKind::Symbol;
        e.text = p.token.text;
        // `end` is the offset just past the keyword, so only touching keywords join. With at: at
        // offset 10, end is 13; put: at 13 extends the symbol to at:put: and end to 17, while put:
        // at 14 starts a symbol of its own.
        uint32_t end = p.token.pos.offset + static_cast<uint32_t>(p.token.text.size());
        p.advance();
        while (p.token.kind == TokenKind::Keyword && p.token.pos.offset == end) {
          e.text += p.token.text;
          end += static_cast<uint32_t>(p.token.text.size());
          p.advance();
        }
        break;
      }
      case TokenKind::Binary: {
        // Inside a literal array a minus right before a number is its sign, whatever precedes it.
        uint32_t end = p.token.pos.offset + static_cast<uint32_t>(p.token.text.size());
        // The number must touch the minus: -3 is one element, but - 3 is the symbol - followed by
        // the number 3. Peeking keeps the minus as the current token in case it turns out to be a
        // symbol.
        if (p.token.text == "-" && p.peek().kind == TokenKind::Number && p.peek().pos.offset == end) {
          p.advance();
          e = p.token.literal;
          // The sign is flipped, not just set. Integer zero is kept free of the negative flag, so
          // zero has one form only.
          if (e.kind == LiteralKind::Float) e.floatValue = -e.floatValue;
          else e.integer.negative = !bigIsZero(e.integer) && !e.integer.negative;
          p.advance();
          break;
        }
        e.kind = LiteralKind::Symbol;
        e.text = p.token.text;
        p.advance();
        break;
      }
      case TokenKind::LeftParen:
      case TokenKind::LiteralArray:
        // The body parser expects to start at the first element, so the opening token is consumed
        // here. Nesting is handled by recursion, with `e` as the inner array.
        p.advance();
        if (!parseLiteralArrayBody(p, e)) return false;
        break;
      case TokenKind::LeftBracket:
      case TokenKind::ByteArray:
        p.advance();
        if (!parseByteArrayBody(p, e)) return false;
        break;
      case TokenKind::LeftBrace:
      case TokenKind::RightBrace:
      case TokenKind::Caret:
      case TokenKind::Assign:
      case TokenKind::Semicolon:
      case TokenKind::Period:
      case TokenKind::Colon:
        return p.error("not a literal inside a literal array");
      case TokenKind::End:
        return p.error("')' expected to end the literal array");
      default:
        return p.error("unexpected token in literal array");
    }
    // Reached only by the cases that filled in `e`; the closing parenthesis and the errors have
    // returned from inside the switch.
    array.elements.push_back(std::move(e));
  }
}

bool parseBlock(Parser& p, NodePtr& out) {
  NodePtr block = makeNode(NodeKind::Block, p.token.pos);
  p.advance();  // [
  if (p.token.kind == TokenKind::Colon) {
    while (p.token.kind == TokenKind::Colon) {
      p.advance();
      if (p.token.kind != TokenKind::Identifier) return p.error("block argument name expected after ':'");
      for (const std::string& n : block->blockArguments)
        if (n == p.token.text) return fail(p.token.pos, "block argument '" + n + "' declared twice");
      block->blockArguments.push_back(p.token.text);
      block->blockArgumentPositions.push_back(p.token.pos);
      p.advance();
    }
    if (p.isBinary("||")) {  // [:x || t | ...]: the end of the arguments and the start of temporaries
      // The first bar is consumed by rewriting the token in place: "||" at offset 20 becomes "|"
      // at 21. There is no advance(), because parseTemporaries must still see the second bar as
      // its opening one.
      p.token.text = "|";
      p.token.pos.offset += 1;
    } else if (p.isBinary("|")) {
      p.advance();
    } else if (p.token.kind != TokenKind::RightBracket) {
      // A closing bracket needs no bar before it, so [:x] is accepted as a block with one argument
      // and no statements.
      return p.error("'|' expected after the block arguments");
    }
  }
  if (!parseTemporaries(p, block->blockTemporaries, block->blockTemporaryPositions)) return false;
  if (!parseStatements(p, block->statements, TokenKind::RightBracket)) return false;
  // parseStatements also stops at the end of the source and never consumes the closer, so an
  // unclosed block is caught here.
  if (p.token.kind != TokenKind::RightBracket) return p.error("']' expected to end the block");
  p.advance();
  out = std::move(block);
  return true;
}

// Parses one operand with no messages applied. `out` is set only on success, apart from the nested
// calls that fill it directly.
bool parsePrimary(Parser& p, NodePtr& out) {
  switch (p.token.kind) {
    case TokenKind::Identifier: {
      NodePtr n = makeNode(NodeKind::Variable, p.token.pos);
      n->name = p.token.text;
      p.advance();
      out = std::move(n);
      return true;
    }
    case TokenKind::Number:
    case TokenKind::Character: {
      NodePtr n = makeNode(NodeKind::Literal, p.token.pos);
      n->literal = p.token.literal;
      p.advance();
      out = std::move(n);
      return true;
    }
    case TokenKind::String:
    case TokenKind::Symbol: {
      NodePtr n = makeNode(NodeKind::Literal, p.token.pos);
      // String and Symbol tokens carry their value in `text`, so the literal is put together here;
      // numbers and characters arrive with a finished literal.
      n->literal.kind = p.token.kind == TokenKind::String ? LiteralKind::String : LiteralKind::Symbol;
      n->literal.text = p.token.text;
      p.advance();
      out = std::move(n);
      return true;
    }
    case TokenKind::LiteralArray: {
      NodePtr n = makeNode(NodeKind::Literal, p.token.pos);
      p.advance();
      if (!parseLiteralArrayBody(p, n->literal)) return false;
      out = std::move(n);
      return true;
    }
    case TokenKind::ByteArray: {
      NodePtr n = makeNode(NodeKind::Literal, p.token.pos);
      p.advance();
      if (!parseByteArrayBody(p, n->literal)) return false;
      out = std::move(n);
      return true;
    }
    case TokenKind::LeftBracket:
      return parseBlock(p, out);
    case TokenKind::LeftParen: {
      p.advance();
      // Parentheses get no node of their own: the inner expression becomes the primary, and the
      // grouping lives on in the shape of the tree.
      if (!parseExpression(p, out)) return false;
      if (p.token.kind != TokenKind::RightParen) return p.error("')' expected");
      p.advance();
      return true;
    }
    case TokenKind::LeftBrace: {
      NodePtr n = makeNode(NodeKind::Brace, p.token.pos);
      p.advance();
      // Elements are separated by periods like statements, so the statement parser is reused. It
      // would also let ^ through, which the loop below then refuses.
      if (!parseStatements(p, n->arguments, TokenKind::RightBrace)) return false;
      if (p.token.kind != TokenKind::RightBrace) return p.error("'}' expected to end the brace array");
      for (const NodePtr& e : n->arguments)
        if (e->kind == NodeKind::Return) return fail(e->pos, "a return cannot be a brace array element");
      p.advance();
      out = std::move(n);
      return true;
    }
    default:
      return p.error("expression expected");
  }
}

// unary, then binary, then one keyword message, applied to `receiver` (which may be null for
// the parts of a cascade)
bool parseUnaryMessages(Parser& p, NodePtr& receiver) {
  // Each round wraps what was built so far, so the last message ends up outermost: a foo bar is
  // bar sent to the result of foo. When `receiver` starts out null, the innermost send keeps a
  // null receiver.
  while (p.token.kind == TokenKind::Identifier) {
    NodePtr send = makeNode(NodeKind::Send, p.token.pos);
    send->selector = p.token.text;
    send->receiver = std::move(receiver);
    p.advance();
    receiver = std::move(send);
  }
  return true;
}

// Binary messages run left to right without precedence: 2 + 3 * 4 groups as (2 + 3) * 4. The
// argument takes only its own unary messages first. `receiver` is moved into the send before the
// argument is parsed, so after a failure it is gone and the caller must give up.
bool parseBinaryMessages(Parser& p, NodePtr& receiver) {
  while (p.token.kind == TokenKind::Binary) {
    NodePtr send = makeNode(NodeKind::Send, p.token.pos);
    send->selector = p.token.text;
    send->receiver = std::move(receiver);
    p.advance();
    NodePtr arg;
    if (!parsePrimary(p, arg) || !parseUnaryMessages(p, arg)) return false;
    send->arguments.push_back(std::move(arg));
    receiver = std::move(send);
  }
  return true;
}

// Consecutive keywords form a single send: a at: 1 put: 2 gives the selector at:put: with two
// arguments. An argument stops at the next keyword, so a keyword message inside one needs
// parentheses. With no keyword present, `receiver` is left as it was and the result is true.
bool parseKeywordMessage(Parser& p, NodePtr& receiver) {
  if (p.token.kind != TokenKind::Keyword) return true;
  NodePtr send = makeNode(NodeKind::Send, p.token.pos);
  send->receiver = std::move(receiver);
  while (p.token.kind == TokenKind::Keyword) {
    send->selector += p.token.text;
    p.advance();
    NodePtr arg;
    if (!parsePrimary(p, arg) || !parseUnaryMessages(p, arg) || !parseBinaryMessages(p, arg)) return false;
    send->arguments.push_back(std::move(arg));
  }
  receiver = std::move(send);
  return true;
}

// The order of the calls is the precedence, each step taking the tree left by the one before as
// its receiver. In a b + c d: e, the message d: goes to the sum.
bool parseMessages(Parser& p, NodePtr& receiver) {
  return parseUnaryMessages(p, receiver) && parseBinaryMessages(p, receiver) && parseKeywordMessage(p, receiver);
}

void markSuper(Node* n) {
  if (n && n->kind == NodeKind::Send && n->receiver && n->receiver->kind == NodeKind::Variable &&
      n->receiver->name == "super")
    n->superSend = true;
}

// The innermost send of `n` whose receiver is the primary: the first message of a chain.
void markSuperChain(Node* n) {
  // The walk goes from the outermost send inwards. For super foo bar it tests bar, whose receiver
  // is a send, then foo, whose receiver is super, so only foo is marked.
  while (n && n->kind == NodeKind::Send) {
    markSuper(n);
    n = n->receiver.get();
  }
}

bool parseCascadeOrSends(Parser& p, NodePtr& out) {
  NodePtr primary;
  if (!parsePrimary(p, primary)) return false;
  NodePtr expr = std::move(primary);
  if (!parseMessages(p, expr)) return false;
  // This has to happen before a cascade is split off, since the receiver that identifies super is
  // then taken out of the send.
  markSuperChain(expr.get());
  if (p.token.kind != TokenKind::Semicolon) {
    out = std::move(expr);
    return true;
  }
  if (expr->kind != NodeKind::Send) return p.error("a cascade must follow a message");
  // a; b; c: the receiver of the last message of `expr` receives every part
  NodePtr cascade = makeNode(NodeKind::Cascade, expr->pos);
  // Read now, because `expr` is moved into the message list below.
  bool superCascade = expr->superSend;
  // In a foo bar; baz the last send is bar, so its receiver, a foo, becomes the cascade's. It is
  // then held once and both bar and baz go to it.
  cascade->receiver = std::move(expr->receiver);
  expr->receiver = nullptr;
  cascade->messages.push_back(std::move(expr));
  while (p.token.kind == TokenKind::Semicolon) {
    p.advance();
    NodePtr part;  // null receiver
    SourcePos at = p.token.pos;
    if (p.token.kind == TokenKind::Identifier) {
      // With a null `part` the message parsers build a chain without a receiver at its root. Unary
      // messages come first here; a part starting with an operator or keyword goes straight to the
      // parsers below.
      if (!parseUnaryMessages(p, part)) return false;
    } else if (p.token.kind == TokenKind::Binary || p.token.kind == TokenKind::Keyword) {
      // fall through to the binary and keyword parsers
    } else {
      return p.error("message expected after ';'");
    }
    if (!parseBinaryMessages(p, part) || !parseKeywordMessage(p, part)) return false;
    if (!part) return fail(at, "message expected after ';'");
    // Only the first message of each part goes to the cascade receiver; the rest chain on it.
    Node* first = part.get();
    while (first->receiver) first = first->receiver.get();
    // The root has no receiver for markSuper to examine, so the flag is copied from the first
    // message: in super foo; bar both are super sends.
    first->superSend = superCascade;
    cascade->messages.push_back(std::move(part));
  }
  out = std::move(cascade);
  return true;
}

bool parseExpression(Parser& p, NodePtr& out) {
  // An identifier alone may be a variable or the target of an assignment; only the token after it
  // tells which.
  if (p.token.kind == TokenKind::Identifier && p.peek().kind == TokenKind::Assign) {
    NodePtr assign = makeNode(NodeKind::Assign, p.token.pos);
    assign->name = p.token.text;
    p.advance();
    p.advance();
    // The recursion makes assignment group to the right: a := b := 3 stores into b first and then
    // into a.
    if (!parseExpression(p, assign->value)) return false;
    out = std::move(assign);
    return true;
  }
  return parseCascadeOrSends(p, out);
}

// The only place that takes a caret. One inside parentheses or an argument reaches parsePrimary
// instead and is refused as no expression.
bool parseStatement(Parser& p, NodePtr& out) {
  if (p.token.kind == TokenKind::Caret) {
    NodePtr ret = makeNode(NodeKind::Return, p.token.pos);
    p.advance();
    if (!parseExpression(p, ret->value)) return false;
    out = std::move(ret);
    return true;
  }
  return parseExpression(p, out);
}

bool parseStatements(Parser& p, std::vector<NodePtr>& statements, TokenKind closer) {
  // The source end stops the loop as well as `closer`. Neither is consumed; the caller checks
  // which one it got, so a missing bracket is reported there.
  while (p.token.kind != closer && p.token.kind != TokenKind::End) {
    if (p.token.kind == TokenKind::Period) {  // empty statements are tolerated
      p.advance();
      continue;
    }
    NodePtr s;
    if (!parseStatement(p, s)) return false;
    // Noted before `s` is moved into the list, after which it can no longer be examined.
    bool isReturn = s->kind == NodeKind::Return;
    statements.push_back(std::move(s));
    if (p.token.kind == TokenKind::Period) {
      p.advance();
      // Spare periods after a return are skipped, then only the closer or the end may follow: ^1.
      // . passes, ^1. foo does not.
      if (isReturn) {
        while (p.token.kind == TokenKind::Period) p.advance();
        if (p.token.kind != closer && p.token.kind != TokenKind::End)
          return p.error("statement after a return can never run");
      }
      continue;
    }
    if (p.token.kind != closer && p.token.kind != TokenKind::End)
      return p.error(closer == TokenKind::End ? "'.' or end of method expected"
                                              : "'.' or end of block expected");
  }
  return true;
}

// <primitive: 60>  <primitive: 'fn' module: 'mod'>  <primitive: 'fn'>
bool parsePragma(Parser& p, MethodNode& m) {
  SourcePos at = p.token.pos;
  p.advance();  // <
  if (p.token.kind != TokenKind::Keyword || p.token.text != "primitive:")
    return p.error("only <primitive: ...> pragmas are supported");
  // A nonzero number marks a primitive already seen. The range test below refuses 0, which would
  // otherwise look like no primitive at all.
  if (m.primitive) return fail(at, "a method can have one primitive only");
  p.advance();
  if (p.token.kind == TokenKind::Number) {
    int64_t v;
    if (p.token.literal.kind != LiteralKind::Integer || !bigFitsInt64(p.token.literal.integer, v) || v < 1 ||
        v > 1023)
      return p.error("primitive number must be 1 to 1023");
    m.primitive = static_cast<int>(v);
    p.advance();
  } else if (p.token.kind == TokenKind::String) {
    // Named primitives all share number 117; the function name and the optional module are kept
    // separately in the method node.
    m.primitive = 117;
    m.namedPrimitive = true;
    m.primitiveFunction = p.token.text;
    p.advance();
    if (p.token.kind == TokenKind::Keyword && p.token.text == "module:") {
      p.advance();
      if (p.token.kind != TokenKind::String) return p.error("module name string expected");
      m.namedPrimitiveHasModule = true;
      m.primitiveModule = p.token.text;
      p.advance();
    }
  } else {
    return p.error("primitive number or function name expected");
  }
  if (!p.isBinary(">")) return p.error("'>' expected to end the pragma");
  p.advance();
  return true;
}

bool parsePragmas(Parser& p, MethodNode& m) {
  while (p.isBinary("<")) {
    if (!parsePragma(p, m)) return false;
  }
  return true;
}

bool parseBody(Parser& p, MethodNode& m) {
  if (!parsePragmas(p, m)) return false;
  if (!parseTemporaries(p, m.temporaries, m.temporaryPositions)) return false;
  if (!parsePragmas(p, m)) return false;
  if (!parseStatements(p, m.statements, TokenKind::End)) return false;
  if (p.token.kind != TokenKind::End) return p.error("end of method expected");
  return true;
}

// Called once for each part of the pattern that takes an argument, so the names end up in selector
// order.
bool declareArgument(Parser& p, MethodNode& m) {
  if (p.token.kind != TokenKind::Identifier) return p.error("argument name expected");
  for (const std::string& n : m.arguments)
    if (n == p.token.text) return fail(p.token.pos, "argument '" + n + "' declared twice");
  m.arguments.push_back(p.token.text);
  m.argumentPositions.push_back(p.token.pos);
  p.advance();
  return true;
}

}  // namespace

// The kind of the first token decides the pattern: unary, binary or keyword. Selector parts and
// arguments are appended, so `m` should come in empty; for at: i put: v it gets at:put: with i and
// v.
bool parseMethod(const SourceText* source, MethodNode& m) {
  Parser p(source);
  m.pos = p.token.pos;
  switch (p.token.kind) {
    case TokenKind::Identifier:
      m.selector = p.token.text;
      p.advance();
      break;
    case TokenKind::Binary:
      m.selector = p.token.text;
      p.advance();
      if (!declareArgument(p, m)) return false;
      break;
    case TokenKind::Keyword:
      while (p.token.kind == TokenKind::Keyword) {
        m.selector += p.token.text;
        p.advance();
        if (!declareArgument(p, m)) return false;
      }
      break;
    default:
      return p.error("message pattern expected");
  }
  // Only a keyword pattern can get this far over, since a unary one has no argument and a binary
  // one has exactly one.
  if (m.arguments.size() > 15) return fail(m.pos, "a method can have at most 15 arguments");
  return parseBody(p, m);
}

bool parseDoIt(const SourceText* source, MethodNode& m) {
  Parser p(source);
  m.pos = p.token.pos;
  m.selector = "DoIt";
  if (!parseTemporaries(p, m.temporaries, m.temporaryPositions)) return false;
  if (!parseStatements(p, m.statements, TokenKind::End)) return false;
  if (p.token.kind != TokenKind::End) return p.error("end of expression expected");
  return true;
}

}  // namespace ib
