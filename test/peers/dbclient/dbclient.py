#!/usr/bin/env python3
"""dbclient: a database client peer for driver tests, written from the
driver request protocol's tables alone (the 14 request types, their field
orders, and the dictionary exchange of reply 513).

Fields: i16/i32 big-endian two's complement; str = bytes and one NUL;
name8 = exactly 8 bytes without NUL.

Case files: lines of
    case <name>
    send <TYPE> <tuple of the fields: Python literals, texts may be
                repeated with * and joined with +>
    expect <reply bytes in hex; '??' matches any byte; spaces ignored;
            a word <hex>*<n> stands for <hex> n times; several
            replies separated by the word "or" when drivers differ>
    # comment
A case may hold several send/expect pairs; every case of a file runs on one
driver connection, in order, so later cases see the state of earlier ones.

Commands:
    dbclient.py encode <cases> [<out>]    one line per send: case name, TAB,
                                          request hex, TAB, expected hex
                                          (alternatives separated by "|")
    dbclient.py manual <driver> <cases>   run over the DB_MANUAL FIFOs
                                          ($KSE_TMP/client.to.dbs, dbs.to.client)
    dbclient.py pipe <driver> <cases>     run with the connection arguments of
                                          a named-pipe server (Unix socket
                                          $KSE_TMP/kelo.<uid>/KeloX<pid>.<n>)
Exit status: 0 when every reply matched, 1 otherwise (mismatches printed).

With DBCLIENT_COMMITS=1 in the environment, a session's transaction is
committed (EXE_DB_CNTR action 1, which must answer 0) before a request of
another session (table, database, update and row requests), unless its
last update waits for dictionaries (513) or the driver did not know the
session (505): on a DBMS whose sessions see only each other's committed
rows (PostgreSQL) the case files written for one that shows them run
unchanged.
"""
import ast
import ctypes
import os
import signal
import socket
import stat
import struct
import subprocess
import sys

TYPES = {
    "ATT_SERVER": 0, "DET_SERVER": 1, "ATT_SESSION": 2, "DET_SESSION": 3,
    "EXE_TBL_CNTR": 4, "EXE_DB_CNTR": 5, "EXE_SESSION": 6, "EXE_SYSTEM": 7,
    "DD_INFO_TABLE": 8, "PERMISSION": 9, "SQL_MESSAGE": 10, "EXE_UPDATE": 11,
    "EXE_ROW_CNTR": 12, "SEND_COMPNR": 13,
}
NO_DD = 513
DETAIL_ERROR = 520


def i16(v):
    return struct.pack(">h", v) if v < 0x8000 else struct.pack(">H", v)


def i32(v):
    return struct.pack(">i", v) if v < 0x80000000 else struct.pack(">I", v)


def text(v):
    if isinstance(v, str):
        v = v.encode("latin-1")
    return v + b"\0"


def raw(v):
    return v.encode("latin-1") if isinstance(v, str) else bytes(v)


def name8(v):
    b = raw(v)[:8]
    return b + b" " * (8 - len(b))


