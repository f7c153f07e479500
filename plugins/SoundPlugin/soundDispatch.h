// The platform layer beneath the primitives of "SoundPlugin": each snd... operation goes to the
// DirectSound back end or to the waveOut/waveIn one. Starts try DirectSound while the host's
// preference allows it; output operations then follow the back end that holds output (the
// DirectSound object exists), recording operations the one that holds capture.
#pragma once
#include <cstdint>

#include "soundDriver.h"

namespace sound {

// DirectSound output or capture is in use (its device object exists).
extern int dsActive;
// The device formats, written by whichever back end opened that direction last.
extern WaveFormat playbackFormat;
extern WaveFormat recordingFormat;

int sndAvailableSpace(void);
int sndInsertSamples(int32_t count, const int16_t* samples, int32_t leadFrames);
int sndPlaySamples(int32_t count, const int16_t* samples, int32_t firstFrame);
int sndPlaySilence(void);
int sndStart(int32_t frames, int32_t rate, int32_t stereo, int32_t semaphore);
int sndStop(void);
int sndSetRecordLevel(int32_t level);
int sndStartRecording(int32_t rate, int32_t stereo, int32_t semaphore);  // 1 recording, 0 not
int sndStopRecording(void);
double sndGetRecordingSampleRate(void);
int sndRecordSamples(int16_t* destination, int32_t firstSample, int32_t sizeInBytes);  // -1: not recording
void sndGetVolume(double* left, double* right);
void sndSetVolume(double left, double right);
void soundInit(void);
int soundShutdown(void);

}  // namespace sound
