// The parser: tokens to the tree. A method chunk parses to a MethodNode with its selector
// pattern; a doIt (a bare expression chunk) to one without a pattern.
#pragma once
#include "scanner.h"
#include "syntaxTree.h"

namespace ib {

bool parseMethod(const SourceText* source, MethodNode& method);
bool parseDoIt(const SourceText* source, MethodNode& doIt);

}  // namespace ib
