/*
 * Turns a method's tree into bytecodes, gathering the literal frame and the stack depth during the
 * same walk. compileMethod runs generateMethod on a fresh Generator, and a second time on another
 * when fusing is on and the temporaries need new numbers; finishMethod then checks the limits and
 * fills the record. generateValue leaves a value on the stack and generateEffect leaves none,
 * while the emitters pick a form by the size of the index and report stack changes to adjustDepth.
 * A block's body is generated into its own Code first, because the jump over it needs its length.
 */
#include "codeGenerator.h"
#include <algorithm>
#include <cstring>
#include "generator.h"
#include "peephole.h"
#include "../../vm/bytecodeSet.h"
#include "../../vm/objectFormat.h"

namespace ib {

// ---- stack depth -------------------------------------------------------------------------------

void adjustDepth(Generator& g, int delta) {
  // The last frame belongs to the code being generated now: the method's own, or that of the
  // innermost block not compiled in line. `deepest` only rises, and finishMethod sizes the context
  // from it, so an emitter that forgets to report a push can make the context too small.
  Generator::Frame& f = g.frames.back();
  f.depth += delta;
  if (f.depth > f.deepest) f.deepest = f.depth;
}

// ---- the literal frame -------------------------------------------------------------------------

static bool sameScalarLiteral(const Literal& a, const Literal& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case LiteralKind::Nil: case LiteralKind::True: case LiteralKind::False: return true;
    case LiteralKind::Integer: return bigEqual(a.integer, b.integer);
    // Comparing the bits keeps 0.0 and -0.0 as two literals, which == would merge, and lets a NaN
    // match an identical NaN.
    case LiteralKind::Float: return std::memcmp(&a.floatValue, &b.floatValue, sizeof(double)) == 0;
    case LiteralKind::Character: return a.character == b.character;
    case LiteralKind::Symbol: return a.text == b.text;
    default: return false;  // strings and arrays are separate objects, each may be changed
  }
}

// Answers the index of an equal entry, or appends `r` and answers the new last index. Entries are
// never moved or removed, so an index already written into bytecodes stays right. The index may
// exceed 255, which no bytecode here can hold.
static int literalIndex(Generator& g, const LiteralRef& r) {
  for (size_t i = 0; i < g.literals.size(); i++) {
    const LiteralRef& e = g.literals[i];
    if (e.kind != r.kind) continue;
    if (r.kind == LiteralRefKind::Variable && e.binding == r.binding) return static_cast<int>(i);
    if (r.kind == LiteralRefKind::Value && sameScalarLiteral(e.value, r.value)) return static_cast<int>(i);
  }
  g.literals.push_back(r);
  return static_cast<int>(g.literals.size() - 1);
}

static int literalIndexOfValue(Generator& g, const Literal& value) {
  LiteralRef r;
  r.value = value;
  return literalIndex(g, r);
}

static int literalIndexOfSymbol(Generator& g, const std::string& name) {
  Literal l;
  l.kind = LiteralKind::Symbol;
  l.text = name;
  return literalIndexOfValue(g, l);
}

static int literalIndexOfBinding(Generator& g, Binding* b) {
  LiteralRef r;
  r.kind = LiteralRefKind::Variable;
  r.binding = b;
  return literalIndex(g, r);
}

// ---- emitters ----------------------------------------------------------------------------------

static void put(Code& c, int byte) { c.push_back(static_cast<uint8_t>(byte)); }

// The two-byte forms 128 to 130 keep the kind in the top two bits of the second byte (0x40 for a
// temporary) and the index in the low six. Temporary 5 is the single byte 21, temporary 20 is 128
// 84. The index cannot outgrow six bits in an accepted method, as finishMethod refuses more than
// 63 temporaries.
void emitPushTemporary(Generator& g, Code& c, int i) {
  if (i < 16) put(c, 16 + i);
  else { put(c, 128); put(c, 0x40 | i); }
  adjustDepth(g, 1);
}

void emitPopIntoTemporary(Generator& g, Code& c, int i) {
  if (i < 8) put(c, 104 + i);
  else { put(c, 130); put(c, 0x40 | i); }
  adjustDepth(g, -1);
}

// The value stays on the stack, so the depth does not change.
void emitStoreTemporary(Generator&, Code& c, int i) {
  put(c, 129);
  put(c, 0x40 | i);
}

