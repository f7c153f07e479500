// The DirectSound back end. The notification threads write only their flags and halves and signal
// through the driver; they never release anything. Stopping a direction is a handshake run on the
// interpreter thread: set the thread's stop flag, set its event, wait for the thread's end (a
// bound that is logged when it runs out), close its handle, and only then release the device
// objects, so a late thread can never release or touch an output started after it.
//
// When output cannot start here the preference is cleared and waveOut is started directly, never
// through the dispatcher again: with capture running, the dispatcher would choose this back end
// once more.
#include "directSoundBackEnd.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "soundDispatch.h"
#include "waveBackEnd.h"

namespace sound {

namespace {

// Moves samples between the image and the device one half-buffer at a time. For output,
// dsoundStart builds the device objects and the thread, each event makes outputBody flip fillHalf
// and raise spaceAvailable, and dsoundPlaySamples fills that half and lowers the flag. Capture
// mirrors this with captureBody, readyHalf and dataReady, except that dsoundRecordSamples may
// empty a half over several calls, with readOffset keeping the place. The atomics are the state
// shared between the interpreter thread and the notification threads. dsoundInit must run before a
// start, because both directions wait on the events it creates.
void* outputEvent;
void* captureEvent;

// ---- output ----
void* directSound;
void* primaryBuffer;
void* secondaryBuffer;
int32_t halfBytes;
std::atomic<int> fillHalf{1};
std::atomic<int> spaceAvailable{0};
std::atomic<int32_t> outputSemaphore{0};
std::atomic<int> outputStopFlag{0};
void* outputThread;

// ---- capture ----
void* captureObject;
void* captureBuffer;
int32_t captureHalfBytes = 2 * captureHalfFrames;
std::atomic<int> readyHalf{1};
int32_t readOffset;
std::atomic<int> dataReady{0};
std::atomic<int32_t> recordSemaphore{0};
std::atomic<int> captureStopFlag{0};
void* captureThread;

const SoundDriver& os() { return *soundDriver; }

// Recomputed from both objects, so stopping one direction leaves dsActive at 1 while the other
// still holds its device.
void noteActive() { dsActive = directSound != nullptr || captureObject != nullptr ? 1 : 0; }

// Nulls the caller's pointer as well, so stopping twice releases nothing twice.
void releaseObject(void*& object) {
  if (object != nullptr) os().release(object);
  object = nullptr;
}

void outputBody() {
  while (true) {
    os().waitEvent(outputEvent, waitForever);
    // The stopper and the device set the same event; only this flag tells an order to leave from a
    // half that has finished playing.
    if (outputStopFlag.load()) return;
    spaceAvailable = 1;
    // fillHalf starts at 1 while half 0 plays. The first event, at the end of half 0, makes it 1 -
    // 1 = 0: half 0 may now be overwritten while half 1 plays.
    fillHalf = 1 - fillHalf.load();
    os().signalSemaphore(outputSemaphore.load());
  }
}

void captureBody() {
  while (true) {
    os().waitEvent(captureEvent, waitForever);
    if (captureStopFlag.load()) return;
    dataReady = 1;
    // The same flip for capture: from 1, the first event gives 0, the half the device has just
    // filled.
    readyHalf = 1 - readyHalf.load();
    os().signalSemaphore(recordSemaphore.load());
  }
}

// The stopping handshake; the thread's handle is closed whether or not it ended in time.
void endThread(void*& thread, void* event, std::atomic<int>& stopFlag) {
  // No thread is normal here: a stop may be repeated, and fallBack also runs before a thread was
  // started.
  if (thread == nullptr) return;
  os().resetEvent(event);
  // The flag must be up before the event is set; otherwise the thread could wake, read 0, count
  // the wake as a finished half and wait again.
  stopFlag = 1;
  os().setEvent(event);
  if (!os().threadEnded(thread, notificationThreadEndBound)) os().log("sound: a notification thread did not end in time");
  os().closeHandle(thread);
  thread = nullptr;
  // Lowered for the next thread of this direction, which would otherwise leave at its first event.
  stopFlag = 0;
}

void* startNotificationThread(void (*body)(void), const char* failure) {
  void* thread = os().startThread(body);
  if (thread == nullptr) {
    os().logLastError(failure);
    return nullptr;
  }
  // A thread that keeps its normal priority is still used; only a failure to create one is
  // reported to the caller, as null.
  if (!os().raiseThreadPriority(thread)) os().logLastError("SetThreadPriority() failed");
  return thread;
}

void setSixteenBitFormat(WaveFormat* f, int channels, int32_t rate) {
  f->formatTag = pcmFormatTag;
  f->channels = static_cast<uint16_t>(channels);
  f->samplesPerSecond = static_cast<uint32_t>(rate);
  f->blockAlign = static_cast<uint16_t>(2 * channels);
  // Uses the blockAlign set just above: 44100 Hz stereo gives 4 bytes per frame and 176400 bytes
  // per second.
  f->averageBytesPerSecond = static_cast<uint32_t>(rate) * f->blockAlign;
  f->bitsPerSample = 16;
}

// Output could not start here: from now on waveOut plays.
int fallBack(int32_t frames, int32_t rate, int32_t stereo, int32_t semaphore) {
  dsoundStopOutput();
  if (os().useDirectSound != nullptr) *os().useDirectSound = 0;
  return waveStart(frames, rate, stereo, semaphore);
}

// Needs halfBytes and playbackFormat already set. If a step after the creation fails, the buffer
// stays in secondaryBuffer, and fallBack releases it through dsoundStopOutput.
bool makeSecondaryBuffer() {
  SoundBufferDescription d{outputBufferFlags, static_cast<uint32_t>(2 * halfBytes), &playbackFormat};
  if (os().dsCreateBuffer(directSound, &d, &secondaryBuffer) < 0 || secondaryBuffer == nullptr) {
    secondaryBuffer = nullptr;
    return false;
  }
  // The last byte of each half: with halfBytes 4000 the buffer has 8000 bytes and the events come
  // at 3999 and 7999. They are set before play begins, since DirectSound wants the buffer stopped
  // for this.
  const uint32_t offsets[2] = {static_cast<uint32_t>(halfBytes - 1), static_cast<uint32_t>(2 * halfBytes - 1)};
  return os().dsSetNotifications(secondaryBuffer, offsets, 2, outputEvent) >= 0 &&
         os().dsPlayLooping(secondaryBuffer) >= 0;
}

// The bytes of a locked half, which the device may hand over as two regions.
struct Regions {
  void* first;
  uint32_t firstBytes;
  void* second;
  uint32_t secondBytes;
};

// Fills the first region, then puts the rest in the second: 4000 bytes with a first region of 3000
// split into 3000 and 1000. An empty region is skipped, so its pointer is not used.
void scatter(const Regions& r, const char* bytes, uint32_t count) {
  uint32_t a = std::min(count, r.firstBytes);
  if (a > 0) std::memcpy(r.first, bytes, a);
  uint32_t b = std::min(count - a, r.secondBytes);
  if (b > 0) std::memcpy(r.second, bytes + a, b);
}

// Reads count bytes starting at offset from, as if the regions were joined: with 3000 bytes in the
// first, offset 3000 is byte 0 of the second. Offsets past both regions give zero bytes.
void gather(const Regions& r, uint32_t from, char* bytes, uint32_t count) {
  for (uint32_t k = 0; k < count; k++) {
    uint32_t at = from + k;
    if (at < r.firstBytes) bytes[k] = static_cast<char*>(r.first)[at];
    else bytes[k] = at - r.firstBytes < r.secondBytes ? static_cast<char*>(r.second)[at - r.firstBytes] : 0;
  }
}

}  // namespace

// ---- life cycle ---------------------------------------------------------------------------------

int dsoundInit(void) {
  outputEvent = os().createEvent();
  captureEvent = os().createEvent();
  return 1;
}

int dsoundShutdown(void) {
  // Both threads wait on the events closed below, so both directions are stopped first.
  dsoundStopOutput();
  dsoundStopRecording();
  if (outputEvent != nullptr) os().closeHandle(outputEvent);
  if (captureEvent != nullptr) os().closeHandle(captureEvent);
  outputEvent = captureEvent = nullptr;
  return 1;
}

// ---- output -----------------------------------------------------------------------------------

int dsoundStart(int32_t frames, int32_t rate, int32_t stereo, int32_t semaphore) {
  int32_t b = stereo ? 4 : 2;
  int64_t half = int64_t{frames} * b;
  // Rounded down to a multiple of 16 bytes: 1001 stereo frames are 4004 bytes and become 4000, or
  // 1000 frames.
  half -= half % 16;
  int channels = stereo ? 2 : 1;
  // A changed size, rate or channel count needs a new buffer. With all three unchanged, a running
  // output plays on and only takes the new semaphore.
  if (half != halfBytes || static_cast<uint32_t>(rate) != playbackFormat.samplesPerSecond ||
      channels != playbackFormat.channels)
    dsoundStopOutput();
  if (secondaryBuffer != nullptr) {
    outputStopFlag = 0;
    outputSemaphore = semaphore;
    return 1;
  }
  // Also catches zero and negative frame counts, before a device object is created.
  if (half < 16 || half > waveLargestBufferBytes || rate <= 0) return fallBack(frames, rate, stereo, semaphore);
  if (directSound == nullptr) {
    if (os().dsCreate(&directSound) < 0 || directSound == nullptr) {
      directSound = nullptr;
      return fallBack(frames, rate, stereo, semaphore);
    }
    if (os().dsInitialize(directSound) < 0) {
      releaseObject(directSound);
      return fallBack(frames, rate, stereo, semaphore);
    }
    os().dsSetCooperativeLevel(directSound, priorityCooperativeLevel);
    SoundBufferDescription primary{primaryBufferFlag, 0, nullptr};
    // The primary buffer is optional: without it the format call below is skipped and output still
    // starts.
    if (os().dsCreateBuffer(directSound, &primary, &primaryBuffer) < 0) primaryBuffer = nullptr;
  }
  noteActive();
  outputSemaphore = semaphore;
  if (outputThread == nullptr) {
    outputThread = startNotificationThread(outputBody, "sndStart: CreateThread failed");
    if (outputThread == nullptr) return fallBack(frames, rate, stereo, semaphore);
  }
  // Set before the looping buffer exists, so no playback event can flip the halves ahead of these
  // starting values.
  fillHalf = 1;
  spaceAvailable = 0;
  halfBytes = static_cast<int32_t>(half);
  setSixteenBitFormat(&playbackFormat, channels, rate);
  if (primaryBuffer != nullptr) os().dsSetFormat(primaryBuffer, &playbackFormat);
  if (!makeSecondaryBuffer()) return fallBack(frames, rate, stereo, semaphore);
  return 1;
}

int dsoundStop(void) {
  dsoundStopOutput();
  return 1;
}

int dsoundStopOutput(void) {
  endThread(outputThread, outputEvent, outputStopFlag);
  // The buffers go before the DirectSound object that made them.
  if (secondaryBuffer != nullptr) os().dsStop(secondaryBuffer);
  releaseObject(secondaryBuffer);
  releaseObject(primaryBuffer);
  releaseObject(directSound);
  // The device may have set the event after the thread ended; a signal left over would make the
  // next thread flip fillHalf before a half had played.
  if (outputEvent != nullptr) os().resetEvent(outputEvent);
  spaceAvailable = 0;
  noteActive();
  return 1;
}

int dsoundAvailableSpace(void) { return spaceAvailable.load() ? halfBytes : 0; }

// Only a free half is written: the other one is playing.
int dsoundPlaySamples(int32_t count, const int16_t* samples, int32_t firstFrame) {
  if (secondaryBuffer == nullptr || count <= 0 || !spaceAvailable.load()) return 0;
  int32_t b = playbackFormat.blockAlign;
  // Takes a whole half or nothing. With halfBytes 4000 in stereo, 999 frames (3996 bytes) answer
  // 0, while 1200 frames write and answer 1000, leaving the caller to offer the other 200 again.
  if (std::min<int64_t>(int64_t{count} * b, halfBytes) < halfBytes) return 0;
  Regions r{};
  if (os().dsLock(secondaryBuffer, static_cast<uint32_t>(halfBytes * fillHalf.load()), static_cast<uint32_t>(halfBytes),
                  &r.first, &r.firstBytes, &r.second, &r.secondBytes) < 0)
    return 0;
  int32_t frames = halfBytes / b;
  // The image's samples come as pairs of 16-bit values even when the device plays mono, so a frame
  // index counts double.
  const int16_t* source = samples + 2 * int64_t{firstFrame};
  std::vector<int16_t> mono;
  const char* bytes = reinterpret_cast<const char*>(source);
  // Mono output keeps the first sample of each pair and drops the second.
  if (b == 2) {
    mono.resize(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; i++) mono[static_cast<size_t>(i)] = source[2 * i];
    bytes = reinterpret_cast<const char*>(mono.data());
  }
  scatter(r, bytes, static_cast<uint32_t>(halfBytes));
  os().dsUnlock(secondaryBuffer, r.first, r.firstBytes, r.second, r.secondBytes);
  // Closes the half until the next event, so a second call before then answers 0.
  spaceAvailable = 0;
  return frames;
}

// Takes no frames, and says so with 0.
int dsoundInsertSamples(int32_t, const int16_t*, int32_t) { return 0; }

// The negative answer makes the primitive fail in answerCount.
int dsoundPlaySilence(void) { return -1; }

// ---- capture ------------------------------------------------------------------------------------

// Every failure stops what was begun; the answer says whether recording runs.
int dsoundStartRecording(int32_t rate, int32_t stereo, int32_t semaphore) {
  // A start while recording begins afresh with new objects, whatever the format.
  if (captureBuffer != nullptr || captureObject != nullptr) dsoundStopRecording();
  readOffset = 0;
  dataReady = 0;
  if (rate <= 0) return 0;
  if (os().captureCreate(&captureObject) < 0 || captureObject == nullptr) {
    captureObject = nullptr;
    return 0;
  }
  if (os().captureInitialize(captureObject) < 0) {
    // Neither thread nor buffer exists yet, so releasing the object is enough; later failures go
    // through dsoundStopRecording.
    releaseObject(captureObject);
    return 0;
  }
  noteActive();
  recordSemaphore = semaphore;
  captureThread = startNotificationThread(captureBody, "snd_StartRec: CreateThread failed");
  if (captureThread == nullptr) {
    dsoundStopRecording();
    return 0;
  }
  int32_t b = stereo ? 4 : 2;
  readyHalf = 1;
  // Stereo gives 4 * 1024 = 4096 bytes per half, so a buffer of 8192 with events at 4095 and 8191.
  captureHalfBytes = b * captureHalfFrames;
  setSixteenBitFormat(&recordingFormat, stereo ? 2 : 1, rate);
  SoundBufferDescription d{waveMappedCaptureFlag, static_cast<uint32_t>(2 * captureHalfBytes), &recordingFormat};
  if (os().captureCreateBuffer(captureObject, &d, &captureBuffer) < 0 || captureBuffer == nullptr) {
    captureBuffer = nullptr;
    dsoundStopRecording();
    return 0;
  }
  const uint32_t offsets[2] = {static_cast<uint32_t>(captureHalfBytes - 1), static_cast<uint32_t>(2 * captureHalfBytes - 1)};
  if (os().captureSetNotifications(captureBuffer, offsets, 2, captureEvent) < 0 ||
      os().captureStartLooping(captureBuffer) < 0) {
    dsoundStopRecording();
    return 0;
  }
  return 1;
}

int dsoundStopRecording(void) {
  // Noted before the release clears the pointer; the answer is 1 only if capture was open.
  bool was = captureObject != nullptr;
  endThread(captureThread, captureEvent, captureStopFlag);
  if (captureBuffer != nullptr) os().captureStop(captureBuffer);
  releaseObject(captureBuffer);
  releaseObject(captureObject);
  if (captureEvent != nullptr) os().resetEvent(captureEvent);
  dataReady = 0;
  noteActive();
  return was ? 1 : 0;
}

double dsoundGetRecordingSampleRate(void) {
  return captureBuffer != nullptr ? static_cast<double>(recordingFormat.samplesPerSecond) : 0.0;
}

int dsoundRecordSamples(int16_t* destination, int32_t firstSample, int32_t sizeInBytes) {
  if (captureBuffer == nullptr || !dataReady.load()) return 0;
  // Limited by the room after firstSample and by what is left of the half. With 4096-byte halves,
  // a 3000-byte destination and firstSample 100, the first call copies 2800 bytes and answers 1400
  // samples; the next can copy at most 1296.
  int64_t n = std::min<int64_t>(int64_t{sizeInBytes} - 2 * int64_t{firstSample}, captureHalfBytes - readOffset);
  n -= n % 2;
  if (n <= 0) return 0;
  Regions r{};
  if (os().captureLock(captureBuffer, static_cast<uint32_t>(captureHalfBytes * readyHalf.load()),
                       static_cast<uint32_t>(captureHalfBytes), &r.first, &r.firstBytes, &r.second, &r.secondBytes) < 0)
    return 0;
  gather(r, static_cast<uint32_t>(readOffset), reinterpret_cast<char*>(destination + firstSample), static_cast<uint32_t>(n));
  readOffset = static_cast<int32_t>((readOffset + n) % captureHalfBytes);
  // The offset wraps to 0 once the half is used up (2800 + 1296 = 4096); until then dataReady
  // stays set and the next call goes on in the half.
  if (readOffset == 0) dataReady = 0;
  os().captureUnlock(captureBuffer, r.first, r.firstBytes, r.second, r.secondBytes);
  return static_cast<int>(n / 2);
}

int dsoundSetRecordLevel(int32_t) { return 0; }

// The dispatcher routes by these two, so each turns false as soon as its stop has released the
// object.
bool dsoundOutputActive(void) { return directSound != nullptr; }
bool dsoundCaptureActive(void) { return captureObject != nullptr; }

int32_t dsoundHalfBytes(void) { return halfBytes; }
int32_t dsoundCaptureHalfBytes(void) { return captureHalfBytes; }
int dsoundFillHalf(void) { return fillHalf.load(); }

}  // namespace sound
