// The heap reservation as the system sees it (VirtualQuery): what is reserved and committed, the
// page rounding of growth and shrinking, a commit never past the reservation, and the smaller
// reservations tried when the address space has no room for 512 MB. A program of its own: the
// tests fill the address space and leave reservations behind.
#include <cstring>
#include <vector>
#include "win32TestSupport.h"

using win32test::ScratchDirectory;
using win32test::readFile;

namespace {

constexpr usqInt MB = 0x100000;

MEMORY_BASIC_INFORMATION query(const void* address) {
  MEMORY_BASIC_INFORMATION m;
  EXPECT_EQ(VirtualQuery(address, &m, sizeof m), sizeof m);
  return m;
}

// Bytes committed from base on, up to the first page that is not.
size_t committedFrom(char* base) {
  MEMORY_BASIC_INFORMATION m = query(base);
  return m.State == MEM_COMMIT ? m.RegionSize : 0;
}

// Bytes of the reservation that starts at base (all its regions, committed or not).
size_t reservationAt(char* base) {
  size_t total = 0;
  for (;;) {
    MEMORY_BASIC_INFORMATION m = query(base + total);
    if (m.AllocationBase != base || m.State == MEM_FREE) return total;
    total += m.RegionSize;
  }
}

// Reserves all free address space except one hole of the given size, and gives it back.
class AddressSpaceFiller {
 public:
  // Whatever the system will still hand out, largest pieces first (asking it, rather than
  // walking VirtualQuery's map: Wine keeps address space of its own that it gives out on request).
  explicit AddressSpaceFiller(size_t hole) {
    void* keep = VirtualAlloc(nullptr, hole, MEM_RESERVE, PAGE_NOACCESS);
    EXPECT_NE(keep, nullptr);
    for (size_t size = 1024 * MB; size >= 64 * 1024; size /= 2)
      while (void* r = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) fillers_.push_back(r);
    VirtualFree(keep, 0, MEM_RELEASE);
  }
  ~AddressSpaceFiller() { release(); }
  void release() {
    for (void* r : fillers_) VirtualFree(r, 0, MEM_RELEASE);
    fillers_.clear();
  }

 private:
  std::vector<void*> fillers_;
};

TEST(Win32Heap, CommitsAndDecommitsWholePagesAtTheEnd) {
  char* base = ioReserveObjectHeap(0, MB);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(reservationAt(base), 512u * MB);
  EXPECT_EQ(reservedHeapBytes(), 512u * MB);
  EXPECT_EQ(committedFrom(base), MB + 4096);  // a multiple of the page still gets one more
  EXPECT_EQ(committedHeapBytes(), MB + 4096);
  char* end = base + MB + 4096;

  struct Step { bool grow; usqInt bytes; size_t committed; } steps[] = {
      {true, 4096, MB + 3 * 4096}, {true, 4095, MB + 4 * 4096}, {false, 8191, MB + 3 * 4096},
      {false, 4095, MB + 3 * 4096}, {true, 10 * MB, 11 * MB + 4 * 4096}, {false, 10 * MB, MB + 4 * 4096},
  };
  for (const Step& s : steps) {
    char* next = s.grow ? ioGrowObjectHeap(end, s.bytes) : ioShrinkObjectHeap(end, s.bytes);
    EXPECT_EQ(static_cast<size_t>(next - base), s.committed) << (s.grow ? "grow " : "shrink ") << s.bytes;
    EXPECT_EQ(committedFrom(base), s.committed) << "as the system sees it";
    EXPECT_EQ(query(next).State, static_cast<DWORD>(MEM_RESERVE)) << "the page after the end";
    end = next;
  }
  EXPECT_EQ(committedHeapBytes(), static_cast<usqInt>(end - base));
  VirtualFree(base, 0, MEM_RELEASE);  // room for the next tests' reservations
}

TEST(Win32Heap, NeverCommitsPastTheReservationEvenIntoAnotherOne) {
  char* base = ioReserveObjectHeap(0, 64 * MB);
  ASSERT_NE(base, nullptr);
  usqInt reserved = reservedHeapBytes();
  // Someone else's reservation right behind ours: a commit there would succeed if it were tried.
  void* neighbour = VirtualAlloc(base + reserved, 64 * 1024, MEM_RESERVE, PAGE_NOACCESS);
  char* end = base + committedHeapBytes();
  usqInt rest = reserved - committedHeapBytes();
  EXPECT_EQ(ioGrowObjectHeap(end, rest), end);  // rounding would take one page too many
  char* full = ioGrowObjectHeap(end, rest - 4096);
  EXPECT_EQ(full, base + reserved);
  EXPECT_EQ(ioGrowObjectHeap(full, 1), full);
  EXPECT_EQ(ioGrowObjectHeap(full, 0xFFFFFFFFu), full);
  if (neighbour) {
    EXPECT_EQ(query(neighbour).State, static_cast<DWORD>(MEM_RESERVE));
  }
  EXPECT_EQ(ioAvailableMemory(1), 0u);  // nothing uncommitted is left
  EXPECT_EQ(ioShrinkObjectHeap(full, reserved), full);  // and never all of it away
  char* shrunk = ioShrinkObjectHeap(full, reserved - 4096);
  EXPECT_EQ(shrunk, base + 4096);
  EXPECT_EQ(committedFrom(base), 4096u);
  EXPECT_LE(ioAvailableMemory(0), reserved - 4096);
  if (neighbour) VirtualFree(neighbour, 0, MEM_RELEASE);
  VirtualFree(base, 0, MEM_RELEASE);
}

TEST(Win32Heap, SmallerReservationsWhenFiveTwelveMegabytesDoNotFit) {
  struct Case {
    size_t hole;
    usqInt heap;
    usqInt reserved;  // 0: none at all
  } cases[] = {
      {300 * MB, 16 * MB, 256 * MB},
      {400 * MB, 16 * MB, 384 * MB},
      {200 * MB, 100 * MB, 128 * MB},
      {100 * MB, 90 * MB, 90 * MB + 4096},  // the commit size itself, the last try
  };
  for (const Case& c : cases) {
    char* base;
    size_t reservation, committed;
    {
      AddressSpaceFiller filler(c.hole);
      base = ioReserveObjectHeap(0, c.heap);
      reservation = base ? reservationAt(base) : 0;
      committed = base ? committedFrom(base) : 0;
    }
    ASSERT_NE(base, nullptr) << c.hole / MB << " MB free";
    EXPECT_EQ(reservation, c.reserved) << c.hole / MB << " MB free";
    EXPECT_EQ(reservedHeapBytes(), c.reserved);
    EXPECT_EQ(committed, c.heap + 4096);
    VirtualFree(base, 0, MEM_RELEASE);  // the heap is never released by the host itself
  }
}

TEST(Win32Heap, NoRoomAtAllIsReportedAndAnswersNull) {
  ScratchDirectory scratch;
  char log[hostNameBytes + 1];
  std::strcpy(log, (scratch.path() + "heap.log").c_str());
  logFileName = log;
  fHeadless = 1;  // logged instead of a message box nobody would answer
  char* base;
  {
    AddressSpaceFiller filler(20 * MB);
    base = ioReserveObjectHeap(0, 30 * MB);
  }
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(readFile(log), "VM Error: Unable to allocate memory (31461376 bytes requested)\r\n");
  EXPECT_EQ(ioReserveObjectHeap(0, 0xFFFFF000u), nullptr);  // no 32-bit rounding of this exists
  resetCommandLine();
}

}  // namespace
