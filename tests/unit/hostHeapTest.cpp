// The host's heap, on both hosts: one reservation whose committed part grows and shrinks at its
// end by whole pages, rounded as (count + page) & ~(page - 1) up and count & ~(page - 1) down.
#include <gtest/gtest.h>
#include <cstddef>
#include <cstring>
#include "host.h"
#ifndef _WIN32
#include "headless.h"
#endif

namespace {

void releaseHeap() {
#ifndef _WIN32
  headlessReleaseObjectHeap();
#endif
}

bool allZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

}  // namespace

TEST(HostHeap, GrowsAndShrinksByWholePagesAtTheEnd) {
  char* base = ioReserveObjectHeap(0, 0x100000);
  ASSERT_NE(base, nullptr);
  char* end = base + 0x101000;  // 1 MB is a multiple of the page: one page more is committed
  std::memset(base, 0x5A, end - base);

  struct Step { bool grow; usqInt bytes; ptrdiff_t moves; } steps[] = {
      {true, 4096, 8192}, {true, 4095, 4096}, {true, 1, 4096}, {true, 0, 4096},
      {false, 8191, -4096}, {false, 8192, -8192}, {false, 4095, 0}, {false, 12288, -12288},
  };
  for (const Step& s : steps) {
    char* next = s.grow ? ioGrowObjectHeap(end, s.bytes) : ioShrinkObjectHeap(end, s.bytes);
    EXPECT_EQ(next - end, s.moves) << (s.grow ? "grow " : "shrink ") << s.bytes;
    end = next;
    end[-1] = 1;  // the last committed byte is usable
  }
  EXPECT_EQ(end - base, 0x101000 - 4096);
  releaseHeap();
}

TEST(HostHeap, RecommittedPagesReadAsZero) {
  char* base = ioReserveObjectHeap(0, 0x10000);
  ASSERT_NE(base, nullptr);
  char* end = base + 0x11000;
  end = ioGrowObjectHeap(end, 8191);  // two pages
  ASSERT_EQ(end - base, 0x13000);
  std::memset(end - 8192, 0x77, 8192);
  char* shrunk = ioShrinkObjectHeap(end, 8192);
  ASSERT_EQ(end - shrunk, 8192);
  char* regrown = ioGrowObjectHeap(shrunk, 8191);
  ASSERT_EQ(regrown, end);
  EXPECT_TRUE(allZero(shrunk, 8192));
  EXPECT_EQ(base[0], 0);  // fresh commits are zero from the start, too
  releaseHeap();
}

TEST(HostHeap, NeverCommitsBeyondTheReservation) {
  char* base = ioReserveObjectHeap(0, 0x100000);
  ASSERT_NE(base, nullptr);
  char* end = base + 0x101000;
  // At most 512 MB are reserved, of which some are committed: 512 MB more can never fit.
  EXPECT_EQ(ioGrowObjectHeap(end, 0x20000000), end);
  EXPECT_EQ(ioGrowObjectHeap(end, 0xFFFFFFFFu), end);  // rounding must not wrap around
  EXPECT_EQ(ioShrinkObjectHeap(end, 0x101000), end);   // nor give up the whole heap
  // What is available never exceeds the uncommitted rest of the reservation.
  usqInt available = ioAvailableMemory(0);
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, 0x20000000u - 0x101000u);
  EXPECT_GE(ioAvailableMemory(1), available);
  releaseHeap();
}

TEST(HostHeap, RefusesAHeapWhoseSizeCannotBeRounded) {
  EXPECT_EQ(ioReserveObjectHeap(0, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(ioReserveObjectHeap(0, 0xFFFFF000u), nullptr);
}