// Three forms by index: 3 is the byte 3, 20 is 128 20, and 70 is 132 64 70. In the 132 form the
// top three bits of the second byte select the operation and the third byte holds the whole index.
static void emitPushInstanceVariable(Generator& g, Code& c, int i) {
  if (i < 16) put(c, i);
  else if (i < 64) { put(c, 128); put(c, i); }
  else { put(c, 132); put(c, 2 << 5); put(c, i); }
  adjustDepth(g, 1);
}

static void emitStoreInstanceVariable(Generator& g, Code& c, int i, bool pop) {
  if (pop) {
    if (i < 8) put(c, 96 + i);
    else if (i < 64) { put(c, 130); put(c, i); }
    else { put(c, 132); put(c, 6 << 5); put(c, i); }
    adjustDepth(g, -1);
  } else {
    if (i < 64) { put(c, 129); put(c, i); }
    else { put(c, 132); put(c, 5 << 5); put(c, i); }
  }
}

static void emitPushLiteral(Generator& g, Code& c, int i) {
  if (i < 32) put(c, 32 + i);
  else if (i < 64) { put(c, 128); put(c, 0x80 | i); }
  else { put(c, 132); put(c, 3 << 5); put(c, i); }
  adjustDepth(g, 1);
}

static void emitPushLiteralVariable(Generator& g, Code& c, int i) {
  if (i < 32) put(c, 64 + i);
  else if (i < 64) { put(c, 128); put(c, 0xC0 | i); }
  else { put(c, 132); put(c, 4 << 5); put(c, i); }
  adjustDepth(g, 1);
}

static void emitStoreLiteralVariable(Generator& g, Code& c, int i, bool pop) {
  if (i < 64) {
    put(c, pop ? 130 : 129);
    put(c, 0xC0 | i);
    if (pop) adjustDepth(g, -1);
    return;
  }
  put(c, 132);  // store top into literal variable, then pop if asked
  put(c, 7 << 5);
  put(c, i);
  if (pop) emitPop(g, c);
}

// The constants -1, 0, 1 and 2 have the bytes 116 to 119 and take no room in the literal frame;
// other values become Integer literals.
void emitPushConstant(Generator& g, Code& c, int value) {
  if (value >= -1 && value <= 2) {
    put(c, 117 + value);
    adjustDepth(g, 1);
    return;
  }
  Literal l;
  l.kind = LiteralKind::Integer;
  l.integer = bigFromInt(value);
  emitPushLiteral(g, c, literalIndexOfValue(g, l));
}

void emitPushNil(Generator& g, Code& c) { put(c, 115); adjustDepth(g, 1); }
void emitPushTrue(Generator& g, Code& c) { put(c, 113); adjustDepth(g, 1); }
void emitPushFalse(Generator& g, Code& c) { put(c, 114); adjustDepth(g, 1); }
void emitPop(Generator& g, Code& c) { put(c, 135); adjustDepth(g, -1); }
void emitDup(Generator& g, Code& c) { put(c, 136); adjustDepth(g, 1); }

// Picks the encoding of a send from the selector, the argument count and the literal index. The
// receiver and `n` arguments must already be on the stack; the send replaces them by one answer,
// hence the depth change of -n in both exits.
bool emitSend(Generator& g, Code& c, const std::string& selector, int n, bool super, SourcePos pos) {
  // The 132 form has five bits for the argument count, so 31 is the most it can carry.
  if (n > 31) return fail(pos, "too many arguments in a send");
  // A super send skips this table, because these bytecodes have no way to say that the lookup
  // starts in the superclass. For the others, name and argument count must both match, and the
  // selector then needs no literal.
  if (!super) {
    for (size_t k = 0; k < bytecodes::specialSelectors.size(); k++) {
      if (selector == bytecodes::specialSelectors[k].selector && n == bytecodes::specialSelectors[k].arguments) {
        put(c, 176 + static_cast<int>(k));
        adjustDepth(g, -n);
        return true;
      }
    }
  }
  int i = literalIndexOfSymbol(g, selector);
  if (i > 255) return fail(pos, "too many literals in this method (at most 255)");
  if (super) {
    if (i < 32 && n < 8) { put(c, 133); put(c, (n << 5) | i); }
    else { put(c, 132); put(c, (1 << 5) | n); put(c, i); }
  } else if (i < 16 && n < 3) {
    // With one argument and literal 5 this is 208 + 16 + 5 = 229.
    put(c, 208 + 16 * n + i);
  } else if (i < 32 && n < 8) {
    put(c, 131); put(c, (n << 5) | i);
  } else if (i < 64 && n < 4) {
    // Reached for literals 32 to 63, and for fewer than four arguments only: three arguments and
    // literal 40 give 134 232.
    put(c, 134); put(c, (n << 6) | i);
  } else {
    put(c, 132); put(c, n); put(c, i);
  }
  adjustDepth(g, -n);
  return true;
}

