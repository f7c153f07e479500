// Numbered primitives through which the image reaches the host without a module.
#pragma once
#include "interpreter.h"

extern "C" {
void primitiveQuitVM(void);           // 113
void primitiveDebuggerExit(void);     // 114
void primitiveMillisecondTime(void);  // 135
}
