#!/usr/bin/env python3
"""Independent writer of compiled object files, made from the format tables
alone (header, thirteen sections, symbol/function/prototype records, the
relno-61 flag table, the checksum, the function layout with its trailer).
It shares no code with the C++ reader; tests use it to make good objects and
then damage them.

    kobjwriter.py spec.json out.obj      write the object described in JSON
    kobjwriter.py --big N out.obj        an object of about N bytes of code
    kobjwriter.py --batch list.json      list.json: [[spec, out], ...]
    kobjwriter.py --fixtures specs.json dir
                                         specs.json: {"name": spec, ...}; a spec
                                         with "base" starts from that spec

JSON keys (all optional): relno (61/72), dll, options, object_flags,
count_extern, obj_revision, path (fsm is computed from it) or fsm, extension
(hex, relno 72), prototypes, used_dlls, functions (code built with trailers)
or code (hex), symbols, funtab, globfun, strings, doubles, domains, idents,
reserved (hex of sections 3, 5, 9), description (hex written behind 12).
"""
import json
import struct
import sys

HEADER = 182

# Run-time flag bits
LONG, DOUBLE, STRING, POINTER, ARRAY = 0x1, 0x2, 0x4, 0x8, 0x10
DD_NAME, FUNCTION, EXTERN, BASED, COMMON = 0x40, 0x80, 0x100, 0x200, 0x400
FOUR, TWO, VSS, TABLE, EXT_SYM = 0x1000, 0x2000, 0x4000, 0x8000, 0x20000
DEBUG, PROFILE = 0x2, 0x4

# Compiler bit -> run-time bit; the inverse is used to write relno 72 words.
KIC_MAP = [(0x8, 0x100), (0x40, 0x200), (0x80, 0x4000), (0x100, 0x400),
           (0x200, 0x80), (0x400, 0x40), (0x800, 0x2000), (0x40000, 0x8000)]

RULES = [(0, 0, 0x1), (0, 0, 0x101), (0, 0, 0x141), (0x1, 0, 0x10), (0, 0, 0x2),
         (0, 0, 0x102), (0, 0, 0x142), (0x2, 0, 0x10), (0x10, 0, 0x200),
         (0x10, 0, 0x2000), (0x10, 0, 0x400), (0, 0, 0x4), (0x4, 0, 0x400),
         (0x4, 0, 0x100), (0x4, 0, 0x20), (0x4, 0, 0x200), (0, 0, 0x164),
         (0x4, 0, 0x30), (0x4, 0, 0x2000), (0x4, 0, 0x4000), (0, 0, 0x80),
         (0, 0, 0x180), (0x10, 0x2010, 0x1000), (0x4, 0x2004, 0x1000), (0, 0, 0x8101)]


def flag_table():
    table = []
    for a, b, c in RULES:
        if a == 0:
            if len(table) < 256:
                table.append(c)
            continue
        present = list(table)
        for d in present:
            if d & a != a or (b and d & b == b):
                continue
            w = d | c
            if b and w in table[:-1]:
                break
            if len(table) >= 256:
                break
            table.append(w)
    return table


TABLE61 = flag_table()


def to_kic(flags):
    runtime_bits = 0
    for _, r in KIC_MAP:
        runtime_bits |= r
    kic_bits = 0
    for k, _ in KIC_MAP:
        kic_bits |= k
    if flags & kic_bits & ~runtime_bits:
        raise ValueError("run-time flags 0x%x have no compiler word" % flags)
    out = flags & ~runtime_bits
    for k, r in KIC_MAP:
        if flags & r:
            out |= k
    return out


def flag_word(flags, relno):
    if relno == 61:
        if flags not in TABLE61:
            raise ValueError("flags 0x%x not in the flag table" % flags)
        return bytes([TABLE61.index(flags)])
    return struct.pack(">I", to_kic(flags))


def fsum16(data):
    s1 = s2 = 0
    for b in data:
        s1 += b
        if s1 > 254:
            s1 -= 255
        s2 = (s2 + s1) & 0xFFFFFFFF
    return s1 + 256 * (s2 % 255)


def fname_sum(name):
    if "/" not in name:
        return fsum16(name.encode())
    slash = name.rfind("/")
    file_part = name[slash + 1:]
    dir_start = max(name.rfind("/", 0, slash), name.rfind("\\", 0, slash)) + 1
    dir_part = name[dir_start:slash]
    if (len(dir_part) in (6, 7) and len(file_part) >= 4 and dir_part[0] == file_part[0]
            and dir_part[3:6] == file_part[1:4]):
        return fsum16(dir_part.encode())
    return fsum16(file_part.encode())


def cstr(text):
    return (text or "").encode("latin-1") + b"\0"


