#!/usr/bin/env python3
"""Smalltalk snapshot: true andQuit: true writes the image and quits; the saved image resumes in
the middle of that expression, where the snapshot answers true.

usage: snapshot_test.py MKIMAGE PEMRAX_RUN KERNEL_DIR WORK_DIR"""
import os
import subprocess
import sys

SOURCE = """| resumed |
resumed := Smalltalk snapshot: true andQuit: true.
Smalltalk toolResult: 'resumed: ' , resumed printString code: 0!
"""


def main():
    mkimage, run, kernel, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, 'snapshot.st')
    image = os.path.join(work, 'snapshot.image')
    with open(source, 'w') as f:
        f.write(SOURCE)
    subprocess.run([mkimage, '-o', image, '--kernel', kernel, source], check=True)
    results = []
    for _ in range(3):
        done = subprocess.run([run, image], capture_output=True, timeout=60)
        results.append((done.returncode, done.stdout.decode().strip()))
    expected = [(0, ''), (0, 'resumed: true'), (0, 'resumed: true')]
    ok = results == expected
    print('first run writes and quits, later runs resume: %s' % ('ok' if ok else 'FAILED %r' % results))
    print('%d passed, %d failed' % ((1, 0) if ok else (0, 1)))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
