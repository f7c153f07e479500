#!/usr/bin/env python3
"""The socket module from an image, against Python socket peers on 127.0.0.1 (ephemeral ports).

Each case starts its peers, runs one expression through pemrax-eval (the native runner, or
Pemrax.exe under Wine through the --win32 wrapper) with SocketFixtures.st filed in, and checks both
what the image answers and what the peers saw (SHA-256 of the data, resets, senders).

usage: socketCases.py --eval PATH [--win32] [--modules DIR] [--filter TEXT] [--timeout S]
The last line of the output is `N passed, N failed`; the exit status is 1 when a case failed."""
import argparse
import concurrent.futures
import hashlib
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, 'SocketFixtures.st')
LOOPBACK = '127.0.0.1'
CASES = []


def case(function):
    CASES.append(function)
    return function


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Image:
    """One pemrax-eval run in the background."""

    def __init__(self, args, expression, environment=None):
        env = dict(os.environ)
        env.update(environment or {})
        self.expression = expression
        self.process = subprocess.Popen([args.evaluator, FIXTURES, expression], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.timeout = args.timeout

    def result(self):
        try:
            out, err = self.process.communicate(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            raise Failure('timed out: %r\nstdout %r' % (self.expression, out[-500:]))
        text = out.decode('utf-8', 'replace').replace('\r\n', '\n').rstrip('\n')
        if self.process.returncode != 0:
            raise Failure('status %d: %r\nstderr %r' % (self.process.returncode, text[-500:], err[-500:]))
        return text


def evaluate(args, expression, environment=None):
    return Image(args, expression, environment).result()


def answer_of(text):
    """The image's answer: the last line (the dump and other prints come before it)."""
    return text.split('\n')[-1]


def listener(kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind((LOOPBACK, 0))
    if kind == socket.SOCK_STREAM:
        s.listen(8)
    s.settimeout(60)
    return s


def read_all(connection):
    chunks = []
    while True:
        data = connection.recv(1 << 16)
        if not data:
            return b''.join(chunks)
        chunks.append(data)


def pattern(size):
    return bytes(((i * 7) + (i >> 8)) & 0xFF for i in range(size))


class Peer(threading.Thread):
    """Runs a peer function beside the image; its exception, if any, is raised by join_checked."""

    def __init__(self, function, *arguments):
        super().__init__(daemon=True)
        self.function, self.arguments = function, arguments
        self.error = None
        self.value = None
        self.start()

    def run(self):
        try:
            self.value = self.function(*self.arguments)
        except Exception:  # reported by the case
            self.error = traceback.format_exc()

    def join_checked(self, timeout=60):
        self.join(timeout)
        check(not self.is_alive(), 'the peer did not finish')
        check(self.error is None, 'peer failed:\n%s' % self.error)
        return self.value


def control_port(control):
    """What the image tells through the control listener: its port."""
    connection, _ = control.accept()
    with connection:
        connection.settimeout(60)
        return int(read_all(connection).decode())


# ---- TCP ------------------------------------------------------------------------------------------

@case
def tcp_echo_8_megabytes_each_way(args):
    size = 8 << 20
    data = os.urandom(size)
    server = listener()

    def peer():
        connection, _ = server.accept()
        connection.settimeout(60)
        received = []

        def reader():
            received.append(read_all(connection))
        reading = threading.Thread(target=reader)
        reading.start()
        for offset in range(0, size, 100000):  # odd-sized pieces, so the image's reads do not line up
            connection.sendall(data[offset:offset + 100000])
        connection.shutdown(socket.SHUT_WR)
        reading.join(120)
        connection.close()
        return received[0] if received else b''
    p = Peer(peer)
    answer = evaluate(args, 'SocketFixture echoTo: %d' % server.getsockname()[1])
    echoed = p.join_checked(120)
    check(answer == '#(%d 3)' % size, 'image answered %s' % answer)
    check(len(echoed) == size, 'echoed %d bytes' % len(echoed))
    check(hashlib.sha256(echoed).hexdigest() == hashlib.sha256(data).hexdigest(), 'the echo differs')


@case
def tcp_single_listen_serves_8_megabytes(args):
    control = listener()

    def peer():
        port = control_port(control)
        with socket.create_connection((LOOPBACK, port), timeout=60) as c:
            return read_all(c)
    p = Peer(peer)
    answer = evaluate(args, 'SocketFixture serve: 8 control: %d' % control.getsockname()[1])
    received = p.join_checked(120)
    check(answer == '#(2 true %d)' % (8 << 20), 'image answered %s' % answer)
    expected = hashlib.sha256(pattern(65536) * 128).hexdigest()
    check(hashlib.sha256(received).hexdigest() == expected, 'received %d bytes, not the pattern' % len(received))


@case
def tcp_connect_to_a_closed_port(args):
    closed = socket.socket()
    closed.bind((LOOPBACK, 0))  # bound, never listening: connects are refused
    answer = evaluate(args, 'SocketFixture closedPort: %d' % closed.getsockname()[1])
    closed.close()
    check(answer == '#(false 0)', 'image answered %s' % answer)


@case
def tcp_peer_close_is_state_3(args):
    server = listener()

    def peer():
        connection, _ = server.accept()
        connection.sendall(b'bye for now')
        connection.close()
    p = Peer(peer)
    answer = evaluate(args, 'SocketFixture peerCloses: %d' % server.getsockname()[1])
    p.join_checked()
    check(answer == "#('bye for now' 3)", 'image answered %s' % answer)


@case
def tcp_abort_resets_the_peer(args):
    server = listener()

    def peer():
        connection, _ = server.accept()
        connection.settimeout(30)
        got = b''
        while len(got) < 5:
            got += connection.recv(5 - len(got))
        connection.sendall(b'ok')
        try:
            rest = connection.recv(10)
            return ('eof' if rest == b'' else 'data', got)
        except ConnectionResetError:
            return ('reset', got)
    p = Peer(peer)
    answer = evaluate(args, 'SocketFixture abortAfterHello: %d' % server.getsockname()[1])
    seen = p.join_checked()
    check(answer == '#(0)', 'image answered %s' % answer)
    check(seen == ('reset', b'hello'), 'the peer saw %r' % (seen,))


@case
def tcp_backlog_accepts_newest_first(args):
    control = listener()

    def peer():
        port = control_port(control)
        first = socket.create_connection((LOOPBACK, port), timeout=30)
        first.sendall(b'A')
        first.shutdown(socket.SHUT_WR)
        second = socket.create_connection((LOOPBACK, port), timeout=30)
        second.sendall(b'B')
        second.shutdown(socket.SHUT_WR)
        read_all(first), read_all(second)
        first.close()
        second.close()
    p = Peer(peer)
    answer = evaluate(args, 'SocketFixture backlogControl: %d' % control.getsockname()[1])
    p.join_checked()
    check(answer == "#('B' 'A' nil 1)", 'image answered %s' % answer)


# ---- UDP ------------------------------------------------------------------------------------------

@case
def udp_both_ways_with_the_senders_address(args):
    peer_socket = listener(socket.SOCK_DGRAM)
    port = peer_socket.getsockname()[1]

    def peer():
        data, sender = peer_socket.recvfrom(100)
        peer_socket.sendto(b'pong:' + data, sender)
        return data, sender
    p = Peer(peer)
    answer = evaluate(args, 'SocketFixture udpPing: %d' % port)
    data, sender = p.join_checked()
    check(data == b'ping' and sender[0] == LOOPBACK, 'the peer got %r from %r' % (data, sender))
    # The interface given is the one bound: the local address is the loopback, not 0.0.0.0.
    expected = "#(#(9 #[127 0 0 1] %d false) 'pong:ping' %d #[127 0 0 1])" % (port, sender[1])
    check(answer == expected, 'image answered %s, expected %s' % (answer, expected))


@case
def udp_datagram_longer_than_the_buffer(args):
    peer_socket = listener(socket.SOCK_DGRAM)

    def peer():
        _, sender = peer_socket.recvfrom(100)
        peer_socket.sendto(b'0123456789' * 10, sender)
    p = Peer(peer)
    answer = evaluate(args, 'SocketFixture udpShortBuffer: %d' % peer_socket.getsockname()[1])
    p.join_checked()
    check(answer == "#(10 true '0123456789')", 'image answered %s' % answer)


# ---- handles, state, sandbox ---------------------------------------------------------------------------

# Expressions whose answers need no peer: `EXPRESSION ==> ANSWER`.
PLAIN_CASES = [
    # forged and stale handles
    ("| s h | s := Socket newTCP. h := s handle copy. s destroy. [s primStatus: h] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s primStatus: (s handle copyFrom: 1 to: 11)] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s primStatus: (ByteArray new: 12)] on: Error do: [:e | #refused]", '#refused'),
    ("| s h | s := Socket newTCP. h := s handle copy. h at: 1 put: (h at: 1) + 1 \\\\ 256. [s primStatus: h] on: Error do: [:e | #refused]", '#refused'),
    ("| s h | s := Socket newTCP. h := s handle copy. h at: 9 put: (h at: 9) + 1 \\\\ 256. [s primStatus: h] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s primStatus: #[1 2 3 4 5 6 7 8 9 10 11 12]] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s primStatus: 'abcdefghijkl' asSymbol] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. s destroy. [s status] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. Array with: s status with: s handle size with: (s handle copyFrom: 5 to: 8)", '#(0 12 #[0 0 0 0])'),
    ("| s | s := Socket newUDP. Array with: s status with: s sendDone with: s dataAvailable with: (s handle copyFrom: 5 to: 8)", '#(2 true false #[1 0 0 0])'),
    # buffers
    ("| s | s := Socket newTCP. s primReceive: s handle into: (ByteArray new: 4) startingAt: 1 count: 0", '0'),
    ("| s | s := Socket newTCP. [s primReceive: s handle into: (ByteArray new: 4) startingAt: 0 count: 1] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s primReceive: s handle into: (ByteArray new: 4) startingAt: 2 count: 4] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s primReceive: s handle into: (ByteArray new: 4) startingAt: 1 count: -1] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s primReceive: s handle into: (Array new: 4) startingAt: 1 count: 1] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s primReceive: s handle into: (Socket compiledMethodAt: #status) startingAt: 1 count: 1] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s primReceiveUDP: s handle into: (ByteArray new: 4) startingAt: 1 count: 1] on: Error do: [:e | #refused]", '#refused'),
    # the old primitive numbers reach the module
    ("| s | s := Socket newTCP. s listenOn: 0 backlogSize: 2. SocketFixture status211: s handle", '1'),
    ("| s | s := Socket newTCP. SocketFixture listen218: s handle port: 0. Array with: s status with: s localPort > 0", '#(1 true)'),
    ("| s | s := Socket newTCP. SocketFixture listen218: s handle port: 0 backlog: 3. Array with: s status with: s localPort > 0", '#(1 true)'),
    ("SocketFixture status211: (ByteArray new: 12)", '#failed'),
    # creation; a refused socket or a failed accept leaves no semaphore registered
    ("| n | Socket initializeNetwork. n := Smalltalk externalObjects size. [Socket new setType: 2] on: Error do: [:e | nil]. (Smalltalk externalObjects copyFrom: n + 1 to: Smalltalk externalObjects size) select: [:each | each notNil]", '#()'),
    ("| s n | s := Socket newTCP. s listenOn: 0 backlogSize: 2. n := (Smalltalk externalObjects select: [:each | each notNil]) size. Array with: s accept with: s accept with: (Smalltalk externalObjects select: [:each | each notNil]) size - n", '#(nil nil 0)'),
    ("[Socket new setType: 2] on: Error do: [:e | #refused]", '#refused'),
    ("Socket hasAccess", 'true'),
    ("Array with: 3 with: Socket hasAccess with: 4", '#(3 true 4)'),
    # the sandbox built in: once off, no socket is made
    ("Socket disableAccess. Array with: Socket hasAccess with: ([Socket newTCP] on: Error do: [:e | #refused])",
     '#(false #refused)'),
    # resolver
    ("HostResolver status", '0'),
    ("HostResolver primStartNameLookup: 'localhost'. HostResolver status", '0'),
    ("HostResolver addressForName: 'nonexistent.invalid' timeout: 30. Array with: HostResolver status with: HostResolver error", '#(3 11001)'),
    ("HostResolver addressForName: (String new: 257 withAll: $a) timeout: 30. HostResolver status", '3'),
    ("HostResolver localAddress size", '4'),
    # options
    ("| s | s := Socket newTCP. Array with: (s setOption: 'SO_RCVBUF' value: '65536') with: ((s getOption: 'SO_RCVBUF') at: 2) >= 65536", '#(#(0 0) true)'),
    ("| s | s := Socket newTCP. Array with: (s setOption: 'TCP_NODELAY' value: '1') with: (s getOption: 'TCP_NODELAY')", '#(#(0 0) #(0 1))'),
    ("| s | s := Socket newTCP. Array with: (s getOption: 'TCP_NODELAY') with: (s getOption: 'SO_KEEPALIVE')", '#(#(0 0) #(0 0))'),
    ("| s | s := Socket newTCP. Array with: (s setOption: 'SO_KEEPALIVE' value: ' +1xyz') with: (s getOption: 'SO_KEEPALIVE')", '#(#(0 0) #(0 1))'),
    ("| s | s := Socket newTCP. [s getOption: 'so_debug'] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newTCP. [s getOption: (String new: 128 withAll: $S)] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newUDP. [s getOption: 'IP_ADD_MEMBERSHIP'] on: Error do: [:e | #refused]", '#refused'),
    ("| s | s := Socket newUDP. [s setOption: 'IP_ADD_MEMBERSHIP' value: #[224 0 0 251 0 0] asString] on: Error do: [:e | #refused]", '#refused'),
]


@case
def plain_cases(args):
    """Many small expressions at once; every wrong answer is listed."""
    def run(pair):
        expression, expected = pair
        try:
            return expression, expected, answer_of(evaluate(args, expression))
        except Failure as f:
            return expression, expected, 'failure: %s' % f
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(run, PLAIN_CASES))
    wrong = ['%s\n    expected %s, got %s' % r for r in results if r[1] != r[2]]
    check(not wrong, '\n  '.join(wrong))


@case
def resolver_answers_as_python_resolves(args):
    address = socket.gethostbyname('localhost')
    name = socket.gethostbyaddr('127.0.0.1')[0]
    answer = evaluate(args, "Array with: (HostResolver addressForName: 'localhost' timeout: 30) "
                            "with: (HostResolver nameForAddress: #[127 0 0 1] timeout: 30) with: HostResolver status")
    expected = "#(#[%s] '%s' 1)" % (address.replace('.', ' '), name)
    check(answer == expected, 'image answered %s, expected %s' % (answer, expected))


@case
def options_beside_pythons_getsockopt(args):
    """The values read back after a set, beside Python's on a socket set alike (under Wine the
    socket is Wine's, which keeps a buffer size as it was set)."""
    probe = socket.socket()
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 32768)
    rcvbuf = 65536 if args.win32 else probe.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)
    sndbuf = 32768 if args.win32 else probe.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)
    probe.close()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    outcomes = []
    for mreq in (bytes([224, 0, 0, 251, 0, 0, 0, 0]), bytes([224, 0, 0, 252, 127, 0, 0, 1])):
        try:
            udp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
            outcomes.append('#(0 0)')
        except OSError:
            outcomes.append('#refused')
    udp.close()
    answer = evaluate(args, "| s u m | s := Socket newTCP. u := Socket newUDP. "
                            "m := [:bytes | [u setOption: 'IP_ADD_MEMBERSHIP' value: bytes asString] on: Error do: [:e | #refused]]. "
                            "s setOption: 'SO_RCVBUF' value: '65536'. s setOption: 'SO_SNDBUF' value: '32768'. "
                            "Array with: ((s getOption: 'SO_RCVBUF') at: 2) with: ((s getOption: 'SO_SNDBUF') at: 2) "
                            "with: (m value: #[224 0 0 251]) with: (m value: #[224 0 0 252 127 0 0 1])")
    expected = '#(%d %d %s %s)' % (rcvbuf, sndbuf, outcomes[0], outcomes[1])
    check(answer == expected, 'image answered %s, expected %s' % (answer, expected))


