#!/usr/bin/python3
"""formgen: writes compiled form files, menu pages and option files from a
small JSON description, for the tests of the form loader (the system has no
form compiler of its own).

    formgen.py form DESCRIPTION.json OUT     a form file (any layout)
    formgen.py menu DESCRIPTION.json OUT     a menu page
    formgen.py options DESCRIPTION.json OUT  an option file "lib/dtopt<l>"

Written from the form file layout alone: every number big-endian; a text is
its bytes and a NUL; a decimal item is its digits and a NUL.

Form description (every key optional):
  layout     "current" (magic 014003), "k40" (014004), "k50" (015001), "k60" (016001)
  magic      the magic number instead of the layout's
  height, width            window rows and columns (the header holds them minus 1)
  positions  up to ten [row, column] pairs
  form       members of the form record by name (descr, udate, version, shde,
             dsdo, ftype, horizontal, occurnr, step, rbox, tbox, cfba, coba,
             cosa, cfbn, cobn, cosn, ocdb, b1..b4)
  choice     option codes of the choice list (the list gets one more byte)
  options    [{code, a, descr, key, second, third, c}] (the option section)
  image      [{col, row, attr, text}] (current layout)
  k40_block  bytes of the K40 block behind the option section (hex)
  specials   [{kind, row, col, colors, width}]
  choice_field  a field record written with kind 'x'
  fields     [{row, col, member: value, ...}] by the member names below;
             "cut" cuts a record to that many bytes, "pad" adds zero bytes,
             "length" writes another length than the record's
  h7         the field count in the header (default: the number of fields)
  third      K50/K60: the third header value; entry_size: directory entry size
  sections   K50/K60: the order of the sections (default ["form", "flds", "doma"]);
             any other tag writes an empty section
  doma_count K50/K60: the "doma" count (default: the number of extensions)
  form_skip  K50/K60: the 62 bytes before the form record (hex, padded)
  cut        cut the file to this many bytes at the end

Menu page description: height, width, positions, form and image as for
forms; items [{row, col, kind, ...}]: kind 0 (default) an item record by the
menu item members (number, title, kind_letter, target, menu, formpos, text,
fg, bg; "cut" and "length" as for fields; an item with "name" is written
as a field record), kind 120 ('x') the choice prompt, other kinds a
special's prefix (colors, width); cut as for forms.
"""
import json
import struct
import sys

MAGIC = {"current": 0o14003, "k40": 0o14004, "k50": 0o15001, "k60": 0o16001}

# Form records: (member, encoding) in file order per layout.
FORM_CURRENT = [("descr", "text"), ("udate", "text"), ("version", "text"), ("ftype", "byte"),
                ("horizontal", "byte"), ("occurnr", "byte"), ("step", "byte"), ("rbox", "byte"),
                ("tbox", "byte"), ("cfba", "byte"), ("coba", "byte"), ("cosa", "byte"),
                ("cfbn", "byte"), ("cobn", "byte"), ("cosn", "byte")]
FORM_K40 = [("descr", "text"), ("shde", "text"), ("dsdo", "text"), ("udate", "text"),
            ("version", "text"), ("ftype", "byte"), ("horizontal", "byte"), ("occurnr", "byte"),
            ("step", "byte"), ("rbox", "byte"), ("tbox", "byte"), ("cfba", "byte"), ("coba", "byte"),
            ("cosa", "byte"), ("cfbn", "byte"), ("cobn", "byte"), ("cosn", "byte")]
FORM_K50 = [("ftype", "byte"), ("occurnr", "byte"), ("step", "byte"), ("ocdb", "byte"),
            ("b1", "byte"), ("b2", "byte"), ("b3", "byte"), ("b4", "byte"), ("horizontal", "byte")]

