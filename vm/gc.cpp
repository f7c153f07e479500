// The garbage collector: young (incremental) and full mark-and-compact collections over the one
// contiguous heap, the root table and write barrier, the remap buffer and weak slots.
//
// Invariants. Objects from memoryStart to youngBoundary are old, from there to freeBlock young.
// A young collection marks only young objects: every old object that may point at a young one is
// in the root table (its root bit set), which the write barrier keeps; the interpreter's contexts,
// written without the barrier, are entered with rememberIfOld whenever they are old. Marking
// needs no stack: pointer reversal threads the path back to the root through the fields being
// followed (the object under scan has 2 in its header type bits, which no field value has, so
// the walk back recognises the header it arrives at). Compaction needs no table: each survivor
// that moves gets an 8-byte forwarding block {new address, saved header} in the free space above
// the objects, and its header points there with the mark bit set. After marking and between
// collections no header has the mark bit set; a mark bit met during compaction means
// "forwarded".
//
// Every oop that native code holds across an allocation must be on the remap buffer, on the
// interpreter's stack or in one of its object registers: those are the roots, and they are the
// only things updated when objects move.
#include "contexts.h"
#include "gc.h"
#include "compilerHooks.h"
#include "host.h"
#include "interpreter.h"
#include "processes.h"

oop rootTable[rootTableSize + 1];
sqInt rootCount;
oop remapBuffer[remapBufferSize + 1];
sqInt remapBufferCount;

static oop weakList[weakListSize + 1];
static sqInt weakListCount;

sqInt statFullGCs, statFullGCMs, statYoungGCs, statYoungGCMs, statLastYoungGCMs;
sqInt statTenures, statRootTableOverflows;
sqInt pendingFinalizations;
sqInt forceTenureFlag, gcBiasToGrow, gcBiasToGrowGCLimit, gcBiasGrowBase;
sqInt statMarkSteps, statRootMarkSteps, statSweptChunks, statForwardedChunks, statMovedChunks;
sqInt statLastGCTick, statPendingFinalizationsAtEnd;
sqInt statRootCountAfterYoung, statAllocationsBeforeYoung, statSurvivorsOfYoung;

constexpr usqInt typeMask = fmt::typeMask;
constexpr usqInt freeType = fmt::headerTypeFree;
constexpr usqInt markBit = fmt::markBit;
constexpr usqInt forwardingMask = 0x7FFFFFFCu;  // a forwarded header: markBit | block >> 1 | type

void resetCollectorState(void) {
  rootCount = remapBufferCount = weakListCount = 0;
  statFullGCs = statFullGCMs = statYoungGCs = statYoungGCMs = statLastYoungGCMs = 0;
  statTenures = statRootTableOverflows = 0;
  pendingFinalizations = 0;
  forceTenureFlag = gcBiasToGrow = gcBiasToGrowGCLimit = gcBiasGrowBase = 0;
  statMarkSteps = statRootMarkSteps = statSweptChunks = statForwardedChunks = statMovedChunks = 0;
  statLastGCTick = statPendingFinalizationsAtEnd = 0;
  statRootCountAfterYoung = statAllocationsBeforeYoung = statSurvivorsOfYoung = 0;
}

// ---- remap buffer, root table, write barrier -----------------------------------------------

sqInt pushRemapStack(oop object) {
  if (remapBufferCount >= remapBufferSize) vmFatalError("remap buffer overflow");
  remapBuffer[++remapBufferCount] = object;
  return remapBufferCount;
}

oop popRemapStack(void) {
  if (remapBufferCount <= 0) vmFatalError("remap buffer underflow");
  return remapBuffer[remapBufferCount--];
}

