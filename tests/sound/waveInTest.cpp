// waveIn through the primitives and the fake driver: the ring of four input buffers, 8-bit
// devices, a destination with less room than the data, the slice bounds and the failures.
#include <cstring>

#include "SoundPlugin/waveBackEnd.h"
#include "soundTestSupport.h"

namespace soundtest {
namespace {

using WaveIn = SoundTest;

// A failed ASSERT returns from this helper alone, so the calling test goes on. Semaphore 9 is the
// number the signal check expects.
void startRecording(int rate, bool stereo) {
  ASSERT_TRUE(prim("primitiveSoundStartRecording", {si(rate), boolean(stereo), si(9)}).succeeded);
}

std::string sixteenBit(int first, int count) {
  std::vector<int16_t> s;
  for (int i = 0; i < count; i++) s.push_back(static_cast<int16_t>(first + i));
  return bytesOf(s);
}

TEST_F(WaveIn, ARecordingQueuesFourBuffersAndDeliversWhatTheDeviceFilled) {
  startRecording(22050, true);
  EXPECT_EQ(4u, fake->inQueue.size());
  EXPECT_EQ(1, fake->inStarts);
  EXPECT_EQ(2, fake->inFormat.channels);
  EXPECT_EQ(16, fake->inFormat.bitsPerSample);
  EXPECT_EQ(22050.0, unboxFloat(prim("primitiveSoundGetRecordingSampleRate").answer));
  // Room for 4,000 samples is chosen to end inside the second 2,048-sample buffer, so one call has
  // to cross a buffer boundary and leave a remainder.
  oop into = soundBuffer(std::vector<int16_t>(4000, 0));
  EXPECT_EQ(si(0), prim("primitiveSoundRecordSamples", {into, si(1)}).answer);  // nothing yet
  recordInput(sixteenBit(0, 2048));
  recordInput(sixteenBit(2048, 2048));
  EXPECT_EQ((std::vector<int32_t>{9, 9}), fake->signals());
  // 4,000 samples of room: the first buffer whole, 1,952 of the second, the rest kept for later.
  EXPECT_EQ(si(4000), prim("primitiveSoundRecordSamples", {into, si(1)}).answer);
  EXPECT_TRUE(sameBytes(sixteenBit(0, 4000), bytesOf(samplesOf(into))));
  // The second buffer stays with the module because 96 of its samples are still unread, so three
  // of the four are queued.
  EXPECT_EQ(3u, fake->inQueue.size()) << "the first buffer went back to the device";
  // The remainder is 2 * 2048 - 4000 = 96 samples. The index counts samples from 1, so 11 puts
  // them at offsets 10 to 105 of the destination.
  EXPECT_EQ(si(96), prim("primitiveSoundRecordSamples", {into, si(11)}).answer);
  std::vector<int16_t> got = samplesOf(into);
  EXPECT_TRUE(sameBytes(sixteenBit(4000, 96), bytesOf(std::vector<int16_t>(got.begin() + 10, got.begin() + 106))));
  EXPECT_EQ(4u, fake->inQueue.size());
  ASSERT_TRUE(prim("primitiveSoundStopRecording").succeeded);
  EXPECT_EQ(1, fake->inCloses);
  EXPECT_EQ(0.0, unboxFloat(prim("primitiveSoundGetRecordingSampleRate").answer));
}

TEST_F(WaveIn, AnEightBitDeviceRecordsOffsetBytesAsSixteenBitSamples) {
  // Refusing 16 bits makes the start fall back to an 8-bit format.
  fake->inAccepts = [](uint32_t, const sound::WaveFormat& f) { return f.bitsPerSample == 8; };
  startRecording(11025, false);
  // The explicit length is needed because the data contains a zero byte, which would end a plain C
  // string after two bytes.
  recordInput(std::string("\x80\xff\x00\x7f\x81", 5));
  oop into = soundBuffer(std::vector<int16_t>(8, 7));
  EXPECT_EQ(si(5), prim("primitiveSoundRecordSamples", {into, si(1)}).answer);
  // A byte b becomes (b - 128) * 256: 0xff gives 127 * 256 = 32512 and 0x7f gives -256. The three
  // samples past the data keep their 7.
  EXPECT_EQ((std::vector<int16_t>{0, 32512, -32768, -256, 256, 7, 7, 7}), samplesOf(into));
}

TEST_F(WaveIn, TheSliceIndexMayNameTheLastSampleButNoneBeyond) {
  startRecording(22050, false);
  recordInput(sixteenBit(100, 10));
  // Eight samples, so the valid indices run from 1 to 8; 9 and 0 lie just outside on either side.
  oop four = soundBuffer(std::vector<int16_t>(8, 0));
  EXPECT_FALSE(prim("primitiveSoundRecordSamples", {four, si(9)}).succeeded);
  EXPECT_FALSE(prim("primitiveSoundRecordSamples", {four, si(0)}).succeeded);
  // The byte object is as large as the sample buffer, 16 bytes, so it is refused for its kind and
  // not for its size.
  EXPECT_FALSE(prim("primitiveSoundRecordSamples", {newInstanceOf(proctest::world.byteArray, 16), si(1)}).succeeded);
  // Index 8 leaves room for one sample. It is 100, the first one recorded, which shows that the
  // refused calls consumed nothing.
  EXPECT_EQ(si(1), prim("primitiveSoundRecordSamples", {four, si(8)}).answer);
  EXPECT_EQ((std::vector<int16_t>{0, 0, 0, 0, 0, 0, 0, 100}), samplesOf(four));
}

TEST_F(WaveIn, RecordingPrimitivesFailWhenNoRecordingRuns) {
  oop into = soundBuffer(std::vector<int16_t>(8, 0));
  EXPECT_FALSE(prim("primitiveSoundRecordSamples", {into, si(1)}).succeeded);
  // A start that finds no device must leave the module not recording, so reading samples fails
  // just as it did before the start.
  fake->inAccepts = [](uint32_t, const sound::WaveFormat&) { return false; };
  EXPECT_FALSE(prim("primitiveSoundStartRecording", {si(22050), trueObj, si(9)}).succeeded);
  EXPECT_FALSE(sound::waveRecording());
  EXPECT_FALSE(prim("primitiveSoundRecordSamples", {into, si(1)}).succeeded);
}

TEST_F(WaveIn, TheDeviceSearchSnapsTheRate) {
  struct Case {
    int rate;
    uint32_t flag;
    uint32_t openedRate;
  };
  // The pairs sit on both sides of the switching points: 16538 still goes down to 11025 and 16539
  // up to 22050; 33075 goes down to 22050 and 33076 up to 44100.
  const Case cases[] = {{8000, 0x4, 11025}, {16538, 0x4, 11025}, {16539, 0x40, 22050}, {33075, 0x40, 22050},
                        {33076, 0x400, 44100}, {96000, 0x400, 44100}};
  for (const Case& c : cases) {
    // The fixture is already set up when the body starts, so it is torn down first; each case then
    // gets a fresh module and fake.
    TearDown();
    SetUp();
    fake->inDeviceFormats = {0, c.flag};
    // With the mapper refused, the device has to be found by its reported formats, and device 0
    // reports none.
    fake->inAccepts = [](uint32_t id, const sound::WaveFormat&) { return id != sound::waveMapper; };
    startRecording(c.rate, false);
    EXPECT_EQ(1u, fake->inId) << c.rate;
    EXPECT_EQ(c.openedRate, fake->inFormat.samplesPerSecond) << c.rate;
  }
}

// Restarting stops the running recording first; the buffers are handed back unprepared.
TEST_F(WaveIn, RestartingReopensWithEveryBufferQueuedAgain) {
  startRecording(22050, true);
  // This data is left unread on purpose: after the restart the read below must answer the 3 new
  // samples and none of these 2,048.
  recordInput(sixteenBit(0, 2048));
  startRecording(44100, false);
  EXPECT_EQ(1, fake->inCloses);
  EXPECT_EQ(2, fake->inOpens);
  EXPECT_EQ(4u, fake->inQueue.size());
  recordInput(sixteenBit(5, 3));
  oop into = soundBuffer(std::vector<int16_t>(4, 0));
  EXPECT_EQ(si(3), prim("primitiveSoundRecordSamples", {into, si(1)}).answer);
  EXPECT_TRUE(sameBytes(sixteenBit(5, 3), bytesOf(samplesOf(into)).substr(0, 6)));
}

}  // namespace
}  // namespace soundtest