# Field records per layout.
FIELD_CURRENT = [
    ("name", "text"), ("element", "i16"), ("descr", "text"), ("domain", "text"), ("type", "byte"),
    ("conv", "byte"), ("adju", "byte"), ("inpfld", "byte"), ("ille", "text"), ("lega", "text"),
    ("rang", "text"), ("inpc", "text"), ("nowait", "text"), ("deflt", "text"), ("oformat", "text"),
    ("formadd", "text"), ("minlen", "i16"), ("difl", "byte"), ("digv", "i16"), ("multioccur", "byte"),
    ("zoomcode", "byte"), ("zoomsession", "text"), ("zoomreturn", "text"), ("formpos", "byte"),
    ("dorp", "byte"), ("wait", "byte"), ("message", "text"), ("cf", "byte"), ("echo", "byte"),
    ("color", "byte"), ("seqnr", "byte"), ("divf", "dec"), ("rndm", "byte"), ("mxdl", "byte"),
    ("diga", "i16"), ("itfo", "text"), ("domm", "text"), ("refpath", "text"), ("mandatory", "byte"),
    ("sttp", "byte")]
FIELD_K40 = [
    ("name", "text"), ("element", "i16"), ("descr", "text"), ("domain", "text"), ("type", "byte"),
    ("conv", "byte"), ("adju", "byte"), ("inpfld", "byte"), ("ille", "text"), ("lega", "text"),
    ("rang", "text"), ("inpc", "text"), ("nowait", "text"), ("deflt", "text"), ("oformat", "text"),
    ("formadd", "text"), ("minlen", "i16"), ("difl", "byte"), ("maxlen", "i16"), ("multioccur", "byte"),
    ("zoomcode", "byte"), ("zoomsession", "text"), ("zoomreturn", "text"), ("formpos", "byte"),
    ("dorp", "byte"), ("wait", "byte"), ("message", "text"), ("mgui", "byte"), ("prop", "byte"),
    ("cf", "byte"), ("echo", "byte"), ("color", "byte"), ("seqnr", "byte"), ("divf", "text"),
    ("rndm", "byte"), ("mxdl", "byte"), ("diga", "i16"), ("itfo", "text"), ("domm", "text"),
    ("refpath", "text"), ("mandatory", "byte"), ("sttp", "byte")]
_DF_SHORTS = [("grpi", "i16"), ("next", "i16"), ("chld", "i16"), ("pare", "i16")]
_DF_BYTES = [(n, "byte") for n in ("fwup", "behi", "depe", "inso", "inmo", "aggr", "ctrl", "lpos", "llso",
                                    "lhso", "llmo", "lhmo", "optx", "xend", "colu")]
_K5_HEAD = [
    ("row", "byte"), ("col", "byte"), ("name", "text"), ("element", "i16"), ("descr", "text"),
    ("domain", "text"), ("inpfld", "byte"), ("inpc", "text"), ("nowait", "text"), ("deflt", "text"),
    ("oformat", "text"), ("formadd", "text"), ("minlen", "i16"), ("difl", "byte"), ("maxlen", "i16"),
    ("multioccur", "byte"), ("zoomcode", "byte"), ("zoomsession", "text"), ("zoomreturn", "text"),
    ("dorp", "byte"), ("wait", "byte")]
_K5_TAIL = [("prop", "byte"), ("echo", "byte"), ("seqnr", "byte"), ("mxdl", "byte"), ("diga", "i16"),
            ("refpath", "text"), ("mandatory", "byte"), ("sttp", "byte")] + _DF_SHORTS + _DF_BYTES
FIELD_K50 = _K5_HEAD + [("message", "text")] + _K5_TAIL
FIELD_K60 = _K5_HEAD + [("cmes", "text")] + _K5_TAIL + [
    ("message", "text"), ("icon", "text"), ("hght", "byte"), ("view", "byte"), ("yesv", "byte"),
    ("srch", "text"), ("link", "byte"), ("cnst", "byte"), ("able", "byte"), ("zoomindex", "byte"),
    ("miscb", "byte"), ("miscsh", "i16"), ("miscstr", "text"), ("dfadju", "byte")]
EXT_K50 = [("type", "byte"), ("conv", "byte"), ("adju", "byte"), ("ille", "text"), ("lega", "text"),
           ("rang", "text"), ("divf", "i32"), ("rndm", "byte"), ("itfo", "text"), ("domm", "text")]
