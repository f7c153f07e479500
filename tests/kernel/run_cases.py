#!/usr/bin/env python3
"""Runs the kernel cases through pemrax-eval, one image per case, several at a time.

A case line is `EXPRESSION ==> EXPECTED`: EXPECTED is the printString of the value (exit status
0), or !DESCRIPTION for an error (the description, exit status 1), or !!MESSAGE for a fatal error
of the machine (the message as the first line of output, then perhaps the Smalltalk stack, and a
failure status other than 1, never a signal). Blank lines and lines starting
with "# " are comments. A line starting with "? " is a case that waits for something the machine or
the image builder does not do yet: while it fails it counts as skipped, once it passes the runner
says so (drop the mark then). The last line of the output is `N passed, N failed, N skipped`; the exit status is
1 when a case failed.

usage: run_cases.py [--eval PATH] [--jobs N] [--timeout S] [--filter TEXT] [--memory MB] [FILE ...]
(default files: cases.txt and numeric-cases.txt next to this script). Every image also files in
fixtures.st, the methods some cases call. --memory caps each image's heap (pemrax-eval --memory),
for cases that exhaust it."""
import argparse
import concurrent.futures
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SEPARATOR = ' ==> '


def read_cases(path):
    cases = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip() or line == '#' or line.startswith('# '):
                continue  # "#abc" or "#(1 2)" starts a case, "# " a comment
            pending = line.startswith('? ')
            if pending:
                line = line[2:]
            if SEPARATOR not in line:
                raise SystemExit('%s:%d: no "%s" in the case' % (path, number, SEPARATOR.strip()))
            expression, expected = line.rsplit(SEPARATOR, 1)
            cases.append(('%s:%d' % (os.path.relpath(path, ROOT), number), expression, expected, pending))
    return cases


def default_eval():
    for build in ('native-release', 'native'):
        path = os.path.join(ROOT, 'build', build, 'bin', 'pemrax-eval')
        if os.access(path, os.X_OK):
            return path
    raise SystemExit('run_cases.py: no pemrax-eval built; pass --eval PATH')


FIXTURES = os.path.join(HERE, 'fixtures.st')


def run_case(evaluator, timeout, memory, case):
    where, expression, expected, pending = case
    options = ['--memory', str(memory)] if memory else []
    try:
        done = subprocess.run([evaluator] + options + [FIXTURES, expression], capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return case, False, 'timed out after %g s' % timeout
    output = done.stdout.decode('utf-8', 'replace')
    if output.endswith('\n'):
        output = output[:-1]
    if expected.startswith('!!'):
        lines = output.strip().splitlines()
        ok = done.returncode > 1 and bool(lines) and lines[0] == expected[2:]
    elif expected.startswith('!'):
        ok = done.returncode == 1 and output == expected[1:]
    else:
        ok = done.returncode == 0 and output == expected
    if ok:
        return case, True, ''
    got = 'status %d, output %r' % (done.returncode, output)
    errors = done.stderr.decode('utf-8', 'replace').strip()
    if errors:
        got += ', stderr %r' % errors[-300:]
    return case, False, got


def main():
    parser = argparse.ArgumentParser(description='Run the kernel cases through pemrax-eval.')
    parser.add_argument('--eval', dest='evaluator', default=None, help='the pemrax-eval to use')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 4)
    parser.add_argument('--timeout', type=float, default=30.0, help='seconds per case')
    parser.add_argument('--filter', default=None, help='run only the cases whose expression contains this')
    parser.add_argument('--memory', type=int, default=0, help='cap the heap at this many megabytes')
    parser.add_argument('files', nargs='*')
    args = parser.parse_args()
    evaluator = args.evaluator or default_eval()
    files = args.files or [os.path.join(HERE, 'cases.txt'), os.path.join(HERE, 'numeric-cases.txt')]
    cases = [c for f in files for c in read_cases(f)]
    if args.filter:
        cases = [c for c in cases if args.filter in c[1]]
    failures, skipped, ready = [], [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for case, ok, got in pool.map(lambda c: run_case(evaluator, args.timeout, args.memory, c), cases):
            pending = case[3]
            if ok and pending:
                ready.append(case)
            elif not ok and pending:
                skipped.append(case)
            elif not ok:
                failures.append((case, got))
    for (where, expression, expected, _), got in failures:
        print('FAIL %s: %s\n  expected %r\n  got      %s' % (where, expression, expected, got))
    for where, expression, _, _ in ready:
        print('NOW PASSES %s: %s (drop its "? " mark)' % (where, expression))
    if skipped:
        print('skipped %d cases that wait for the machine or the builder: %s' % (len(skipped), ' '.join(c[0] for c in skipped)))
    print('%d passed, %d failed, %d skipped' % (len(cases) - len(failures) - len(skipped), len(failures),
                                                len(skipped)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
