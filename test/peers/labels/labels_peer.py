#!/usr/bin/env python3
"""Label files peer: lookup keys, label index and dump files, and the
choice of a label's size variant, written from the format and rule tables
of the label modules (not from their code), for the tests to hold the C++
reader against.

Commands (JSON on standard input, lines on standard output):
  keys     {"pairs": [[code_hex, context], ...]}  -> one key a line
  write    an index description (see write_index), or {"batch": [...]} of
           several -> per description "nodes <n> widths <w,...>", then per
           request case "<text_hex> <height> <length>"
  dbchoose {"path": [vrc, ...], "labels": {name: [[h, l, vrc, text_hex, expi], ...]},
            "requests": [{label, context, h, w, flags}], "out_width": n}
           -> per request "<text_hex> <height> <length>" or "- 0 0"
"""
import json
import random
import struct
import sys

ALPHABET = "abcdefghijklmnopqrstu0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZvwxyz."

# ---- character codes --------------------------------------------------------

CODE = {}
for i, ch in enumerate(ALPHABET):
    CODE[ord(ch)] = i
_next = 127
for c in range(127, -1, -1):
    if c not in CODE:
        CODE[c] = _next
        _next -= 1
for c in range(128, 256):
    CODE[c] = c
CHAR = {v: k for k, v in CODE.items()}
assert len(CHAR) == 256 and CODE[0] == 64


def _tm(s):
    r = s << 6
    for k in range(5):
        if r & (1 << (10 - k)):
            r ^= 0x150 >> k
    return r


def _tu(i):
    p = 0
    for b in range(5):
        if i >> b & 1:
            p ^= 0x55 << b
    return p


TM = [_tm(s) for s in range(32)]
TU = [_tu(i) for i in range(32)]

# ---- keys: the number as a list of 5-bit digits, least significant first ----


def _bits_to_digits(value, ndigits):
    return [(value >> (5 * i)) & 31 for i in range(ndigits)]


def _digits_to_value(digits):
    v = 0
    for i, d in enumerate(digits):
        v |= d << (5 * i)
    return v