EXT_K60 = EXT_K50[:6] + [("divf", "dec")] + EXT_K50[7:]

# Menu items: number, title, kind letter ('m', 'p', 's'), program or session,
# menu, form position, further text, colours.
MENU_ITEM = [("number", "dec"), ("title", "text"), ("kind_letter", "byte"), ("target", "text"),
             ("menu", "text"), ("formpos", "byte"), ("text", "text"), ("fg", "byte"), ("bg", "byte")]

FIELDS = {"current": FIELD_CURRENT, "k40": FIELD_K40, "k50": FIELD_K50, "k60": FIELD_K60}
FORMS = {"current": FORM_CURRENT, "k40": FORM_K40, "k50": FORM_K50, "k60": FORM_K50}


def i16(v):
    return struct.pack(">h", v)


def encode(value, kind):
    if kind == "text":
        if isinstance(value, (int, float)):
            value = str(value)
        data = value.encode("latin-1") if isinstance(value, str) else bytes(value or b"")
        return data + b"\0"
    if kind == "dec":
        return str(int(value or 0)).encode() + b"\0"
    if isinstance(value, str):  # a letter for a byte member
        value = ord(value) if value else 0
    value = int(value or 0)
    if kind == "byte":
        return struct.pack(">B", value & 0xFF)
    if kind == "i16":
        return struct.pack(">h", value)
    if kind == "i32":
        return struct.pack(">i", value)
    raise ValueError(kind)


def record(values, table, cut=None):
    data = b"".join(encode(values.get(name), kind) for name, kind in table)
    data = data[:cut] if cut is not None else data
    return data + b"\0" * values.get("pad", 0)


def header56(magic, d, h3, h4, h5, h6, h7):
    out = i16(magic) + i16(d.get("height", 1) - 1) + i16(d.get("width", 1) - 1)
    out += i16(h3) + i16(h4) + i16(h5) + i16(h6) + i16(h7)
    pairs = list(d.get("positions", [])) + [[0, 0]] * 10
    for row, col in pairs[:10]:
        out += i16(row) + i16(col)
    return out


def option_section(options):
    out = b""
    for o in options:
        out += bytes([o.get("code", 0) & 0xFF, o.get("a", 0) & 0xFF, 0])
        for key in ("descr", "key", "second", "third"):
            out += encode(o.get(key, ""), "text")
        out += bytes([o.get("c", 0) & 0xFF])
    return out


def image(items):
    out = b""
    for it in items:
        text = it["text"].encode("latin-1")
        out += bytes([it.get("col", 0), it.get("row", 0), it.get("attr", 0), len(text)]) + text
    return out + b"\0\0\0\0"


def prefix(row, col, third, width, kind):
    return i16(row) + i16(col) + i16(third) + bytes([width & 0xFF, kind & 0xFF])


def field_records(d, table):
    out = b""
    if "choice_field" in d:
        cf = d["choice_field"]
        rec = record(cf, table, cf.get("cut"))
        out += prefix(cf.get("row", 0), cf.get("col", 0), cf.get("length", len(rec)), 0, ord("x")) + rec
    for s in d.get("specials", []):
        out += prefix(s.get("row", 0), s.get("col", 0), s.get("colors", 0), s.get("width", 0), ord(s["kind"]))
    for f in d.get("fields", []):
        rec = record(f, table, f.get("cut"))
        out += prefix(f.get("row", 0), f.get("col", 0), f.get("length", len(rec)), 0, 0) + rec
    return out


def classic(d, layout):
    magic = d.get("magic", MAGIC[layout])
    form = record(d.get("form", {}), FORMS[layout])
    choice = bytes(c & 0xFF for c in d.get("choice", [])) + (b"\0" if d.get("choice") else b"")
    options = option_section(d.get("options", []))
    h7 = d.get("h7", len(d.get("fields", [])))
    if layout == "k40":
        block = bytes.fromhex(d.get("k40_block", ""))
        img = b""
        for it in d.get("image", []):
            text = it["text"].encode("latin-1")
            img += b"\1\2\3" + bytes([len(text), 0]) + text
        img += b"\0\0\0\0"
        body = form + choice + options + block + img
        h4 = len(block)
    else:
        body = form + choice + options + image(d.get("image", []))
        h4 = 0
    return header56(magic, d, d.get("h3", len(form)), h4, d.get("h5", len(choice)),
                    d.get("h6", len(options)), h7) + body + field_records(d, FIELDS[layout])