def encode(kind, f):
    """The request bytes of one request: type byte and fields."""
    t = TYPES[kind] if isinstance(kind, str) else kind
    out = bytes([t & 0xff])
    if t == 0:  # server id, format, format2, SQL protocol, client, env, [NO REFS], user text
        out += i32(f[0]) + i16(f[1]) + i16(f[2]) + i32(f[3])
        for s in f[4:]:
            out += text(s)
    elif t == 1:
        pass
    elif t == 2:  # session name
        out += text(f[0])
    elif t == 3:  # session id, close flag
        out += i32(f[0]) + bytes([f[1] & 0xff])
    elif t == 4:  # session, table, compnr, action, argument, update sequence
        out += i32(f[0]) + text(f[1]) + i16(f[2]) + i32(f[3]) + i32(f[4]) + i32(f[5])
    elif t == 5:  # session, action, three audit values
        out += i32(f[0]) + i32(f[1]) + i32(f[2]) + i32(f[3]) + i32(f[4])
    elif t == 6:  # session, code, data
        d = raw(f[2])
        out += i32(f[0]) + i32(f[1]) + i16(len(d) if len(f) < 4 else f[3]) + d
    elif t == 7:  # code, data [, announced length]
        d = raw(f[1])
        out += i32(f[0]) + i16(len(d) if len(f) < 3 else f[2]) + d
    elif t == 8:
        out += encode_dd(f)
    elif t == 9:  # [(role, [[(object, bits, condition), ...], ...]), ...]
        for role, groups in f[0]:
            out += i16(len(raw(role)) + 1) + text(role)
            for group in groups:
                for obj, bits, cond in group:
                    out += text(obj) + i16(bits) + i16(len(raw(cond)))
                    if cond:
                        out += text(cond)
                out += text("")
            out += text("")
        out += i16(1) + text("")
    elif t == 10:  # packet bytes
        d = raw(f[0])
        out += i32(len(d)) + d
    elif t == 11:  # session, [(table, compnr, rows, data) or (table, compnr, (columns, changes)), ...]
        out += i32(f[0]) + i16(len(f[1]))
        for entry in f[1]:
            if len(entry) == 3:
                table, compnr, (columns, changes) = entry
                rows, data = len(changes), update_records(columns, changes)
            else:
                table, compnr, rows, data = entry
            d = raw(data)
            out += name8(table) + i16(compnr) + i32(len(d))
            if d:
                out += i32(rows) + d
    elif t == 12:  # session, table, compnr, argument, key bytes
        d = raw(f[4])
        out += i32(f[0]) + text(f[1]) + i16(f[2]) + i32(f[3]) + i16(len(d)) + d
    elif t == 13:  # env, [(name, [(physical, [logical, ...]), ...]), ...]
        out += text(f[0]) + i32(len(f[1]))
        for name, entries in f[1]:
            out += text(name) + i32(len(entries))
            for physical, logicals in entries:
                out += i16(physical) + i16(len(logicals)) + b"".join(i16(x) for x in logicals)
    else:  # any other type byte, followed by raw bytes
        out += raw(f[0]) if f else b""
    return out


def update_records(columns, changes):
    """The change records of a buffered-update store: each change is
    [sequence, action, flags, cell, ...] with the table's cells as changerec
    takes them (hex strings, "NULL", ...); columns is the table's changerec
    column list, the three header numbers are put in front."""
    import changerec
    rows = [["%08x" % (c[0] & 0xffffffff), "%08x" % (c[1] & 0xffffffff), "%08x" % (c[2] & 0xffffffff)] + list(c[3:])
            for c in changes]
    header = "3:4,3:4,3:4" + ("," + columns if columns else "")
    return bytes(changerec.encode(changerec.parse_columns(header), rows))


def encode_dd(f):
    """DD_INFO_TABLE: (session, name, compnr, columns, combined, keys,
    relation shorts, to-references, from-references, flags)."""
    session, name, compnr, columns, combined, keys, relations, to_refs, from_refs, flags = f
    n = raw(name)[:8]
    out = i32(session) + n + b"\0" * (9 - len(n))
    for count in (len(columns), len(combined), len(keys), len(relations), compnr, len(to_refs),
                  len(from_refs), flags):
        out += i16(count)
    for col, size, offset, typ, fl, depth, digv, diga in columns:
        out += text(col) + i16(size) + i16(offset) + bytes([typ, fl, depth, digv, diga])
    for col, parts in combined:
        out += text(col) + i16(len(parts)) + b"".join(i16(p) for p in parts)
    for number, dupl, active, parts in keys:
        out += bytes([number, dupl, active]) + i16(len(parts)) + b"".join(i16(p) for p in parts)
    out += b"".join(i16(v) for v in relations)
    for col, mode in to_refs:
        out += text(col) + i16(mode)
    for frm, to, mode in from_refs:
        out += text(frm) + text(to) + i16(mode)
    return out


class Reader:
    """Reads a reply field by field and keeps every byte read."""

    def __init__(self, read):
        self.read_exact = read
        self.got = b""

    def take(self, n):
        b = self.read_exact(n)
        self.got += b
        return b

    def i16(self):
        return struct.unpack(">h", self.take(2))[0]

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def text(self):
        s = b""
        while True:
            c = self.take(1)
            if c == b"\0":
                return s
            s += c


