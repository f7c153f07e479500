// Named primitives from the test world: methods whose first literal names a module function, a
// call the way a send reaches primitive 117, and the probe modules' directory as the image's
// directory (where the host looks for external libraries).
#pragma once
#include <string>

#include "moduleLoader.h"
#include "procTestHeap.h"

namespace proctest {

// A compiled method with primitive 117 and literal 0 = {module. function. 0. 0} (nil module when
// module is null).
oop makeNamedPrimitiveMethod(const char* module, const char* function, sqInt argumentCount = 0);
oop externalCallLiteralOf(oop method);
// Runs the method's primitive as a send of `selector` to receiver would: foundMethod, the
// selector, the lookup class and currentPrimitive set; the pair entered in the method cache.
Outcome callNamed(oop method, oop receiver, std::vector<oop> arguments = {});
oop callSelector();  // the selector callNamed uses

// Where the host looks for libraries: the probe directory, its sandbox/ subdirectory, or an
// empty directory (no libraries at all).
enum class ModuleDirectory { probes, sandbox, empty };
void useModuleDirectory(ModuleDirectory which);

// The modules linked in, less "SecurityPlugin": for the cases where the probe library of that
// name plays the sandbox (a module linked in, once loaded, stays in its place).
const ModuleExportRow* const* internalModulesWithoutSandbox();

// A symbol of a loaded probe library (a counter, a flag), found through the host.
void* probeSymbol(const char* module, const char* symbol);

// Each test starts with no module loaded and an empty table of named primitives.
class ModuleTest : public WorldTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace proctest
