// Numbered primitives through which the image reaches the host without a module.
#pragma once
#include "interpreter.h"

extern "C" {
// In C these take and return nothing, so arguments and results have to travel through interpreter
// state. The trailing number is the primitive's index; the list is not in numeric order, so check
// every entry before assigning a new one.
void primitiveFlushMethodCache(void);       // 89
void primitiveFlushCacheOfMethod(void);     // 116
void primitiveFlushCacheOfSelector(void);   // 119
void primitiveSpecialObjects(void);         // 129
void primitiveQuitVM(void);           // 113
void primitiveDebuggerExit(void);     // 114
void primitiveMillisecondTime(void);  // 135
void primitiveImageFileName(void);    // 121
void primitiveVMDirectory(void);      // 142
void primitiveAttributeString(void);  // 149
void primitiveNoOperation(void);      // 122
void primitiveSecondsSince1901(void); // 137
void primitiveSoundBell(void);        // 140
void primitiveClipboardString(void);  // 141
void primitiveVMParameters(void);     // 254
// Unlike the entries above, this one has no index and is found by its name.
void primitiveDisablePowerManager(void);  // named, module ""
}