def counted(text):
    if text is None:
        return struct.pack(">H", 0)
    data = cstr(text)
    return struct.pack(">H", len(data)) + data


def width_bit(values):
    if any(v > 0xFFFF for v in values):
        return FOUR
    if any(v > 0xFF for v in values):
        return TWO
    return 0


def symbol_record(sym, relno):
    flags = sym.get("flags", LONG)
    body = b""
    if flags & EXT_SYM:
        ext = bytes.fromhex(sym.get("ext", ""))
        return flag_word(flags, relno) + struct.pack(">I", len(ext)) + ext
    if not flags & DD_NAME:
        if flags & ARRAY:
            dims = sym["dims"]  # dimension 1 first
            w = sym.get("width", width_bit(dims))
            flags |= w
            size = {FOUR: ">I", TWO: ">H", 0: ">B"}[w]
            body = bytes([len(dims)]) + b"".join(struct.pack(size, v) for v in reversed(dims))
        elif flags & STRING:
            n = sym["strlen"]
            w = sym.get("width", width_bit([n]))
            flags |= w
            body = struct.pack({FOUR: ">I", TWO: ">H", 0: ">B"}[w], n)
    return flag_word(flags, relno) + body


def function_code(fn):
    """SUB_TEXT, body, RET, SUB_LINK trailer."""
    body = bytes.fromhex(fn.get("body", "")) + b"\x76"
    refs = []
    byref = fn.get("byref", [])
    for i, s in enumerate(fn.get("args", [])):
        refs.append(s | (0x8000 if i < len(byref) and byref[i] else 0))
    refs += fn.get("locals", []) + fn.get("externals", [])
    length = 7 + len(body)
    text = b"\x79" + struct.pack(">IH", length, fn.get("number", 0)) + body
    link_len = 10 + 2 * len(refs)
    link = (b"\x75" + struct.pack(">IBHH", link_len, len(fn.get("args", [])),
                                  len(fn.get("locals", [])), len(fn.get("externals", [])))
            + b"".join(struct.pack(">H", r) for r in refs))
    return text + link


def build(spec):
    relno = spec.get("relno", 72)
    oflags = spec.get("object_flags", 0)
    sections = [b""] * 13
    counts = [0] * 13

    protos = b""
    for p in spec.get("prototypes", []):
        rec = counted(p["name"]) + struct.pack(">H", p.get("position", 0)) + counted(p.get("domain"))
        pflags = p.get("raw_flags", p.get("flags", 0))
        rec += struct.pack(">I", pflags)
        args = p.get("args", [])
        rec += bytes([p.get("mandatory", len(args)), p.get("total", len(args))])
        for a in args:
            rec += counted(a.get("name", "")) + counted(a.get("domain"))
            af = a.get("raw_flags", 0)
            rec += struct.pack(">I", af)
            text = a.get("text", "").encode()
            rec += struct.pack(">H", len(text)) + text
            if af & 0x4000000 and spec.get("obj_revision", 1):
                rec += struct.pack(">H", a.get("where_used", 0))
            dims = a.get("dims", [])
            rec += bytes([len(dims)]) + b"".join(struct.pack(">I", d) for d in dims)
        protos += rec
    sections[0], counts[0] = protos, len(spec.get("prototypes", []))

    dlls = spec.get("used_dlls", [])
    sections[1], counts[1] = b"".join(cstr(d) for d in dlls), len(dlls)

    offsets = []
    if "functions" in spec:
        code = b""
        for fn in spec["functions"]:
            offsets.append(len(code))
            code += function_code(fn)
        code += bytes.fromhex(spec.get("code_tail", ""))
    else:
        code = bytes.fromhex(spec.get("code", ""))
    sections[2], counts[2] = code, 1

    reserved = spec.get("reserved", ["00000000"] * 3)
    for sec, text in zip((3, 5, 9), reserved):
        sections[sec], counts[sec] = bytes.fromhex(text), 1

    symtab = b""
    sym_offsets = []
    count_extern = 0
    for s in spec.get("symbols", []):
        sym_offsets.append(len(symtab))
        flags = s.get("flags", LONG)
        symtab += symbol_record(s, relno)
        if flags & EXTERN and not flags & (DD_NAME | TABLE):
            count_extern += 1
        if flags & EXTERN or oflags & DEBUG:
            symtab += cstr(s.get("name", ""))
    sections[4], counts[4] = symtab, len(spec.get("symbols", []))

    funtab = b""
    for f in spec.get("funtab", []):
        flags = f.get("flags", FUNCTION)
        rec = flag_word(flags, relno)
        if flags & EXTERN:
            rec += struct.pack(">I", f.get("hint", 0))
        else:
            off = f.get("offset")
            if off is None:
                off = offsets[f.get("function", 0)]
            rec += struct.pack(">I", off)
        funtab += rec
        if relno == 72 or flags & EXTERN or oflags & (DEBUG | PROFILE):
            funtab += cstr(f.get("name", ""))
    sections[6], counts[6] = funtab, len(spec.get("funtab", []))

    glob = spec.get("globfun", [])
    sections[7], counts[7] = b"".join(cstr(g) for g in glob), len(glob)
    strs = spec.get("strings", [])
    sections[8] = b"".join(struct.pack(">H", len(t.encode("latin-1"))) + cstr(t) for t in strs)
    counts[8] = len(strs)
    dbl = spec.get("doubles", [])
    sections[10], counts[10] = b"".join(cstr(d) for d in dbl), len(dbl)

    doms = b""
    for d in spec.get("domains", []):
        syms = d.get("symbols", [])
        doms += cstr(d["name"]) + struct.pack(">H", len(syms))
        doms += b"".join(struct.pack(">I", d.get("offsets", {}).get(str(i), sym_offsets[i]))
                         for i in syms)
    if spec.get("domains"):
        doms += b"\0"
    sections[11], counts[11] = doms, len(spec.get("domains", []))
    ids = spec.get("idents", [])
    sections[12], counts[12] = b"".join(cstr(t) for t in ids), len(ids)

    ext = b""
    if relno == 72:
        payload = bytes.fromhex(spec.get("extension", ""))
        ext = struct.pack(">II", 1, len(payload)) + payload

    pos = HEADER + len(ext)
    descriptors = []
    for i in range(13):
        descriptors.append((pos, len(sections[i]), counts[i]))
        pos += len(sections[i])

    magic = b"[_kic_dll_]\0" if spec.get("dll") else b"[_kic_obj_]\0"
    if "fsm" in spec:
        fsm = spec["fsm"]
    else:
        fsm = fname_sum(spec.get("path", "object"))
    low = 0xFFFF if relno == 72 else 0xFFFFFFFF
    head = magic + struct.pack(">IIIIIIIII", relno, spec.get("bytesheader", HEADER), 0, 0,
                               spec.get("options", 1) & low, oflags & low,
                               spec.get("count_extern", count_extern),
                               spec.get("obj_revision", 1), fsm)
    for start, size, count in descriptors:
        head += struct.pack(">IIH", start, size, count)
    total = sum(head) + sum(sum(s) for s in sections)
    head += struct.pack(">I", total & 0xFFFFFFFF)
    assert len(head) == HEADER
    return head + ext + b"".join(sections) + bytes.fromhex(spec.get("description", ""))


