// The bytecode set, written down once. Each row of `bytecodeRanges` is a run of bytes with one
// operation and one length; `decodeInstruction` turns the bytes at a pc into what they do (the
// operand, the stack effect, the jump). The interpreter builds its dispatch table from the rows,
// the image verifier walks every method with the decoder, and the image builder's peephole pass
// and disassembler read instruction lengths and operands from it, so none of them keeps a
// decoding of its own. The interpreter's handlers still decode their own operand bytes inline,
// for speed; the rows say which handler each byte reaches.
//
// Header-only (constexpr): the image builder, which does not link the core, includes it too.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace bytecodes {

enum class Op : uint8_t {
  pushReceiverVariable, pushTemporary, pushLiteralConstant, pushLiteralVariable,
  popIntoReceiverVariable, popIntoTemporary, pushConstant, returnConstant, returnTop, blockReturnTop,
  extension, unknown, extendedPush, extendedStore, extendedPopAndStore, singleExtendedSend,
  doubleExtended, singleExtendedSuper, secondExtendedSend, pop, duplicateTop, pushActiveContext,
  pushTemporaryFused, shortJump, shortJumpIfFalse, longJump, longJumpIfTrue, longJumpIfFalse,
  sendSpecial, sendLiteral,
};

// bytes first..last; the operand of the one-byte forms is the byte minus `first`. A length of 0
// means the length depends on the bytes that follow (126). `arguments` is the send's argument
// count for 208-255.
struct BytecodeRange {
  uint8_t first, last;
  Op op;
  uint8_t length;
  uint8_t arguments;
};

constexpr BytecodeRange bytecodeRanges[] = {
    {0, 15, Op::pushReceiverVariable, 1, 0},
    {16, 31, Op::pushTemporary, 1, 0},
    {32, 63, Op::pushLiteralConstant, 1, 0},
    {64, 95, Op::pushLiteralVariable, 1, 0},
    {96, 103, Op::popIntoReceiverVariable, 1, 0},
    {104, 111, Op::popIntoTemporary, 1, 0},
    {112, 119, Op::pushConstant, 1, 0},       // receiver, true, false, nil, -1, 0, 1, 2
    {120, 123, Op::returnConstant, 1, 0},     // receiver, true, false, nil
    {124, 124, Op::returnTop, 1, 0},
    {125, 125, Op::blockReturnTop, 1, 0},
    {126, 126, Op::extension, 0, 0},          // sub-byte 1-4: 2 bytes; 128-130: 4; others skipped
    {127, 127, Op::unknown, 1, 0},
    {128, 128, Op::extendedPush, 2, 0},       // d: kind d >> 6, index d & 63
    {129, 129, Op::extendedStore, 2, 0},
    {130, 130, Op::extendedPopAndStore, 2, 0},
    {131, 131, Op::singleExtendedSend, 2, 0},  // d: literal d & 31, d >> 5 arguments
    {132, 132, Op::doubleExtended, 3, 0},     // d e: d >> 5 selects the form, e the index
    {133, 133, Op::singleExtendedSuper, 2, 0},
    {134, 134, Op::secondExtendedSend, 2, 0},  // d: literal d & 63, d >> 6 arguments
    {135, 135, Op::pop, 1, 0},
    {136, 136, Op::duplicateTop, 1, 0},
    {137, 137, Op::pushActiveContext, 1, 0},
    {138, 143, Op::pushTemporaryFused, 1, 0},  // runs as push temporary 0-5 (or fused, same effect)
    {144, 151, Op::shortJump, 1, 0},          // forward (b - 144) + 1
    {152, 159, Op::shortJumpIfFalse, 1, 0},
    {160, 167, Op::longJump, 2, 0},           // ((b - 160) - 4) * 256 + next
    {168, 171, Op::longJumpIfTrue, 2, 0},     // (b - 168) * 256 + next
    {172, 175, Op::longJumpIfFalse, 2, 0},
    {176, 207, Op::sendSpecial, 1, 0},        // special selector b - 176
    {208, 223, Op::sendLiteral, 1, 0},
    {224, 239, Op::sendLiteral, 1, 1},
    {240, 255, Op::sendLiteral, 1, 2},
};

