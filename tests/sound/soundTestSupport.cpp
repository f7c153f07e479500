/*
 * Calls the sound primitives by name in the loaded module and moves 16-bit samples between C++
 * vectors and word objects on the test heap. Samples are copied as raw bytes in both directions,
 * so a test can compare an object's contents directly with what the fake driver holds. The order
 * in the fixture matters: the module is unloaded first, then the fake's violations and live counts
 * are read, and the fake is removed last because those checks still need it.
 */
#include "soundTestSupport.h"

#include <cstring>
#include <sstream>

#include "interpreterProxy.h"

namespace soundtest {

void SoundTest::SetUp() {
  ModuleTest::SetUp();
  installFakeDriver();
}

// Unloading shuts the module down: every block, handle and device object must be given back.
void SoundTest::TearDown() {
  ModuleTest::TearDown();
  std::ostringstream all;
  for (const std::string& v : fake->violations) all << v << "; ";
  EXPECT_TRUE(fake->violations.empty()) << all.str();
  EXPECT_EQ(0, fake->liveBlocks.load());
  EXPECT_EQ(0, fake->liveHandles.load());
  EXPECT_EQ(0, fake->liveObjects.load());
  removeFakeDriver();
}

Outcome prim(const char* name, std::vector<oop> arguments) {
  // A name the module lacks is recorded as a test failure and answered as a failed Outcome, so the
  // null pointer is not called.
  auto f = reinterpret_cast<PrimitiveFunction>(loadFunctionFromModule(name, "SoundPlugin"));
  EXPECT_NE(nullptr, reinterpret_cast<void*>(f)) << name;
  if (f == nullptr) return {false, 0};
  return proctest::callPrimitive(f, nilObj, arguments);
}

oop soundBuffer(const std::vector<int16_t>& samples) {
  // Two samples share a word, so 6 samples take 3 words. With an odd count the division rounds
  // down and the copy would run two bytes past the words asked for.
  oop b = newInstanceOf(proctest::world.wordArray, static_cast<sqInt>(samples.size() / 2));
  std::memcpy(getProxyTable()->bodyPointerOf(b), samples.data(), samples.size() * 2);
  return b;
}

std::vector<int16_t> samplesOf(oop buffer) {
  auto* p = static_cast<int16_t*>(getProxyTable()->bodyPointerOf(buffer));
  return std::vector<int16_t>(p, p + getProxyTable()->payloadByteCount(buffer) / 2);
}

std::vector<int16_t> ramp(int frames, int base) {
  std::vector<int16_t> s;
  for (int i = 0; i < frames; i++) {
    s.push_back(static_cast<int16_t>(base + i));
    s.push_back(static_cast<int16_t>(-(base + i)));
  }
  return s;
}

std::string bytesOf(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

::testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  // Stops at the first differing byte or at the end of the shorter string, for which the message
  // then says "end".
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) i++;
  auto at = [i](const std::string& s) { return i < s.size() ? std::to_string(static_cast<uint8_t>(s[i])) : "end"; };
  return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size() << ", first difference at byte "
                                       << i << ": expected " << at(expected) << ", got " << at(actual);
}

void startWaveOut(int frames, int rate, bool stereo) {
  ASSERT_TRUE(prim("primitiveSoundStartWithSemaphore", {si(frames), si(rate), boolean(stereo), si(7)}).succeeded);
}

}  // namespace soundtest