@case
def dump_of_a_tcp_and_a_udp_socket(args):
    text = evaluate(args, "| t u | t := Socket newTCP. u := Socket newUDP. u listenOn: 0. Socket debugPrintState. 7")
    lines = text.split('\n')
    check(lines[-1] == '7', 'image answered %r' % lines[-1])
    records = re.findall(r'### Socket \[[0-9a-f]+\]\n((?:\t.*\n)+)', text + '\n')
    check(len(records) == 2, 'dumped %d records:\n%s' % (len(records), text))
    udp, tcp = records  # newest first
    fields = r'\tHandle: [0-9a-f]+\n\tType: %d\n\tState: %s\n\tError: 0\n\treadSema: \d+\n\twriteSema: \d+\n' \
             r'\tconnSema: \d+\n\tPending accepts: 0\n\tRead Watcher Op: %d\n\tWrite Watcher Op: %d\n' \
             r'\tClose pending: 0\n\tIn read select: [01]\n\tIn write select: [01]\n'
    check(re.fullmatch(fields % (1, re.escape('50002 [writable] [bound for udp]'), 1, 1), udp), 'UDP record:\n' + udp)
    check(re.fullmatch(fields % (0, '0', 0, 0), tcp), 'TCP record:\n' + tcp)


@case
def sandbox_refusals(args):
    """A "SecurityPlugin" whose socket hooks refuse: no socket is made, access is denied."""
    if not args.modules:
        raise Failure('--modules is needed for the sandbox module')
    sandbox = os.path.join(args.modules, 'sandbox')
    environment = {'LD_LIBRARY_PATH': sandbox + os.pathsep + os.environ.get('LD_LIBRARY_PATH', ''),
                   'WINEPATH': 'Z:' + os.path.abspath(sandbox).replace('/', '\\')}
    answer = answer_of(evaluate(args, "Array with: Socket hasAccess with: ([Socket newTCP] on: Error do: [:e | #refused]) "
                                      "with: ([Socket newUDP] on: Error do: [:e | #refused])", environment))
    check(answer == '#(false #refused #refused)', 'image answered %s' % answer)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--eval', dest='evaluator', required=True)
    parser.add_argument('--win32', action='store_true', help='the evaluator runs Pemrax.exe under Wine')
    parser.add_argument('--modules', default=None, help='the directory of the probe modules')
    parser.add_argument('--jobs', type=int, default=min(8, os.cpu_count() or 4))
    parser.add_argument('--timeout', type=float, default=240.0)
    parser.add_argument('--filter', default=None)
    args = parser.parse_args()
    cases = [c for c in CASES if not args.filter or args.filter in c.__name__]
    failed = 0

    def run(c):
        try:
            c(args)
            return c, None
        except Failure as f:
            return c, str(f)
        except Exception:
            return c, traceback.format_exc()
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for c, problem in pool.map(run, cases):
            if problem:
                failed += 1
                print('FAIL %s: %s' % (c.__name__, problem))
            else:
                print('ok   %s' % c.__name__)
    print('%d passed, %d failed' % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
