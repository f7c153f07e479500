// The messages the compiler turns into jumps instead of sends, when their block arguments are
// literal blocks: conditionals, and:/or:, the nil tests, and the loops. One rule per selector,
// all in the table at the end. Every rule has a value form (the result stays on the stack) and
// an effect form (nothing is left).
#include <cstring>
#include "generator.h"

namespace ib {

bool isBlockWithArguments(const Node* n, size_t count) {
  return n && n->kind == NodeKind::Block && n->blockArguments.size() == count;
}

static bool isBlockWithAtMostOneArgument(const Node* n) {
  return n && n->kind == NodeKind::Block && n->blockArguments.size() <= 1;
}

static Node* argument(Node* send, size_t i) { return send->arguments[i].get(); }

// Both branches start at the same depth and leave one value (or none, for effect).
static bool generateBranch(Generator& g, Node* block, Code& c, bool forValue, int depthAtStart) {
  g.frames.back().depth = depthAtStart;
  return generateInlinedBlock(g, block, c, forValue);
}

// cond ifTrue: [t] ifFalse: [f]   ->  cond; jumpFalse L1; t; jump L2; L1: f; L2:
// A missing branch stands for nil (value) or for nothing (effect).
static bool generateConditional(Generator& g, Node* send, Code& c, bool forValue, Node* whenTrue, Node* whenFalse) {
  if (!generateValue(g, send->receiver.get(), c)) return false;
  int depth = g.frames.back().depth - 1;  // after the jump pops the condition
  Code t, f;
  if (whenTrue) {
    if (!generateBranch(g, whenTrue, t, forValue, depth)) return false;
  } else {
    g.frames.back().depth = depth;
    if (forValue) emitPushNil(g, t);
  }
  if (whenFalse) {
    if (!generateBranch(g, whenFalse, f, forValue, depth)) return false;
  } else {
    g.frames.back().depth = depth;
    if (forValue) emitPushNil(g, f);
  }
  g.frames.back().depth = depth + (forValue ? 1 : 0);
  if (f.empty()) {  // effect form of ifTrue:
    emitJumpIfFalse(g, c, static_cast<int>(t.size()));
    adjustDepth(g, 1);  // the jump's pop was already counted in `depth`
    append(c, t);
    return true;
  }
  if (t.empty()) {  // effect form of ifFalse:
    emitJumpIfTrue(g, c, static_cast<int>(f.size()));
    adjustDepth(g, 1);
    append(c, f);
    return true;
  }
  emitJump(t, static_cast<int>(f.size()));
  emitJumpIfFalse(g, c, static_cast<int>(t.size()));
  adjustDepth(g, 1);
  append(c, t);
  append(c, f);
  return true;
}

static bool ifTrue(Generator& g, Node* s, Code& c, bool v) { return generateConditional(g, s, c, v, argument(s, 0), nullptr); }
static bool ifFalse(Generator& g, Node* s, Code& c, bool v) { return generateConditional(g, s, c, v, nullptr, argument(s, 0)); }
static bool ifTrueIfFalse(Generator& g, Node* s, Code& c, bool v) {
  return generateConditional(g, s, c, v, argument(s, 0), argument(s, 1));
}
static bool ifFalseIfTrue(Generator& g, Node* s, Code& c, bool v) {
  return generateConditional(g, s, c, v, argument(s, 1), argument(s, 0));
}

// a and: [b]  ->  a; jumpFalse L1; b; jump L2; L1: push false; L2:
// a or: [b]   ->  a; jumpFalse L1; push true; jump L2; L1: b; L2:
// For effect: a; jumpFalse L; b; pop; L:   and   a; jumpTrue L; b; pop; L:
static bool generateShortCircuit(Generator& g, Node* send, Code& c, bool forValue, bool isAnd) {
  if (!generateValue(g, send->receiver.get(), c)) return false;
  int depth = g.frames.back().depth - 1;
  Code b;
  if (!generateBranch(g, argument(send, 0), b, forValue, depth)) return false;
  g.frames.back().depth = depth;
  if (!forValue) {
    if (isAnd) emitJumpIfFalse(g, c, static_cast<int>(b.size()));
    else emitJumpIfTrue(g, c, static_cast<int>(b.size()));
    g.frames.back().depth = depth;
    append(c, b);
    return true;
  }
  Code constant;
  g.frames.back().depth = depth;
  if (isAnd) emitPushFalse(g, constant);
  else emitPushTrue(g, constant);
  g.frames.back().depth = depth + 1;
  Code& first = isAnd ? b : constant;
  const Code& second = isAnd ? constant : b;
  emitJump(first, static_cast<int>(second.size()));
  emitJumpIfFalse(g, c, static_cast<int>(first.size()));
  g.frames.back().depth = depth + 1;
  append(c, first);
  append(c, second);
  return true;
}

static bool andRule(Generator& g, Node* s, Code& c, bool v) { return generateShortCircuit(g, s, c, v, true); }
static bool orRule(Generator& g, Node* s, Code& c, bool v) { return generateShortCircuit(g, s, c, v, false); }

// x ifNil: [a] ifNotNil: [:y | b]  ->  x; dup; push nil; ==; jumpFalse L1; pop; a; jump L2;
//                                     L1: popInto y (or pop); b; L2:
// Without ifNotNil: the value of x itself is kept (x ifNil: [a]); without ifNil: likewise nil.
static bool generateNilTest(Generator& g, Node* send, Code& c, bool forValue, Node* whenNil, Node* notNil) {
  if (!generateValue(g, send->receiver.get(), c)) return false;
  int base = g.frames.back().depth - 1;  // below x
  emitDup(g, c);
  emitPushNil(g, c);
  if (!emitSend(g, c, "==", 1, false, send->pos)) return false;
  // Each branch starts with x and the test popped: at depth base + 1.
  Code a, b;
  g.frames.back().depth = base + 1;
  if (whenNil) {
    emitPop(g, a);
    if (!generateInlinedBlock(g, whenNil, a, true)) return false;
  }
  g.frames.back().depth = base + 1;
  if (notNil) {
    std::vector<int> args;
    if (!notNil->blockArguments.empty()) {
      args.push_back(allocateTemporary(g));
      emitPopIntoTemporary(g, b, args[0]);
    } else {
      emitPop(g, b);
    }
    if (!generateInlinedBlock(g, notNil, b, true, args)) return false;
  }
  g.frames.back().depth = base + 2;  // x and the test result
  if (!notNil) {          // ifNil: alone: not nil keeps x
    emitJumpIfFalse(g, c, static_cast<int>(a.size()));
    append(c, a);
  } else if (!whenNil) {  // ifNotNil: alone: nil keeps x (nil)
    emitJumpIfTrue(g, c, static_cast<int>(b.size()));
    append(c, b);
  } else {
    emitJump(a, static_cast<int>(b.size()));
    emitJumpIfFalse(g, c, static_cast<int>(a.size()));
    append(c, a);
    append(c, b);
  }
  g.frames.back().depth = base + 1;
  if (!forValue) emitPop(g, c);
  return true;
}

static bool ifNil(Generator& g, Node* s, Code& c, bool v) { return generateNilTest(g, s, c, v, argument(s, 0), nullptr); }
static bool ifNotNil(Generator& g, Node* s, Code& c, bool v) { return generateNilTest(g, s, c, v, nullptr, argument(s, 0)); }
static bool ifNilIfNotNil(Generator& g, Node* s, Code& c, bool v) {
  return generateNilTest(g, s, c, v, argument(s, 0), argument(s, 1));
}
static bool ifNotNilIfNil(Generator& g, Node* s, Code& c, bool v) {
  return generateNilTest(g, s, c, v, argument(s, 1), argument(s, 0));
}

// The exit jump of a loop skips the body and the jump back; the jump back spans the condition,
// the exit jump and the body. Their sizes depend on each other, so settle them together.
static int loopExitDistance(int conditionSize, int bodySize, bool exitIfTrue, bool longForm = false) {
  int exitSize = 1, backSize = 2;
  for (int k = 0; k < 4; k++) {
    backSize = conditionSize + exitSize + bodySize + 2 <= 1024 ? 2 : 4;
    int e = exitIfTrue ? jumpIfTrueSize(bodySize + backSize) : jumpIfFalseSize(bodySize + backSize, longForm);
    if (e == exitSize) break;
    exitSize = e;
  }
  return bodySize + backSize;
}

// [c] whileTrue: [b]  ->  L1: c; jumpFalse L2; b; pop; jump L1; L2: (push nil)
// whileFalse: tests with jumpTrue; the unary forms have no body.
static bool generateWhile(Generator& g, Node* send, Code& c, bool forValue, bool whileTrue, Node* body) {
  Code loop;
  int depth = g.frames.back().depth;
  g.loopDepth++;
  if (!generateInlinedBlock(g, send->receiver.get(), loop, true)) return false;
  Code b;
  g.frames.back().depth = depth;
  if (body && !generateInlinedBlock(g, body, b, false)) return false;
  g.loopDepth--;
  g.frames.back().depth = depth;
  int exit = loopExitDistance(static_cast<int>(loop.size()), static_cast<int>(b.size()), !whileTrue);
  adjustDepth(g, 1);
  if (whileTrue) emitJumpIfFalse(g, loop, exit);
  else emitJumpIfTrue(g, loop, exit);
  append(loop, b);
  emitLoopJump(loop);
  append(c, loop);
  g.frames.back().depth = depth;
  if (forValue) emitPushNil(g, c);
  return true;
}

static bool whileTrueBody(Generator& g, Node* s, Code& c, bool v) { return generateWhile(g, s, c, v, true, argument(s, 0)); }
static bool whileFalseBody(Generator& g, Node* s, Code& c, bool v) { return generateWhile(g, s, c, v, false, argument(s, 0)); }
static bool whileTrueAlone(Generator& g, Node* s, Code& c, bool v) { return generateWhile(g, s, c, v, true, nullptr); }
static bool whileFalseAlone(Generator& g, Node* s, Code& c, bool v) { return generateWhile(g, s, c, v, false, nullptr); }

// [b] repeat  ->  L1: b; jump L1
static bool repeatRule(Generator& g, Node* s, Code& c, bool v) {
  int depth = g.frames.back().depth;
  Code loop;
  g.loopDepth++;
  if (!generateInlinedBlock(g, s->receiver.get(), loop, false)) return false;
  g.loopDepth--;
  emitLoopJump(loop);
  append(c, loop);
  g.frames.back().depth = depth;
  if (v) emitPushNil(g, c);  // never reached; keeps the depth of a value
  return true;
}

// A counting loop: counter := start. L1: counter <compare> limit; jumpFalse L2; body;
// counter := counter + step; jump L1; L2:
static bool generateCountingLoop(Generator& g, Code& c, bool forValue, int counter, Node* limit, int limitTemp,
                                 int step, Node* body, bool useCounterAsArgument) {
  int depth = g.frames.back().depth;
  Code loop;
  emitPushTemporary(g, loop, counter);
  if (limitTemp >= 0) {
    emitPushTemporary(g, loop, limitTemp);
  } else if (!generateValue(g, limit, loop)) {
    return false;
  }
  if (!emitSend(g, loop, step > 0 ? "<=" : ">=", 1, false, limit ? limit->pos : SourcePos())) return false;
  Code b;
  g.frames.back().depth = depth;
  std::vector<int> args;
  if (useCounterAsArgument) args.push_back(counter);
  g.loopDepth++;
  if (!generateInlinedBlock(g, body, b, false, args)) return false;
  g.loopDepth--;
  emitPushTemporary(g, b, counter);
  emitPushConstant(g, b, step > 0 ? step : -step);
  if (!emitSend(g, b, step > 0 ? "+" : "-", 1, false, SourcePos())) return false;
  emitPopIntoTemporary(g, b, counter);
  bool fusableExit = g.program.fuseBytecodes && step > 0;  // the fused test reads only <= and 172
  int exit = loopExitDistance(static_cast<int>(loop.size()), static_cast<int>(b.size()), false, fusableExit);
  g.frames.back().depth = depth + 1;
  emitJumpIfFalse(g, loop, exit, fusableExit);
  append(loop, b);
  emitLoopJump(loop);
  append(c, loop);
  g.frames.back().depth = depth;
  if (forValue) emitPushNil(g, c);
  return true;
}

static bool isLiteralInteger(const Node* n, int& value) {
  if (!n || n->kind != NodeKind::Literal || n->literal.kind != LiteralKind::Integer) return false;
  int64_t v;
  if (!bigFitsInt64(n->literal.integer, v) || v < -(1 << 30) || v >= (1 << 30)) return false;
  value = static_cast<int>(v);
  return true;
}

// start to: limit do: [:i | body]; to:by:do: with a literal step. The limit is evaluated once:
// a literal is pushed each time, anything else is kept in a hidden temporary.
static bool generateToDo(Generator& g, Node* s, Code& c, bool forValue, int step, Node* body) {
  int counter = allocateLoopCounter(g);
  if (!generateValue(g, s->receiver.get(), c)) return false;
  emitPopIntoTemporary(g, c, counter);
  Node* limit = argument(s, 0);
  int limitTemp = -1;
  int literal;
  if (!isLiteralInteger(limit, literal)) {
    limitTemp = allocateTemporary(g);
    if (!generateValue(g, limit, c)) return false;
    emitPopIntoTemporary(g, c, limitTemp);
  }
  return generateCountingLoop(g, c, forValue, counter, limit, limitTemp, step, body, true);
}

static bool toDo(Generator& g, Node* s, Code& c, bool v) { return generateToDo(g, s, c, v, 1, argument(s, 1)); }
static bool toByDo(Generator& g, Node* s, Code& c, bool v) {
  int step = 0;
  isLiteralInteger(argument(s, 1), step);
  return generateToDo(g, s, c, v, step, argument(s, 2));
}

// n timesRepeat: [body]  ->  1 to: n do: [:hidden | body], so both the test and the step fuse
static bool timesRepeat(Generator& g, Node* s, Code& c, bool v) {
  int counter = allocateLoopCounter(g);
  emitPushConstant(g, c, 1);
  emitPopIntoTemporary(g, c, counter);
  Node* limit = s->receiver.get();
  int limitTemp = -1;
  int literal;
  if (!isLiteralInteger(limit, literal)) {
    limitTemp = allocateTemporary(g);
    if (!generateValue(g, limit, c)) return false;
    emitPopIntoTemporary(g, c, limitTemp);
  }
  return generateCountingLoop(g, c, v, counter, limit, limitTemp, 1, argument(s, 0), false);
}

// ---- the rules -------------------------------------------------------------------------------

static bool receiverAndArgumentsAreBlocks(Node* s, int receiverArgs, const int* args, size_t count) {
  if (receiverArgs >= 0 && !isBlockWithArguments(s->receiver.get(), static_cast<size_t>(receiverArgs))) return false;
  for (size_t i = 0; i < count; i++) {
    int a = args[i];
    Node* n = argument(s, i);
    if (a == -2) {
      if (!isBlockWithAtMostOneArgument(n)) return false;
    } else if (a >= 0 && !isBlockWithArguments(n, static_cast<size_t>(a))) {
      return false;
    }
  }
  return true;
}

static bool nonZeroLiteralStep(Node* s) {
  int step;
  return isLiteralInteger(argument(s, 1), step) && step != 0;
}

typedef bool (*InlineGenerator)(Generator&, Node*, Code&, bool forValue);
struct InlineRule {
  const char* selector;
  int receiverBlockArgs;  // -1: the receiver is any expression
  int argumentBlockArgs[3];  // per argument: block argument count, -1 any, -2 zero or one
  bool (*extraCheck)(Node*);
  InlineGenerator generate;
};

static const InlineRule inlineRules[] = {
    {"ifTrue:", -1, {0}, nullptr, ifTrue},
    {"ifFalse:", -1, {0}, nullptr, ifFalse},
    {"ifTrue:ifFalse:", -1, {0, 0}, nullptr, ifTrueIfFalse},
    {"ifFalse:ifTrue:", -1, {0, 0}, nullptr, ifFalseIfTrue},
    {"and:", -1, {0}, nullptr, andRule},
    {"or:", -1, {0}, nullptr, orRule},
    {"ifNil:", -1, {0}, nullptr, ifNil},
    {"ifNotNil:", -1, {-2}, nullptr, ifNotNil},
    {"ifNil:ifNotNil:", -1, {0, -2}, nullptr, ifNilIfNotNil},
    {"ifNotNil:ifNil:", -1, {-2, 0}, nullptr, ifNotNilIfNil},
    {"whileTrue:", 0, {0}, nullptr, whileTrueBody},
    {"whileFalse:", 0, {0}, nullptr, whileFalseBody},
    {"whileTrue", 0, {}, nullptr, whileTrueAlone},
    {"whileFalse", 0, {}, nullptr, whileFalseAlone},
    {"repeat", 0, {}, nullptr, repeatRule},
    {"to:do:", -1, {-1, 1}, nullptr, toDo},
    {"to:by:do:", -1, {-1, -1, 1}, nonZeroLiteralStep, toByDo},
    {"timesRepeat:", -1, {0}, nullptr, timesRepeat},
};

bool generateInlined(Generator& g, Node* n, Code& c, bool forValue, bool& handled) {
  handled = false;
  if (n->superSend || (n->receiver && n->receiver->kind == NodeKind::Variable && n->receiver->name == "super"))
    return true;
  for (const InlineRule& r : inlineRules) {
    if (n->selector != r.selector) continue;
    if (!n->receiver && r.receiverBlockArgs >= 0) return true;  // a cascade part has no literal receiver
    if (!receiverAndArgumentsAreBlocks(n, r.receiverBlockArgs, r.argumentBlockArgs, n->arguments.size())) return true;
    if (r.extraCheck && !r.extraCheck(n)) return true;
    handled = true;
    return r.generate(g, n, c, forValue);
  }
  return true;
}

}  // namespace ib