// The row of each byte, found once at compile time.
constexpr std::array<uint8_t, 256> rowOfByte = [] {
  std::array<uint8_t, 256> rows{};
  for (size_t r = 0; r < sizeof bytecodeRanges / sizeof bytecodeRanges[0]; r++)
    for (int b = bytecodeRanges[r].first; b <= bytecodeRanges[r].last; b++) rows[static_cast<size_t>(b)] = static_cast<uint8_t>(r);
  return rows;
}();
constexpr const BytecodeRange& rangeOf(uint8_t byte) { return bytecodeRanges[rowOfByte[byte]]; }
constexpr bool rowsCoverEveryByteOnce() {
  int next = 0;
  for (const BytecodeRange& r : bytecodeRanges) {
    if (r.first != next || r.last < r.first) return false;
    next = r.last + 1;
  }
  return next == 256;
}
static_assert(rowsCoverEveryByteOnce(), "the rows of the bytecode set cover 0-255 in order");

// The 32 special selectors of 176-207, in order, with their argument counts: the image holds the
// selectors as special object 23; the argument counts are fixed here, since the stack effect of
// the inline paths depends on them.
struct SpecialSelector {
  const char* selector;
  uint8_t arguments;
};
constexpr std::array<SpecialSelector, 32> specialSelectors = {{
    {"+", 1}, {"-", 1}, {"<", 1}, {">", 1}, {"<=", 1}, {">=", 1}, {"=", 1}, {"~=", 1},
    {"*", 1}, {"/", 1}, {"\\\\", 1}, {"@", 1}, {"bitShift:", 1}, {"//", 1}, {"bitAnd:", 1}, {"bitOr:", 1},
    {"at:", 1}, {"at:put:", 2}, {"size", 0}, {"next", 0}, {"nextPut:", 1}, {"atEnd", 0}, {"==", 1}, {"class", 0},
    {"blockCopy:", 1}, {"value", 0}, {"value:", 1}, {"do:", 1}, {"new", 0}, {"new:", 1}, {"x", 0}, {"y", 0},
}};
constexpr uint8_t firstSpecialSelectorBytecode = 176;
constexpr uint8_t blockCopyBytecode = 200;

// ---- one decoded instruction ---------------------------------------------------------------------

// What an instruction reads or writes.
enum class Operand : uint8_t {
  none, receiverVariable, temporary, literal, literalVariable, constant, receiver, activeContext,
};
// What it does with the stack and the flow.
enum class Action : uint8_t {
  push,          // pushes the operand
  store,         // stores the top into the operand, keeps it
  popAndStore,   // stores the top into the operand, pops it
  pop, duplicate,
  testTop,       // 126 1-4: replaces the top with a Boolean
  send, superSend,  // the selector is literal `index` (or special selector `special`)
  jump, jumpIfTrue, jumpIfFalse,  // conditional ones pop the top
  methodReturn,  // returns the operand (none: the top, popped) from the method
  blockReturn,   // returns the top from the block
  fatal,         // 127, or a store into a literal (129/130 kind 2): the machine stops
};

struct Instruction {
  Op op;
  Action action;
  Operand operand;
  uint32_t length;     // bytes, operands included
  uint32_t index;      // of the receiver variable, temporary, literal or constant
  uint32_t arguments;  // of a send
  int32_t jump;        // offset from the byte after the instruction
  int special;         // the special selector (0-31) of 176-207, else -1
};

