// A sound driver for the tests: waveOut and waveIn devices, DirectSound and DirectSoundCapture
// objects and a clock, all in memory. The host's own mutexes, events and threads are used (so the
// notification and closer threads are real), counted. The fake records what the devices received
// and every misuse a real driver would refuse or suffer from.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SoundPlugin/soundDriver.h"

namespace soundtest {

using sound::WaveFormat;
using sound::WaveHeader;

struct FakeBuffer {
  std::vector<char> bytes;
  uint32_t flags = 0;
  WaveFormat format{};
  bool hasFormat = false;
  std::vector<uint32_t> offsets;
  void* event = nullptr;
  bool running = false;
  bool capture = false;
  bool primary = false;
};

struct Fake {
  // ---- configuration ----
  // Whether an open of device id (waveMapper included) succeeds with that format.
  std::function<bool(uint32_t id, const WaveFormat& f)> outAccepts;
  std::function<bool(uint32_t id, const WaveFormat& f)> inAccepts;
  std::vector<uint32_t> outDeviceFormats, inDeviceFormats;  // the capability bits of each device
  uint32_t openFailureCode = 2;
  bool volumeFails = false;
  uint32_t volume = 0xFFFFFFFFu;
  bool writeFails = false;
  bool dsCreateFails = false, dsInitialiseFails = false, dsBufferFails = false;
  bool captureCreateFails = false, captureBufferFails = false;
  uint32_t splitLocksAt = 0;  // locks hand over two regions, the first this long (0: one region)
  int useDirectSound = 0;
  std::atomic<int32_t> now{1000};

  // ---- what happened ----
  std::string played;  // the bytes of every output buffer the device finished, in order
  std::vector<std::string> violations, logs;
  int outOpens = 0, inOpens = 0, inStarts = 0;
  std::atomic<int> outCloses{0};
  int inCloses = 0;
  uint32_t outId = 0, inId = 0, volumeSet = 0;
  WaveFormat outFormat{}, inFormat{};
  std::deque<WaveHeader*> outQueue, inQueue;
  std::set<WaveHeader*> prepared, inPrepared;
  sound::DriverCallback callback = nullptr;
  std::atomic<int> liveBlocks{0}, liveHandles{0}, liveObjects{0};
  std::vector<FakeBuffer*> buffers;  // every DirectSound buffer made, live or released
  std::thread::id interpreterThread;

  std::vector<int32_t> signals() {
    std::lock_guard<std::mutex> g(signalLock);
    return signalled;
  }
  void noteSignal(int32_t index) {
    std::lock_guard<std::mutex> g(signalLock);
    signalled.push_back(index);
  }
  void violation(const std::string& what) {
    std::lock_guard<std::mutex> g(signalLock);
    violations.push_back(what);
  }

 private:
  std::mutex signalLock;
  std::vector<int32_t> signalled;
};
extern Fake* fake;

// A fresh fake, made the back ends' driver; the host's driver again afterwards.
void installFakeDriver();
void removeFakeDriver();

// The device finishes the first queued output buffer(s), on the driver's "thread" (the flag the
// fake uses to catch a close from inside the callback is set meanwhile).
void finishOutput(int count = 1);
// The device records these bytes into the first queued input buffer and reports it.
void recordInput(const std::string& bytes);
// The DirectSound device passes the end of a half of the buffer: sets its event.
void passHalf(FakeBuffer* buffer);
// The last DirectSound buffer made of this kind (capture or output, never the primary).
FakeBuffer* lastBuffer(bool capture);
// Waits (up to two seconds) until the condition holds; false when it never did.
bool eventually(const std::function<bool()>& condition);

}  // namespace soundtest
