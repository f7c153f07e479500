// "SoundPlugin": the name string and life cycle, then the primitives in export-table order.
#include "soundPlugin.h"

#include "moduleLoader.h"
#include "soundDispatch.h"

namespace sound {

// Turns the interpreter's stack arguments into calls of the snd operations and their answers into
// objects. Each primitive checks its argument count, reads its arguments (depth 0 is the last
// one), tests lastPrimitiveFailed once and then acts. On success it pops the arguments and leaves
// the receiver, or puts a result in the receiver's place; on failure it returns with the stack
// untouched. The primitives reach the interpreter through vm, so setInterpreter must have accepted
// a proxy before they run.
PemraxProxy* vm;

namespace {

const char moduleName[] = "SoundPlugin 8 November 2007 (i)";

// Marks the failure itself, so a caller only has to return.
bool argumentCountIs(pemraxInt n) {
  if (vm->currentArgumentCount() == n) return true;
  vm->primitiveFailAlways();
  return false;
}

// The samples of the SoundBuffer at depth and its word count; null (the primitive failed) when
// it is not a word object.
int16_t* soundBufferAt(pemraxInt depth, int64_t* words) {
  // One 32-bit word holds two 16-bit samples, a stereo pair, so the word count is also the number
  // of frames in the buffer.
  pemraxOop buffer = vm->stackWordAt(depth);
  if (!vm->hasWordFormat(buffer)) {
    vm->primitiveFailAlways();
    return nullptr;
  }
  *words = static_cast<uint32_t>(vm->payloadByteCount(buffer)) / 4;
  return static_cast<int16_t*>(vm->bodyPointerOf(buffer));
}

void start(pemraxInt argumentCount);
void answerCount(pemraxInt argumentCount, int count);

}  // namespace

// ---- the module's life cycle --------------------------------------------------------------------

const char* getModuleName(void) { return moduleName; }

// A proxy that is not acceptable answers 0 and leaves vm as it was.
pemraxInt setInterpreter(PemraxProxy* proxy) {
  if (!pemraxProxyAcceptable(proxy)) return 0;
  vm = proxy;
  return 1;
}

pemraxInt initialiseModule(void) {
  soundInit();
  return 1;
}

pemraxInt shutdownModule(void) { return soundShutdown(); }

// ---- primitives ---------------------------------------------------------------------------------

void primitiveSoundStart(void) { start(3); }

// The fourth argument is the semaphore index, on top of the stack; start looks for the others one
// place deeper.
void primitiveSoundStartWithSemaphore(void) { start(4); }

void primitiveSoundStop(void) {
  // With no arguments there is nothing to pop, and the receiver stays as the answer.
  if (!argumentCountIs(0)) return;
  sndStop();
}

void primitiveSoundAvailableSpace(void) {
  if (!argumentCountIs(0)) return;
  answerCount(0, sndAvailableSpace());
}

// A negative count is refused, and the range is checked in 64 bits (a count near 2^30 must not
// wrap into a range that seems to fit).
void primitiveSoundPlaySamples(void) {
  if (!argumentCountIs(3)) return;
  pemraxInt count = vm->stackSmallIntegerAt(2), startIndex = vm->stackSmallIntegerAt(0);
  int64_t words = 0;
  int16_t* samples = soundBufferAt(1, &words);
  // One test covers the integer reads and soundBufferAt, whose null must not go further.
  if (vm->lastPrimitiveFailed()) return;
  // startIndex counts frames from 1: in a buffer of 1000 words, start 1 with count 1000 ends at
  // 1000 and passes, while start 2 ends at 1001 and fails.
  if (count < 0 || startIndex < 1 || int64_t{startIndex} + count - 1 > words) {
    vm->primitiveFailAlways();
    return;
  }
  answerCount(3, sndPlaySamples(count, samples, startIndex - 1));
}

void primitiveSoundPlaySilence(void) {
  if (!argumentCountIs(0)) return;
  // While DirectSound holds output the operation answers -1, so this primitive fails.
  answerCount(0, sndPlaySilence());
}

void primitiveSoundInsertSamples(void) {
  if (!argumentCountIs(3)) return;
  pemraxInt count = vm->stackSmallIntegerAt(2), lead = vm->stackSmallIntegerAt(0);
  int64_t words = 0;
  int16_t* samples = soundBufferAt(1, &words);
  if (vm->lastPrimitiveFailed()) return;
  // There is no start index here, so count alone is held against the buffer's size.
  if (count < 0 || count > words) {
    vm->primitiveFailAlways();
    return;
  }
  answerCount(3, sndInsertSamples(count, samples, lead));
}

// Fails when no recording started, so the image can tell.
void primitiveSoundStartRecording(void) {
  if (!argumentCountIs(3)) return;
  pemraxInt rate = vm->stackSmallIntegerAt(2), semaphore = vm->stackSmallIntegerAt(0);
  pemraxInt stereo = vm->truthValueOf(vm->stackWordAt(1));
  if (vm->lastPrimitiveFailed()) return;
  if (sndStartRecording(rate, stereo, semaphore) == 0) {
    vm->primitiveFailAlways();
    return;
  }
  vm->popStackItems(3);
}

void primitiveSoundStopRecording(void) {
  if (!argumentCountIs(0)) return;
  // The answer is dropped: stopping when nothing records still succeeds.
  sndStopRecording();
}

void primitiveSoundGetRecordingSampleRate(void) {
  if (!argumentCountIs(0)) return;
  // Drops one item, the receiver, and puts the Float in its place.
  vm->dropThenPush(1, vm->boxFloat(sndGetRecordingSampleRate()));
}

void primitiveSoundRecordSamples(void) {
  if (!argumentCountIs(2)) return;
  pemraxInt startSlice = vm->stackSmallIntegerAt(0);
  int64_t words = 0;
  int16_t* samples = soundBufferAt(1, &words);
  if (vm->lastPrimitiveFailed()) return;
  // startSlice counts 16-bit samples from 1, not words. A buffer of 1000 words has 4000 bytes:
  // slice 2000 starts at byte 3998 and passes, slice 2001 would start at 4000 and fails.
  if (startSlice < 1 || (int64_t{startSlice} - 1) * 2 >= words * 4) {
    vm->primitiveFailAlways();
    return;
  }
  // The size passed is that of the whole buffer in bytes; the DirectSound back end takes off the
  // part before the start itself. A negative answer fails the primitive.
  answerCount(2, sndRecordSamples(samples, startSlice - 1, static_cast<int32_t>(words * 4)));
}

void primitiveSoundSetRecordLevel(void) {
  if (!argumentCountIs(1)) return;
  pemraxInt level = vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed()) return;
  // The answer is not looked at, so the primitive succeeds even with DirectSound capture, which
  // ignores the level.
  sndSetRecordLevel(level);
  vm->popStackItems(1);
}

