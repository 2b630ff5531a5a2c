#!/usr/bin/env python3
"""The client's side of the statement wire, for tests.

Builders of Prepare bodies (each answers bytes, children passed in), of
statement and driver packets, and the decoding of a reply into packets,
with the rows of result sets (as the engine's client sends and reads
them), so that a test can talk to a driver's agent, or to the peer of
sqlwire.py, directly. The items and their framing are sqlwire.py's.
"""

from sqlwire import BS1, BS2, BS4, BS8, DOUBLE, MEMORY, TOKEN, TYPE_TOKENS, BadRequest, Reader, Writer, unframe


def _items(*build):
    w = Writer()
    for f in build:
        f(w)
    return bytes(w.b)


def fetch(name, company):
    """[308] table fetch without index hints."""
    return _items(lambda w: w.token(308).memory(name.encode("latin-1")).bs2(company).token(1003))


def project(columns, child):
    return _items(lambda w: w.token(300).bs2(len(columns)), *[lambda w, c=c: w.bs2(c) for c in columns]) + child


def sort(keys, child):
    """keys: [(column, descending)]."""
    return _items(lambda w: w.token(302).bs2(len(keys)),
                  *[lambda w, c=c, d=d: w.bs2(c).token(51 if d else 50) for c, d in keys]) + child


GROUP_KINDS = {"group": 60, "count*": 61, "count": 62, "min": 63, "max": 64, "sum": 65, "avg": 66}


def group(columns, results, child):
    """results: [(kind, column)] with the kinds of GROUP_KINDS (count*
    takes no column)."""
    def result(w, kind, column):
        w.token(GROUP_KINDS[kind])
        if kind != "count*":
            w.bs2(column)
    return (_items(lambda w: w.token(303).bs2(len(columns)), *[lambda w, c=c: w.bs2(c) for c in columns],
                   lambda w: w.bs2(len(results)), *[lambda w, k=k, c=c: result(w, k, c) for k, c in results]) + child)


def where(condition, child):
    return _items(lambda w: w.token(304)) + condition + child


def cross(left, right):
    return _items(lambda w: w.token(307)) + left + right


def left_join(condition, left, right):
    return _items(lambda w: w.token(306)) + condition + left + right


def _list(token, parts):
    return _items(lambda w: w.token(token).bs2(len(parts))) + b"".join(parts)


def and_(*conditions):
    return _list(400, conditions)


def or_(*conditions):
    return _list(401, conditions)


def not_(condition):
    return _items(lambda w: w.token(402)) + condition


COMPARISONS = {"=": 410, "<>": 411, "<": 412, "<=": 413, ">": 414, ">=": 415}


def cmp(op, left, right):
    return _items(lambda w: w.token(COMPARISONS[op]).bs2(1)) + left + right


def between(value, low, high):
    return _items(lambda w: w.token(420).bs2(1)) + value + low + high


def in_(value, items):
    return _items(lambda w: w.token(421)) + value + _items(lambda w: w.bs2(len(items))) + b"".join(items)


def like(value, pattern):
    return _items(lambda w: w.token(422)) + value + pattern


def col(column, level=0):
    return _items(lambda w: w.token(540).bs2(level).bs2(column))


def integer(v):
    return _items(lambda w: w.token(552).bs4(v))


def string(v):
    return _items(lambda w: w.token(551).memory(v.encode("latin-1")))


def real(v):
    return _items(lambda w: w.token(553).double(v))


KIND_TOKENS = {kind: token for token, kind in TYPE_TOKENS.items()}


def param(pid, kind, length=0):
    return _items(lambda w: w.token(541).bs4(pid).token(KIND_TOKENS[kind]).bs4(length))


def arith(op, left, right):
    return _items(lambda w: w.token({"+": 500, "-": 501, "*": 502, "/": 503}[op])) + left + right


def query(tree):
    """A fetch's Prepare body: the tree without hints."""
    return tree + _items(lambda w: w.token(1000))