// Jump forms: 144-151 short (1-8), 160-167 long (-1024..1023), 126 128 h l (-32768..32767);
// conditional 152-159 short false (1-8), 172-175 / 168-171 long false / true (0..1023), 126
// 130 / 129 h l beyond.
int jumpSize(int d) { return (d >= 1 && d <= 8) ? 1 : d <= 1023 ? 2 : 4; }
// `longForm` forces two bytes where one would do. The size functions must follow the same
// thresholds as the emitters, or a distance computed from a size would miss its target.
int jumpIfFalseSize(int d, bool longForm) { return longForm && d <= 8 ? 2 : jumpSize(d); }
int jumpIfTrueSize(int d) { return d <= 1023 ? 2 : 4; }

// Set when a jump would span more than the longest form reaches; the method is then refused.
static bool jumpOutOfReach = false;

// A distance out of range only sets the flag; the bytes are still written, and generateMethod
// refuses the method at its end. That lets the jump emitters do without a result.
static void emitExtendedJump(Code& c, int subByte, int d) {
  if (d > 32767 || d < -32768 || (subByte != 128 && d < 0)) jumpOutOfReach = true;
  // The unconditional form goes both ways, so its distance is stored with 32768 added: 1200
  // becomes 33968, written as 126 128 132 176.
  int biased = subByte == 128 ? d + 32768 : d;  // conditional forms count forward only
  put(c, 126);
  put(c, subByte);
  put(c, biased >> 8);
  put(c, biased & 255);
}

// Distances count from the byte after the jump. 8 is the byte 151, and 300 is 165 44, the two low
// bits of the first byte holding 300 >> 8. The stack is left alone, unlike in the conditional
// jumps, which take the tested value off.
void emitJump(Code& c, int d) {
  if (d >= 1 && d <= 8) put(c, 144 + d - 1);
  else if (d <= 1023) { put(c, 164 + (d >> 8)); put(c, d & 255); }
  else emitExtendedJump(c, 128, d);
}

void emitJumpIfFalse(Generator& g, Code& c, int d, bool longForm) {
  if (d >= 1 && d <= 8 && !longForm) put(c, 152 + d - 1);
  else if (d <= 1023) { put(c, 172 + (d >> 8)); put(c, d & 255); }
  else emitExtendedJump(c, 130, d);
  adjustDepth(g, -1);
}

void emitJumpIfTrue(Generator& g, Code& c, int d) {
  if (d <= 1023) { put(c, 168 + (d >> 8)); put(c, d & 255); }
  else emitExtendedJump(c, 129, d);
  adjustDepth(g, -1);
}

// Closes a loop by jumping from the end of `loop` to its first byte, so `loop` must hold the
// loop's complete code and nothing before it.
void emitLoopJump(Code& loop) {
  // The jump's own two bytes count, as the distance starts after them. A loop of 10 bytes gives
  // -12, stored as 1012 in 163 244. Up to 1022 bytes fit; beyond that the four-byte form is used
  // and its length is counted instead.
  int d = -(static_cast<int>(loop.size()) + 2);
  if (d >= -1024) {
    put(loop, 160 + ((d + 1024) >> 8));
    put(loop, (d + 1024) & 255);
    return;
  }
  d = -(static_cast<int>(loop.size()) + 4);
  emitExtendedJump(loop, 128, d);
}

void append(Code& to, const Code& from) { to.insert(to.end(), from.begin(), from.end()); }

// ---- scopes ------------------------------------------------------------------------------------

void pushScope(Generator& g) { g.scopes.emplace_back(); }
void popScope(Generator& g) { g.scopes.pop_back(); }
void declare(Generator& g, const std::string& name, Variable v) { g.scopes.back().emplace_back(name, v); }

// `order` is the running number of the declaration. In a first pass it is the slot itself; in a
// second pass slotOf maps it to the new slot. Numbers are not given back when a scope closes, so
// temporaries of separate blocks never share a slot.
int allocateTemporary(Generator& g) {
  int order = g.temporaryCount++;
  return order < static_cast<int>(g.slotOf.size()) ? g.slotOf[order] : order;
}

int allocateLoopCounter(Generator& g) {
  // The number is noted before allocateTemporary raises it. It is the declaration number and not
  // the slot, which is what countersFirst sorts.
  g.counters.emplace_back(g.temporaryCount, g.loopDepth);
  return allocateTemporary(g);
}

