// "SoundPlugin": PCM output and recording for the image. The primitives check their arguments and
// call the dispatcher (soundDispatch.h); the old numbered primitives 170-175 and 190-194 reach them
// by name. Its export table is SoundPluginExports (vm/moduleLoader.h).
#pragma once
#include "interpreterProxy.h"

namespace sound {

extern PemraxProxy* vm;  // the proxy setInterpreter kept

const char* getModuleName(void);
pemraxInt setInterpreter(PemraxProxy* proxy);
pemraxInt initialiseModule(void);
pemraxInt shutdownModule(void);

// ---- primitives, in the order of the export table ------------------------------------------------
void primitiveSoundStart(void);                    // 170
void primitiveSoundStartWithSemaphore(void);       // 171
void primitiveSoundStop(void);                     // 172
void primitiveSoundAvailableSpace(void);           // 173
void primitiveSoundPlaySamples(void);              // 174
void primitiveSoundPlaySilence(void);              // 175
void primitiveSoundInsertSamples(void);            // by name only: the core keeps 189
void primitiveSoundStartRecording(void);           // 190
void primitiveSoundStopRecording(void);            // 191
void primitiveSoundGetRecordingSampleRate(void);   // 192
void primitiveSoundRecordSamples(void);            // 193
void primitiveSoundSetRecordLevel(void);           // 194
void primitiveSoundGetVolume(void);
void primitiveSoundSetLeftVolume(void);

}  // namespace sound