// Both Floats are made first and kept on the remap stack while the Array is allocated.
void primitiveSoundGetVolume(void) {
  if (!argumentCountIs(0)) return;
  // These values are the answer if the volume call stores nothing.
  double left = 1.0, right = 1.0;
  sndGetVolume(&left, &right);
  vm->pushRemapStack(vm->boxFloat(left));
  vm->pushRemapStack(vm->boxFloat(right));
  pemraxOop pair = vm->newInstanceOf(vm->arrayClass(), 2);
  // Popped in the reverse of the pushing order, and before the failure test, so the remap stack is
  // level again even when the Array could not be made.
  pemraxOop rightFloat = vm->popRemapStack();
  pemraxOop leftFloat = vm->popRemapStack();
  if (vm->lastPrimitiveFailed()) return;
  vm->storePointerField(0, pair, leftFloat);
  vm->storePointerField(1, pair, rightFloat);
  vm->dropThenPush(1, pair);
}

// Sets both channels, despite the name: left is the first argument, right the second.
void primitiveSoundSetLeftVolume(void) {
  if (!argumentCountIs(2)) return;
  double left = vm->stackFloatAt(1), right = vm->stackFloatAt(0);
  if (vm->lastPrimitiveFailed()) return;
  sndSetVolume(left, right);
  vm->popStackItems(2);
}

