/*
 * Compiles the stored methods and lays out the whole image as heap objects that refer to one
 * another by index. compileProgram fills the method lists of the classes; buildHeap then needs
 * those lists, including startUp and idleLoop in UndefinedObject. It checks the kernel's shape,
 * creates bare classes, fills them in with their methods, and adds globals, processes and special
 * objects. Bindings get their Association on first use and its value near the end, when the
 * objects they stand for exist. Builder holds what these steps share: the symbols, the characters
 * and the indices of nil, true and false.
 */
#include "imageBuilder.h"
#include <cstring>
#include <functional>
#include "codeGenerator.h"
#include "../../vm/bytecodeSet.h"
#include "../../vm/objectFormat.h"

namespace ib {

// Compiles in reading order and stops at the first error. A redefined method takes the place of
// the old one in the list, so a list holds a selector once; methodDictionary depends on that, as
// it inserts without looking for duplicates.
bool compileProgram(Program& program) {
  for (MethodSource& s : program.methodSources) {
    CompiledMethodRecord record;
    if (!compileMethod(program, *s.tree, s.owner, s.classSide, record)) return false;
    std::vector<CompiledMethodRecord>& list = s.classSide ? s.owner->classMethods : s.owner->methods;
    bool replaced = false;
    for (CompiledMethodRecord& m : list)
      if (m.selector == record.selector) {  // a later definition wins, as in a fileIn
        m = std::move(record);
        replaced = true;
        break;
      }
    if (!replaced) list.push_back(std::move(record));
  }
  return true;
}

namespace {

// Compact class indices (element k of special object 28): their instances get one-word headers.
struct CompactAssignment {
  const char* className;
  uint32_t index;
};
// An index must be unique and lie between 1 and 31: buildHeap stores the class at index - 1 in a
// table of 31 entries. Array, with index 3, lands in element 2.
const CompactAssignment compactClasses[] = {
    {"CompiledMethod", 1}, {"Array", 3}, {"LargePositiveInteger", 5}, {"Float", 6}, {"MethodDictionary", 7},
    {"Association", 8}, {"Point", 9}, {"String", 11}, {"Symbol", 12}, {"BlockContext", 13},
    {"MethodContext", 14}, {"Semaphore", 15},
};

// Instance variables the machine reads by position; the kernel must declare them so.
struct RequiredSlot {
  const char* className;
  uint32_t index;
  const char* name;
};
// Positions start at 0 and include inherited variables, while the error message counts from 1.
// buildHeap fills classes and metaclasses by these positions, so a change here has to be matched
// in its value lists.
const RequiredSlot requiredSlots[] = {
    {"Behavior", 0, "superclass"}, {"Behavior", 1, "methodDict"}, {"Behavior", 2, "format"},
    {"ClassDescription", 3, "instanceVariables"}, {"ClassDescription", 4, "organization"},
    {"Class", 5, "subclasses"}, {"Class", 6, "name"}, {"Class", 7, "classPool"}, {"Class", 8, "sharedPools"},
    {"Class", 9, "category"}, {"Metaclass", 5, "thisClass"},
    {"MethodDictionary", 0, "tally"}, {"MethodDictionary", 1, "array"},
    {"Message", 0, "selector"}, {"Message", 1, "args"}, {"Message", 2, "lookupClass"},
    {"Point", 0, "x"}, {"Point", 1, "y"}, {"Character", 0, "value"}, {"Association", 1, "value"},
    {"Link", 0, "nextLink"}, {"Process", 0, "nextLink"}, {"Process", 1, "suspendedContext"},
    {"Process", 2, "priority"}, {"Process", 3, "myList"}, {"LinkedList", 0, "firstLink"},
    {"LinkedList", 1, "lastLink"}, {"Semaphore", 2, "excessSignals"},
    {"ProcessorScheduler", 0, "quiescentProcessLists"}, {"ProcessorScheduler", 1, "activeProcess"},
    {"MethodContext", 0, "sender"}, {"MethodContext", 1, "pc"}, {"MethodContext", 2, "stackp"},
    {"MethodContext", 3, "method"}, {"MethodContext", 4, "closureOrNil"}, {"MethodContext", 5, "receiver"},
    {"BlockContext", 0, "caller"}, {"BlockContext", 1, "pc"}, {"BlockContext", 2, "stackp"},
    {"BlockContext", 3, "nargs"}, {"BlockContext", 4, "startpc"}, {"BlockContext", 5, "home"},
    {"Dictionary", 0, "tally"}, {"Dictionary", 1, "array"},
};

struct RequiredKind {
  const char* className;
  InstanceKind kind;
};
// The names here must also be in requiredClasses, because checkKernel reads the kind without
// testing for a missing class.
const RequiredKind requiredKinds[] = {
    {"Array", InstanceKind::Pointers}, {"String", InstanceKind::Bytes}, {"Symbol", InstanceKind::Bytes},
    {"ByteArray", InstanceKind::Bytes}, {"Bitmap", InstanceKind::Words}, {"Float", InstanceKind::Words},
    {"LargePositiveInteger", InstanceKind::Bytes}, {"LargeNegativeInteger", InstanceKind::Bytes},
    {"CompiledMethod", InstanceKind::Bytes}, {"MethodDictionary", InstanceKind::Pointers},
    {"MethodContext", InstanceKind::Pointers}, {"BlockContext", InstanceKind::Pointers},
};

const char* const requiredClasses[] = {
    "Object", "UndefinedObject", "True", "False", "SmallInteger", "LargePositiveInteger", "LargeNegativeInteger",
    "Float", "Character", "String", "Symbol", "Array", "ByteArray", "Bitmap", "CompiledMethod", "MethodDictionary",
    "MethodContext", "BlockContext", "Message", "Point", "Association", "Semaphore", "Process",
    "ProcessorScheduler", "LinkedList", "Link", "SystemDictionary", "Dictionary", "Behavior", "ClassDescription",
    "Class", "Metaclass", "Error",
};

// Creates objects and returns their heap index. Callers keep indices and look the object up again
// through obj after creating others, so they do not depend on a reference staying good while the
// heap grows. The classes must have their object index and compact index before instances are
// made.
struct Builder {
  Program& program;
  Heap& heap;
  // Symbols are unique by name; symbolOrder lists them in order of creation for the symbol table
  // written at the end.
  std::map<std::string, uint32_t> symbols;
  std::vector<uint32_t> symbolOrder;
  uint32_t nilObject = 0, falseObject = 0, trueObject = 0;
  uint32_t characters[256] = {};
  uint32_t smalltalkObject = 0, schedulerObject = 0, specialObjectsObject = 0;
  Builder(Program& p, Heap& h) : program(p), heap(h) {}

