/*
 * Answers by-name lookups in a Program and lists the variables of a class in layout order. A
 * failed lookup gives null, and only declareGlobal adds anything. The bindings returned stay owned
 * by the maps that hold them, so callers must not delete them.
 */
#include "program.h"

namespace ib {

ClassInfo* findClass(const Program& p, const std::string& name) {
  auto it = p.classesByName.find(name);
  return it == p.classesByName.end() ? nullptr : it->second;
}

// Recursing before appending puts the root's names first, so an inherited variable has the same
// position in every subclass.
static void collectInstanceSide(const ClassInfo* c, std::vector<std::string>& out) {
  if (!c) return;
  collectInstanceSide(c->superclass, out);
  out.insert(out.end(), c->instanceVariables.begin(), c->instanceVariables.end());
}

static void collectClassSide(const ClassInfo* c, std::vector<std::string>& out) {
  if (!c) return;
  collectClassSide(c->superclass, out);
  out.insert(out.end(), c->classInstanceVariables.begin(), c->classInstanceVariables.end());
}

std::vector<std::string> allInstanceVariables(const Program& p, const ClassInfo* c, bool classSide) {
  std::vector<std::string> names;
  if (!classSide) {
    collectInstanceSide(c, names);
    return names;
  }
  // A class is an instance of its metaclass: Class's variables, then the class-side ones from
  // the root down (the superclass of Object class is Class).
  collectInstanceSide(findClass(p, "Class"), names);
  collectClassSide(c, names);
  return names;
}

Binding* findClassVariable(const ClassInfo* c, const std::string& name) {
  // The nearest class wins: a class variable hides one of the same name further up.
  for (; c; c = c->superclass) {
    auto it = c->classPool.find(name);
    if (it != c->classPool.end()) return it->second.get();
  }
  return nullptr;
}

Binding* findGlobal(const Program& p, const std::string& name) {
  auto it = p.globals.find(name);
  return it == p.globals.end() ? nullptr : it->second.get();
}

Binding* declareGlobal(Program& p, const std::string& name) {
  // The lookup itself creates an empty slot for a new name, filled just below; a repeated
  // declaration gets the existing Binding with its value untouched.
  std::unique_ptr<Binding>& b = p.globals[name];
  if (!b) {
    b.reset(new Binding);
    b->name = name;
  }
  return b.get();
}

}  // namespace ib
