// What the sound tests share: the fixture (fake driver in place, the module loaded by the first
// call, everything checked balanced at the end) and SoundBuffers on the test world's heap.
#pragma once
#include <string>
#include <vector>

#include "fakeSoundDriver.h"
#include "probeModules.h"

namespace soundtest {

using proctest::Outcome;
using proctest::si;

class SoundTest : public proctest::ModuleTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Calls the module's primitive by name with nil as receiver.
Outcome prim(const char* name, std::vector<oop> arguments = {});
inline oop boolean(bool b) { return b ? trueObj : falseObj; }

// A SoundBuffer (word object) holding these 16-bit samples (an even count), and its samples.
oop soundBuffer(const std::vector<int16_t>& samples);
std::vector<int16_t> samplesOf(oop buffer);
// `frames` stereo frames, frame i = (base + i, -(base + i)).
std::vector<int16_t> ramp(int frames, int base = 1);
// The bytes of 16-bit samples as a device holds them.
std::string bytesOf(const std::vector<int16_t>& samples);

// Equal byte strings; otherwise the first difference (not the whole strings).
::testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual);

// Starts waveOut through the primitive (semaphore 7).
void startWaveOut(int frames, int rate, bool stereo);

}  // namespace soundtest