def delete(name, company, condition=None):
    return (_items(lambda w: w.token(330).memory(name.encode("latin-1")).bs2(company)) +
            (condition or _items(lambda w: w.token(40))))


def update(name, company, sets, condition=None):
    """sets: [(column, expression)]."""
    return (_items(lambda w: w.token(331).memory(name.encode("latin-1")).bs2(company).bs2(len(sets))) +
            b"".join(_items(lambda w, c=c: w.bs4(c)) + e for c, e in sets) +
            (condition or _items(lambda w: w.token(40))))


def _statement(sid, op, *build):
    return _items(lambda w: w.token(1).bs4(sid).token(op), *build)


def prepare(sid, body):
    return _statement(sid, 11) + body


def attach(sid, session):
    return _statement(sid, 12, lambda w: w.bs4(session))


def _value(w, v):
    if v is None:
        w.token(40)
    elif isinstance(v, str):
        w.token(101).memory(v.encode("latin-1"))
    elif isinstance(v, float):
        w.token(103).double(v)
    else:
        w.token(102).bs4(v)


def bind(sid, values):
    """values: [(parameter id, value)]: None, str, float or int."""
    return _statement(sid, 13, lambda w: w.bs4(len(values)),
                      *[lambda w, p=p, v=v: _value(w.bs4(p), v) for p, v in values])


def execute(sid):
    return _statement(sid, 16)


def fetch_rows(sid, rows):
    return _statement(sid, 17, lambda w: w.bs4(rows))


def close(sid):
    return _statement(sid, 19)


def destroy(sid):
    return _statement(sid, 20)


def language_level():
    return _items(lambda w: w.token(3).token(7).bs4(1))


def handle_pending():
    return _items(lambda w: w.token(3).token(28))


def _any_item(r):
    kind = r.data[r.pos] if r.pos < r.end else None
    read = {BS1: r.bs1, BS2: r.bs2, BS4: r.bs4, BS8: r.bs8, DOUBLE: r.double, TOKEN: r.token}.get(kind)
    if read:
        return read()
    if kind == MEMORY:
        return r.memory().decode("latin-1")
    raise BadRequest("no item at offset %d" % r.pos)


class ReplyReader:
    """Decodes replies: columns[sid] is the number of result columns of
    statement sid; the rows of its result sets follow one another, an
    unchanged value (codes 0 and 3) taken from the row before."""

    def __init__(self, columns):
        self.columns = columns
        self.previous = {}

    def read(self, data):
        """[(kind, fields...)]: ("level", ...), ("missing", [(name,
        company)]), ("diag", sid, state, sqlstate, native, text), ("rows",
        sid, [rows]), ("end", sid), ("processed", sid, n)."""
        out = []
        for pos, n in unframe(data):
            r = Reader(data, pos, pos + n)
            t = r.token()
            if t == 27:
                out.append(("missing", [(r.memory().decode("latin-1").rstrip(" \0"), r.bs2()) for _ in range(r.bs2())]))
            elif t == 29:
                out.append(("diag", r.bs4(), r.token(), r.memory().decode("latin-1"), r.bs4(),
                            r.memory().decode("latin-1")))
            elif t == 200:
                sid, count = r.bs4(), r.bs4()
                out.append(("rows", sid, [self._row(r, sid) for _ in range(count)]))
            elif t == 201:
                out.append(("end", r.bs4()))
            elif t == 210:
                out.append(("processed", r.bs4(), r.bs4()))
            else:
                items = []
                while not r.at_end():
                    items.append(_any_item(r))
                out.append(("level" if t == 7 else t, items))
        return out

    def _row(self, r, sid):
        n = self.columns[sid]
        codes = r.memory()
        if len(codes) != (n + 3) // 4:
            raise BadRequest("%d code bytes for %d columns" % (len(codes), n))
        before = self.previous.get(sid, [None] * n)
        row = []
        for i in range(n):
            code = (codes[i // 4] >> (6 - 2 * (i % 4))) & 3
            row.append(None if code == 1 else _any_item(r) if code == 2 else before[i])
        self.previous[sid] = row
        return tuple(row)
