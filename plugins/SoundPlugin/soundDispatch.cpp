// The dispatcher. `dsActive` alone cannot choose for output: when DirectSound output fails while
// capture runs, output goes to waveOut but dsActive stays set, and every later play call would
// reach a DirectSound output that does not exist. So each direction follows its own device.
#include "soundDispatch.h"

#include "directSoundBackEnd.h"
#include "waveBackEnd.h"

namespace sound {

const SoundDriver* soundDriver = &hostSoundDriver;
int dsActive = 0;
WaveFormat playbackFormat;
WaveFormat recordingFormat;

namespace {

bool preferDirectSound() { return soundDriver->useDirectSound != nullptr && *soundDriver->useDirectSound != 0; }
bool output() { return dsoundOutputActive(); }
bool capture() { return dsoundCaptureActive(); }

}  // namespace

int sndAvailableSpace(void) { return output() ? dsoundAvailableSpace() : waveAvailableSpace(); }

int sndInsertSamples(int32_t count, const int16_t* samples, int32_t leadFrames) {
  return output() ? dsoundInsertSamples(count, samples, leadFrames) : waveInsertSamples(count, samples, leadFrames);
}

int sndPlaySamples(int32_t count, const int16_t* samples, int32_t firstFrame) {
  return output() ? dsoundPlaySamples(count, samples, firstFrame) : wavePlaySamples(count, samples, firstFrame);
}

int sndPlaySilence(void) { return output() ? dsoundPlaySilence() : wavePlaySilence(); }

int sndStart(int32_t frames, int32_t rate, int32_t stereo, int32_t semaphore) {
  if (output() || preferDirectSound()) return dsoundStart(frames, rate, stereo, semaphore);
  return waveStart(frames, rate, stereo, semaphore);
}

int sndStop(void) {
  if (output()) return dsoundStop();
  waveStop();
  return 1;
}

int sndSetRecordLevel(int32_t level) { return capture() ? dsoundSetRecordLevel(level) : waveSetRecordLevel(level); }

int sndStartRecording(int32_t rate, int32_t stereo, int32_t semaphore) {
  if (capture() || preferDirectSound()) return dsoundStartRecording(rate, stereo, semaphore);
  return waveStartRecording(rate, stereo, semaphore);
}

int sndStopRecording(void) { return capture() ? dsoundStopRecording() : waveStopRecording(); }

double sndGetRecordingSampleRate(void) {
  return capture() ? dsoundGetRecordingSampleRate() : waveGetRecordingSampleRate();
}

int sndRecordSamples(int16_t* destination, int32_t firstSample, int32_t sizeInBytes) {
  return capture() ? dsoundRecordSamples(destination, firstSample, sizeInBytes)
                   : waveRecordSamples(destination, firstSample, sizeInBytes);
}

// Both back ends read and set the volume of waveOut device 0.
void sndGetVolume(double* left, double* right) { waveGetVolume(left, right); }
void sndSetVolume(double left, double right) { waveSetVolume(left, right); }

void soundInit(void) {
  dsoundInit();
  waveInit();
}

int soundShutdown(void) {
  dsoundShutdown();
  waveShutdown();
  return 1;
}

}  // namespace sound
