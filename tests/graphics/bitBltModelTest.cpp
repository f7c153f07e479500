// BitBlt copies against the reference model (bitblt_model.py): random tables of rules, depths,
// pixel orders, clipping, Floats, halftones, colour maps and copies within one Form, generated
// with the model's answers into bitBltCases.inc at build time.
#include <gtest/gtest.h>

#include "BitBltPlugin/bitBltState.h"
#include "bitBltTestSupport.h"
#include "interpreterProxy.h"

namespace graphicstest {
namespace {

// Replays a generated table of BitBlt copies and compares each result with the model's. A row
// holds seeds, sizes and slot values rather than pixels; build turns it into heap objects, the
// copy runs on them, and the test compares success, a hash of the destination words, the answer
// and the affected rectangle left in the module's shared state bb. That state describes the latest
// copy, so it is read before the next case runs.
struct BlitCase {
  int rule, alpha;  // alpha -999: no argument
  FormSpec dest;
  int sourceKind;  // 0 nil, 1 its own Form, 2 the destination Form
  FormSpec source;
  int halftoneKind, halftoneCount;  // 0 nil, 1 a word array, 2 a Form of that many rows
  uint32_t halftoneSeed;
  int mapKind, mapCount;  // 0 nil, 1 a word array, 2 {shifts. masks. table}; count -1: table nil
  uint32_t mapSeed;
  int hasShifts;
  uint32_t shifts[4];
  int hasMasks;
  uint32_t masks[4];
  const char* kinds;  // slots 4-13: n nil, i SmallInteger, f Float
  // Held as doubles for both kinds of number; build casts those marked i to SmallIntegers.
  double values[10];
  int ok;
  // A tableHash of 0 means the colour table is not compared.
  uint32_t destHash, tableHash;
  // Left, top, right and bottom, compared only when the copy succeeds.
  int affected[4];
  // The answer expected from rules 22 and 32, which answer a number instead of the receiver.
  unsigned long long count;
};

#include "bitBltCases.inc"

class BitBltModelTest : public proctest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    proctest::useModuleDirectory(proctest::ModuleDirectory::empty);  // the module, not the probe's stand-in
  }
};

// The objects of one case; the colour table too, for the tallies.
struct Built {
  oop bitBlt, dest, source, table;
};

Built build(BitBltWorld& w, const BlitCase& c) {
  Built b{};
  b.dest = w.makeForm(c.dest);
  pushRemapStack(b.dest);
  // Kind 2 uses the same object for both, so the copy may read pixels it has already written.
  b.source = c.sourceKind == 1 ? w.makeForm(c.source) : c.sourceKind == 2 ? b.dest : nilObj;
  pushRemapStack(b.source);
  b.bitBlt = w.makeBitBlt(b.dest, b.source, c.rule);
  pushRemapStack(b.bitBlt);
  if (c.halftoneKind != 0) {
    oop words = w.makeWordArray(fillWords(c.halftoneCount, 32, 3, c.halftoneSeed));
    if (c.halftoneKind == 2) {
      pushRemapStack(words);
      // Width 32 at depth 1 makes each row one word, so the Form's height equals the number of
      // halftone words.
      oop form = w.makeFormWith(32, c.halftoneCount, 1, fillWords(c.halftoneCount, 32, 3, c.halftoneSeed));
      popRemapStack();
      words = form;
    }
    w.set(b.bitBlt, 2, words);
  }
  b.table = nilObj;
  if (c.mapKind != 0) {
    // A count of -1 leaves the table nil, while 0 makes an empty word array; the two are different
    // inputs to the load.
    oop table = c.mapCount >= 0 ? w.makeWordArray(fillWords(c.mapCount, 32, 0, c.mapSeed)) : nilObj;
    b.table = table;
    if (c.mapKind == 1) {
      w.set(b.bitBlt, 14, table);
    } else {
      pushRemapStack(table);
      oop shifts = c.hasShifts ? w.makeWordArray({c.shifts[0], c.shifts[1], c.shifts[2], c.shifts[3]}) : nilObj;
      pushRemapStack(shifts);
      oop masks = c.hasMasks ? w.makeWordArray({c.masks[0], c.masks[1], c.masks[2], c.masks[3]}) : nilObj;
      pushRemapStack(masks);
      oop map = newInstanceOf(proctest::world.array, 3);
      // The Array was the last allocation here, so the three oops popped now are current and can
      // be stored without further care.
      masks = popRemapStack();
      shifts = popRemapStack();
      table = popRemapStack();
      storePointer(0, map, shifts);
      storePointer(1, map, masks);
      storePointer(2, map, table);
      w.set(b.bitBlt, 14, map);
    }
  }
  for (int i = 0; i < 10; i++) {
    // For example kind f with 3.5 at i = 2 puts a Float into slot 6.
    oop value = c.kinds[i] == 'n' ? nilObj : c.kinds[i] == 'i' ? si(static_cast<sqInt>(c.values[i])) : w.makeFloat(c.values[i]);
    w.set(b.bitBlt, 4 + i, value);
  }
  // Popped in reverse order of the pushes, which hands the caller the oops as they stand after all
  // the allocations above.
  b.bitBlt = popRemapStack();
  b.source = popRemapStack();
  b.dest = popRemapStack();
  return b;
}

