// DirectSound through the primitives and the fake driver: the halves, the notification threads,
// what a half receives, the fall-back to waveOut, capture, and the stopping handshake.
#include <cstring>

#include "SoundPlugin/directSoundBackEnd.h"
#include "SoundPlugin/soundDispatch.h"
#include "SoundPlugin/waveBackEnd.h"
#include "soundTestSupport.h"

namespace soundtest {
namespace {

// A new Fake has useDirectSound at 0, so each test turns it on before its first start, once the
// base SetUp has run.
class DirectSound : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    fake->useDirectSound = 1;
  }
};

// A failed ASSERT_TRUE returns from this helper only, and the test that called it carries on. The
// semaphore index is what fake->signals() lists later, 5 unless a test passes another.
void start(int frames, int rate, bool stereo, int semaphore = 5) {
  ASSERT_TRUE(prim("primitiveSoundStartWithSemaphore", {si(frames), si(rate), boolean(stereo), si(semaphore)}).succeeded);
}

// Compares for equality, so an extra signal counts as wrong too. The signals come from a
// notification thread, which is why the tests poll this through eventually.
bool signalledTimes(size_t n) { return fake->signals().size() == n; }

TEST_F(DirectSound, HalvesAreWholeMultiplesOfSixteenBytesAndNotifyAtTheirEnds) {
  struct Case {
    int frames;
    bool stereo;
    int half;
  };
  // The bytes of the frames asked for are rounded down to a multiple of 16: 1001 stereo frames are
  // 4004 bytes and give a half of 4000, 1007 mono frames are 2014 bytes and give 2000.
  const Case cases[] = {{1000, true, 4000}, {1001, true, 4000}, {1000, false, 2000}, {1007, false, 2000}, {4, true, 16}};
  for (const Case& c : cases) {
    // Each case needs its own driver state, since the open count and the last buffer are checked
    // afresh. Tearing down first keeps the calls paired with those the test framework makes around
    // the body.
    TearDown();
    SetUp();
    start(c.frames, 22050, c.stereo);
    FakeBuffer* b = lastBuffer(false);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(static_cast<size_t>(2 * c.half), b->bytes.size()) << c.frames;
    // Each offset is the last byte of its half, so 4000 gives 3999 and 7999.
    EXPECT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(c.half - 1), static_cast<uint32_t>(2 * c.half - 1)}), b->offsets);
    EXPECT_EQ(sound::outputBufferFlags, b->flags);
    EXPECT_EQ(16, b->format.bitsPerSample);
    EXPECT_EQ(c.stereo ? 2 : 1, b->format.channels);
    EXPECT_TRUE(b->running);
    EXPECT_EQ(0, fake->outOpens) << "waveOut stays closed";
    EXPECT_EQ(1, sound::dsActive);
  }
}

