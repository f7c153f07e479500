// The back ends over the real multimedia and DirectSound calls, under Wine with a sound server
// (tests/sound/soundExe.py runs this program with one): the handle count after fifty start and
// stop cycles of each back end, and a measurement (printed, not judged: the machine may be
// loaded) of the delay from the driver's signal to the refill. Without a device every case is
// skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "SoundPlugin/directSoundBackEnd.h"
#include "SoundPlugin/soundDispatch.h"
#include "SoundPlugin/waveBackEnd.h"
#include "pmWin32.h"
#include <mmsystem.h>

namespace {

using namespace sound;

DWORD handleCount() {
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return n;
}

// Waits (up to two seconds) for waveOut to have closed its device.
bool waveClosed() {
  for (int i = 0; i < 400 && waveOutputOpen(); i++) Sleep(5);
  return !waveOutputOpen();
}

class RealDevices : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    fUseDirectSound = GetParam();
    soundInit();
    if (!sndStart(4096, 44100, 1, 0)) GTEST_SKIP() << "no sound device";
    sndStop();
    ASSERT_TRUE(waveClosed());
  }
  void TearDown() override { soundShutdown(); }
};

TEST_P(RealDevices, FiftyStartStopCyclesLeaveTheHandleCountAsItWas) {
  std::vector<int16_t> silence(2 * 4096, 0);
  DWORD before = handleCount();
  for (int i = 0; i < 50; i++) {
    ASSERT_EQ(1, sndStart(4096, 44100, 1, 0)) << i;
    sndPlaySamples(4096, silence.data(), 0);
    sndStop();
    ASSERT_TRUE(waveClosed()) << i;
  }
  EXPECT_EQ(before, handleCount()) << "output";
  if (sndStartRecording(44100, 1, 0) == 0) GTEST_SKIP() << "no recording device";
  sndStopRecording();
  before = handleCount();
  for (int i = 0; i < 50; i++) {
    ASSERT_EQ(1, sndStartRecording(44100, 1, 0)) << i;
    sndStopRecording();
  }
  EXPECT_EQ(before, handleCount()) << "recording";
}

// The driver's signal sets an event the refill loop waits on, stamped with the clock.
HANDLE refillEvent;
volatile DWORD signalledAt;
int32_t signalRefill(int32_t) {
  signalledAt = timeGetTime();
  SetEvent(refillEvent);
  return 1;
}

TEST_P(RealDevices, EveryFrameIsTakenAndTheRefillDelayIsMeasured) {
  SoundDriver driver = hostSoundDriver;
  driver.signalSemaphore = signalRefill;
  refillEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  soundDriver = &driver;
  constexpr int32_t total = 20 * 4096;  // whole DirectSound halves, about 1.9 s
  std::vector<int16_t> tone(2 * total, 1000);
  ASSERT_EQ(1, sndStart(4096, 44100, 1, 5));
  int32_t next = 0;
  std::vector<DWORD> delays;
  bool waited = false;  // only a refill that waited for a signal counts
  while (next < total) {
    int32_t taken = sndPlaySamples(total - next, tone.data(), next);
    if (taken > 0) {
      if (waited) delays.push_back(timeGetTime() - signalledAt);
      waited = false;
      next += taken;
      continue;
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(refillEvent, 2000)) << "no signal for 2 s";
    waited = true;
  }
  sndStop();
  waveClosed();
  soundDriver = &hostSoundDriver;
  CloseHandle(refillEvent);
  // One buffer plays for 2,048 frames (waveOut) or 4,096 (a DirectSound half) at 44,100 Hz.
  DWORD period = GetParam() ? 92 : 46, worst = 0, sum = 0;
  for (DWORD d : delays) {
    worst = std::max(worst, d);
    sum += d;
  }
  std::printf("refill delay (%s): %zu refills, mean %.1f ms, worst %lu ms, buffer period %lu ms\n",
              GetParam() ? "DirectSound" : "waveOut", delays.size(), delays.empty() ? 0.0 : double(sum) / delays.size(),
              static_cast<unsigned long>(worst), static_cast<unsigned long>(period));
  EXPECT_EQ(total, next);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RealDevices, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "DirectSound" : "WaveOut"; });

}  // namespace
