#!/usr/bin/env python3
"""Checks a Pemrax image file against the object format, reading only the raw file.

Written apart from the image writer: it knows the header layout, the object headers and formats,
the compact classes, the special objects, method-dictionary probing and the context shape, and
nothing of how the builder made the file.

usage: checkimage.py IMAGE [--same-heap OTHER.image ...] [--no-hash-sequence] [--quiet]
Exit status 0 when every check passes, 1 otherwise (each failure is printed).
"""
import struct
import sys

VERSION = 6502
SPECIAL_NAMES = {
    0: 'nil', 1: 'false', 2: 'true', 3: 'scheduler association', 5: 'SmallInteger', 6: 'String',
    7: 'Array', 9: 'Float', 10: 'MethodContext', 11: 'BlockContext', 12: 'Point',
    13: 'LargePositiveInteger', 15: 'Message', 18: 'Semaphore', 19: 'Character', 26: 'ByteArray',
    42: 'LargeNegativeInteger',
}
SPECIAL_CLASSES = {4: 'Bitmap', 5: 'SmallInteger', 6: 'String', 7: 'Array', 9: 'Float', 10: 'MethodContext',
                   11: 'BlockContext', 12: 'Point', 13: 'LargePositiveInteger', 15: 'Message',
                   18: 'Semaphore', 19: 'Character', 26: 'ByteArray', 42: 'LargeNegativeInteger'}
SPECIAL_SELECTORS = {20: 'doesNotUnderstand:', 21: 'cannotReturn:', 25: 'mustBeBoolean',
                     34: 'cannotInterpret:', 48: 'aboutToReturn:through:', 49: 'run:with:in:'}
SEMAPHORE_SLOTS = (17, 29, 30, 41)
SELECTOR_TABLE = ['+', '-', '<', '>', '<=', '>=', '=', '~=', '*', '/', '\\\\', '@', 'bitShift:', '//',
                  'bitAnd:', 'bitOr:', 'at:', 'at:put:', 'size', 'next', 'nextPut:', 'atEnd', '==',
                  'class', 'blockCopy:', 'value', 'value:', 'do:', 'new', 'new:', 'x', 'y']
SELECTOR_ARGS = [1] * 16 + [1, 2, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 0]