  ClassInfo* cls(const char* name) { return findClass(program, name); }
  uint32_t classObject(const char* name) { return cls(name)->object; }

  HeapObject& obj(uint32_t i) { return heap.objects[i]; }

  // A new instance of a kernel class, its fixed slots nil, `indexable` more slots nil.
  uint32_t instance(ClassInfo* c, size_t indexable = 0) {
    uint32_t format = formatOf(c, indexable);
    uint32_t i = newObject(heap, c->object, format, c->compactIndex);
    size_t fixed = fixedSlots(c);
    // Pointer formats are those up to formatWeak. Objects of bytes or words get no slots here;
    // their contents are filled in by the caller.
    if (format <= fmt::formatWeak) obj(i).slots.assign(fixed + indexable, objectRef(nilObject));
    return i;
  }
  size_t fixedSlots(const ClassInfo* c) { return allInstanceVariables(program, c, false).size(); }
  uint32_t formatOf(const ClassInfo* c, size_t indexable) {
    size_t fixed = fixedSlots(c);
    switch (c->kind) {
      case InstanceKind::Fixed: return fixed ? fmt::formatFixed : fmt::formatEmpty;
      case InstanceKind::Pointers: return fixed ? fmt::formatFixedIndexable : fmt::formatIndexable;
      case InstanceKind::Weak: return fmt::formatWeak;
      case InstanceKind::Words: return fmt::formatWords;
      // CompiledMethod is declared as a byte class but needs its own format, since its objects
      // hold literals in front of the bytes.
      case InstanceKind::Bytes: return c->name == "CompiledMethod" ? fmt::formatMethod : fmt::formatBytes;
    }
    (void)indexable;
    return 0;
  }
  uint32_t instanceSpecification(const ClassInfo* c) {
    return fmt::instSpecWord(static_cast<uint32_t>(fixedSlots(c)), formatOf(c, 0), c->compactIndex);
  }
  // Finds the slot by name, inherited ones included. A name the class lacks is ignored, which lets
  // dictionary offer "mask" to kernels that do not declare it.
  void setSlot(uint32_t object, const ClassInfo* c, const char* name, SlotValue v) {
    std::vector<std::string> names = allInstanceVariables(program, c, false);
    for (size_t k = 0; k < names.size(); k++)
      if (names[k] == name) {
        obj(object).slots[k] = v;
        return;
      }
  }

