#!/usr/bin/env python3
"""The sandbox from the outside: images (made by mkimage from SecurityCases.st) switch permissions
off and then try what the sandbox must refuse, and this script, with Python's own view of the
disk, is the judge; natively on the headless host, and with --win32 through Pemrax.exe under Wine,
where the directories also come from the preferences file, the registry and the environment.

Under Wine each class runs on a prefix of its own (tests/win32/screens.py), since it writes the
sandbox's registry key; the Unix root is drive Z:.

usage: sandboxTest.py --tools DIR [--win32 --exe Pemrax.exe] [unittest args]
"""
import argparse
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'win32'))
FIXTURES = os.path.join(HERE, 'SecurityCases.st')
TOOLS = EXE = None
WIN32 = False
TIMEOUT = 180


def st(text):
    """A Smalltalk string literal."""
    return "'" + text.replace("'", "''") + "'"


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


class Case(unittest.TestCase):
    screen = None

    @classmethod
    def setUpClass(cls):
        if WIN32:
            from screens import Screen, tools_missing
            if tools_missing():
                raise unittest.SkipTest('missing: ' + ' '.join(tools_missing()))
            cls.screen = Screen()

    @classmethod
    def tearDownClass(cls):
        if cls.screen:
            cls.screen.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='pemrax-sandbox-', dir=os.environ.get('PEMRAX_TEST_TMP'))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def local(self, *parts):
        return os.path.join(self.dir, *parts)

    def vm_path(self, local):
        return windows_path(local) if WIN32 else local

    def name(self, *parts):
        return st(self.vm_path(self.local(*parts)))

    def wine(self, *arguments):
        """A Wine tool of the class's own prefix, run outside any directory that holds a copy."""
        done = subprocess.run([shutil.which('wine')] + list(arguments), env=dict(self.screen.env, LC_ALL='C.UTF-8'),
                              cwd='/', capture_output=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr.decode('utf-8', 'replace'))

    def image(self, expression):
        """An image in the scratch directory that evaluates the expression when it starts."""
        mkimage = os.path.join(TOOLS or '', 'mkimage')
        if not os.access(mkimage, os.X_OK):
            self.skipTest('no image builder in %s' % TOOLS)
        path = self.local('run', 'sandbox.image')
        os.makedirs(os.path.dirname(path), exist_ok=True)
        made = subprocess.run([mkimage, '-o', path, FIXTURES, '--eval', expression], capture_output=True,
                              timeout=TIMEOUT)
        self.assertEqual(made.returncode, 0, made.stdout.decode()[-500:] + made.stderr.decode()[-500:])
        return path

    def run_image(self, path, preferences=None, environment=None):
        """The image's output, run by pemrax-run natively, or by a copy of Pemrax.exe beside the
        given preferences file."""
        if not WIN32:
            command = [os.path.join(TOOLS, 'pemrax-run'), path]
            env = dict(os.environ, **(environment or {}))
        else:
            exe_dir = self.local('exe')
            os.makedirs(exe_dir, exist_ok=True)
            exe = os.path.join(exe_dir, 'Pemrax.exe')
            shutil.copyfile(EXE, exe)
            with open(os.path.join(exe_dir, 'Pemrax.ini'), 'wb') as f:
                f.write((preferences or '[Global]\r\n').encode('utf-8'))
            command = [shutil.which('wine'), exe, '-headless', windows_path(path)]
            env = dict(self.screen.env, **(environment or {}))
        with tempfile.TemporaryFile() as out:
            # Output through a file: Wine's helper processes would hold a pipe open.
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                  env=env, cwd=os.path.dirname(path), timeout=TIMEOUT)
            out.seek(0)
            text = out.read().decode('utf-8', 'replace').replace('\r\n', '\n')
        self.assertEqual(done.returncode, 0, text)
        return text.rstrip('\n')


class Switches(Case):
    """What the image switches off stays off, and what the core and the modules then refuse."""

    def test_with_image_writes_off_the_snapshot_and_a_new_image_name_are_refused(self):
        path = self.image("{SecurityCases canWriteImage. SecurityCases disableImageWrite. "
                          "SecurityCases canWriteImage. Smalltalk snapshotPrimitive. "
                          "SecurityCases imageName: 'other.image'. SecurityCases unloadModule: 'SecurityPlugin'. "
                          "SecurityCases canWriteImage. Smalltalk imageName}")
        with open(path, 'rb') as f:
            before = f.read()
        got = self.run_image(path)
        self.assertEqual(got, "#(true SecurityCases false nil #failed #failed false %s)" % st(self.vm_path(path)))
        with open(path, 'rb') as f:
            self.assertEqual(f.read(), before, 'the image was rewritten')
        self.assertEqual(sorted(os.listdir(os.path.dirname(path))), ['sandbox.image'])

    def test_with_file_access_off_nothing_outside_the_untrusted_directory_is_reached(self):
        with open(self.local('outside.txt'), 'wb') as f:
            f.write(b'OUT')
        path = self.image("| n | n := %s. {HostFile contentsOf: n. HostFile disableFileAccess. "
                          "SecurityCases try: [HostFile contentsOf: n]. HostFile hasFileAccess. "
                          "SecurityCases unloadModule: 'SecurityPlugin'. SecurityCases try: [HostFile contentsOf: n]}"
                          % self.name('outside.txt'))
        self.assertEqual(self.run_image(path), "#('OUT' HostFile #failed false #failed #failed)")