static bool isPseudoVariable(const std::string& n, Variable& v) {
  if (n == "self") v.kind = VariableKind::Self;
  else if (n == "super") v.kind = VariableKind::Super;
  else if (n == "thisContext") v.kind = VariableKind::ThisContext;
  else if (n == "nil") v.kind = VariableKind::Nil;
  else if (n == "true") v.kind = VariableKind::True;
  else if (n == "false") v.kind = VariableKind::False;
  else return false;
  return true;
}

// Searches from the nearest meaning outwards: pseudo variables, scopes from the innermost,
// instance variables, class variables, globals and last the extra bindings. Since pseudo variables
// come first, a temporary named `self` could not hide the real one, and generateReturn and
// quickPrimitive may go by the name alone.
static bool lookupVariable(Generator& g, const std::string& name, SourcePos pos, Variable& v) {
  if (isPseudoVariable(name, v)) return true;
  for (size_t s = g.scopes.size(); s-- > 0;)
    for (const auto& entry : g.scopes[s])
      if (entry.first == name) {
        v = entry.second;
        return true;
      }
  for (size_t i = g.instanceVariables.size(); i-- > 0;)  // a subclass's name hides nothing: names are unique
    if (g.instanceVariables[i] == name) {
      v.kind = VariableKind::InstanceVariable;
      v.index = static_cast<int>(i);
      return true;
    }
  Binding* b = g.owner ? findClassVariable(g.owner, name) : nullptr;
  if (!b) b = findGlobal(g.program, name);
  if (!b && g.extra) {
    auto it = g.extra->find(name);
    if (it != g.extra->end()) b = it->second;
  }
  if (!b) return fail(pos, "undeclared variable '" + name + "'");
  v.kind = VariableKind::LiteralVariable;
  v.binding = b;
  return true;
}

// ---- expressions -------------------------------------------------------------------------------

static bool generateLiteral(Generator& g, const Literal& l, SourcePos pos, Code& c) {
  switch (l.kind) {
    case LiteralKind::Nil: emitPushNil(g, c); return true;
    case LiteralKind::True: emitPushTrue(g, c); return true;
    case LiteralKind::False: emitPushFalse(g, c); return true;
    case LiteralKind::Integer: {
      int64_t v;
      // `v` is set only when the number fits, so the fit must be tested first. Larger integers of
      // any size go into the literal frame.
      if (bigFitsInt64(l.integer, v) && v >= -1 && v <= 2) {
        emitPushConstant(g, c, static_cast<int>(v));
        return true;
      }
      break;
    }
    default: break;
  }
  int i = literalIndexOfValue(g, l);
  if (i > 255) return fail(pos, "too many literals in this method (at most 255)");
  emitPushLiteral(g, c, i);
  return true;
}

static bool generateVariable(Generator& g, Node* n, Code& c) {
  Variable v;
  if (!lookupVariable(g, n->name, n->pos, v)) return false;
  switch (v.kind) {
    case VariableKind::Temporary:
    case VariableKind::Argument: emitPushTemporary(g, c, v.index); return true;
    case VariableKind::InstanceVariable: emitPushInstanceVariable(g, c, v.index); return true;
    case VariableKind::LiteralVariable: {
      int i = literalIndexOfBinding(g, v.binding);
      if (i > 255) return fail(n->pos, "too many literals in this method (at most 255)");
      emitPushLiteralVariable(g, c, i);
      return true;
    }
    case VariableKind::Self:
    // As a value, super is the same object as self; the difference lies in the send, which
    // generateSend marks.
    case VariableKind::Super: put(c, 112); adjustDepth(g, 1); return true;
    case VariableKind::ThisContext: put(c, 137); adjustDepth(g, 1); return true;
    case VariableKind::Nil: emitPushNil(g, c); return true;
    case VariableKind::True: emitPushTrue(g, c); return true;
    case VariableKind::False: emitPushFalse(g, c); return true;
  }
  return true;
}

// With `pop` the assigned value is consumed, as in a statement; without it the value stays as the
// result of the assignment expression.
static bool generateStore(Generator& g, Node* n, Code& c, bool pop) {
  Variable v;
  if (!lookupVariable(g, n->name, n->pos, v)) return false;
  switch (v.kind) {
    case VariableKind::Temporary:
      if (pop) emitPopIntoTemporary(g, c, v.index);
      else emitStoreTemporary(g, c, v.index);
      return true;
    case VariableKind::InstanceVariable: emitStoreInstanceVariable(g, c, v.index, pop); return true;
    case VariableKind::LiteralVariable: {
      int i = literalIndexOfBinding(g, v.binding);
      if (i > 255) return fail(n->pos, "too many literals in this method (at most 255)");
      emitStoreLiteralVariable(g, c, i, pop);
      return true;
    }
    case VariableKind::Argument: return fail(n->pos, "cannot store into argument '" + n->name + "'");
    default: return fail(n->pos, "cannot store into '" + n->name + "'");
  }
}