  uint32_t bytesObject(ClassInfo* c, const std::string& text) {
    uint32_t i = newObject(heap, c->object, fmt::formatBytes, c->compactIndex);
    obj(i).bytes.assign(text.begin(), text.end());
    return i;
  }
  uint32_t string(const std::string& text) { return bytesObject(cls("String"), text); }
  // Returns the existing object for a known name. Method dictionaries and sends compare selectors
  // by identity, so a second symbol with the same text would not be found.
  uint32_t symbol(const std::string& name) {
    auto it = symbols.find(name);
    if (it != symbols.end()) return it->second;
    uint32_t i = bytesObject(cls("Symbol"), name);
    symbols[name] = i;
    symbolOrder.push_back(i);
    return i;
  }
  uint32_t array(const std::vector<SlotValue>& elements) {
    uint32_t i = instance(cls("Array"), elements.size());
    obj(i).slots = elements;
    return i;
  }
  uint32_t nilArray(size_t n) { return array(std::vector<SlotValue>(n, objectRef(nilObject))); }
  uint32_t stringArrayOrNil(const std::vector<std::string>& names) {
    // An empty list is stored as nil, not as an empty array.
    if (names.empty()) return nilObject;
    std::vector<SlotValue> e;
    for (const std::string& n : names) e.push_back(objectRef(string(n)));
    return array(e);
  }

  // Index 0 means that no Association exists yet; nil, false and true are created earlier, so a
  // real one does not get it. The value stays nil until the last part of buildHeap, which also
  // skips bindings that were never asked for here.
  uint32_t associationFor(Binding* b) {
    if (!b->object) {
      b->object = instance(cls("Association"));
      setSlot(b->object, cls("Association"), "key", objectRef(symbol(b->name)));
    }
    return b->object;
  }

  SlotValue literalValue(const Literal& l) {
    switch (l.kind) {
      case LiteralKind::Nil: return objectRef(nilObject);
      case LiteralKind::True: return objectRef(trueObject);
      case LiteralKind::False: return objectRef(falseObject);
      // The sign is carried by the class and the bytes hold the magnitude: -5000000000 is too
      // large for a SmallInteger and becomes a LargeNegativeInteger with the bytes of 5000000000.
      case LiteralKind::Integer: {
        int64_t v;
        if (bigFitsInt64(l.integer, v) && fmt::fitsSmallInt(v)) return smallInt(static_cast<int32_t>(v));
        ClassInfo* c = cls(l.integer.negative ? "LargeNegativeInteger" : "LargePositiveInteger");
        uint32_t i = newObject(heap, c->object, fmt::formatBytes, c->compactIndex);
        obj(i).bytes = bigMagnitudeBytes(l.integer);
        return objectRef(i);
      }
      case LiteralKind::Float: {
        ClassInfo* c = cls("Float");
        uint32_t i = newObject(heap, c->object, fmt::formatWords, c->compactIndex);
        uint64_t bits;
        // The bits are stored with the high word first: 1.0 becomes the words 0x3FF00000 and 0.
        std::memcpy(&bits, &l.floatValue, sizeof bits);
        obj(i).words = {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)};
        return objectRef(i);
      }
      // Character literals share the 256 objects made at the start of buildHeap, so equal
      // characters are identical; strings and arrays are made anew for each literal.
      case LiteralKind::Character: return objectRef(characters[l.character & 255]);
      case LiteralKind::String: return objectRef(string(l.text));
      case LiteralKind::Symbol: return objectRef(symbol(l.text));
      case LiteralKind::Array: {
        std::vector<SlotValue> e;
        for (const Literal& x : l.elements) e.push_back(literalValue(x));
        return objectRef(array(e));
      }
      case LiteralKind::ByteArray: {
        ClassInfo* c = cls("ByteArray");
        uint32_t i = newObject(heap, c->object, fmt::formatBytes, c->compactIndex);
        obj(i).bytes = l.bytes;
        return objectRef(i);
      }
    }
    return objectRef(nilObject);
  }

