#!/usr/bin/python3
"""Fault suite: the real DovexLCMMS17 of a generated demo installation (TCP, logging on) under a mix of good
and bad connections, then killed with SIGKILL under load and started again.

  fault_suite.py --build BUILD_DIR [--connections 1000] [--at-once 50] [--patients 2000] [--keep DIR]

Phase 1 opens --connections connections, at most --at-once at a time, mixing
  valid      a whole framed patient query; the answer must equal, time stamps aside, the answer the
             program gave for the same chart on a quiet run before
  unframed   bytes without a start of block; nothing is sent back, the row keeps the bytes
  silent     nothing sent; judged after TcpIdleTimeout, the row's request is empty
  oversized  a start of block and more than MaxRequestBytes without an end of frame; the row keeps the
             first MaxRequestBytes + 1 bytes, the ones read before the input was judged
  reset      part of a request, then a reset (SO_LINGER 0); the row keeps the part
  halfclose  a whole query followed by a half-close (answered), or part of one (judged at the half-close)
Every row is matched to its connection by the client's port. The log is read with dbf2csv (our table
reader) and with python3-dbfread; both must give the same rows, and exactly the expected ones.

Phase 2 keeps --at-once / 2 clients asking, kills the program with SIGKILL, starts it again and checks
that the log opens in both readers, that every answer a client received whole has its row, and that a
query after the restart is answered and logged.

Prints the figures; exits 0 when every check holds. Needs python3-dbfread (Debian's python3 has it).
"""
import argparse
import collections
import csv
import io
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import dbfread

VT, FS, CR = b'\x0b', b'\x1c', b'\r'
INVALID = 'Invalid HL7 Request!'
PAD = b' ' * 8
KINDS = ('valid', 'unframed', 'silent', 'oversized', 'reset', 'halfclose')
CLIENT_TIMEOUT = 30.0


def query(chart):
    return ('MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|MSG00417|P|2.3\r'
            'QRD|201103150930|R|I|Q00417|||1^RD|%s|DEM|LAB01' % chart).encode('latin-1')


def framed(text):
    return VT + text + CR + FS + CR


def request_of(text):
    """The request text a framed query leaves in the log: upper-cased (ASCII letters only)."""
    return bytes(c - 32 if 97 <= c <= 122 else c for c in text)


def result_of(answer):
    """RESULT of the row of an answer: its MSA line's code AA gives "Data Sent OK", else MSA-3."""
    end = answer.find(b'\0')
    text = answer if end < 0 else answer[:end]
    lines = text.replace(b'\r\n', b'\n').replace(b'\r', b'\n').split(b'\n')
    if len(lines) < 2:
        return ''
    msa = lines[1]
    if msa[4:6] == b'AA':
        return 'Data Sent OK'
    items = msa.split(b'|')
    return items[3].decode('latin-1')[:254].rstrip(' ') if len(items) > 3 else ''


def without_time_stamps(answer):
    """The answer with MSH-7 and QRD-1 blanked, the fields that depend on the moment it was built."""
    out = []
    for segment in answer.split(b'\r'):
        fields = segment.split(b'|')
        stamp = 6 if 0 <= segment.find(b'MSH|') <= 1 else (1 if segment.startswith(b'QRD|') else 0)
        if stamp and len(fields) > stamp:
            fields[stamp] = b'<time>'
        out.append(b'|'.join(fields))
    return b'\r'.join(out)


# --- the installation and the program --------------------------------------------------------------