class Image:
    """The file decoded the way the machine's reader decodes it."""

    def __init__(self, path):
        data = open(path, 'rb').read()
        self.path = path
        self.start = None
        for offset in (0, 512):
            for order in ('<', '>'):
                if len(data) >= offset + 4 and struct.unpack_from(order + 'I', data, offset)[0] == VERSION:
                    self.start, self.order = offset, order
                    break
            if self.start is not None:
                break
        if self.start is None:
            raise ValueError('no format-6502 header at offset 0 or 512')
        header = struct.unpack_from(self.order + '16I', data, self.start)
        self.header = header
        self.header_size, self.data_size, self.old_base = header[1], header[2], header[3]
        self.special_oop, self.last_hash = header[4], header[5]
        body = data[self.start + self.header_size:self.start + self.header_size + self.data_size]
        if len(body) != self.data_size:
            raise ValueError('heap is %d bytes, header says %d' % (len(body), self.data_size))
        # Every word in file order; byte parts are put back as bytes afterwards.
        self.words = list(struct.unpack(self.order + '%dI' % (self.data_size // 4), body))
        self.raw = body
        self.swapped = self.order == '>'

    def word_at(self, address):
        return self.words[(address - self.old_base) >> 2]

    def byte_part(self, oop, first_word, nbytes):
        """Bytes of a byte object starting at word index first_word after the base header."""
        start = (oop - self.old_base) + 4 + 4 * first_word
        return self.raw[start:start + nbytes] if nbytes > 0 else b''


class Checker:
    def __init__(self, image, hash_sequence=True):
        self.im = image
        self.errors = []
        self.objects = {}   # oop -> (header words, byte size, format, compact, hash)
        self.order = []
        self.hash_sequence = hash_sequence

    def error(self, text):
        if len(self.errors) < 50:
            self.errors.append(text)

    # ---- the walk ------------------------------------------------------------------------
    def walk(self):
        im = self.im
        address = im.old_base
        end = im.old_base + im.data_size
        while address < end:
            first = im.word_at(address)
            htype = first & 3
            extra = {0: 2, 1: 1, 2: 0, 3: 0}[htype]
            if htype == 2:
                self.error('free chunk at %#x in an image' % address)
                return False
            oop = address + 4 * extra
            if oop >= end:
                self.error('object header runs past the heap end at %#x' % address)
                return False
            base = im.word_at(oop)
            if base & 3 != htype:
                self.error('%#x: header words disagree on the header type' % oop)
                return False
            if htype == 0:
                size_word = im.word_at(oop - 8)
                if size_word & 3 != 0 or im.word_at(oop - 4) & 3 != 0:
                    self.error('%#x: three-word header with bad type bits' % oop)
                    return False
                size = size_word & ~3
                if base & 0xFC:
                    self.error('%#x: three-word header with size bits set' % oop)
                # An image segment shortens its Arrays and word objects in place: they keep the
                # three-word header they had.
                if size < 256 and (base >> 8) & 15 not in (2, 6):
                    self.error('%#x: three-word header for a %d-byte object' % (oop, size))
            else:
                size = base & 0xFC
                if htype == 1 and im.word_at(oop - 4) & 3 != 1:
                    self.error('%#x: class word without type 1' % oop)
            if size < 4:
                self.error('%#x: object of %d bytes' % (oop, size))
                return False
            fmt = (base >> 8) & 15
            compact = (base >> 12) & 31
            if fmt in (5, 7):
                self.error('%#x: unused format %d' % (oop, fmt))
            if htype == 3 and compact == 0:
                self.error('%#x: one-word header without a compact class' % oop)
            if htype == 1 and compact != 0 or htype == 0 and size < 256 and compact != 0 and fmt not in (2, 6):
                self.error('%#x: compact class %d in a longer header' % (oop, compact))
            if base & 0xE0000000:
                self.error('%#x: root, mark or unused bit set' % oop)
            if fmt >= 8 and size - 4 < (fmt & 3):
                self.error('%#x: byte object smaller than its unused bytes' % oop)
            self.objects[oop] = (htype, size, fmt, compact, (base >> 17) & 0xFFF)
            self.order.append(oop)
            address = oop + size
        if address != end:
            self.error('the last object ends at %#x, not at the heap end %#x' % (address, end))
            return False
        return True

    # ---- object access ---------------------------------------------------------------------
    def slots(self, oop):
        return (self.objects[oop][1] - 4) // 4

    def slot(self, oop, i):
        return self.im.word_at(oop + 4 + 4 * i)

    def is_int(self, v):
        return v & 1 == 1

    def int_value(self, v):
        v >>= 1
        return v - (1 << 31) if v & (1 << 30) else v

    def class_of(self, oop):
        htype, size, fmt, compact, h = self.objects[oop]
        if compact:
            return self.compact_table.get(compact)
        return self.im.word_at(oop - 4) & ~3

    def byte_count(self, oop):
        return self.objects[oop][1] - 4 - (self.objects[oop][2] & 3)

    def bytes_of(self, oop):
        return self.im.byte_part(oop, 0, self.byte_count(oop))

    def class_name(self, cls):
        if cls not in self.objects or self.slots(cls) <= 6:
            return None
        name = self.slot(cls, 6)
        if self.is_int(name) or name not in self.objects or self.objects[name][2] < 8:
            # a metaclass: slot 5 is its class
            this = self.slot(cls, 5)
            if not self.is_int(this) and this in self.objects and self.slots(this) > 6:
                n = self.class_name(this)
                return n + ' class' if n else None
            return None
        return self.bytes_of(name).decode('latin-1')

    def name_of_class_of(self, oop):
        if self.is_int(oop):
            return 'SmallInteger'
        return self.class_name(self.class_of(oop))

    def string(self, oop):
        if self.is_int(oop) or oop not in self.objects or self.objects[oop][2] < 8:
            return None
        return self.bytes_of(oop).decode('latin-1')

    def last_traced_slot(self, oop):
        """Slots that may hold pointers, as the machine's relocation sees them."""
        htype, size, fmt, compact, h = self.objects[oop]
        if 5 <= fmt <= 11:
            return 0
        if fmt >= 12:
            header = self.slot(oop, 0)
            return 1 + ((self.int_value(header) >> 9) & 0xFF) if self.is_int(header) else 1
        if fmt == 3 and compact in (4, 13, 14):
            sp = self.slot(oop, 2)
            return 6 + (self.int_value(sp) if self.is_int(sp) else 0)
        return self.slots(oop)

    # ---- checks ----------------------------------------------------------------------------
    def check(self):
        if not self.walk():
            return
        im = self.im
        if im.special_oop not in self.objects:
            self.error('the special objects oop %#x is not an object' % im.special_oop)
            return
        self.special = [self.slot(im.special_oop, i) for i in range(self.slots(im.special_oop))]
        ct = self.special[28] if len(self.special) > 28 else None
        if ct is None or ct not in self.objects or self.slots(ct) != 31:
            self.error('special object 28 is not an Array of 31 compact classes')
            return
        self.compact_table = {k + 1: self.slot(ct, k) for k in range(31) if self.slot(ct, k) != self.special[0]}
        self.check_pointers()
        if self.errors:
            return
        self.check_classes()
        self.check_special_objects()
        self.check_compact_classes()
        self.check_method_dictionaries()
        self.check_contexts()
        self.check_symbols_and_dictionaries()
        self.check_scheduler()
        if self.hash_sequence:
            self.check_hashes()

    def check_pointers(self):
        for oop in self.order:
            cls = self.class_of(oop)
            if cls is None or cls not in self.objects:
                self.error('%#x: class %s is not an object' % (oop, cls if cls is None else hex(cls)))
                continue
            for i in range(self.last_traced_slot(oop)):
                v = self.slot(oop, i)
                if not self.is_int(v) and v not in self.objects:
                    self.error('%#x slot %d: %#x is neither a SmallInteger nor an object' % (oop, i, v))

    def spec_of(self, cls):
        spec = self.slot(cls, 2)
        return spec if self.is_int(spec) else None

    def check_classes(self):
        """Every instance fits its class's instanceSpecification."""
        for oop in self.order:
            cls = self.class_of(oop)
            if self.slots(cls) < 3:
                self.error('%#x: its class %#x has fewer than 3 slots' % (oop, cls))
                continue
            spec = self.spec_of(cls)
            if spec is None:
                self.error('class %#x: instanceSpecification is not a SmallInteger' % cls)
                continue
            cfmt = (spec >> 8) & 15
            fixed = (((spec >> 2) & 0x3F) | ((spec >> 11) & 0xC0)) - 1
            ccompact = (spec >> 12) & 31
            htype, size, fmt, compact, h = self.objects[oop]
            name = self.class_name(cls) or hex(cls)
            if compact and compact != ccompact:
                self.error('%#x: compact index %d but its class %s says %d' % (oop, compact, name, ccompact))
            if cfmt >= 8:
                if fmt & ~3 != cfmt & ~3:
                    self.error('%#x: format %d, class %s has %d' % (oop, fmt, name, cfmt))
            elif fmt != cfmt:
                self.error('%#x: format %d, class %s has %d' % (oop, fmt, name, cfmt))
            if cfmt in (0, 1) and self.slots(oop) != fixed:
                self.error('%#x: %d slots, class %s has %d fixed' % (oop, self.slots(oop), name, fixed))
            if cfmt in (3, 4) and self.slots(oop) < fixed:
                self.error('%#x: fewer slots than the %d fixed ones of %s' % (oop, fixed, name))
            if cfmt == 6 and fixed != 0:
                self.error('class %s: word objects with fixed slots' % name)
            sup = self.slot(cls, 0)
            if sup != self.special[0] and (self.is_int(sup) or self.slots(sup) < 3):
                self.error('class %s: superclass is not a class' % name)

    def expect_class(self, index, name):
        v = self.special[index]
        got = self.class_name(v) if not self.is_int(v) else None
        if got != name:
            self.error('special object %d should be the class %s, is %s' % (index, name, got))

    def check_special_objects(self):
        sp = self.special
        if len(sp) < 53:
            self.error('special objects Array has %d elements' % len(sp))
            return
        for i, want in ((0, 'UndefinedObject'), (1, 'False'), (2, 'True')):
            if self.name_of_class_of(sp[i]) != want:
                self.error('special object %d is not the %s instance' % (i, want))
        for i, name in SPECIAL_CLASSES.items():
            self.expect_class(i, name)
        assoc = sp[3]
        if self.name_of_class_of(assoc) != 'Association' or \
                self.name_of_class_of(self.slot(assoc, 1)) != 'ProcessorScheduler':
            self.error('special object 3 is not an Association holding the ProcessorScheduler')
        for i, sel in SPECIAL_SELECTORS.items():
            if self.name_of_class_of(sp[i]) != 'Symbol' or self.string(sp[i]) != sel:
                self.error('special object %d should be #%s' % (i, sel))
        for i in SEMAPHORE_SLOTS:
            if sp[i] != sp[0] and self.name_of_class_of(sp[i]) != 'Semaphore':
                self.error('special object %d is neither nil nor a Semaphore' % i)
        sel = sp[23]
        if self.name_of_class_of(sel) != 'Array' or self.slots(sel) != 64:
            self.error('special object 23 is not an Array of 64')
        else:
            for k in range(32):
                s, n = self.slot(sel, 2 * k), self.slot(sel, 2 * k + 1)
                if self.string(s) != SELECTOR_TABLE[k] or not self.is_int(n) or self.int_value(n) != SELECTOR_ARGS[k]:
                    self.error('special selector %d should be #%s/%d' % (k, SELECTOR_TABLE[k], SELECTOR_ARGS[k]))
        chars = sp[24]
        if self.name_of_class_of(chars) != 'Array' or self.slots(chars) != 256:
            self.error('special object 24 is not an Array of 256 Characters')
        else:
            for v in range(256):
                c = self.slot(chars, v)
                if self.name_of_class_of(c) != 'Character' or self.slot(c, 0) != 2 * v + 1:
                    self.error('Character table element %d is wrong' % (v + 1))
                    break
        if self.name_of_class_of(sp[38]) != 'Array':
            self.error('special object 38 (external objects) is not an Array')
        if len(sp) > 59 and sp[59] != sp[0] and self.name_of_class_of(sp[59]) != 'Array':
            self.error('special object 59 (tool result) is neither nil nor an Array')

    def check_compact_classes(self):
        for k, cls in self.compact_table.items():
            spec = self.spec_of(cls) if cls in self.objects else None
            if spec is None or (spec >> 12) & 31 != k:
                self.error('compact class %d (%s) does not carry index %d' % (k, self.class_name(cls), k))
        if self.compact_table.get(4) is not None:
            self.error('compact index 4 is taken (the machine reads it as a pseudo-context)')

    def lookup_slot(self, md, selector):
        """The key slot where the machine's lookup finds selector, or None."""
        n = self.slots(md)
        mask = (n - 3) & 0xFFF
        h = self.objects[selector][4]
        i = (h & mask) + 2
        wrapped = False
        while True:
            key = self.slot(md, i)
            if key == self.special[0]:
                return None
            if key == selector:
                return i
            i += 1
            if i == n:
                if wrapped:
                    return None
                wrapped, i = True, 2

    def check_method_dictionaries(self):
        self.method_count = 0
        for cls in set(self.class_of(o) for o in self.order) | set(self.classes_by_metaclass()):
            md = self.slot(cls, 1)
            if md == self.special[0]:
                continue
            name = self.class_name(cls) or hex(cls)
            if self.name_of_class_of(md) != 'MethodDictionary':
                self.error('class %s: method dictionary is a %s' % (name, self.name_of_class_of(md)))
                continue
            keys = self.slots(md) - 2
            if keys < 1 or keys & (keys - 1):
                self.error('class %s: %d key slots, not a power of two' % (name, keys))
                continue
            values = self.slot(md, 1)
            if self.name_of_class_of(values) != 'Array' or self.slots(values) < keys:
                self.error('class %s: method array missing or too small' % name)
                continue
            tally = 0
            for i in range(2, keys + 2):
                key = self.slot(md, i)
                if key == self.special[0]:
                    continue
                tally += 1
                sel = self.string(key)
                if self.name_of_class_of(key) != 'Symbol':
                    self.error('class %s: key %d is not a Symbol' % (name, i))
                    continue
                if self.lookup_slot(md, key) != i:
                    self.error('class %s: lookup does not find #%s where it is' % (name, sel))
                m = self.slot(values, i - 2)
                if self.is_int(m) or self.objects[m][2] < 12:
                    self.error('class %s>>%s: not a compiled method' % (name, sel))
                    continue
                self.method_count += 1
                self.check_method(cls, name, sel, key, m)
            if not self.is_int(self.slot(md, 0)) or self.int_value(self.slot(md, 0)) != tally:
                self.error('class %s: tally is not the number of keys' % name)

    def classes_by_metaclass(self):
        """Classes: every object whose class's class is Metaclass (found through the metaclasses)."""
        out = []
        for oop in self.order:
            c = self.class_of(oop)
            if c in self.objects and self.class_name(self.class_of(c)) == 'Metaclass':
                out.append(oop)
        return out

    def check_method(self, cls, name, sel, key, m):
        header = self.slot(m, 0)
        if not self.is_int(header):
            self.error('%s>>%s: header is not a SmallInteger' % (name, sel))
            return
        h = self.int_value(header)
        lits = (h >> 9) & 0xFF
        temps = (h >> 18) & 0x3F
        args = (h >> 24) & 0xF
        prim = (h & 0x1FF) | (((h >> 28) & 1) << 9)
        if (lits + 1) * 4 > self.byte_count(m):
            self.error('%s>>%s: literal frame larger than the method' % (name, sel))
            return
        if args > temps:
            self.error('%s>>%s: more arguments than temporaries' % (name, sel))
        if sel and args != self.selector_arguments(sel):
            self.error('%s>>%s: %d arguments' % (name, sel, args))
        if lits < 2:
            self.error('%s>>%s: no room for the selector and class literals' % (name, sel))
            return
        if self.slot(m, lits - 1) != key:
            self.error('%s>>%s: the literal before the last is not its selector' % (name, sel))
        binding = self.slot(m, lits)
        if self.name_of_class_of(binding) != 'Association' or self.slot(binding, 1) != cls:
            self.error('%s>>%s: the last literal is not the Association of its class' % (name, sel))
        if prim == 117:
            lit = self.slot(m, 1)
            if self.name_of_class_of(lit) != 'Array' or self.slots(lit) != 4 or self.string(self.slot(lit, 1)) is None:
                self.error('%s>>%s: primitive 117 without its external call literal' % (name, sel))
        if self.byte_count(m) == (lits + 1) * 4:
            self.error('%s>>%s: no bytecodes' % (name, sel))

    @staticmethod
    def selector_arguments(selector):
        """Arguments a selector takes: one per keyword part, one for a binary selector."""
        if selector[0] in '+-*/\\<>=~@%|&?,':
            return 1
        return selector.count(':')

    def check_contexts(self):
        for oop in self.order:
            htype, size, fmt, compact, h = self.objects[oop]
            if compact not in (13, 14):
                continue
            if fmt != 3 or size not in (92, 348):
                self.error('%#x: a context of format %d and %d bytes' % (oop, fmt, size))
                continue
            sp = self.slot(oop, 2)
            if not self.is_int(sp) or not 0 <= self.int_value(sp) <= self.slots(oop) - 6:
                self.error('%#x: context stack pointer out of range' % oop)
                continue
            for i in range(6 + self.int_value(sp), self.slots(oop)):
                if self.slot(oop, i) != self.special[0]:
                    self.error('%#x: context slot %d beyond the stack pointer is not nil' % (oop, i))
                    break
            if compact == 14:
                m = self.slot(oop, 3)
                pc = self.slot(oop, 1)
                if self.is_int(m) or self.objects[m][2] < 12:
                    self.error('%#x: method context without a method' % oop)
                    continue
                if pc == self.special[0] and self.slot(oop, 0) == self.special[0]:
                    continue  # it has returned; the blocks it made (a process's, say) still use it
                lits = (self.int_value(self.slot(m, 0)) >> 9) & 0xFF
                if not self.is_int(pc) or not (lits + 1) * 4 < self.int_value(pc) <= self.byte_count(m):
                    self.error('%#x: pc outside the bytecodes of its method' % oop)

    def check_symbols_and_dictionaries(self):
        seen = {}
        symbols = []
        for oop in self.order:
            if self.name_of_class_of(oop) == 'Symbol':
                text = self.string(oop)
                if text in seen:
                    self.error('Symbol #%s exists twice' % text)
                seen[text] = oop
                symbols.append(oop)
        # The kernel's interning searches Symbol's SymbolTable: every symbol must be in it.
        table = None
        for cls in self.classes_by_metaclass():
            if self.class_name(cls) == 'Symbol':
                pool = self.slot(cls, 7)
                if pool != self.special[0]:
                    for a in self.dictionary_entries(pool, 'Symbol class pool'):
                        if self.string(self.slot(a, 0)) == 'SymbolTable':
                            table = self.slot(a, 1)
        if table is None or self.name_of_class_of(table) != 'Array':
            self.error('Symbol has no SymbolTable Array')
        else:
            members = set(self.slot(table, i) for i in range(self.slots(table)))
            missing = [self.string(s) for s in symbols if s not in members]
            if missing:
                self.error('%d symbols are not in the SymbolTable, e.g. #%s' % (len(missing), missing[0]))
        smalltalk = [o for o in self.order if self.name_of_class_of(o) == 'SystemDictionary']
        if len(smalltalk) != 1:
            self.error('%d SystemDictionary instances, expected 1' % len(smalltalk))
        else:
            names = set(self.string(self.slot(a, 0)) for a in self.dictionary_entries(smalltalk[0], 'Smalltalk'))
            for must in ('Smalltalk', 'Processor', 'Object', 'Array'):
                if must not in names:
                    self.error('Smalltalk has no global %s' % must)
        for cls in self.classes_by_metaclass():
            pool = self.slot(cls, 7)
            if pool != self.special[0]:
                self.dictionary_entries(pool, '%s class pool' % self.class_name(cls))

    def dictionary_entries(self, d, what):
        """The Associations of a hashed Dictionary, each checked to be found by its probe."""
        tally, array = self.slot(d, 0), self.slot(d, 1)
        if not self.is_int(tally) or self.name_of_class_of(array) != 'Array':
            self.error('%s: not a Dictionary with tally and array' % what)
            return []
        size = self.slots(array)
        if size & (size - 1) or size < 2 * self.int_value(tally) + 1:
            self.error('%s: array size %d for %d entries' % (what, size, self.int_value(tally)))
        out = []
        for i in range(size):
            a = self.slot(array, i)
            if a == self.special[0]:
                continue
            key = self.slot(a, 0)
            j = self.objects[key][4] & (size - 1)
            for _ in range(size):
                if self.slot(array, j) in (a, self.special[0]):
                    break
                j = (j + 1) & (size - 1)
            if self.slot(array, j) != a:
                self.error('%s: #%s is not found by its hash probe' % (what, self.string(key)))
            out.append(a)
        if len(out) != self.int_value(tally):
            self.error('%s: tally %d, %d entries' % (what, self.int_value(tally), len(out)))
        return out

    def check_scheduler(self):
        sched = self.slot(self.special[3], 1)
        lists = self.slot(sched, 0)
        if self.name_of_class_of(lists) != 'Array' or self.slots(lists) != 8:
            self.error('the scheduler does not have 8 process lists')
            return
        active = self.slot(sched, 1)
        if self.name_of_class_of(active) != 'Process':
            self.error('the active process is not a Process')
            return
        ctx = self.slot(active, 1)
        if self.is_int(ctx) or self.objects[ctx][3] not in (13, 14):
            self.error('the active process has no suspended context')
        ready = 0
        for p in range(8):
            lst = self.slot(lists, p)
            link = self.slot(lst, 0)
            while link != self.special[0]:
                ready += 1
                if self.slot(link, 3) != lst:
                    self.error('a ready process does not name its list')
                if self.int_value(self.slot(link, 2)) != p + 1:
                    self.error('a process of priority %d is on list %d' % (self.int_value(self.slot(link, 2)), p + 1))
                if link == self.slot(lst, 1):
                    break
                link = self.slot(link, 0)
        if ready == 0:
            self.error('no ready process besides the active one (the idle process is missing)')

    def check_hashes(self):
        """Hashes follow the machine's sequence, ending at the header's lastHash."""
        inverse = pow(27181, -1, 65536)
        seed = self.im.last_hash
        for oop in reversed(self.order):
            if self.objects[oop][4] != seed & 0xFFF:
                self.error('%#x: identity hash %d breaks the sequence that ends at lastHash %d' %
                           (oop, self.objects[oop][4], self.im.last_hash))
                return
            seed = ((seed - 13849) * inverse) & 0xFFFF

    def heap_fingerprint(self):
        """The heap as the machine sees it after loading: words, byte parts as bytes."""
        out = []
        for oop in self.order:
            htype, size, fmt, compact, h = self.objects[oop]
            extra = {0: 2, 1: 1, 3: 0}[htype]
            words = [self.im.word_at(oop - 4 * k) for k in range(extra, 0, -1)]
            words.append(self.im.word_at(oop))
            if fmt >= 12:
                lits = (self.int_value(self.slot(oop, 0)) >> 9) & 0xFF
                words += [self.slot(oop, i) for i in range(lits + 1)]
                out.append((tuple(words), self.im.byte_part(oop, lits + 1, self.byte_count(oop) - 4 * (lits + 1))))
            elif fmt >= 8:
                out.append((tuple(words), self.bytes_of(oop)))
            else:
                out.append((tuple(words + [self.slot(oop, i) for i in range(self.slots(oop))]), b''))
        return (self.im.header[1:9], out)


def main(argv):
    args = argv[1:]
    quiet = '--quiet' in args
    hash_sequence = '--no-hash-sequence' not in args
    args = [a for a in args if a not in ('--quiet', '--no-hash-sequence')]
    others = []
    while '--same-heap' in args:
        i = args.index('--same-heap')
        others.append(args[i + 1])
        del args[i:i + 2]
    if len(args) != 1:
        print(__doc__)
        return 2
    failures = 0
    try:
        checker = Checker(Image(args[0]), hash_sequence)
        checker.check()
    except (ValueError, KeyError, IndexError, struct.error) as e:
        print('%s: cannot check: %s' % (args[0], e))
        return 1
    for e in checker.errors:
        print('%s: %s' % (args[0], e))
    failures += len(checker.errors)
    if not checker.errors:
        mine = checker.heap_fingerprint()
        for other in others:
            c = Checker(Image(other), hash_sequence)
            c.check()
            if c.errors:
                for e in c.errors:
                    print('%s: %s' % (other, e))
                failures += len(c.errors)
            elif c.heap_fingerprint() != mine:
                print('%s: the heap differs from that of %s' % (other, args[0]))
                failures += 1
    if not failures and not quiet:
        print('%s: ok, %d objects, %d methods, %d bytes of heap' %
              (args[0], len(checker.order), checker.method_count, checker.im.data_size))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
