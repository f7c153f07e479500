#!/usr/bin/env python3
"""Runs the process and module cases of cases.txt through pemrax-eval, one image per case, with
ProcessCases.st filed in and the probe modules on the library path.

A case line is `EXPRESSION ==> EXPECTED`, EXPECTED the printString of the value; # starts a
comment. The last line of the output is `N passed, N failed`; the exit status is 1 when a case
failed.

With --clock-before-wrap MS (headless runner only) each case starts its machine with the 29-bit
millisecond clock that many ms before it wraps to 0 when it reads the image (PEMRAX_CLOCK_START_MS).

usage: run.py --eval PATH --modules DIR [--cases FILE] [--clock-before-wrap MS] [--jobs N]
              [--timeout S] [--filter TEXT]"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SEPARATOR = ' ==> '


def read_cases(path):
    cases = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            expression, expected = line.rsplit(SEPARATOR, 1)
            cases.append((number, expression, expected))
    return cases


def run_case(args, case):
    number, expression, expected = case
    environment = dict(os.environ)
    environment['LD_LIBRARY_PATH'] = args.modules + os.pathsep + environment.get('LD_LIBRARY_PATH', '')
    # Pemrax.exe under Wine finds the probe DLLs through the system's library search.
    environment['WINEPATH'] = 'Z:' + os.path.abspath(args.modules).replace('/', '\\')
    if args.clock_before_wrap is not None:
        environment['PEMRAX_CLOCK_START_MS'] = str((1 << 29) - args.clock_before_wrap)
    command = [args.evaluator, os.path.join(HERE, 'ProcessCases.st'), expression]
    try:
        done = subprocess.run(command, capture_output=True, timeout=args.timeout, env=environment)
    except subprocess.TimeoutExpired:
        return case, 'timed out after %g s' % args.timeout
    output = done.stdout.decode('utf-8', 'replace').rstrip('\n')
    if done.returncode == 0 and output == expected:
        return case, None
    return case, 'status %d, output %r, stderr %r' % (done.returncode, output,
                                                      done.stderr.decode('utf-8', 'replace')[-300:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--eval', dest='evaluator', required=True)
    parser.add_argument('--modules', required=True, help='the directory of the probe modules')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 4)
    parser.add_argument('--timeout', type=float, default=60.0)
    parser.add_argument('--filter', default=None)
    parser.add_argument('--cases', default=os.path.join(HERE, 'cases.txt'))
    parser.add_argument('--clock-before-wrap', type=int, default=None)
    args = parser.parse_args()
    cases = read_cases(args.cases)
    if args.filter:
        cases = [c for c in cases if args.filter in c[1]]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for (number, expression, expected), problem in pool.map(lambda c: run_case(args, c), cases):
            if problem:
                failed += 1
                print('FAIL %s:%d: %s\n  expected %r\n  got      %s' % (os.path.basename(args.cases), number, expression,
                                                                 expected, problem))
    print('%d passed, %d failed' % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
