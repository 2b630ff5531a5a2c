#!/usr/bin/python3
"""Test display server, process mode: a display server that starts the
virtual machine and plays a script against it.

Written from the protocol's tables (the acknowledgement texts, the framing
and the message classes, the InitServer exchange) with the encoder and
decoder of dsserver.py; never from the library it tests.

  dsprocess.py run SCRIPT [--utf8] [--fifo kx|ka] [--transcript FILE]
                          [--timeout SECONDS] [--server-type N] [--flags N]
                          [--short-array N,N,...] [--name TEXT]
                          [--prog-id TEXT] [--server-version TEXT]
                          [--snapshots DIR]
                          -- PROGRAM [options] [object args]

Connection. Without --fifo the server listens on a loopback port and starts
"PROGRAM <own pid> 289 127.0.0.1 <port> [options] [object args]" (289: a
local socket connection, the form a display server hands to the program it
starts). With --fifo the program is started as it is given (with -kx or
-ka among its options) and the two debug FIFOs "<name>.to.kshell" (read
here) and "kshell.to.<name>" (written here) of the owner-only folder
"<KSE_TMP>/kelo.<uid>" are served.

What the server always does: it answers the program's first text (the
acknowledgement "O.K." or a refusal) with "O.K."; answers InitServer with
a reply of the values of the script's "init" or the options
(DsNserverType, default 3; DsNshortArray, eight numbers; DsNflags;
DsNserverVersion; and DsNname / DsNprogId when given); answers every sync with a sync; answers every request whose type
begins with Get or Query with a reply from a small model (the script's
"model" overrides or adds attributes by request type); and hangs up after
CloseServer.

With --snapshots the screen of dsscreen.py follows every request (main and
character windows, status fields, bars and menus), answers the queries it
knows (sizes, the cursor, the current window, dumps) before the model does,
and writes its snapshots (mwindow-<id>.txt and .png, see dsscreen.py) into
DIR at each sync and when the program has ended.

The script (a JSON file) is held as data:
  {"init": {...}, "model": {"GetWindow": [["DsNwidth", 100]]},
   "syncs": "answer" | "ignore", "steps": [STEP, ...]}
Steps, run in order:
  {"expect": TYPE, "with": ATTR, "text": TEXT, "as": NAME, "reply": [[attr, value], ...]}
        wait for a request of TYPE (a message type name, or "sync"), with
        "with" one that carries the attribute ATTR, with "text" one with
        TEXT in one of its values (text, or bytes read as Latin-1: what a
        PrintPrimitive shows, for a step that must wait until the program
        has shown something); the request's process and object are kept as
        $NAME and $NAME.object, each of its number attributes as
        $NAME.ATTRIBUTE (e.g. $NAME.DsNprocessGroup).
        Instead of the model's answer: "reply" (attributes), "reply_error":
        true (a reply error), "no_reply": true (nothing). The answer is
        given when the request arrives, whichever step runs then.
  {"send": MESSAGE or [MESSAGE, ...]}
        messages in the form of dsserver.py encode (events, signals,
        class 8, DLL messages, replies, raw bytes); a text value "$NAME"
        stands for a kept number.
  {"keys": TEXT, "target": GROUP, "window": W, "state": S}
        the text typed as key presses (one DsNkeyPress per character).
  {"snapshot": true}   the screen's snapshots now (with --snapshots).
  {"sleep": MILLISECONDS}
  {"hang_up": true}    closes the server's end at once.
The transcript (--transcript, JSON lines) holds every message both ways
("dir": "in" / "out", decoded as by dsserver.py decode, the start-up data's
"passwd" masked), {"first": hex} (the first five bytes the program sent),
{"ack_in": text}, {"hang_up": "server" | "program"}, {"error": text} and
{"exit": status}, each with "t", the seconds since the program started.
The exit status of dsprocess.py is 0 when the script ran to its end, 3 when
a step failed or the time ran out (the program is then killed), 2 for a bad
command line.
"""
import errno
import json
import os
import select
import socket
import stat
import subprocess
import sys
import time

