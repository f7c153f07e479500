// Image files: snapshot and reload give the same heap object for object; the other byte order
// and a preamble give it too; damaged files end with a clear message and a failure status; a
// snapshot that cannot be written whole leaves the previous image as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include "headless.h"
#include "imageBytes.h"
#include "memoryTestHeap.h"
#include "primitives.h"

using namespace memtest;

namespace {

std::string directory;
std::string imagePath;
std::string readPath;  // what readAt() reads

std::vector<uint8_t> fileBytes(const std::string& path) { return imagebytes::readFile(path); }
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) { imagebytes::writeFile(path, bytes); }
using imagebytes::wordAt;
void setWord(std::vector<uint8_t>& b, size_t offset, uint32_t w) {
  for (int i = 0; i < 4; i++) b[offset + i] = static_cast<uint8_t>(w >> (8 * i));
}

// Read readPath the way the host does: file size + 4 MB of heap, offset 0.
void readAt() {
  sqImageFile f = ioImageFileOpen(readPath.c_str(), "rb");
  ASSERT_NE(f, 0u);
  readImageFile(f, static_cast<usqInt>(ioImageFileSize(f)) + 0x400000, 0);
  ioImageFileClose(f);
}

// The snapshot primitive as the interpreter calls it: receiver on the stack.
bool snapshot(sqInt quiet) {
  loadActiveContext();
  oop rcvr = stackTop();
  primitiveSuccess = 1;
  saveImageSnapshot(quiet);
  bool ok = primitiveSuccess != 0;
  EXPECT_EQ(stackTop(), ok ? falseObj : rcvr);
  return ok;
}

// The heap as the file holds it: the running image got false where the file has true.
std::vector<std::vector<usqInt>> shapeAsWritten() {
  usqInt saved = longAt(stackPointer);
  longAtPut(stackPointer, trueObj);
  auto shape = heapShape();
  longAtPut(stackPointer, saved);
  return shape;
}

class ImageFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pemraxImageTestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    imagePath = directory + "/test.image";
    headlessSetImagePath(imagePath.c_str());
    readPath = imagePath;
    buildHeap();
  }
  void TearDown() override {
    releaseHeap();
    std::string command = "rm -rf '" + directory + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

TEST_F(ImageFile, SnapshotThenReloadGivesTheSameHeap) {
  oop holder = makeArray(3);
  storePointer(fmt::assocKey, specialObjectAt(fmt::soSchedulerAssociation), holder);
  oop text = makeBytes("persisted");
  storePointer(0, holder, text);
  lastHash = 4321;
  headlessWindowExtent = (800 << 16) | 600;
  extraVMMemory = 77;
  ASSERT_TRUE(snapshot(1));
  auto written = shapeAsWritten();
  std::vector<uint8_t> file = fileBytes(imagePath);
  ASSERT_EQ(file.size(), 64 + (freeBlock - memoryStart));
  const uint32_t expected[] = {6502, 64, freeBlock - memoryStart, memoryStart, specialObjectsOop, 4321u,
                               (800u << 16) | 600, 0, 77, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; i++) EXPECT_EQ(wordAt(file, 4 * i), expected[i]) << "header word " << i;
  usqInt firstBase = memoryStart;

  // Read it into a second heap while the first stays mapped: a new base, so every pointer moves.
  readAt();
  EXPECT_NE(memoryStart, firstBase);
  auto reread = heapShape();
  EXPECT_EQ(reread, written);
  EXPECT_EQ(lastHash, 4321u);
  EXPECT_EQ(savedWindowSize, (800 << 16) | 600);
  EXPECT_EQ(extraVMMemory, 77);
  EXPECT_EQ(youngBoundary, memoryStart + file.size() - 64);
  EXPECT_EQ(stackTop(), trueObj) << "the saved process resumes with true";
  EXPECT_NE(sessionId, 0);
  EXPECT_EQ(gcHeapProblem(memoryStart), nullptr);
}

// Read back where it was written: nothing to relocate, and the forwarding reserve is 300000 bytes.
TEST_F(ImageFile, LoadingAtTheWritersBaseSkipsRelocation) {
  ASSERT_TRUE(snapshot(1));
  auto written = shapeAsWritten();
  usqInt writtenBase = memoryStart;
  headlessReleaseObjectHeap();
  readAt();
  if (memoryStart != writtenBase) GTEST_SKIP() << "the host put the heap elsewhere this time";
  EXPECT_EQ(totalObjectCount, 300000);
  EXPECT_EQ(objectsEnd, memoryLimit - 300000);
  EXPECT_EQ(heapShape(), written);
}

TEST_F(ImageFile, ASnapshotOfAHeapFullOfGarbageHoldsOnlyTheLiveObjects) {
  size_t liveCount = heapShape().size();
  for (int i = 0; i < 5000; i++) makeBytes("garbage garbage garbage");
  ASSERT_TRUE(snapshot(0));
  readAt();
  EXPECT_EQ(heapShape().size(), liveCount);
}

using imagebytes::toBigEndian;

// The heap is read and checked a slice at a time: slices of one word, of a few words (objects of
// every header size straddle them) and the default must all give the same heap and refusals.
const usqInt sliceSizes[] = {4, 8, 12, 44, 4096, 256 * 1024};

// Also lets the heap read before go: a 32-bit process has room for only a few reservations.
struct SliceSize {
  explicit SliceSize(usqInt bytes) : saved(imageReadSliceBytes) {
    imageReadSliceBytes = bytes;
    headlessReleaseObjectHeap();
  }
  ~SliceSize() { imageReadSliceBytes = saved; }
  usqInt saved;
};

TEST_F(ImageFile, BigEndianAndPreambleImagesGiveTheSameHeap) {
  oop text = makeBytes("byte order");
  storePointer(fmt::assocKey, specialObjectAt(fmt::soSchedulerAssociation), text);
  ASSERT_TRUE(snapshot(1));
  std::vector<uint8_t> le = fileBytes(imagePath);
  readAt();
  auto plain = heapShape();
  oop plainText = fetchPointer(fmt::assocKey, specialObjectAt(fmt::soSchedulerAssociation));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plainText + 4), 10), "byte order");

  std::vector<uint8_t> be = toBigEndian(le);
  ASSERT_NE(be, le);
  for (usqInt slice : sliceSizes) {
    SCOPED_TRACE(slice);
    SliceSize sliced(slice);
    readPath = imagePath;
    readAt();
    EXPECT_EQ(heapShape(), plain);
    readPath = directory + "/big.image";
    writeBytes(readPath, be);
    readAt();
    EXPECT_EQ(heapShape(), plain);
    oop beText = fetchPointer(fmt::assocKey, specialObjectAt(fmt::soSchedulerAssociation));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(beText + 4), 10), "byte order");
  }

  for (const std::vector<uint8_t>* body : {&le, &be}) {
    std::vector<uint8_t> withPreamble(512, 0x5A);
    withPreamble.insert(withPreamble.end(), body->begin(), body->end());
    readPath = directory + "/preamble.image";
    writeBytes(readPath, withPreamble);
    readAt();
    EXPECT_EQ(heapShape(), plain);
  }
}

TEST_F(ImageFile, HeaderSizeOtherThan64AndHashSeedZero) {
  ASSERT_TRUE(snapshot(1));
  std::vector<uint8_t> le = fileBytes(imagePath);
  readAt();
  auto plain = heapShape();
  std::vector<uint8_t> wide(le.begin(), le.begin() + 64);
  wide.resize(128, 0);
  wide.insert(wide.end(), le.begin() + 64, le.end());
  setWord(wide, 4, 128);
  setWord(wide, 20, 0);
  readPath = directory + "/wide.image";
  writeBytes(readPath, wide);
  readAt();
  EXPECT_EQ(heapShape(), plain);
  EXPECT_EQ(lastHash, 999u) << "a hash seed of 0 is read as 999";
}