TEST_F(DirectSound, ANotificationFreesAHalfAndTheImageFillsExactlyThatHalf) {
  start(1000, 22050, true);
  FakeBuffer* b = lastBuffer(false);
  EXPECT_EQ(si(0), prim("primitiveSoundAvailableSpace").answer);
  EXPECT_EQ(si(0), prim("primitiveSoundPlaySamples", {si(1000), soundBuffer(ramp(1000)), si(1)}).answer) << "nothing free yet";
  passHalf(b);
  // The event wakes a real thread, so the state below may be read only after its signal has
  // arrived.
  ASSERT_TRUE(eventually([] { return signalledTimes(1); }));
  EXPECT_EQ(std::vector<int32_t>{5}, fake->signals());
  // Space is answered in bytes, while the samples primitive counts frames: 4000 bytes are the 1000
  // stereo frames accepted below.
  EXPECT_EQ(si(4000), prim("primitiveSoundAvailableSpace").answer);
  EXPECT_EQ(0, sound::dsoundFillHalf());
  oop source = soundBuffer(ramp(1200));
  // A half is filled whole or not at all: 999 frames answer 0, and the next check finds all 8000
  // bytes still zero.
  EXPECT_EQ(si(0), prim("primitiveSoundPlaySamples", {si(999), source, si(1)}).answer) << "less than a half";
  EXPECT_TRUE(sameBytes(std::string(8000, '\0'), std::string(b->bytes.begin(), b->bytes.end())));
  // The start index counts frames from 1, so 101 skips 100 frames, or 200 samples. Of the 1100
  // frames offered one half takes 1000, which makes the expected range samples 200 up to 2200.
  EXPECT_EQ(si(1000), prim("primitiveSoundPlaySamples", {si(1100), source, si(101)}).answer);
  std::vector<int16_t> all = ramp(1200);
  EXPECT_TRUE(sameBytes(bytesOf(std::vector<int16_t>(all.begin() + 200, all.begin() + 2200)), std::string(b->bytes.begin(), b->bytes.begin() + 4000)));
  EXPECT_TRUE(sameBytes(std::string(4000, '\0'), std::string(b->bytes.begin() + 4000, b->bytes.end())));
  EXPECT_EQ(si(0), prim("primitiveSoundAvailableSpace").answer);
  EXPECT_EQ(si(0), prim("primitiveSoundPlaySamples", {si(1000), source, si(1)}).answer) << "the other half plays";
  // The next notification makes half 1 the one to fill.
  passHalf(b);
  ASSERT_TRUE(eventually([] { return signalledTimes(2); }));
  EXPECT_EQ(1, sound::dsoundFillHalf());
  EXPECT_EQ(si(1000), prim("primitiveSoundPlaySamples", {si(1000), source, si(1)}).answer);
  EXPECT_TRUE(sameBytes(bytesOf(std::vector<int16_t>(all.begin(), all.begin() + 2000)), std::string(b->bytes.begin() + 4000, b->bytes.end())));
}

TEST_F(DirectSound, AMonoHalfTakesTheLeftSamplesAcrossBothLockedRegions) {
  // A half here is 8 mono frames, 16 bytes, so the lock hands over 6 bytes and then 10, and the
  // copy has to carry on in the second region from the fourth sample.
  fake->splitLocksAt = 6;
  start(8, 44100, false);
  FakeBuffer* b = lastBuffer(false);
  passHalf(b);
  ASSERT_TRUE(eventually([] { return signalledTimes(1); }));
  EXPECT_EQ(si(8), prim("primitiveSoundPlaySamples", {si(8), soundBuffer(ramp(8, 40)), si(1)}).answer);
  EXPECT_TRUE(sameBytes(bytesOf({40, 41, 42, 43, 44, 45, 46, 47}), std::string(b->bytes.begin(), b->bytes.begin() + 16)));
}

TEST_F(DirectSound, ASecondStartWithTheSameParametersOnlyReplacesTheSemaphore) {
  start(1000, 22050, true, 5);
  FakeBuffer* b = lastBuffer(false);
  start(1000, 22050, true, 6);
  EXPECT_EQ(b, lastBuffer(false));
  EXPECT_TRUE(b->running);
  passHalf(b);
  ASSERT_TRUE(eventually([] { return signalledTimes(1); }));
  EXPECT_EQ(std::vector<int32_t>{6}, fake->signals());
  start(500, 22050, true, 6);  // other parameters: a new buffer
  EXPECT_NE(b, lastBuffer(false));
  // The fake keeps replaced buffers in memory until removeFakeDriver, so b can still be read here.
  EXPECT_FALSE(b->running);
}

TEST_F(DirectSound, SilenceFailsAndInsertionMixesNothing) {
  start(1000, 22050, true);
  EXPECT_FALSE(prim("primitiveSoundPlaySilence").succeeded);
  EXPECT_EQ(si(0), prim("primitiveSoundInsertSamples", {si(4), soundBuffer(ramp(4)), si(0)}).answer);
}