# The encoder and decoder beside this file; no compiled copy is left in the
# source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dsserver  # noqa: E402
import dsgraphic  # noqa: E402
import dsscreen  # noqa: E402

CLOSE_SERVER = "CloseServer"


class Model:
    """The display server's answers to Get and Query requests: attributes by
    request type. A screen model may take its place (answer())."""

    DEFAULTS = {
        "GetServer": [["DsNserverType", 3], ["DsNwidth", 1024], ["DsNheight", 768]],
        "GetMainWindow": [["DsNwidth", 640], ["DsNheight", 480], ["DsNrows", 25], ["DsNcolumns", 80]],
        "GetWindow": [["DsNwidth", 640], ["DsNheight", 480], ["DsNrows", 25], ["DsNcolumns", 80]],
        "GetCWindow": [["DsNrows", 25], ["DsNcolumns", 80]],
        "GetObject": [["DsNwidth", 80], ["DsNheight", 20]],
        "QueryObject": [["DsNobjectType", 0]],
    }

    def __init__(self, overrides):
        self.table = {k: list(v) for k, v in self.DEFAULTS.items()}
        for name, attrs in (overrides or {}).items():
            merged = {dsserver.attribute_id(k): [k, v] for k, v in self.table.get(name, [])}
            for k, v in attrs:
                merged[dsserver.attribute_id(k)] = [k, v]
            self.table[name] = list(merged.values())

    def answer(self, request):
        return self.table.get(request["type"], [])


class Failure(Exception):
    """A step of the script failed."""


