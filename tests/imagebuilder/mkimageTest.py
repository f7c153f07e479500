#!/usr/bin/env python3
"""mkimage as a program, and the images it writes as the independent checker sees them.

usage: mkimageTest.py MKIMAGE SOURCE_ROOT WORK_DIR
"""
import os
import struct
import subprocess
import sys
import unittest

MKIMAGE = SOURCE = WORK = None


def checker(*args):
    tool = os.path.join(SOURCE, 'tools', 'imagecheck', 'checkimage.py')
    return subprocess.run([sys.executable, tool] + list(args), capture_output=True, text=True)


def mkimage(*args):
    return subprocess.run([MKIMAGE] + list(args), capture_output=True, text=True)


def fixture_kernel():
    return os.path.join(SOURCE, 'tests', 'imagebuilder', 'fixtures', 'kernel')


def write(name, text):
    path = os.path.join(WORK, name)
    with open(path, 'w') as f:
        f.write(text)
    return path


class Images(unittest.TestCase):
    """The kernel, demo and fixture images pass the checker, in either byte order and with a preamble."""

    def build_and_check(self, name, *args):
        plain = os.path.join(WORK, name + '.image')
        big = os.path.join(WORK, name + '-be.image')
        pre = os.path.join(WORK, name + '-pre.image')
        for out, extra in ((plain, []), (big, ['--big-endian']), (pre, ['--preamble'])):
            r = mkimage('-o', out, *(extra + list(args)))
            self.assertEqual(r.returncode, 0, r.stderr)
        r = checker(plain, '--same-heap', big, '--same-heap', pre)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(big, 'rb') as f:
            self.assertEqual(struct.unpack('>I', f.read(4))[0], 6502)
        with open(pre, 'rb') as f:
            data = f.read()
        self.assertEqual(struct.unpack_from('<I', data, 512)[0], 6502)
        with open(plain, 'rb') as f:
            self.assertEqual(data[512:], f.read())
        return plain

    def test_kernel_image(self):
        self.build_and_check('kernel')

    def test_kernel_image_with_eval(self):
        self.build_and_check('kernel-eval', '--eval', '3 + 4')

    def test_demo_image(self):
        demo = os.path.join(SOURCE, 'image', 'demo')
        files = sorted(os.path.join(demo, f) for f in os.listdir(demo) if f.endswith('.st'))
        self.build_and_check('demo', *files)

    def test_fixture_image(self):
        self.build_and_check('fixture', '--kernel', fixture_kernel(), '--eval', '#(1 $a 2.5 16r7FFFFFFF)')


class Errors(unittest.TestCase):
    """Faults in the sources stop the build with file:line:column and status 1."""

    cases = [
        ('syntax.st', '!Sample methodsFor: \'x\'!\nfoo\n\t^(1 + 2!\n! !\n', ':3:9: error: \')\' expected'),
        ('undeclared.st', '!Sample methodsFor: \'x\'!\nfoo\n  ^Zork new! !\n', ':3:4: error: undeclared variable \'Zork\''),
        ('superclass.st', 'Nothing subclass: #Foo instanceVariableNames: \'\' classVariableNames: \'\' '
                          'poolDictionaries: \'\' category: \'x\'!\n',
         ':1:1: error: superclass \'Nothing\' must be defined before its subclasses'),
        ('noclass.st', '!Nothing methodsFor: \'x\'!\nfoo ^1! !\n', ':1:2: error: methods for undefined class \'Nothing\''),
        ('unterminated.st', 'Smalltalk at: #Foo put: 3', ':1:26: error: chunk not terminated by \'!\''),
        ('doit.st', 'Smalltalk at: #Foo put: (3 +)!\n', ':1:29: error: expression expected'),
        ('twice.st', 'Object subclass: #Sample instanceVariableNames: \'\' classVariableNames: \'\' '
                     'poolDictionaries: \'\' category: \'x\'!\n', ':1:18: error: class \'Sample\' is defined twice'),
        ('ivar.st', 'Sample subclass: #Bad instanceVariableNames: \'a\' classVariableNames: \'\' '
                    'poolDictionaries: \'\' category: \'x\'!\n',
         ':1:46: error: instance variable \'a\' is already defined in a superclass'),
        ('bang.st', '!Sample methodsFor: \'x\'!\nfoo ^\'a!!b\' , zork! !\n', ':2:15: error: undeclared variable \'zork\''),
    ]

    def test_source_errors(self):
        for name, text, message in self.cases:
            path = write(name, text)
            r = mkimage('-o', os.path.join(WORK, 'bad.image'), '--kernel', fixture_kernel(), path)
            self.assertEqual(r.returncode, 1, name + ': ' + r.stderr)
            self.assertTrue(r.stderr.startswith(path + message), name + ': ' + r.stderr)

    def test_byte_order_mark_and_crlf(self):
        path = write('bom.st', '\ufeff!Sample methodsFor: \'x\'!\r\nfoo\r\n\t^1! !\r\n')
        r = mkimage('-o', os.path.join(WORK, 'bom.image'), '--kernel', fixture_kernel(), path)
        self.assertEqual(r.returncode, 0, r.stderr)
        path = write('bom-bad.st', '\ufeff!Sample methodsFor: \'x\'!\r\nfoo\r\n\t^zork! !\r\n')
        r = mkimage('-o', os.path.join(WORK, 'bom.image'), '--kernel', fixture_kernel(), path)
        self.assertTrue(r.stderr.startswith(path + ":3:3: error: undeclared variable 'zork'"), r.stderr)

    def test_eval_error(self):
        r = mkimage('-o', os.path.join(WORK, 'bad.image'), '--kernel', fixture_kernel(), '--eval', '3 + zork')
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith("--eval:1:5: error: undeclared variable 'zork'"), r.stderr)

    def test_usage_and_missing_files(self):
        self.assertEqual(mkimage().returncode, 2)
        r = mkimage('-o', os.path.join(WORK, 'x.image'), '--kernel', fixture_kernel(), '/nonexistent.st')
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot read '/nonexistent.st'", r.stderr)