class Installation:
    def __init__(self, build, folder, patients, settings):
        self.build = build
        self.folder = folder
        out = subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools',
                                           'makeinstall', 'makeinstall'),
                              '--build', build, '--out', folder, '--patients', str(patients)],
                             check=True, capture_output=True, text=True).stdout
        info = dict(line.split(': ', 1) for line in out.splitlines() if ': ' in line)
        self.port = int(info['TCP port'])
        self.practice = info['Practice'].rsplit(' (', 1)[0]
        nfo = os.path.join(folder, 'DovexLCMMS17.NFO')
        with open(nfo, 'ab') as f:
            for key, value in settings.items():
                f.write(('%s=%s\r\n' % (key, value)).encode())
        self.process = None

    def charts(self, with_cases, without_cases):
        """Charts of the practice: some that have a case and some that have none."""
        adt2csv = os.path.join(self.build, 'tools', 'adt2csv', 'adt2csv')

        def column(table, name):
            out = subprocess.run([adt2csv, os.path.join(self.practice, table)], check=True,
                                 capture_output=True).stdout.decode('latin-1')
            return [row[name] for row in csv.DictReader(io.StringIO(out, newline='')) if row.get(name)]
        cased = sorted(set(column('mwcas.adt', 'Chart Number')))
        patients = column('mwpat.adt', 'Chart Number')
        plain = [c for c in patients if c not in set(cased)]
        return cased[:with_cases] + plain[:without_cases]

    def start(self):
        env = dict(os.environ, QT_QPA_PLATFORM='offscreen', DOVEX_UNATTENDED_ANSWERS='')
        self.output = open(os.path.join(self.folder, 'program-output.txt'), 'ab')
        started = time.monotonic()
        self.process = subprocess.Popen([os.path.join(self.folder, 'DovexLCMMS17')], cwd=self.folder, env=env,
                                        stdout=self.output, stderr=subprocess.STDOUT)
        while not listening(self.port):
            if self.process.poll() is not None:
                raise RuntimeError('the program ended at start-up (exit %s); see %s' %
                                   (self.process.returncode, self.output.name))
            if time.monotonic() - started > 60:
                raise RuntimeError('the program is not listening after 60 s')
            time.sleep(0.02)

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def log_path(self):
        return os.path.join(self.folder, 'log.dbf')


def listening(port):
    """Whether a socket listens on the port (read from the kernel's tables: a probing connection would
    leave a row of its own)."""
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    parts = line.split()
                    if parts[3] == '0A' and int(parts[1].rsplit(':', 1)[1], 16) == port:
                        return True
        except FileNotFoundError:
            pass
    return False


# --- the log through both readers ------------------------------------------------------------------

Row = collections.namedtuple('Row', 'transtype recport repport request result')


def rows_by_dbf2csv(build, path):
    out = subprocess.run([os.path.join(build, 'tools', 'dbf2csv', 'dbf2csv'), path], check=True,
                         capture_output=True).stdout.decode('latin-1')
    reader = csv.DictReader(io.StringIO(out, newline=''))
    return [Row(r['TRANSTYPE'].rstrip(' '), r['RECPORT'].rstrip(' '), r['REPPORT'].rstrip(' '),
                r['REQUEST'].encode('latin-1'), r['RESULT'].rstrip(' ')) for r in reader]


def rows_by_dbfread(path):
    table = dbfread.DBF(path, encoding='latin-1', char_decode_errors='strict')
    return [Row((r['TRANSTYPE'] or '').rstrip(' '), (r['RECPORT'] or '').rstrip(' '),
                (r['REPPORT'] or '').rstrip(' '), (r['REQUEST'] or '').encode('latin-1'),
                (r['RESULT'] or '').rstrip(' ')) for r in table]


def read_log(build, path):
    """The rows as both readers give them; a difference between the two is a failure of its own."""
    ours = rows_by_dbf2csv(build, path)
    theirs = rows_by_dbfread(path)
    return ours, theirs


# --- clients ---------------------------------------------------------------------------------------

class Connection:
    """One client connection: what it sent, what the log must hold for it, what came back."""

    def __init__(self, kind, payload=b'', row_request=None, row_result=None, expect_answer=None):
        self.kind = kind
        self.payload = payload
        self.row_request = row_request      # bytes before the eight spaces; None: no row expected
        self.row_result = row_result
        self.expect_answer = expect_answer  # the quiet run's answer, time stamps blanked
        self.port = None
        self.answer = b''
        self.error = None

    def expected_row(self):
        if self.row_request is None:
            return None
        peer = '127.0.0.1:%d' % self.port
        return Row('TCP', peer, peer, self.row_request + PAD, self.row_result)


