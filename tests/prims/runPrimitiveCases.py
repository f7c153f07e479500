#!/usr/bin/env python3
"""Runs the expressions of cases.txt through pemrax-eval with fixtures.st and checks each answer
(the printString of the value, or the error description) and exit status against the table."""
import concurrent.futures
import os
import subprocess
import sys


def run_case(evaluator, fixtures, case):
    expression, expected, status = case
    run = subprocess.run([evaluator, fixtures, expression], capture_output=True, text=True, timeout=120)
    answer = run.stdout.strip()
    if answer == expected and run.returncode == status:
        return None
    return (f"FAIL {expression!r}: got {answer!r} status {run.returncode}, "
            f"expected {expected!r} status {status}\n{run.stderr[-2000:]}")


def main():
    evaluator, here = sys.argv[1], os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.join(here, "fixtures.st")
    cases = []
    with open(os.path.join(here, "cases.txt")) as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                expression, expected, status = (part.strip() for part in line.rsplit("|", 2))
                cases.append((expression, expected, int(status)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        results = list(pool.map(lambda case: run_case(evaluator, fixtures, case), cases))
    failures = [r for r in results if r]
    for failure in failures:
        print(failure)
    print(f"{len(cases) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
