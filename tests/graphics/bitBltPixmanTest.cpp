// 32-bit copies against pixman, which nobody here wrote: rule 3 is SRC; on opaque pixels rules
// 20, 21, 27 and 28 are ADD, DIFFERENCE, LIGHTEN and DARKEN in red, green and blue; rule 37 is
// MULTIPLY within 1 (it computes ((s + 1)(d + 1) - 1) >> 8 where pixman rounds s d / 255); rule 34
// with premultiplied sources is OVER within 2 (d k >> 8 against pixman's rounding).
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdlib>

#include "bitBltTestSupport.h"

namespace graphicstest {
namespace {

class BitBltPixmanTest : public proctest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    proctest::useModuleDirectory(proctest::ModuleDirectory::empty);
  }
};

constexpr int W = 37, H = 9;

uint32_t premultiplied(uint32_t argb) {
  uint32_t a = argb >> 24, out = a << 24;
  for (int shift = 0; shift < 24; shift += 8) out |= (((argb >> shift) & 255) * a / 255) << shift;
  return out;
}

// pixman's answer for the same rectangle.
std::vector<uint32_t> pixmanCopy(pixman_op_t op, std::vector<uint32_t> source, std::vector<uint32_t> dest, int sx, int sy,
                                 int dx, int dy, int w, int h) {
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, source.data(), W * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, dest.data(), W * 4);
  pixman_image_composite32(op, s, nullptr, d, sx, sy, 0, 0, dx, dy, w, h);
  pixman_image_unref(s);
  pixman_image_unref(d);
  return dest;
}

TEST_F(BitBltPixmanTest, RulesAgreeWithPixmanOperators) {
  struct Case {
    int rule;
    pixman_op_t op;
    int tolerance;      // per channel
    bool colourOnly;    // the rule leaves alpha 0: compare red, green and blue
    bool premultiply;   // sources with alpha, premultiplied; otherwise opaque sources
  };
  const Case cases[] = {
      {3, PIXMAN_OP_SRC, 0, false, true},         {20, PIXMAN_OP_ADD, 0, true, false},
      {21, PIXMAN_OP_DIFFERENCE, 0, true, false}, {27, PIXMAN_OP_LIGHTEN, 0, true, false},
      {28, PIXMAN_OP_DARKEN, 0, true, false},     {37, PIXMAN_OP_MULTIPLY, 1, true, false},
      {34, PIXMAN_OP_OVER, 2, false, true},
  };
  std::srand(5);
  int compared = 0, differing = 0;
  for (const Case& c : cases) {
    for (int round = 0; round < 40; round++) {
      SCOPED_TRACE(testing::Message() << "rule " << c.rule << " round " << round);
      std::vector<uint32_t> source = fillWords(W * H, 32, 2, static_cast<uint32_t>(std::rand()) | 1);
      std::vector<uint32_t> dest = fillWords(W * H, 32, 0, static_cast<uint32_t>(std::rand()) | 1);
      for (uint32_t& p : dest) p |= 0xFF000000u;  // opaque destinations
      for (uint32_t& p : source) p = c.premultiply ? premultiplied(p) : p | 0xFF000000u;
      int w = 1 + std::rand() % W, h = 1 + std::rand() % H;
      int sx = std::rand() % (W - w + 1), sy = std::rand() % (H - h + 1), dx = std::rand() % (W - w + 1), dy = std::rand() % (H - h + 1);
      std::vector<uint32_t> expected = pixmanCopy(c.op, source, dest, sx, sy, dx, dy, w, h);
      BitBltWorld world;
      oop d = world.makeFormWith(W, H, 32, dest);
      pushRemapStack(d);
      oop s = world.makeFormWith(W, H, 32, source);
      oop b = world.makeBitBlt(popRemapStack(), s, c.rule);
      const int place[6] = {dx, dy, w, h, sx, sy};
      for (int i = 0; i < 6; i++) world.set(b, 4 + i, si(place[i]));
      ASSERT_TRUE(world.copyBits(b).succeeded);
      std::vector<uint32_t> got = world.wordsOf(d);
      for (size_t i = 0; i < got.size(); i++) {
        for (int shift = 0; shift < (c.colourOnly ? 24 : 32); shift += 8) {
          int a = static_cast<int>((got[i] >> shift) & 255), e = static_cast<int>((expected[i] >> shift) & 255);
          compared++;
          differing += a != e;
          ASSERT_LE(std::abs(a - e), c.tolerance) << "pixel " << i % W << "," << i / W << " shift " << shift << ": " << std::hex
                                                  << got[i] << " pixman " << expected[i];
        }
      }
    }
  }
  EXPECT_GT(differing, 0) << "MULTIPLY and OVER round differently somewhere";
  EXPECT_GT(compared, 100000);
}

}  // namespace
}  // namespace graphicstest
