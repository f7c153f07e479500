#!/usr/bin/env python3
"""The image's local seconds since 1901 (Time totalSeconds, primitive 137) against Python's clock:
the local wall time from time.localtime, counted from 1 January 1901. They must agree within 2 s
(the machine's start and the image's build lie between the two readings).

usage: clock_peer.py EVALUATOR   (pemrax-eval, or tests/win32/pemrax-eval-win32.sh)"""
import calendar
import subprocess
import sys
import time

SECONDS_1901_TO_1970 = 2177452800  # 25202 days: 69 years, 17 of them leap years


def python_seconds_since_1901():
    return calendar.timegm(time.localtime()) + SECONDS_1901_TO_1970


def main():
    evaluator = sys.argv[1]
    before = python_seconds_since_1901()
    done = subprocess.run([evaluator, 'Time totalSeconds'], capture_output=True, timeout=300)
    after = python_seconds_since_1901()
    output = done.stdout.decode('utf-8', 'replace').strip()
    if done.returncode != 0 or not output.isdigit():
        print('clock_peer: status %d, output %r, stderr %r' % (done.returncode, output, done.stderr[-300:]))
        return 1
    image = int(output)
    print('image %d, Python %d..%d' % (image, before, after))
    if not before - 2 <= image <= after + 2:
        print('clock_peer: the image is %d s off' % (image - before if image < before else image - after))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
