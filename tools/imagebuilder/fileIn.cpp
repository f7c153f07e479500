/*
 * Turns fileIn text into entries of a Program. splitChunks cuts the text at single "!" marks, and
 * fileInText walks the chunks with one piece of state, the class whose method group is open.
 * Inside a group a chunk is parsed as a method; outside, its selector decides between opening a
 * group, defining a class, setting class-side variables, a comment and a plain doIt. Classes take
 * effect at once, so a superclass, or the class of a method group, must be read earlier. Methods
 * and doIts are parsed and stored for later.
 */
#include "fileIn.h"
#include <cctype>
#include <fstream>
#include <sstream>
#include "parser.h"

namespace ib {

void declareStandardGlobals(Program& program) {
  // The objects do not exist yet, so just the kind of value is noted; buildHeap turns it into a
  // reference once they do.
  declareGlobal(program, "Smalltalk")->valueKind = BindingValue::SystemDictionary;
  declareGlobal(program, "Processor")->valueKind = BindingValue::Scheduler;
}

std::vector<SourceText> splitChunks(const std::string& fileName, const std::string& contents) {
  std::vector<SourceText> chunks;
  SourceText current;
  current.file = fileName;
  // Starting at 3 rather than cutting the mark off keeps the recorded offsets true to the file.
  size_t start = contents.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 byte-order mark
  for (size_t i = start; i < contents.size(); i++) {
    char c = contents[i];
    if (c == '!') {
      // A doubled mark becomes one character carrying the offset of the first: "a!!b!" gives the
      // chunk "a!b" with offsets 0, 1 and 3, then an empty last chunk.
      if (i + 1 < contents.size() && contents[i + 1] == '!') {
        current.text += '!';
        current.fileOffset.push_back(static_cast<uint32_t>(i));
        i++;
        continue;
      }
      chunks.push_back(current);
      current = SourceText();
      current.file = fileName;
      continue;
    }
    current.text += c;
    current.fileOffset.push_back(static_cast<uint32_t>(i));
  }
  // Pushed even when empty, so the last element is reliably the unterminated rest, which
  // fileInText recognises by its position.
  chunks.push_back(current);  // what follows the last "!", usually white space
  return chunks;
}

static bool isBlank(const std::string& s) {
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

static std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

static bool isVariable(const Node* n, std::string& name) {
  if (!n || n->kind != NodeKind::Variable) return false;
  name = n->name;
  return true;
}

// `Foo` or `Foo class`: the class named and whether its class side is meant.
static bool classReference(const Node* n, std::string& name, bool& classSide) {
  classSide = false;
  if (isVariable(n, name)) return true;
  if (n && n->kind == NodeKind::Send && n->selector == "class" && isVariable(n->receiver.get(), name)) {
    classSide = true;
    return true;
  }
  return false;
}

// Accepts a symbol as well as a string. It reports the error itself, so a caller just passes the
// false on.
static bool stringArgument(const Node* n, std::string& out) {
  if (!n || n->kind != NodeKind::Literal ||
      (n->literal.kind != LiteralKind::String && n->literal.kind != LiteralKind::Symbol))
    return fail(n ? n->pos : SourcePos(), "a string literal is expected here");
  out = n->literal.text;
  return true;
}

struct DefinitionForm {
  const char* selector;
  InstanceKind kind;
  bool explicitKind;  // false: subclass: takes the superclass's kind
};

// The selectors must keep five arguments in this order, because defineClass reads arguments 0 to 4
// by position.
static const DefinitionForm definitionForms[] = {
    {"subclass:instanceVariableNames:classVariableNames:poolDictionaries:category:", InstanceKind::Fixed, false},
    {"variableSubclass:instanceVariableNames:classVariableNames:poolDictionaries:category:", InstanceKind::Pointers, true},
    {"variableByteSubclass:instanceVariableNames:classVariableNames:poolDictionaries:category:", InstanceKind::Bytes, true},
    {"variableWordSubclass:instanceVariableNames:classVariableNames:poolDictionaries:category:", InstanceKind::Words, true},
    {"weakSubclass:instanceVariableNames:classVariableNames:poolDictionaries:category:", InstanceKind::Weak, true},
};

// All checks come before the first change to the program, so a refused definition leaves no
// half-made class behind: until then the new ClassInfo belongs to this function alone.
static bool defineClass(Program& program, const Node* send, const DefinitionForm& form) {
  std::string superName;
  ClassInfo* superclass = nullptr;
  const Node* r = send->receiver.get();
  // nil reaches this point as an ordinary variable node, so it has to be tested before the class
  // lookup, which would report it as an undefined superclass.
  if (r->kind == NodeKind::Variable && r->name == "nil") {
    superclass = nullptr;
  } else if (isVariable(r, superName)) {
    superclass = findClass(program, superName);
    if (!superclass) return fail(r->pos, "superclass '" + superName + "' must be defined before its subclasses");
  } else {
    return fail(r->pos, "superclass name or nil expected");
  }
  const Node* nameNode = send->arguments[0].get();
  if (nameNode->kind != NodeKind::Literal || nameNode->literal.kind != LiteralKind::Symbol)
    return fail(nameNode->pos, "the class name must be a symbol (#Name)");
  std::string name = nameNode->literal.text;
  if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0])))
    return fail(nameNode->pos, "class name '" + name + "' must start with a capital letter");
  if (findClass(program, name)) return fail(nameNode->pos, "class '" + name + "' is defined twice");
  std::string ivars, cvars, pools, category;
  if (!stringArgument(send->arguments[1].get(), ivars) || !stringArgument(send->arguments[2].get(), cvars) ||
      !stringArgument(send->arguments[3].get(), pools) || !stringArgument(send->arguments[4].get(), category))
    return false;
  if (!words(pools).empty())
    return fail(send->arguments[3]->pos, "pool dictionaries are not supported");

  std::unique_ptr<ClassInfo> c(new ClassInfo);
  c->name = name;
  c->superclass = superclass;
  c->category = category;
  c->definedAt = nameNode->pos;
  c->instanceVariables = words(ivars);
  c->classVariables = words(cvars);
  InstanceKind kind = form.kind;
  if (!form.explicitKind && superclass) kind = superclass->kind;  // a subclass keeps its superclass's shape
  c->kind = kind;
  std::vector<std::string> inherited = allInstanceVariables(program, superclass, false);
  // A superclass without indexable slots may get a subclass of another kind. An indexable one
  // passes its kind on, except that a weak class may be made below a pointer class.
  if (superclass && superclass->kind != InstanceKind::Fixed && superclass->kind != kind &&
      !(superclass->kind == InstanceKind::Pointers && kind == InstanceKind::Weak))
    return fail(send->pos, "'" + name + "' cannot change the indexable kind of its superclass");
  if ((kind == InstanceKind::Bytes || kind == InstanceKind::Words) && !(inherited.empty() && c->instanceVariables.empty()))
    return fail(send->pos, "byte and word classes cannot have instance variables");
  for (size_t i = 0; i < c->instanceVariables.size(); i++) {
    const std::string& v = c->instanceVariables[i];
    for (const std::string& w : inherited)
      if (w == v) return fail(send->arguments[1]->pos, "instance variable '" + v + "' is already defined in a superclass");
    for (size_t j = 0; j < i; j++)
      if (c->instanceVariables[j] == v) return fail(send->arguments[1]->pos, "instance variable '" + v + "' declared twice");
  }
  // Inherited variables count too: 250 inherited and 5 new ones make 255 and are refused.
  if (inherited.size() + c->instanceVariables.size() > 254)
    return fail(send->pos, "too many instance variables (at most 254)");
  for (const std::string& v : c->classVariables) {
    // The superclass is already set and each accepted name goes into the pool before the next
    // lookup, so a name repeated within the same list can be found as well.
    if (findClassVariable(c.get(), v)) return fail(send->arguments[2]->pos, "class variable '" + v + "' is already defined");
    std::unique_ptr<Binding> b(new Binding);
    b->name = v;
    c->classPool[v] = std::move(b);
  }
  c->metaBinding.reset(new Binding);
  c->metaBinding->name = name;
  c->metaBinding->valueKind = BindingValue::Metaclass;
  c->metaBinding->valueClass = c.get();
  Binding* global = declareGlobal(program, name);
  global->valueKind = BindingValue::Class;
  global->valueClass = c.get();
  if (superclass) superclass->subclasses.push_back(c.get());
  // The raw pointers handed out here and above stay good after the move below, since moving the
  // unique_ptr does not move the ClassInfo. The move must be last, as these lines still read c.
  program.classesByName[name] = c.get();
  program.classes.push_back(std::move(c));
  return true;
}

