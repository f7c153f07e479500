// The file module's functions that other modules find by name (the drop module and the browser's
// file request make read-only records of their own with them), on the test world's heap.
#include <cstdio>
#include <cstring>

#include "imageFile.h"
#include "probeModules.h"

namespace proctest {
namespace {

using FilePluginExports = ModuleTest;

// Looks the name up through the module loader, which answers null for an unknown export. The cast
// checks nothing, so F has to match the exported function's real signature.
template <typename F>
F fileFunction(const char* name) {
  return reinterpret_cast<F>(loadFunctionFromModule(name, "FilePlugin"));
}

// Reads the 32-bit word at a zero-based index behind the object's 4-byte header: index 2 reads the
// bytes at offsets 12 to 15 from the oop. memcpy keeps the read free of alignment and aliasing
// trouble.
int32_t wordAt(oop bytes, int index) {
  int32_t word;
  std::memcpy(&word, reinterpret_cast<const char*>(static_cast<uintptr_t>(bytes + 4)) + 4 * index, 4);
  return word;
}

TEST_F(FilePluginExports, ARecordAnotherModuleAllocatesIsFilledAndRefusedOnceClosed) {
  const char name[] = "pemraxFilePluginExports.tmp";
  std::FILE* f = std::fopen(name, "wb");
  ASSERT_NE(nullptr, f);
  std::fputs("abc", f);
  std::fclose(f);
  auto recordSize = fileFunction<sqInt (*)()>("fileRecordSize");
  auto thisSession = fileFunction<sqInt (*)()>("getThisSession");
  auto recordOf = fileFunction<void* (*)(oop)>("fileRecordOf");
  auto openRecord = fileFunction<sqInt (*)(void*, const char*, sqInt, sqInt)>("fileOpenRecord");
  auto openNamed = fileFunction<oop (*)(const char*, sqInt, sqInt, sqInt)>("fileOpenNamesizewritesecure");
  auto setType = fileFunction<sqInt (*)(const char*, const char*, const char*)>("setMacFileTypeAndCreator");
  auto size = fileFunction<PrimitiveFunction>("primitiveFileSize");
  auto close = fileFunction<PrimitiveFunction>("primitiveFileClose");
  ASSERT_TRUE(recordSize && thisSession && recordOf && openRecord && openNamed && setType && size && close);
  EXPECT_EQ(32, recordSize());
  EXPECT_EQ(sessionIdentifier(), thisSession());
  EXPECT_EQ(1, setType(name, "TEXT", "ttxt"));

  // The size matches what fileRecordSize answers. openRecord is called directly here and not
  // through callPrimitive, so the test sets the success flag itself first.
  oop record = newInstanceOf(world.byteArray, 32);
  primitiveSuccess = 1;
  ASSERT_EQ(1, openRecord(recordOf(record), name, static_cast<sqInt>(std::strlen(name)), 0));
  EXPECT_EQ(sessionIdentifier(), wordAt(record, 0));
  EXPECT_NE(0, wordAt(record, 1));
  EXPECT_EQ(0, wordAt(record, 2));  // read-only
  Outcome sized = callPrimitive(size, si(0), {record});
  ASSERT_TRUE(sized.succeeded);
  EXPECT_EQ(si(3), sized.answer);
  ASSERT_TRUE(callPrimitive(close, si(0), {record}).succeeded);
  // Closing clears the session word but leaves the object in place, so the size call below gets a
  // record of the right size that is no longer open.
  EXPECT_EQ(0, wordAt(record, 0));
  EXPECT_FALSE(callPrimitive(size, si(0), {record}).succeeded);

  primitiveSuccess = 1;
  oop named = openNamed(name, static_cast<sqInt>(std::strlen(name)), 1, 1);
  ASSERT_TRUE(primitiveSuccess);
  EXPECT_EQ(1, wordAt(named, 2));  // writable
  ASSERT_TRUE(callPrimitive(close, si(0), {named}).succeeded);

  // A missing file fails and leaves the record's session id 0; a wrong object is no record.
  oop missing = newInstanceOf(world.byteArray, 32);
  // Non-zero bytes go in first, so that a session word of 0 afterwards proves the failed open
  // wrote it.
  std::memset(reinterpret_cast<char*>(static_cast<uintptr_t>(missing + 4)), 0xFF, 4);
  primitiveSuccess = 1;
  openRecord(recordOf(missing), "noSuchFile.tmp", 14, 0);
  EXPECT_FALSE(primitiveSuccess);
  EXPECT_EQ(0, wordAt(missing, 0));
  primitiveSuccess = 1;
  // One byte short of the 32 a record needs: the answer is null and the success flag is cleared.
  EXPECT_EQ(nullptr, recordOf(newInstanceOf(world.byteArray, 31)));
  EXPECT_FALSE(primitiveSuccess);
  std::remove(name);
}

}  // namespace
}  // namespace proctest
