#!/usr/bin/python3
"""The test display server's screen: a model of what a session shows.

Built on the codec of dsserver.py. The model keeps main windows and the
character windows inside them (both dialects: window messages of a type-2
server and generic objects of the others), their text and attributes, the
cursor, status fields, bars and menus, and answers the size, cursor and
dump requests from it. Snapshots are a text file per main window (the
characters, then an attribute map) and a PNG of the same.

Commands:
  dsscreen.py brief [--utf8]       request bytes on stdin -> one line a
                                   request: "Type process object Name=value ..."
  dsscreen.py serve --transcript FILE [--type N] [--utf8] [--replies FILE]
                    [--snapshots DIR]
                                   a live server: requests on stdin, replies,
                                   syncs and reply errors on stdout; every
                                   message read is written to the transcript
                                   (brief form); a query is answered by the
                                   next line of the reply script while one is
                                   left ({"attrs": [...]} or {"error": true}),
                                   else from the screen; snapshots are written
                                   at each sync and at the end

Snapshots (DIR/mwindow-<id>.txt, DIR/mwindow-<id>.png): the text file has
"title:", "status:" and "objects:" lines (objects other than windows, such
as bars and menus, as id:class, their items in brackets as id:class:name), then "screen:" and one line per
row (line-drawing codes as box-drawing characters), then "attributes:" and
one line per row ("." for attribute 0, else its low four bits in hex).
Line-drawing codes in printed text and in dumps: 0x80 to 0x83 the corners
(top left, top right, bottom left, bottom right), 0x88 horizontal, 0x89
vertical, 0x8A a crossing.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dsserver  # noqa: E402


def brief_value(value):
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return json.dumps(value)
    if isinstance(value, dict) and set(value) == {"hex"}:
        return "hex:" + value["hex"]
    return json.dumps(value, separators=(",", ":"))


def brief(rec):
    if rec.get("class") != 1:
        return rec.get("class_name", "garbage")
    line = "%s %d %d" % (rec["type"], rec["process"], rec["object"])
    for a in rec.get("attrs", []):
        line += " %s=%s" % (a["name"], brief_value(a["value"]))
    return line


ROWS, COLUMNS = 25, 80
BOX_CODES = {0x80: "\u250c", 0x81: "\u2510", 0x82: "\u2514", 0x83: "\u2518", 0x88: "\u2500", 0x89: "\u2502",
             0x8A: "\u253c"}


class CWindow:
    """A character window: a grid of (character code, attribute) cells."""

    def __init__(self, wid, parent, row, column, rows, columns):
        self.id, self.parent = wid, parent
        self.row, self.column = row, column
        self.rows, self.columns = max(rows, 1), max(columns, 1)
        self.cells = [[(0x20, 0)] * self.columns for _ in range(self.rows)]
        self.cursor = [0, 0]
        self.attribute = 0
        self.foreground, self.background = 7, 0
        self.scroll = False
        self.cursor_on = True

    def put(self, code):
        r, c = self.cursor
        if code == 0x0A:
            self.newline()
            return
        if code == 0x0D:
            self.cursor[1] = 0
            return
        if code == 0x08:
            self.cursor[1] = max(c - 1, 0)
            return
        if code == 0x09:
            self.cursor[1] = min((c // 8 + 1) * 8, self.columns - 1)
            return
        if c >= self.columns:
            self.newline()
            r, c = self.cursor
        if 0 <= r < self.rows:
            self.cells[r][c] = (code, self.attribute)
        self.cursor[1] = c + 1

    def newline(self):
        self.cursor[1] = 0
        if self.cursor[0] + 1 < self.rows:
            self.cursor[0] += 1
        elif self.scroll:
            self.cells = self.cells[1:] + [[(0x20, 0)] * self.columns]

    def print_bytes(self, data):
        k = 0
        while k < len(data):
            b = data[k]
            if b == 0x1B:  # an escape and the byte after it: in-band control
                k += 2
                continue
            self.put(b)
            k += 1

    def clear(self, row, column, rows, columns):
        for r in range(max(row, 0), min(row + rows, self.rows)):
            for c in range(max(column, 0), min(column + columns, self.columns)):
                self.cells[r][c] = (0x20, 0)

    def box(self, x, y, width, height, attribute):
        def at(r, c, code):
            if 0 <= r < self.rows and 0 <= c < self.columns:
                self.cells[r][c] = (code, attribute)
        right, bottom = x + width - 1, y + height - 1
        for c in range(x + 1, right):
            at(y, c, 0x88)
            at(bottom, c, 0x88)
        for r in range(y + 1, bottom):
            at(r, x, 0x89)
            at(r, right, 0x89)
        at(y, x, 0x80)
        at(y, right, 0x81)
        at(bottom, x, 0x82)
        at(bottom, right, 0x83)

    def line(self, x, y, width, height, attribute):
        for c in range(x, x + max(width, 1)):
            for r in range(y, y + max(height, 1)):
                if 0 <= r < self.rows and 0 <= c < self.columns:
                    self.cells[r][c] = (0x88 if height <= 1 else 0x89, attribute)


class MWindow:
    def __init__(self, wid, attrs):
        self.id = wid
        self.title = attrs.get("DsNtitle", "")
        self.mode = attrs.get("DsNmode", 0)
        self.flags = attrs.get("DsNflags", 0)
        self.group = attrs.get("DsNprocessGroup", 0)
        self.rows, self.columns = ROWS, COLUMNS
        self.status = {}
        self.status_bar = False
        self.current = 0
        self.cwindows = []  # ids in stacking order, the last on top


class Screen:
    """What the display shows: main windows, character windows, objects."""

    def __init__(self, server_type):
        self.type = server_type
        self.mwindows = {}
        self.cwindows = {}
        self.objects = {}  # generic objects other than windows: id -> (class, attrs)
        # Objects handed to other processes (LinkObject): id -> the processes
        # that hold it. A destroy by one of several holders only drops that
        # holder; the object goes with its last one.
        self.holders = {}

    def mwindow_of(self, wid):
        if wid in self.mwindows:
            return self.mwindows[wid]
        if wid in self.cwindows:
            return self.mwindows.get(self.cwindows[wid].parent)
        return None

    # ---- requests
    def request(self, rec):
        t, obj = rec["type"], rec["object"]
        attrs = {a["name"]: a["value"] for a in rec.get("attrs", [])}
        if t == "LinkObject":
            self.holders.setdefault(obj, {rec["process"]}).add(attrs.get("DsNprocess", 0))
            return
        if t in ("DestroyObject", "DestroyWindow") and rec["process"] in self.holders.get(obj, ()):
            held = self.holders[obj]
            held.discard(rec["process"])
            if held:
                return
            del self.holders[obj]
        handler = getattr(self, "on_" + t, None)
        if handler:
            handler(obj, attrs)

    def on_CreateMainWindow(self, obj, a):
        self.mwindows[obj] = MWindow(obj, a)

    def on_CreateObject(self, obj, a):
        if a.get("DsNobjectType") == 2:
            self.mwindows[obj] = MWindow(obj, a)
        else:
            self.objects[obj] = (a.get("DsNobjectType", 0), a)

    def on_ChangeMainWindow(self, obj, a):
        m = self.mwindows.get(obj)
        if not m:
            return
        sub = a.get("DsNtype")
        if sub == 42:
            m.title = a.get("DsNtitle", "")
        elif sub == 38:
            m.mode, m.flags = a.get("DsNmode", 0), a.get("DsNflags", 0)
        elif sub == 43:
            m.group = a.get("DsNprocessGroup", 0)
        elif sub in (44, 45):
            m.status_bar = sub == 44

    def on_ChangeObject(self, obj, a):
        m = self.mwindows.get(obj)
        if m:
            m.title = a.get("DsNtitle", m.title)
            m.mode = a.get("DsNmode", m.mode)
            m.flags = a.get("DsNflags", m.flags)
            m.group = a.get("DsNprocessGroup", m.group)
            m.columns = a.get("DsNcolumns", m.columns)
            m.rows = a.get("DsNrows", m.rows)
        elif obj in self.objects:
            self.objects[obj][1].update(a)

    def on_CreateSubObject(self, obj, a):
        parent = self.objects.get(a.get("DsNparent", 0))
        if parent:
            parent[1].setdefault("items", []).append([obj, a.get("DsNobjectType", 0), a.get("DsNname", "")])

    def on_DestroySubObject(self, obj, a):
        parent = self.objects.get(a.get("DsNparent", 0))
        if parent:
            parent[1]["items"] = [i for i in parent[1].get("items", []) if i[0] != obj]

    def on_SetStatusField(self, obj, a):
        m = self.mwindow_of(obj)
        if m:
            m.status[a.get("DsNfieldNumber", 0)] = a.get("DsNstring", "")

    def on_CreateCWindow(self, obj, a):
        parent = a.get("DsNparent", 0)
        m = self.mwindows.get(parent)
        row, column = a.get("DsNrow", 0), a.get("DsNcolumn", 0)
        context = self.cwindows.get(a.get("DsNcontext", 0))
        if context and a.get("DsNtype") in (2, 3):
            row, column = row + context.row, column + context.column
        w = CWindow(obj, parent, row, column, a.get("DsNrows", 1), a.get("DsNcolumns", 1))
        w.foreground = a.get("DsNforeground", 7)
        w.background = a.get("DsNbackground", 0)
        self.cwindows[obj] = w
        if m:
            m.cwindows.append(obj)
            m.current = obj

    def destroy(self, obj):
        w = self.cwindows.pop(obj, None)
        if w:
            m = self.mwindows.get(w.parent)
            if m and obj in m.cwindows:
                m.cwindows.remove(obj)
                if m.current == obj:
                    m.current = m.cwindows[-1] if m.cwindows else 0
        self.mwindows.pop(obj, None)
        self.objects.pop(obj, None)

    def on_DestroyWindow(self, obj, a):
        self.destroy(obj)

    def on_DestroyObject(self, obj, a):
        self.destroy(obj)

    def on_ChangeCWindow(self, obj, a):
        w = self.cwindows.get(obj)
        if not w:
            return
        sub = a.get("DsNtype")
        row, column = a.get("DsNrow", 0), a.get("DsNcolumn", 0)
        if sub == 2:
            w.clear(row, column, a.get("DsNrows", 0), a.get("DsNcolumns", 0))
        elif sub == 5:
            w.foreground = a.get("DsNforeground", w.foreground)
        elif sub == 6:
            w.background = a.get("DsNbackground", w.background)
        elif sub in (7, 8):
            w.cursor_on = sub == 8
        elif sub == 9:
            w.cursor = [min(max(row, 0), w.rows - 1), min(max(column, 0), w.columns - 1)]
        elif sub == 12:
            w.cursor[1] = min(max(column, 0), w.columns - 1)
        elif sub == 13:
            w.clear(w.cursor[0], w.cursor[1], 1, w.columns)
        elif sub == 14:
            w.attribute |= a.get("DsNattribute", 0)
        elif sub == 15:
            w.attribute &= ~a.get("DsNattribute", 0)
        elif sub == 16:
            w.attribute = a.get("DsNattribute", 0)
        elif sub == 19:
            w.clear(w.cursor[0], w.cursor[1], 1, w.columns)
            w.clear(w.cursor[0] + 1, 0, w.rows, w.columns)
        elif sub == 20:
            mode, attribute = a.get("DsNmode", 1), a.get("DsNattribute", 0)
            for c in range(column, min(column + a.get("DsNcolumns", 0), w.columns)):
                if 0 <= row < w.rows and c >= 0:
                    code, old = w.cells[row][c]
                    new = old | attribute if mode == 1 else old & ~attribute if mode == 2 else old ^ attribute
                    w.cells[row][c] = (code, new)
        elif sub == 24:
            w.row, w.column = row, column
        elif sub == 25:
            rows, columns = max(a.get("DsNrows", w.rows), 1), max(a.get("DsNcolumns", w.columns), 1)
            cells = [[(0x20, 0)] * columns for _ in range(rows)]
            for r in range(min(rows, w.rows)):
                cells[r][:min(columns, w.columns)] = w.cells[r][:min(columns, w.columns)]
            w.rows, w.columns, w.cells = rows, columns, cells
        elif sub in (26, 27):
            w.scroll = sub == 26

    def on_PrintPrimitive(self, obj, a):
        w = self.cwindows.get(obj)
        data = a.get("DsNdata", "")
        if not w:
            return
        if isinstance(data, dict):
            w.print_bytes(bytes.fromhex(data["hex"]))
        else:
            w.print_bytes(data.encode("latin-1", errors="replace"))

    def on_PrintString(self, obj, a):
        w = self.cwindows.get(obj)
        if not w:
            return
        saved, w.cursor, attribute = w.cursor, [a.get("DsNy", 0), a.get("DsNx", 0)], w.attribute
        w.attribute = a.get("DsNattribute", 0)
        w.print_bytes(a.get("DsNstring", "").encode("latin-1", errors="replace"))
        w.cursor, w.attribute = saved, attribute

    def on_DrawCPrim(self, obj, a):
        w = self.cwindows.get(obj)
        if not w:
            return
        args = (a.get("DsNx", 0), a.get("DsNy", 0), a.get("DsNwidth", 0), a.get("DsNheight", 0),
                a.get("DsNattribute", 0))
        if a.get("DsNtype") == 5:
            w.box(*args)
        elif a.get("DsNtype") == 2:
            w.line(*args)

    # ---- queries: the reply's attributes, or None for a reply error
    def query(self, rec):
        t, obj = rec["type"], rec["object"]
        attrs = {a["name"]: a["value"] for a in rec.get("attrs", [])}
        if t == "GetCWindow":
            w = self.cwindows.get(obj)
            if not w:
                return None
            if attrs.get("DsNtype") == 30:
                return [["DsNrows", w.rows], ["DsNcolumns", w.columns]]
            return [["DsNrow", w.cursor[0]], ["DsNcolumn", w.cursor[1]]]
        if t == "PrintAux":
            return [["DsNtype", 1]]
        m = self.mwindow_of(obj)
        if t == "GetMainWindow" and m:
            sub = attrs.get("DsNtype")
            if sub == 21:
                return [["DsNobject", m.current]]
            if sub == 39:
                return [["DsNmode", m.mode], ["DsNflags", m.flags]]
            if sub == 30:
                return [["DsNwidth", m.columns], ["DsNheight", m.rows], ["DsNflags", attrs.get("DsNflags", 0)]]
            if sub == 23:
                return self.dump(m, attrs.get("DsNsize", 0))
            if sub == 46:
                return [["DsNlongArray", [m.mode, m.flags, 0, m.group, m.rows, m.columns]]]
        if t == "GetObject":
            if "DsNobjectType" in attrs and len(attrs) == 1:
                if obj in self.cwindows:
                    return [["DsNobjectType", 3]]
                if obj in self.mwindows:
                    return [["DsNobjectType", 2]]
                return [["DsNobjectType", self.objects[obj][0]]] if obj in self.objects else None
            if m and "DsNdata" in attrs:
                return self.dump(self.mwindows.get(attrs.get("DsNwindow"), m), attrs.get("DsNsize", 0))
            if m:
                values = {"DsNwindow": m.current, "DsNmode": m.mode, "DsNflags": m.flags, "DsNrows": m.rows,
                          "DsNcolumns": m.columns, "DsNprocessGroup": m.group, "DsNwidth": m.columns,
                          "DsNheight": m.rows}
                return [[k, values.get(k, 0)] for k in attrs]
        return None

    # ---- the composed picture of a main window
    def grid(self, m):
        cells = [[(0x20, 0)] * m.columns for _ in range(m.rows)]
        for wid in m.cwindows:
            w = self.cwindows[wid]
            for r in range(w.rows):
                for c in range(w.columns):
                    rr, cc = w.row + r, w.column + c
                    if 0 <= rr < m.rows and 0 <= cc < m.columns:
                        cells[rr][cc] = w.cells[r][c]
        return cells

    def dump(self, m, size):
        text = b"\n".join(bytes(code if code < 256 else 0x3F for code, _ in row) for row in self.grid(m))
        if size > 0:
            text = text[:size]
        return [["DsNdata", {"hex": text.hex()}], ["DsNrows", m.rows], ["DsNcolumns", m.columns]]

    def snapshot(self, directory):
        os.makedirs(directory, exist_ok=True)
        for m in self.mwindows.values():
            cells = self.grid(m)
            lines = ["title: " + m.title,
                     "status: " + " ".join("%d=%s" % (k, v) for k, v in sorted(m.status.items())),
                     "objects: " + " ".join(
                         "%d:%s" % (oid, cls) + ("[%s]" % ",".join("%d:%s:%s" % tuple(i) for i in a["items"])
                                                 if a.get("items") else "")
                         for oid, (cls, a) in sorted(self.objects.items())),
                     "screen:"]
            lines += ["".join(BOX_CODES.get(code, chr(code)) for code, _ in row) for row in cells]
            lines.append("attributes:")
            lines += ["".join("." if attr == 0 else "%x" % (attr & 0xF) for _, attr in row) for row in cells]
            path = os.path.join(directory, "mwindow-%d" % m.id)
            with open(path + ".txt", "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            self.png(m, cells, path + ".png")

    def png(self, m, cells, path):
        try:
            from PIL import Image, ImageDraw, ImageFont
        except ImportError:
            sys.stderr.write("dsscreen: no PNG snapshot without Pillow (python3-pil)\n")
            return
        cw, ch = 8, 16
        image = Image.new("RGB", (m.columns * cw, m.rows * ch), (0, 0, 0))
        draw = ImageDraw.Draw(image)
        try:
            font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 13)
        except OSError:
            font = ImageFont.load_default()
        for r, row in enumerate(cells):
            for c, (code, attr) in enumerate(row):
                if code == 0x20 and attr == 0:
                    continue
                fg, bg = ((0, 0, 0), (192, 192, 192)) if attr & 1 else ((192, 192, 192), (0, 0, 0))
                draw.rectangle([c * cw, r * ch, c * cw + cw - 1, r * ch + ch - 1], fill=bg)
                draw.text((c * cw, r * ch), BOX_CODES.get(code, chr(code)), font=font, fill=fg)
        image.save(path)


QUERIES = {"GetServer", "GetMainWindow", "GetCWindow", "GetWindow", "GetObject", "QueryObject", "GetSubObject",
           "QuerySubObject", "GetObjectClassList", "GetObjectClass", "GetSubObjectClass", "GetResource",
           "GetEventClass"}


def serve(argv, utf8):
    def option(name, default=None):
        return argv[argv.index(name) + 1] if name in argv else default

    transcript = open(option("--transcript"), "w", encoding="utf-8")
    script = []
    if option("--replies"):
        with open(option("--replies"), encoding="utf-8") as f:
            script = [json.loads(line) for line in f if line.strip()]
    snapshots = option("--snapshots")
    screen = Screen(int(option("--type", "3")))
    out = sys.stdout.buffer
    pending = b""
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            break
        pending += chunk
        records = dsserver.decode_stream(pending, utf8)
        used = 0
        for rec in records:
            if rec.get("short"):
                break
            used += len(rec["hex"]) // 2 if "hex" in rec else len(rec.get("garbage", "")) // 2
            if "garbage" in rec:
                continue
            transcript.write(brief(rec) + "\n")
            transcript.flush()
            if rec["class"] == 7:
                if snapshots:
                    screen.snapshot(snapshots)
                out.write(dsserver.encode_message({"class": 7}, utf8))
                out.flush()
                continue
            if rec["class"] != 1:
                continue
            if rec["type"] in QUERIES or rec["type"] == "PrintAux" and any(
                    a["name"] == "DsNtype" and a["value"] == 1 for a in rec.get("attrs", [])):
                answer = script.pop(0) if script else None
                attrs = None if answer is not None and answer.get("error") else (
                    answer["attrs"] if answer is not None else screen.query(rec))
                reply = {"class": 5 if attrs is None else 3, "type": rec["type"], "process": rec["process"],
                         "object": rec["object"], "attrs": attrs or []}
                out.write(dsserver.encode_message(reply, utf8))
                out.flush()
            else:
                screen.request(rec)
        pending = pending[used:]
    if snapshots:
        screen.snapshot(snapshots)
    return 0


def main(argv):
    utf8 = "--utf8" in argv
    args = [a for a in argv[1:] if not a.startswith("--")]
    if args and args[0] == "brief":
        for rec in dsserver.decode_stream(sys.stdin.buffer.read(), utf8):
            sys.stdout.write(brief(rec) + "\n")
        return 0
    if args and args[0] == "serve":
        return serve(argv, utf8)
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