void declareGlobalsAssignedIn(Program& program, const MethodNode& doIt) {
  // Looks at top-level statements, not inside blocks. `Smalltalk at: #Foo put: 3` declares Foo; a
  // key that is computed rather than a literal symbol declares nothing.
  for (const NodePtr& s : doIt.statements) {
    const Node* n = s.get();
    std::string receiver;
    if (n->kind == NodeKind::Send && n->selector == "at:put:" && isVariable(n->receiver.get(), receiver) &&
        receiver == "Smalltalk" && n->arguments[0]->kind == NodeKind::Literal &&
        n->arguments[0]->literal.kind == LiteralKind::Symbol)
      declareGlobal(program, n->arguments[0]->literal.text);
  }
}

bool fileInText(Program& program, const std::string& fileName, const std::string& contents) {
  // The program keeps its own copy of the text, because the stored chunks point to it for line and
  // column counts.
  program.fileContents.emplace_back(new std::string(contents));
  const std::string* whole = program.fileContents.back().get();
  std::vector<SourceText> chunks = splitChunks(fileName, contents);
  ClassInfo* methodsOf = nullptr;  // inside a method group
  bool methodsClassSide = false;
  for (size_t i = 0; i < chunks.size(); i++) {
    // Every chunk gets a heap object of its own. Syntax positions point at it, and its address
    // survives the move into the program's lists.
    std::unique_ptr<SourceText> text(new SourceText(chunks[i]));
    text->fileContents = whole;
    if (i + 1 == chunks.size() && !isBlank(text->text)) {  // text after the last "!"
      SourcePos end{text.get(), static_cast<uint32_t>(text->text.size())};
      // fail formats the position at once, so the chunk may be freed on return.
      return fail(end, "chunk not terminated by '!'");
    }
    if (methodsOf) {
      // The blank chunk in the usual "! !" ending closes the group; the next chunk is then read as
      // an expression again.
      if (isBlank(text->text)) {
        methodsOf = nullptr;
        continue;
      }
      std::unique_ptr<MethodNode> m(new MethodNode);
      if (!parseMethod(text.get(), *m)) return false;
      MethodSource source{methodsOf, methodsClassSide, std::move(text), std::move(m)};
      program.methodSources.push_back(std::move(source));
      continue;
    }
    if (isBlank(text->text)) continue;
    std::unique_ptr<MethodNode> doIt(new MethodNode);
    if (!parseDoIt(text.get(), *doIt)) return false;
    // Special forms are recognised just when they stand alone. A definition beside a second
    // statement, or after declared temporaries, is kept as a doIt.
    const Node* only = doIt->statements.size() == 1 && doIt->temporaries.empty() ? doIt->statements[0].get() : nullptr;
    if (only && only->kind == NodeKind::Send) {
      std::string className;
      bool classSide;
      if (only->selector == "methodsFor:" || only->selector == "methodsFor:stamp:") {
        if (!classReference(only->receiver.get(), className, classSide))
          return fail(only->pos, "class name expected before methodsFor:");
        methodsOf = findClass(program, className);
        if (!methodsOf) return fail(only->receiver->pos, "methods for undefined class '" + className + "'");
        methodsClassSide = classSide;
        continue;
      }
      bool isDefinition = false;
      for (const DefinitionForm& f : definitionForms)
        if (only->selector == f.selector) {
          if (!defineClass(program, only, f)) return false;
          isDefinition = true;
        }
      if (isDefinition) continue;
      if (only->selector == "instanceVariableNames:" && classReference(only->receiver.get(), className, classSide) &&
          classSide) {
        ClassInfo* c = findClass(program, className);
        if (!c) return fail(only->receiver->pos, "undefined class '" + className + "'");
        std::string names;
        if (!stringArgument(only->arguments[0].get(), names)) return false;
        // Replaces an earlier list for the same class instead of adding to it.
        c->classInstanceVariables = words(names);
        continue;
      }
      if (only->selector == "comment:" && classReference(only->receiver.get(), className, classSide) &&
          findClass(program, className))
        continue;  // class comments are not kept
    }
    // Whatever matched no form is kept as a doIt. Its globals are declared now so that methods
    // compiled later can refer to them.
    declareGlobalsAssignedIn(program, *doIt);
    program.doIts.push_back(DoItSource{std::move(text), std::move(doIt)});
  }
  return true;  // a file may end right after its last method's "!"

}

bool fileInFile(Program& program, const std::string& path) {
  // Binary mode keeps the bytes as they are, so the offsets match the file on platforms that
  // translate line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) return failPlain("cannot read '" + path + "'");
  std::stringstream buffer;
  buffer << in.rdbuf();
  return fileInText(program, path, buffer.str());
}

}  // namespace ib