  // Builds the header, then one slot per literal, then the bytecodes. Each kind of literal adds
  // exactly one slot, so the count in the header matches and context can compute where the
  // bytecodes begin. The index is kept in m.object for the first contexts.
  uint32_t methodObject(CompiledMethodRecord& m) {
    ClassInfo* c = cls("CompiledMethod");
    uint32_t i = newObject(heap, c->object, fmt::formatMethod, c->compactIndex);
    uint32_t header = fmt::methodHeaderValue(m.primitive, static_cast<uint32_t>(m.literals.size()), m.largeContext,
                                             m.temporaryCount, m.argumentCount);
    // Collected in a local list because the literals below create further objects before this one
    // is filled.
    std::vector<SlotValue> slots{smallInt(static_cast<int32_t>(header))};
    for (LiteralRef& r : m.literals) {
      switch (r.kind) {
        case LiteralRefKind::Value: slots.push_back(literalValue(r.value)); break;
        case LiteralRefKind::Variable:
          slots.push_back(r.binding ? objectRef(associationFor(r.binding)) : objectRef(nilObject));
          break;
        case LiteralRefKind::ExternalCall: {
          SlotValue module = r.hasModule ? objectRef(string(r.module)) : objectRef(nilObject);
          // Four elements: the module name or nil, the function name and two zeros. Each literal
          // gets an array of its own.
          slots.push_back(objectRef(array({module, objectRef(string(r.function)), smallInt(0), smallInt(0)})));
          break;
        }
      }
    }
    obj(i).slots = std::move(slots);
    obj(i).bytes = m.bytecodes;
    m.object = i;
    return i;
  }

  // The minimum must itself be a power of two, as it is just doubled: 10 with minimum 4 goes 4, 8,
  // 16.
  static uint32_t powerOfTwoAtLeast(size_t n, uint32_t minimum) {
    uint32_t k = minimum;
    while (k < n) k <<= 1;
    return k;
  }

  // Key slots a power of two, at least twice the entries, probed as the machine's lookup does.
  uint32_t methodDictionary(std::vector<CompiledMethodRecord>& methods) {
    ClassInfo* c = cls("MethodDictionary");
    // Three methods ask for 6 and get 8 key slots; no methods give 4 empty ones. At least half the
    // slots stay nil, so the probe below ends.
    uint32_t keys = powerOfTwoAtLeast(2 * methods.size(), 4);
    std::vector<SlotValue> values(keys, objectRef(nilObject));
    std::vector<SlotValue> keySlots(keys, objectRef(nilObject));
    for (CompiledMethodRecord& m : methods) {
      uint32_t sel = symbol(m.selector);
      // With 8 keys, hash 13 starts at slot 5; a taken slot moves the search on by one, wrapping
      // from 7 to 0. The method goes to the same position in the separate values array.
      uint32_t k = obj(sel).hash & (keys - 1);
      while (keySlots[k] != objectRef(nilObject)) k = (k + 1) & (keys - 1);
      keySlots[k] = objectRef(sel);
      values[k] = objectRef(methodObject(m));
    }
    uint32_t valuesArray = array(values);
    uint32_t d = instance(c, keys);
    obj(d).slots[0] = smallInt(static_cast<int32_t>(methods.size()));
    obj(d).slots[1] = objectRef(valuesArray);
    // The keys follow the two named slots, tally and array.
    for (uint32_t k = 0; k < keys; k++) obj(d).slots[2 + k] = keySlots[k];
    return d;
  }

  // A Dictionary of Associations keyed by Symbols: index (hash & (size - 1)), linear probing.
  uint32_t dictionary(ClassInfo* c, const std::vector<Binding*>& bindings) {
    // The extra 1 leaves a free slot beyond twice the entries: 4 bindings ask for 9 and get 16,
    // while none give 4.
    uint32_t size = powerOfTwoAtLeast(2 * bindings.size() + 1, 4);
    std::vector<SlotValue> slots(size, objectRef(nilObject));
    for (Binding* b : bindings) {
      uint32_t a = associationFor(b);
      // The hash is that of the key symbol, not of the Association stored in the slot.
      uint32_t k = obj(symbol(b->name)).hash & (size - 1);
      while (slots[k] != objectRef(nilObject)) k = (k + 1) & (size - 1);
      slots[k] = objectRef(a);
    }
    uint32_t arr = array(slots);
    uint32_t d = instance(c);
    setSlot(d, c, "tally", smallInt(static_cast<int32_t>(bindings.size())));
    setSlot(d, c, "array", objectRef(arr));
    setSlot(d, c, "mask", smallInt(static_cast<int32_t>(size - 1)));  // a kernel that keeps it
    return d;
  }

