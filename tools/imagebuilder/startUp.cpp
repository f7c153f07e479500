// The methods the builder adds to UndefinedObject so the image can start: startUp runs the bare
// expressions of the fileIns in order, then the --eval expression under an Error handler, stores
// the tool result and quits; idleLoop is the body of the idle process.
#include "codeGenerator.h"
#include "fileIn.h"
#include "generator.h"
#include "imageBuilder.h"
#include "parser.h"

namespace ib {

static const char* const builderMethods[] = {
    "startUpQuit\n\t<primitive: 113>\n\t^self",
    "idleLoop\n\t[true] whileTrue: [self idleRelinquish: 1000]",
    "idleRelinquish: microseconds\n\t<primitive: 230>\n\t^self",
};

static const char* const evalTemplate =
    "SpecialObjectsArray at: 60 put: ([{EvalBlock value printString. 0}]\n"
    "\ton: Error do: [:error | {error description. 1}])";

static std::unique_ptr<SourceText> builderText(const std::string& name, const std::string& text) {
  std::unique_ptr<SourceText> s(new SourceText);
  s->file = name;
  s->text = text;
  for (uint32_t i = 0; i < text.size(); i++) s->fileOffset.push_back(i);
  return s;
}

// The sources of builder methods and doIts must outlive their trees' positions.
static std::vector<std::unique_ptr<SourceText>> builderTexts;

// A doIt as a block of the start-up method. A final `^x` there would return from startUp into
// its nil sender; in a doIt it means "answer x", which the block's own value does.
static NodePtr blockOf(MethodNode& doIt) {
  NodePtr block(new Node(NodeKind::Block, doIt.pos));
  block->blockTemporaries = doIt.temporaries;
  block->blockTemporaryPositions = doIt.temporaryPositions;
  block->statements = std::move(doIt.statements);
  if (endsWithReturn(block->statements)) {
    NodePtr value = std::move(block->statements.back()->value);
    block->statements.back() = std::move(value);
  }
  return block;
}

static NodePtr sendValue(NodePtr block) {
  NodePtr send(new Node(NodeKind::Send, block->pos));
  send->selector = "value";
  send->receiver = std::move(block);
  return send;
}

// Replaces the variable `name` in the tree by `with` (used once).
static bool substitute(NodePtr& n, const std::string& name, NodePtr& with) {
  if (!n) return false;
  if (n->kind == NodeKind::Variable && n->name == name) {
    n = std::move(with);
    return true;
  }
  if (substitute(n->receiver, name, with) || substitute(n->value, name, with)) return true;
  for (NodePtr& a : n->arguments)
    if (substitute(a, name, with)) return true;
  for (NodePtr& m : n->messages)
    if (substitute(m, name, with)) return true;
  for (NodePtr& s : n->statements)
    if (substitute(s, name, with)) return true;
  return false;
}

static ClassInfo* undefinedObjectClass(Program& program) {
  ClassInfo* c = findClass(program, "UndefinedObject");
  if (!c) failPlain("the kernel must define UndefinedObject");
  return c;
}

static bool reserveSelector(ClassInfo* c, const std::string& selector) {
  for (const CompiledMethodRecord& m : c->methods)
    if (m.selector == selector)
      return failPlain("UndefinedObject>>" + selector + " is reserved for the image builder's start-up");
  return true;
}

static bool install(Program& program, ClassInfo* c, MethodNode& node, const ExtraBindings* extra) {
  if (!reserveSelector(c, node.selector)) return false;
  CompiledMethodRecord record;
  if (!compileMethod(program, node, c, false, record, extra)) return false;
  c->methods.push_back(std::move(record));
  return true;
}

// The bare chunks run as blocks of startUpPart1, startUpPart2 ... as many as the limits of one
// method (255 literals, 63 temporaries, 80 context slots) require; startUp sends them in order.
static bool installParts(Program& program, ClassInfo* nilClass, std::vector<std::string>& parts) {
  struct Chunk {
    NodePtr statement;  // [chunk] value
    size_t literals, temporaries;
  };
  std::vector<Chunk> chunks;
  for (DoItSource& d : program.doIts) {
    MethodNode alone;  // a chunk that fails on its own has a real fault: report it
    alone.selector = "startUpPart";
    alone.statements.push_back(sendValue(blockOf(*d.tree)));
    CompiledMethodRecord record;
    if (!compileMethod(program, alone, nilClass, false, record)) return false;
    chunks.push_back({std::move(alone.statements[0]), record.literals.size() - 2, record.temporaryCount});
  }
  // The sums bound a part's literals and temporaries (shared literals only make it smaller);
  // each block's own stack already fitted alone.
  size_t next = 0;
  while (next < chunks.size()) {
    MethodNode part;
    part.selector = "startUpPart" + std::to_string(parts.size() + 1);
    size_t literals = 0, temporaries = 0;
    while (next < chunks.size() && (part.statements.empty() ||
                                    (literals + chunks[next].literals <= 253 &&
                                     temporaries + chunks[next].temporaries <= 63))) {
      literals += chunks[next].literals;
      temporaries += chunks[next].temporaries;
      part.statements.push_back(std::move(chunks[next++].statement));
    }
    if (!reserveSelector(nilClass, part.selector)) return false;
    CompiledMethodRecord record;
    if (!compileMethod(program, part, nilClass, false, record)) return false;
    nilClass->methods.push_back(std::move(record));
    parts.push_back(part.selector);
  }
  return true;
}

static NodePtr sendToSelf(const std::string& selector, SourcePos pos) {
  NodePtr send(new Node(NodeKind::Send, pos));
  send->selector = selector;
  send->receiver.reset(new Node(NodeKind::Variable, pos));
  send->receiver->name = "self";
  return send;
}

bool addStartUpMethods(Program& program, const BuildOptions& options) {
  ClassInfo* nilClass = undefinedObjectClass(program);
  if (!nilClass) return false;
  for (const char* source : builderMethods) {
    builderTexts.push_back(builderText("<start-up>", source));
    MethodNode m;
    if (!parseMethod(builderTexts.back().get(), m) || !install(program, nilClass, m, nullptr)) return false;
  }
  std::vector<std::string> parts;
  if (!installParts(program, nilClass, parts)) return false;
  MethodNode startUp;
  startUp.selector = "startUp";
  for (const std::string& p : parts) startUp.statements.push_back(sendToSelf(p, SourcePos()));
  program.privateBindings.emplace_back(new Binding);
  Binding* specialObjects = program.privateBindings.back().get();
  specialObjects->name = "SpecialObjectsArray";
  specialObjects->valueKind = BindingValue::SpecialObjects;
  ExtraBindings extra{{"SpecialObjectsArray", specialObjects}};
  if (options.hasEval) {
    builderTexts.push_back(builderText("--eval", options.evalExpression));
    MethodNode expression;
    if (!parseDoIt(builderTexts.back().get(), expression)) return false;
    declareGlobalsAssignedIn(program, expression);
    builderTexts.push_back(builderText("<start-up>", evalTemplate));
    MethodNode wrapper;
    if (!parseDoIt(builderTexts.back().get(), wrapper)) return false;
    NodePtr block = blockOf(expression);
    substitute(wrapper.statements[0], "EvalBlock", block);
    startUp.statements.push_back(std::move(wrapper.statements[0]));
  }
  startUp.statements.push_back(sendToSelf("startUpQuit", SourcePos()));
  return install(program, nilClass, startUp, &extra);
}

}  // namespace ib