class Session:
    def __init__(self, script, utf8, transcript, deadline, snapshots=None, server_type=3):
        self.script = script
        # The screen and the folder of its snapshots (--snapshots), or None.
        self.snapshots = snapshots
        self.screen = dsscreen.Screen(server_type) if snapshots else None
        self.utf8 = utf8
        self.transcript = transcript
        self.deadline = deadline
        self.start = time.monotonic()
        self.model = dsgraphic.GraphicModel(Model(script.get("model")))
        self.init = dict(script.get("init", {}))
        self.answer_syncs = script.get("syncs", "answer") == "answer"
        self.steps = script.get("steps", [])
        # Expect steps not yet met, in script order: [type, step, record].
        self.expects = [[s["expect"], s, None] for s in self.steps if "expect" in s]
        self.vars = {}
        self.rfd = self.wfd = None
        self.proc = None
        self.buf = bytearray()
        self.first = bytearray()
        self.acked = False
        self.program_gone = False  # the program closed its end
        self.hung_up = False       # this server closed its end
        self.closed_by_request = False
        self.fifo = False          # the debug FIFOs, not a socket
        self.writer_seen = False   # the program's end of the input FIFO was open

    # ---- transcript ---------------------------------------------------------

    def note(self, record):
        record = dict(record)
        record["t"] = round(time.monotonic() - self.start, 3)
        self.transcript.write(json.dumps(record) + "\n")
        self.transcript.flush()

    # ---- output -------------------------------------------------------------

    def write(self, data):
        if self.hung_up or self.wfd is None:
            return
        try:
            while data:
                n = os.write(self.wfd, data)
                data = data[n:]
        except OSError as e:
            self.note({"error": "write: %s" % e})

    def send(self, message):
        data = dsserver.encode_message(self.substitute(message), self.utf8)
        for rec in dsserver.decode_stream(data, self.utf8):
            rec["dir"] = "out"
            self.note(rec)
        self.write(data)

    def substitute(self, value):
        if isinstance(value, str) and value.startswith("$"):
            if value[1:] not in self.vars:
                raise Failure("%s is not known yet" % value)
            return self.vars[value[1:]]
        if isinstance(value, list):
            return [self.substitute(v) for v in value]
        if isinstance(value, dict):
            return {k: self.substitute(v) for k, v in value.items()}
        return value

    def hang_up(self, who="server"):
        if self.hung_up:
            return
        self.hung_up = True
        self.note({"hang_up": who})
        for fd in {self.rfd, self.wfd}:
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.rfd = self.wfd = None

    # ---- input --------------------------------------------------------------

    def pump(self, timeout):
        """Reads what arrives within timeout seconds and answers it."""
        if self.rfd is None or self.program_gone:
            time.sleep(max(0.0, min(timeout, 0.05)))
            return
        ready, _, _ = select.select([self.rfd], [], [], max(0.0, timeout))
        if not ready:
            return
        try:
            data = os.read(self.rfd, 65536)
        except BlockingIOError:
            return
        except OSError as e:
            if e.errno not in (errno.ECONNRESET, errno.EPIPE):
                raise
            data = b""
        if not data:
            if self.fifo_waiting_for_writer():
                time.sleep(0.02)
                return
            self.program_gone = True
            self.note({"hang_up": "program"})
            return
        self.writer_seen = True
        if len(self.first) < 5:
            self.first += data[:5 - len(self.first)]
            if len(self.first) == 5:
                self.note({"first": bytes(self.first).hex()})
        self.buf += data
        self.parse()

    def fifo_waiting_for_writer(self):
        return self.fifo and not self.writer_seen

    def parse(self):
        if not self.acked:
            end = self.buf.find(b"\0")
            if end < 0:
                return
            text = bytes(self.buf[:end]).decode("latin-1")
            del self.buf[:end + 1]
            self.acked = True
            self.note({"ack_in": text})
            self.write(b"O.K.\0")
            self.note({"ack_out": "O.K."})
        consumed = 0
        try:
            records = dsserver.decode_stream(bytes(self.buf), self.utf8)
        except ValueError as e:
            self.note({"error": "undecodable input: %s" % e, "hex": bytes(self.buf).hex()})
            self.buf.clear()
            return
        for rec in records:
            if rec.get("short"):
                break
            consumed += len(rec["hex"]) // 2 if "hex" in rec else len(rec.get("garbage", "")) // 2
            rec["dir"] = "in"
            self.note(rec)
            self.received(rec)
        del self.buf[:consumed]

    def received(self, rec):
        cls = rec.get("class")
        if cls == 7:
            kind = "sync"
        elif cls == 1:
            kind = rec["type"]
            self.model.observe(rec)
            if self.screen and not self.screen_query(kind, rec):
                self.screen.request(rec)
        else:
            return
        step = self.match(kind, rec)
        if step is not None and (step.get("no_reply") or step.get("reply_error") or "reply" in step):
            if step.get("reply_error"):
                self.send({"class": 5, "type": rec["type"], "process": rec["process"], "object": rec["object"]})
            elif "reply" in step:
                self.send({"class": 3, "type": rec["type"], "process": rec["process"], "object": rec["object"],
                           "attrs": step["reply"]})
            return
        if kind == "sync":
            if self.screen:
                self.screen.snapshot(self.snapshots)
            if self.answer_syncs:
                self.send({"class": 7})
        elif kind == "InitServer":
            self.send({"class": 3, "type": "InitServer", "process": rec["process"], "object": rec["object"],
                       "attrs": self.init_attributes()})
        elif self.screen_query(kind, rec) and self.screen.query(rec) is not None:
            self.send({"class": 3, "type": kind, "process": rec["process"], "object": rec["object"],
                       "attrs": self.screen.query(rec)})
        elif kind.startswith("Get") or kind.startswith("Query"):
            self.send({"class": 3, "type": kind, "process": rec["process"], "object": rec["object"],
                       "attrs": self.model.answer(rec)})
        elif kind == CLOSE_SERVER:
            self.closed_by_request = True
            self.hang_up()

    def screen_query(self, kind, rec):
        """A request the screen answers (when it knows the object)."""
        return self.screen is not None and (kind in dsscreen.QUERIES or kind == "PrintAux" and any(
            a["name"] == "DsNtype" and a["value"] == 1 for a in rec.get("attrs", [])))

    @staticmethod
    def texts(rec):
        """The request's text values, byte values (hex) as Latin-1 text."""
        out = []
        for a in rec.get("attrs", []):
            v = a.get("value")
            if isinstance(v, str):
                out.append(v)
            elif isinstance(v, dict) and isinstance(v.get("hex"), str):
                try:
                    out.append(bytes.fromhex(v["hex"]).decode("latin-1"))
                except ValueError:
                    pass
        return out

    def match(self, kind, rec):
        names = {a.get("name") for a in rec.get("attrs", [])}
        for e in self.expects:
            wanted = e[1].get("with")
            text = e[1].get("text")
            if text is not None and not any(text in t for t in self.texts(rec)):
                continue
            if e[2] is None and e[0] == kind and (wanted is None or wanted in names):
                e[2] = rec
                name = e[1].get("as")
                if name:
                    self.vars[name] = rec.get("process", 0)
                    self.vars[name + ".object"] = rec.get("object", 0)
                    for a in rec.get("attrs", []):
                        if isinstance(a.get("value"), int) and a.get("name"):
                            self.vars[name + "." + a["name"]] = a["value"]
                return e[1]
        return None

    def init_attributes(self):
        i = self.init
        attrs = [["DsNserverType", i.get("server_type", 3)],
                 ["DsNshortArray", i.get("short_array", [80, 25, 8, 16, 0, 0, 0, 0])],
                 ["DsNflags", i.get("flags", 0)],
                 ["DsNserverVersion", i.get("server_version", "1.0")]]
        if "name" in i:
            attrs.append(["DsNname", i["name"]])
        if "prog_id" in i:
            attrs.append(["DsNprogId", i["prog_id"]])
        return attrs

    # ---- steps --------------------------------------------------------------

    def left(self):
        return self.deadline - time.monotonic()

    def wait_for(self, done, what):
        while not done():
            if self.left() <= 0:
                raise Failure("timed out waiting for %s" % what)
            if self.program_gone or self.hung_up:
                raise Failure("the connection ended before %s" % what)
            if self.proc.poll() is not None:
                self.pump(0.05)
                if not done():
                    raise Failure("the program ended before %s" % what)
                return
            self.pump(min(0.1, self.left()))

    def run_step(self, step):
        if "expect" in step:
            entry = next(e for e in self.expects if e[1] is step)
            self.wait_for(lambda: entry[2] is not None, "request %s" % step["expect"])
        elif "send" in step:
            messages = step["send"] if isinstance(step["send"], list) else [step["send"]]
            for m in messages:
                self.send(m)
        elif "keys" in step:
            for c in step["keys"]:
                self.send({"class": 4, "type": "DsNkeyPress", "target": step.get("target", 0),
                           "values": [step.get("window", 0), ord(c), step.get("state", 0)]})
        elif "snapshot" in step:
            if self.screen:
                self.screen.snapshot(self.snapshots)
        elif "sleep" in step:
            until = time.monotonic() + step["sleep"] / 1000.0
            while time.monotonic() < until:
                self.pump(until - time.monotonic())
        elif step.get("hang_up"):
            self.hang_up()
        else:
            raise Failure("unknown step %s" % json.dumps(step))

    def run(self):
        failed = False
        try:
            for step in self.steps:
                self.run_step(step)
        except Failure as e:
            self.note({"error": str(e)})
            failed = True
        # Serve until the program ends.
        while self.proc.poll() is None:
            if self.left() <= 0:
                self.note({"error": "timed out waiting for the program to end"})
                self.proc.kill()
                failed = True
                break
            self.pump(min(0.1, self.left()))
            if self.program_gone and not self.hung_up:
                self.hang_up("server")
        status = self.proc.wait()
        # What the program sent before it ended, up to its end of the stream.
        for _ in range(100):
            if self.rfd is None or self.program_gone:
                break
            self.pump(0.05)
        self.note({"exit": status})
        self.hang_up("server")
        if self.screen:
            self.screen.snapshot(self.snapshots)
        return 3 if failed else 0