// Record an old object (whose header word is at headerAddress) in the root table. Once 2400 roots
// are listed, each further one makes the next allocation collect (and that collection tenures); a
// full table records nothing, and the next young collection becomes a full one, which needs no
// roots.
static inline void noteRootAt(oop object, usqInt headerAddress) {
  if (rootCount >= rootTableSize) return;
  if (rootCount >= 2400) allocationCount = allocationsPerYoungCollection + 1;
  rootTable[++rootCount] = object;
  longAtPut(headerAddress, longAt(headerAddress) | fmt::rootBit);
}
static inline void noteRoot(oop object) { noteRootAt(object, object); }

void storeCheck(oop object, oop value) {
  if (isIntegerObject(value) || value < youngBoundary) return;
  if (longAt(object) & fmt::rootBit) return;
  noteRoot(object);
}

void rememberIfOld(oop object) {
  if (isIntegerObject(object) || object < memoryStart || object >= youngBoundary) return;
  if (longAt(object) & fmt::rootBit) return;
  noteRoot(object);
}

void emptyRootTable(void) {
  for (sqInt i = 1; i <= rootCount; i++) longAtPut(rootTable[i], longAt(rootTable[i]) & ~fmt::rootBit);
  rootCount = 0;
}

oop followForwarding(oop object) {
  if (isIntegerObject(object) || object == 0) return object;
  usqInt header = longAt(object);
  if (!(header & markBit)) return object;
  return longAt((header & forwardingMask) << 1);
}

// ---- marking -------------------------------------------------------------------------------

static inline bool isHeapObject(oop o) {
  return isNonIntegerObject(o) && o >= memoryStart && o < objectsEnd && (o & 3) == 0;
}

static bool hasContext(oop context) { return isHeapObject(context) && isContextObject(context); }

// The marker restores the header type bits it borrowed from what the header itself implies.
using fmt::headerTypeImplied;

static usqInt weakFixedSlots(oop weak, usqInt header) {
  if (fmt::formatOfHeader(header) != fmt::formatWeak) vmFatalError("Called fixedFieldsOfWeak: with a non-weak oop");
  usqInt compactIndex = fmt::compactIndexOfHeader(header);
  oop classOop = compactIndex ? fetchPointer(compactIndex - 1, specialObjectAt(fmt::soCompactClasses))
                              : longAt(weak - 4) & ~typeMask;
  usqInt slots = (byteSizeOfHeader(weak, header) - 4) >> 2;
  if (!isHeapObject(classOop)) return slots;
  oop spec = fetchPointer(fmt::classInstSpec, classOop);
  usqInt fixed = isIntegerObject(spec) ? fmt::fixedSlotsOfSpec(spec) : slots;
  return fixed < slots ? fixed : slots;
}

// Offset of the last field the marker follows: a weak object's indexable slots hold it nothing.
static inline usqInt markedFieldsEnd(oop object, usqInt header) {
  if (fmt::formatOfHeader(header) == fmt::formatWeak) return 4 * weakFixedSlots(object, header);
  return lastPointerOffsetOf(object, header);
}

static void appendWeak(oop weak) {
  if (weakListCount >= weakListSize) vmFatalError("weak list overflow: too many weak roots in one collection");
  weakList[++weakListCount] = weak;
}