def sectioned(d, layout):
    magic = d.get("magic", MAGIC[layout])
    ext_table = EXT_K50 if layout == "k50" else EXT_K60
    skip = bytes.fromhex(d.get("form_skip", "")).ljust(62, b"\0")[:62]
    sections = {"form": skip + record(d.get("form", {}), FORMS[layout])}
    flds, doma, n_ext = b"", b"", 0
    for f in d.get("fields", []):
        rec = record(f, FIELDS[layout], f.get("cut"))
        flds += i16(f.get("length", len(rec))) + rec
        if not f.get("domain"):
            ext = record(dict(f, pad=0, cut=None), ext_table)
            doma += i16(f.get("ext_length", len(ext))) + ext
            n_ext += 1
    sections["flds"] = flds
    sections["doma"] = doma
    counts = {"form": 1, "flds": d.get("h7", len(d.get("fields", []))), "doma": d.get("doma_count", n_ext)}
    sizes = d.get("sizes", {})
    order = d.get("sections", ["form", "flds", "doma"])
    esize = d.get("entry_size", 12)
    out = i16(magic) + i16(d.get("entries", len(order))) + i16(esize) + i16(d.get("third", 0))
    for tag in order:
        data = sections.get(tag, b"")
        size = sizes.get(tag, len(data))
        out += tag.encode()[:4].ljust(4, b" ") + i16(counts.get(tag, 0)) + i16(0) + struct.pack(">i", size)
        out += b"\0" * (esize - 12)
    for tag in order:
        out += sections.get(tag, b"")
    return out


def form_file(d):
    layout = d.get("layout", "current")
    data = sectioned(d, layout) if layout in ("k50", "k60") else classic(d, layout)
    if "cut" in d:
        data = data[:d["cut"]]
    return data


def menu_page(d):
    form = record(d.get("form", {}), FORM_CURRENT)
    out = header56(d.get("magic", 0o44003), d, len(form), 0, 0, 0, 0) + form + image(d.get("image", []))
    for item in d.get("items", []):
        kind = item.get("kind", 0)
        if kind not in (0, ord("x")):  # a special: its prefix alone
            out += prefix(item.get("row", 0), item.get("col", 0), item.get("colors", 0), item.get("width", 0), kind)
            continue
        rec = record(item, MENU_ITEM if kind == 0 and "name" not in item else FIELD_CURRENT, item.get("cut"))
        out += prefix(item.get("row", 0), item.get("col", 0), item.get("length", len(rec)), 0, kind) + rec
    return out[:d["cut"]] if "cut" in d else out


def escape_item(text):
    return text.replace(":", "\\:")


def option_file(d):
    """Lines: letter, 3-digit option, A in columns 8-9, B in 10-11, then from
    column 13 description:key:second:third."""
    lines = []
    for c in d.get("comments", []):
        lines.append("#" + c)
    for o in d.get("lines", []):
        if "raw" in o:
            lines.append(o["raw"])
            continue
        head = "%s%03d   %02d%02d " % (o["letter"], o.get("option", 0), o.get("a", 0), o.get("b", 0))
        if o.get("blank"):
            head = o["letter"] + " " * 11
            lines.append(head + escape_item(o.get("descr", "")))
            continue
        items = [o.get("descr", ""), o.get("key", ""), o.get("second", ""), o.get("third", "")]
        lines.append(head + ":".join(escape_item(i) for i in items))
    return ("\n".join(lines) + "\n").encode("latin-1")


def main(argv):
    if len(argv) != 4 or argv[1] not in ("form", "menu", "options"):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2]) as f:
        d = json.load(f)
    data = {"form": form_file, "menu": menu_page, "options": option_file}[argv[1]](d)
    with open(argv[3], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
