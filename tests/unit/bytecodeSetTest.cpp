// The one decoding of the bytecode set: the forms whose length or operand is easy to get wrong
// (the extension's skipped sub-bytes, the double-extended forms, jump offsets at their limits,
// instructions cut short by the end of the method) and where a block body starts.
#include <gtest/gtest.h>
#include <vector>
#include "bytecodeSet.h"

using namespace bytecodes;

namespace {

struct DecodeCase {
  std::vector<uint8_t> bytes;
  uint32_t length;  // 0: runs past the end
  Action action;
  Operand operand;
  uint32_t index, arguments;
  int32_t jump;
};

const DecodeCase decodeCases[] = {
    {{0x0F}, 1, Action::push, Operand::receiverVariable, 15, 0, 0},
    {{71}, 1, Action::push, Operand::literalVariable, 7, 0, 0},
    {{103}, 1, Action::popAndStore, Operand::receiverVariable, 7, 0, 0},
    {{112}, 1, Action::push, Operand::receiver, 0, 0, 0},
    {{116}, 1, Action::push, Operand::constant, 4, 0, 0},
    {{121}, 1, Action::methodReturn, Operand::constant, 1, 0, 0},
    {{124}, 1, Action::methodReturn, Operand::none, 0, 0, 0},
    {{126, 5, 9, 1}, 4, Action::testTop, Operand::none, 1, 0, 0},  // 5 and 9 mean nothing: skipped
    {{126, 128, 127, 255}, 4, Action::jump, Operand::none, 128, 0, -1},
    {{126, 128, 0, 0}, 4, Action::jump, Operand::none, 128, 0, -32768},
    {{126, 129, 0x81, 2}, 4, Action::jumpIfTrue, Operand::none, 129, 0, 258},
    {{126, 130, 0, 7}, 4, Action::jumpIfFalse, Operand::none, 130, 0, 7},
    {{127}, 1, Action::fatal, Operand::none, 0, 0, 0},
    {{128, 0xC0 | 5}, 2, Action::push, Operand::literalVariable, 5, 0, 0},
    {{129, 0x40 | 63}, 2, Action::store, Operand::temporary, 63, 0, 0},
    {{129, 0x80 | 5}, 2, Action::fatal, Operand::literal, 5, 0, 0},
    {{130, 3}, 2, Action::popAndStore, Operand::receiverVariable, 3, 0, 0},
    {{131, (7 << 5) | 31}, 2, Action::send, Operand::literal, 31, 7, 0},
    {{132, (1 << 5) | 3, 9}, 3, Action::superSend, Operand::literal, 9, 3, 0},
    {{132, 2 << 5, 70}, 3, Action::push, Operand::receiverVariable, 70, 0, 0},
    {{132, 6 << 5, 200}, 3, Action::popAndStore, Operand::receiverVariable, 200, 0, 0},
    {{132, 7 << 5, 4}, 3, Action::store, Operand::literalVariable, 4, 0, 0},
    {{133, (2 << 5) | 4}, 2, Action::superSend, Operand::literal, 4, 2, 0},
    {{134, (3 << 6) | 63}, 2, Action::send, Operand::literal, 63, 3, 0},
    {{139}, 1, Action::push, Operand::temporary, 1, 0, 0},
    {{144}, 1, Action::jump, Operand::none, 0, 0, 1},
    {{159}, 1, Action::jumpIfFalse, Operand::none, 7, 0, 8},
    {{160, 0}, 2, Action::jump, Operand::none, 0, 0, -1024},
    {{167, 255}, 2, Action::jump, Operand::none, 7, 0, 1023},
    {{168, 5}, 2, Action::jumpIfTrue, Operand::none, 0, 0, 5},
    {{175, 1}, 2, Action::jumpIfFalse, Operand::none, 3, 0, 769},
    {{193}, 1, Action::send, Operand::none, 17, 2, 0},
    {{200}, 1, Action::send, Operand::none, 24, 1, 0},
    {{255}, 1, Action::send, Operand::literal, 15, 2, 0},
    // cut short by the end of the bytecodes
    {{128}, 0, Action::push, Operand::none, 0, 0, 0},
    {{132, 0}, 0, Action::push, Operand::none, 0, 0, 0},
    {{126, 5}, 0, Action::push, Operand::none, 0, 0, 0},
    {{126, 128, 0}, 0, Action::push, Operand::none, 0, 0, 0},
};

TEST(BytecodeSet, DecodesEachFormOnce) {
  for (const DecodeCase& c : decodeCases) {
    Instruction in{};
    bool decoded = decodeInstruction(c.bytes.data(), c.bytes.size(), 0, in);
    std::string what = "bytes starting " + std::to_string(c.bytes[0]);
    ASSERT_EQ(decoded, c.length != 0) << what;
    if (!decoded) continue;
    EXPECT_EQ(in.length, c.length) << what;
    EXPECT_EQ(in.action, c.action) << what;
    EXPECT_EQ(in.operand, c.operand) << what;
    EXPECT_EQ(in.special >= 0 ? static_cast<uint32_t>(in.special) : in.index, c.index) << what;
    EXPECT_EQ(in.arguments, c.arguments) << what;
    EXPECT_EQ(in.jump, c.jump) << what;
  }
}

// Every byte decodes when enough bytes follow, to a length its row allows, and the stack effect
// of a send is its receiver and arguments in, one answer out.
TEST(BytecodeSet, EveryByteDecodes) {
  for (int b = 0; b < 256; b++) {
    uint8_t bytes[] = {static_cast<uint8_t>(b), 1, 1, 1};
    Instruction in{};
    ASSERT_TRUE(decodeInstruction(bytes, sizeof bytes, 0, in)) << b;
    EXPECT_EQ(rangeOf(static_cast<uint8_t>(b)).length == 0 ? 2u : rangeOf(static_cast<uint8_t>(b)).length, in.length) << b;
    if (in.action == Action::send) EXPECT_EQ(stackPops(in), in.arguments + 1) << b;
  }
}

TEST(BytecodeSet, BlockBodiesStartAfterTheCreationAndItsForwardJump) {
  struct Case { std::vector<uint8_t> bytes; size_t body; } const cases[] = {
      {{200, 164, 2, 16, 125}, 3},
      {{200, 126, 128, 128, 2, 16, 125}, 5},
      {{200, 126, 128, 127, 0}, 0},  // backward
      {{200, 160, 0}, 0},            // backward
      {{200, 144, 125}, 0},          // a one-byte jump: not the form a creation is followed by
      {{200, 126, 5, 128, 128, 0}, 0},  // a skipped sub-byte makes it five bytes
      {{200, 135}, 0},
      {{200}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(blockBodyStart(c.bytes.data(), c.bytes.size(), 0), c.body) << c.bytes.size();
}

}  // namespace
