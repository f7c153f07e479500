// Memory benchmarks on big images made by a running Pemrax (bench/memory/bigImage.st): reading
// one (both byte orders: read, swap, check, relocate, verify; the whole verification walk alone, which
// the read itself replaces by checking each kind of object once) and full collections per MB live; young
// collection pauses while the other one's heap stays live.
//   memoryBench READ-IMAGE YOUNG-IMAGE
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include "gc.h"
#include "headless.h"
#include "imageFile.h"
#include "imageVerification.h"
#include "imageBytes.h"

using Clock = std::chrono::steady_clock;

static double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

static double readImage(const char* path) {
  headlessReleaseObjectHeap();
  auto start = Clock::now();
  sqImageFile f = ioImageFileOpen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "memoryBench: cannot open %s\n", path);
    std::exit(1);
  }
  readImageFile(f, static_cast<usqInt>(ioImageFileSize(f)) + 0x400000, 0);
  ioImageFileClose(f);
  return millisecondsSince(start);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: memoryBench READ-IMAGE YOUNG-IMAGE\n");
    return 2;
  }
  const char* plain = argv[1];
  std::vector<uint8_t> bytes = imagebytes::readFile(plain);
  std::string swappedPath = std::string(plain) + ".big-endian";
  imagebytes::writeFile(swappedPath, imagebytes::toBigEndian(bytes));
  double megabytes = bytes.size() / 1048576.0;

  std::vector<double> plainTimes, swappedTimes;
  for (int i = 0; i < 5; i++) {
    plainTimes.push_back(readImage(plain));
    swappedTimes.push_back(readImage(swappedPath.c_str()));
  }
  std::remove(swappedPath.c_str());
  std::printf("read %.1f MB image: %.1f ms (file byte order), %.1f ms (other byte order), medians of 5\n",
              megabytes, median(plainTimes), median(swappedTimes));

  // The whole verification walk alone, on the heap just read: the read above verifies by the kinds it
  // tallied and walks the whole heap so only when that finds a fault.
  std::vector<double> verifyTimes;
  for (int i = 0; i < 5; i++) {
    auto start = Clock::now();
    if (const char* problem = imageObjectsProblem()) {
      std::fprintf(stderr, "memoryBench: the image fails its verification: %s\n", problem);
      return 1;
    }
    verifyTimes.push_back(millisecondsSince(start));
  }
  std::printf("whole verification walk of the %.1f MB image: %.1f ms (not part of a sound read; median of 5)\n", megabytes,
              median(verifyTimes));

  // Its bytecode walk alone: every compiled method, each path through its bytecodes.
  std::vector<oop> methods;
  usqInt methodBytes = 0;
  for (oop o = firstLiveObject(); o != 0; o = nextLiveObjectAfter(o))
    if (isCompiledMethod(o)) methods.push_back(o), methodBytes += slotOrByteCount(o);
  std::vector<double> walkTimes;
  for (int i = 0; i < 5; i++) {
    auto start = Clock::now();
    for (oop m : methods)
      if (const char* problem = methodBytecodeProblem(m, methodHeaderOf(m))) {
        std::fprintf(stderr, "memoryBench: a method fails the bytecode walk: %s\n", problem);
        return 1;
      }
    walkTimes.push_back(millisecondsSince(start));
  }
  std::printf("of which the bytecode walk over its %zu methods (%u bytes): %.2f ms (median of 5)\n", methods.size(),
              static_cast<unsigned>(methodBytes), median(walkTimes));

  // Full collections of the loaded heap (everything live).
  readImage(plain);
  double live = (freeBlock - memoryStart) / 1048576.0;
  std::vector<double> fullTimes;
  for (int i = 0; i < 5; i++) {
    auto start = Clock::now();
    fullGarbageCollect();
    fullTimes.push_back(millisecondsSince(start));
  }
  std::printf("full collection, %.1f MB live: %.1f ms median, %.2f ms per MB\n", live, median(fullTimes),
              median(fullTimes) / live);

  // Half of it garbage, every other entry of the biggest Array: marking, sweeping and sliding
  // the survivors down over the holes.
  oop biggest = 0;
  for (oop o = firstLiveObject(); o != 0; o = nextLiveObjectAfter(o))
    if (formatOf(o) == fmt::formatIndexable && (biggest == 0 || slotCount(o) > slotCount(biggest))) biggest = o;
  for (usqInt i = 0; i < slotCount(biggest); i += 2) storePointer(i, biggest, nilObj);
  auto compactStart = Clock::now();
  fullGarbageCollect();
  double compactMs = millisecondsSince(compactStart);
  double survived = (freeBlock - memoryStart) / 1048576.0;
  std::printf("full collection freeing %.1f MB and compacting %.1f MB live: %.1f ms, %.2f ms per MB live\n",
              live - survived, survived, compactMs, compactMs / survived);

  // Young collections: 4000 allocations between them as the allocator counts, of which a ring of
  // 256 kept in an old Array survives; the big heap stays old and live throughout.
  readImage(argv[2]);
  live = (freeBlock - memoryStart) / 1048576.0;
  oop arrayClass = specialObjectAt(fmt::soClassArray);
  oop ring = newInstanceOf(arrayClass, 256);
  pushRemapStack(ring);
  fullGarbageCollect();  // the ring is old now
  ring = popRemapStack();
  pushRemapStack(ring);
  std::vector<double> pauses;
  sqInt collections = statYoungGCs;
  auto allocationStart = Clock::now();
  long allocations = 0;
  for (int round = 0; round < 400; round++) {
    for (int i = 0; i < 3999; i++) {
      oop p = makePointObject(i, round);
      allocations += 1;
      if ((i & 15) == 0) storePointer((i >> 4) & 255, remapBuffer[remapBufferCount], p);
    }
    auto start = Clock::now();
    incrementalGarbageCollect();
    pauses.push_back(millisecondsSince(start));
  }
  double allocationMs = millisecondsSince(allocationStart);
  popRemapStack();
  std::sort(pauses.begin(), pauses.end());
  std::printf("young collection with %.1f MB old and live: median %.3f ms, 99th %.3f ms, worst %.3f ms (%ld pauses)\n",
              live, pauses[pauses.size() / 2], pauses[pauses.size() * 99 / 100], pauses.back(),
              static_cast<long>(statYoungGCs - collections));
  double pauseTotal = 0;
  for (double p : pauses) pauseTotal += p;
  std::printf("allocation: %.1f ns per Point, collections excluded\n",
              (allocationMs - pauseTotal) * 1e6 / allocations);
  return 0;
}