def decode(t, request_fields, rd):
    """Reads one reply of type t; returns the return value (None for 10)."""
    def missing_list():
        n = rd.i32()
        rd.take(10 * n)

    if t == 0:
        rd.take(4 * 4 + 1)
        return rd.i32()
    if t in (1, 3, 8, 9, 13):
        return rd.i32()
    if t == 2:
        rd.i32()
        return rd.i32()
    if t == 4:
        rd.i32()
        rv = rd.i32()
        if rv == NO_DD:
            missing_list()
        return rv
    if t == 5:
        rv = rd.i32()
        if (request_fields[1] & 0xff) in (1, 7):
            if rd.i32() != -1:
                rd.i32()
                rd.i32()
                while rd.text() != b"":
                    rd.i16()
                    rd.i16()
                    rd.i32()
        return rv
    if t in (6, 7):
        n = rd.i16()
        rd.take(n)
        return rd.i32()
    if t == 10:
        n = rd.i32()
        rd.take(n)
        return None
    if t == 11:
        rv = rd.i32()
        if rv == NO_DD:
            missing_list()
        elif rv == DETAIL_ERROR:
            rd.i32()
            rd.take(8)
            rd.i16()
            rd.take(rd.i32())
        return rv
    if t == 12:
        n = rd.i16()
        rd.take(n)
        rv = rd.i32()
        if rv == NO_DD:
            missing_list()
        return rv
    raise ValueError("no reply for type %d" % t)


def field_value(text):
    """A tuple of fields: Python literals, and repeated texts such as
    b"x" * 4097 (no names, no calls)."""
    tree = ast.parse(text, mode="eval")
    for node in ast.walk(tree):
        if not isinstance(node, (ast.Expression, ast.Tuple, ast.List, ast.Constant, ast.BinOp,
                                 ast.Mult, ast.Add, ast.UnaryOp, ast.USub, ast.Load)):
            raise SystemExit("case field not allowed: %s" % text)
    return eval(compile(tree, "<case>", "eval"), {"__builtins__": {}})


def expected_pattern(text):
    """Hex digits, '??' for any byte; a word "<hex>*<n>" repeats <hex>;
    alternatives separated by the word "or" (a list of patterns)."""
    patterns = [""]
    for word in text.split():
        if word == "or":
            patterns.append("")
            continue
        hexpart, star, count = word.partition("*")
        patterns[-1] += hexpart * (int(count) if star else 1)
    return [p.lower() for p in patterns]


def parse_cases(path):
    cases = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            word, _, rest = line.partition(" ")
            if word == "case":
                cases.append((rest.strip(), []))
            elif word == "send":
                kind, _, fields = rest.strip().partition(" ")
                value = field_value(fields.strip()) if fields.strip() else ()
                if not isinstance(value, tuple):
                    value = (value,)
                kind = int(kind) if kind.isdigit() else kind
                cases[-1][1].append([kind, value, None])
            elif word == "expect":
                cases[-1][1][-1][2] = expected_pattern(rest)
            else:
                raise SystemExit("%s:%d: unknown line" % (path, number))
    return cases


def matches(expected, got):
    h = got.hex()
    return any(len(e) == len(h) and all(x == "?" or x == g for x, g in zip(e, h)) for e in expected)


SESSION_REQUESTS = ("EXE_TBL_CNTR", "EXE_DB_CNTR", "EXE_UPDATE", "EXE_ROW_CNTR")


def run_cases(cases, read_exact, write):
    failures = 0
    commits = os.environ.get("DBCLIENT_COMMITS") == "1"
    last = None  # the session of the last session request
    waiting = set()  # sessions whose last update answered 513
    for name, steps in cases:
        for kind, fields, expected in steps:
            t = TYPES[kind] if isinstance(kind, str) else kind
            session = fields[0] if commits and kind in SESSION_REQUESTS else None
            if session is not None and last is not None and session != last and last not in waiting:
                commit = (last, 1, 0, 0, 0)
                write(encode("EXE_DB_CNTR", commit))
                rv = decode(TYPES["EXE_DB_CNTR"], commit, Reader(read_exact))
                if rv != 0:
                    failures += 1
                    print("%s: commit of session %d before session %d answered %d" % (name, last, session, rv))
            write(encode(kind, fields))
            if expected is None:
                continue
            rd = Reader(read_exact)
            rv = None
            try:
                rv = decode(t, fields, rd)
            except EOFError:
                pass
            if session is not None and rv != 505:
                last = session
                if kind == "EXE_UPDATE":
                    (waiting.add if rv == NO_DD else waiting.discard)(session)
            if not matches(expected, rd.got):
                failures += 1
                print("%s: %s: expected %s, got %s" % (name, kind, " or ".join(expected), rd.got.hex()))
    return failures


def exact_reader(read):
    def read_exact(n):
        b = b""
        while len(b) < n:
            chunk = read(n - len(b))
            if not chunk:
                raise EOFError
            b += chunk
        return b
    return read_exact