static bool isSuperReceiver(const Node* n) {
  return n && n->kind == NodeKind::Variable && n->name == "super";
}

// A send, or the jumps of an inlined message. `valueLeft` tells the caller whether a value is on
// the stack: an inlined message compiled for effect leaves none.
static bool generateSend(Generator& g, Node* n, Code& c, bool forValue, bool& valueLeft) {
  bool inlined = false;
  // Inlining gets the first try, before the receiver is generated, so that nothing has been
  // emitted yet if the message turns out to be an ordinary send.
  if (!generateInlined(g, n, c, forValue, inlined)) return false;
  valueLeft = inlined ? forValue : true;
  if (inlined) return true;
  // A cascade part has no receiver node to look at, so there superSend is what tells that the
  // message goes to super.
  bool super = n->superSend || isSuperReceiver(n->receiver.get());
  if (!generateValue(g, n->receiver.get(), c)) return false;
  for (NodePtr& a : n->arguments)
    if (!generateValue(g, a.get(), c)) return false;
  return emitSend(g, c, n->selector, static_cast<int>(n->arguments.size()), super, n->pos);
}

// The receiver is evaluated once and duplicated for each message but the last, which uses up the
// original. For `r a; b; c` the code is r, dup, a, pop, dup, b, pop, c, and the answer of c is the
// value of the cascade.
static bool generateCascade(Generator& g, Node* n, Code& c) {
  if (!generateValue(g, n->receiver.get(), c)) return false;
  for (size_t i = 0; i < n->messages.size(); i++) {
    bool last = i + 1 == n->messages.size();
    if (!last) emitDup(g, c);
    if (!generateValue(g, n->messages[i].get(), c)) return false;
    if (!last) emitPop(g, c);
  }
  return true;
}

// {a. b. c}: Array new: 3, then at:put: for each element on a copy of the array.
static bool generateBrace(Generator& g, Node* n, Code& c) {
  Binding* array = findGlobal(g.program, "Array");
  if (!array) return fail(n->pos, "brace arrays need the class Array");
  int i = literalIndexOfBinding(g, array);
  emitPushLiteralVariable(g, c, i);
  emitPushConstant(g, c, static_cast<int>(n->arguments.size()));
  if (!emitSend(g, c, "new:", 1, false, n->pos)) return false;
  for (size_t k = 0; k < n->arguments.size(); k++) {
    // The duplicate is used up by at:put:, whose answer is then popped, so each round ends with
    // just the array on top, ready for the next element.
    emitDup(g, c);
    emitPushConstant(g, c, static_cast<int>(k + 1));
    if (!generateValue(g, n->arguments[k].get(), c)) return false;
    if (!emitSend(g, c, "at:put:", 2, false, n->pos)) return false;
    emitPop(g, c);
  }
  return true;
}

// Either form leaves the depth one higher, as if the returned value were still there. Callers that
// treat the return as a statement, generateEffect and generateMethod, take it off again.
static bool generateReturn(Generator& g, Node* n, Code& c) {
  Node* v = n->value.get();
  if (v->kind == NodeKind::Variable) {
    int code = v->name == "self" ? 120 : v->name == "true" ? 121 : v->name == "false" ? 122
               : v->name == "nil" ? 123 : 0;
    if (code) {
      put(c, code);
      adjustDepth(g, 1);  // the value a return stands for, for the code that follows in a branch
      return true;
    }
  }
  if (!generateValue(g, v, c)) return false;
  put(c, 124);
  return true;
}