// Mark everything young reachable from root. An old root is scanned but not marked (it is
// reached again only as a root); its weak slots are cleared after marking through weakList.
static void markFrom(oop root) {
  if (!isHeapObject(root)) return;
  usqInt header = longAt(root);
  if (header & markBit) return;
  usqInt field = root + markedFieldsEnd(root, header);
  if (root >= youngBoundary) header |= markBit;
  else if (fmt::formatOfHeader(header) == fmt::formatWeak) appendWeak(root);
  longAtPut(root, (header & ~typeMask) | freeType);
  usqInt parent = 0;  // the field that led to the object under scan; 0 at the root
  sqInt steps = 1;
  for (;;) {
    usqInt word = longAt(field);
    steps += 1;
    if ((word & typeMask) != freeType) {
      if ((word & 1) == 0 && word >= youngBoundary && word < objectsEnd) {
        usqInt childHeader = longAt(word);
        if (!(childHeader & markBit)) {  // enter the child, leaving the way back in this field
          usqInt childField = word + markedFieldsEnd(word, childHeader);
          longAtPut(word, (childHeader & ~typeMask) | freeType | markBit);
          longAtPut(field, parent);
          parent = field;
          field = childField;
          continue;
        }
      }
      field -= 4;
      continue;
    }
    // Arrived at the base header of the object under scan: its class word comes last.
    oop object = field;
    if (headerTypeImplied(word) <= fmt::headerTypeClass) {
      oop classOop = longAt(object - 4) & ~typeMask;
      if (classOop >= youngBoundary && classOop < objectsEnd) {
        usqInt classHeader = longAt(classOop);
        if (!(classHeader & markBit)) {
          usqInt childField = classOop + markedFieldsEnd(classOop, classHeader);
          longAtPut(classOop, (classHeader & ~typeMask) | freeType | markBit);
          longAtPut(object - 4, parent | 1);  // tagged: the way back leads through a class word
          parent = object - 4;
          field = childField;
          continue;
        }
      }
    }
    // The object is done: give back its header type and return to the parent.
    for (;;) {
      usqInt done = longAt(object);
      longAtPut(object, (done & ~typeMask) | headerTypeImplied(done));
      steps += 1;
      if (parent == 0) {
        statMarkSteps += steps;
        return;
      }
      usqInt back = longAt(parent);
      if (back & 1) {  // from a class word: its owner, whose fields are all done, is done too
        oop owner = parent + 4;
        usqInt tag = headerTypeImplied(longAt(owner)) == fmt::headerTypeClass ? 1 : 0;
        longAtPut(parent, object | tag);
        parent = back & ~1u;
        object = owner;
        continue;
      }
      longAtPut(parent, object);
      field = parent - 4;
      parent = back;
      break;
    }
  }
}

// Everything the interpreter reaches, the root table aside.
static void markInterpreterRoots() {
  // Recycled contexts are reachable only from the free lists, which would keep them alive.
  emptyContextFreeLists();
  if (compilerHooksActive) callCompilerHook(9);
  markFrom(specialObjectsOop);
  if (!compilerHooksActive) {  // a compiler traces its contexts in hook 9
    markFrom(activeContext);
    markFrom(homeContext);
  }
  markFrom(method);
  markFrom(receiver);
  markFrom(currentSelector);
  markFrom(foundMethod);
  markFrom(foundInClass);
  markFrom(lookupClass);
  markFrom(receiverClass);
  for (sqInt i = 1; i <= remapBufferCount; i++) markFrom(remapBuffer[i]);
}

static void markPhase() {
  markInterpreterRoots();
  statRootMarkSteps = statMarkSteps;
  for (sqInt i = 1; i <= rootCount; i++) markFrom(rootTable[i]);
}

void markAllReachableFromInterpreter(void) {
  usqInt savedBoundary = youngBoundary;
  youngBoundary = memoryStart;  // every object counts as young, so each one reached is marked
  weakListCount = 0;
  if (!compilerHooksActive && hasContext(activeContext) && stackPointer) storeContextRegisters(activeContext);
  markInterpreterRoots();
  youngBoundary = savedBoundary;
}

// ---- weak slots -----------------------------------------------------------------------------

// Clear the weak slots of one weak object whose referents died. Before the sweep a young
// referent is dead when unmarked; during the sweep, referents below the weak object have been
// swept already (a dead one's header now says free), those above not yet (unmarked = dead).
static void finalizeWeakSlots(oop weak, bool duringSweep) {
  usqInt header = longAt(weak) & ~markBit;
  usqInt slots = (byteSizeOfHeader(weak, header) - 4) >> 2;
  for (usqInt i = weakFixedSlots(weak, header); i < slots; i++) {
    oop referent = fetchPointer(i, weak);
    if (isIntegerObject(referent) || referent < youngBoundary || referent >= objectsEnd || referent == weak)
      continue;
    bool dead = duringSweep && referent < weak ? (longAt(referent) & typeMask) == freeType
                                               : !(longAt(referent) & markBit);
    if (!dead) continue;
    storePointerUnchecked(i, weak, nilObj);
    pendingFinalizations += 1;
    requestPollSoon();
  }
}