struct Damage {
  const char* what;
  void (*apply)(std::vector<uint8_t>& file);
  const char* message;
};

const Damage damages[] = {
    {"truncated in the heap", [](std::vector<uint8_t>& f) { f.resize(f.size() - 40); },
     "data size is larger than the file"},
    {"truncated in the header", [](std::vector<uint8_t>& f) { f.resize(20); }, "header is truncated"},
    {"header size 0", [](std::vector<uint8_t>& f) { setWord(f, 4, 0); }, "bad header size"},
    {"header size not a multiple of 4", [](std::vector<uint8_t>& f) { setWord(f, 4, 66); }, "bad header size"},
    {"data size not a multiple of 4",
     [](std::vector<uint8_t>& f) { setWord(f, 8, wordAt(f, 8) - 2); }, "bad data size"},
    {"data size 0", [](std::vector<uint8_t>& f) { setWord(f, 8, 0); }, "bad data size"},
    {"data size far beyond the file", [](std::vector<uint8_t>& f) { setWord(f, 8, 0x7FFFFFF0); },
     "data size is larger than the file"},
    {"heap cut short of its last object",
     [](std::vector<uint8_t>& f) { setWord(f, 8, wordAt(f, 8) - 8), f.resize(f.size() - 8); },
     "past the data size"},
    {"first chunk of size 0", [](std::vector<uint8_t>& f) { setWord(f, 64, 2); }, "a chunk of size 0"},
    {"free chunk reaching past the end", [](std::vector<uint8_t>& f) { setWord(f, 64, 0x7FFFFFF2); },
     "reaches past the data size"},
    {"special objects outside the heap", [](std::vector<uint8_t>& f) { setWord(f, 16, 0x10); },
     "special objects array is outside the heap"},
    {"special objects not at an object start",
     [](std::vector<uint8_t>& f) { setWord(f, 16, wordAt(f, 16) + 4); }, "special objects array is outside"},
    {"a slot pointing between objects",
     [](std::vector<uint8_t>& f) {  // the special objects array's slot 5 (nil) made to point 4 bytes on
       size_t slot = 64 + (wordAt(f, 16) - wordAt(f, 12)) + 4 + 4 * 5;
       setWord(f, slot, wordAt(f, slot) + 4);
     },
     "a pointer outside the heap"},
    {"a slot pointing forward into the heap's last object",
     [](std::vector<uint8_t>& f) {  // the first object's superclass := the heap's last word
       setWord(f, 72, wordAt(f, 12) + wordAt(f, 8) - 4);
     },
     "a pointer outside the heap"},
    {"a class word outside the heap",
     [](std::vector<uint8_t>& f) {  // the first object (the metaclass) has a two-word header
       setWord(f, 64, 0xFFFFFF01);
     },
     "a pointer outside the heap"},
    {"no active context",
     [](std::vector<uint8_t>& f) {  // the special objects' scheduler association := nil
       size_t specials = 64 + (wordAt(f, 16) - wordAt(f, 12)) + 4;
       setWord(f, specials + 4 * 3, wordAt(f, specials));
     },
     "the active process has no context"},
};

TEST_F(ImageFile, DamagedFilesEndWithAClearMessageAndAFailureStatus) {
  ASSERT_TRUE(snapshot(1));
  const std::vector<uint8_t> good = fileBytes(imagePath);
  readPath = directory + "/damaged.image";
  for (const Damage& d : damages) {
    std::vector<uint8_t> file = good;
    d.apply(file);
    writeBytes(readPath, file);
    for (usqInt slice : sliceSizes) {
      SCOPED_TRACE(std::string(d.what) + ", slices of " + std::to_string(slice));
      SliceSize sliced(slice);
      std::string out;
      int status = runExpectingExit(readAt, &out);
      EXPECT_EQ(status, -1);
      EXPECT_NE(out.find("image file is corrupt"), std::string::npos) << out;
      EXPECT_NE(out.find(d.message), std::string::npos) << out;
    }
  }
}