class CheckerCatchesFaults(unittest.TestCase):
    """The checker fails on images with the faults it is there to catch."""

    @classmethod
    def setUpClass(cls):
        cls.good = os.path.join(WORK, 'mutant-source.image')
        r = mkimage('-o', cls.good, '--kernel', fixture_kernel())
        assert r.returncode == 0, r.stderr
        with open(cls.good, 'rb') as f:
            cls.data = bytearray(f.read())
        cls.base = struct.unpack_from('<I', cls.data, 12)[0]

    def word(self, data, address):
        return struct.unpack_from('<I', data, 64 + address - self.base)[0]

    def put(self, data, address, value):
        struct.pack_into('<I', data, 64 + address - self.base, value)

    def objects(self):
        """(oop, base header) of every object, walking the heap."""
        address, end = self.base, self.base + struct.unpack_from('<I', self.data, 8)[0]
        while address < end:
            t = self.word(self.data, address) & 3
            oop = address + {0: 8, 1: 4, 3: 0}[t]
            h = self.word(self.data, oop)
            size = self.word(self.data, oop - 8) & ~3 if t == 0 else h & 0xFC
            yield oop, h
            address = oop + size

    def expect_failure(self, data, text):
        path = os.path.join(WORK, 'mutant.image')
        with open(path, 'wb') as f:
            f.write(data)
        r = checker(path)
        self.assertEqual(r.returncode, 1, 'checker accepted: ' + text)
        self.assertIn(text, r.stdout)

    def test_good_image_passes(self):
        self.assertEqual(checker(self.good).returncode, 0)

    def test_dangling_pointer(self):
        data = bytearray(self.data)
        for oop, h in self.objects():
            if (h >> 8) & 15 == 2 and h & 0xFC > 8:  # an Array with a slot
                self.put(data, oop + 4, self.word(data, oop + 4) + 4)
                break
        self.expect_failure(data, 'is neither a SmallInteger nor an object')

    def test_misplaced_method_dictionary_key(self):
        data = bytearray(self.data)
        # the first MethodDictionary (compact class 7) with a key: move it one slot on
        for oop, h in self.objects():
            if (h >> 12) & 31 == 7:
                n = ((h & 0xFC) - 4) // 4
                keys = [self.word(data, oop + 4 + 4 * i) for i in range(2, n)]
                # move the first key that has an empty slot after it one slot on (nil is the commonest key)
                empty = max(set(keys), key=keys.count)
                for i, k in enumerate(keys):
                    if k != empty and keys[(i + 1) % len(keys)] == empty:
                        self.put(data, oop + 4 + 4 * (2 + i), empty)
                        self.put(data, oop + 4 + 4 * (2 + (i + 1) % len(keys)), k)
                        self.expect_failure(data, 'lookup does not find')
                        return
        self.fail('no method dictionary to mutate')

    def test_wrong_header_type(self):
        data = bytearray(self.data)
        for oop, h in self.objects():
            if h & 3 == 1:
                self.put(data, oop, (h & ~3) | 3)
                break
        path = os.path.join(WORK, 'mutant.image')
        with open(path, 'wb') as f:
            f.write(data)
        self.assertEqual(checker(path).returncode, 1)

    def test_truncated_heap(self):
        self.expect_failure(self.data[:-8], 'cannot check')

    def test_broken_hash_sequence(self):
        data = bytearray(self.data)
        oop, h = list(self.objects())[10]
        self.put(data, oop, h ^ (1 << 17))
        self.expect_failure(data, 'breaks the sequence')

    def test_bad_compact_class(self):
        data = bytearray(self.data)
        for oop, h in self.objects():
            if (h >> 12) & 31 == 3:  # an Array with a one-word header: pretend it is a String
                self.put(data, oop, (h & ~(31 << 12)) | (11 << 12))
                break
        self.expect_failure(data, 'format')


if __name__ == '__main__':
    MKIMAGE, SOURCE, WORK = sys.argv[1:4]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=1)