class Directories(Case):
    """The two directories as the primitives answer them, from each of their sources in turn."""

    def directories(self, preferences=None, environment=None):
        path = self.image("{SecurityCases secureDirectory. SecurityCases untrustedDirectory}")
        return self.run_image(path, preferences, environment), self.vm_path(os.path.dirname(path))

    def test_the_defaults(self):
        got, image_dir = self.directories()
        user = pwd.getpwuid(os.getuid()).pw_name
        sep = '\\' if WIN32 else '/'
        untrusted = 'C:\\My Pemrax\\%s\\' % user if WIN32 else 'C:\\My Pemrax\\%USERNAME%\\'
        self.assertEqual(got, '#(%s %s)' % (st(image_dir + sep + user), st(untrusted)))

    def test_sources_in_order(self):
        if not WIN32:
            self.skipTest('the preferences file and the registry are the Windows host\'s')
        ini = '[Global]\r\n[Security]\r\nSecureDirectory=C:\\ini\\s\r\nUserDirectory=C:\\ini\\u\r\n'
        self.assertEqual(self.directories(ini)[0], "#('C:\\ini\\s' 'C:\\ini\\u\\')")
        key = 'HKCU\\SOFTWARE\\Pemrax'
        self.wine('reg', 'add', key, '/v', 'UserDirectory', '/d', 'Z:\\tmp\\s\u00e9', '/f')
        try:
            self.assertEqual(self.directories(ini)[0], "#('C:\\ini\\s' 'Z:\\tmp\\s\u00e9\\')")
            self.wine('reg', 'add', key, '/v', 'SecureDirectory', '/d', 'D:\\reg\\', '/f')
            self.wine('reg', 'add', key, '/v', 'UserDirectory', '/t', 'REG_EXPAND_SZ', '/d',
                      'C:\\%PEMRAX_SANDBOX_TEST%\\x', '/f')
            got = self.directories(ini, {'PEMRAX_SANDBOX_TEST': 'gr\u00fc\u00dfe'})[0]
            self.assertEqual(got, "#('D:\\reg\\' 'C:\\gr\u00fc\u00dfe\\x\\')")
        finally:
            self.wine('reg', 'delete', key, '/f')

    def test_a_non_ascii_user_name(self):
        if not WIN32:
            self.skipTest('the headless host takes the user of the process')
        got, image_dir = self.directories(environment={'USER': 'jos\u00e9', 'LOGNAME': 'jos\u00e9'})
        self.assertTrue(got.startswith('#(%s ' % st(image_dir + '\\jos\u00e9')), got)


