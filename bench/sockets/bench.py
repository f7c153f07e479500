#!/usr/bin/env python3
"""The socket benchmark's measurements (bench/sockets/run.sh prepares the programs and Wine).

Throughput: 256 MB each way over loopback (64 KB sends), Pemrax beside a plain C loop and socat
to socat; latency: 1-byte round trips through a socat echo (PIPE), beside Python's; connects per
second to a Python listener. Pemrax runs natively (pemrax-run) and as Pemrax.exe under Wine, the C
loop natively and on Winsock under Wine. Every count is checked by the Python peer or against what
was asked. One run each (the figures wander by some 10% on a busy machine)."""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

LOOPBACK = '127.0.0.1'
MEGABYTES = 256
ROUND_TRIPS = 2000
CONNECTS = 500


def free_port():
    """A port the system just handed out (for socat, which cannot report an ephemeral one)."""
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=10.0):
    """Until something listens on the port (probed with a connection it then sees closed)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection((LOOPBACK, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise SystemExit('bench/sockets: nothing listens on %d' % port)


class Runner:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix='pemrax-socketbench-')

    def image(self, expression):
        path = os.path.join(self.work, 'bench.image')
        subprocess.run([os.path.join(self.args.release, 'mkimage'), '-o', path, '--eval', expression,
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), 'sockets.st')],
                       check=True, stdout=subprocess.DEVNULL)
        return path

    def run(self, command, wine=False):
        """The program's own ms and result, and the wall-clock ms."""
        if wine:
            command = ['wine'] + command
        out_path = os.path.join(self.work, 'out')
        started = time.time()
        with open(out_path, 'wb') as out:  # a file: Wine's helpers would hold a pipe open
            subprocess.run(command, stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=600)
        wall = (time.time() - started) * 1000
        text = open(out_path, 'rb').read().decode('utf-8', 'replace')
        found = re.search(r'ms=(\d+) result=(\d+)', text)
        if not found:
            return None, None, wall
        return int(found.group(1)), int(found.group(2)), wall

    def contestants(self, expression, netloop_arguments):
        """(name, command, under wine) of the four programs for one measurement."""
        image = self.image(expression)
        windows_image = 'Z:' + image.replace('/', '\\')
        rows = [('pemrax-run', [os.path.join(self.args.release, 'pemrax-run'), image], False),
                ('C loop', [self.args.netloop] + netloop_arguments, False)]
        if self.args.exe:
            rows += [('Pemrax.exe (Wine)', [self.args.exe, '-headless', windows_image], True),
                     ('C Winsock loop (Wine)', [self.args.netloop_exe] + netloop_arguments, True)]
        return rows


def serve(listener, handler):
    def loop():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            with connection:
                handler(connection)
    threading.Thread(target=loop, daemon=True).start()