// ---- sweep -----------------------------------------------------------------------------------

static usqInt compactionStart;

// Turn every unmarked chunk from `from` on into free runs and unmark the survivors. The last run
// holds the free chunk, which then starts where that run starts. Answers the survivors.
//
// The budget is the forwarding blocks one compaction round can count on. While survivors are
// within it, compaction starts at the first free run. Past it, a round from there would stop
// short and leave its freed bytes stranded below objects it could not move; so each survivor
// beyond the budget moves the start to the free run just before it (or, when a survivor precedes
// it, to the next free run found), and the round frees space where the free chunk begins.
static sqInt sweepFrom(usqInt from, usqInt budget) {
  usqInt address = from, runStart = 0, runBytes = 0, start = 0;
  usqInt end = objectsEnd;
  sqInt survivors = 0, chunks = 0;
  while (address < end) {
    chunks += 1;
    usqInt word = longAt(address);
    usqInt type = word & typeMask;
    usqInt size;
    bool live = false;
    if (type == freeType) {
      size = word & ~typeMask;
    } else {
      oop object = address + headerExtraBytes[type];
      usqInt header = longAt(object);
      size = byteSizeOfHeader(object, header) + headerExtraBytes[type];
      if (header & markBit) {
        live = true;
        if (fmt::formatOfHeader(header) == fmt::formatWeak) finalizeWeakSlots(object, true);
        longAtPut(object, header & ~markBit);
        survivors += 1;
      } else {
        longAtPut(object, (header & ~typeMask) | freeType);  // dead, for weak referents below
      }
    }
    if (size == 0) break;
    if (live) {
      if (runStart) longAtPut(runStart, runBytes | freeType);
      if (budget > 0) budget -= 1;
      else start = runStart;  // 0 when no free run ends just before this survivor
      runStart = 0;
    } else {
      if (!runStart) {
        runStart = address;
        runBytes = 0;
        if (!start) start = address;
      }
      runBytes += size;
    }
    address += size;
  }
  statSweptChunks += chunks;
  if (address != end) vmFatalError("sweep failed to find exact end of memory");
  if (!start || !runStart) vmFatalError("expected to find at least one free object");
  longAtPut(runStart, runBytes | freeType);
  freeBlock = runStart;
  compactionStart = start;
  return survivors;
}

// ---- compaction -------------------------------------------------------------------------------

static usqInt forwardedStart, forwardedEnd;  // the chunks forwarded in the current round

static inline oop remapped(oop value) {
  if ((value & 1) || value < forwardedStart || value >= forwardedEnd) return value;
  usqInt header = longAt(value);
  return header & markBit ? longAt((header & forwardingMask) << 1) : value;
}

static inline usqInt savedHeader(oop object) {
  usqInt header = longAt(object);
  return header & markBit ? longAt(((header & forwardingMask) << 1) + 4) : header;
}

// An old object given a young target by a become is recorded as the write barrier would; its root
// bit goes into the header saved in its block while it is forwarded itself.
static void rememberRemappedOld(oop object, oop target) {
  if (object >= youngBoundary || isIntegerObject(target) || target < youngBoundary) return;
  usqInt header = longAt(object);
  usqInt headerAddress = header & markBit ? ((header & forwardingMask) << 1) + 4 : object;
  if (!(longAt(headerAddress) & fmt::rootBit)) noteRootAt(object, headerAddress);
}

static void remapFieldsOf(oop object, usqInt header) {
  usqInt last = lastPointerOffsetOf(object, header);
  for (usqInt offset = 4; offset <= last; offset += 4) {
    oop value = longAt(object + offset);
    oop target = remapped(value);
    if (target == value) continue;
    longAtPut(object + offset, target);
    rememberRemappedOld(object, target);
  }
  if ((header & typeMask) <= fmt::headerTypeClass) {
    usqInt classWord = longAt(object - 4);
    oop target = remapped(classWord & ~typeMask);
    if (target == (classWord & ~typeMask)) return;
    longAtPut(object - 4, target | (classWord & typeMask));
    rememberRemappedOld(object, target);
  }
}

