#!/usr/bin/env python3
"""Runs the rows gen_cases.py writes through pemrax-eval with LargeIntCases.st, a batch per image,
several at a time; every batch must answer 'ok N'. The last line is `N rows passed, N batches
failed`; the exit status is 1 when a batch failed.

usage: run_cases.py --eval PATH [--jobs N] [--timeout S] [--seed N]"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run_batch(args, path):
    with open(path) as f:
        expression = f.read().strip()
    try:
        done = subprocess.run([args.evaluator, os.path.join(HERE, 'LargeIntCases.st'), expression],
                              capture_output=True, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        return path, None, 'timed out after %g s' % args.timeout
    out = done.stdout.decode('utf-8', 'replace').strip()
    if done.returncode == 0 and out.startswith("'ok "):
        return path, int(out[4:-1]), None
    return path, None, 'status %d: %s %s' % (done.returncode, out[:2000], done.stderr.decode('utf-8', 'replace')[-500:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--eval', dest='evaluator', required=True)
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 4)
    parser.add_argument('--timeout', type=float, default=600)
    parser.add_argument('--seed', type=int, default=5101)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([sys.executable, os.path.join(HERE, 'gen_cases.py'), '--seed', str(args.seed), work],
                       check=True, stdout=subprocess.DEVNULL)
        batches = sorted(os.path.join(work, name) for name in os.listdir(work))
        passed, failed = 0, 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for path, count, problem in pool.map(lambda p: run_batch(args, p), batches):
                if problem:
                    failed += 1
                    print('FAIL %s: %s' % (os.path.basename(path), problem))
                else:
                    passed += count
    print('%d rows passed, %d batches failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
