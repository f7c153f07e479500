// The input tables, the event ring and the key buffer, which both hosts compile
// (platforms/cross/vm). The code-page table and the button rules come from Python
// (gen_input_cases.py): its cp1252 and mac_roman codecs, and a model of the rules.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "pmInputEvents.h"
#include "processes.h"

namespace {

#include "inputCases.inc"

using Record = std::vector<sqInt>;

// Takes records until takeEventRecord answers false, so the ring is empty afterwards and the next
// comparison starts from nothing. The one words array is reused for each take, which is why its
// contents are copied into a new Record.
std::vector<Record> drainRing() {
  std::vector<Record> records;
  sqInt words[eventRecordWords];
  while (takeEventRecord(words)) records.emplace_back(words, words + eventRecordWords);
  return records;
}

// Counts overlapping matches too, because the search resumes one character after the start of the
// last match and not after its end.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The ring, the key buffer and the interrupt flag are global, so a record left by one test would
// show up in the next. The interrupt flag is cleared on its own in TearDown because the polled-key
// test raises it.
class InputEvents : public ::testing::Test {
 protected:
  void SetUp() override { resetInputState(); }
  void TearDown() override {
    resetInputState();
    setInterruptPending(0);
  }
};

TEST(InputKeyTable, IdentityBelow128AndAPermutationAbove) {
  for (int i = 0; i < 128; i++) EXPECT_EQ(translateKey(i), i);
  // There are 128 inputs and 128 slots to fill, so a count of exactly 1 in each slot proves a
  // permutation. A duplicate, or a result below 128, would leave some slot at 0.
  std::vector<int> seen(256, 0);
  for (int i = 128; i < 256; i++) seen[translateKey(i)]++;
  for (int c = 128; c < 256; c++) EXPECT_EQ(seen[c], 1) << "character " << c;
  // 0x1E9 AND 255 is 0xE9, so it reads the same entry as 0xE9 alone. In the same way -1 reads
  // entry 255.
  EXPECT_EQ(translateKey(0x100 | 0xE9), 142) << "indexed through AND 255 only";
  EXPECT_EQ(translateKey(-1), translateKey(255));
}

TEST(InputKeyTable, AgreesWithPythonsMacRomanOfCp1252) {
  int agreeing = 0;
  // Each match adds 1, so 102 pins the table as it stands: 26 of the 128 upper characters differ
  // from Python's codecs on purpose. An edited entry normally moves this count.
  for (int i = 0; i < 128; i++) agreeing += translateKey(128 + i) == macRomanOfAnsi[i];
  EXPECT_EQ(agreeing, 102);
  EXPECT_EQ(translateKey(0xE9), 142) << "e acute";
  EXPECT_EQ(macRomanOfAnsi[0xE9 - 128], 142);
  EXPECT_EQ(translateKey(0x80), 173) << "the euro sign, where the table and mac_roman differ";
}

TEST(InputSpecialKeys, MapBothWays) {
  const int pairs[][2] = {{33, 11}, {34, 12}, {35, 4}, {36, 1},  {37, 28},  {38, 30},
                          {39, 29}, {40, 31}, {45, 5}, {46, 127}, {13, 13}};
  for (auto& p : pairs) {
    EXPECT_EQ(mapSpecialKey(p[0]), p[1]) << "virtual key " << p[0];
    EXPECT_EQ(specialKeyVirtualKey(p[1]), p[0]) << "key value " << p[1];
  }
  // The sweep shows that the eleven pairs above are the whole mapping between -1 and 511. An
  // answer of 0 means "not a special key", and out-of-range codes must give it too.
  int special = 0;
  for (int vk = -1; vk < 512; vk++) {
    int value = mapSpecialKey(vk);
    if (!value) continue;
    special++;
    EXPECT_EQ(specialKeyVirtualKey(value), vk);
  }
  EXPECT_EQ(special, 11);
  for (int v = -1; v < 512; v++)
    if (specialKeyVirtualKey(v)) EXPECT_EQ(mapSpecialKey(specialKeyVirtualKey(v)), v);
  EXPECT_EQ(mapSpecialKey(65), 0);
  EXPECT_EQ(specialKeyVirtualKey(65), 0);
}

TEST(InputButtons, EveryCombinationUnderEachPreference) {
  // Three modes times 64 flag combinations make 192 rows. The check stops a shortened generated
  // table from passing with cases left out.
  ASSERT_EQ(sizeof buttonCases / sizeof buttonCases[0], 3u * 64u);
  for (const ButtonCase& c : buttonCases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " mode " + std::to_string(static_cast<int>(c.mode)));
    EXPECT_EQ(eventButtons(c.flags, c.mode), c.buttons);
    EXPECT_EQ(mouseEventModifiers(c.flags), c.modifiers);
    EXPECT_EQ(keyEventModifiers(c.flags), c.keyModifiers);
    EXPECT_EQ(polledButtons(c.flags, c.mode), c.polledButtons);
    EXPECT_EQ(polledModifiers(c.flags), c.polledModifiers);
  }
  // The first argument decides alone when it is 1; the second matters just when the first is 0.
  EXPECT_EQ(mouseModeOf(0, 0), MouseMode::standard);
  EXPECT_EQ(mouseModeOf(0, 1), MouseMode::threeButton);
  EXPECT_EQ(mouseModeOf(1, 0), MouseMode::oneButton);
  EXPECT_EQ(mouseModeOf(1, 1), MouseMode::oneButton);
}