  // Makes a context ready to run m from its first bytecode. The method object must exist already.
  // Sender and receiver stay nil, which suits the methods of UndefinedObject started this way, and
  // the temporaries are nil from instance.
  uint32_t context(CompiledMethodRecord& m) {
    ClassInfo* c = cls("MethodContext");
    uint32_t frame = m.largeContext ? fmt::largeFrameSlots : fmt::smallFrameSlots;
    uint32_t i = instance(c, frame);
    uint32_t literals = static_cast<uint32_t>(m.literals.size());
    // Counted in bytes from 1, past the header and the literals at 4 bytes each: with 3 literals
    // the first bytecode is at 17.
    obj(i).slots[fmt::ctxPC] = smallInt(static_cast<int32_t>((literals + 1) * 4 + 1));
    obj(i).slots[fmt::ctxStackPointer] = smallInt(static_cast<int32_t>(m.temporaryCount));
    obj(i).slots[fmt::ctxMethod] = objectRef(m.object);
    return i;
  }

  // The new process is on no list; the caller links it in if it has to wait its turn.
  uint32_t process(CompiledMethodRecord& m, int priority) {
    ClassInfo* c = cls("Process");
    uint32_t p = instance(c);
    setSlot(p, c, "suspendedContext", objectRef(context(m)));
    setSlot(p, c, "priority", smallInt(priority));
    return p;
  }
};

// Missing classes are reported first, so the later checks and buildHeap can use a required class
// without testing for null.
bool checkKernel(Program& program) {
  for (const char* name : requiredClasses)
    if (!findClass(program, name)) return failPlain(std::string("the kernel must define the class ") + name);
  for (const RequiredSlot& r : requiredSlots) {
    ClassInfo* c = findClass(program, r.className);
    if (!c) continue;  // Dictionary and Link shapes are checked only when present
    std::vector<std::string> names = allInstanceVariables(program, c, false);
    if (names.size() <= r.index || names[r.index] != r.name)
      return fail(c->definedAt, std::string("instance variable ") + std::to_string(r.index + 1) + " of " + r.className +
                                    " must be '" + r.name + "'");
  }
  for (const RequiredKind& r : requiredKinds) {
    ClassInfo* c = findClass(program, r.className);
    if (c->kind != r.kind) return fail(c->definedAt, std::string(r.className) + " has the wrong indexable kind");
  }
  // The frame slots come straight after the named variables, so one more variable would shift the
  // temporaries and the stack.
  for (const char* name : {"MethodContext", "BlockContext"})
    if (allInstanceVariables(program, findClass(program, name), false).size() != 6)
      return fail(findClass(program, name)->definedAt, std::string(name) + " must have exactly 6 instance variables");
  return true;
}

}  // namespace

