// The waveOut/waveIn back end of "SoundPlugin": output through a ring of four device buffers the
// driver hands back through its callback, insertion (mixing) into the buffers still queued, and
// recording through a ring of four 4,096-byte input buffers. Samples arrive and leave as the
// image's SoundBuffer holds them (signed 16-bit, stereo frames of one 32-bit word, left first);
// the device format may be 16- or 8-bit, stereo or mono.
#pragma once
#include <cstdint>

#include "soundDriver.h"

namespace sound {

constexpr int waveOutputBufferCount = 4;
constexpr int waveInputBufferCount = 4;
constexpr uint32_t waveInputBufferBytes = 4096;
// A device buffer larger than this is refused (a frame count from the image could ask for gigabytes).
constexpr int64_t waveLargestBufferBytes = 16 * 1024 * 1024;

int waveInit(void);
int waveShutdown(void);
int waveStart(int32_t frames, int32_t rate, int32_t stereo, int32_t semaphore);
int waveStop(void);
int waveAvailableSpace(void);
int wavePlaySamples(int32_t count, const int16_t* samples, int32_t firstFrame);
int wavePlaySilence(void);
int waveInsertSamples(int32_t count, const int16_t* samples, int32_t leadFrames);  // -1: closed or refused
int waveStartRecording(int32_t rate, int32_t stereo, int32_t semaphore);
int waveStopRecording(void);
double waveGetRecordingSampleRate(void);
// -1 when not recording (the primitive fails).
int waveRecordSamples(int16_t* destination, int32_t firstSample, int32_t sizeInBytes);
int waveSetRecordLevel(int32_t level);
void waveGetVolume(double* left, double* right);
void waveSetVolume(double left, double right);

int64_t waveBufferSize(int64_t frames, int64_t bytesPerFrame);
int waveSetupBuffers(int32_t frames, int32_t bytesPerFrame);
int waveCloseOutput(void);
void waveCallback(DriverMessage message);

// For the tests: the ring as the driver sees it.
WaveHeader* waveOutputHeader(int index);
WaveHeader* waveInputHeader(int index);
int wavePlayIndex(void);
int waveStopAfterIndex(void);
bool waveOutputOpen(void);
bool waveRecording(void);
int32_t waveBufferBytes(void);

}  // namespace sound
