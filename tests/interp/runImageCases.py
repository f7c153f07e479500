#!/usr/bin/env python3
"""Runs the expressions of imageCases.txt through pemrax-eval with fixtures.st, once as built, once
with the method cache emptied before every send (PEMRAX_FLUSH_CACHE_EVERY_SEND=1) and once with a
collection at every allocation (PEMRAX_GC_STRESS=50, a full one every 50th, the heap checked after
each), and checks each answer and exit status against the table. The switches are honoured by
the native test build; elsewhere the three runs are the same."""
import concurrent.futures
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
    modes = {"plain": {}, "cache flushed every send": {"PEMRAX_FLUSH_CACHE_EVERY_SEND": "1"},
             "collecting at every allocation": {"PEMRAX_GC_STRESS": "50"}}

    def run_one(mode, switches, expression, expected, status):
        run = subprocess.run([evaluator, fixtures, expression], capture_output=True, text=True,
                             env=dict(os.environ, **switches), timeout=600)
        answer = run.stdout.strip()
        if answer != expected or run.returncode != status:
            return (f"FAIL ({mode}) {expression!r}: got {answer!r} status {run.returncode}, "
                    f"expected {expected!r} status {status}\n{run.stderr}")
        return None

    # Each case is its own process, so they run side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        runs = [pool.submit(run_one, mode, switches, *case)
                for mode, switches in modes.items() for case in cases]
        reports = [r.result() for r in runs]
    failures = 0
    for report in reports:
        if report:
            failures += 1
            print(report)
    total = len(modes) * len(cases)
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
