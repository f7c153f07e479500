// Code generation: a parsed method to a compiled-method record (header fields, literal frame,
// bytecodes). The inlined control structures are in inlining.cpp, their rules in one table.
#pragma once
#include <map>
#include "program.h"
#include "syntaxTree.h"

namespace ib {

// Names visible to one compilation beyond the usual scopes (the start-up method's own).
typedef std::map<std::string, Binding*> ExtraBindings;

bool compileMethod(Program& program, const MethodNode& method, ClassInfo* owner, bool classSide,
                   CompiledMethodRecord& out, const ExtraBindings* extra = nullptr);

}  // namespace ib