// Decode the instruction at pc of bytes[0..size). False when it runs past the end.
constexpr bool decodeInstruction(const uint8_t* bytes, size_t size, size_t pc, Instruction& in) {
  if (pc >= size) return false;
  uint8_t b = bytes[pc];
  const BytecodeRange& row = rangeOf(b);
  uint32_t n = static_cast<uint32_t>(b - row.first);
  in = Instruction{row.op, Action::push, Operand::none, row.length, n, 0, 0, -1};
  if (row.length != 0 && pc + row.length > size) return false;
  uint32_t d = row.length >= 2 ? bytes[pc + 1] : 0, e = row.length >= 3 ? bytes[pc + 2] : 0;
  constexpr Operand kinds[4] = {Operand::receiverVariable, Operand::temporary, Operand::literal,
                                Operand::literalVariable};
  switch (row.op) {
    case Op::pushReceiverVariable: in.operand = Operand::receiverVariable; break;
    case Op::pushTemporary: case Op::pushTemporaryFused: in.operand = Operand::temporary; break;
    case Op::pushLiteralConstant: in.operand = Operand::literal; break;
    case Op::pushLiteralVariable: in.operand = Operand::literalVariable; break;
    case Op::popIntoReceiverVariable: in.action = Action::popAndStore; in.operand = Operand::receiverVariable; break;
    case Op::popIntoTemporary: in.action = Action::popAndStore; in.operand = Operand::temporary; break;
    case Op::pushConstant: in.operand = n == 0 ? Operand::receiver : Operand::constant; break;
    case Op::returnConstant:
      in.action = Action::methodReturn;
      in.operand = n == 0 ? Operand::receiver : Operand::constant;
      break;
    case Op::returnTop: in.action = Action::methodReturn; break;
    case Op::blockReturnTop: in.action = Action::blockReturn; break;
    case Op::extension: {
      // Sub-bytes without a meaning are skipped; the byte after one is read as a new sub-byte.
      size_t k = pc + 1;
      while (k < size && !(bytes[k] >= 1 && bytes[k] <= 4) && !(bytes[k] >= 128 && bytes[k] <= 130)) k++;
      if (k >= size) return false;
      uint8_t sub = bytes[k];
      if (sub <= 4) {
        in.action = Action::testTop;
        in.length = static_cast<uint32_t>(k + 1 - pc);
        in.index = sub;
        break;
      }
      if (k + 2 >= size) return false;
      uint32_t high = bytes[k + 1], low = bytes[k + 2];
      in.length = static_cast<uint32_t>(k + 3 - pc);
      in.index = sub;
      if (sub == 128) {
        in.action = Action::jump;
        in.jump = (static_cast<int32_t>(high) - 128) * 256 + static_cast<int32_t>(low);
      } else {
        in.action = sub == 129 ? Action::jumpIfTrue : Action::jumpIfFalse;
        in.jump = static_cast<int32_t>(((high & 127) << 8) + low);
      }
      break;
    }
    case Op::unknown: in.action = Action::fatal; break;
    case Op::extendedPush:
      in.operand = kinds[d >> 6];
      in.index = d & 63;
      break;
    case Op::extendedStore: case Op::extendedPopAndStore:
      in.action = (d >> 6) == 2 ? Action::fatal : row.op == Op::extendedStore ? Action::store : Action::popAndStore;
      in.operand = kinds[d >> 6];
      in.index = d & 63;
      break;
    case Op::singleExtendedSend: case Op::singleExtendedSuper:
      in.action = row.op == Op::singleExtendedSend ? Action::send : Action::superSend;
      in.operand = Operand::literal;
      in.index = d & 31;
      in.arguments = d >> 5;
      break;
    case Op::secondExtendedSend:
      in.action = Action::send;
      in.operand = Operand::literal;
      in.index = d & 63;
      in.arguments = d >> 6;
      break;
    case Op::doubleExtended: {
      constexpr Action actions[8] = {Action::send, Action::superSend, Action::push, Action::push,
                                     Action::push, Action::store, Action::popAndStore, Action::store};
      constexpr Operand operands[8] = {Operand::literal, Operand::literal, Operand::receiverVariable,
                                       Operand::literal, Operand::literalVariable, Operand::receiverVariable,
                                       Operand::receiverVariable, Operand::literalVariable};
      in.action = actions[d >> 5];
      in.operand = operands[d >> 5];
      in.index = e;
      if ((d >> 5) <= 1) in.arguments = d & 31;
      break;
    }
    case Op::pop: in.action = Action::pop; break;
    case Op::duplicateTop: in.action = Action::duplicate; break;
    case Op::pushActiveContext: in.operand = Operand::activeContext; break;
    case Op::shortJump: in.action = Action::jump; in.jump = static_cast<int32_t>(n) + 1; break;
    case Op::shortJumpIfFalse: in.action = Action::jumpIfFalse; in.jump = static_cast<int32_t>(n & 7) + 1; break;
    case Op::longJump: in.action = Action::jump; in.jump = (static_cast<int32_t>(n) - 4) * 256 + static_cast<int32_t>(d); break;
    case Op::longJumpIfTrue: case Op::longJumpIfFalse:
      in.action = row.op == Op::longJumpIfTrue ? Action::jumpIfTrue : Action::jumpIfFalse;
      in.jump = static_cast<int32_t>(n * 256 + d);
      break;
    case Op::sendSpecial:
      in.action = Action::send;
      in.special = static_cast<int>(n);
      in.arguments = specialSelectors[n].arguments;
      break;
    case Op::sendLiteral:
      in.action = Action::send;
      in.operand = Operand::literal;
      in.index = n & 15;
      in.arguments = row.arguments;
      break;
  }
  return true;
}