// The order of the steps matters. Compact indices and class objects come before any instance,
// characters before the literals that use them, and method dictionaries before the processes that
// need a method's index. Association values and the symbol table wait until the objects and
// symbols they refer to exist. The special objects index is set just on success; after a failure
// the heap may be partly filled.
bool buildHeap(Program& program, Heap& heap, uint32_t& specialObjectsIndex) {
  if (!checkKernel(program)) return false;
  Builder b(program, heap);
  ClassInfo* symbolClass = b.cls("Symbol");
  // Added when the kernel does not declare it, and before the class pools are turned into
  // dictionaries, so that methods of the image can reach the table through the pool.
  if (!symbolClass->classPool.count("SymbolTable")) {
    std::unique_ptr<Binding> t(new Binding);
    t->name = "SymbolTable";
    symbolClass->classPool["SymbolTable"] = std::move(t);
  }
  // Set before the first instance is made, because the index goes into object headers and into
  // each class's format word.
  for (const CompactAssignment& a : compactClasses)
    if (ClassInfo* c = b.cls(a.className)) c->compactIndex = a.index;

  // nil, false and true first; classes and metaclasses next so every instance can name its class.
  b.nilObject = newObject(heap, 0, fmt::formatEmpty, 0);
  b.falseObject = newObject(heap, 0, fmt::formatEmpty, 0);
  b.trueObject = newObject(heap, 0, fmt::formatEmpty, 0);
  for (auto& c : program.classes) {
    c->object = newObject(heap, 0, fmt::formatFixed, 0);
    c->metaObject = newObject(heap, 0, fmt::formatFixed, 0);
  }
  ClassInfo* metaclass = b.cls("Metaclass");
  // Classes are linked after all have an index, since no order of creation would do: Metaclass is
  // an instance of its own metaclass, whose class is Metaclass again.
  for (auto& c : program.classes) {
    heap.objects[c->object].classIndex = c->metaObject;
    heap.objects[c->metaObject].classIndex = metaclass->object;  // Foo class class == Metaclass
  }
  heap.objects[b.nilObject].classIndex = b.classObject("UndefinedObject");
  heap.objects[b.falseObject].classIndex = b.classObject("False");
  heap.objects[b.trueObject].classIndex = b.classObject("True");

  ClassInfo* character = b.cls("Character");
  for (int v = 0; v < 256; v++) {
    b.characters[v] = b.instance(character);
    b.setSlot(b.characters[v], character, "value", smallInt(v));
  }

  // Classes: superclass, methodDict, format, instanceVariables, organization, subclasses, name,
  // classPool, sharedPools, category; metaclasses: the first five and thisClass.
  ClassInfo* classClass = b.cls("Class");
  std::vector<std::string> metaSlots = allInstanceVariables(program, metaclass, false);
  for (auto& cp : program.classes) {
    ClassInfo* c = cp.get();
    std::vector<std::string> classSlots = allInstanceVariables(program, c, true);
    HeapObject& co = heap.objects[c->object];
    co.slots.assign(classSlots.size(), objectRef(b.nilObject));
    // This also creates the method objects and their literals, so the class's own slots are filled
    // afterwards by index.
    uint32_t methodDict = b.methodDictionary(c->methods);
    uint32_t metaDict = b.methodDictionary(c->classMethods);
    std::vector<SlotValue> subclasses;
    for (ClassInfo* s : c->subclasses) subclasses.push_back(objectRef(s->object));
    std::vector<Binding*> pool;
    for (auto& e : c->classPool) pool.push_back(e.second.get());
    // In slot order, as requiredSlots demands: 0 to 2 from Behavior, 3 and 4 from
    // ClassDescription, 5 to 9 from Class.
    SlotValue values[] = {
        objectRef(c->superclass ? c->superclass->object : b.nilObject),
        objectRef(methodDict),
        b.instanceSpecification(c),
        objectRef(b.stringArrayOrNil(c->instanceVariables)),
        objectRef(b.nilObject),
        objectRef(subclasses.empty() ? b.nilObject : b.array(subclasses)),
        objectRef(b.symbol(c->name)),
        objectRef(pool.empty() ? b.nilObject : b.dictionary(b.cls("Dictionary"), pool)),
        objectRef(b.nilObject),
        objectRef(b.string(c->category)),
    };
    // Further slots, such as those for class-side instance variables, keep their nil.
    for (size_t k = 0; k < 10 && k < classSlots.size(); k++) heap.objects[c->object].slots[k] = values[k];

    HeapObject& mo = heap.objects[c->metaObject];
    mo.slots.assign(metaSlots.size(), objectRef(b.nilObject));
    // Describes the class object itself, the one instance of this metaclass, so it counts the
    // class's slots and not those of its instances.
    uint32_t metaSpec = fmt::instSpecWord(static_cast<uint32_t>(classSlots.size()),
                                          classSlots.empty() ? fmt::formatEmpty : fmt::formatFixed, 0);
    // A class without a superclass has a metaclass that inherits from Class, so messages to the
    // class object still find the methods defined there.
    SlotValue metaValues[] = {
        objectRef(c->superclass ? c->superclass->metaObject : classClass->object),
        objectRef(metaDict),
        metaSpec,
        objectRef(b.stringArrayOrNil(c->classInstanceVariables)),
        objectRef(b.nilObject),
        objectRef(c->object),
    };
    // Needs no size test: checkKernel has made sure that Metaclass has a slot 5, thisClass.
    for (size_t k = 0; k < 6; k++) heap.objects[c->metaObject].slots[k] = metaValues[k];
    (void)co;
  }

  // Globals: Smalltalk holds every one of them.
  std::vector<Binding*> globals;
  for (auto& e : program.globals) globals.push_back(e.second.get());
  ClassInfo* systemDictionary = b.cls("SystemDictionary");
  b.smalltalkObject = b.dictionary(systemDictionary, globals);

  // Processes: the main one runs startUp, the idle one idleLoop at the lowest priority.
  ClassInfo* nilClass = b.cls("UndefinedObject");
  // Pointers into the method list, which no longer changes. The records got their object index
  // when the class's dictionary was built above.
  CompiledMethodRecord* startUp = nullptr;
  CompiledMethodRecord* idleLoop = nullptr;
  for (CompiledMethodRecord& m : nilClass->methods) {
    if (m.selector == "startUp") startUp = &m;
    if (m.selector == "idleLoop") idleLoop = &m;
  }
  if (!startUp || !idleLoop) return failPlain("the start-up methods are missing");
  ClassInfo* linkedList = b.cls("LinkedList");
  ClassInfo* processClass = b.cls("Process");
  ClassInfo* scheduler = b.cls("ProcessorScheduler");
  // The main process has priority 4 and is the active one, so it is on no list. The idle process
  // has priority 1 and waits.
  uint32_t mainProcess = b.process(*startUp, 4);
  uint32_t idleProcess = b.process(*idleLoop, 1);
  std::vector<SlotValue> lists;
  for (int p = 1; p <= 8; p++) lists.push_back(objectRef(b.instance(linkedList)));
  // The list for priority p is element p - 1. The idle process is alone on its list, hence both
  // first and last link.
  uint32_t lowest = refIndex(lists[0]);
  b.setSlot(lowest, linkedList, "firstLink", objectRef(idleProcess));
  b.setSlot(lowest, linkedList, "lastLink", objectRef(idleProcess));
  b.setSlot(idleProcess, processClass, "myList", objectRef(lowest));
  b.schedulerObject = b.instance(scheduler);
  b.setSlot(b.schedulerObject, scheduler, "quiescentProcessLists", objectRef(b.array(lists)));
  b.setSlot(b.schedulerObject, scheduler, "activeProcess", objectRef(mainProcess));

  // The special objects.
  ClassInfo* semaphore = b.cls("Semaphore");
  // The count must be set to 0 explicitly, since a fresh instance has nil there.
  auto newSemaphore = [&]() {
    uint32_t s = b.instance(semaphore);
    b.setSlot(s, semaphore, "excessSignals", smallInt(0));
    return objectRef(s);
  };
  // Gives nil for a class the kernel need not define, such as ExternalAddress.
  auto classOrNil = [&](const char* name) {
    ClassInfo* c = b.cls(name);
    return objectRef(c ? c->object : b.nilObject);
  };
  std::vector<SlotValue> selectors;
  // Selectors and argument counts alternate: entry k has its selector at 2k and its count at 2k +
  // 1.
  for (const bytecodes::SpecialSelector& s : bytecodes::specialSelectors) {
    selectors.push_back(objectRef(b.symbol(s.selector)));
    selectors.push_back(smallInt(s.arguments));
  }
  std::vector<SlotValue> charTable;
  for (int v = 0; v < 256; v++) charTable.push_back(objectRef(b.characters[v]));
  std::vector<SlotValue> compact(31, objectRef(b.nilObject));
  for (auto& c : program.classes)
    if (c->compactIndex) compact[c->compactIndex - 1] = objectRef(c->object);

  // Entries not assigned below stay nil. The indices used must not exceed soToolResult, which sets
  // the size.
  std::vector<SlotValue> special(fmt::soToolResult + 1, objectRef(b.nilObject));  // the tool result starts nil
  special[fmt::soNil] = objectRef(b.nilObject);
  special[fmt::soFalse] = objectRef(b.falseObject);
  special[fmt::soTrue] = objectRef(b.trueObject);
  // The Association is stored, not the scheduler, and gets its value further down.
  // declareStandardGlobals must have run, or Processor would not be found.
  special[fmt::soSchedulerAssociation] = objectRef(b.associationFor(findGlobal(program, "Processor")));
  special[fmt::soClassBitmap] = classOrNil("Bitmap");
  special[fmt::soClassSmallInteger] = classOrNil("SmallInteger");
  special[fmt::soClassString] = classOrNil("String");
  special[fmt::soClassArray] = classOrNil("Array");
  special[fmt::soClassFloat] = classOrNil("Float");
  special[fmt::soClassMethodContext] = classOrNil("MethodContext");
  special[fmt::soClassBlockContext] = classOrNil("BlockContext");
  special[fmt::soClassPoint] = classOrNil("Point");
  special[fmt::soClassLargePositiveInteger] = classOrNil("LargePositiveInteger");
  special[fmt::soClassMessage] = classOrNil("Message");
  special[fmt::soTheLowSpaceSemaphore] = newSemaphore();
  special[fmt::soClassSemaphore] = classOrNil("Semaphore");
  special[fmt::soClassCharacter] = classOrNil("Character");
  // Asking for these selectors also creates the symbols when no method uses them, in time for the
  // symbol table.
  special[fmt::soSelectorDoesNotUnderstand] = objectRef(b.symbol("doesNotUnderstand:"));
  special[fmt::soSelectorCannotReturn] = objectRef(b.symbol("cannotReturn:"));
  special[fmt::soSpecialSelectors] = objectRef(b.array(selectors));
  special[fmt::soCharacterTable] = objectRef(b.array(charTable));
  special[fmt::soSelectorMustBeBoolean] = objectRef(b.symbol("mustBeBoolean"));
  special[fmt::soClassByteArray] = classOrNil("ByteArray");
  special[fmt::soCompactClasses] = objectRef(b.array(compact));
  special[fmt::soTheTimerSemaphore] = newSemaphore();
  special[fmt::soTheInterruptSemaphore] = newSemaphore();
  special[fmt::soSelectorCannotInterpret] = objectRef(b.symbol("cannotInterpret:"));
  special[fmt::soExternalObjectsArray] = objectRef(b.array({}));
  special[fmt::soTheFinalizationSemaphore] = newSemaphore();
  special[fmt::soClassLargeNegativeInteger] = classOrNil("LargeNegativeInteger");
  special[fmt::soClassExternalAddress] = classOrNil("ExternalAddress");
  special[fmt::soClassExternalStructure] = classOrNil("ExternalStructure");
  special[fmt::soClassExternalData] = classOrNil("ExternalData");
  special[fmt::soClassExternalFunction] = classOrNil("ExternalFunction");
  special[fmt::soClassExternalLibrary] = classOrNil("ExternalLibrary");
  special[fmt::soSelectorAboutToReturn] = objectRef(b.symbol("aboutToReturn:through:"));
  special[fmt::soSelectorRunWithIn] = objectRef(b.symbol("run:with:in:"));
  b.specialObjectsObject = b.array(special);

  // Every binding now gets its value; the symbol table comes last, when every symbol exists.
  std::vector<Binding*> all = globals;
  for (auto& c : program.classes) {
    for (auto& e : c->classPool) all.push_back(e.second.get());
    all.push_back(c->metaBinding.get());
  }
  for (auto& p : program.privateBindings) all.push_back(p.get());
  Binding* symbolTable = symbolClass->classPool["SymbolTable"].get();
  for (Binding* x : all) {
    if (!x->object) continue;  // never referenced
    uint32_t value = b.nilObject;
    switch (x->valueKind) {
      case BindingValue::Nil: break;
      case BindingValue::Class: value = x->valueClass->object; break;
      case BindingValue::Metaclass: value = x->valueClass->metaObject; break;
      case BindingValue::SystemDictionary: value = b.smalltalkObject; break;
      case BindingValue::Scheduler: value = b.schedulerObject; break;
      case BindingValue::SpecialObjects: value = b.specialObjectsObject; break;
    }
    b.setSlot(x->object, b.cls("Association"), "value", objectRef(value));
  }
  // Done before the symbols are copied, because making an Association may create the symbol for
  // its key.
  b.associationFor(symbolTable);
  std::vector<SlotValue> table;
  for (uint32_t s : b.symbolOrder) table.push_back(objectRef(s));
  // Grows by a quarter plus 16 nil entries: 1000 symbols give a table of 1266.
  table.resize(table.size() + table.size() / 4 + 16, objectRef(b.nilObject));  // room to intern more
  // Comes after the loop over the bindings, which would otherwise overwrite the table with the
  // binding's own value.
  b.setSlot(symbolTable->object, b.cls("Association"), "value", objectRef(b.array(table)));
  specialObjectsIndex = b.specialObjectsObject;
  return true;
}

}  // namespace ib
