// waveOut through the primitives and the fake driver: the buffer sizes, the argument checks, what
// the device receives in each format, the ring of four, the deferred stop, silence, insertion and
// volume.
#include <cmath>
#include <cstring>
#include <iterator>

#include "SoundPlugin/soundDispatch.h"
#include "SoundPlugin/waveBackEnd.h"
#include "soundTestSupport.h"

namespace soundtest {
namespace {

using sound::waveBufferSize;
using sound::waveMapper;

using WaveOut = SoundTest;

// The size is half of frames * bytesPerFrame, brought to 512, 1024, 2048 or a multiple of 4096.
// For example 1100 * 4 / 2 = 2200 goes up to 4096 and 8200 * 4 / 2 = 16400 up to 20480, while 1030
// and 2056, just over a step, go down to 1024 and 2048. Zero and negative counts get the smallest
// size, 512.
TEST(WaveBufferSize, AboutHalfTheImageBufferInFourSteps) {
  struct Case {
    int64_t frames, bytesPerFrame, bytes;
  };
  const Case cases[] = {
      {1024, 4, 2048}, {2000, 4, 4096}, {100, 4, 512}, {4096, 4, 8192}, {0, 4, 512},   {-7, 4, 512},
      {1030, 2, 1024}, {1100, 4, 4096}, {8200, 4, 20480}, {513, 2, 512}, {2056, 2, 2048}, {1032, 1, 512},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.bytes, waveBufferSize(c.frames, c.bytesPerFrame)) << c.frames << " frames of " << c.bytesPerFrame;
}

TEST_F(WaveOut, ArgumentsOutsideTheBufferOrOfTheWrongKindFail) {
  // Output has to be open here, otherwise insertion would fail for that reason and not for its
  // arguments.
  startWaveOut(1024, 22050, true);
  oop four = soundBuffer(ramp(4));
  oop bytes = newInstanceOf(proctest::world.byteArray, 16);
  struct Case {
    const char* primitive;
    std::vector<oop> arguments;
    bool succeeds;
  };
  // Playing takes a count, a buffer and a start frame counted from 1. In a buffer of four frames,
  // 4 from 1 just fits, 0 from 5 is an empty slice at the end, and 4 from 2 would need a fifth
  // frame. 0x3FFFFFFF and -0x40000000 are the ends of the 31-bit SmallInteger range, where a byte
  // offset no longer fits a signed 32-bit integer. For insertion the third argument is a lead, so
  // 0 is valid there.
  const Case cases[] = {
      {"primitiveSoundPlaySamples", {si(4), four, si(1)}, true},
      {"primitiveSoundPlaySamples", {si(0), four, si(5)}, true},
      {"primitiveSoundPlaySamples", {si(4), four, si(2)}, false},
      {"primitiveSoundPlaySamples", {si(1), four, si(0)}, false},
      {"primitiveSoundPlaySamples", {si(-1), four, si(1)}, false},  // once a huge buffer length
      {"primitiveSoundPlaySamples", {si(0x3FFFFFFF), four, si(0x3FFFFFFF)}, false},
      {"primitiveSoundPlaySamples", {si(-0x40000000), four, si(0x3FFFFFFF)}, false},
      {"primitiveSoundPlaySamples", {si(4), bytes, si(1)}, false},
      {"primitiveSoundPlaySamples", {si(4), nilObj, si(1)}, false},
      {"primitiveSoundPlaySamples", {nilObj, four, si(1)}, false},
      {"primitiveSoundPlaySamples", {four, si(1)}, false},  // the wrong argument count
      {"primitiveSoundInsertSamples", {si(5), four, si(0)}, false},
      {"primitiveSoundInsertSamples", {si(-1), four, si(0)}, false},
      {"primitiveSoundInsertSamples", {si(4), four, si(-1)}, false},  // a negative lead is refused
      {"primitiveSoundInsertSamples", {si(4), four, si(-0x40000000)}, false},
      {"primitiveSoundInsertSamples", {si(4), four, si(0)}, true},
      {"primitiveSoundStart", {si(1024), si(22050), si(1)}, false},  // stereo must be a Boolean
      {"primitiveSoundStartWithSemaphore", {si(1024), si(22050), trueObj, nilObj}, false},
      {"primitiveSoundSetLeftVolume", {si(1), si(1)}, false},
      {"primitiveSoundSetRecordLevel", {nilObj}, false},
  };
  for (const Case& c : cases) {
    // The loop variable must stay a reference into the array: its distance from the start is the
    // case number in the message.
    EXPECT_EQ(c.succeeds, prim(c.primitive, c.arguments).succeeded) << c.primitive << " case " << (&c - cases);
  }
  finishOutput(4);
  // The valid insertion mixed the same ramp into this buffer, and averaging a sample with itself,
  // (1 + 1) / 2 = 1, leaves it unchanged. Four stereo frames are 16 bytes.
  EXPECT_EQ(bytesOf(ramp(4)), fake->played.substr(0, 16)) << "the one valid play reached the device";
}

// Frames (-32768, 32767), (0, -1), (255, 256): 8-bit devices take (s + 0x8000) >> 8 unsigned.
TEST_F(WaveOut, EachDeviceFormatReceivesTheFramesConverted) {
  struct Case {
    const char* what;
    bool stereo;
    int bits;
    std::string device;
  };
  // A mono device gets the left sample of each frame and the right one is dropped. The shift drops
  // the low byte without rounding: 255 becomes 0x80ff >> 8 = 0x80, the same as 0, and -1 becomes
  // 0x7fff >> 8 = 0x7f.
  const std::vector<int16_t> frames = {-32768, 32767, 0, -1, 255, 256};
  const Case cases[] = {
      {"16-bit stereo", true, 16, bytesOf(frames)},
      {"16-bit mono", false, 16, bytesOf({-32768, 0, 255})},
      {"8-bit stereo", true, 8, std::string("\x00\xff\x80\x7f\x80\x81", 6)},
      {"8-bit mono", false, 8, std::string("\x00\x80\x80", 3)},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case keeps the bytes played in one format out of the comparison for
    // the next.
    TearDown();
    SetUp();
    int bits = c.bits;
    // Accepting a single sample width on the mapper makes the start settle on that width, so the
    // 8-bit cases also cover the step down from 16 bits.
    fake->outAccepts = [bits](uint32_t id, const sound::WaveFormat& f) { return id == waveMapper && f.bitsPerSample == bits; };
    startWaveOut(1024, 44100, c.stereo);
    int channels = c.stereo ? 2 : 1, bytesPerFrame = channels * bits / 8;
    EXPECT_EQ(channels, fake->outFormat.channels) << c.what;
    EXPECT_EQ(bytesPerFrame, fake->outFormat.blockAlign) << c.what;
    EXPECT_EQ(44100u * bytesPerFrame, fake->outFormat.averageBytesPerSecond) << c.what;
    EXPECT_EQ(1u, fake->outFormat.formatTag) << c.what;
    Outcome played = prim("primitiveSoundPlaySamples", {si(3), soundBuffer(frames), si(1)});
    ASSERT_TRUE(played.succeeded) << c.what;
    EXPECT_EQ(si(3), played.answer) << c.what;
    finishOutput();
    // The comparison is exact, so three frames played must reach the device as three frames,
    // without padding to the buffer size.
    EXPECT_EQ(c.device, fake->played) << c.what;
  }
}

// A frame count near 2^30 asks for buffers of gigabytes: the start fails, the device is closed.
TEST_F(WaveOut, ADeviceBufferOfMoreThan16MiBIsRefused) {
  EXPECT_FALSE(prim("primitiveSoundStart", {si(0x3FFFFFFF), si(22050), trueObj}).succeeded);
  // The device is opened before the buffer size is refused, so the failed start has to close it
  // again.
  EXPECT_EQ(1, fake->outOpens);
  EXPECT_EQ(1, fake->outCloses.load());
  EXPECT_FALSE(sound::waveOutputOpen());
  // An ordinary start afterwards shows that the refusal left nothing behind; its buffers are 1024
  // * 4 / 2 = 2048 bytes.
  startWaveOut(1024, 22050, true);
  EXPECT_EQ(2048, sound::waveBufferBytes());
}

TEST_F(WaveOut, FourQueuedBuffersLeaveNoSpaceUntilTheDeviceHandsOneBack) {
  startWaveOut(1024, 22050, true);  // 2,048-byte device buffers: 512 frames each
  oop source = soundBuffer(ramp(3000));
  // The space is answered in bytes and covers one buffer: 2048 both here, with four free, and
  // below, with one free.
  EXPECT_EQ(si(2048), prim("primitiveSoundAvailableSpace").answer);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(si(512), prim("primitiveSoundPlaySamples", {si(512), source, si(1 + 512 * i)}).answer) << i;
  EXPECT_EQ(si(0), prim("primitiveSoundAvailableSpace").answer);
  // A full ring is no failure of the primitive: it succeeds and answers 0 frames taken.
  EXPECT_EQ(si(0), prim("primitiveSoundPlaySamples", {si(512), source, si(1)}).answer);
  finishOutput();
  EXPECT_EQ(std::vector<int32_t>{7}, fake->signals());
  EXPECT_EQ(si(2048), prim("primitiveSoundAvailableSpace").answer);
  // Start frame 2049 follows directly on the 4 * 512 = 2048 frames already queued, so the played
  // bytes should run on without a gap.
  EXPECT_EQ(si(100), prim("primitiveSoundPlaySamples", {si(100), source, si(2049)}).answer);
  finishOutput(4);
  std::vector<int16_t> all = ramp(3000);
  // Indices into the vector are doubled because a frame is two samples. The last buffer carries
  // 100 frames, so it ends at frame 2148.
  std::vector<int16_t> expected(all.begin(), all.begin() + 2 * 2048);
  expected.insert(expected.end(), all.begin() + 2 * 2048, all.begin() + 2 * 2148);
  EXPECT_TRUE(sameBytes(bytesOf(expected), fake->played));
}

TEST_F(WaveOut, AFailedWriteAnswersNoFramesAndKeepsTheBufferFree) {
  startWaveOut(1024, 22050, true);
  // A write the driver refuses must not count as queued: playing and silence both succeed with 0
  // frames, and the space stays at one whole buffer.
  fake->writeFails = true;
  EXPECT_EQ(si(0), prim("primitiveSoundPlaySamples", {si(10), soundBuffer(ramp(10)), si(1)}).answer);
  EXPECT_EQ(si(0), prim("primitiveSoundPlaySilence").answer);
  EXPECT_EQ(si(2048), prim("primitiveSoundAvailableSpace").answer);
}

TEST_F(WaveOut, StopLetsTheQueuedBuffersPlayAndClosesOutsideTheCallback) {
  startWaveOut(1024, 22050, true);
  oop source = soundBuffer(ramp(512));
  for (int i = 0; i < 3; i++) prim("primitiveSoundPlaySamples", {si(512), source, si(1)});
  ASSERT_TRUE(prim("primitiveSoundStop").succeeded);
  // Buffers 0 to 2 are queued, so 3 is the first free one. The stop takes effect when playback
  // gets there, after the third buffer has finished.
  EXPECT_EQ(3, sound::waveStopAfterIndex());
  finishOutput(2);
  EXPECT_TRUE(sound::waveOutputOpen());
  finishOutput(1);  // playback reaches the free buffer
  // The close happens outside the driver's callback, so it may come a little after finishOutput
  // returns and has to be waited for.
  EXPECT_TRUE(eventually([] { return fake->outCloses.load() == 1; }));
  EXPECT_EQ(3u * 2048, fake->played.size());
  EXPECT_FALSE(sound::waveOutputOpen());
  // Playing on closed output succeeds with 0 frames, where insertion fails the primitive.
  EXPECT_EQ(si(0), prim("primitiveSoundPlaySamples", {si(512), source, si(1)}).answer);
}

TEST_F(WaveOut, AStartWithTheSameParametersCancelsAPendingStop) {
  startWaveOut(1024, 22050, true);
  oop source = soundBuffer(ramp(512));
  for (int i = 0; i < 2; i++) prim("primitiveSoundPlaySamples", {si(512), source, si(1)});
  prim("primitiveSoundStop");
  // The same parameters keep the open device and drop the pending stop, so the index goes back to
  // -1. Without that, finishing the two queued buffers would close the output.
  startWaveOut(1024, 22050, true);
  finishOutput(2);
  EXPECT_EQ(-1, sound::waveStopAfterIndex());
  EXPECT_TRUE(sound::waveOutputOpen());
  EXPECT_EQ(1, fake->outOpens);
  EXPECT_EQ(0, fake->outCloses.load());
  // Other parameters close and reopen (the buffers are sized again).
  startWaveOut(4096, 22050, true);
  EXPECT_EQ(1, fake->outCloses.load());
  EXPECT_EQ(2, fake->outOpens);
  // 4096 frames * 4 bytes / 2 = 8192, which is already a multiple of 4096.
  EXPECT_EQ(8192, sound::waveBufferBytes());
}

TEST_F(WaveOut, StopWithNothingQueuedClosesAtOnceAndWithAllFourAfterTheFourth) {
  startWaveOut(1024, 22050, true);
  prim("primitiveSoundStop");
  // With nothing queued the close happens inside the stop call itself, so the count is checked
  // without waiting.
  EXPECT_EQ(1, fake->outCloses.load());
  startWaveOut(1024, 22050, true);
  oop source = soundBuffer(ramp(512));
  for (int i = 0; i < 4; i++) prim("primitiveSoundPlaySamples", {si(512), source, si(1)});
  prim("primitiveSoundStop");
  // With all four queued the ring has wrapped, and the stop index is 0, the very buffer now
  // playing. It must be taken as the end of a full round and not as already reached, so the device
  // stays open through three finished buffers.
  EXPECT_EQ(0, sound::waveStopAfterIndex());
  finishOutput(3);
  EXPECT_TRUE(sound::waveOutputOpen());
  finishOutput(1);
  // The count is 2 because the stop on the empty queue above already closed the device once.
  EXPECT_TRUE(eventually([] { return fake->outCloses.load() == 2; }));
  EXPECT_EQ(4u * 2048 * 1, fake->played.size());
}

TEST_F(WaveOut, SilenceIsZeroForSixteenBitsAnd128ForEight) {
  for (int bits : {16, 8}) {
    TearDown();
    SetUp();
    fake->outAccepts = [bits](uint32_t, const sound::WaveFormat& f) { return f.bitsPerSample == bits; };
    startWaveOut(1024, 11025, true);
    // Two channels of bits / 8 bytes each make bits / 4 bytes a frame. Both widths come to 512
    // frames: 2048 / 4 for 16 bits and 1024 / 2 for 8.
    int bytesPerFrame = bits / 4;
    int bufferBytes = static_cast<int>(waveBufferSize(1024, bytesPerFrame));
    EXPECT_EQ(si(bufferBytes / bytesPerFrame), prim("primitiveSoundPlaySilence").answer) << bits;
    finishOutput();
    EXPECT_EQ(std::string(static_cast<size_t>(bufferBytes), bits == 8 ? '\x80' : '\0'), fake->played) << bits;
  }
}

// Mixing into the buffer playing starts at lead + the frames played since it began (the clock's
// milliseconds at the rate); the next buffers still queued take the rest from their start.
TEST_F(WaveOut, InsertionMixesIntoTheQueuedBuffersAtTheLead) {
  startWaveOut(1024, 22050, true);  // 512 frames a buffer
  std::vector<int16_t> old(2 * 512, 1000);
  oop oldBuffer = soundBuffer(old);
  prim("primitiveSoundPlaySamples", {si(512), oldBuffer, si(1)});
  prim("primitiveSoundPlaySamples", {si(512), oldBuffer, si(1)});
  // 22050 * 10 / 1000 = 220.5, and the half frame is dropped. With the lead of 12 mixing starts at
  // frame 232, which leaves 512 - 232 = 280 frames in the first buffer.
  fake->now += 10;  // 220.5 frames played: 220
  std::vector<int16_t> added(2 * 600, 0);
  // The left channel alternates so that a shift by one frame shows up: it mixes to (1000 + 3000) /
  // 2 = 2000 or (1000 - 32768) / 2 = -15884. The right channel pins the rounding: (1000 - 1001) /
  // 2 is 0 with division toward zero, where an arithmetic shift would give -1.
  for (int i = 0; i < 600; i++) {
    added[2 * i] = static_cast<int16_t>(i % 2 == 0 ? 3000 : -32768);
    added[2 * i + 1] = -1001;
  }
  Outcome mixed = prim("primitiveSoundInsertSamples", {si(600), soundBuffer(added), si(12)});
  ASSERT_TRUE(mixed.succeeded);
  EXPECT_EQ(si(600), mixed.answer);  // 280 into the first, 320 into the second
  finishOutput(2);
  std::vector<int16_t> out(fake->played.size() / 2);
  std::memcpy(out.data(), fake->played.data(), fake->played.size());
  // Frames 0 to 231 and those from 832 (512 + 320) on must keep the old value of 1000.
  for (int f = 0; f < 1024; f++) {
    int k = f - 232;
    int left = 1000, right = 1000;
    if (k >= 0 && k < 280) {
      left = (1000 + added[2 * k]) / 2;
      right = (1000 - 1001) / 2;
    } else if (f >= 512 && f - 512 < 320) {
      // The second buffer goes on where the first stopped: its frame 0 (f = 512) takes added frame
      // 280.
      int j = 280 + f - 512;
      left = (1000 + added[2 * j]) / 2;
      right = (1000 - 1001) / 2;
    }
    ASSERT_EQ(left, out[2 * f]) << "frame " << f;
    ASSERT_EQ(right, out[2 * f + 1]) << "frame " << f;
  }
}

TEST_F(WaveOut, InsertionAveragesClipsAndTouchesOnlyQueuedBuffers) {
  startWaveOut(1024, 22050, true);
  prim("primitiveSoundPlaySamples", {si(512), soundBuffer(std::vector<int16_t>(1024, -32768)), si(1)});
  oop loud = soundBuffer(std::vector<int16_t>(2 * 2048, -32768));
  // One buffer queued: only its 512 frames are mixed, the three free ones are left alone.
  EXPECT_EQ(si(512), prim("primitiveSoundInsertSamples", {si(2048), loud, si(0)}).answer);
  finishOutput();
  std::vector<int16_t> out(512 * 2);
  std::memcpy(out.data(), fake->played.data(), fake->played.size());
  // The average of -32768 and -32768 is -32768, which clipping raises to -32767.
  EXPECT_EQ(std::vector<int16_t>(1024, -32767), out);
  for (int i = 1; i < 4; i++)
    EXPECT_EQ(std::string(2048, '\0'), std::string(sound::waveOutputHeader(i)->data, 2048)) << i;
  // A lead past the buffer playing, near 2^30: nothing is mixed into it (the offset stays in 64 bits).
  prim("primitiveSoundPlaySamples", {si(512), soundBuffer(std::vector<int16_t>(1024, 0)), si(1)});
  // The insertion succeeds with 0 frames although a buffer is queued, because the lead points far
  // beyond its 512 frames.
  EXPECT_EQ(si(0), prim("primitiveSoundInsertSamples", {si(512), loud, si(0x3FFFFFFF)}).answer);
}

// Unsigned 8-bit samples: old + new - 128, clipped to 0..255, so silence added changes nothing.
TEST_F(WaveOut, EightBitInsertionKeepsTheOffsetAndClips) {
  fake->outAccepts = [](uint32_t, const sound::WaveFormat& f) { return f.bitsPerSample == 8; };
  startWaveOut(1024, 22050, true);  // 2-byte frames, 1,024-byte buffers
  struct Case {
    int16_t old, added;
    uint8_t mixed;
  };
  // The samples are first turned into device bytes, then mixed. 9000 becomes 41768 >> 8 = 163, and
  // adding silence (128) keeps it. -20000 becomes 49 and 10000 becomes 167, so 49 + 167 - 128 =
  // 88. The loudest pair gives 255 + 255 - 128 = 382, clipped to 255, and the lowest gives -128,
  // clipped to 0.
  const Case cases[] = {{0, 0, 128}, {32767, 32767, 255}, {-32768, -32768, 0}, {9000, 0, 163}, {-20000, 10000, 88}};
  std::vector<int16_t> old, added;
  for (const Case& c : cases) {
    // Both channels get the same value, so each case fills one stereo frame and is checked in two
    // bytes.
    old.insert(old.end(), {c.old, c.old});
    added.insert(added.end(), {c.added, c.added});
  }
  int n = static_cast<int>(std::size(cases));
  prim("primitiveSoundPlaySamples", {si(n), soundBuffer(old), si(1)});
  EXPECT_EQ(si(n), prim("primitiveSoundInsertSamples", {si(n), soundBuffer(added), si(0)}).answer);
  finishOutput();
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(cases[i].mixed, static_cast<uint8_t>(fake->played[2 * i])) << i;
    EXPECT_EQ(cases[i].mixed, static_cast<uint8_t>(fake->played[2 * i + 1])) << i;
  }
}

TEST_F(WaveOut, InsertionFailsWhileOutputIsClosed) {
  // SetUp does not start any output, so this call meets a closed device.
  EXPECT_FALSE(prim("primitiveSoundInsertSamples", {si(1), soundBuffer(ramp(1)), si(0)}).succeeded);
}

TEST_F(WaveOut, TheDeviceSearchFindsTheFirstDeviceOfferingTheFormat) {
  struct Case {
    const char* what;
    std::vector<uint32_t> devices;
    int rate;
    bool stereo;
    bool opens;
    uint32_t id;
    int bits;
  };
  // Each entry of devices is the format mask of one device id. In the first case devices 1 and 2
  // both match and the lower id wins. In the third, device 1 with 16 bits is preferred to device 0
  // with 8, so the wider format is looked for on all devices before the narrower one. 8000 Hz
  // finds nothing even with twelve format bits set.
  const Case cases[] = {
      {"16-bit stereo 22050 on device 1", {0x0, 0x80, 0x80}, 22050, true, true, 1, 16},
      {"8-bit mono 11025 on device 0", {0x1, 0x0}, 11025, false, true, 0, 8},
      {"16-bit before 8-bit", {0x200, 0x400}, 44100, false, true, 1, 16},
      {"a rate no device names", {0xFFF}, 8000, true, false, 0, 0},
      {"no device offers it", {0x1, 0x2}, 44100, true, false, 0, 0},
      {"no devices at all", {}, 22050, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    fake->outDeviceFormats = c.devices;
    // Refusing the mapper makes the start depend on the search through the devices.
    fake->outAccepts = [](uint32_t id, const sound::WaveFormat&) { return id != waveMapper; };
    Outcome started = prim("primitiveSoundStartWithSemaphore", {si(1024), si(c.rate), boolean(c.stereo), si(3)});
    EXPECT_EQ(c.opens, started.succeeded) << c.what;
    if (!c.opens) continue;
    EXPECT_EQ(c.id, fake->outId) << c.what;
    EXPECT_EQ(c.bits, fake->outFormat.bitsPerSample) << c.what;
  }
}

TEST_F(WaveOut, AFoundDeviceThatWillNotOpenFailsTheStartAndLogsTheDriversText) {
  fake->outDeviceFormats = {0x800};
  fake->outAccepts = [](uint32_t, const sound::WaveFormat&) { return false; };
  fake->openFailureCode = 4;
  EXPECT_FALSE(prim("primitiveSoundStart", {si(1024), si(44100), trueObj}).succeeded);
  // One line is expected in the log, although the fake refuses every device id.
  EXPECT_EQ(std::vector<std::string>{"fake device error 4"}, fake->logs);
  EXPECT_EQ(si(0), prim("primitiveSoundAvailableSpace").answer);
}

TEST_F(WaveOut, VolumeReadsAndSetsDeviceZeroInSixteenBitHalves) {
  // The primitive answers an object with the left volume in slot 0 and the right in slot 1, both
  // boxed floats.
  auto volume = [] {
    Outcome v = prim("primitiveSoundGetVolume");
    EXPECT_TRUE(v.succeeded);
    return std::make_pair(unboxFloat(fetchPointer(0, v.answer)), unboxFloat(fetchPointer(1, v.answer)));
  };
  fake->volumeFails = true;  // Wine's answer for device 0
  // When the driver cannot tell the volume, the primitive still succeeds and answers full volume
  // for both sides.
  EXPECT_EQ(std::make_pair(1.0, 1.0), volume());
  fake->volumeFails = false;
  fake->volume = 0x8000FFFF;
  // The low half of the word is the left channel, 0xFFFF = 1.0, and the high half the right,
  // 0x8000 = 32768 of 65535.
  EXPECT_EQ(std::make_pair(1.0, 32768 / 65535.0), volume());
  fake->volume = 0;
  EXPECT_EQ(std::make_pair(0.0, 0.0), volume());
  struct Case {
    double left, right;
    uint32_t word;
  };
  // Values are clipped to 0..1 and scaled by 65535 without rounding up: 0.5 gives 32767.5, stored
  // as 0x7FFF, and 0.25 gives 16383.75, stored as 0x3FFF. 1.5 and 1e300 become 0xFFFF, -0.2 and
  // NaN become 0.
  const Case cases[] = {{1.0, 1.0, 0xFFFFFFFF}, {1.5, -0.2, 0x0000FFFF}, {0.5, 0.25, 0x3FFF7FFF}, {std::nan(""), 1e300, 0xFFFF0000}};
  for (const Case& c : cases) {
    ASSERT_TRUE(prim("primitiveSoundSetLeftVolume", {boxFloat(c.left), boxFloat(c.right)}).succeeded);
    EXPECT_EQ(c.word, fake->volumeSet) << c.left << " " << c.right;
  }
}

TEST_F(WaveOut, FiftyStartStopCyclesGiveBackEveryBlockAndHandle) {
  // One cycle runs before the counts are taken, so whatever the first start creates and keeps is
  // part of the baseline.
  startWaveOut(1024, 22050, true);
  prim("primitiveSoundStop");
  int handles = fake->liveHandles.load(), blocks = fake->liveBlocks.load();
  oop source = soundBuffer(ramp(512));
  for (int i = 0; i < 50; i++) {
    // The frame count alternates, so successive starts need buffers of 8,192 and 2,048 bytes in
    // turn.
    startWaveOut(i % 2 ? 1024 : 4096, 22050, true);
    prim("primitiveSoundPlaySamples", {si(512), source, si(1)});
    prim("primitiveSoundPlaySamples", {si(512), source, si(1)});
    finishOutput(1);
    prim("primitiveSoundStop");
    // One buffer is still queued at the stop, so the close is deferred until this one finishes.
    finishOutput(1);
    // The first cycle closed the device once, so round i ends at i + 2 closes. Waiting here keeps
    // the next start from meeting a stop that is still pending.
    ASSERT_TRUE(eventually([i] { return fake->outCloses.load() == i + 2; })) << i;
  }
  EXPECT_EQ(handles, fake->liveHandles.load());
  EXPECT_EQ(blocks, fake->liveBlocks.load());
}

}  // namespace
}  // namespace soundtest
