/*
 * Puts the sandbox's switches and name tests behind functions that the interpreter finds by name
 * in the table at the end. The hooks take plain C arguments and answer 1 or 0 without touching the
 * interpreter. The primitives work on its stack through vm, so setInterpreter has to succeed
 * before one of them runs, and initialiseModule has to fill the directories before they are
 * reported or compared with.
 */
#include "securityPlugin.h"

#include <cstring>

#include "moduleLoader.h"
#include "sandbox.h"

namespace securityPlugin {

namespace {

const char moduleName[] = "SecurityPlugin 8 November 2007 (i)";
// Set by setInterpreter; the primitives use it without a null check.
PemraxProxy* vm;

pemraxInt answer(bool allowed) { return allowed ? 1 : 0; }
// Declared ahead because the two directory primitives call it before its definition.
void answerString(const char* text);

}  // namespace

// ---- the module's life cycle ------------------------------------------------------------------

const char* getModuleName(void) { return moduleName; }

// A proxy that is not acceptable leaves vm as it was.
pemraxInt setInterpreter(PemraxProxy* proxy) {
  if (!pemraxProxyAcceptable(proxy)) return 0;
  vm = proxy;
  return 1;
}

pemraxInt initialiseModule(void) { return sandboxInit(); }

// One switch at 0 is enough to make the answer 0: with only sockets off, 1 && 1 && 0 refuses.
pemraxInt shutdownModule(void) { return answer(allowFileAccess && allowImageWrite && allowSocketAccess); }

// ---- the hooks -------------------------------------------------------------------------------------

pemraxInt secCanOpenFileOfSizeWritable(const char* name, pemraxInt count, pemraxInt) {
  // The writable argument is left unnamed: reading and writing are judged alike, by the name.
  return answer(sandboxAllowsFile(name, count));
}

pemraxInt secCanOpenAsyncFileOfSizeWritable(const char* name, pemraxInt count, pemraxInt) {
  return answer(sandboxAllowsFile(name, count));
}

pemraxInt secCanDeleteFileOfSize(const char* name, pemraxInt count) { return answer(sandboxAllowsFile(name, count)); }

// Judges the one name it is given; a caller with an old and a new name has to ask for each.
pemraxInt secCanRenameFileOfSize(const char* name, pemraxInt count) { return answer(sandboxAllowsFile(name, count)); }

// The path hooks use the directory test, which also accepts the untrusted directory written
// without its closing '\'; the file test would refuse that.
pemraxInt secCanCreatePathOfSize(const char* path, pemraxInt count) {
  return answer(sandboxAllowsDirectory(path, count));
}

pemraxInt secCanDeletePathOfSize(const char* path, pemraxInt count) {
  return answer(sandboxAllowsDirectory(path, count));
}

pemraxInt secCanListPathOfSize(const char* path, pemraxInt count) { return answer(sandboxAllowsDirectory(path, count)); }

// Files have no type or creator on these hosts: nothing to protect.
pemraxInt secCanGetFileTypeOfSize(const char*, pemraxInt) { return 1; }

pemraxInt secCanSetFileTypeOfSize(const char*, pemraxInt) { return 1; }

pemraxInt secHasFileAccess(void) { return allowFileAccess; }

// Answers 1 whether or not the switch was still on, so a repeated call does no harm.
pemraxInt secDisableFileAccess(void) {
  sandboxDisable(SandboxSwitch::fileAccess);
  return 1;
}

pemraxInt secCanWriteImage(void) { return allowImageWrite; }

// Renaming the image follows the same switch as writing it.
pemraxInt secCanRenameImage(void) { return allowImageWrite; }

// The socket hooks ignore their arguments: the one switch decides for every type, address and
// port.
pemraxInt secCanCreateSocketOfType(pemraxInt, pemraxInt) { return allowSocketAccess; }

pemraxInt secCanConnectToPort(pemraxInt, pemraxInt) { return allowSocketAccess; }

pemraxInt secCanListenOnPort(pemraxInt, pemraxInt) { return allowSocketAccess; }

pemraxInt secHasSocketAccess(void) { return allowSocketAccess; }

pemraxInt secDisableSocketAccess(void) {
  sandboxDisable(SandboxSwitch::socketAccess);
  return 1;
}

// ---- primitives ------------------------------------------------------------------------------------

void primitiveCanWriteImage(void) {
  // Fails before the stack is changed. The cast lets a void function return the call's result in
  // one statement.
  if (vm->currentArgumentCount() != 0) return static_cast<void>(vm->primitiveFailAlways());
  // With no arguments, the one item dropped is the receiver, and the Boolean takes its place.
  vm->dropThenPush(1, allowImageWrite ? vm->trueOop() : vm->falseOop());
}

void primitiveDisableImageWrite(void) {
  if (vm->currentArgumentCount() != 0) return static_cast<void>(vm->primitiveFailAlways());
  // Nothing is popped or pushed, so the receiver stays on the stack as the answer.
  sandboxDisable(SandboxSwitch::imageWrite);
}

void primitiveGetSecureUserDirectory(void) { answerString(secureUserDirectory); }

void primitiveGetUntrustedUserDirectory(void) { answerString(untrustedUserDirectory); }

// ---- helpers ---------------------------------------------------------------------------------------

namespace {

// A new String of text's bytes in place of the receiver.
void answerString(const char* text) {
  if (vm->currentArgumentCount() != 0) return static_cast<void>(vm->primitiveFailAlways());
  // Counted without the terminator, which does not go into the String.
  pemraxInt length = static_cast<pemraxInt>(std::strlen(text));
  pemraxOop string = vm->newInstanceOf(vm->stringClass(), length);
  // Checked before the body is written to; on failure the receiver is still on the stack.
  if (vm->lastPrimitiveFailed() || string == 0) return static_cast<void>(vm->primitiveFailAlways());
  // text points into the sandbox's static arrays, not into an object, so the allocation above
  // cannot have moved it.
  std::memcpy(vm->bodyPointerOf(string), text, static_cast<size_t>(length));
  vm->dropThenPush(1, string);
}

}  // namespace

}  // namespace securityPlugin