def throughput(runner, rows_out):
    size = MEGABYTES << 20
    # Sending: the peer counts what arrives.
    sink = socket.socket()
    sink.bind((LOOPBACK, 0))
    sink.listen(4)
    counted = []

    def count(connection):
        buffer = bytearray(1 << 20)
        total = 0
        while True:
            n = connection.recv_into(buffer)
            if n == 0:
                break
            total += n
        counted.append(total)
    serve(sink, count)
    port = sink.getsockname()[1]
    for name, command, wine in runner.contestants('SocketBench send: %d to: %d' % (MEGABYTES, port),
                                                  ['send', str(port), str(MEGABYTES)]):
        counted.clear()
        ms, result, wall = runner.run(command, wine)
        for _ in range(100):
            if counted:
                break
            time.sleep(0.05)
        ok = ms is not None and counted == [size]
        rows_out.append(('send 256 MB', name, ms, MEGABYTES * 1000.0 / ms if ok and ms else None, 'MB/s', ok))
    sink.close()
    # Receiving: the peer sends it all and closes; the program counts.
    source = socket.socket()
    source.bind((LOOPBACK, 0))
    source.listen(4)
    chunk = bytes(1 << 20)

    def pour(connection):
        for _ in range(MEGABYTES):
            connection.sendall(chunk)
    serve(source, pour)
    port = source.getsockname()[1]
    for name, command, wine in runner.contestants('SocketBench receiveFrom: %d' % port, ['recv', str(port)]):
        ms, result, wall = runner.run(command, wine)
        ok = result == size
        rows_out.append(('receive 256 MB', name, ms, MEGABYTES * 1000.0 / ms if ok and ms else None, 'MB/s', ok))
    source.close()
    # socat to socat, the same bytes one way.
    port = free_port()
    listener = subprocess.Popen(['socat', '-u', '-b', '65536', 'TCP-LISTEN:%d,bind=%s,reuseaddr' % (port, LOOPBACK),
                                 'OPEN:/dev/null'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    started = time.time()
    sender = subprocess.run('head -c %d /dev/zero | socat -u -b 65536 STDIN TCP:%s:%d' % (size, LOOPBACK, port),
                            shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    listener.wait(60)
    ms = (time.time() - started) * 1000
    ok = sender.returncode == 0 and listener.returncode == 0
    rows_out.append(('send 256 MB', 'socat to socat', int(ms), MEGABYTES * 1000.0 / ms if ok else None, 'MB/s', ok))


def round_trips(runner, rows_out):
    port = free_port()
    echo = subprocess.Popen(['socat', 'TCP-LISTEN:%d,bind=%s,reuseaddr,fork' % (port, LOOPBACK), 'PIPE'],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port)
        for name, command, wine in runner.contestants('SocketBench roundTrips: %d port: %d' % (ROUND_TRIPS, port),
                                                      ['rtt', str(port), str(ROUND_TRIPS)]):
            ms, result, wall = runner.run(command, wine)
            ok = result == ROUND_TRIPS
            rows_out.append(('1-byte round trips', name, ms, ROUND_TRIPS * 1000.0 / ms if ok and ms else None, '/s', ok))
        with socket.create_connection((LOOPBACK, port)) as c:
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            started = time.time()
            done = 0
            for _ in range(ROUND_TRIPS):
                c.sendall(b'x')
                if c.recv(1) == b'x':
                    done += 1
            ms = (time.time() - started) * 1000
        ok = done == ROUND_TRIPS
        rows_out.append(('1-byte round trips', 'Python', int(ms), ROUND_TRIPS * 1000.0 / ms if ok else None, '/s', ok))
    finally:
        echo.terminate()
        echo.wait(10)


def connects(runner, rows_out):
    listener = socket.socket()
    listener.bind((LOOPBACK, 0))
    listener.listen(128)
    accepted = []
    serve(listener, lambda connection: accepted.append(1))
    port = listener.getsockname()[1]
    for name, command, wine in runner.contestants('SocketBench connects: %d port: %d' % (CONNECTS, port),
                                                  ['connects', str(port), str(CONNECTS)]):
        ms, result, wall = runner.run(command, wine)
        ok = result == CONNECTS
        rows_out.append(('connects to Python', name, ms, CONNECTS * 1000.0 / ms if ok and ms else None, '/s', ok))
    listener.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--release', required=True, help='the native release build\'s bin directory')
    parser.add_argument('--netloop', required=True)
    parser.add_argument('--exe', default=None, help='Pemrax.exe (with --netloop-exe: the Wine rows)')
    parser.add_argument('--netloop-exe', default=None)
    args = parser.parse_args()
    runner = Runner(args)
    rows = []
    throughput(runner, rows)
    round_trips(runner, rows)
    connects(runner, rows)
    print('%-20s %-22s %8s %12s' % ('measure', 'program', 'ms', 'rate'))
    for measure, name, ms, rate, unit, ok in rows:
        shown = ('%.0f %s' % (rate, unit)) if rate else 'FAILED'
        print('%-20s %-22s %8s %12s' % (measure, name, ms if ms is not None else '-', shown))
    # The goal: Pemrax.exe within 1.5 times the C Winsock loop's time.
    by = {(r[0], r[1]): r for r in rows}
    for measure in ('send 256 MB', 'receive 256 MB', '1-byte round trips', 'connects to Python'):
        p, c = by.get((measure, 'Pemrax.exe (Wine)')), by.get((measure, 'C Winsock loop (Wine)'))
        if p and c and p[3] and c[3]:
            print('%-20s Pemrax.exe takes %.2fx the C Winsock loop\'s time (goal: at most 1.5x)' % (measure, c[3] / p[3]))
    return 0 if all(r[5] for r in rows) else 1


if __name__ == '__main__':
    sys.exit(main())