// An old object the marker scanned without the root table: remap it unless the table has it
// (each object must be remapped exactly once, or a field already pointing at a new address
// could be taken for a forwarded object that used to live there).
static void remapOldRegisterObject(oop object, oop* done, sqInt& doneCount) {
  if (!isHeapObject(object) || object >= youngBoundary) return;
  if (longAt(object) & fmt::rootBit) return;
  for (sqInt i = 0; i < doneCount; i++)
    if (done[i] == object) return;
  done[doneCount++] = object;
  remapFieldsOf(object, longAt(object));
}

// Replace every reference to an object forwarded in [forwardedStart, forwardedEnd) by its block's
// target: in the registers, the remap buffer, the caches, and the objects from walkStart on (plus,
// when the walk leaves out old space, the roots and the old objects the registers hold). Each
// object is updated exactly once.
static void remapAfterMove(usqInt walkStart) {
  if (walkStart == youngBoundary) {
    oop oldRegisterObjects[3];
    sqInt oldCount = 0;
    remapOldRegisterObject(specialObjectsOop, oldRegisterObjects, oldCount);
    remapOldRegisterObject(activeContext, oldRegisterObjects, oldCount);
    remapOldRegisterObject(homeContext, oldRegisterObjects, oldCount);
  }

  if (compilerHooksActive) callCompilerHookWithTwo(4, forwardedStart, forwardedEnd);
  nilObj = remapped(nilObj);
  falseObj = remapped(falseObj);
  trueObj = remapped(trueObj);
  specialObjectsOop = remapped(specialObjectsOop);
  if (!compilerHooksActive) {  // a compiler maps its contexts in hook 4
    oop newContext = remapped(activeContext);
    if (newContext != activeContext && stackPointer) stackPointer += newContext - activeContext;
    activeContext = newContext;
    homeContext = remapped(homeContext);
  }
  oop newMethod = remapped(method);
  if (newMethod != method && instructionPointer) instructionPointer += newMethod - method;
  method = newMethod;
  receiver = remapped(receiver);
  currentSelector = remapped(currentSelector);
  foundMethod = remapped(foundMethod);
  foundInClass = remapped(foundInClass);
  lookupClass = remapped(lookupClass);
  receiverClass = remapped(receiverClass);
  for (sqInt i = 1; i <= remapBufferCount; i++) remapBuffer[i] = remapped(remapBuffer[i]);
  flushMethodCacheEntriesInRange(forwardedStart, forwardedEnd);

  if (walkStart == youngBoundary) {
    sqInt roots = rootCount;  // the roots this remap adds are updated by the walk
    for (sqInt i = 1; i <= roots; i++) remapFieldsOf(rootTable[i], longAt(rootTable[i]));
  }
  for (usqInt address = walkStart; address < objectsEnd;) {
    usqInt word = longAt(address);
    usqInt type = word & typeMask;
    if (type == freeType) {
      address += word & ~typeMask;
      continue;
    }
    oop object = address + headerExtraBytes[type];
    usqInt header = savedHeader(object);
    remapFieldsOf(object, header);
    address += byteSizeOfHeader(object, header) + headerExtraBytes[type];
  }
}

static void moveForwarded() {
  sqInt chunks = 0;
  for (usqInt address = forwardedStart; address < forwardedEnd;) {
    chunks += 1;
    usqInt word = longAt(address);
    usqInt type = word & typeMask;
    if (type == freeType) {
      address += word & ~typeMask;
      continue;
    }
    usqInt extra = headerExtraBytes[type];
    oop object = address + extra;
    usqInt block = (longAt(object) & forwardingMask) << 1;
    oop target = longAt(block);
    usqInt header = longAt(block + 4);
    longAtPut(object, header);
    usqInt size = byteSizeOfHeader(object, header) + extra;
    if (target != object) std::memmove(reinterpret_cast<void*>(target - extra), reinterpret_cast<void*>(address), size);
    address += size;
  }
  statMovedChunks += chunks;
}