def receive_all(s):
    data = b''
    while True:
        try:
            piece = s.recv(65536)
        except ConnectionResetError:
            break
        if not piece:
            break
        data += piece
    return data


def run_connection(conn, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(CLIENT_TIMEOUT)
    try:
        s.connect(('127.0.0.1', port))
        conn.port = s.getsockname()[1]
        if conn.kind == 'reset':
            s.sendall(conn.payload)
            time.sleep(0.1)  # the part is read before the reset comes
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            s.close()
            return
        if conn.payload:
            s.sendall(conn.payload)
        if conn.kind == 'halfclose':
            s.shutdown(socket.SHUT_WR)
        conn.answer = receive_all(s)
    except Exception as e:  # noqa: BLE001 - every client failure is reported, none ends the suite
        conn.error = '%s: %s' % (type(e).__name__, e)
    finally:
        s.close()


def ask(port, chart):
    """One query on its own connection: (client port, answer bytes)."""
    conn = Connection('valid', framed(query(chart)))
    run_connection(conn, port)
    if conn.error:
        raise RuntimeError('query for %s failed: %s' % (chart, conn.error))
    return conn


def plan(count, charts, known, cap, rng):
    """count connections of the six kinds, shuffled; the quiet run's answers are what valid ones expect."""
    conns = []
    for i in range(count):
        kind = KINDS[i % len(KINDS)]
        chart = charts[i % len(charts)]
        text = query(chart.lower() if i % 4 == 0 else chart)
        if kind == 'valid' or (kind == 'halfclose' and (i // len(KINDS)) % 2 == 0):
            answer = known[chart]
            conns.append(Connection(kind, framed(text), request_of(text), result_of(answer),
                                    without_time_stamps(answer)))
        elif kind == 'unframed':
            body = bytes(rng.choice(b'ABCxyz019|^~\\&\r\n \0\x1c\xe9\xfc\xff') for _ in range(rng.randint(1, 3000)))
            conns.append(Connection(kind, body, body, INVALID, b''))
        elif kind == 'silent':
            conns.append(Connection(kind, b'', b'', INVALID, b''))
        elif kind == 'oversized':
            body = VT + bytes(rng.choice(b'MSH|QRD^~&0123456789\r') for _ in range(cap * 2 + rng.randint(0, cap)))
            conns.append(Connection(kind, body, body[:cap + 1], INVALID, b''))
        else:  # reset, or a half-close after part of a request
            part = (VT + text)[:rng.randint(1, len(text))]
            conns.append(Connection(kind, part, part, INVALID, b''))
    rng.shuffle(conns)
    return conns


# --- the checks ------------------------------------------------------------------------------------

class Report:
    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
            print('FAIL: ' + what, flush=True)
        return ok


def compare_rows(report, label, expected, found):
    """expected and found as lists of rows; prints missing and surplus rows (by kind where known)."""
    want = collections.Counter(expected)
    have = collections.Counter(found)
    missing = want - have
    surplus = have - want
    report.check(not missing, '%s: %d expected rows missing, e.g. %s' %
                 (label, sum(missing.values()), short(next(iter(missing), None))))
    report.check(not surplus, '%s: %d rows not expected, e.g. %s' %
                 (label, sum(surplus.values()), short(next(iter(surplus), None))))


def short(row):
    if row is None:
        return '-'
    req = row.request[:60]
    return '%s %s %r%s %r' % (row.transtype, row.recport, req, '...' if len(row.request) > 60 else '', row.result)


def listen_drops():
    """The kernel's count of connections dropped at a full listen queue (all sockets of the machine)."""
    try:
        with open('/proc/net/netstat') as f:
            lines = f.read().splitlines()
    except OSError:
        return 0
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith('TcpExt:'):
            table = dict(zip(names.split()[1:], values.split()[1:]))
            return int(table.get('ListenDrops', 0))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--connections', type=int, default=1000)
    parser.add_argument('--at-once', type=int, default=50)
    parser.add_argument('--patients', type=int, default=2000)
    parser.add_argument('--idle-ms', type=int, default=500, help='TcpIdleTimeout of the installation')
    parser.add_argument('--max-request-bytes', type=int, default=4096)
    parser.add_argument('--kill-after', type=float, default=1.5, help='seconds of load before SIGKILL')
    parser.add_argument('--seed', type=int, default=17)
    parser.add_argument('--keep', help='folder for the installation, kept afterwards (default: a temporary one)')
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    rng = random.Random(args.seed)
    report = Report()
    began = time.monotonic()

    folder = args.keep or tempfile.mkdtemp(prefix='dovex-faults-')
    if args.keep and os.path.exists(folder):
        shutil.rmtree(folder)
    settings = {'TcpIdleTimeout': args.idle_ms, 'TcpRequestDeadline': 10000,
                'MaxRequestBytes': args.max_request_bytes, 'MaxTcpConnections': max(200, 4 * args.at_once)}
    inst = Installation(build, os.path.join(folder, 'inst'), args.patients, settings)
    try:
        inst.start()
        charts = inst.charts(6, 2) + ['NOSUCH99']

        # Quiet run: one query per chart, one after the other.
        quiet = [(chart, ask(inst.port, chart)) for chart in charts]
        known = {chart: conn.answer for chart, conn in quiet}
        for chart, answer in known.items():
            report.check(answer.startswith(VT) and answer.endswith(FS + CR) and b'\rMSA|' in answer,
                         'quiet run: no framed answer for chart %s: %r' % (chart, answer[:80]))
        expected = [Row('TCP', '127.0.0.1:%d' % c.port, '127.0.0.1:%d' % c.port, request_of(query(chart)) + PAD,
                        result_of(c.answer)) for chart, c in quiet]

        # Phase 1: the mix, at most --at-once at a time.
        conns = plan(args.connections, charts, known, args.max_request_bytes, rng)
        drops = listen_drops()
        t0 = time.monotonic()
        with ThreadPoolExecutor(max_workers=args.at_once) as pool:
            list(pool.map(lambda c: run_connection(c, inst.port), conns))
        load_seconds = time.monotonic() - t0
        drops = listen_drops() - drops
        by_kind = collections.Counter(c.kind for c in conns)
        errors = [c for c in conns if c.error]
        report.check(not errors, '%d client connections failed, e.g. %s: %s' %
                     (len(errors), errors[0].kind if errors else '', errors[0].error if errors else ''))

        answered = [c for c in conns if c.expect_answer]
        right = [c for c in answered if without_time_stamps(c.answer) == c.expect_answer]
        report.check(len(right) == len(answered), '%d of %d valid queries answered wrongly or not at all' %
                     (len(answered) - len(right), len(answered)))
        silent_ones = [c for c in conns if not c.expect_answer and c.kind != 'reset' and c.answer]
        report.check(not silent_ones, '%d connections without a request got bytes back' % len(silent_ones))
        expected += [c.expected_row() for c in conns if c.port is not None]

        # The last rows may follow the last client by a moment (a reset peer waits for nothing).
        deadline = time.monotonic() + 30
        while len(rows_by_dbfread(inst.log_path())) < len(expected) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.3)
        ours, theirs = read_log(build, inst.log_path())
        report.check(ours == theirs, 'phase 1: dbf2csv and dbfread read different rows (%d / %d)' %
                     (len(ours), len(theirs)))
        compare_rows(report, 'phase 1 (dbf2csv)', expected, ours)
        compare_rows(report, 'phase 1 (dbfread)', expected, theirs)
        kinds_of_rows = collections.Counter()
        found = collections.Counter(theirs)
        for c in conns:
            row = c.expected_row()
            if row is not None and found[row] > 0:
                found[row] -= 1
                kinds_of_rows[c.kind] += 1
            elif row is not None:
                print('  no row for %s connection from port %d (%s)' % (c.kind, c.port, c.error or 'no error'))

        print('phase 1: %d connections in %.1f s, at most %d at once' % (len(conns), load_seconds, args.at_once))
        for kind in KINDS:
            print('  %-10s %4d connections, %4d rows found' % (kind, by_kind[kind], kinds_of_rows[kind]))
        print('  quiet run  %4d queries' % len(quiet))
        print('  connections dropped at a full listen queue (whole machine): %d' % drops)
        print('  answers: %d of %d whole queries answered correctly (%d of them half-closed after the query)' %
              (len(right), len(answered), sum(1 for c in right if c.kind == 'halfclose')))
        print('  rows: %d expected, %d found by dbf2csv, %d by dbfread' % (len(expected), len(ours), len(theirs)))

        # Phase 2: SIGKILL under load, then a restart.
        rows_before = len(theirs)
        phase1_rows = theirs
        stop = threading.Event()
        received = []
        lock = threading.Lock()

        def asker(n):
            i = n
            while not stop.is_set():
                chart = charts[i % len(charts)]
                i += 1
                conn = Connection('valid', framed(query(chart)))
                run_connection(conn, inst.port)
                if conn.error and isinstance(conn.error, str) and 'ConnectionRefused' in conn.error:
                    return
                if conn.answer.startswith(VT) and conn.answer.endswith(FS + CR):
                    with lock:
                        received.append((conn, chart))
        clients = [threading.Thread(target=asker, args=(n,)) for n in range(max(1, args.at_once // 2))]
        for t in clients:
            t.start()
        time.sleep(args.kill_after)
        inst.kill()
        stop.set()
        for t in clients:
            t.join()
        killed_answers = len(received)

        try:
            inst.start()
            restarted = True
        except RuntimeError as e:
            restarted = report.check(False, 'phase 2: no restart after SIGKILL: %s' % e)
        try:
            ours, theirs = read_log(build, inst.log_path())
            opened = True
        except Exception as e:  # noqa: BLE001
            opened = report.check(False, 'phase 2: the log does not open after SIGKILL: %s' % e)
            ours = theirs = []
        report.check(ours == theirs, 'phase 2: dbf2csv and dbfread read different rows (%d / %d)' %
                     (len(ours), len(theirs)))
        have = collections.Counter(theirs)
        missing = 0
        for conn, chart in received:
            peer = '127.0.0.1:%d' % conn.port
            row = Row('TCP', peer, peer, request_of(query(chart)) + PAD, result_of(conn.answer))
            if have[row] > 0:
                have[row] -= 1
            else:
                missing += 1
        report.check(missing == 0, 'phase 2: %d answers received have no row' % missing)
        report.check(theirs[:rows_before] == phase1_rows,
                     'phase 2: the rows written before the kill changed')
        after = None
        if restarted and opened:
            chart = charts[0]
            conn = ask(inst.port, chart)
            after = conn
            report.check(without_time_stamps(conn.answer) == without_time_stamps(known[chart]),
                         'phase 2: the query after the restart was answered wrongly')
            peer = '127.0.0.1:%d' % conn.port
            final = rows_by_dbfread(inst.log_path())
            report.check(final[-1:] == [Row('TCP', peer, peer, request_of(query(chart)) + PAD,
                                            result_of(conn.answer))],
                         'phase 2: the query after the restart has no row at the end of the log')
            report.check(rows_by_dbf2csv(build, inst.log_path()) == final,
                         'phase 2: dbf2csv and dbfread read different rows after the restart')
        print('phase 2: SIGKILL after %.1f s of load by %d clients' % (args.kill_after, len(clients)))
        print('  answers received whole before the kill: %d, rows for them found: %d' %
              (killed_answers, killed_answers - missing))
        print('  rows in the log after the restart: %d (%d written under the load, %d of them for answers '
              'not received whole)' % (len(theirs), len(theirs) - rows_before,
                                       len(theirs) - rows_before - (killed_answers - missing)))
        print('  query after the restart: %s' % ('answered and logged' if after else 'not asked'))
    finally:
        inst.stop()
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)

    print('time: %.1f s' % (time.monotonic() - began))
    if report.failures:
        print('%d checks failed' % len(report.failures))
        return 1
    print('all checks hold')
    return 0


if __name__ == '__main__':
    sys.exit(main())
