#!/usr/bin/env python3
"""Runs the expressions of imageCases.txt through pemrax-eval with fixtures.st, once as built, once
with the method cache emptied before every send (PEMRAX_FLUSH_CACHE_EVERY_SEND=1) and once with a
collection at every allocation (PEMRAX_GC_STRESS=50, a full one every 50th, the heap checked after
each), and checks each answer and exit status against the table. The switches are honoured by
the native test build; elsewhere the three runs are the same."""
import os
import subprocess
import sys

def main():
    evaluator, here = sys.argv[1], os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.join(here, "fixtures.st")
    cases = []
    with open(os.path.join(here, "imageCases.txt")) as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                expression, expected, status = (part.strip() for part in line.rsplit("|", 2))
                cases.append((expression, expected, int(status)))
    failures = 0
    modes = {"plain": {}, "cache flushed every send": {"PEMRAX_FLUSH_CACHE_EVERY_SEND": "1"},
             "collecting at every allocation": {"PEMRAX_GC_STRESS": "50"}}
    for mode, switches in modes.items():
        environment = dict(os.environ, **switches)
        for expression, expected, status in cases:
            run = subprocess.run([evaluator, fixtures, expression], capture_output=True, text=True,
                                 env=environment, timeout=120)
            answer = run.stdout.strip()
            if answer != expected or run.returncode != status:
                failures += 1
                print(f"FAIL ({mode}) {expression!r}: got {answer!r} status {run.returncode}, "
                      f"expected {expected!r} status {status}\n{run.stderr}")
    total = len(modes) * len(cases)
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