// A block not compiled in line: thisContext blockCopy: n, a jump over the body, the body.
// Its arguments and temporaries are temporaries of the method.
static bool generateBlock(Generator& g, Node* n, Code& c) {
  put(c, 137);
  adjustDepth(g, 1);
  emitPushConstant(g, c, static_cast<int>(n->blockArguments.size()));
  if (!emitSend(g, c, "blockCopy:", 1, false, n->pos)) return false;
  Code body;
  g.loopDepth++;  // a block that is not in line is mostly run many times (do:, collect:, sort blocks)
  // A block runs on a stack of its own, so its depth is counted from zero in a new frame. The
  // sends before this point, which make the block, belong to the enclosing frame and leave one
  // value there.
  g.frames.emplace_back();
  adjustDepth(g, static_cast<int>(n->blockArguments.size()));  // the arguments arrive on the stack
  pushScope(g);
  std::vector<int> argTemps;
  for (const std::string& a : n->blockArguments) {
    Variable v{VariableKind::Argument, allocateTemporary(g), nullptr};
    declare(g, a, v);
    argTemps.push_back(v.index);
  }
  // The last argument is on top of the stack, so they are popped in reverse: for [:a :b | ...]
  // first b, then a.
  for (size_t k = argTemps.size(); k-- > 0;) emitPopIntoTemporary(g, body, argTemps[k]);
  for (const std::string& t : n->blockTemporaries) declare(g, t, Variable{VariableKind::Temporary, allocateTemporary(g), nullptr});
  bool ok = true;
  if (n->statements.empty()) {
    emitPushNil(g, body);
  } else {
    for (size_t k = 0; ok && k < n->statements.size(); k++) {
      bool last = k + 1 == n->statements.size();
      ok = last ? generateValue(g, n->statements[k].get(), body) : generateEffect(g, n->statements[k].get(), body);
    }
  }
  if (!ok) return false;
  g.loopDepth--;
  // 125 hands the last value back to whoever evaluated the block. A block ending in ^ has already
  // left through the method's return.
  if (!endsWithReturn(n->statements)) put(body, 125);
  popScope(g);
  // The maximum over all blocks is enough, since each block has a context of its own.
  if (g.frames.back().deepest > g.deepestBlockStack) g.deepestBlockStack = g.frames.back().deepest;
  g.frames.pop_back();
  int d = static_cast<int>(body.size());
  if (d > 32767) return fail(n->pos, "block body too long");
  if (d <= 1023) {
    // For a body of 300 bytes this is 165 44.
    put(c, 164 + (d >> 8));  // always the two-byte form: the block's start pc counts on it
    put(c, d & 255);
  } else {
    emitExtendedJump(c, 128, d);
  }
  append(c, body);
  return true;
}

bool endsWithReturn(const std::vector<NodePtr>& statements) {
  return !statements.empty() && statements.back()->kind == NodeKind::Return;
}

bool generateValue(Generator& g, Node* n, Code& c) {
  if (!n) return true;  // a cascade part: its receiver is already on the stack
  switch (n->kind) {
    case NodeKind::Literal: return generateLiteral(g, n->literal, n->pos, c);
    case NodeKind::Variable: return generateVariable(g, n, c);
    case NodeKind::Assign:
      return generateValue(g, n->value.get(), c) && generateStore(g, n, c, false);
    case NodeKind::Send: {
      bool valueLeft;
      return generateSend(g, n, c, true, valueLeft);
    }
    case NodeKind::Cascade: return generateCascade(g, n, c);
    case NodeKind::Block: return generateBlock(g, n, c);
    case NodeKind::Return: return generateReturn(g, n, c);
    case NodeKind::Brace: return generateBrace(g, n, c);
  }
  return true;
}

bool generateEffect(Generator& g, Node* n, Code& c) {
  switch (n->kind) {
    case NodeKind::Literal:
      return true;  // nothing to do
    case NodeKind::Variable: {
      Variable v;
      // No code is needed to drop a plain variable, but the lookup still runs for its error.
      return lookupVariable(g, n->name, n->pos, v);  // still an error when undeclared
    }
    case NodeKind::Assign:
      return generateValue(g, n->value.get(), c) && generateStore(g, n, c, true);
    case NodeKind::Return:
      if (!generateReturn(g, n, c)) return false;
      // generateReturn counted the returned value, and a statement must leave the depth as it
      // found it.
      adjustDepth(g, -1);
      return true;
    case NodeKind::Send: {
      bool valueLeft;
      if (!generateSend(g, n, c, false, valueLeft)) return false;
      if (valueLeft) emitPop(g, c);
      return true;
    }
    default:
      if (!generateValue(g, n, c)) return false;
      emitPop(g, c);
      return true;
  }
}

