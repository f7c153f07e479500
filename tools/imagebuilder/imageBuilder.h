// From a read program to a heap: compiles every method, adds the start-up methods, and makes
// every object the machine needs (classes, metaclasses, method dictionaries, symbols, globals,
// the special objects, the scheduler with the main and the idle process).
#pragma once
#include <string>
#include "objectHeap.h"
#include "program.h"

namespace ib {

struct BuildOptions {
  bool hasEval = false;
  std::string evalExpression;
};

bool compileProgram(Program& program);
bool addStartUpMethods(Program& program, const BuildOptions& options);
// Index of the specialObjectsArray in `heap`, or 0 after an error.
bool buildHeap(Program& program, Heap& heap, uint32_t& specialObjects);

}  // namespace ib
