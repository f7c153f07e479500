// The waveOut/waveIn back end. The driver owns a header from the write until it sets the header's
// done flag; the interpreter thread probes those flags without a lock, and the callback (on the
// driver's thread) only advances playIndex, stamps the header now playing, asks for the close at
// the stop index and signals the image.
//
// Closing the device from inside its own callback can deadlock (the driver waits for its callback
// to return), so the callback never closes: it wakes the closer thread, which closes just outside
// it. The close mutex guards the device handle: whoever takes the handle resets, unprepares and
// closes the device while holding it, and header writes hold it too, so nothing is queued on a
// device being closed. The callback never takes the mutex.
#include "waveBackEnd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "soundDispatch.h"

namespace sound {

namespace {

// ---- output state ----
void* closeMutex;
void* outputDevice;  // under closeMutex
WaveHeader outputHeaders[waveOutputBufferCount];
int32_t bufferBytes;
bool outputAllocated;
std::atomic<int> playIndex{0};
std::atomic<int> stopAfterIndex{-1};
std::atomic<int> closeRequested{0};
bool firstWriteStamped;
std::atomic<int32_t> playSemaphore{0};

// The closer thread: closes output when the callback reached the stop index.
void* closeEvent;
void* closerThread;
std::atomic<int> closerStop{0};

// ---- input state ----
void* inputDevice;
WaveHeader inputHeaders[waveInputBufferCount];
bool inputAllocated;
int recordIndex;
std::atomic<int32_t> recordSemaphore{0};

constexpr uint32_t closerEndBound = 5000;  // ms; a closer that takes longer is logged and left

const SoundDriver& os() { return *soundDriver; }

bool headerDone(const WaveHeader& h) { return (__atomic_load_n(&h.flags, __ATOMIC_ACQUIRE) & headerDoneFlag) != 0; }
bool headerPrepared(const WaveHeader& h) { return (__atomic_load_n(&h.flags, __ATOMIC_ACQUIRE) & headerPreparedFlag) != 0; }

int32_t clockNow() { return os().milliseconds(); }

void setFormat(WaveFormat* f, int channels, int32_t rate, int bytesPerSample) {
  f->formatTag = pcmFormatTag;
  f->channels = static_cast<uint16_t>(channels);
  f->samplesPerSecond = static_cast<uint32_t>(rate);
  f->blockAlign = static_cast<uint16_t>(channels * bytesPerSample);
  f->averageBytesPerSecond = static_cast<uint32_t>(rate) * f->blockAlign;
  f->bitsPerSample = static_cast<uint16_t>(8 * bytesPerSample);
}

// The capability bit for a standard rate, channels and sample size; 0 for any other rate.
uint32_t formatFlag(int32_t rate, int channels, int bytesPerSample) {
  int base = rate == 11025 ? 0 : rate == 22050 ? 4 : rate == 44100 ? 8 : -1;
  if (base < 0) return 0;
  return 1u << (base + (bytesPerSample == 2 ? 2 : 0) + (channels == 2 ? 1 : 0));
}

using OpenCall = uint32_t (*)(void**, uint32_t, const WaveFormat*, DriverCallback);
using CountCall = uint32_t (*)(void);
using FormatsCall = uint32_t (*)(uint32_t, uint32_t*);
using TextCall = void (*)(uint32_t, char*, uint32_t);

// The three tries of both directions: the mapper at 16 bits, at 8 bits, then the first device
// that offers the format at 16 bits, else at 8 bits. Answers the device or null.
void* openDevice(OpenCall open, CountCall count, FormatsCall formats, TextCall text, WaveFormat* f, int channels,
                 int32_t rate, int32_t searchRate) {
  void* device = nullptr;
  for (int bytesPerSample : {2, 1}) {
    setFormat(f, channels, rate, bytesPerSample);
    if (open(&device, waveMapper, f, waveCallback) == 0 && device != nullptr) return device;
  }
  uint32_t n = count();
  if (n == 0) return nullptr;
  for (int bytesPerSample : {2, 1}) {
    uint32_t flag = formatFlag(searchRate, channels, bytesPerSample);
    if (flag == 0) return nullptr;
    for (uint32_t id = 0; id < n; id++) {
      uint32_t bits = 0;
      if (formats(id, &bits) != 0 || (bits & flag) == 0) continue;
      setFormat(f, channels, searchRate, bytesPerSample);
      uint32_t result = open(&device, id, f, waveCallback);
      if (result == 0 && device != nullptr) return device;
      char message[256] = {0};
      text(result, message, sizeof message);
      message[255] = 0;
      os().log(message);
      return nullptr;
    }
  }
  return nullptr;
}

// Reset, hand back every header and close; the caller holds the close mutex and took the handle.
void resetAndCloseOutput(void* device) {
  os().outReset(device);
  for (WaveHeader& h : outputHeaders)
    if (headerPrepared(h)) os().outUnprepare(device, &h);
  os().outClose(device);
}

void closerBody() {
  while (true) {
    os().waitEvent(closeEvent, waitForever);
    if (closerStop.load()) return;
    os().lockMutex(closeMutex);
    void* device = closeRequested.exchange(0) ? outputDevice : nullptr;
    if (device != nullptr) {
      outputDevice = nullptr;
      stopAfterIndex = -1;
      resetAndCloseOutput(device);
    }
    os().unlockMutex(closeMutex);
  }
}

void freeOutputBuffers() {
  for (WaveHeader& h : outputHeaders) {
    if (h.data != nullptr) os().freeBlock(h.data);
    h = WaveHeader{};
  }
  outputAllocated = false;
  bufferBytes = 0;
}

void freeInputBuffers() {
  for (WaveHeader& h : inputHeaders) {
    if (h.data != nullptr) os().freeBlock(h.data);
    h = WaveHeader{};
  }
  inputAllocated = false;
}

// Allocates count blocks of bytes each into headers, done and free; false (none kept) on failure.
bool allocateHeaders(WaveHeader* headers, int count, uint32_t bytes) {
  for (int i = 0; i < count; i++) {
    headers[i] = WaveHeader{};
    headers[i].data = static_cast<char*>(os().allocateZeroed(bytes));
    if (headers[i].data == nullptr) {
      for (int j = 0; j < i; j++) os().freeBlock(headers[j].data);
      for (int j = 0; j < count; j++) headers[j] = WaveHeader{};
      return false;
    }
    headers[i].bufferLength = bytes;
    headers[i].flags = headerDoneFlag;
  }
  return true;
}

// The first free header in ring order from the one playing; null when all four are queued.
WaveHeader* nextFreeHeader() {
  if (!outputAllocated) return nullptr;
  int p = playIndex.load();
  for (int k = 0; k < waveOutputBufferCount; k++) {
    WaveHeader& h = outputHeaders[(p + k) % waveOutputBufferCount];
    if (headerDone(h)) return &h;
  }
  return nullptr;
}

// Queues a filled header; false when there is no device or the driver refuses it.
bool writeHeader(WaveHeader* h) {
  os().lockMutex(closeMutex);
  void* device = outputDevice;
  bool written = false;
  if (device != nullptr) {
    if (!firstWriteStamped) {
      outputHeaders[playIndex.load()].user = static_cast<uintptr_t>(clockNow());
      firstWriteStamped = true;
    }
    if (headerPrepared(*h)) os().outUnprepare(device, h);
    written = os().outPrepare(device, h) == 0 && os().outWrite(device, h) == 0;
  }
  os().unlockMutex(closeMutex);
  return written;
}

// One 16-bit sample as an unsigned 8-bit device sample.
uint8_t toUnsigned8(int16_t s) { return static_cast<uint8_t>((s + 0x8000) >> 8); }

// Converts frames source frames into the device format at out.
void convertFrames(char* out, const int16_t* source, int32_t frames) {
  const WaveFormat& f = playbackFormat;
  bool stereo = f.channels != 1;
  if (f.bitsPerSample == 16) {
    if (stereo) {
      std::memcpy(out, source, static_cast<size_t>(frames) * 4);
    } else {
      for (int32_t i = 0; i < frames; i++) std::memcpy(out + 2 * i, source + 2 * i, 2);
    }
  } else {
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    for (int32_t i = 0; i < frames; i++) {
      if (stereo) {
        bytes[2 * i] = toUnsigned8(source[2 * i]);
        bytes[2 * i + 1] = toUnsigned8(source[2 * i + 1]);
      } else {
        bytes[i] = toUnsigned8(source[2 * i]);
      }
    }
  }
}

int16_t mix16(int16_t old, int16_t added) {
  int v = (old + added) / 2;
  return static_cast<int16_t>(v == -32768 ? -32767 : v);
}

// 8-bit samples are offset by 128: the sum keeps one offset, and silence added changes nothing.
uint8_t mix8(uint8_t old, int16_t added) {
  int v = old + toUnsigned8(added) - 128;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Mixes frames source frames into the header's data from frame `from`.
void mixFrames(WaveHeader& h, int64_t from, const int16_t* source, int32_t frames) {
  const WaveFormat& f = playbackFormat;
  bool stereo = f.channels != 1;
  for (int32_t i = 0; i < frames; i++) {
    int64_t frame = from + i;
    if (f.bitsPerSample == 16) {
      auto* out = reinterpret_cast<int16_t*>(h.data) + frame * (stereo ? 2 : 1);
      int16_t v[2];
      std::memcpy(v, out, stereo ? 4 : 2);
      v[0] = mix16(v[0], source[2 * i]);
      if (stereo) v[1] = mix16(v[1], source[2 * i + 1]);
      std::memcpy(out, v, stereo ? 4 : 2);
    } else {
      auto* out = reinterpret_cast<uint8_t*>(h.data) + frame * (stereo ? 2 : 1);
      out[0] = mix8(out[0], source[2 * i]);
      if (stereo) out[1] = mix8(out[1], source[2 * i + 1]);
    }
  }
}

// Queues an input header again; false when the driver refuses it (its data then counts as read).
bool requeueInput(WaveHeader& h) {
  if (headerPrepared(h)) os().inUnprepare(inputDevice, &h);
  h.user = 0;
  h.bytesRecorded = 0;
  h.bufferLength = waveInputBufferBytes;
  if (os().inPrepare(inputDevice, &h) == 0 && os().inAddBuffer(inputDevice, &h) == 0) return true;
  return false;
}

}  // namespace

// ---- life cycle -------------------------------------------------------------------------------

int waveInit(void) {
  closeMutex = os().createMutex();
  closeEvent = os().createEvent();
  closerStop = 0;
  closerThread = os().startThread(closerBody);
  return 1;
}

int waveShutdown(void) {
  if (closerThread != nullptr) {
    closerStop = 1;
    os().setEvent(closeEvent);
    if (!os().threadEnded(closerThread, closerEndBound)) os().log("sound: the waveOut closer did not end");
    os().closeHandle(closerThread);
    closerThread = nullptr;
  }
  waveCloseOutput();
  waveStopRecording();
  freeOutputBuffers();
  freeInputBuffers();
  if (closeEvent != nullptr) os().closeHandle(closeEvent);
  if (closeMutex != nullptr) os().closeHandle(closeMutex);
  closeEvent = closeMutex = nullptr;
  return 1;
}

// ---- output ---------------------------------------------------------------------------------

int waveStart(int32_t frames, int32_t rate, int32_t stereo, int32_t semaphore) {
  const WaveFormat& f = playbackFormat;
  if (waveOutputOpen()) {
    bool channelsDiffer = stereo ? f.channels == 1 : f.channels != 1;
    if (waveBufferSize(frames, f.blockAlign) != bufferBytes || static_cast<uint32_t>(rate) != f.samplesPerSecond ||
        channelsDiffer)
      waveCloseOutput();
  }
  playSemaphore = semaphore;
  os().lockMutex(closeMutex);
  bool kept = outputDevice != nullptr;
  if (kept) {
    closeRequested = 0;
    stopAfterIndex = -1;
  }
  os().unlockMutex(closeMutex);
  if (kept) return 1;

  int channels = stereo ? 2 : 1;
  void* device = openDevice(os().outOpen, os().outDeviceCount, os().outDeviceFormats, os().outErrorText,
                            &playbackFormat, channels, rate, rate);
  if (device == nullptr) return 0;
  os().lockMutex(closeMutex);
  outputDevice = device;
  os().unlockMutex(closeMutex);
  if (!waveSetupBuffers(frames, playbackFormat.blockAlign)) {
    waveCloseOutput();
    return 0;
  }
  return 1;
}

int waveStop(void) {
  if (!waveOutputOpen()) return 0;
  int p = playIndex.load();
  if (headerDone(outputHeaders[p])) {
    waveCloseOutput();
    return 1;
  }
  int stopAt = p;
  for (int k = 1; k < waveOutputBufferCount; k++) {
    int i = (p + k) % waveOutputBufferCount;
    if (headerDone(outputHeaders[i])) {
      stopAt = i;
      break;
    }
  }
  stopAfterIndex = stopAt;
  // Playback may have run dry meanwhile, and then no callback will come to reach the index.
  if (headerDone(outputHeaders[playIndex.load()])) waveCloseOutput();
  return 1;
}

int waveAvailableSpace(void) { return nextFreeHeader() != nullptr ? bufferBytes : 0; }

int wavePlaySamples(int32_t count, const int16_t* samples, int32_t firstFrame) {
  WaveHeader* h = nextFreeHeader();
  if (h == nullptr || count <= 0) return 0;
  int32_t b = playbackFormat.blockAlign;
  int32_t frames = static_cast<int32_t>(std::min<int64_t>(int64_t{count} * b, bufferBytes) / b);
  convertFrames(h->data, samples + 2 * int64_t{firstFrame}, frames);
  h->bufferLength = static_cast<uint32_t>(frames * b);
  return writeHeader(h) ? frames : 0;
}

int wavePlaySilence(void) {
  WaveHeader* h = nextFreeHeader();
  if (h == nullptr) return 0;
  std::memset(h->data, playbackFormat.bitsPerSample == 8 ? 128 : 0, h->bufferLength);
  return writeHeader(h) ? static_cast<int>(h->bufferLength / playbackFormat.blockAlign) : 0;
}

// The offset into the header playing is the lead plus the frames played since it began, both in
// 64 bits: a lead near 2^31 or a long stall must not wrap into an offset inside the buffer.
int waveInsertSamples(int32_t count, const int16_t* samples, int32_t leadFrames) {
  if (!waveOutputOpen() || leadFrames < 0) return -1;
  if (count <= 0 || !outputAllocated) return 0;
  int64_t b = playbackFormat.blockAlign;
  int p = playIndex.load();
  int32_t done = 0;
  WaveHeader& playing = outputHeaders[p];
  if (!headerDone(playing)) {
    uint32_t elapsed = static_cast<uint32_t>(clockNow() - static_cast<int32_t>(playing.user)) & 0x3FFFFFFFu;
    int64_t offset = int64_t{leadFrames} + int64_t{elapsed} * playbackFormat.samplesPerSecond / 1000;
    int64_t frames = playing.bufferLength / b;
    if (offset < frames) {
      done = static_cast<int32_t>(std::min<int64_t>(frames - offset, count));
      mixFrames(playing, offset, samples, done);
    }
  }
  for (int k = 1; k < waveOutputBufferCount && done < count; k++) {
    WaveHeader& h = outputHeaders[(p + k) % waveOutputBufferCount];
    if (headerDone(h)) break;  // the queue ends here
    int32_t n = static_cast<int32_t>(std::min<int64_t>(h.bufferLength / b, count - done));
    mixFrames(h, 0, samples + 2 * int64_t{done}, n);
    done += n;
  }
  return done;
}

// ---- recording --------------------------------------------------------------------------------

int waveStartRecording(int32_t rate, int32_t stereo, int32_t semaphore) {
  if (!inputAllocated) {
    if (!allocateHeaders(inputHeaders, waveInputBufferCount, waveInputBufferBytes)) return 0;
    inputAllocated = true;
  }
  if (inputDevice != nullptr) waveStopRecording();
  recordSemaphore = semaphore;
  int32_t snapped = rate < 16539 ? 11025 : rate > 33075 ? 44100 : 22050;
  inputDevice = openDevice(os().inOpen, os().inDeviceCount, os().inDeviceFormats, os().inErrorText,
                           &recordingFormat, stereo ? 2 : 1, rate, snapped);
  if (inputDevice == nullptr) return 0;
  for (WaveHeader& h : inputHeaders) {
    if (!requeueInput(h)) {
      waveStopRecording();
      return 0;
    }
  }
  recordIndex = 0;
  if (os().inStart(inputDevice) != 0) {
    waveStopRecording();
    return 0;
  }
  return 1;
}

int waveStopRecording(void) {
  if (inputDevice == nullptr) return 0;
  os().inReset(inputDevice);
  for (WaveHeader& h : inputHeaders)
    if (headerPrepared(h)) os().inUnprepare(inputDevice, &h);
  os().inClose(inputDevice);
  inputDevice = nullptr;
  return 1;
}

double waveGetRecordingSampleRate(void) {
  return inputDevice != nullptr ? static_cast<double>(recordingFormat.samplesPerSecond) : 0.0;
}

int waveRecordSamples(int16_t* destination, int32_t firstSample, int32_t sizeInBytes) {
  if (inputDevice == nullptr) return -1;
  int64_t room = (int64_t{sizeInBytes} - 2 * int64_t{firstSample}) / 2;  // 16-bit samples
  int16_t* out = destination + firstSample;
  int bytesPerSample = recordingFormat.bitsPerSample == 8 ? 1 : 2;
  int64_t stored = 0;
  while (room > stored && headerDone(inputHeaders[recordIndex])) {
    WaveHeader& h = inputHeaders[recordIndex];
    uint32_t recorded = std::min(h.bytesRecorded, waveInputBufferBytes);
    uint32_t offset = std::min<uint32_t>(static_cast<uint32_t>(h.user), recorded);
    int64_t n = std::min<int64_t>((recorded - offset) / bytesPerSample, room - stored);
    const char* in = h.data + offset;
    if (bytesPerSample == 2) {
      std::memcpy(out + stored, in, static_cast<size_t>(n) * 2);
    } else {
      for (int64_t k = 0; k < n; k++) out[stored + k] = static_cast<int16_t>((static_cast<uint8_t>(in[k]) - 128) * 256);
    }
    stored += n;
    offset += static_cast<uint32_t>(n * bytesPerSample);
    if (recorded - offset >= static_cast<uint32_t>(bytesPerSample)) {
      h.user = offset;  // the rest waits for the next call
      break;
    }
    if (!requeueInput(h)) {
      h.user = h.bytesRecorded;  // read: the next call tries to queue it again
      break;
    }
    recordIndex = (recordIndex + 1) % waveInputBufferCount;
  }
  return static_cast<int>(stored);
}

int waveSetRecordLevel(int32_t) { return 1; }

void waveGetVolume(double* left, double* right) {
  uint32_t volume = 0;
  if (os().outGetVolume(0, &volume) != 0) {
    *left = *right = 1.0;
    return;
  }
  *left = (volume & 0xFFFF) / 65535.0;
  *right = (volume >> 16) / 65535.0;
}

void waveSetVolume(double left, double right) {
  auto scaled = [](double v) {
    v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    return static_cast<uint32_t>(v * 65535);
  };
  os().outSetVolume(0, scaled(left) | scaled(right) << 16);
}

// ---- buffers, closing, the callback -----------------------------------------------------------

int64_t waveBufferSize(int64_t frames, int64_t bytesPerFrame) {
  int64_t n = frames * bytesPerFrame / 2;
  n -= n % 16;
  if (n <= 512) return 512;
  if (n <= 1024) return 1024;
  if (n <= 2048) return 2048;
  return (n + 4095) / 4096 * 4096;
}

int waveSetupBuffers(int32_t frames, int32_t bytesPerFrame) {
  int64_t size = waveBufferSize(frames, bytesPerFrame);
  if (size > waveLargestBufferBytes) return 0;
  if (size != bufferBytes || !outputAllocated) {
    freeOutputBuffers();
    if (!allocateHeaders(outputHeaders, waveOutputBufferCount, static_cast<uint32_t>(size))) return 0;
    bufferBytes = static_cast<int32_t>(size);
    outputAllocated = true;
  }
  playIndex = 0;
  firstWriteStamped = false;
  stopAfterIndex = -1;
  return 1;
}

int waveCloseOutput(void) {
  stopAfterIndex = -1;
  os().lockMutex(closeMutex);
  void* device = outputDevice;
  outputDevice = nullptr;
  closeRequested = 0;
  if (device != nullptr) resetAndCloseOutput(device);
  os().unlockMutex(closeMutex);
  return device != nullptr ? 1 : 0;
}

void waveCallback(DriverMessage message) {
  if (message == DriverMessage::outputDone) {
    int next = (playIndex.load() + 1) % waveOutputBufferCount;
    outputHeaders[next].user = static_cast<uintptr_t>(clockNow());
    playIndex = next;
    if (next == stopAfterIndex.load()) {
      closeRequested = 1;
      os().setEvent(closeEvent);
    }
    os().signalSemaphore(playSemaphore.load());
  } else if (message == DriverMessage::inputData) {
    os().signalSemaphore(recordSemaphore.load());
  }
}

// ---- for the tests ----------------------------------------------------------------------------

WaveHeader* waveOutputHeader(int index) { return &outputHeaders[index]; }
WaveHeader* waveInputHeader(int index) { return &inputHeaders[index]; }
int wavePlayIndex(void) { return playIndex.load(); }
int waveStopAfterIndex(void) { return stopAfterIndex.load(); }
bool waveOutputOpen(void) {
  os().lockMutex(closeMutex);
  bool open = outputDevice != nullptr;
  os().unlockMutex(closeMutex);
  return open;
}
bool waveRecording(void) { return inputDevice != nullptr; }
int32_t waveBufferBytes(void) { return bufferBytes; }

}  // namespace sound
