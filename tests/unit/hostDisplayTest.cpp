// Display answers both hosts share while no window exists.
#include <gtest/gtest.h>
#include "host.h"

TEST(HostDisplay, SupportedDepths) {
  // Negative depths are accepted from -8 on: -8, -16 and -32 answer 1, while -1 and -4 answer 0
  // although 1 and 4 are supported.
  struct Case { sqInt depth; sqInt supported; } cases[] = {
      {1, 1}, {4, 1}, {8, 1}, {16, 1}, {32, 1}, {-8, 1}, {-16, 1}, {-32, 1},
      {0, 0}, {2, 0}, {-1, 0}, {-4, 0}, {24, 0}, {64, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ioIsSupportedDepth(c.depth), c.supported) << c.depth;
}

TEST(HostDisplay, NoWindowNoInput) {
  // Width in the high 16 bits, height in the low: 0x028001E0.
  EXPECT_EQ(ioWindowExtent(), 640 << 16 | 480);
  EXPECT_EQ(ioNextKeyFromBuffer(), -1);
  EXPECT_EQ(ioPeekKeyFromBuffer(), -1);
  sqInt event[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // The call answers 1 even with nothing queued, so the type in event[0] tells the two apart.
  EXPECT_EQ(ioGetNextEvent(event), 1);
  EXPECT_EQ(event[0], 0);  // type 0: no event
  EXPECT_EQ(ioSetDisplayMode(800, 600, 32, 0), 0);
}
