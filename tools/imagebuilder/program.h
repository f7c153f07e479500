// What the fileIns define, before it becomes objects: classes with their shapes, variables and
// method sources, the global and class-variable bindings, the compiled methods, the doIts.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "syntaxTree.h"

namespace ib {

struct ClassInfo;

// An Association the methods share as a literal variable: a global of Smalltalk, a class
// variable in a class pool, or a class-side method's own class binding.
enum class BindingValue { Nil, Class, Metaclass, SystemDictionary, Scheduler, SpecialObjects };
struct Binding {
  std::string name;
  BindingValue valueKind = BindingValue::Nil;
  ClassInfo* valueClass = nullptr;
  uint32_t object = 0;  // the Association in the heap, once built
};

// How instances are laid out, from the subclass: message that defined the class.
enum class InstanceKind { Fixed, Pointers, Bytes, Words, Weak };

struct MethodSource {
  ClassInfo* owner;
  bool classSide;
  std::unique_ptr<SourceText> text;
  std::unique_ptr<MethodNode> tree;
};

// One literal slot of a compiled method.
enum class LiteralRefKind { Value, Variable, ExternalCall };
struct LiteralRef {
  LiteralRefKind kind = LiteralRefKind::Value;
  Literal value;               // Value
  Binding* binding = nullptr;  // Variable
  bool hasModule = false;      // ExternalCall {module or nil, function, 0, 0}
  std::string module, function;
};

struct CompiledMethodRecord {
  ClassInfo* owner = nullptr;
  bool classSide = false;
  std::string selector;
  uint32_t primitive = 0;
  uint32_t argumentCount = 0, temporaryCount = 0;
  bool largeContext = false;
  std::vector<LiteralRef> literals;  // the selector and the class binding are the last two
  std::vector<uint8_t> bytecodes;
  uint32_t object = 0;  // in the heap, once built
};

struct ClassInfo {
  std::string name;
  ClassInfo* superclass = nullptr;
  InstanceKind kind = InstanceKind::Fixed;
  std::vector<std::string> instanceVariables;       // own, instance side
  std::vector<std::string> classInstanceVariables;  // own, class side
  std::vector<std::string> classVariables;
  std::string category;
  SourcePos definedAt;
  std::vector<ClassInfo*> subclasses;
  std::map<std::string, std::unique_ptr<Binding>> classPool;
  std::unique_ptr<Binding> metaBinding;  // #Name -> Name class, the last literal of class-side methods
  std::vector<CompiledMethodRecord> methods, classMethods;
  uint32_t compactIndex = 0;
  uint32_t object = 0, metaObject = 0;  // in the heap, once built
};

struct DoItSource {
  std::unique_ptr<SourceText> text;
  std::unique_ptr<MethodNode> tree;
};

struct Program {
  std::vector<std::unique_ptr<std::string>> fileContents;
  std::vector<std::unique_ptr<ClassInfo>> classes;  // in definition order
  std::map<std::string, ClassInfo*> classesByName;
  std::map<std::string, std::unique_ptr<Binding>> globals;  // Smalltalk's associations
  std::vector<MethodSource> methodSources;
  std::vector<DoItSource> doIts;
  std::vector<std::unique_ptr<Binding>> privateBindings;  // seen by the start-up method only
  bool fuseBytecodes = true;  // emit 138-143 where the machine can fuse (peephole.h)
};

ClassInfo* findClass(const Program& p, const std::string& name);
// All instance variable names of instances of the class (or of the class itself when classSide).
std::vector<std::string> allInstanceVariables(const Program& p, const ClassInfo* c, bool classSide);
// The class variable binding visible from methods of c, or null.
Binding* findClassVariable(const ClassInfo* c, const std::string& name);
Binding* findGlobal(const Program& p, const std::string& name);
Binding* declareGlobal(Program& p, const std::string& name);

}  // namespace ib
