// The DirectSound back end of "SoundPlugin": one looping device buffer per direction, split into
// two halves; the device sets an event as playback or capture passes the end of a half, and a
// notification thread of each direction tells the image through its semaphore.
#pragma once
#include <cstdint>

#include "soundDriver.h"

namespace sound {

constexpr int32_t captureHalfFrames = 1024;
// How long a stopper waits for a notification thread to leave its loop (logged when it does not).
constexpr uint32_t notificationThreadEndBound = 2000;

int dsoundInit(void);
int dsoundShutdown(void);
int dsoundStart(int32_t frames, int32_t rate, int32_t stereo, int32_t semaphore);
int dsoundStop(void);
int dsoundStopOutput(void);
int dsoundAvailableSpace(void);
int dsoundPlaySamples(int32_t count, const int16_t* samples, int32_t firstFrame);
int dsoundInsertSamples(int32_t count, const int16_t* samples, int32_t leadFrames);
int dsoundPlaySilence(void);
int dsoundStartRecording(int32_t rate, int32_t stereo, int32_t semaphore);  // 1 recording, 0 failed
int dsoundStopRecording(void);
double dsoundGetRecordingSampleRate(void);
int dsoundRecordSamples(int16_t* destination, int32_t firstSample, int32_t sizeInBytes);
int dsoundSetRecordLevel(int32_t level);

// Whether the DirectSound object (output) or the capture object exists.
bool dsoundOutputActive(void);
bool dsoundCaptureActive(void);

// For the tests.
int32_t dsoundHalfBytes(void);
int32_t dsoundCaptureHalfBytes(void);
int dsoundFillHalf(void);

}  // namespace sound
