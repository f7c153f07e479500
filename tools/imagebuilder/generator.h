// The code generator's working state and its emitters, shared by codeGenerator.cpp (variables,
// sends, blocks, methods) and inlining.cpp (the messages compiled as jumps).
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "codeGenerator.h"

namespace ib {

typedef std::vector<uint8_t> Code;

enum class VariableKind { Temporary, Argument, InstanceVariable, LiteralVariable, Self, Super, ThisContext, Nil,
                          True, False };
struct Variable {
  VariableKind kind;
  int index = 0;
  Binding* binding = nullptr;
};

struct Generator {
  Program& program;
  ClassInfo* owner;
  bool classSide;
  const ExtraBindings* extra;
  std::vector<std::string> instanceVariables;
  std::vector<std::vector<std::pair<std::string, Variable>>> scopes;  // innermost last
  int temporaryCount = 0;
  // Temporaries are numbered in the order they are allocated, unless `slotOf` (allocation order
  // -> index) says otherwise: a second pass uses it to give loop counters the low indices the
  // fused pushes 138-143 read. `counters` records each counter's allocation order and loop depth.
  std::vector<int> slotOf;
  std::vector<std::pair<int, int>> counters;
  int loopDepth = 0;
  // Stack depth of the code being generated: one frame for the method, one per block body.
  struct Frame {
    int depth = 0, deepest = 0;
  };
  std::vector<Frame> frames;
  int deepestMethodStack = 0, deepestBlockStack = 0;
  std::vector<LiteralRef> literals;
  Generator(Program& p, ClassInfo* o, bool cs, const ExtraBindings* e)
      : program(p), owner(o), classSide(cs), extra(e) {}
};

// ---- stack depth ---------------------------------------------------------------------------
void adjustDepth(Generator& g, int delta);

// ---- emitters (each also accounts for the stack) ------------------------------------------
void emitPushTemporary(Generator& g, Code& c, int index);
void emitPopIntoTemporary(Generator& g, Code& c, int index);
void emitStoreTemporary(Generator& g, Code& c, int index);
void emitPushConstant(Generator& g, Code& c, int value);  // -1 0 1 2 or a literal
void emitPushNil(Generator& g, Code& c);
void emitPushTrue(Generator& g, Code& c);
void emitPushFalse(Generator& g, Code& c);
void emitPop(Generator& g, Code& c);
void emitDup(Generator& g, Code& c);
bool emitSend(Generator& g, Code& c, const std::string& selector, int argumentCount, bool super, SourcePos pos);
// Forward jumps over `distance` bytes; conditional ones pop the condition.
void emitJump(Code& c, int distance);
// `longForm` never takes the one-byte form, which the fused compare-and-branch cannot read.
void emitJumpIfFalse(Generator& g, Code& c, int distance, bool longForm = false);
void emitJumpIfTrue(Generator& g, Code& c, int distance);
int jumpSize(int distance);         // bytes emitJump uses
int jumpIfFalseSize(int distance, bool longForm = false);  // bytes emitJumpIfFalse uses
int jumpIfTrueSize(int distance);
// A backward jump to the start of `loop`, which is the code from the loop head up to here.
void emitLoopJump(Code& loop);
void append(Code& to, const Code& from);

// ---- generation -----------------------------------------------------------------------------
bool generateValue(Generator& g, Node* n, Code& c);  // n null: the value is already on the stack
bool generateEffect(Generator& g, Node* n, Code& c);
// The statements of a block compiled in line: temporaries declared, the value of the last left.
// `arguments` are the temporaries already holding the block's arguments.
bool generateInlinedBlock(Generator& g, Node* block, Code& c, bool forValue, const std::vector<int>& arguments = {});
bool endsWithReturn(const std::vector<NodePtr>& statements);
int allocateTemporary(Generator& g);
int allocateLoopCounter(Generator& g);
void pushScope(Generator& g);
void popScope(Generator& g);
void declare(Generator& g, const std::string& name, Variable v);

// ---- inlining (inlining.cpp) ------------------------------------------------------------------
// Generates send `n` in line when a rule applies; answers false in `handled` otherwise.
bool generateInlined(Generator& g, Node* n, Code& c, bool forValue, bool& handled);
bool isBlockWithArguments(const Node* n, size_t count);

}  // namespace ib
