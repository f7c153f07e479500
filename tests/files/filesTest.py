#!/usr/bin/env python3
"""The file module on real files: the image (through pemrax-eval, natively on the headless host or
with --win32 through Pemrax.exe under Wine) reads, writes, positions, lists and renames files that
this script makes, and this script, with Python's own view of the disk, is the judge.

Under Wine the Unix root is drive Z:, and drive C: is the prefix's drive_c.

usage: filesTest.py --eval PEMRAX-EVAL [--win32] [--modules DIR] [--exe Pemrax.exe] [unittest args]
  --modules  the probe modules' directory (its sandbox-files/ holds the stand-in security module)
  --exe      Pemrax.exe, copied beside a preferences file for the case-sensitive cases (win32)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(HERE, 'FileCases.st')
EVAL = WIN32 = MODULES = EXE = None
TIMEOUT = 180
EPOCH_1901 = 2177452800  # seconds from 1901 to 1970, both UTC
WARNING = 'WARNING: Manifactured file handle detected!\n'


def st(text):
    """A Smalltalk string literal."""
    return "'" + text.replace("'", "''") + "'"


def wine_prefix():
    return os.environ.get('WINEPREFIX') or os.path.join(ROOT, 'build', 'wine-run', 'prefix')


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='pemrax-files-', dir=os.environ.get('PEMRAX_TEST_TMP'))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def local(self, *parts):
        return os.path.join(self.dir, *parts)

    def vm_path(self, local):
        """The name the image uses for a path of this machine."""
        return 'Z:' + local.replace('/', '\\') if WIN32 else local

    def name(self, *parts):
        """A Smalltalk literal of the image's name for a file of the scratch directory."""
        return st(self.vm_path(self.local(*parts)))

    def write(self, name, data):
        with open(self.local(name), 'wb') as f:
            f.write(data)

    def read(self, name):
        with open(self.local(name), 'rb') as f:
            return f.read()

    def run_image(self, expression, environment=None, evaluator=None):
        env = dict(os.environ, TZ='UTC')
        env.update(environment or {})
        command = [evaluator or EVAL] + (['--win32'] if WIN32 else []) + [FIXTURES, expression]
        done = subprocess.run(command, capture_output=True, timeout=TIMEOUT, env=env)
        out = done.stdout.decode('utf-8', 'replace').replace('\r\n', '\n')
        self.assertEqual(done.returncode, 0, 'status %d, output %r, errors %r' % (
            done.returncode, out, done.stderr.decode('utf-8', 'replace')[-500:]))
        return out

    def answer(self, expression, **kw):
        """The printString of the expression's value (with no other output)."""
        out = self.run_image(expression, **kw)
        self.assertTrue(out.endswith('\n'), out)
        return out[:-1]


