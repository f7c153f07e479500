// The caches of the send path. The method cache: 512 entries in front of the method dictionaries,
// probed three times per send; emptied whole, per method, per selector, or (by the collector)
// where objects moved. The at-cache's storage is here too (its use is in atCache.cpp), since every
// flush of the whole method cache empties it.
#include "sends.h"
#include "compilerHooks.h"
#include "imageVerification.h"
#include "primitives.h"

extern "C" {

MethodCacheEntry methodCache[methodCacheEntries];
AtCacheEntry atCache[atCacheEntries];

void flushAtCache(void) {
  for (AtCacheEntry& entry : atCache) entry = AtCacheEntry{0, 0, 0, 0};
}

// Empty the method cache and the at-cache.
void flushMethodCache(void) {
  for (MethodCacheEntry& entry : methodCache) entry = MethodCacheEntry{0, 0, 0, 0, 0, nullptr, MethodFrame{}};
  flushAtCache();
}

// Empty the entries that run one method. The at-cache goes too: a changed method may be the at:
// or at:put: whose primitive filled it.
void flushMethodCacheForMethod(oop compiledMethod) {
  for (MethodCacheEntry& entry : methodCache)
    if (entry.selector != 0 && entry.method == compiledMethod) entry.selector = 0;
  flushAtCache();
}

// Empty the entries of one selector. A class that gains its own at: must stop the inline at-cache
// path for its instances at once, hence the at-cache too.
void flushMethodCacheForSelector(oop selector) {
  for (MethodCacheEntry& entry : methodCache)
    if (entry.selector == selector) entry.selector = 0;
  flushAtCache();
}

// The collector's flush: every entry that names an object in [start, end), and the at-cache. Only
// the selector word changes: an activation that allocates reads its frame from the entry after.
void flushMethodCacheEntriesInRange(usqInt start, usqInt end) {
  auto inRange = [start, end](oop o) { return isNonIntegerObject(o) && o >= start && o < end; };
  for (MethodCacheEntry& entry : methodCache) {
    if (entry.selector == 0) continue;
    if (inRange(entry.selector) || inRange(entry.classOop) || inRange(entry.method) ||
        inRange(entry.reserved))
      entry.selector = 0;
  }
  flushAtCache();
}

// Insert (currentSelector, lookupClass) -> foundMethod. The first empty probe entry takes it; when
// all three are in use the first is overwritten and the other two emptied, so a pair that keeps
// missing cannot leave stale neighbours behind.
void cacheFoundMethod(void) {
  if (compilerHooksActive) callCompilerHook(1);
  // The loaded image's dictionaries were checked against their classes; a method stored into one
  // later was not, and the sends it caches index their receivers without looking.
  if (isNonIntegerObject(foundMethod) && isCompiledMethod(foundMethod) &&
      !methodFitsInstancesOf(foundMethod, currentPrimitive, lookupClass))
    vmFatalError("a method uses receiver variables its receiver's class does not have");
  usqInt hash = currentSelector ^ lookupClass;
  MethodCacheEntry* probes[3] = {&methodCache[(hash >> 3) & methodCacheMask],
                                 &methodCache[(hash >> 4) & methodCacheMask],
                                 &methodCache[(hash >> 5) & methodCacheMask]};
  MethodCacheEntry* target = nullptr;
  for (MethodCacheEntry* probe : probes)
    if (probe->selector == 0) { target = probe; break; }
  if (target == nullptr) {
    target = probes[0];
    probes[1]->selector = 0;
    probes[2]->selector = 0;
  }
  primitiveFunction = primitiveTable[currentPrimitive];
  *target = MethodCacheEntry{currentSelector, lookupClass, foundMethod, currentPrimitive, nilObj,
                             primitiveFunction, cachedFrameOfMethod(foundMethod, currentPrimitive)};
}

// The lookup the perform primitives use: the cache, or the dictionaries and then the cache.
void lookupInMethodCache(oop classOop) {
  if (MethodCacheEntry* entry = probeMethodCache(currentSelector, classOop)) {
    foundMethod = entry->method;
    currentPrimitive = entry->primitiveIndex;
    primitiveFunction = entry->function;
    return;
  }
  lookupSelectorInClass(classOop);
  lookupClass = classOop;
  cacheFoundMethod();
}

// Change the primitive of a cached pair (the named-primitive dispatch binds its function late).
void rewriteCacheEntry(oop selector, oop classOop, sqInt primitiveIndex, PrimitiveFunction fn) {
  if (MethodCacheEntry* entry = probeMethodCache(selector, classOop)) setCacheEntryPrimitive(entry, primitiveIndex, fn);
}

void rewriteCacheEntryWithHandler(oop selector, oop classOop, sqInt primitiveIndex) {
  bool inTable = primitiveIndex > 0 && primitiveIndex < primitiveTableSize;
  PrimitiveFunction fn = inTable ? primitiveTable[primitiveIndex] : nullptr;
  rewriteCacheEntry(selector, classOop, primitiveIndex, fn);
}

}  // extern "C"