def _mix(dig, a):
    d = len(dig)
    i = d - 1
    f = 0
    for _ in range(d - (a + 10) // 5):
        x = dig[i] ^ (f >> 1)
        b = TM[x]
        dig[i] = b >> 6
        f = (b ^ (f << 5)) & 0x3F
        i -= 1
    g = (a + 6) % 5
    if g:
        x = dig[i] ^ (f >> 1)
        b = TM[x >> g] << g
        dig[i] = (x & ((1 << g) - 1)) ^ (b >> 6)
        f = (b ^ (f << 5)) & 0x3F
        i -= 1
    while f:
        dig[i] ^= f >> 1
        f = (f & 1) << 5
        i -= 1


def _unmix(dig, a):
    n = len(dig)
    i = n - 1
    f = 0
    for _ in range(n - (a + 10) // 5):
        v = (f << 5) ^ TU[dig[i]]
        dig[i] = v >> 6
        f = v & 0x3F
        i -= 1
    g = (a + 6) % 5
    if g:
        y = dig[i]
        v = (f << 5) ^ (TU[y >> g] << g)
        dig[i] = (y & ((1 << g) - 1)) ^ (v >> 6)
        f = v & 0x3F
        i -= 1
    while f:
        dig[i] ^= f >> 1
        f = (f & 1) << 5
        i -= 1


def hash_key(code: bytes, context: int) -> str:
    code = code.split(b"\0")[0][:17].rstrip(b" ")
    n = len(code)
    m = n + 1
    sym = [CODE[code[n - 1 - k]] for k in range(n)] + [context & 0xFF]
    if not any(sym):
        sym[0] = 64
    value = 0
    for k, s in enumerate(sym):
        value |= (s & 31) << (5 * k)
        for j, shift in ((5, 5 * m), (6, 6 * m), (7, 7 * m)):
            if s >> j & 1:
                value |= 1 << (shift + k)
    high = value.bit_length() - 1
    t = high + m - high // 8
    value |= 1 << t
    d = t // 5 + 1
    dig = _bits_to_digits(value, d)
    a = 0
    while a < 6 * (t // 6):
        _mix(dig, a)
        a += 6
    return "".join(chr(0x40 | x) for x in dig)


def unhash_key(key: str):
    key = key.split("\0")[0].split(" ")[0][:29]
    dig = [ord(c) & 31 for c in key]
    value = _digits_to_value(dig)
    t = value.bit_length() - 1
    a = 6 * (t // 6 - 1)
    while a >= 0:
        _unmix(dig, a)
        a -= 6
    value = _digits_to_value(dig) & ~(1 << t)
    high = value.bit_length() - 1
    m = t - high + high // 8
    sym = []
    for k in range(m):
        s = (value >> (5 * k)) & 31
        for j, shift in ((5, 5 * m), (6, 6 * m), (7, 7 * m)):
            if value >> (shift + k) & 1:
                s |= 1 << j
        sym.append(s)
    if sym[0] == 64:
        sym[0] = 0
    code = bytes(CHAR[s] for s in reversed(sym[:-1]))
    return code, sym[-1]


def key_value(key: str) -> int:
    return _digits_to_value([ord(c) & 31 for c in key])


def rest_bytes(value: int) -> bytes:
    """Bits of a number, seven a byte, least significant first, 0x80 on the last."""
    out = []
    while value:
        out.append(value & 0x7F)
        value >>= 7
    if not out:
        return b"\x80"
    out[-1] |= 0x80
    return bytes(out)


# ---- variant choice ------------------------------------------------------------


def choose_one_line(variants, w, flags):
    if variants[0]["l"] < w:
        best = None
        for i, v in enumerate(variants):
            if v["l"] <= w:
                best = i
        return best
    if variants[0]["l"] > w:
        return 0 if flags & 1 else None
    return 0


def choose_multi_line(variants, h, w, flags):
    longer, higher = bool(flags & 1), bool(flags & 2)

    def cat(v):
        return (2 if v["h"] > h else 0) + (1 if v["l"] > w else 0)

    cur = 0
    k = cat(variants[0])
    v0 = variants[0]
    if k == 0:
        found, go = True, v0["h"] < h or v0["l"] < w
    elif k == 1:
        found, go = longer, v0["h"] < h or (not longer and higher)
    elif k == 2:
        found, go = higher, v0["l"] < w and higher
    else:
        found, go = longer and higher, v0["h"] <= 2 and higher
    for i in range(1, len(variants)):
        if not go:
            break
        c, v = variants[cur], variants[i]
        kv = cat(v)
        rep = False
        if kv == 0:
            rep = k == 1 or c["pref"] <= v["pref"]
            go = v["h"] < h or v["l"] < w
        elif kv == 1:
            rep = k == 1 and longer and (v["l"] < c["l"] or (v["l"] == c["l"] and v["pref"] >= c["pref"]))
            go = True if v["h"] < h else (False if longer else higher)
        elif kv == 2:
            if k == 2:
                rep = higher and v["h"] == c["h"] and v["pref"] >= c["pref"]
            elif k == 1:
                rep = not longer
            elif k == 3:
                rep = higher
            go = False if (k == 0 or (k == 1 and longer) or v["l"] >= w) else higher
        else:
            go = not (k == 0 or (k == 1 and longer) or v["h"] > 2 or not higher)
        if rep:
            cur, k, found = i, kv, True
    return cur if found else None


def line_of(text: bytes, line: int, lines: int, width: int):
    """The selected line of a plain text, cut and padded; its width."""
    out = b" " * width
    if line < 1 or line > lines:
        return out, 0
    parts = text.split(b"\0")[0].split(b"\n")
    if line > len(parts):
        return out, 0
    chosen = parts[line - 1][:width]
    return chosen + b" " * (width - len(chosen)), len(chosen.rstrip(b" "))


def measure(text: bytes):
    text = text.split(b"\0")[0]
    parts = text.split(b"\n")
    widest = max([len(p) for p in parts[:-1]] or [0])
    return len(parts), max(widest, len(parts[-1].rstrip(b" ")))


def expected(label, case, out_width, default: bytes):
    """(text, height, length) the reader must give a label for one request case."""
    h, w, flags = case["h"], case["w"], case["flags"]
    mode = (flags >> 3) & 3
    found = None
    if label is not None:
        vs = label["variants"]
        if label["multi"]:
            found = choose_multi_line(vs, h, w, flags)
        else:
            found = choose_one_line(vs, w, flags)
            if mode == 1:
                mode = 0
    if found is None:
        text = default[:out_width] + b" " * (out_width - len(default[:out_width]))
        dh, dl = measure(default)
        return text, dh, dl
    v = label["variants"][found]
    t = bytes.fromhex(v["text"])
    if mode != 0:
        t = t[:280]  # a line is chosen from at most the work buffer's 280 bytes
    if mode == 0:
        cut = t[:out_width]
        return cut + b" " * (out_width - len(cut)), v["h"], v["l"]
    text, width = line_of(t, mode, v["h"] if label["multi"] else 1, out_width)
    return text, 1, width


# ---- database choice ----------------------------------------------------------


def db_convert(text: bytes) -> bytes:
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == 0x25:
            if i + 1 < len(text) and text[i + 1] == 0x25:
                out.append(0x25)
                i += 1
            else:
                out.append(10)
        else:
            out.append(c)
        i += 1
    return bytes(out).rstrip(b" ")


def db_choose(rows, path, req):
    """The row the label search places: (text, height, length) or None.

    rows: dicts h, l, vrc (10 characters), text (bytes), expi in table
    order; path: the VRCs of the request, nearest first."""
    H, W, flags, ctx = req["h"], req["w"], req["flags"], req["context"]

    def weight(text, h, l):
        return l if h == 1 else sum(1 for c in text if 32 <= c <= 126 or c >= 160 or 128 <= c <= 138)

    def read_group(seq, i, whole):
        key = (seq[i]["h"], seq[i]["l"])
        best, win = -1, None
        j = i
        while True:
            r = seq[j]
            k = path.index(r["vrc"]) if r["vrc"] in path else -1
            if k >= 0 and (best < 0 or k < best):
                best, win = k, r
            j += 1
            if j >= len(seq) or best == 0 or (not whole and (seq[j]["h"], seq[j]["l"]) != key):
                break
        if win is None or win["expi"] != 2:
            return None, j, key
        t = db_convert(win["text"])
        return dict(h=win["h"], l=win["l"], text=t, weight=weight(t, win["h"], win["l"])), j, key

    best = dict(h=0, l=0, weight=0, text=b"")
    found = False
    if ctx in (1, 10):
        for phase in (1, 2, 3, 4):
            if found:
                break
            if phase == 2 and not flags & 1 or phase == 3 and not flags & 2 or phase == 4 and (flags & 3) != 3:
                continue
            lo, hi = (1, 1), (H, W)
            if phase in (2, 4):
                lo, hi = (lo[0], W + 1), (hi[0], 70)
                best["l"] = 70
            if phase in (3, 4):
                lo, hi = (H + 1, lo[1]), (3, hi[1])
                best["h"] = 3
            # INRANGE bounds each element of the index on its own: a height
            # range and a length range, not a range of the index's order.
            seq = sorted([r for r in rows if lo[0] <= r["h"] <= hi[0] and lo[1] <= r["l"] <= hi[1]],
                         key=lambda r: (r["h"], r["l"]), reverse=True)
            i = 0
            while i < len(seq):
                g, i, key = read_group(seq, i, False)
                if g is not None:
                    if phase == 1:
                        accept = g["weight"] > best["weight"]
                    elif phase == 2:
                        accept = g["l"] < best["l"] or g["weight"] >= best["weight"]
                    elif phase == 3:
                        accept = g["h"] < best["h"] or g["weight"] >= best["weight"]
                    else:
                        accept = True
                    if accept:
                        best, found = dict(g), True
                stop = False
                while i < len(seq):
                    r = seq[i]
                    if (phase == 2 and r["h"] == 3 and best["l"] < r["l"]) or (phase == 3 and best["h"] < r["h"]) \
                            or (phase == 4 and found):
                        stop = True
                        break
                    if (r["h"], r["l"]) == key or (phase == 2 and best["l"] < r["l"]):
                        i += 1
                        continue
                    break
                if stop:
                    break
    elif rows:
        g, _, _ = read_group(rows, 0, True)
        if g is not None and (g["l"] <= W or flags & 1) and (g["h"] <= H or flags & 2):
            best, found = g, True
    if not found:
        return None
    return best["text"], best["h"], best["l"]


def db_place(choice, req, width):
    text, h, l = choice
    mode = (req["flags"] >> 3) & 3
    if mode == 0:
        cut = text[:width]
        return cut + b" " * (width - len(cut)), h, l
    out, w = line_of(text, mode, h, width)
    return out, 1, w


# ---- index and dump files ----------------------------------------------------


def be(fmt, *values):
    return struct.pack(">" + fmt, *values)


def write_index(spec):
    rnd = random.Random(spec.get("seed", 1))
    labeldir = spec["labeldir"]
    vrcs = spec["vrcs"]
    labels = spec["labels"]
    for lab in labels:
        lab["key"] = hash_key(bytes.fromhex(lab["code"]), lab["context"])
        lab["multi"] = lab["kind"] == "multi"
        if not lab["multi"]:
            lab["variants"].sort(key=lambda v: v["l"])
            for v in lab["variants"]:
                v["h"] = 1
                v.setdefault("pref", 0)
    # Dump files: texts appended per VRC.
    dumps = [bytearray(rnd.randrange(0, 5)) for _ in vrcs]
    for lab in labels:
        for v in lab["variants"]:
            t = bytes.fromhex(v["text"])
            v["pos"] = len(dumps[v["vrc"]])
            dumps[v["vrc"]] += t + bytes(rnd.randrange(0, 3))
    for name, data in zip(vrcs, dumps):
        with open("%s/%s.lab" % (labeldir, name), "wb") as f:
            f.write(bytes(data))

    min_width = spec.get("min_width", 1)
    max_width = spec.get("max_width", 32)
    nodes = []  # [fields dict]
    lkph, llbh, hlbh = [], [], []
    lkpd = bytearray()
    idxd = bytearray()

    # Breadth first: each entry is (node index, [(label, number, rests)]).
    nodes.append(None)
    queue = [(0, [(lab, key_value(lab["key"]), []) for lab in labels], True)]
    while queue:
        index, members, is_root = queue.pop(0)
        # Key bits that keep the members' heads apart.
        bits = rnd.randrange(0, 50) if not is_root else rnd.randrange(10, 60)
        while len({num & ((1 << bits) - 1) for _, num, _ in members}) < len(members):
            bits += 1
        slots = max(2, rnd.randrange(1, 2 * len(members) + 2)) if len(members) > 1 else rnd.randrange(1, 4)
        groups = {}
        for lab, num, rests in members:
            head = num & ((1 << bits) - 1)
            rest = rest_bytes(num >> bits)
            groups.setdefault(head % slots, []).append((lab, head // slots, rests + [rest]))
        children = [(s, g) for s, g in sorted(groups.items()) if len(g) > 1]
        leaves = [(s, g[0]) for s, g in sorted(groups.items()) if len(g) == 1]
        leaves.sort(key=lambda e: 0 if e[1][0]["multi"] else 1)
        multi = sum(1 for _, e in leaves if e[0]["multi"])
        first_child = len(nodes)
        for _ in children:
            nodes.append(None)
        limit = len(children)
        need = max(1, (limit + len(leaves)).bit_length())
        width = max(need, min_width)
        if width < max_width:
            width = rnd.choice([width, rnd.randrange(width, max_width + 1)])
        values = [0] * slots
        for j, (s, g) in enumerate(children):
            values[s] = j + 1
            queue.append((first_child + j, g, False))
        first_label = len(lkph)
        for leaf, (s, (lab, q, rests)) in enumerate(leaves):
            values[s] = leaf + 1 + limit
            compact = rest_bytes(q) + b"".join(reversed(rests))
            assert len(compact) < 256
            lab["compact"] = compact
            lkph.append((len(lkpd), len(compact), lab))
            lkpd += compact
        # Slot array, least significant bit first.
        offset = len(idxd)
        acc = 0
        for i, v in enumerate(values):
            acc |= v << (i * width)
        nbytes = (slots * width + 7) // 8
        idxd += acc.to_bytes(nbytes, "little")
        nodes[index] = dict(offset=offset, bits=bits, slots=slots, width=width, first_child=first_child,
                            limit=limit, first_label=first_label, leaves=len(leaves), multi=multi)
    # Variant items.
    lkph_items = []
    for off, length, lab in lkph:
        table = hlbh if lab["multi"] else llbh
        first = len(table)
        for v in lab["variants"]:
            table.append(v)
        lkph_items.append((off, length, first, len(lab["variants"])))

    sizes = spec.get("item_sizes", {})
    s_idxh = sizes.get("idxh", 24)
    s_lkph = sizes.get("lkph", 10)
    s_llbh = sizes.get("llbh", 8)
    s_hlbh = sizes.get("hlbh", 10)

    def pad(b, size):
        return b + bytes(size - len(b))

    sec = {}
    sec["vrch"] = (len(vrcs), 17, b"".join(pad(n.encode(), 12) + be("IB", 7, 1) for n in vrcs))
    sec["vrcd"] = (1, 3, b"abc")
    sec["idxh"] = (len(nodes), s_idxh, b"".join(
        pad(be("IBIBHHIIH", n["offset"], n["bits"], n["slots"], n["width"], n["first_child"], n["limit"],
               n["first_label"], n["leaves"], n["multi"]), s_idxh) for n in nodes))
    sec["idxd"] = (len(idxd), 1, bytes(idxd))
    sec["lkph"] = (len(lkph_items), s_lkph, b"".join(pad(be("IBIB", *it), s_lkph) for it in lkph_items))
    sec["lkpd"] = (len(lkpd), 1, bytes(lkpd))
    sec["llbh"] = (len(llbh), s_llbh, b"".join(
        pad(be("BBIH", v["l"], v["vrc"], v["pos"], len(bytes.fromhex(v["text"]))), s_llbh) for v in llbh))
    sec["hlbh"] = (len(hlbh), s_hlbh, b"".join(
        pad(be("BBBBIH", v["h"], v["l"], v["pref"], v["vrc"], v["pos"], len(bytes.fromhex(v["text"]))), s_hlbh)
        for v in hlbh))
    order = spec.get("order", ["vrch", "vrcd", "idxh", "idxd", "lkph", "lkpd", "llbh", "hlbh"])
    extra = spec.get("extra_section", False)
    header_size = spec.get("header_size", 34)
    sh_size = spec.get("section_header_size", 14)
    names = list(order) + (["xtra"] if extra else [])
    sec["xtra"] = (2, 2, b"zzzz")
    out = bytearray(b"I0" + bytes([header_size, len(names), sh_size]))
    out += bytes([1]) + pad(b"labels", 14) + b"\0\2" + pad(b"builder", 12)
    out += bytes(header_size - 34)
    for name in names:
        count, isize, data = sec[name]
        out += pad(name.encode() + be("IHI", count, isize, len(data)), sh_size)
    for name in names:
        out += sec[name][2]
    with open("%s/%s.idx" % (labeldir, spec["index_name"]), "wb") as f:
        f.write(bytes(out))

    # Expected results of the request cases.
    by_key = {lab["key"]: lab for lab in labels}
    results = []
    for case in spec.get("cases", []):
        lab = by_key.get(case["key"]) if "key" in case else by_key.get(
            hash_key(bytes.fromhex(case["code"]), case["context"]))
        text, h, l = expected(lab, case, spec["out_width"], bytes.fromhex(case["default"]))
        results.append({"text": text.hex(), "h": h, "l": l})
    return {"expect": results, "keys": [lab["key"] for lab in labels], "nodes": len(nodes),
            "widths": sorted({n["width"] for n in nodes})}


def main():
    command = sys.argv[1]
    spec = json.load(sys.stdin)
    if command == "keys":
        for c, x in spec["pairs"]:
            print(hash_key(bytes.fromhex(c), x))
    elif command == "write":
        for one in spec.get("batch", [spec]):
            out = write_index(one)
            print("nodes %d widths %s" % (out["nodes"], ",".join(str(w) for w in out["widths"])))
            for e in out["expect"]:
                print("%s %d %d" % (e["text"] or "-", e["h"], e["l"]))
    elif command == "dbchoose":
        path = spec["path"]
        for req in spec["requests"]:
            rows = [dict(h=r[0], l=r[1], vrc=r[2], text=bytes.fromhex(r[3]), expi=r[4])
                    for r in spec["labels"][req["label"]]]
            choice = db_choose(rows, path, req)
            if choice is None:
                print("- 0 0")
            else:
                text, h, l = db_place(choice, req, spec["out_width"])
                print("%s %d %d" % (text.hex(), h, l))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