class Records(Case):
    """Reading and writing through records, positions, sizes, and which records are refused."""

    def test_reads_count_elements_and_stop_short_at_the_end(self):
        self.write('ten', b'0123456789')
        got = self.answer(
            "| f b w | f := HostFile named: %s. b := ByteArray new: 8. w := Bitmap new: 3. "
            "{f readInto: b startingAt: 1 count: 8. b copy. f position. "
            "f readInto: b startingAt: 3 count: 5. f atEnd. b copy. f readInto: b startingAt: 1 count: 4. "
            "FileCases try: [f readInto: b startingAt: 0 count: 1]. "
            "FileCases try: [f readInto: b startingAt: 8 count: 2]. "
            "f readInto: b startingAt: 9 count: 0. "
            "f position: 0; readInto: w startingAt: 1 count: 3. w at: 1. w at: 2. "
            "FileCases try: [f readInto: w startingAt: 2 count: 3]. f close}" % self.name('ten'))
        words = [int.from_bytes(b'0123', 'little'), int.from_bytes(b'4567', 'little')]
        self.assertEqual(got, "#(8 #[48 49 50 51 52 53 54 55] 8 2 true #[48 49 56 57 52 53 54 55] 0 "
                              "#failed #failed 0 2 %d %d #failed a HostFile)" % tuple(words))

    def test_writes_of_bytes_and_words_land_as_python_reads_them(self):
        got = self.answer(
            "| f | f := HostFile named: %s writable: true. "
            "{f writeFrom: 'abcdef' startingAt: 2 count: 3. f writeFrom: (Bitmap with: 16r04030201 with: 16rFFFFFFFF) "
            "startingAt: 1 count: 2. f writeFrom: #[7] startingAt: 1 count: 0. f position. f size. "
            "FileCases try: [f writeFrom: #[1 2] startingAt: 2 count: 2]. f close}" % self.name('out'))
        self.assertEqual(got, '#(3 2 0 11 11 #failed a HostFile)')
        self.assertEqual(self.read('out'), b'bcd\x01\x02\x03\x04\xff\xff\xff\xff')

    def test_an_existing_file_opened_to_write_is_kept_and_starts_at_0(self):
        self.write('kept', b'xyz123')
        got = self.answer("| f | f := HostFile named: %s writable: true. {f position. f size. f nextPutAll: 'AB'. "
                          "f close}" % self.name('kept'))
        self.assertEqual(got, '#(0 6 a HostFile a HostFile)')
        self.assertEqual(self.read('kept'), b'ABz123')

    def test_numbers_print_into_a_file_as_into_a_stream(self):
        got = self.answer("| f | f := HostFile named: %s writable: true. 1234 printOn: f. -5 printOn: f. "
                          "0 printOn: f. f nextPut: $!; close" % self.name('printed'))
        self.assertEqual(got, 'a HostFile')
        self.assertEqual(self.read('printed'), b'1234-50!')

    def test_a_read_only_record_writes_and_truncates_nothing(self):
        self.write('ro', b'abcdef')
        got = self.answer("| f | f := HostFile named: %s. {FileCases try: [f nextPutAll: 'zz']. "
                          "FileCases try: [f truncateTo: 2]. f size. f close}" % self.name('ro'))
        self.assertEqual(got, '#(#failed #failed 6 a HostFile)')
        self.assertEqual(self.read('ro'), b'abcdef')

    def test_truncate_cuts_or_extends_and_moves_the_position(self):
        self.write('cut', b'0123456789')
        got = self.answer("| f | f := HostFile named: %s writable: true. f position: 8. f truncateTo: 4. "
                          "{f position. f size. f atEnd. f truncateTo: 6. f position. f size. f flush. f close}"
                          % self.name('cut'))
        self.assertEqual(got, '#(4 4 true a HostFile 6 6 a HostFile a HostFile)')
        self.assertEqual(self.read('cut'), b'0123\0\0')

    def test_missing_files_do_not_open_to_read(self):
        got = self.answer("{FileCases try: [HostFile named: %s]. FileCases try: [HostFile named: %s]}"
                          % (self.name('missing'), self.name()))
        self.assertEqual(got, '#(#failed #failed)')
        self.assertFalse(os.path.exists(self.local('missing')))

    def test_rename_and_delete(self):
        self.write('a', b'A')
        self.write('b', b'B')
        got = self.answer(
            "{FileCases try: [HostFile rename: %s to: %s]. FileCases try: [HostFile rename: %s to: %s]. "
            "FileCases try: [HostFile deleteFileNamed: %s]. FileCases try: [HostFile deleteFileNamed: %s]. "
            "FileCases try: [HostFile rename: %s to: %s]}"
            % (self.name('a'), self.name('c'), self.name('c'), self.name('b'),
               self.name('c'), self.name('c'), self.name('gone'), self.name('d')))
        # a rename never replaces a file that is there; deleting twice fails the second time
        self.assertEqual(got, '#(HostFile #failed HostFile #failed #failed)')
        self.assertEqual(sorted(os.listdir(self.dir)), ['b'])
        self.assertEqual(self.read('b'), b'B')

    def test_open_records_are_each_valid_until_closed(self):
        self.write('two', b'12345')
        out = self.run_image(
            "| f g c | f := HostFile named: %s. g := HostFile named: %s. c := FileCases copyOf: f. "
            "{f record = g record. f next: 2. g next: 3. f close. FileCases try: [f size]. g size. "
            "FileCases try: [c size]. FileCases try: [(FileCases withOtherSession: g) size]. "
            "FileCases try: [(FileCases withOtherSession: (FileCases copyOf: g)) close]. "
            "g close. f record. FileCases try: [HostFile onRecord: (ByteArray new: 31)] . "
            "FileCases try: [(HostFile onRecord: (ByteArray new: 31)) size]}" % (self.name('two'), self.name('two')))
        # the copy of the closed record is refused with the warning, the closed record itself and
        # records of another session silently
        self.assertEqual(out, WARNING + "#(false '12' '123' a HostFile #failed 5 #failed #failed #failed a HostFile "
                                        "#[0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0] "
                                        "a HostFile #failed)\n")

    def test_a_record_of_another_session_is_refused_silently(self):
        self.write('s', b'xyz')
        out = self.run_image("| f | f := HostFile named: %s. {FileCases try: [(FileCases withOtherSession: f) size]. "
                             "f size}" % self.name('s'))
        self.assertEqual(out, '#(#failed 3)\n')

    def test_a_file_past_4_gib_reads_where_python_wrote(self):
        big = self.local('sparse')
        with open(big, 'wb') as f:
            f.seek(4 * 2**30 + 12345)
            f.write(b'Q')
            f.truncate(5 * 2**30)
        got = self.answer("| f b | f := HostFile named: %s. b := ByteArray new: 1. "
                          "{f size. f position: %d. f readInto: b startingAt: 1 count: 1. b first. f position. "
                          "f atEnd. FileCases try: [f position: 9223372036854775808]. "
                          "FileCases try: [f position: 18446744073709551616]. FileCases try: [f position: -1]. "
                          "f position: 5368709120. f atEnd. f close}" % (self.name('sparse'), 4 * 2**30 + 12345))
        self.assertEqual(got, '#(5368709120 a HostFile 1 81 %d false #failed #failed #failed a HostFile true '
                              'a HostFile)' % (4 * 2**30 + 12346))

    def test_names_beyond_what_a_path_holds_are_refused(self):
        # 260 UTF-16 units pass and 261 are refused; a name of three-byte characters counts units,
        # not bytes, and a NUL inside a name never reaches the system
        base = self.vm_path(self.local())
        units = len(base.encode('utf-16-le')) // 2
        parts, rest = [], 260 - units - 1
        while rest > 80:
            parts.append('\u65e5' * 70)
            rest -= 71
        os.makedirs(self.local(*parts))
        last = 'x' * rest
        sep = '\\' if WIN32 else '/'
        exact = sep.join([base] + parts + [last])
        self.assertEqual(len(exact.encode('utf-16-le')) // 2, 260)
        got = self.answer("{(HostFile named: %s writable: true) close. FileCases try: [HostFile named: %s writable: true]. "
                          "FileCases try: [HostFile named: %s writable: true]}"
                          % (st(exact), st(exact + 'y'), st(self.vm_path(self.local('nul'))) + " , (String with: (Character value: 0)) , 'x'"))
        self.assertEqual(got, '#(a HostFile #failed #failed)')
        self.assertEqual(os.listdir(self.local(*parts)), [last])
        self.assertFalse(os.path.exists(self.local('nul')))

    def test_names_with_accents_and_japanese(self):
        name = 'caf\u00e9-\u65e5\u672c.txt'
        self.write(name, 'é日本'.encode())
        got = self.answer("| f | f := HostFile named: %s writable: true. {f next: 20. f nextPutAll: '!'. f close. "
                          "HostFile contentsOf: %s}" % (self.name(name), self.name(name)))
        self.assertEqual(got, "#('%s' a HostFile a HostFile '%s!')" % ('é日本', 'é日本'))
        self.assertEqual(self.read(name), 'é日本!'.encode())

    def test_names_with_accents_and_japanese_on_drive_c(self):
        if not WIN32:
            self.skipTest("drive C: is Wine's")
        folder = os.path.basename(self.dir)
        drive_c = os.path.join(wine_prefix(), 'drive_c')
        os.makedirs(os.path.join(drive_c, folder))
        try:
            name = 'C:\\%s\\\u00e9t\u00e9 \u65e5\u672c' % folder
            got = self.answer("HostFile write: 'summer' to: %s. HostFile contentsOf: %s" % (st(name), st(name)))
            self.assertEqual(got, "'summer'")
            with open(os.path.join(drive_c, folder, '\u00e9t\u00e9 \u65e5\u672c'), 'rb') as f:
                self.assertEqual(f.read(), b'summer')
        finally:
            shutil.rmtree(os.path.join(drive_c, folder), ignore_errors=True)



    def test_a_record_kept_in_a_snapshot_is_refused_after_resume(self):
        self.write('kept', b'abc')
        tools = os.path.dirname(os.path.abspath(EVAL))
        image = self.local('snap.image')
        subprocess.run([os.path.join(tools, 'mkimage'), '-o', image, FIXTURES, '--eval',
                        "| f r | f := HostFile named: %s. r := Smalltalk snapshot: true andQuit: true. "
                        "{r. FileCases try: [f size]. (HostFile named: %s) size}" % (self.name('kept'), self.name('kept'))],
                       check=True, timeout=TIMEOUT)
        if WIN32:
            wine = os.environ.get('PEMRAX_WINE') or os.path.join(ROOT, 'cmake', 'wine-run.sh')
            command = [wine, EXE or os.path.join(ROOT, 'build', 'win32', 'Pemrax.exe'), '-headless', self.vm_path(image)]
        else:
            command = [os.path.join(tools, 'pemrax-run'), image]
        runs = [subprocess.run(command, capture_output=True, timeout=TIMEOUT) for _ in range(2)]
        outputs = [(r.returncode, r.stdout.decode('utf-8', 'replace').replace('\r\n', '\n')) for r in runs]
        # the first run saves and quits; the saved image resumes with the record of that run
        self.assertEqual(outputs, [(0, ''), (0, '#(true #failed 3)\n')])

    def test_case_sensitive_mode_refuses_other_spellings(self):
        if not WIN32 or not EXE:
            self.skipTest('the case-sensitive mode is a preference of Pemrax.exe')
        os.makedirs(self.local('Folder'))
        self.write(os.path.join('Folder', 'Mixed.txt'), b'abc')
        wrong, exact = self.name('folder', 'MIXED.txt'), self.name('Folder', 'Mixed.txt')
        expression = ("{FileCases try: [(HostFile contentsOf: %s) size]. (HostFile contentsOf: %s) size. "
                      "FileCases try: [(HostFile named: %s writable: true) close]. "
                      "FileCases try: [(HostDirectory lookup: %s at: 1) first]. "
                      "FileCases try: [HostFile deleteFileNamed: %s]}"
                      % (wrong, exact, self.name('Folder', 'new.txt'), self.name('FOLDER'), wrong))
        plain = self.answer(expression)
        self.assertEqual(plain, "#(3 3 a HostFile 'Mixed.txt' HostFile)")  # Wine itself ignores the case
        self.write(os.path.join('Folder', 'Mixed.txt'), b'abc')
        os.remove(self.local('Folder', 'new.txt'))
        sensitive = os.path.join(self.dir, 'exe')
        os.makedirs(sensitive)
        shutil.copyfile(EXE, os.path.join(sensitive, 'Pemrax.exe'))
        with open(os.path.join(sensitive, 'Pemrax.ini'), 'w', newline='') as f:
            f.write('[Global]\r\nCaseSensitiveFileMode=1\r\n')
        got = self.answer(expression, environment={'PEMRAX_WIN32_EXE': os.path.join(sensitive, 'Pemrax.exe')})
        self.assertEqual(got, "#(#failed 3 a HostFile #failed #failed)")
        self.assertEqual(sorted(os.listdir(self.local('Folder'))), ['Mixed.txt', 'new.txt'])


class Sandbox(Case):
    """The security module's hooks, played by a stand-in that refuses every name holding
    "forbidden" (once it is unloaded everything is allowed); and the module built in."""

    def sandboxed(self, expression):
        if not MODULES:
            self.skipTest('no probe modules given (--modules)')
        directory = os.path.join(MODULES, 'sandbox-files')
        env = {'LD_LIBRARY_PATH': directory + os.pathsep + os.environ.get('LD_LIBRARY_PATH', ''),
               'WINEPATH': 'Z:' + os.path.abspath(directory).replace('/', '\\')}
        return self.answer(expression, environment=env)

    def test_the_hooks_refuse_what_the_sandbox_refuses(self):
        self.write('forbidden', b'F')
        self.write('ok', b'O')
        os.makedirs(self.local('forbiddendir', 'inside'))
        n = self.name
        got = self.sandboxed(
            "{FileCases try: [HostFile named: %s]. FileCases try: [HostFile named: %s writable: true]. "
            "(HostFile contentsOf: %s). FileCases try: [HostFile deleteFileNamed: %s]. "
            "FileCases try: [HostFile rename: %s to: %s]. FileCases try: [HostFile rename: %s to: %s]. "
            "HostDirectory lookup: %s at: 1. FileCases try: [HostDirectory create: %s]. "
            "FileCases try: [HostDirectory delete: %s]. "
            "FileCases try: [HostDirectory setTypeAndCreatorOf: %s type: 'TEXT' creator: 'ttxt']. "
            "HostDirectory setTypeAndCreatorOf: %s type: 'TEXT' creator: 'ttxt'. "
            "HostFile hasFileAccess. HostFile disableFileAccess. HostFile hasFileAccess}"
            % (n('forbidden'), n('forbidden-new'), n('ok'), n('forbidden'), n('ok'), n('forbidden2'),
               n('forbidden'), n('ok2'), n('forbiddendir'), n('forbiddendir2'), n('forbiddendir'),
               n('forbidden'), n('ok')))
        self.assertEqual(got, "#(#failed #failed 'O' #failed #failed #failed nil #failed #failed #failed "
                              "HostDirectory true HostFile false)")
        # the rename to a refused name moved nothing; nothing was made or removed
        self.assertEqual(sorted(os.listdir(self.dir)), ['forbidden', 'forbiddendir', 'ok'])

    def test_unloading_the_security_module_allows_everything_again(self):
        self.write('forbidden', b'F')
        got = self.sandboxed("{FileCases try: [HostFile contentsOf: %s]. FileCases unloadModule: 'SecurityPlugin'. "
                             "HostFile contentsOf: %s. HostFile hasFileAccess}" % (self.name('forbidden'),
                                                                                  self.name('forbidden')))
        self.assertEqual(got, "#(#failed FileCases 'F' true)")

    def test_the_built_in_sandbox_allows_everything_until_file_access_is_switched_off(self):
        self.write('forbidden', b'F')
        got = self.answer("{HostFile contentsOf: %s. HostFile hasFileAccess. HostFile disableFileAccess. "
                          "HostFile hasFileAccess. FileCases try: [HostFile contentsOf: %s]}"
                          % (self.name('forbidden'), self.name('forbidden')))
        self.assertEqual(got, "#('F' true HostFile false #failed)")


class Directories(Case):
    """Listings compared with os.scandir and os.stat (TZ=UTC on both sides), the walk's
    continuation and restarts, the drives, making and removing directories."""

    def entries_of(self, folder, count):
        """The entries at indices 1 to count, described, and the answers at the two indices past them."""
        got = self.answer("| p | p := %s. {FileCases describe: ((1 to: %d) collect: [:i | HostDirectory lookup: p at: i]). "
                          "HostDirectory lookup: p at: %d. HostDirectory lookup: p at: %d}"
                          % (self.name(folder), count, count + 1, count + 2))
        self.assertTrue(got.startswith("#('") and got.endswith("/' nil nil)"), got)
        return sorted(got[3:-len("/' nil nil)")].split('/'))

    def test_a_listing_is_what_python_sees(self):
        os.makedirs(self.local('fixture', 'sub', 'deeper'))
        os.makedirs(self.local('fixture', 'caf\u00e9 \u65e5\u672c'))
        for name, size in (('empty', 0), ('small', 3), ('\u00e9t\u00e9.txt', 1000), ('tokyo-\u6771\u4eac', 65537)):
            self.write(os.path.join('fixture', name), b'x' * size)
        with open(self.local('fixture', 'sparse'), 'wb') as f:
            f.truncate(5 * 2**30 + 7)
        self.write(os.path.join('fixture', 'future'), b'2040')
        future = 2208988800  # 2040-01-01 00:00 UTC as a Unix time
        os.utime(self.local('fixture', 'future'), (future, future))
        expected = []
        with os.scandir(self.local('fixture')) as scan:
            for e in scan:
                s = e.stat()
                is_dir = e.is_dir()
                expected.append('%s %d %s %d' % (e.name, int(s.st_mtime) + EPOCH_1901, 'true' if is_dir else 'false',
                                                 0 if is_dir else s.st_size))
        self.assertEqual(self.entries_of('fixture', len(expected)), sorted(expected))
        self.assertIn('future 4386441600 false 4', expected)

    def test_indices_continue_restart_and_go_back(self):
        for name in ('a', 'b', 'c'):
            self.write(name, b'')
        got = self.answer("| p | p := %s. {(HostDirectory lookup: p at: 1) first. (HostDirectory lookup: p at: 2) first. "
                          "(HostDirectory lookup: p at: 1) first. (HostDirectory lookup: p at: 3) first. "
                          "(HostDirectory lookup: p at: 0) first. (HostDirectory lookup: p at: -5) first. "
                          "(HostDirectory lookup: p at: 3) first. HostDirectory lookup: p at: 4. "
                          "HostDirectory lookup: p at: 5. (HostDirectory lookup: p at: 2) first}" % self.name())
        first, second, again, third, zero, negative, third2, none, none2, second2 = got[2:-1].split(' ')[:10]
        self.assertEqual(first, again)
        self.assertEqual((zero, negative), (first, first))
        self.assertEqual(third, third2)
        self.assertEqual(sorted([first, second, third]), ["'a'", "'b'", "'c'"])
        self.assertEqual((none, none2, second2), ('nil', 'nil', second))

    def test_only_dot_entries_answer_nil(self):
        os.makedirs(self.local('hollow'))
        self.assertEqual(self.answer("{HostDirectory lookup: %s at: 1. HostDirectory lookup: %s at: 2}"
                                     % (self.name('hollow'), self.name('hollow'))), '#(nil nil)')

    def test_a_missing_directory_fails(self):
        self.assertEqual(self.answer("FileCases try: [HostDirectory lookup: %s at: 1]" % self.name('missing')),
                         '#failed')

    def test_the_empty_path_lists_the_drives(self):
        got = self.answer("(1 to: 30) inject: '' into: [:all :i | | e | e := HostDirectory lookup: '' at: i. "
                          "e isNil ifTrue: [all , 'nil'] ifFalse: [all , e first , ' ' , (e at: 2) printString , ' ' , "
                          "(e at: 3) printString , ' ' , (e at: 4) printString , ' ' , (e at: 5) printString , '/']]")
        if not WIN32:
            self.assertTrue(got.startswith("'nil"), got)  # no drives on the headless host
            return
        devices = os.path.join(wine_prefix(), 'dosdevices')
        letters = sorted(d[0].upper() for d in os.listdir(devices) if len(d) == 2 and d[1] == ':')
        self.assertEqual(letters[0], 'C')
        expected = ''.join('%s: 0 0 true 0/' % letter for letter in letters)
        self.assertEqual(got, "'" + expected + 'nil' * (30 - len(letters)) + "'")

    def test_create_delete_and_delete_again(self):
        got = self.answer("{HostDirectory create: %s. FileCases try: [HostDirectory create: %s]. "
                          "(HostDirectory lookup: %s at: 1) first. HostDirectory delete: %s. "
                          "FileCases try: [HostDirectory delete: %s]}"
                          % (self.name('made'), self.name('made'), self.name(), self.name('made'), self.name('made')))
        self.assertEqual(got, "#(HostDirectory #failed 'made' HostDirectory #failed)")
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_directory_with_something_in_it_stays(self):
        os.makedirs(self.local('full', 'x'))
        self.assertEqual(self.answer("FileCases try: [HostDirectory delete: %s]" % self.name('full')), '#failed')
        self.assertTrue(os.path.isdir(self.local('full', 'x')))

    def test_the_delimiter_and_the_type_and_creator(self):
        self.write('t', b'')
        got = self.answer("{HostDirectory delimiter. FileCases try: [HostDirectory typeAndCreatorOf: %s type: 'TEXT' "
                          "creator: 'ttxt']. HostDirectory setTypeAndCreatorOf: %s type: 'TEXT' creator: 'ttxt'. "
                          "FileCases try: [HostDirectory setTypeAndCreatorOf: %s type: 'TXT' creator: 'ttxt']. "
                          "FileCases try: [HostDirectory setTypeAndCreatorOf: %s type: 'TEXT' creator: 3]}"
                          % ((self.name('t'),) * 4))
        self.assertEqual(got, "#(%s #failed HostDirectory #failed #failed)" % ('$\\' if WIN32 else '$/'))


def main():
    global EVAL, WIN32, MODULES, EXE
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--eval', required=True)
    parser.add_argument('--win32', action='store_true')
    parser.add_argument('--modules')
    parser.add_argument('--exe')
    args, rest = parser.parse_known_args()
    EVAL, WIN32, MODULES, EXE = args.eval, args.win32, args.modules, args.exe
    if not os.access(EVAL, os.X_OK):
        print('filesTest: no pemrax-eval at %s: skipped' % EVAL)
        return 77
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=1).result
    failed = len(result.failures) + len(result.errors)
    print('%d passed, %d failed' % (result.testsRun - failed - len(result.skipped), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