namespace {

// primitiveSoundStart and its form with a semaphore (index 0 names none).
void start(pemraxInt argumentCount) {
  if (!argumentCountIs(argumentCount)) return;
  // d is 0 or 1, the shift caused by a semaphore argument. With four arguments frames is at depth
  // 3, rate at 2, stereo at 1 and the semaphore at 0; with three, each of the first three is one
  // less.
  pemraxInt d = argumentCount - 3;
  pemraxInt frames = vm->stackSmallIntegerAt(2 + d), rate = vm->stackSmallIntegerAt(1 + d);
  pemraxInt stereo = vm->truthValueOf(vm->stackWordAt(d));
  pemraxInt semaphore = d > 0 ? vm->stackSmallIntegerAt(0) : 0;
  if (vm->lastPrimitiveFailed()) return;
  // 0 means that no output started, after any fallback to waveOut that dsoundStart made.
  if (sndStart(frames, rate, stereo, semaphore) == 0) {
    vm->primitiveFailAlways();
    return;
  }
  vm->popStackItems(argumentCount);
}

// A count an operation answered, replacing receiver and arguments; a negative one fails.
void answerCount(pemraxInt argumentCount, int count) {
  if (count < 0) {
    vm->primitiveFailAlways();
    return;
  }
  // One more than the arguments, so that the receiver goes too.
  vm->dropThenPush(argumentCount + 1, vm->boxUnsigned32(static_cast<pemraxUInt>(count)));
}

}  // namespace

}  // namespace sound

using namespace sound;

// A row of nulls ends the table, so new rows go before it. The explicit extern matters: a const
// array would otherwise be visible in this source file alone.
extern "C" const ModuleExportRow SoundPluginExports[] = {
  {"SoundPlugin", "getModuleName", exportAddress(getModuleName)},
  {"SoundPlugin", "setInterpreter", exportAddress(setInterpreter)},
  {"SoundPlugin", "initialiseModule", exportAddress(initialiseModule)},
  {"SoundPlugin", "shutdownModule", exportAddress(shutdownModule)},
  {"SoundPlugin", "primitiveSoundStart", exportAddress(primitiveSoundStart)},
  {"SoundPlugin", "primitiveSoundStartWithSemaphore", exportAddress(primitiveSoundStartWithSemaphore)},
  {"SoundPlugin", "primitiveSoundStop", exportAddress(primitiveSoundStop)},
  {"SoundPlugin", "primitiveSoundAvailableSpace", exportAddress(primitiveSoundAvailableSpace)},
  {"SoundPlugin", "primitiveSoundPlaySamples", exportAddress(primitiveSoundPlaySamples)},
  {"SoundPlugin", "primitiveSoundPlaySilence", exportAddress(primitiveSoundPlaySilence)},
  {"SoundPlugin", "primitiveSoundInsertSamples", exportAddress(primitiveSoundInsertSamples)},
  {"SoundPlugin", "primitiveSoundStartRecording", exportAddress(primitiveSoundStartRecording)},
  {"SoundPlugin", "primitiveSoundStopRecording", exportAddress(primitiveSoundStopRecording)},
  {"SoundPlugin", "primitiveSoundGetRecordingSampleRate", exportAddress(primitiveSoundGetRecordingSampleRate)},
  {"SoundPlugin", "primitiveSoundRecordSamples", exportAddress(primitiveSoundRecordSamples)},
  {"SoundPlugin", "primitiveSoundSetRecordLevel", exportAddress(primitiveSoundSetRecordLevel)},
  {"SoundPlugin", "primitiveSoundGetVolume", exportAddress(primitiveSoundGetVolume)},
  {"SoundPlugin", "primitiveSoundSetLeftVolume", exportAddress(primitiveSoundSetLeftVolume)},
  {nullptr, nullptr, nullptr},
};