TEST_F(ImageFile, WrongVersionExitsWithStatusOneWithoutWaiting) {
  std::vector<uint8_t> file(200, 0x41);
  readPath = directory + "/garbage.image";
  writeBytes(readPath, file);
  std::string out;
  EXPECT_EQ(runExpectingExit(readAt, &out), 1);
  EXPECT_EQ(out, "This interpreter (vers. 6502) cannot read image file (vers. 1094795585).\n");
}

TEST_F(ImageFile, AHeapRequestBelowTheDataSizeIsFatalBeforeReserving) {
  ASSERT_TRUE(snapshot(1));
  std::string out;
  EXPECT_EQ(runExpectingExit([] {
              sqImageFile f = ioImageFileOpen(readPath.c_str(), "rb");
              readImageFile(f, static_cast<usqInt>(ioImageFileSize(f)) + 1000, 0);
            }, &out), -1);
  EXPECT_EQ(out, "\nInsufficient memory for this image\n\n");
}

// The write goes to "<image>.tmp" first; here that name leads to /dev/full, so the data cannot
// be written whole: the primitive fails with its receiver back and the image is untouched.
TEST_F(ImageFile, AFailedSnapshotLeavesThePreviousImageIntact) {
  ASSERT_TRUE(snapshot(1));
  const std::vector<uint8_t> previous = fileBytes(imagePath);
  ASSERT_EQ(symlink("/dev/full", (imagePath + ".tmp").c_str()), 0);
  makeArray(5);
  EXPECT_FALSE(snapshot(1));
  EXPECT_EQ(primitiveSuccess, 0);
  EXPECT_EQ(fileBytes(imagePath), previous);
  primitiveSuccess = 1;
  unlink((imagePath + ".tmp").c_str());
  EXPECT_TRUE(snapshot(0));
  struct stat s;
  EXPECT_NE(stat((imagePath + ".tmp").c_str(), &s), 0) << "the temporary file was renamed";
}

}  // namespace

namespace {

// Writes the fuzzer's hand-made seeds (plain, big-endian, with preamble) into $PEMRAX_SEED_DIR:
//   pemraxMemoryTests --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds'
TEST_F(ImageFile, DISABLED_WriteFuzzSeeds) {
  const char* out = std::getenv("PEMRAX_SEED_DIR");
  ASSERT_NE(out, nullptr);
  oop holder = makeArray(4);
  storePointer(fmt::assocKey, specialObjectAt(fmt::soSchedulerAssociation), holder);
  storePointer(0, holder, makeBytes("seed"));
  oop weak = newInstanceOf(classes.weakArray, 2);
  holder = fetchPointer(fmt::assocKey, specialObjectAt(fmt::soSchedulerAssociation));
  storePointer(1, holder, weak);
  storePointer(2, holder, newInstanceOf(classes.plain70, 0));
  // The fuzz target also runs what it loads: the active method pushes its receiver and returns,
  // which has nowhere to go and so ends the run, rather than running off its end.
  oop scheduler = fetchPointer(fmt::assocValue, specialObjectAt(fmt::soSchedulerAssociation));
  oop context = fetchPointer(fmt::procSuspendedContext, fetchPointer(fmt::schedActiveProcess, scheduler));
  oop method = fetchPointer(fmt::ctxMethod, context);
  storeByte(4, method, 112);
  storeByte(5, method, 124);
  ASSERT_TRUE(snapshot(1));
  std::vector<uint8_t> le = fileBytes(imagePath);
  writeBytes(std::string(out) + "/handmade.image", le);
  writeBytes(std::string(out) + "/handmade-big-endian.image", toBigEndian(le));
  std::vector<uint8_t> withPreamble(512, 0);
  withPreamble.insert(withPreamble.end(), le.begin(), le.end());
  writeBytes(std::string(out) + "/handmade-preamble.image", withPreamble);
}

}  // namespace