// A machine without DirectSound: the first start plays through waveOut, and so do the later ones.
TEST_F(DirectSound, WithoutDirectSoundEveryStartGoesToWaveOut) {
  struct Case {
    const char* what;
    bool createFails, initialiseFails, bufferFails;
  };
  // Three steps of setting up the output fail in turn; the start itself must still succeed, which
  // the helper asserts.
  const Case cases[] = {{"no object", true, false, false}, {"no device", false, true, false}, {"no buffer", false, false, true}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    fake->dsCreateFails = c.createFails;
    fake->dsInitialiseFails = c.initialiseFails;
    fake->dsBufferFails = c.bufferFails;
    start(1024, 22050, true);
    EXPECT_EQ(0, fake->useDirectSound) << c.what;
    EXPECT_EQ(1, fake->outOpens) << c.what;
    EXPECT_EQ(0, sound::dsActive) << c.what;
    EXPECT_EQ(si(2048), prim("primitiveSoundAvailableSpace").answer) << c.what;
    prim("primitiveSoundStop");
    // With the faults gone DirectSound could work again, so the second waveOut open shows that the
    // cleared useDirectSound decides, not a new failure.
    fake->dsCreateFails = fake->dsInitialiseFails = fake->dsBufferFails = false;
    start(1024, 22050, true);
    EXPECT_EQ(2, fake->outOpens) << c.what;
    EXPECT_EQ(nullptr, lastBuffer(false)) << c.what;
  }
}

// With capture running, a failing DirectSound output goes to waveOut once, and plays there.
TEST_F(DirectSound, OutputFallsBackToWaveOutWhileCaptureRuns) {
  ASSERT_TRUE(prim("primitiveSoundStartRecording", {si(22050), trueObj, si(8)}).succeeded);
  fake->dsBufferFails = true;
  start(1024, 22050, true);
  EXPECT_EQ(1, fake->outOpens);
  EXPECT_EQ(1, sound::dsActive) << "capture keeps DirectSound in use";
  EXPECT_EQ(si(512), prim("primitiveSoundPlaySamples", {si(512), soundBuffer(ramp(512)), si(1)}).answer);
  EXPECT_EQ(1u, fake->outQueue.size());
  EXPECT_EQ(22050.0, unboxFloat(prim("primitiveSoundGetRecordingSampleRate").answer));
  // Stopping output leaves capture, and DirectSound, in use.
  fake->dsBufferFails = false;
  // A fall-back leaves this flag at 0, so it is raised again by hand to give DirectSound output
  // another try beside the running capture.
  fake->useDirectSound = 1;
  start(1000, 22050, true);
  ASSERT_NE(nullptr, lastBuffer(false));
  prim("primitiveSoundStop");
  EXPECT_EQ(1, sound::dsActive);
  ASSERT_TRUE(prim("primitiveSoundStopRecording").succeeded);
  EXPECT_EQ(0, sound::dsActive);
  finishOutput(4);
}

TEST_F(DirectSound, CaptureDeliversTheReadyHalfAcrossCalls) {
  ASSERT_TRUE(prim("primitiveSoundStartRecording", {si(22050), trueObj, si(8)}).succeeded);
  FakeBuffer* b = lastBuffer(true);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(8192u, b->bytes.size());
  EXPECT_EQ((std::vector<uint32_t>{4095, 8191}), b->offsets);
  EXPECT_EQ(sound::waveMappedCaptureFlag, b->flags);
  // The test plays the device and writes the recording itself. As 7 is odd, the pattern repeats
  // only after 256 bytes, so a read from a wrong offset, such as 0 instead of 3000, shows up.
  for (size_t i = 0; i < b->bytes.size(); i++) b->bytes[i] = static_cast<char>(i * 7);
  oop into = soundBuffer(std::vector<int16_t>(1500, 0));
  EXPECT_EQ(si(0), prim("primitiveSoundRecordSamples", {into, si(1)}).answer) << "nothing ready";
  passHalf(b);
  ASSERT_TRUE(eventually([] { return signalledTimes(1); }));
  EXPECT_EQ(std::vector<int32_t>{8}, fake->signals());
  EXPECT_EQ(si(1500), prim("primitiveSoundRecordSamples", {into, si(1)}).answer);
  EXPECT_TRUE(sameBytes(std::string(b->bytes.begin(), b->bytes.begin() + 3000), bytesOf(samplesOf(into))));
  // The first call took 1500 samples, 3000 of the half's 4096 bytes, which leaves 1096 bytes or
  // 548 samples.
  EXPECT_EQ(si(548), prim("primitiveSoundRecordSamples", {into, si(1)}).answer);
  EXPECT_TRUE(sameBytes(std::string(b->bytes.begin() + 3000, b->bytes.begin() + 4096), bytesOf(samplesOf(into)).substr(0, 1096)));
  EXPECT_EQ(si(0), prim("primitiveSoundRecordSamples", {into, si(1)}).answer) << "the half is used up";
}