def big_spec(n):
    """About n bytes of code in functions of LINE and PUSH instructions, with
    symbols, strings and doubles in proportion. Each function pushes its own
    local, and its LINE names the first string of the pool."""
    functions, funtab = [], []
    nsym = 64
    def body(local):  # LINE 1 "text 0", PUSH local, POP
        return ("5b0001" + "000000" + "01%04x14" % local) * 40
    per = len(bytes.fromhex(body(0))) + 20
    nfun = max(1, n // per)
    for i in range(nfun):
        functions.append({"number": i, "body": body((i + 1) % nsym), "args": [i % nsym], "locals": [(i + 1) % nsym]})
        funtab.append({"function": i, "name": "f%d" % i})
    symbols = [{"flags": LONG, "name": "v%d" % i} for i in range(nsym)]
    return {"relno": 72, "functions": functions, "funtab": funtab, "symbols": symbols,
            "strings": ["text %d" % i for i in range(200)],
            "doubles": ["%d.5" % i for i in range(200)], "globfun": ["strip$", "len"],
            "path": "object"}


def main(argv):
    if len(argv) == 4 and argv[1] == "--fixtures":
        with open(argv[2]) as f:
            specs = json.load(f)
        def resolve(spec):
            if "base" not in spec:
                return spec
            merged = dict(resolve(specs[spec["base"]]))
            merged.update({k: v for k, v in spec.items() if k != "base"})
            return merged
        for name, spec in specs.items():
            spec = resolve(spec)
            with open(argv[3] + "/" + name, "wb") as f:
                f.write(build(spec))
        return 0
    if len(argv) == 3 and argv[1] == "--batch":
        with open(argv[2]) as f:
            jobs = json.load(f)
        for spec, out in jobs:
            with open(out, "wb") as f:
                f.write(build(spec))
        return 0
    if len(argv) == 4 and argv[1] == "--big":
        out = argv[3]
        spec = big_spec(int(argv[2]))
        spec["path"] = out
    elif len(argv) == 3:
        with open(argv[1]) as f:
            spec = json.load(f)
        out = argv[2]
    else:
        sys.stderr.write(__doc__)
        return 2
    data = build(spec)
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