// Forwarding blocks available above the free chunk (the free chunk and the reserve).
static usqInt forwardingBlocksAvailable() {
  return forwardingBlocksFrom(((freeBlock + 4 + 11) & ~7u) + 8, 8);
}

// One round: forward the survivors from start while blocks last, update every pointer, slide
// them down. Answers where the next round starts: freeBlock once the round reached the free
// chunk, else the free chunk it left behind its last moved object.
usqInt openForwardingArea(void) {
  longAtPut(freeBlock, 4 | freeType);
  objectsEnd = freeBlock + 4;
  longAtPut(objectsEnd, 4 | freeType);
  usqInt base = (objectsEnd + 11) & ~7u;
  return base + 8;
}

usqInt forwardingBlocksFrom(usqInt firstBlock, usqInt blockBytes) {
  return memoryLimit > firstBlock ? (memoryLimit - firstBlock) / blockBytes : 0;
}

void remapForwardedReferences(usqInt start) {
  forwardedStart = start;
  forwardedEnd = objectsEnd;
  if (hasContext(activeContext) && stackPointer) storeContextRegisters(activeContext);
  remapAfterMove(start);
  forwardedStart = forwardedEnd = 0;
}

static usqInt compactionRound(usqInt start) {
  usqInt block = openForwardingArea(), lastBlock = memoryLimit - 8;
  usqInt freed = 0, address = start;
  sqInt chunks = 0;
  while (address < objectsEnd) {
    chunks += 1;
    usqInt word = longAt(address);
    usqInt type = word & typeMask;
    if (type == freeType) {
      freed += word & ~typeMask;
      address += word & ~typeMask;
      continue;
    }
    if (block > lastBlock) break;
    oop object = address + headerExtraBytes[type];
    usqInt header = longAt(object);
    longAtPut(block, object - freed);
    longAtPut(block + 4, header);
    longAtPut(object, markBit | (block >> 1) | type);
    block += 8;
    address += byteSizeOfHeader(object, header) + headerExtraBytes[type];
  }
  statForwardedChunks += chunks;
  forwardedStart = start;
  forwardedEnd = address;
  remapAfterMove(youngBoundary);
  moveForwarded();
  forwardedStart = forwardedEnd = 0;
  usqInt freeStart = address - freed;
  if (address >= objectsEnd) {
    rebuildFreeArea(freeStart);
    return freeBlock;
  }
  longAtPut(freeStart, freed | freeType);
  rebuildFreeArea(freeBlock);  // the free chunk comes back as it was before the round
  return freeStart;
}

// Every dead object lay behind the last survivor: nothing moves, but the dead objects' addresses
// are handed out again, so the caches must forget them (a new String where a dead Array stood
// would be written through the Array's at-cache entry).
static void freeDeadTail() {
  flushMethodCacheEntriesInRange(freeBlock, objectsEnd);
  rebuildFreeArea(freeBlock);
}

// ---- collections --------------------------------------------------------------------------------

// Hook 3 takes the place of storing the interpreter's pointers, hook 5 of recording its contexts.
static void saveInterpreterPointers(sqInt full) {
  if (compilerHooksActive) callCompilerHookWithInt(3, full);
  else if (hasContext(activeContext) && stackPointer) storeContextRegisters(activeContext);
}

static void rememberInterpreterContexts() {
  if (compilerHooksActive) return callCompilerHook(5);
  if (hasContext(activeContext)) rememberIfOld(activeContext);
  if (hasContext(homeContext)) rememberIfOld(homeContext);
}

static void clearCollectionStatistics() {
  statMarkSteps = statRootMarkSteps = statSweptChunks = statForwardedChunks = statMovedChunks = 0;
}

