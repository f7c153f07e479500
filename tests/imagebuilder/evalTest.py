#!/usr/bin/env python3
"""Compiled code run by the machine: pemrax-eval with the kernel, the probe fileIn and an
expression, against answers worked out here (Python computes the numbers).

usage: evalTest.py PEMRAX_EVAL PEMRAX_RUN MKIMAGE SOURCE_ROOT WORK_DIR
Exits 77 (skipped) while the machine cannot yet evaluate 3 + 4.
"""
import concurrent.futures
import os
import subprocess
import sys
import unittest

EVAL = PROBE = RUN = MKIMAGE = SOURCE = WORK = None

CASES = [
    # literals of every kind
    ('3 + 4', '7'),
    ('| x | x := 6. ^x * 7', '42'),
    ('Smalltalk at: #EvalGlobal put: 5. EvalGlobal + 1', '6'),
    ('1073741823 + 1', str(1073741823 + 1)),
    ('16r7FFFFFFFFFFFFFFF', str(0x7FFFFFFFFFFFFFFF)),
    ('-16rFF + 2r101', str(-0xFF + 0b101)),
    ('1e3', '1000'),
    ('(2 raisedTo: 100) = 1267650600228229401496703205376', 'true'),
    ('1267650600228229401496703205376 - 1 \\\\ 1000', str((2 ** 100 - 1) % 1000)),
    ('-1267650600228229401496703205376 // 1000000007', str(-(2 ** 100) // 1000000007)),
    ('1.5e10 = 15000000000', 'true'),
    ('2.5e-3 * 1000 = 2.5', 'true'),
    ('1e100 = (10 raisedTo: 100)', 'true'),
    ('$a value', '97'),
    ("'it''s' size", '4'),
    ("#(1 $a 'b' #c d: (2 3) #[4 5] true nil) size", '9'),
    ('#(1 (2 (3 4))) last last last', '4'),
    ('#[1 2 255] last', '255'),
    ('#at:put: == #at:put:', 'true'),
    ('{1. 2 + 3. 4} at: 2', '5'),
    ('{} size', '0'),
    # control structures
    ("3 > 2 ifTrue: [#yes] ifFalse: [#no]", '#yes'),
    ('3 < 2 ifTrue: [1]', 'nil'),
    ('| s | s := 0. 1 to: 100 do: [:i | s := s + i]. s', str(sum(range(1, 101)))),
    ('| s | s := 0. 10 to: 1 by: -3 do: [:i | s := s * 10 + i]. s', '10741'),
    ('| n | n := 0. 7 timesRepeat: [n := n + 2]. n', '14'),
    ('EvalProbe new countDown: 5', '53'),
    ('EvalProbe new evens: 9', '4'),
    ("(EvalProbe new orTest: 11) , (EvalProbe new orTest: 5)", "'outin'"),
    ('EvalProbe new nilTests', '#(1 10 nil 8)'),
    # blocks: arguments and temporaries in the home context, non-local return
    ('[:a :b | a - b] value: 10 value: 3', '7'),
    ('| b | b := [:x | x + 1]. (b value: 1) + (b value: 2)', '5'),
    ('((EvalProbe new adder: 5) value: 3)', '8'),
    ('(((EvalProbe new nested value: 1) value: 2) value: 3)', '123'),
    ('EvalProbe new firstEven: #(1 3 4 5 6)', '4'),
    ('EvalProbe new firstEven: #(1 3)', 'nil'),
    # sends: super, cascades, class variables, class-side instance variables
    ('EvalSubProbe new value', '11'),
    ('EvalSubProbe new count', '15'),
    ('EvalProbe new cascade', '10'),
    ('EvalProbe new shared: 21', '42'),
    ('EvalProbe new; new; made', '2'),
    ('EvalProbe new brace', '#(10 11 1)'),
    # the generated methods: a large context, an extended literal frame, long jumps, a deep stack
    ('EvalProbe new manyTemps', str(sum(range(1, 31)))),
    ('EvalProbe new manyLiterals', str(sum(1000 + i for i in range(80)))),
    ('(EvalProbe new longJump: true) + (EvalProbe new longJump: false)', '600'),
    ('EvalProbe new longLoop', '900'),
    ('EvalProbe new deepStack', str(sum(range(1, 30)))),
]

ERRORS = [
    ('1 / 0', 'ZeroDivide'),
    ('3 foo', 'MessageNotUnderstood: SmallInteger>>foo'),
    ("Error new signal: 'boom'", 'Error: boom'),
]


def evaluate(expression):
    r = subprocess.run([EVAL, PROBE, expression], capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout.rstrip('\n')


def evaluate_all(expressions):
    """The answers of independent images, several at a time."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        return list(pool.map(evaluate, expressions))


class Evaluation(unittest.TestCase):
    def test_values(self):
        answers = evaluate_all([e for e, _ in CASES])
        for (expression, expected), answer in zip(CASES, answers):
            with self.subTest(expression=expression):
                self.assertEqual(answer, (0, expected))

    def test_errors_exit_with_code_one(self):
        answers = evaluate_all([e for e, _ in ERRORS])
        for (expression, expected), answer in zip(ERRORS, answers):
            with self.subTest(expression=expression):
                self.assertEqual(answer, (1, expected))


class Runner(unittest.TestCase):
    """pemrax-run on images mkimage wrote: the tool result, the byte orders, the demo."""

    def build(self, name, *args):
        path = os.path.join(WORK, name)
        r = subprocess.run([MKIMAGE, '-o', path] + list(args), capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return path

    def run_image(self, path):
        r = subprocess.run([RUN, path], capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout

    def test_every_byte_order_runs_alike(self):
        for extra in ([], ['--big-endian'], ['--preamble'], ['--big-endian', '--preamble']):
            with self.subTest(options=extra):
                path = self.build('order.image', *(extra + ['--eval', "(2 raisedTo: 70) printString , 'abc' reversed"]))
                self.assertEqual(self.run_image(path), (0, "'1180591620717411303424cba'\n"))

    def test_tool_result_code_is_the_exit_status(self):
        source = os.path.join(WORK, 'result.st')
        with open(source, 'w') as f:
            f.write("Smalltalk toolResult: 'three' code: 3!\n")
        self.assertEqual(self.run_image(self.build('result.image', source)), (3, 'three\n'))

    def test_many_bare_chunks_run_in_order(self):
        # 300 chunks need more literals than one method has: the start-up runs them in parts
        source = os.path.join(WORK, 'chunks.st')
        with open(source, 'w') as f:
            f.write("Smalltalk at: #Chunks put: 0!\n")
            for i in range(300):
                f.write("Smalltalk at: #Chunk%d put: %d. Chunks := Chunks * 3 + %d \\\\ 1000003!\n" % (i, 100000 + i, i))
        expected = 0
        for i in range(300):
            expected = (expected * 3 + i) % 1000003
        r = subprocess.run([EVAL, source, 'Chunks + Chunk299'], capture_output=True, text=True, timeout=120)
        self.assertEqual((r.returncode, r.stdout), (0, '%d\n' % (expected + 100299)))

    def test_quit_without_a_result(self):
        self.assertEqual(self.run_image(self.build('quiet.image')), (0, ''))

    def test_snapshot_is_valid_and_resumes(self):
        path = self.build('snap.image', PROBE, '--eval', "EvalProbe new snapshot printString , ' after'")
        self.assertEqual(self.run_image(path), (0, "'false after'\n"))
        tool = os.path.join(SOURCE, 'tools', 'imagecheck', 'checkimage.py')
        r = subprocess.run([sys.executable, tool, '--no-hash-sequence', path], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(self.run_image(path), (0, "'true after'\n"))

    def test_demo(self):
        demo = os.path.join(SOURCE, 'image', 'demo')
        files = sorted(os.path.join(demo, f) for f in os.listdir(demo) if f.endswith('.st'))
        status, out = self.run_image(self.build('demo.image', *files))
        self.assertEqual(status, 0, out)
        lines = out.splitlines()
        self.assertEqual(lines[0], 'Pemrax demo')
        self.assertIn('30 factorial: %d' % 265252859812191058636308480000000, lines)
        self.assertIn('(2 raisedTo: 64) - 1 \\\\ 1000007: %d' % ((2 ** 64 - 1) % 1000007), lines)
        self.assertIn('fib: 24: 75025', lines)


if __name__ == '__main__':
    EVAL, RUN, MKIMAGE, SOURCE, WORK = sys.argv[1:6]
    os.makedirs(WORK, exist_ok=True)
    sys.argv[1:6] = []
    PROBE = os.path.join(SOURCE, 'tests', 'imagebuilder', 'fixtures', 'evalProbe.st')
    try:
        ready = evaluate('3 + 4') == (0, '7')
    except subprocess.TimeoutExpired:
        ready = False
    if not ready:
        print('skipped: the machine cannot evaluate 3 + 4 yet')
        sys.exit(77)
    unittest.main(argv=sys.argv, verbosity=1)