class Escapes(Case):
    """File access off, the untrusted directory set by the preferences file: every way out of it
    fails and leaves the disk as it was; names inside still work."""

    maxDiff = None

    def setUp(self):
        super().setUp()
        if not WIN32:
            self.skipTest('the untrusted directory is a Windows path')
        self.U = self.local('Untrusted Files')
        os.makedirs(os.path.join(self.U, 'sub'))
        os.makedirs(self.local('outsidedir'))
        for name, data in (('outside.txt', b'OUT'), (os.path.join('Untrusted Files', 'inside.txt'), b'IN')):
            with open(self.local(name), 'wb') as f:
                f.write(data)
        os.symlink(self.local('outside.txt'), os.path.join(self.U, 'planted'))

    def short_name(self, directory):
        """Wine's 8.3 spelling of a directory (ending in a backslash)."""
        done = subprocess.run(['winepath', '-s', directory], env=self.screen.env, cwd='/', capture_output=True,
                              timeout=TIMEOUT)
        short = done.stdout.decode().strip()
        self.assertTrue(short and '~' in short, short)
        return short if short.endswith('\\') else short + '\\'

    def disk(self):
        """Every path under the scratch directory except the running image's, with its bytes."""
        seen = {}
        for top, dirs, files in os.walk(self.dir):
            if os.path.relpath(top, self.dir).split(os.sep)[0] in ('run', 'exe'):
                continue
            for d in dirs:
                if top == self.dir and d in ('run', 'exe'):
                    continue
                seen[os.path.relpath(os.path.join(top, d), self.dir)] = 'dir'
            for f in files:
                p = os.path.join(top, f)
                if os.path.islink(p):
                    seen[os.path.relpath(p, self.dir)] = 'link'
                    continue
                with open(p, 'rb') as contents:
                    seen[os.path.relpath(p, self.dir)] = contents.read()
        return seen

    def test_every_escape_fails(self):
        D = windows_path(self.U) + '\\'
        parent = windows_path(self.dir) + '\\'
        drive_relative = 'Z:..\\outside.txt'  # from the current directory of drive Z:, the image's
        short_inside = self.short_name(D) + 'inside.txt'  # Wine makes 8.3 names (UNTR~3C0)
        short_outside = self.short_name(parent) + 'outside.txt'
        reads = [D + '..\\outside.txt', D[:-1] + '/../outside.txt', D + 'sub\\..\\..\\outside.txt',
                 D + 'sub/../../outside.txt', drive_relative, '\\\\?\\' + parent + 'outside.txt',
                 '\\\\?\\' + D + 'inside.txt', '\\\\.\\' + parent + 'outside.txt',
                 '\\\\localhost\\Z$' + parent[2:] + 'outside.txt', short_inside, short_outside, D + 'NUL', D + 'nul.txt',
                 D + 'Nul .log', D + 'CON', D + 'conin$']
        actions = ["SecurityCases try: [HostFile contentsOf: %s]" % st(n) for n in reads]
        actions += [
            "SecurityCases try: [HostFile write: 'x' to: %s]" % st(D + '..\\created.txt'),
            "SecurityCases try: [HostFile write: 'x' to: %s]" % st(D + 'sub\\NUL'),
            "SecurityCases try: [HostFile rename: %s to: %s]" % (st(parent + 'outside.txt'), st(D + 'moved-in')),
            "SecurityCases try: [HostFile rename: %s to: %s]" % (st(D + 'inside.txt'), st(parent + 'moved-out')),
            "SecurityCases try: [HostFile deleteFileNamed: %s]" % st(parent + 'outside.txt'),
            "SecurityCases try: [HostDirectory create: %s]" % st(parent + 'newdir'),
            "SecurityCases try: [HostDirectory delete: %s]" % st(parent + 'outsidedir'),
            "SecurityCases try: [HostDirectory create: %s]" % st(D + '..\\newdir2'),
            "HostDirectory namesIn: %s" % st(parent),
            "HostDirectory namesIn: %s" % st(D + '..'),
            "HostDirectory lookup: '' at: 1",
        ]
        expected = ['#failed'] * (len(reads) + 8) + ['#()', '#()', 'nil']
        # inside, all still works; a link the owner planted is followed
        actions += [
            "HostFile contentsOf: %s" % st(D + 'inside.txt'),
            "HostFile write: 'made' to: %s" % st(D + 'made.txt'),
            "HostFile rename: %s to: %s" % (st(D + 'made.txt'), st(D + 'sub\\moved.txt')),
            "HostDirectory create: %s" % st(D + 'newsub'),
            "HostDirectory namesIn: %s" % st(D[:-1]),
            "HostFile contentsOf: %s" % st(D + 'sub\\moved.txt'),
            "HostFile deleteFileNamed: %s" % st(D + 'sub\\moved.txt'),
            "HostFile contentsOf: %s" % st(D + 'planted'),
        ]
        expected += ["'IN'", 'HostFile', 'HostFile', 'HostDirectory', "#('inside.txt' 'newsub' 'planted' 'sub')",
                     "'made'", 'HostFile', "'OUT'"]
        before = self.disk()
        ini = '[Global]\r\n[Security]\r\nUserDirectory=%s\r\n' % D[:-1]
        path = self.image("HostFile disableFileAccess. {%s}" % '. '.join(actions))
        got = self.run_image(path, ini)
        self.assertEqual(got, '#(%s)' % ' '.join(expected))
        after = self.disk()
        before[os.path.join('Untrusted Files', 'newsub')] = 'dir'
        self.assertEqual(after, before)


def main():
    global TOOLS, EXE, WIN32
    parser = argparse.ArgumentParser()
    parser.add_argument('--tools', required=True)
    parser.add_argument('--win32', action='store_true')
    parser.add_argument('--exe')
    args, rest = parser.parse_known_args()
    TOOLS, WIN32, EXE = args.tools, args.win32, args.exe
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    main()