TEST_F(BitBltModelTest, EveryCaseOfTheTableGivesTheModelsPixels) {
  int failures = 0, copies = 0;
  // Stops at 20 failures, so one broken rule does not flood the output.
  for (size_t n = 0; n < sizeof blitCases / sizeof blitCases[0] && failures < 20; n++) {
    const BlitCase& c = blitCases[n];
    BitBltWorld w;
    Built b = build(w, c);
    std::vector<oop> arguments;
    // With alpha -999 the argument is left out even for rules 30 and 31, which tests the call
    // without it.
    if ((c.rule == 30 || c.rule == 31) && c.alpha != -999) arguments.push_back(si(c.alpha));
    Outcome o = w.copyBits(b.bitBlt, arguments);
    std::vector<uint32_t> words = w.wordsOf(b.dest);
    uint32_t hash = fnvHash(words.data(), words.size());
    // The hash is compared for refused copies too, so a failure that wrote pixels the model did
    // not is caught.
    bool good = o.succeeded == (c.ok != 0) && hash == c.destHash && w.sentinelIntact(b.dest) &&
                (c.sourceKind != 1 || w.sentinelIntact(b.source));
    if (good && o.succeeded) {
      // Counts only copies with something left after clipping; the check at the end uses it to
      // show that the table is not mostly empty copies.
      copies += bitBltPlugin::bb.transferWidth > 0;
      const bitBltPlugin::BitBltState& s = bitBltPlugin::bb;
      good = s.affectedLeft == c.affected[0] && s.affectedTop == c.affected[1] && s.affectedRight == c.affected[2] &&
             s.affectedBottom == c.affected[3];
      if (c.rule == 22 || c.rule == 32) {
        good = good && o.answer == si(static_cast<sqInt>(c.count));
      } else {
        good = good && o.answer == b.bitBlt;
      }
      // The copy may write into the table, so its words are hashed afterwards, mapCount of them
      // from the start of the body.
      if (c.tableHash != 0 && b.table != nilObj) {
        std::vector<uint32_t> table(static_cast<const uint32_t*>(getProxyTable()->bodyPointerOf(b.table)),
                                    static_cast<const uint32_t*>(getProxyTable()->bodyPointerOf(b.table)) + c.mapCount);
        good = good && fnvHash(table.data(), table.size()) == c.tableHash;
      }
    }
    if (!good) {
      failures++;
      ADD_FAILURE() << "case " << n << " (gen_bitblt_cases.py --dump " << n << "): rule " << c.rule << ", depths "
                    << c.dest.depth << " <- " << (c.sourceKind == 1 ? c.source.depth : c.dest.depth) << ", "
                    << (o.succeeded ? "succeeded" : "failed") << ", hash " << std::hex << hash << " want "
                    << c.destHash << std::dec << ", affected " << bitBltPlugin::bb.affectedLeft << ","
                    << bitBltPlugin::bb.affectedTop << "," << bitBltPlugin::bb.affectedRight << ","
                    << bitBltPlugin::bb.affectedBottom << ", answer " << o.answer << " receiver " << b.bitBlt;
    }
  }
  EXPECT_GT(copies, 4000) << "most cases copy something";
}

}  // namespace
}  // namespace graphicstest