def kse_tmp():
    if os.environ.get("KSE_TMP"):
        return os.environ["KSE_TMP"]
    if os.environ.get("KSE"):
        return os.environ["KSE"] + "/tmp"
    return "/tmp"


def die_with_peer():
    """Runs in the driver's child before exec: the driver gets SIGKILL when
    the peer ends, so that a driver that stops answering (or a peer killed
    at its time limit) leaves no process behind."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG


def start_driver(args, **kw):
    return subprocess.Popen(args, preexec_fn=die_with_peer, **kw)


def wait_driver(proc):
    """The driver's exit status; one still running after 60 s is killed."""
    try:
        return proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        print("driver killed: still running 60 s after the last request")
        return -signal.SIGKILL


def run_manual(driver, path):
    tmp = kse_tmp()
    names = [os.path.join(tmp, "dbs.to.client"), os.path.join(tmp, "client.to.dbs")]
    for n in names:
        if os.path.lexists(n):
            os.unlink(n)
        os.mkfifo(n, 0o600)
    env = dict(os.environ, DB_MANUAL="1")
    proc = start_driver([driver], env=env)
    replies = open(names[0], "rb", buffering=0)
    requests = open(names[1], "wb", buffering=0)
    failures = run_cases(parse_cases(path), exact_reader(replies.read), requests.write)
    requests.close()
    status = wait_driver(proc)
    replies.close()
    for n in names:
        os.unlink(n)
    return failures, status


def connect_pipe(driver, env=None):
    """Starts the driver with the connection arguments of a named-pipe
    server and answers (process, connected socket)."""
    folder = os.path.join(kse_tmp(), "kelo.%d" % os.geteuid())
    os.makedirs(folder, mode=0o700, exist_ok=True)
    st = os.lstat(folder)
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.geteuid() or st.st_mode & 0o077:
        raise SystemExit("%s: not an owner-only folder" % folder)
    number = 1
    address = os.path.join(folder, "KeloX%x.%03d" % (os.getpid(), number))
    if os.path.lexists(address):
        os.unlink(address)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(address)
    os.chmod(address, 0o600)
    listener.listen(1)
    ipc_pipe = 0x0040
    proc = start_driver([driver, str(os.getpid()), str(ipc_pipe), str(number)], env=env)
    listener.settimeout(30)
    try:
        conn, _ = listener.accept()
    finally:
        listener.close()
        os.unlink(address)
    return proc, conn


class Connection:
    """A driver started over a named pipe, one request and reply at a time."""

    def __init__(self, driver, env=None):
        self.proc, self.conn = connect_pipe(driver, env)
        self.read_exact = exact_reader(self.conn.recv)

    def request(self, kind, fields):
        """(return value, reply bytes) of one request; an SQL_MESSAGE
        answers (None, its packet bytes)."""
        self.conn.sendall(encode(kind, fields))
        rd = Reader(self.read_exact)
        rv = decode(TYPES[kind] if isinstance(kind, str) else kind, fields, rd)
        return rv, (rd.got[4:] if kind in ("SQL_MESSAGE", 10) else rd.got)

    def close(self):
        """Ends the connection; the driver's exit status."""
        self.conn.shutdown(socket.SHUT_WR)
        status = wait_driver(self.proc)
        self.conn.close()
        return status


def run_pipe(driver, path):
    proc, conn = connect_pipe(driver)
    failures = run_cases(parse_cases(path), exact_reader(conn.recv), conn.sendall)
    conn.shutdown(socket.SHUT_WR)
    status = wait_driver(proc)
    conn.close()
    return failures, status


def main(argv):
    if len(argv) in (3, 4) and argv[1] == "encode":
        lines = []
        for name, steps in parse_cases(argv[2]):
            for kind, fields, expected in steps:
                lines.append("%s\t%s\t%s\n" % (name, encode(kind, fields).hex(), "|".join(expected or [])))
        if len(argv) == 4:
            with open(argv[3], "w") as out:
                out.writelines(lines)
        else:
            sys.stdout.writelines(lines)
        return 0
    if len(argv) == 4 and argv[1] in ("manual", "pipe"):
        run = run_manual if argv[1] == "manual" else run_pipe
        failures, status = run(argv[2], argv[3])
        if status != 0:
            print("driver exit status %d" % status)
        return 0 if failures == 0 and status == 0 else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
