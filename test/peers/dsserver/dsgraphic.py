#!/usr/bin/python3
"""Test display server: the requests in brief, and the model of graphic
windows, contexts, font sets and object classes that the process mode
answers Get and Query requests from.

Commands:
  dsgraphic.py requests [--utf8]   bytes on stdin -> one line per request:
                                   "Type process object Name=value ...";
                                   numbers as they are, texts as they are,
                                   arrays as [a b c], blocks as hex:...
  dsgraphic.py compare A B REACH   two grey pictures (our PNG, or PGM): the
                                   number of dark pixels of either with no
                                   dark pixel of the other within REACH,
                                   then the dark pixels of A and of B

The model (GraphicModel) follows the requests it is shown (observe) and
answers Get and Query requests about graphic windows and their parts,
contexts and font sets, and the class, resource and event-class queries
from the vocabulary; other questions go to the model it wraps.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dsserver  # noqa: E402


def brief_value(value):
    if isinstance(value, list):
        return "[" + " ".join(str(v) for v in value) + "]"
    if isinstance(value, dict) and "hex" in value:
        return "hex:" + value["hex"]
    return str(value)


def brief(rec):
    """A request record as one line, or None for other messages."""
    if rec.get("class") != 1:
        return None
    words = [rec["type"], str(rec["process"]), str(rec["object"])]
    words += ["%s=%s" % (a["name"], brief_value(a["value"])) for a in rec.get("attrs", [])]
    return " ".join(words)


# ---- Pictures ----------------------------------------------------------------
# A graphic window drawn in black on white, one pixel wide: lines, the
# outlines of rectangles, polylines and polygons (closed), and the boxes of
# texts and images; written as an 8-bit grey PNG.

def draw_line(pix, w, h, x0, y0, x1, y1):
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
    err = dx + dy
    while True:
        if 0 <= x0 < w and 0 <= y0 < h:
            pix[y0 * w + x0] = 0
        if x0 == x1 and y0 == y1:
            return
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x0 += sx
        if e2 <= dx:
            err += dx
            y0 += sy


def render(window):
    w, h = window.width, window.height
    pix = bytearray([255]) * (w * h)
    for p in window.parts:
        v = p.values
        if p.kind == 2:
            draw_line(pix, w, h, v.get("DsNxo", 0), v.get("DsNyo", 0), v.get("DsNxn", 0), v.get("DsNyn", 0))
        elif p.kind in (3, 4) and p.points:
            pts = p.points + ([p.points[0]] if p.kind == 4 else [])
            for (a, b), (c, d) in zip(pts, pts[1:]):
                draw_line(pix, w, h, a, b, c, d)
        elif p.kind in (1, 5, 6, 7, 8):
            x, y, bw, bh = p.box()
            if bw > 0 and bh > 0:
                corners = [(x, y), (x + bw - 1, y), (x + bw - 1, y + bh - 1), (x, y + bh - 1), (x, y)]
                for (a, b), (c, d) in zip(corners, corners[1:]):
                    draw_line(pix, w, h, a, b, c, d)
    return w, h, pix


def png_bytes(w, h, pix):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(pix[y * w:(y + 1) * w]) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def read_grey(path):
    """An 8-bit grey picture: our PNG (filter 0) or a binary PGM (P5)."""
    data = open(path, "rb").read()
    if data.startswith(b"P5"):
        fields, pos = [], 2
        while len(fields) < 3:
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(int(data[pos:end]))
            pos = end
        w, h = fields[0], fields[1]
        return w, h, bytearray(data[pos + 1:pos + 1 + w * h])
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    return w, h, bytearray(b"".join(raw[y * (w + 1) + 1:(y + 1) * (w + 1)] for y in range(h)))


def off_pixels(a, b, reach):
    """Dark pixels of a with no dark pixel of b within reach (both ways)."""
    (w, h, pa), (w2, h2, pb) = a, b
    if (w, h) != (w2, h2):
        return -1

    def lonely(p, q):
        count = 0
        for y in range(h):
            for x in range(w):
                if p[y * w + x] < 128 and not any(
                        q[j * w + i] < 128 for j in range(max(0, y - reach), min(h, y + reach + 1))
                        for i in range(max(0, x - reach), min(w, x + reach + 1))):
                    count += 1
        return count
    return lonely(pa, pb) + lonely(pb, pa)


# ---- The model --------------------------------------------------------------

GWINDOW = dsserver.OBJECT_CLASSES.index("DsCgwindow")
GC = dsserver.OBJECT_CLASSES.index("DsCgc")
FONT_SET = dsserver.OBJECT_CLASSES.index("DsCfontSet")
KINDS = {name: i for i, name in enumerate(dsserver.GPART_KINDS)}
GEOMETRY = {  # the attributes each kind keeps
    1: ("DsNx", "DsNy"), 8: ("DsNx", "DsNy"),
    2: ("DsNxo", "DsNyo", "DsNxn", "DsNyn"),
    5: ("DsNx", "DsNy", "DsNwidth", "DsNheight"),
    6: ("DsNx", "DsNy", "DsNwidth", "DsNheight", "DsNangle", "DsNrotation"),
    7: ("DsNx", "DsNy", "DsNwidth", "DsNheight", "DsNangle", "DsNrotation"),
}
GC_ATTRS = ("DsNgcFunction DsNgcForeground DsNgcBackground DsNgcFillColor DsNgcLineWidth DsNgcLineStyle "
            "DsNgcFillStyle DsNgcFontSet DsNgcTextStyle DsNgcCapStyle DsNgcJoinStyle").split()
# A font set's metrics: a fixed cell of 8 by 16.
FONT_METRICS = {"DsNfsWeight": 400, "DsNfsSlant": 0, "DsNfsHeight": 16, "DsNfsPoints": 12, "DsNfsSpacing": 0,
                "DsNfsWidth": 8, "DsNfsBaseline": 12, "DsNfsMaWidth": 8}
CHAR_WIDTH, CHAR_HEIGHT = 8, 16


class Part:
    def __init__(self, pid, kind, attrs):
        self.id = pid
        self.kind = kind
        self.values = {}
        self.points = []
        self.members = []
        self.text = ""
        self.gc = 0
        self.update(attrs)

    def update(self, a):
        for name in GEOMETRY.get(self.kind, ()) + ("DsNx", "DsNy"):
            if name in a:
                self.values[name] = a[name]
        if "DsNpointArray" in a:
            v = a["DsNpointArray"]
            self.points = [(v[i], v[i + 1]) for i in range(0, len(v) - 1, 2)]
        if "DsNsubObjectArray" in a:
            self.members = list(a["DsNsubObjectArray"])
        if "DsNstring" in a:
            self.text = a["DsNstring"]
        if "DsNgc" in a:
            self.gc = a["DsNgc"]
        if "DsNboxX" in a or "DsNboxY" in a:
            x, y, _, _ = self.box()
            self.shift(a.get("DsNboxX", x) - x, a.get("DsNboxY", y) - y)
        if "DsNboxWidth" in a and "DsNwidth" in self.values:
            self.values["DsNwidth"] = a["DsNboxWidth"]
        if "DsNboxHeight" in a and "DsNheight" in self.values:
            self.values["DsNheight"] = a["DsNboxHeight"]

    def shift(self, dx, dy):
        self.points = [(x + dx, y + dy) for x, y in self.points]
        for xs, ys in (("DsNx", "DsNy"), ("DsNxo", "DsNyo"), ("DsNxn", "DsNyn")):
            if xs in self.values:
                self.values[xs] += dx
                self.values[ys] += dy

    def box(self):
        """x, y, width, height of what the part covers."""
        v = self.values
        if self.kind in (3, 4):
            if not self.points:
                return 0, 0, 0, 0
            xs = [p[0] for p in self.points]
            ys = [p[1] for p in self.points]
            return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
        if self.kind == 2:
            x0, x1 = sorted((v.get("DsNxo", 0), v.get("DsNxn", 0)))
            y0, y1 = sorted((v.get("DsNyo", 0), v.get("DsNyn", 0)))
            return x0, y0, x1 - x0 + 1, y1 - y0 + 1
        if self.kind == 1:
            return v.get("DsNx", 0), v.get("DsNy", 0), CHAR_WIDTH * len(self.text), CHAR_HEIGHT
        return v.get("DsNx", 0), v.get("DsNy", 0), v.get("DsNwidth", 0), v.get("DsNheight", 0)

    def covers(self, x, y):
        if self.kind == 2:
            # A line is hit within a pixel and a half of its segment.
            v = self.values
            x0, y0, x1, y1 = v.get("DsNxo", 0), v.get("DsNyo", 0), v.get("DsNxn", 0), v.get("DsNyn", 0)
            dx, dy = x1 - x0, y1 - y0
            length2 = dx * dx + dy * dy
            t = 0 if length2 == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
            px, py = x0 + t * dx - x, y0 + t * dy - y
            return px * px + py * py <= 2.25
        bx, by, w, h = self.box()
        return bx <= x < bx + w and by <= y < by + h


class GraphicWindow:
    def __init__(self, width=320, height=240):
        self.parts = []  # in stacking order, first to last
        self.width = max(1, min(width, 4096))
        self.height = max(1, min(height, 4096))

    def part(self, pid):
        for p in self.parts:
            if p.id == pid:
                return p
        return None

    def place(self, part, where, ref):
        """where: 0 first, 1 last, 2 after the part ref."""
        if part in self.parts:
            self.parts.remove(part)
        at = len(self.parts)
        if where == 0:
            at = 0
        elif where == 2:
            r = self.part(ref)
            at = self.parts.index(r) + 1 if r else len(self.parts)
        self.parts.insert(at, part)

    def neighbour(self, pid, step):
        p = self.part(pid)
        if not p:
            return 0
        i = self.parts.index(p) + step
        return self.parts[i].id if 0 <= i < len(self.parts) else 0

    def at(self, x, y):
        """The parts covering a point, topmost (last) first."""
        return [p for p in reversed(self.parts) if p.covers(x, y)]


class GraphicModel:
    """Graphic windows with their parts, contexts and font sets, and the
    class, resource and event-class queries answered from the vocabulary;
    every other question goes to the model it wraps."""

    def __init__(self, base, snapshots=None):
        self.base = base
        self.windows = {}
        self.gcs = {}
        self.fonts = {}
        # Folder of the PNG snapshots (gwindow-<id>.png), redrawn after each
        # request that changes a window; DSGRAPHIC_SNAPSHOTS by default.
        self.snapshots = snapshots if snapshots is not None else os.environ.get("DSGRAPHIC_SNAPSHOTS")

    def snapshot(self, wid):
        if self.snapshots and wid in self.windows:
            path = os.path.join(self.snapshots, "gwindow-%d.png" % wid)
            with open(path + ".part", "wb") as f:
                f.write(png_bytes(*render(self.windows[wid])))
            os.replace(path + ".part", path)

    @staticmethod
    def attrs(rec):
        return {a["name"]: a["value"] for a in rec.get("attrs", [])}

    def observe(self, rec):
        """A request seen: the model follows what it changes."""
        t, obj, a = rec["type"], rec["object"], self.attrs(rec)
        if t == "CreateObject":
            cls = a.get("DsNobjectType")
            if cls == GWINDOW:
                self.windows[obj] = GraphicWindow(a.get("DsNwidth", 320), a.get("DsNheight", 240))
                self.snapshot(obj)
            elif cls == GC:
                self.gcs[obj] = {k: a.get(k, 0) for k in GC_ATTRS}
                self.gcs[obj]["DsNgcMask"] = a.get("DsNgcMask", 0)
            elif cls == FONT_SET:
                self.fonts[obj] = dict(FONT_METRICS, **{k: v for k, v in a.items() if k in FONT_METRICS})
        elif t == "ChangeObject":
            if obj in self.gcs:
                self.gcs[obj].update({k: v for k, v in a.items() if k in GC_ATTRS})
                self.gcs[obj]["DsNgcMask"] = self.gcs[obj]["DsNgcMask"] | a.get("DsNgcMask", 0)
            w = self.windows.get(obj)
            if w:
                if "DsNfirstSubObject" in a and w.part(a["DsNfirstSubObject"]):
                    w.place(w.part(a["DsNfirstSubObject"]), 0, 0)
                elif "DsNlastSubObject" in a and w.part(a["DsNlastSubObject"]):
                    w.place(w.part(a["DsNlastSubObject"]), 1, 0)
                elif "DsNnextSubObject" in a and w.part(a["DsNnextSubObject"]):
                    w.place(w.part(a["DsNnextSubObject"]), 2, a.get("DsNrefSubObject", 0))
                self.snapshot(obj)
        elif t == "DestroyObject":
            for table in (self.windows, self.gcs, self.fonts):
                table.pop(obj, None)
        elif t in ("CreateSubObject", "ChangeSubObject", "DestroySubObject"):
            w = self.windows.get(a.get("DsNparent"))
            if not w:
                return
            if t == "CreateSubObject":
                w.place(Part(obj, a.get("DsNobjectType", 0), a), a.get("DsNsequence", 1), a.get("DsNrefSubObject", 0))
            elif t == "ChangeSubObject" and w.part(obj):
                w.part(obj).update(a)
            elif t == "DestroySubObject" and w.part(obj):
                w.parts.remove(w.part(obj))
            self.snapshot(a.get("DsNparent"))

    def answer(self, rec):
        t, obj, a = rec["type"], rec["object"], self.attrs(rec)
        v = dsserver.vocabulary()
        if t == "GetObjectClassList":
            return [["DsNnumObjectClasses", len(v["object_classes"])],
                    ["DsNobjectClassList", list(range(len(v["object_classes"])))]]
        if t == "GetObjectClass":
            if not 0 <= obj < len(v["object_classes"]):
                return []
            subs = list(range(1, len(v["gpart_kinds"]))) if obj == GWINDOW else []
            return [["DsNobjectClassName", v["object_classes"][obj]], ["DsNnumResources", 0],
                    ["DsNresourceList", []], ["DsNresourceAccessList", []],
                    ["DsNnumSubObjectClasses", len(subs)], ["DsNsubObjectClassList", subs],
                    ["DsNnumEvents", 0], ["DsNeventList", []]]
        if t == "GetSubObjectClass":
            kind = a.get("DsNsubObjectClass", -1)
            if obj != GWINDOW or not 0 <= kind < len(v["gpart_kinds"]):
                return []
            return [["DsNsubObjectClassName", v["gpart_kinds"][kind]], ["DsNnumResources", 0],
                    ["DsNresourceList", []], ["DsNresourceAccessList", []]]
        if t == "GetResource":
            if obj not in dsserver.ATTRIBUTES:
                return []
            name, dtype = dsserver.ATTRIBUTES[obj]
            return [["DsNresourceName", name], ["DsNresourceType", dtype]]
        if t == "GetEventClass":
            for etype, name, mask, mask_name in v["events"]:
                if etype == obj:
                    return [["DsNeventName", name], ["DsNeventMaskName", mask_name], ["DsNeventMask", mask]]
            return []
        if t == "GetObject" and obj in self.gcs:
            return [[k, self.gcs[obj][k]] for k in ["DsNgcMask"] + GC_ATTRS]
        if t == "GetObject" and obj in self.fonts:
            return [[k, val] for k, val in self.fonts[obj].items()]
        if t == "QueryObject" and "DsNstring" in a and (obj in self.fonts or obj in self.gcs):
            return [["DsNwidth", CHAR_WIDTH * len(a["DsNstring"])], ["DsNheight", CHAR_HEIGHT]]
        if t == "QueryObject" and obj in self.windows:
            return self.window_query(self.windows[obj], a)
        if t == "GetSubObject" and a.get("DsNparent") in self.windows:
            p = self.windows[a["DsNparent"]].part(obj)
            return self.part_answer(p, a) if p else []
        return self.base.answer(rec)

    @staticmethod
    def window_query(w, a):
        if "DsNsubObjectArray" in a and "DsNsize" in a:
            x, y = a.get("DsNx", 0), a.get("DsNy", 0)
            found = [p for p in reversed(w.parts)
                     if any(p.covers(i, j) for i in range(x, x + max(a.get("DsNwidth", 1), 1))
                            for j in range(y, y + max(a.get("DsNheight", 1), 1)))][:max(a["DsNsize"], 0)]
            return [["DsNsize", len(found)], ["DsNsubObjectArray", [p.id for p in found]],
                    ["DsNstatusArray", [1] * len(found)]]
        if "DsNfirstSubObject" in a:
            return [["DsNfirstSubObject", w.parts[0].id if w.parts else 0]]
        if "DsNlastSubObject" in a:
            return [["DsNlastSubObject", w.parts[-1].id if w.parts else 0]]
        if "DsNnextSubObject" in a:
            return [["DsNnextSubObject", w.neighbour(a.get("DsNrefSubObject", 0), 1)]]
        if "DsNprevSubObject" in a:
            return [["DsNprevSubObject", w.neighbour(a.get("DsNrefSubObject", 0), -1)]]
        if "DsNsubObject" in a and "DsNx" in a:
            hit = w.at(a.get("DsNx", 0), a.get("DsNy", 0))
            return [["DsNsubObject", hit[0].id if hit else 0]]
        return []

    @staticmethod
    def part_answer(p, a):
        out = [["DsNobjectType", p.kind]]
        x, y, width, height = p.box()
        box = {"DsNboxX": x, "DsNboxY": y, "DsNboxWidth": width, "DsNboxHeight": height}
        for name in a:
            if name == "DsNpointArray":
                out.append([name, [c for pt in p.points for c in pt]])
            elif name == "DsNsubObjectArray":
                out.append([name, p.members])
            elif name == "DsNstring":
                out.append([name, p.text])
            elif name in box:
                out.append([name, box[name]])
            elif name in ("DsNwidth", "DsNheight") and name not in p.values:
                out.append([name, width if name == "DsNwidth" else height])
            elif name in p.values:
                out.append([name, p.values[name]])
        return out


def main(argv):
    utf8 = "--utf8" in argv
    args = [a for a in argv[1:] if not a.startswith("--")]
    if args[:1] == ["requests"]:
        for rec in dsserver.decode_stream(sys.stdin.buffer.read(), utf8):
            line = brief(rec)
            if line is not None:
                sys.stdout.write(line + "\n")
        return 0
    if args[:1] == ["compare"] and len(args) == 4:
        a, b = read_grey(args[1]), read_grey(args[2])
        print(off_pixels(a, b, int(args[3])), sum(1 for v in a[2] if v < 128), sum(1 for v in b[2] if v < 128))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
