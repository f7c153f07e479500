#!/usr/bin/env python3
"""Snapshots that cannot be written as asked: a file-size limit (the write fails, the process is
not killed by SIGXFSZ), a read-only image (not replaced), an image reached through a symbolic
link (the file it names is replaced, the link stays, the mode is kept). In every case the
primitive answers nil or false as it should and no "<image>.tmp" is left behind.

usage: snapshotFaults.py MKIMAGE PEMRAX-RUN WORKDIR"""
import os
import resource
import shutil
import stat
import subprocess
import sys

EXPRESSION = "Smalltalk snapshotPrimitive printString"


def run(runner, path, limit=None):
    def limited():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    p = subprocess.run([runner, path], capture_output=True, timeout=120, stdin=subprocess.DEVNULL,
                       preexec_fn=limited)
    return p.returncode, p.stdout.decode('utf-8', 'replace').strip()


def main():
    mkimage, runner, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    good = os.path.join(work, 'good.image')
    subprocess.run([mkimage, '-o', good, '--eval', EXPRESSION], check=True, capture_output=True)
    original = open(good, 'rb').read()
    failures = []

    def check(what, condition, detail=''):
        if not condition:
            failures.append('%s %s' % (what, detail))

    def fresh(name, mode=0o644):
        path = os.path.join(work, name)
        with open(path, 'wb') as f:
            f.write(original)
        os.chmod(path, mode)
        return path

    # A file-size limit below the image's size: the write fails and the image stays as it was.
    path = fresh('limited.image')
    status, out = run(runner, path, limit=len(original) // 2)
    check('size limit: status', status == 0, (status, out))
    check('size limit: answer', out == "'nil'", out)
    check('size limit: image intact', open(path, 'rb').read() == original)
    check('size limit: no temporary', not os.path.exists(path + '.tmp'))

    # A read-only image is not replaced.
    path = fresh('readonly.image', 0o444)
    status, out = run(runner, path)
    check('read-only: answer', (status, out) == (0, "'nil'"), (status, out))
    check('read-only: image intact', open(path, 'rb').read() == original)
    check('read-only: mode kept', stat.S_IMODE(os.stat(path).st_mode) == 0o444)
    check('read-only: no temporary', not os.path.exists(path + '.tmp'))

    # Through a link into another directory: the target is replaced, the link stays a link.
    os.makedirs(os.path.join(work, 'real'))
    target = fresh(os.path.join('real', 'target.image'), 0o640)
    link = os.path.join(work, 'link.image')
    os.symlink(target, link)
    status, out = run(runner, link)
    check('link: answer', (status, out) == (0, "'false'"), (status, out))
    check('link: still a link', os.path.islink(link))
    check('link: target rewritten', open(target, 'rb').read() != original)
    check('link: target mode kept', stat.S_IMODE(os.stat(target).st_mode) == 0o640)
    check('link: no temporary', not os.path.exists(link + '.tmp') and not os.path.exists(target + '.tmp'))
    status, out = run(runner, link)  # the saved image resumes with true
    check('link: resumes', (status, out) == (0, "'true'"), (status, out))

    for f in failures:
        print('FAILED:', f)
    print('%d snapshot faults failed' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