// A restart forgets how much of the last recording's half was read: a mono half is smaller than
// the offset a stereo one reached.
TEST_F(DirectSound, ARestartedRecordingReadsFromTheStartOfItsHalf) {
  ASSERT_TRUE(prim("primitiveSoundStartRecording", {si(22050), trueObj, si(8)}).succeeded);
  passHalf(lastBuffer(true));
  ASSERT_TRUE(eventually([] { return signalledTimes(1); }));
  oop into = soundBuffer(std::vector<int16_t>(1500, 0));
  // Leaves the read offset at 3000 bytes, past the 2048 bytes of a mono half.
  EXPECT_EQ(si(1500), prim("primitiveSoundRecordSamples", {into, si(1)}).answer);
  ASSERT_TRUE(prim("primitiveSoundStartRecording", {si(22050), falseObj, si(8)}).succeeded);
  FakeBuffer* b = lastBuffer(true);
  EXPECT_EQ(4096u, b->bytes.size());
  // The 1096 bytes left unread in the old half must not count as ready in the new recording.
  EXPECT_EQ(si(0), prim("primitiveSoundRecordSamples", {into, si(1)}).answer);
  passHalf(b);
  // A restart does not empty the fake's signal list, so the new recording's first signal is the
  // second in it.
  ASSERT_TRUE(eventually([] { return signalledTimes(2); }));
  EXPECT_EQ(si(1024), prim("primitiveSoundRecordSamples", {into, si(1)}).answer);
}

TEST_F(DirectSound, ACaptureThatCannotStartFailsTheRecordingPrimitive) {
  fake->captureCreateFails = true;
  EXPECT_FALSE(prim("primitiveSoundStartRecording", {si(22050), trueObj, si(8)}).succeeded);
  EXPECT_EQ(0, sound::dsActive);
  fake->captureCreateFails = false;
  fake->captureBufferFails = true;
  EXPECT_FALSE(prim("primitiveSoundStartRecording", {si(22050), trueObj, si(8)}).succeeded);
  EXPECT_EQ(0.0, unboxFloat(prim("primitiveSoundGetRecordingSampleRate").answer));
}

// Every stop ends its thread, closes its handle and releases the objects on this thread only.
TEST_F(DirectSound, FiftyStartStopCyclesOfEachDirectionLeaveNothingBehind) {
  prim("primitiveSoundStop");  // the module is loaded: its own mutex, events and closer thread
  // Each cycle has to come back to this count by the time its stops return, as nothing waits
  // before the check.
  int handles = fake->liveHandles.load();
  oop into = soundBuffer(std::vector<int16_t>(100, 0));
  for (int i = 0; i < 50; i++) {
    start(i % 2 ? 1000 : 512, 22050, true);
    // No wait follows, so the stop below can meet the notification thread before, during or after
    // its handling of the event.
    passHalf(lastBuffer(false));
    ASSERT_TRUE(prim("primitiveSoundStartRecording", {si(22050), boolean(i % 2 == 0), si(8)}).succeeded);
    passHalf(lastBuffer(true));
    // The answer is ignored because the half may or may not be ready yet.
    prim("primitiveSoundRecordSamples", {into, si(1)});
    prim("primitiveSoundStop");
    prim("primitiveSoundStopRecording");
    ASSERT_EQ(handles, fake->liveHandles.load()) << i;
    ASSERT_EQ(0, fake->liveObjects.load()) << i;
  }
  EXPECT_EQ(0, sound::dsActive);
  EXPECT_TRUE(fake->logs.empty());
}

}  // namespace
}  // namespace soundtest