using namespace securityPlugin;

// A new hook or primitive needs a row here to be found by name. The row of nulls ends the table
// and must stay last.
extern "C" const ModuleExportRow SecurityPluginExports[] = {
  {"SecurityPlugin", "getModuleName", exportAddress(getModuleName)},
  {"SecurityPlugin", "setInterpreter", exportAddress(setInterpreter)},
  {"SecurityPlugin", "initialiseModule", exportAddress(initialiseModule)},
  {"SecurityPlugin", "shutdownModule", exportAddress(shutdownModule)},
  {"SecurityPlugin", "secCanOpenFileOfSizeWritable", exportAddress(secCanOpenFileOfSizeWritable)},
  {"SecurityPlugin", "secCanOpenAsyncFileOfSizeWritable", exportAddress(secCanOpenAsyncFileOfSizeWritable)},
  {"SecurityPlugin", "secCanDeleteFileOfSize", exportAddress(secCanDeleteFileOfSize)},
  {"SecurityPlugin", "secCanRenameFileOfSize", exportAddress(secCanRenameFileOfSize)},
  {"SecurityPlugin", "secCanCreatePathOfSize", exportAddress(secCanCreatePathOfSize)},
  {"SecurityPlugin", "secCanDeletePathOfSize", exportAddress(secCanDeletePathOfSize)},
  {"SecurityPlugin", "secCanListPathOfSize", exportAddress(secCanListPathOfSize)},
  {"SecurityPlugin", "secCanGetFileTypeOfSize", exportAddress(secCanGetFileTypeOfSize)},
  {"SecurityPlugin", "secCanSetFileTypeOfSize", exportAddress(secCanSetFileTypeOfSize)},
  {"SecurityPlugin", "secHasFileAccess", exportAddress(secHasFileAccess)},
  {"SecurityPlugin", "secDisableFileAccess", exportAddress(secDisableFileAccess)},
  {"SecurityPlugin", "secCanWriteImage", exportAddress(secCanWriteImage)},
  {"SecurityPlugin", "secCanRenameImage", exportAddress(secCanRenameImage)},
  {"SecurityPlugin", "secCanCreateSocketOfType", exportAddress(secCanCreateSocketOfType)},
  {"SecurityPlugin", "secCanConnectToPort", exportAddress(secCanConnectToPort)},
  {"SecurityPlugin", "secCanListenOnPort", exportAddress(secCanListenOnPort)},
  {"SecurityPlugin", "secHasSocketAccess", exportAddress(secHasSocketAccess)},
  {"SecurityPlugin", "secDisableSocketAccess", exportAddress(secDisableSocketAccess)},
  {"SecurityPlugin", "primitiveCanWriteImage", exportAddress(primitiveCanWriteImage)},
  {"SecurityPlugin", "primitiveDisableImageWrite", exportAddress(primitiveDisableImageWrite)},
  {"SecurityPlugin", "primitiveGetSecureUserDirectory", exportAddress(primitiveGetSecureUserDirectory)},
  {"SecurityPlugin", "primitiveGetUntrustedUserDirectory", exportAddress(primitiveGetUntrustedUserDirectory)},
  {nullptr, nullptr, nullptr},
};