static void shrinkIfMostlyFree() {
  usqInt free = objectsEnd - freeBlock;
  if (free <= shrinkThreshold || free <= growHeadroom) return;
  heapShrinkCount += 1;
  char* oldEnd = reinterpret_cast<char*>(memoryLimit + 24);
  char* newEnd = ioShrinkObjectHeap(oldEnd, free - growHeadroom);
  if (newEnd == oldEnd || newEnd == nullptr) return;
  memoryLimit = reinterpret_cast<usqInt>(newEnd) - 24;
  rebuildFreeArea(freeBlock);
}

static void finishCollection() {
  statLastGCTick = proxyMillisecondTime();
  statPendingFinalizationsAtEnd = pendingFinalizations;
}

void incrementalGarbageCollect(void) {
  if (rootCount >= rootTableSize) {
    statRootTableOverflows += 1;
    fullGarbageCollect();
    return;
  }
  saveInterpreterPointers(0);
  sqInt startTick = proxyMillisecondTime();
  weakListCount = 0;
  clearCollectionStatistics();

  markPhase();
  for (sqInt i = 1; i <= weakListCount; i++) finalizeWeakSlots(weakList[i], false);
  sqInt survivors = sweepFrom(youngBoundary, forwardingBlocksAvailable());
  if (compactionStart == freeBlock) freeDeadTail();
  else compactionRound(compactionStart);

  statAllocationsBeforeYoung = allocationCount;
  allocationCount = 0;
  statYoungGCs += 1;
  finishCollection();
  statLastYoungGCMs = statLastGCTick - startTick;
  statYoungGCMs += statLastYoungGCMs;
  requestPollSoon();
  statRootCountAfterYoung = rootCount;
  statSurvivorsOfYoung = survivors;

  bool grew = false;
  if (survivors > tenuringThreshold || rootCount > 2399 || forceTenureFlag == 1) {
    forceTenureFlag = 0;
    statTenures += 1;
    emptyRootTable();
    if (objectsEnd - freeBlock < growHeadroom && gcBiasToGrow > 0) {
      growObjectHeap(growHeadroom);
      grew = true;
    }
    youngBoundary = freeBlock;
  }
  rememberInterpreterContexts();
  shrinkIfMostlyFree();
  if (grew) {
    sqInt oldSpace = static_cast<sqInt>(youngBoundary - memoryStart);
    sqInt growth = oldSpace - gcBiasGrowBase;
    if (growth < 0) gcBiasGrowBase = oldSpace;
    if (growth > gcBiasToGrowGCLimit) {
      fullGarbageCollect();
      gcBiasGrowBase = static_cast<sqInt>(youngBoundary - memoryStart);
    }
  }
}

void fullGarbageCollect(void) {
  saveInterpreterPointers(1);
  sqInt startTick = proxyMillisecondTime();
  clearCollectionStatistics();
  emptyRootTable();
  youngBoundary = memoryStart;
  weakListCount = 0;

  markPhase();
  sqInt survivors = sweepFrom(memoryStart, UINT32_MAX);  // it grows the heap, or compacts in rounds
  totalObjectCount = survivors;
  if (compactionStart == freeBlock) {
    freeDeadTail();
  } else {
    rebuildFreeArea(freeBlock);  // the forwarding reserve follows the new survivor count
    usqInt available = forwardingBlocksAvailable();
    if (available < static_cast<usqInt>(survivors))
      growObjectHeap(static_cast<uint64_t>(survivors - available) * 8 + 80000);
    for (usqInt start = compactionStart; start < freeBlock;) {
      usqInt next = compactionRound(start);
      if (next == start) break;  // no block at all: the heap stays valid, just not compact
      start = next;
    }
  }

  allocationCount = 0;
  statFullGCs += 1;
  finishCollection();
  statFullGCMs += statLastGCTick - startTick;
  youngBoundary = freeBlock;
  rememberInterpreterContexts();
  shrinkIfMostlyFree();
}