def child_environment():
    env = dict(os.environ)
    # A connection proof would come before the acknowledgement; this
    # server starts the program as a display server does, without one.
    env.pop("KSE_IPC_PROOF", None)
    return env


def private_dir():
    base = os.environ.get("KSE_TMP") or os.path.join(os.environ.get("KSE", ""), "tmp")
    path = os.path.join(base, "kelo.%d" % os.geteuid())
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    return path


def start_socket(session, program):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    argv = [program[0], str(os.getpid()), "289", "127.0.0.1", str(port)] + program[1:]
    session.proc = subprocess.Popen(argv, env=child_environment())
    listener.settimeout(0.1)
    while True:
        try:
            conn, _ = listener.accept()
            break
        except socket.timeout:
            if session.proc.poll() is not None or session.left() <= 0:
                listener.close()
                return False
    listener.close()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    fd = conn.detach()
    session.rfd = session.wfd = fd
    return True


def start_fifo(session, name, program):
    folder = private_dir()
    to_server = os.path.join(folder, "%s.to.kshell" % name)
    to_program = os.path.join(folder, "kshell.to.%s" % name)
    for path in (to_server, to_program):
        try:
            os.mkfifo(path, 0o600)
        except FileExistsError:
            pass
    session.proc = subprocess.Popen(program, env=child_environment())
    session.fifo = True
    # The program opens its input first, then its output.
    while True:
        if session.proc.poll() is not None or session.left() <= 0:
            return False
        try:
            session.wfd = os.open(to_program, os.O_WRONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
            break
        except OSError as e:
            if e.errno not in (errno.ENXIO,):
                session.note({"error": "open %s: %s" % (to_program, e)})
                return False
            time.sleep(0.02)
    os.set_blocking(session.wfd, True)
    session.rfd = os.open(to_server, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
    if not stat.S_ISFIFO(os.fstat(session.rfd).st_mode):
        session.note({"error": "%s is not a FIFO" % to_server})
        return False
    return True


def main(argv):
    if len(argv) < 3 or argv[1] != "run" or "--" not in argv:
        sys.stderr.write(__doc__)
        return 2
    at = argv.index("--")
    options, program = argv[3:at], argv[at + 1:]
    if not program:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2]) as f:
        script = json.load(f)

    def option(name, default=None):
        return options[options.index(name) + 1] if name in options else default

    utf8 = "--utf8" in options
    timeout = float(option("--timeout", "60"))
    init = script.setdefault("init", {})
    if option("--server-type") is not None:
        init["server_type"] = int(option("--server-type"))
    if option("--flags") is not None:
        init["flags"] = int(option("--flags"), 0)
    if option("--short-array") is not None:
        init["short_array"] = [int(v) for v in option("--short-array").split(",")]
    for name in ("name", "prog_id", "server_version"):
        if option("--" + name.replace("_", "-")) is not None:
            init[name] = option("--" + name.replace("_", "-"))
    transcript_path = option("--transcript")
    transcript = open(transcript_path, "w") if transcript_path else sys.stdout
    session = Session(script, utf8, transcript, time.monotonic() + timeout, option("--snapshots"),
                      init.get("server_type", 3))
    fifo = option("--fifo")
    started = start_fifo(session, fifo, program) if fifo else start_socket(session, program)
    if not started:
        if session.proc is not None and session.proc.poll() is None:
            session.proc.kill()
        status = session.proc.wait() if session.proc is not None else -1
        session.note({"error": "the program did not connect"})
        session.note({"exit": status})
        return 3
    return session.run()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