// Compiles a block straight into the surrounding code, with no new frame, since it uses the stack
// of the code around it. `arguments` holds the slots the caller has already allocated and filled
// for the block's arguments; they are declared as arguments, so storing into them is refused.
bool generateInlinedBlock(Generator& g, Node* block, Code& c, bool forValue, const std::vector<int>& arguments) {
  pushScope(g);
  for (size_t k = 0; k < block->blockArguments.size() && k < arguments.size(); k++)
    declare(g, block->blockArguments[k], Variable{VariableKind::Argument, arguments[k], nullptr});
  for (const std::string& t : block->blockTemporaries)
    declare(g, t, Variable{VariableKind::Temporary, allocateTemporary(g), nullptr});
  bool ok = true;
  std::vector<NodePtr>& s = block->statements;
  if (s.empty()) {
    // An empty block answers nil, but leaves nothing when only its effect is wanted.
    if (forValue) emitPushNil(g, c);
  } else {
    for (size_t k = 0; ok && k < s.size(); k++) {
      bool last = k + 1 == s.size();
      // Only the last statement can supply the value. If it is a return, generateValue still
      // counts one value, so the depth after the block is the same as for a block that runs to its
      // end.
      ok = (last && forValue) ? generateValue(g, s[k].get(), c) : generateEffect(g, s[k].get(), c);
    }
  }
  popScope(g);
  return ok;
}

// ---- methods -----------------------------------------------------------------------------------

// Methods that only answer self, a constant or an instance variable run as quick primitives.
static uint32_t quickPrimitive(const Generator& g, const MethodNode& m) {
  if (!m.arguments.empty() || !m.temporaries.empty() || m.primitive) return 0;
  if (m.statements.empty()) return 256;
  if (m.statements.size() != 1 || m.statements[0]->kind != NodeKind::Return) return 0;
  const Node* v = m.statements[0]->value.get();
  if (v->kind == NodeKind::Variable) {
    if (v->name == "self") return 256;
    if (v->name == "true") return 257;
    if (v->name == "false") return 258;
    if (v->name == "nil") return 259;
    for (size_t s = 0; s < g.scopes.size(); s++)
      for (const auto& e : g.scopes[s])
        if (e.first == v->name) return 0;
    // The index is added to 264, so the third instance variable gives 266. Indexes from 256 on are
    // left to ordinary bytecodes.
    for (size_t i = g.instanceVariables.size(); i-- > 0;)
      if (g.instanceVariables[i] == v->name) return i < 256 ? 264 + static_cast<uint32_t>(i) : 0;
    return 0;
  }
  if (v->kind == NodeKind::Literal && v->literal.kind == LiteralKind::Integer) {
    int64_t x;
    // -1, 0, 1 and 2 become 260 to 263.
    if (bigFitsInt64(v->literal.integer, x) && x >= -1 && x <= 2) return static_cast<uint32_t>(261 + x);
  }
  return 0;
}

// The numbering of a second pass: the arguments stay first (the caller put them there), then the
// loop counters, innermost loops first, then every other temporary in its first order. Empty
// when the first pass's numbering is already that one.
static std::vector<int> countersFirst(const Generator& g, int argumentCount) {
  // A stable sort by falling loop depth keeps counters of equal depth in the order they were
  // allocated.
  std::vector<std::pair<int, int>> counters = g.counters;
  std::stable_sort(counters.begin(), counters.end(),
                   [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.second > b.second; });
  std::vector<int> order;
  for (int k = 0; k < argumentCount; k++) order.push_back(k);
  for (const auto& c : counters) order.push_back(c.first);
  for (int k = argumentCount; k < g.temporaryCount; k++)
    if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
  std::vector<int> slotOf(order.size());
  bool moved = false;
  for (size_t slot = 0; slot < order.size(); slot++) {
    // `order` lists old numbers by new slot, and slotOf is its inverse. With one argument and
    // temporaries 1 and 2, of which 2 is a counter, `order` is 0 2 1: old number 2 moves to slot 1
    // and old number 1 to slot 2.
    slotOf[order[slot]] = static_cast<int>(slot);
    moved = moved || order[slot] != static_cast<int>(slot);
  }
  return moved ? slotOf : std::vector<int>();
}

static bool generateMethod(Generator& g, const MethodNode& m, Code& code);
static bool finishMethod(Generator& g, const MethodNode& m, Code& code, CompiledMethodRecord& out);

// Low slots have the short forms, one byte for a pop below 8 and a push below 16, so the second
// pass gives them to the loop counters. Slots enter the bytecodes as they are emitted, which is
// why the method is generated again instead of patched. Both passes must allocate temporaries in
// the same order, or slotOf would map the wrong ones.
bool compileMethod(Program& program, const MethodNode& m, ClassInfo* owner, bool classSide,
                   CompiledMethodRecord& out, const ExtraBindings* extra) {
  Generator g(program, owner, classSide, extra);
  Code code;
  if (!generateMethod(g, m, code)) return false;
  std::vector<int> slotOf;
  if (program.fuseBytecodes) slotOf = countersFirst(g, static_cast<int>(m.arguments.size()));
  if (!slotOf.empty()) {
    Generator second(program, owner, classSide, extra);
    second.slotOf = slotOf;
    Code renumbered;
    if (!generateMethod(second, m, renumbered)) return false;
    return finishMethod(second, m, renumbered, out);
  }
  return finishMethod(g, m, code, out);
}

