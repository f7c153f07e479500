// The tree the parser builds and the code generator walks: literal values, the expression nodes
// of a method or a doIt, and the method itself with its pattern, temporaries and primitive.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "bigInteger.h"
#include "diagnostics.h"

namespace ib {

enum class LiteralKind { Nil, True, False, Integer, Float, Character, String, Symbol, Array, ByteArray };

struct Literal {
  LiteralKind kind = LiteralKind::Nil;
  BigInteger integer;
  double floatValue = 0;
  uint32_t character = 0;
  std::string text;               // String and Symbol
  std::vector<Literal> elements;  // Array
  std::vector<uint8_t> bytes;     // ByteArray
};

enum class NodeKind {
  Literal,   // literal
  Variable,  // name (self super thisContext nil true false are variables the generator knows)
  Assign,    // name := value
  Send,      // receiver selector arguments; superSend when the receiver is super
  Cascade,   // receiver, then messages (Send nodes without receiver) all sent to it
  Block,     // [:args | | temps | statements]
  Return,    // ^ value
  Brace,     // {elements}
};

struct Node;
typedef std::unique_ptr<Node> NodePtr;

struct Node {
  NodeKind kind;
  SourcePos pos;
  Literal literal;
  std::string name;       // Variable, Assign target
  std::string selector;   // Send
  NodePtr receiver;       // Send, Cascade
  NodePtr value;          // Assign, Return
  std::vector<NodePtr> arguments;   // Send arguments, Brace elements
  std::vector<NodePtr> messages;    // Cascade parts
  std::vector<std::string> blockArguments, blockTemporaries;
  std::vector<SourcePos> blockArgumentPositions, blockTemporaryPositions;
  std::vector<NodePtr> statements;  // Block
  bool superSend = false;
  explicit Node(NodeKind k, SourcePos p) : kind(k), pos(p) {}
};

// A method chunk or a doIt parsed whole.
struct MethodNode {
  SourcePos pos;
  std::string selector;
  std::vector<std::string> arguments, temporaries;
  std::vector<SourcePos> argumentPositions, temporaryPositions;
  int primitive = 0;
  bool namedPrimitive = false;
  bool namedPrimitiveHasModule = false;
  std::string primitiveModule, primitiveFunction;
  std::vector<NodePtr> statements;
};

}  // namespace ib
