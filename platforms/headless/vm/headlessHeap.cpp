// Heap reservation on POSIX: reserve address space with PROT_NONE once, then commit and decommit
// at the end of the committed part, so the heap never moves. Rounding follows the Windows host:
// a commit of n bytes takes (n + page) & ~(page - 1), a whole page more when n is already a
// multiple of the page size; a decommit rounds down.
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <cstdint>
#include "headless.h"

bool headlessLogAllocation = false;
usqInt headlessCommitLimit = 0;

static usqInt pageSize;
static char* reservedBase;
static usqInt reservedSize;
static char* committedEnd;
static usqInt committedBytes;

constexpr usqInt preferredReservation = 0x20000000;  // 512 MB
constexpr usqInt reservationStep = 0x8000000;        // 128 MB

// Answers 0 when the rounded count would not fit 32 bits.
static usqInt commitRounding(usqInt bytes) {
  uint64_t rounded = (static_cast<uint64_t>(bytes) + pageSize) & ~static_cast<uint64_t>(pageSize - 1);
  return rounded > 0xFFFFFFFFu ? 0 : static_cast<usqInt>(rounded);
}

static bool commitRange(char* start, usqInt bytes) {
  return mprotect(start, bytes, PROT_READ | PROT_WRITE) == 0;
}

// Mapping the range afresh returns its pages to the system, so a later commit reads zeros, as
// committed memory does on Windows.
static bool decommitRange(char* start, usqInt bytes) {
  void* p = mmap(start, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  return p == start;
}

extern "C" {

char* ioReserveObjectHeap(usqInt minimumBytes, usqInt heapBytes) {
  (void)minimumBytes;
  pageSize = static_cast<usqInt>(sysconf(_SC_PAGESIZE));
  usqInt commitSize = commitRounding(heapBytes);
  if (commitSize == 0) {
    vmPrintf("Unable to commit memory (%u bytes requested)\n", heapBytes);
    return nullptr;
  }
  // A heap larger than the preferred reservation still gets the room it needs.
  usqInt size = commitSize > preferredReservation ? commitSize : preferredReservation;
  void* base;
  for (;;) {
    base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base != MAP_FAILED) break;
    if (size == commitSize) {
      vmPrintf("Unable to allocate memory (%u bytes requested)\n", size);
      return nullptr;
    }
    size = size - commitSize > reservationStep ? size - reservationStep : commitSize;
  }
  // Huge pages where the system offers them: reading a 59 MB image otherwise takes 15,000 page
  // faults, which were about half of its time.
  madvise(base, size, MADV_HUGEPAGE);
  if (!commitRange(static_cast<char*>(base), commitSize)) {
    vmPrintf("Unable to commit memory (%u bytes requested)\n", commitSize);
    munmap(base, size);
    return nullptr;
  }
  reservedBase = static_cast<char*>(base);
  reservedSize = size;
  committedEnd = reservedBase + commitSize;
  committedBytes = commitSize;
  return reservedBase;
}

char* ioGrowObjectHeap(char* currentEnd, usqInt bytes) {
  if (headlessLogAllocation) vmPrintf("Growing memory by %u...", bytes);
  usqInt size = commitRounding(bytes);
  // Stay inside the reservation: beyond it mprotect could succeed on someone else's mapping.
  bool ok = reservedBase && size != 0 && size <= reservedSize - committedBytes &&
            (headlessCommitLimit == 0 ||
             (committedBytes <= headlessCommitLimit && size <= headlessCommitLimit - committedBytes)) &&
            commitRange(committedEnd, size);
  if (headlessLogAllocation) vmPrintf(ok ? "okay\n" : "failed\n");
  if (!ok) return currentEnd;
  committedEnd += size;
  committedBytes += size;
  return committedEnd;
}

char* ioShrinkObjectHeap(char* currentEnd, usqInt bytes) {
  if (headlessLogAllocation) vmPrintf("Shrinking by %u...", bytes);
  usqInt size = pageSize ? bytes & ~(pageSize - 1) : 0;
  bool ok = reservedBase && size < committedBytes && decommitRange(committedEnd - size, size);
  if (headlessLogAllocation) vmPrintf(ok ? "okay\n" : "failed\n");
  if (!ok) return currentEnd;
  committedEnd -= size;
  committedBytes -= size;
  return committedEnd;
}

usqInt ioAvailableMemory(sqInt includePageFile) {
  struct sysinfo info;
  uint64_t available = 0;
  if (sysinfo(&info) == 0) {
    available = static_cast<uint64_t>(info.freeram) * info.mem_unit;
    if (includePageFile) available += static_cast<uint64_t>(info.freeswap) * info.mem_unit;
  }
  uint64_t ceiling = headlessCommitLimit != 0 && headlessCommitLimit < reservedSize ? headlessCommitLimit : reservedSize;
  uint64_t uncommitted = ceiling > committedBytes ? ceiling - committedBytes : 0;
  return static_cast<usqInt>(available < uncommitted ? available : uncommitted);
}

usqInt headlessReservedBytes(void) { return reservedSize; }
usqInt headlessCommittedBytes(void) { return committedBytes; }

void headlessReleaseObjectHeap(void) {
  if (reservedBase) munmap(reservedBase, reservedSize);
  reservedBase = committedEnd = nullptr;
  reservedSize = committedBytes = 0;
}

}  // extern "C"