// The tree to bytecodes, with the stack depths and the literal frame in `g`.
static bool generateMethod(Generator& g, const MethodNode& m, Code& code) {
  Program& program = g.program;
  ClassInfo* owner = g.owner;
  // The flag is shared by the whole file, so each pass has to reset it before emitting a jump.
  jumpOutOfReach = false;
  if (owner) g.instanceVariables = allInstanceVariables(program, owner, g.classSide);
  g.frames.emplace_back();
  pushScope(g);
  // Arguments are allocated before anything else, which gives them the numbers from 0 up, as
  // countersFirst assumes.
  for (const std::string& a : m.arguments) declare(g, a, Variable{VariableKind::Argument, allocateTemporary(g), nullptr});
  for (const std::string& t : m.temporaries) declare(g, t, Variable{VariableKind::Temporary, allocateTemporary(g), nullptr});
  if (m.namedPrimitive) {
    LiteralRef call;
    call.kind = LiteralRefKind::ExternalCall;
    call.hasModule = m.namedPrimitiveHasModule;
    call.module = m.primitiveModule;
    call.function = m.primitiveFunction;
    // Added before any statement is generated, so the external call is the first entry in the
    // literal frame.
    g.literals.push_back(call);
  }
  for (const NodePtr& s : m.statements) {
    if (s->kind == NodeKind::Return) {
      if (!generateReturn(g, s.get(), code)) return false;
      adjustDepth(g, -1);
    } else if (!generateEffect(g, s.get(), code)) {
      return false;
    }
  }
  // A method that runs off its end answers self.
  if (!endsWithReturn(m.statements)) code.push_back(120);
  if (jumpOutOfReach) return fail(m.pos, "method too long: a jump spans more than 32767 bytes");
  g.deepestMethodStack = g.frames[0].deepest;
  return true;
}

// The method record from the code of `g`'s pass.
static bool finishMethod(Generator& g, const MethodNode& m, Code& code, CompiledMethodRecord& out) {
  Program& program = g.program;
  ClassInfo* owner = g.owner;
  bool classSide = g.classSide;
  out.owner = owner;
  out.classSide = classSide;
  out.selector = m.selector;
  // A primitive named in the source wins; otherwise a simple method may become a quick primitive.
  // Its bytecodes are stored in either case.
  out.primitive = m.primitive ? static_cast<uint32_t>(m.primitive) : quickPrimitive(g, m);
  out.argumentCount = static_cast<uint32_t>(m.arguments.size());
  out.temporaryCount = static_cast<uint32_t>(g.temporaryCount);
  if (g.temporaryCount > 63) return fail(m.pos, "too many temporaries (at most 63, block ones included)");
  // The method's context holds all temporaries, those of blocks included, below its stack, while a
  // block's context needs only its own stack. With 5 temporaries, a method stack of 4 and a block
  // stack of 12, the need is max(9, 12) = 12.
  int need = g.temporaryCount + g.deepestMethodStack;
  if (g.deepestBlockStack > need) need = g.deepestBlockStack;
  if (need > static_cast<int>(fmt::largeFrameSlots))
    return fail(m.pos, "method needs " + std::to_string(need) + " context slots (at most 80)");
  out.largeContext = need > static_cast<int>(fmt::smallFrameSlots);
  out.literals = std::move(g.literals);
  // The selector and then the class binding go in last, behind the literals the code refers to, so
  // no index already emitted shifts. They count towards the 255, which leaves 253 for the code
  // itself.
  LiteralRef selector;
  selector.value.kind = LiteralKind::Symbol;
  selector.value.text = m.selector;
  out.literals.push_back(selector);
  LiteralRef binding;
  binding.kind = LiteralRefKind::Variable;
  binding.binding = owner ? (classSide ? owner->metaBinding.get() : findGlobal(program, owner->name)) : nullptr;
  out.literals.push_back(binding);
  if (out.literals.size() > 255) return fail(m.pos, "too many literals (at most 255)");
  // This works on the finished bytes, with the jump distances already written into them.
  if (program.fuseBytecodes) fuseTemporaryPushes(code);
  out.bytecodes = std::move(code);
  return true;
}

}  // namespace ib