TEST_F(InputEvents, AFullRingDropsTheOldestAndWarnsOnce) {
  // The 7s are markers: taking from an empty ring must answer false without writing into the
  // caller's record.
  sqInt untouched[eventRecordWords] = {0, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_FALSE(takeEventRecord(untouched));
  EXPECT_EQ(untouched[1], 7);

  testing::internal::CaptureStdout();
  // The ring holds one record fewer than its size, so this loop overflows it by exactly one. The
  // time stamp doubles as a sequence number: stamp 0 is lost and the records that remain start at
  // 1.
  for (int i = 0; i < eventRingSize; i++) recordWheel(i, 1);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(occurrences(log, "WARNING: event buffer overflow\n"), 1u) << log;
  EXPECT_EQ(eventRingCount(), eventRingSize - 1);
  std::vector<Record> records = drainRing();
  ASSERT_EQ(records.size(), static_cast<size_t>(eventRingSize - 1));
  for (size_t i = 0; i < records.size(); i++) ASSERT_EQ(records[i][1], static_cast<sqInt>(i + 1)) << "in order";

  testing::internal::CaptureStdout();
  // 1100 records into a ring that keeps 1023 lose the oldest 77, stamps 0 to 76. The log must hold
  // 77 warnings, so there is one for each dropped record and not one for each overflowing burst.
  for (int i = 0; i < 1100; i++) recordWheel(i, -1);
  log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(occurrences(log, "WARNING: event buffer overflow\n"), 77u);
  records = drainRing();
  ASSERT_EQ(records.size(), 1023u);
  EXPECT_EQ(records.front()[1], 77);
  EXPECT_EQ(records.back()[1], 1099);
}

// One key message with the records it must add; an empty list means it adds none. In a record the
// third word is the translated key value, the fourth is 1 for down, 2 for up and 0 for a
// character, the fifth holds the modifiers and the sixth the untranslated value.
struct KeyCase {
  const char* what;
  KeyMessage kind;
  int code;
  bool repeated;
  int flags;
  std::vector<Record> records;  // time 5, window 0
};

TEST_F(InputEvents, KeyRecords) {
  // A special key makes its character record at key down, so the later character message for 13
  // must add nothing or Return would be typed twice. Alt and control together cancel each other's
  // bits, so AltGr text arrives unmodified, while shift survives.
  const KeyCase cases[] = {
      {"left arrow down: the key and its character", KeyMessage::down, 37, false, 0,
       {{2, 5, 28, 1, 0, 28, 0, 0}, {2, 5, 28, 0, 0, 28, 0, 0}}},
      {"left arrow up", KeyMessage::up, 37, false, 0, {{2, 5, 28, 2, 0, 28, 0, 0}}},
      {"return down and its copy", KeyMessage::down, 13, false, 0,
       {{2, 5, 13, 1, 0, 13, 0, 0}, {2, 5, 13, 0, 0, 13, 0, 0}}},
      {"the return character itself", KeyMessage::character, 13, false, 0, {}},
      {"a down", KeyMessage::down, 65, false, 0, {{2, 5, 65, 1, 0, 65, 0, 0}}},
      {"a typed", KeyMessage::character, 97, false, 0, {{2, 5, 97, 0, 0, 97, 0, 0}}},
      {"shift-a typed", KeyMessage::character, 65, false, inputShift, {{2, 5, 65, 0, 1, 65, 0, 0}}},
      {"control-a typed", KeyMessage::character, 1, false, inputControl, {{2, 5, 1, 0, 2, 1, 0, 0}}},
      {"alt-a typed", KeyMessage::character, 97, false, inputAlt, {{2, 5, 97, 0, 8, 97, 0, 0}}},
      {"AltGr character", KeyMessage::character, 0x80, false, inputAlt | inputControl,
       {{2, 5, 173, 0, 0, 128, 0, 0}}},
      {"AltGr with shift keeps shift", KeyMessage::character, 0xE9, false, inputAlt | inputControl | inputShift,
       {{2, 5, 142, 0, 1, 233, 0, 0}}},
      {"shift down, first", KeyMessage::down, 16, false, inputShift, {{2, 5, 16, 1, 1, 16, 0, 0}}},
      {"shift down, repeated", KeyMessage::down, 16, true, inputShift, {}},
      {"control repeated", KeyMessage::down, 17, true, inputControl, {}},
      {"alt repeated", KeyMessage::down, 18, true, inputAlt, {}},
      {"a repeated still counts", KeyMessage::down, 65, true, 0, {{2, 5, 65, 1, 0, 65, 0, 0}}},
      {"shift up after repeats", KeyMessage::up, 16, true, 0, {{2, 5, 16, 2, 0, 16, 0, 0}}},
      {"delete down", KeyMessage::down, 46, false, inputControl,
       {{2, 5, 127, 1, 2, 127, 0, 0}, {2, 5, 127, 0, 2, 127, 0, 0}}},
      {"F2 down", KeyMessage::down, 113, false, 0, {{2, 5, 113, 1, 0, 113, 0, 0}}},
      {"a key value above 255 through AND 255", KeyMessage::character, 0x1E9, false, 0,
       {{2, 5, 142, 0, 0, 0x1E9, 0, 0}}},
  };
  for (const KeyCase& c : cases) {
    // Draining after every message keeps the cases independent, and also catches a message that
    // adds more records than expected.
    recordKey(c.kind, c.code, c.repeated, 5, c.flags, 0);
    EXPECT_EQ(drainRing(), c.records) << c.what;
  }
  recordKey(KeyMessage::up, 40, false, 9, 0, 0x1234);
  EXPECT_EQ(drainRing(), (std::vector<Record>{{2, 9, 31, 2, 0, 31, 0, 0x1234}})) << "a host window's index";
}

TEST_F(InputEvents, WheelMouseAndDragRecords) {
  // The sign of the delta picks the key value: above zero gives 30, as the up arrow does, and
  // anything else, zero included, gives 31. The size of the delta is not recorded, and modifier 2
  // marks the record.
  recordWheel(3, 120);
  recordWheel(4, -120);
  recordWheel(5, 0);
  EXPECT_EQ(drainRing(), (std::vector<Record>{{2, 3, 30, 0, 2, 0, 0, 0}, {2, 4, 31, 0, 2, 0, 0, 0},
                                              {2, 5, 31, 0, 2, 0, 0, 0}}));
  // 40000 - 65536 is -25536, so coordinates must stay signed on their way into the record.
  recordMouse(6, -3, 40000 - 65536, inputLeft | inputAlt, MouseMode::standard, 0);
  recordMouse(7, 10, 20, inputRight | inputShift, MouseMode::threeButton, 0);
  recordDrag(8, 4, 12, 34, inputShift | inputControl, 2, 0);
  EXPECT_EQ(drainRing(), (std::vector<Record>{{1, 6, -3, -25536, 1, 8, 0, 0}, {1, 7, 10, 20, 1, 1, 0, 0},
                                              {3, 8, 4, 12, 34, 3, 2, 0}}));
}

TEST_F(InputEvents, TheKeyBufferWrapsAndCountsItsDrops) {
  EXPECT_EQ(nextKeyFromBuffer(), -1);
  EXPECT_EQ(peekKeyFromBuffer(), -1);
  // The buffer keeps keyBufferSize - 1 keys and drops the oldest. Of 100 keys, 0 to 36 go, so 37
  // is next and 63 remain.
  for (int i = 0; i < 100; i++) enqueueKey(i);
  EXPECT_EQ(droppedKeyCount(), 100 - (keyBufferSize - 1));
  EXPECT_EQ(peekKeyFromBuffer(), 37);
  EXPECT_EQ(peekKeyFromBuffer(), 37) << "peeking removes nothing";
  for (int i = 37; i < 100; i++) ASSERT_EQ(nextKeyFromBuffer(), i);
  EXPECT_EQ(nextKeyFromBuffer(), -1);

  // Taking an entry restores the modifiers it was typed with; the buttons stay.
  buttonState = redButton | polledShift;
  // The shift by 5 moves the modifier bits of buttonState up to bit 8 and beyond, clear of the
  // character in the low byte.
  enqueueKey('x' | (polledCommand | polledControl) << 5);
  buttonState = yellowButton;
  EXPECT_EQ(nextKeyFromBuffer(), 'x' | (polledCommand | polledControl) << 5);
  EXPECT_EQ(buttonState, yellowButton | polledCommand | polledControl);
}

TEST_F(InputEvents, PolledKeysAndTheUserInterrupt) {
  setInterruptKeycode(defaultInterruptKeycode);
  setInterruptPending(0);
  // The held red button shows that mouse buttons do not stop the modifiers and the character from
  // matching the interrupt key.
  buttonState = polledCommand | redButton;
  polledCharacter('.');  // command-period
  EXPECT_EQ(userInterruptFlagValue(), 1);
  EXPECT_EQ(pollCountdownValue(), 0);
  EXPECT_EQ(peekKeyFromBuffer(), -1) << "the interrupt key is not typed";

  setInterruptPending(0);
  EXPECT_TRUE(polledKeyDown(3)) << "control-break";
  EXPECT_EQ(userInterruptFlagValue(), 1);
  setInterruptPending(0);

  buttonState = polledShift;
  // This call adds no key: Return enters the buffer through polledKeyDown(13) below, so the reads
  // give 142, 28, 13 and then -1. Each carries shift as 1 at bit 8.
  polledCharacter(13);
  polledCharacter(0xE9);
  EXPECT_TRUE(polledKeyDown(37));
  EXPECT_TRUE(polledKeyDown(13));
  EXPECT_FALSE(polledKeyDown(65)) << "left to the default procedure, which types it";
  EXPECT_FALSE(polledKeyDown(113));
  EXPECT_EQ(nextKeyFromBuffer(), 142 | 1 << 8);
  EXPECT_EQ(nextKeyFromBuffer(), 28 | 1 << 8);
  EXPECT_EQ(nextKeyFromBuffer(), 13 | 1 << 8);
  EXPECT_EQ(nextKeyFromBuffer(), -1);
  EXPECT_EQ(userInterruptFlagValue(), 0);
}

}  // namespace