// The byte length of the instruction at pc; 0 when it runs past the end.
constexpr uint32_t instructionLength(const uint8_t* bytes, size_t size, size_t pc) {
  Instruction in{};
  return decodeInstruction(bytes, size, pc, in) ? in.length : 0;
}

// Stack slots an instruction takes off before it pushes its result, and the slots it pushes.
constexpr uint32_t stackPops(const Instruction& in) {
  switch (in.action) {
    case Action::push: return 0;
    case Action::store: case Action::popAndStore: case Action::pop: case Action::duplicate:
    case Action::testTop: case Action::jumpIfTrue: case Action::jumpIfFalse: case Action::blockReturn:
      return 1;
    case Action::send: case Action::superSend: return in.arguments + 1;
    case Action::methodReturn: return in.operand == Operand::none ? 1 : 0;
    case Action::jump: case Action::fatal: return 0;
  }
  return 0;
}
constexpr uint32_t stackPushes(const Instruction& in) {
  switch (in.action) {
    case Action::push: case Action::store: case Action::testTop: case Action::send: case Action::superSend:
      return 1;
    case Action::duplicate: return 2;
    default: return 0;
  }
}
// Whether execution may go on with the next instruction (not a return, an unconditional jump
// or a stop).
constexpr bool fallsThrough(const Instruction& in) {
  return in.action != Action::jump && in.action != Action::methodReturn && in.action != Action::blockReturn &&
         in.action != Action::fatal;
}

// The first byte of the block body that a block creation (200) at pc starts: the byte after the
// jump over the body that follows it, a two-byte jump or 126 128 h l. 0 when no such jump
// follows, so there is no body the code could mean.
constexpr size_t blockBodyStart(const uint8_t* bytes, size_t size, size_t pc) {
  Instruction jump{};
  if (!decodeInstruction(bytes, size, pc + 1, jump) || jump.action != Action::jump || jump.jump < 0) return 0;
  bool extended = bytes[pc + 1] == 126 && bytes[pc + 2] == 128;
  if (jump.length != (extended ? 4u : 2u)) return 0;
  return pc + 1 + jump.length;
}

}  // namespace bytecodes
