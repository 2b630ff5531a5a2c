#!/usr/bin/env python3
"""The driver side of the SQL engine's statement wire, for tests.

Reads requests of the statement wire (the bytes of one SQL message) and
answers them the way a database driver does, running the statements on
SQLite over tables held per driver: a table per table name and company,
a column per stored dictionary column, in the order of the columns in
the row.

Written from the format of the wire, not from the engine's code:
  item       type byte, then: 1 int8, 2 int16, 3 int32, 4 int64, 5 double,
             6 int16 length + bytes, 7 int16 token code (little endian)
  framing    a request or reply is packets [bs4 n] + n bytes of items
  statement  [1][bs4 id][11 Prepare] body | [12 Attach][bs4 session]
  packets    | [13 BindParams][bs4 n] n x ([bs4 param id] value)
             | [14 SetTimeOut][bs4] | [15 SetMaxRows][bs4] | [16 Exec]
             | [17 Fetch][bs4 rows] | [18 Break] | [19 Close] | [20 Destroy]
  driver     [3][7 LanguageLevel][bs4 1] | [3][28 HandlePendingPackets]
  replies    [27 MissingDDs][bs2 n] n x ([memory 8-byte name][bs2 company])
             [29 DiagRec][bs4 id][state 30|32|33|34][memory SQLSTATE]
               [bs4 native][memory text]
             [200 ResultSet][bs4 id][bs4 rows] rows: [memory codes, 2 bits
               a column, first column high] + values of code-2 columns
             [201 EndOfSet][bs4 id]   [210 NrRowsProcessed][bs4 id][bs4 n]

Bodies: a row-source tree followed by hints ([1000] or [1001]...[41]), or
[330 delete][memory table][bs2 company] condition|[40], or [331 update]
[memory table][bs2 company][bs2 n] n x ([bs4 column] expression) cond|[40].

Expressions follow the engine's rules where SQLite's differ: a text
column's value in an expression or condition keeps the blanks that fill
it to the column's length (for & and LIKE too; comparisons and the order
are blank-padded; a fetched column goes without them), LIKE matches
the whole value, the pattern read as a regular expression of the engine's
expression compiler (like_regex), and a pattern it refuses fails with
QP999/215; an array element [520] takes a null index as null and fails
with QP999/308 for an index outside 1 to the column's dimension; a scalar
subquery [550] gives null without a row and fails with 21000/310 for a
second one.

As a program (python3 sqlwire.py) it serves frames on standard input and
output: [4-byte little-endian length][bytes]. A frame that starts with "{"
is a JSON command instead of a request:
  {"table": name, "company": n, "columns": [[name, type, length, depth]...],
   "rows": [[...]...], "known": bool}   type: integer, string, real, date;
                                          depth > 1: the value is a list
  {"database": path, "driver": name}     the fake driver's own tables
  {"commit": session} / {"abort": session}
and is answered with a JSON frame. With $SQLWIRE_TABLES naming a file, each
of its lines that is such a "table" command is loaded before the first
request (how a program that starts the peer, such as the fake driver,
gives it tables of its own).

With a database (the fake driver's SQLite file) the peer works on the
driver's tables: "<table><ccc>" per table and company, the columns its
list "dbdrv_columns" gives for the driver (integers INTEGER, single texts
TEXT without trailing blanks, reals and arrays BLOB of their row bytes:
integers high byte first, reals IEEE low byte first, texts blank-padded).
Its reference counters (Refcntu, Refcntd) are no columns of a statement,
as in the engine's driver schema.
A table is known once the driver has its dictionary (it is in the list).
Each session's deletes and updates are kept until the driver's commit or
abort of that session: its own statements see them (applied inside a
savepoint that is rolled back after the request), the others do not; at
the commit they are applied in one transaction. Without a database a
delete or update changes the peer's own tables at once, kept in one
transaction for all sessions until a commit or abort.
"""

import functools
import json
import math
import os
import re
import sqlite3
import struct
import sys

# ---- Items ------------------------------------------------------------------

BS1, BS2, BS4, BS8, DOUBLE, MEMORY, TOKEN = 1, 2, 3, 4, 5, 6, 7

TYPE_TOKENS = {101: "string", 102: "integer", 103: "real", 104: "date",
               105: "timestamp", 106: "interval_days", 107: "interval_seconds"}


class BadRequest(Exception):
    pass


class Reader:
    def __init__(self, data, pos=0, end=None):
        self.data = data
        self.pos = pos
        self.end = len(data) if end is None else end

    def at_end(self):
        return self.pos >= self.end

    def _take(self, kind, size):
        if self.pos + 1 + size > self.end or self.data[self.pos] != kind:
            raise BadRequest("expected item type %d at offset %d" % (kind, self.pos))
        start = self.pos + 1
        self.pos += 1 + size
        return start

    def bs1(self):
        return struct.unpack_from("<b", self.data, self._take(BS1, 1))[0]

    def bs2(self):
        return struct.unpack_from("<h", self.data, self._take(BS2, 2))[0]

    def bs4(self):
        return struct.unpack_from("<i", self.data, self._take(BS4, 4))[0]

    def bs8(self):
        return struct.unpack_from("<q", self.data, self._take(BS8, 8))[0]

    def double(self):
        return struct.unpack_from("<d", self.data, self._take(DOUBLE, 8))[0]

    def token(self):
        return struct.unpack_from("<h", self.data, self._take(TOKEN, 2))[0]

    def peek_token(self):
        save = self.pos
        t = self.token()
        self.pos = save
        return t

    def memory(self):
        start = self._take(MEMORY, 2)
        n = struct.unpack_from("<h", self.data, start)[0]
        if n < 0 or self.pos + n > self.end:
            raise BadRequest("memory item of %d bytes at offset %d" % (n, start - 1))
        b = bytes(self.data[self.pos:self.pos + n])
        self.pos += n
        return b


class Writer:
    def __init__(self):
        self.b = bytearray()

    def bs2(self, v):
        self.b += struct.pack("<bh", BS2, v)
        return self

    def bs4(self, v):
        self.b += struct.pack("<bi", BS4, v)
        return self

    def bs8(self, v):
        self.b += struct.pack("<bq", BS8, v)
        return self

    def double(self, v):
        self.b += struct.pack("<bd", DOUBLE, v)
        return self

    def token(self, v):
        self.b += struct.pack("<bh", TOKEN, v)
        return self

    def memory(self, data):
        self.b += struct.pack("<bh", MEMORY, len(data)) + data
        return self


def frame(packets):
    out = bytearray()
    for p in packets:
        out += struct.pack("<bi", BS4, len(p)) + p
    return bytes(out)


def unframe(data):
    r = Reader(data)
    packets = []
    while not r.at_end():
        n = r.bs4()
        if n < 0 or r.pos + n > len(data):
            raise BadRequest("packet of %d bytes at offset %d" % (n, r.pos))
        packets.append((r.pos, n))
        r.pos += n
    return packets


# ---- Errors ---------------------------------------------------------------------

class SQLError(Exception):
    def __init__(self, state, native, text):
        Exception.__init__(self, text)
        self.state, self.native, self.text = state, native, text


# The evaluation errors of the engine's expressions.
ERRORS = {
    "22012": (306, "SQL: Division by zero"),
    "22003": (205, "Out of range"),
    "22001": (307, "SQL: String truncation"),
    "22011": (309, "SQL: Substring error"),
    "21000": (310, "SQL: Cardinality violation"),
}


def fail(state):
    native, text = ERRORS[state]
    raise SQLError(state, native, text)


class EvaluationError(Exception):
    """An error of an expression while SQLite runs the statement: its
    SQLSTATE, native number and text (those of ERRORS when only the
    SQLSTATE is given)."""

    def __init__(self, state, native=None, text=None):
        Exception.__init__(self, state)
        if native is None:
            native, text = ERRORS[state]
        self.state, self.native, self.text = state, native, text


def index_error():
    return EvaluationError("QP999", 308, "SQL: Index outside dimensions of array")


def sql_div(a, b):
    if a is None or b is None:
        return None
    if b == 0:
        raise EvaluationError("22012")
    if isinstance(a, int) and isinstance(b, int):
        q = abs(a) // abs(b)
        return q if (a >= 0) == (b >= 0) else -q
    return a / b


def sql_mod(a, b):
    if a is None or b is None:
        return None
    if b == 0:
        raise EvaluationError("22012")
    if isinstance(a, int) and isinstance(b, int):
        return int(math.fmod(a, b))
    return math.fmod(a, b)


def blank_padded(a, b):
    """The engine's string order: the shorter string counts as padded with
    blanks, so "ab" and "ab  " are equal and "ab" sorts after "ab\\x01"."""
    n = max(len(a), len(b))
    a, b = a.ljust(n), b.ljust(n)
    return (a > b) - (a < b)


# Every comparison and every stored text column uses it.
PADDED = " COLLATE sqlwire_blank"


def padded(value, length):
    """A text of a column as the engine holds it: filled with blanks to the
    column's length (what & and LIKE see), null as null."""
    return value.ljust(length) if isinstance(value, str) else value


class PatternError(Exception):
    """A LIKE pattern that the engine's expression compiler refuses, with
    the compiler's error number."""

    def __init__(self, number):
        Exception.__init__(self, number)
        self.number = number


def _braces(pattern, i):
    """The repeat counts of a brace form at pattern[i] (after the "{"):
    m, m "," or m "," n, closed by a backslash and "}". Returns (Python
    form, position after it)."""
    numbers, digits = [], ""
    while True:
        if i >= len(pattern):
            raise PatternError(45)
        c = pattern[i]
        if c.isdigit():
            digits += c
        elif c == ",":
            if numbers:
                raise PatternError(44)
            if not digits:
                raise PatternError(16)
            numbers.append(int(digits))
            digits = ""
            numbers.append(None)  # "at least"
        elif c == "\\" and pattern[i + 1:i + 2] == "}":
            if digits:
                if numbers:
                    numbers[-1] = int(digits)
                else:
                    numbers.append(int(digits))
            if not numbers:
                raise PatternError(16)
            if any(n is not None and n > 255 for n in numbers):
                raise PatternError(11)
            if len(numbers) == 2 and numbers[1] is not None and numbers[0] > numbers[1]:
                raise PatternError(46)
            if len(numbers) == 1:
                return "{%d}" % numbers[0], i + 2
            return "{%d,%s}" % (numbers[0], "" if numbers[1] is None else numbers[1]), i + 2
        else:
            raise PatternError(45 if numbers else 16)
        i += 1


def _bracket(pattern, i):
    """A class at pattern[i] (after the "["): ASCII members, ranges, a
    leading "^" negating it, "]" first and "-" first or last as members,
    backslash n a newline. Returns (Python form, position after it)."""
    negated = pattern[i:i + 1] == "^"
    if negated:
        i += 1
    members, first = [], True
    while True:
        if i >= len(pattern):
            raise PatternError(49)
        c = pattern[i]
        if c == "]" and not first:
            break
        if c == "\\" and pattern[i + 1:i + 2] == "n":
            c, i = "\n", i + 1
        if ord(c) > 127:
            raise PatternError(10)
        members.append(c)
        first = False
        i += 1
    out, k = [], 0
    while k < len(members):
        if k + 2 < len(members) and members[k + 1] == "-":
            out.append("%s-%s" % (re.escape(members[k]), re.escape(members[k + 2])))
            k += 3
        else:
            out.append(re.escape(members[k]))
            k += 1
    return "[%s%s]" % ("^" if negated else "", "".join(out)), i + 1


@functools.lru_cache(maxsize=256)
def like_regex(pattern):
    """A LIKE pattern as the engine reads it: a regular expression of its
    expression compiler that must match the whole value (the engine puts
    "^" before it and "$" after it, so every "^" and "$" of the pattern
    itself is a plain character). "." any character, "*" zero or more of
    the element before (a plain "*" at the start and after a bracket of a
    group), classes in brackets, "(" and ")" groups (at most 9) that
    backslash 1 to 9 refer back to, a brace form of repeat counts after an
    element ("{m\\}", "{m,\\}", "{m,n\\}"), backslash n a newline, a
    backslash before any other character that character, and every other
    character itself. Each byte of the value counts as one character."""
    out = []
    groups, closed, count = [], set(), 0
    last = None  # None at the start, "bracket" after "(" or ")", else "element" or "repeat"
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "\n":
            raise PatternError(36)
        if c == "\\":
            if i + 1 >= len(pattern) or pattern[i + 1] == "\n":
                raise PatternError(36)
            d = pattern[i + 1]
            i += 2
            if d in "123456789":
                if int(d) not in closed:
                    raise PatternError(25)
                out.append("(?:\\%s)" % d)
            else:
                out.append(re.escape("\n" if d == "n" else d))
            last = "element"
            continue
        i += 1
        if c == ".":
            out.append(".")
            last = "element"
        elif c == "*" and last in ("element", "repeat"):
            if last == "element":
                out.append("*")
            last = "repeat"
        elif c == "[":
            form, i = _bracket(pattern, i)
            out.append(form)
            last = "element"
        elif c == "(":
            count += 1
            if count > 9:
                raise PatternError(43)
            groups.append(count)
            out.append("(")
            last = "bracket"
        elif c == ")":
            if not groups:
                raise PatternError(42)
            closed.add(groups.pop())
            out.append(")")
            last = "bracket"
        elif c == "{" and last == "element":
            form, i = _braces(pattern, i)
            out.append(form)
            last = "repeat"
        else:
            out.append(re.escape(c))
            last = "element"
    if groups:
        raise PatternError(42)
    return re.compile("".join(out), re.DOTALL)


def sql_like(value, pattern):
    """x LIKE pattern: unknown when either is null (the pattern then is not
    looked at), else whether the pattern matches the whole value; a pattern
    the engine's compiler refuses fails the statement."""
    if value is None or pattern is None:
        return None
    try:
        regex = like_regex(pattern)
    except PatternError as e:
        raise EvaluationError("QP999", 215, "Invalid LIKE pattern (regular expression error %d)" % e.number)
    return 1 if regex.fullmatch(value) else 0


def sql_index(array, index, dimension, empty):
    """array(index): null for a null index (the array is not looked at);
    an index outside 1 to the column's dimension fails; else the element,
    null when the whole array is null, and an element the row does not hold
    the empty value it is sent as."""
    if index is None:
        return None
    index = int(index)
    if index < 1 or index > dimension:
        raise index_error()
    if array is None:
        return None
    elements = json.loads(array) if isinstance(array, str) else list(array)
    element = elements[index - 1] if index <= len(elements) else None
    return empty if element is None else element


def sql_single(count, value):
    """A scalar subquery's value from the count of its rows (at most 2 are
    read) and the value of its only row: null without a row; a second row
    fails with a cardinality violation."""
    if count > 1:
        raise EvaluationError("21000")
    return value


# ---- The fake driver's row bytes -------------------------------------------------

# Kinds of the driver's column list: 1 byte, 2 short, 3 long, 4 float,
# 5 double, 6 and 7 text.
KIND_NAMES = {1: "integer", 2: "integer", 3: "integer", 4: "real", 5: "real", 6: "string", 7: "string"}


def element_from_bytes(kind, b):
    if kind == 1:
        return b[0]
    if kind == 2:
        return struct.unpack(">h", b)[0]
    if kind == 3:
        return struct.unpack(">i", b)[0]
    if kind == 4:
        return struct.unpack("<f", b)[0]
    if kind == 5:
        return struct.unpack("<d", b)[0]
    return b.decode("latin-1").rstrip(" ")


def element_to_bytes(kind, v, width):
    if kind in (1, 2, 3):
        v = int(v or 0)
        limit = {1: (0, 255), 2: (-2 ** 15, 2 ** 15 - 1), 3: (-2 ** 31, 2 ** 31 - 1)}[kind]
        if not limit[0] <= v <= limit[1]:
            raise EvaluationError("22003")
        return struct.pack({1: ">B", 2: ">h", 3: ">i"}[kind], v)
    if kind in (4, 5):
        return struct.pack("<f" if kind == 4 else "<d", float(v or 0))
    t = ("" if v is None else str(v)).encode("latin-1")
    if len(t) > width:
        raise EvaluationError("22001")
    return t.ljust(width, b" ")


def integer_in_range(value, kind):
    """An integer column's new value: out of its width is 22003, never cut."""
    if value is None:
        return 0
    if isinstance(value, float):
        value = int(value)
    element_to_bytes(kind, value, 0)
    return value


def column_from_blob(blob, kind, count):
    """A BLOB column as the peer's value: a real, or an array as JSON text."""
    if blob is None:
        return None
    b = bytes(blob)
    width = len(b) // max(count, 1)
    values = [element_from_bytes(kind, b[i * width:(i + 1) * width]) for i in range(count)]
    return values[0] if count == 1 else json.dumps(values)


def column_to_blob(value, kind, count, size):
    width = size // max(count, 1)
    if count == 1:
        return element_to_bytes(kind, value, width)
    elements = json.loads(value) if isinstance(value, str) else (value or [])
    elements = (list(elements) + [None] * count)[:count]
    return b"".join(element_to_bytes(kind, e, width) for e in elements)


# ---- Trees to SQL -------------------------------------------------------------------

class Column:
    def __init__(self, expr, kind, length=0, depth=1):
        self.expr, self.kind, self.length, self.depth = expr, kind, length, depth


class Scope:
    """The columns of one row source as SQL expressions, for column
    references, with their Column kinds (the dimension of an array) when
    known."""

    def __init__(self, columns, kinds=None):
        self.columns = columns
        self.kinds = kinds

    def kind(self, column):
        return self.kinds[column] if self.kinds is not None else Column(None, None)


class Translator:
    def __init__(self, peer, statement):
        self.peer = peer
        self.stmt = statement
        self.names = 0
        self.args = {}

    def alias(self):
        self.names += 1
        return "q%d" % self.names

    def constant(self, value):
        name = "k%d" % (len(self.args) + 1)
        self.args[name] = value
        return ":" + name

    # Row sources: (sql text with columns c0..cn-1, [Column kinds])
    def rowsource(self, r, scopes):
        t = r.token()
        if t == 308:
            name = r.memory().decode("latin-1")
            company = r.bs2()
            if r.token() == 1002:
                n = r.bs1()
                for _ in range(n):
                    r.bs1()
                r.token()
            table = self.peer.table(name, company, self.stmt)
            values = table.get("values") or ['"%s"' % c[0] for c in table["columns"]]
            cols = ", ".join("%s AS c%d" % (v, i) for i, v in enumerate(values))
            kinds = [Column(None, c[1], c[2], c[3]) for c in table["columns"]]
            return "SELECT %s FROM \"%s\"" % (cols, table["sqlname"]), kinds
        if t == 300:
            ids = [r.bs2() for _ in range(r.bs2())]
            sql, kinds = self.rowsource(r, scopes)
            a = self.alias()
            return ("SELECT %s FROM (%s) %s" % (", ".join("%s.c%d AS c%d" % (a, c, i) for i, c in enumerate(ids)), sql, a),
                    [kinds[c] for c in ids])
        if t == 301:
            return self.rowsource(r, scopes)
        if t == 302:
            keys = []
            for _ in range(r.bs2()):
                c = r.bs2()
                d = r.token()
                keys.append((c, d))
            sql, kinds = self.rowsource(r, scopes)
            a = self.alias()
            order = ", ".join("%s.c%d %s" % (a, c, "DESC NULLS FIRST" if d == 51 else "ASC NULLS LAST") for c, d in keys)
            return "SELECT * FROM (%s) %s ORDER BY %s" % (sql, a, order), kinds
        if t == 303:
            groups = [r.bs2() for _ in range(r.bs2())]
            results = []
            for _ in range(r.bs2()):
                k = r.token()
                results.append((k, r.bs2() if k != 61 else None))
            sql, kinds = self.rowsource(r, scopes)
            a = self.alias()
            out, outkinds = [], []
            for i, (k, c) in enumerate(results):
                if k == 60:
                    out.append("%s.c%d" % (a, c))
                    outkinds.append(kinds[c])
                elif k == 61:
                    out.append("COUNT(*)")
                    outkinds.append(Column(None, "integer"))
                elif k == 62:
                    out.append("COUNT(%s.c%d)" % (a, c))
                    outkinds.append(Column(None, "integer"))
                elif k == 66:
                    out.append("AVG(%s.c%d)" % (a, c))
                    outkinds.append(Column(None, "real"))
                else:
                    fn = {63: "MIN", 64: "MAX", 65: "SUM"}[k]
                    out.append("%s(%s.c%d)" % (fn, a, c))
                    outkinds.append(Column("sum" if k == 65 else None, kinds[c].kind, kinds[c].length))
            text = "SELECT %s FROM (%s) %s" % (", ".join("%s AS c%d" % (e, i) for i, e in enumerate(out)), sql, a)
            if groups:
                text += " GROUP BY " + ", ".join("%s.c%d" % (a, c) for c in groups)
            return text, outkinds
        if t in (304, 305):
            # The condition comes before the child it applies to.
            cond_start = r.pos
            skip_condition(r)
            sql, kinds = self.rowsource(r, scopes)
            end = r.pos
            a = self.alias()
            r.pos = cond_start
            cond = self.condition(r, scopes + [Scope(["%s.c%d" % (a, i) for i in range(len(kinds))], kinds)])
            r.pos = end
            if t == 304:
                return "SELECT * FROM (%s) %s WHERE %s" % (sql, a, cond), kinds
            return ("SELECT %s FROM (SELECT 1) LEFT JOIN (%s) %s ON %s"
                    % (", ".join("%s.c%d AS c%d" % (a, i, i) for i in range(len(kinds))), sql, a, cond), kinds)
        if t in (306, 307):
            cond_start = r.pos
            if t == 306:
                skip_condition(r)
            lsql, lk = self.rowsource(r, scopes)
            rsql, rk = self.rowsource(r, scopes)
            end = r.pos
            la, ra = self.alias(), self.alias()
            cols = ["%s.c%d" % (la, i) for i in range(len(lk))] + ["%s.c%d" % (ra, i) for i in range(len(rk))]
            select = ", ".join("%s AS c%d" % (c, i) for i, c in enumerate(cols))
            if t == 307:
                return "SELECT %s FROM (%s) %s CROSS JOIN (%s) %s" % (select, lsql, la, rsql, ra), lk + rk
            r.pos = cond_start
            cond = self.condition(r, scopes + [Scope(cols, lk + rk)])
            r.pos = end
            return "SELECT %s FROM (%s) %s LEFT JOIN (%s) %s ON %s" % (select, lsql, la, rsql, ra, cond), lk + rk
        raise BadRequest("Unexpected token %d" % t)

    def subquery(self, r, scopes):
        sql, kinds = self.rowsource(r, scopes)
        read_hints(r)
        return sql, kinds

    def condition(self, r, scopes):
        t = r.token()
        if t == 40:
            return "1"
        if t in (400, 401):
            n = r.bs2()
            parts = [self.condition(r, scopes) for _ in range(n)]
            return "(" + (" AND " if t == 400 else " OR ").join(parts) + ")"
        if t == 402:
            return "(NOT %s)" % self.condition(r, scopes)
        if 410 <= t <= 415:
            n = r.bs2()
            left = [self.expr(r, scopes)[0] for _ in range(n)]
            right = [self.expr(r, scopes)[0] for _ in range(n)]
            op = {410: "=", 411: "<>", 412: "<", 413: "<=", 414: ">", 415: ">="}[t]
            if n == 1:
                return "(%s%s %s %s%s)" % (left[0], PADDED, op, right[0], PADDED)
            return "((%s) %s (%s))" % (", ".join(e + PADDED for e in left), op, ", ".join(e + PADDED for e in right))
        if t == 420:
            n = r.bs2()
            v = [self.expr(r, scopes)[0] for _ in range(n)]
            lo = [self.expr(r, scopes)[0] for _ in range(n)]
            hi = [self.expr(r, scopes)[0] for _ in range(n)]
            row = lambda xs: xs[0] + PADDED if n == 1 else "(" + ", ".join(x + PADDED for x in xs) + ")"
            return "(%s BETWEEN %s AND %s)" % (row(v), row(lo), row(hi))
        if t == 421:
            v = self.expr(r, scopes)[0]
            items = [self.expr(r, scopes)[0] for _ in range(r.bs2())]
            return "(%s%s IN (%s))" % (v, PADDED, ", ".join(items))
        if t == 422:
            v = self.expr(r, scopes)[0]
            p = self.expr(r, scopes)[0]
            return "sqlwire_like(%s, %s)" % (v, p)
        if t == 423:
            v = self.expr(r, scopes)[0]
            sql, _ = self.subquery(r, scopes)
            return "(%s%s IN (SELECT c0 FROM (%s)))" % (v, PADDED, sql)
        if t == 424:
            sql, _ = self.subquery(r, scopes)
            return "EXISTS (%s)" % sql
        raise BadRequest("Unexpected token %d" % t)

    # Expressions: (sql, kind)
    def expr(self, r, scopes):
        t = r.token()
        if t == 40:
            return "NULL", "integer"
        if 500 <= t <= 504:
            a, ka = self.expr(r, scopes)
            b, kb = self.expr(r, scopes)
            kind = "integer" if ka == kb == "integer" else ("real" if "real" in (ka, kb) else ka)
            if t == 503:
                return "sqlwire_div(%s, %s)" % (a, b), kind
            if t == 504:
                return "sqlwire_mod(%s, %s)" % (a, b), kind
            return "(%s %s %s)" % (a, {500: "+", 501: "-", 502: "*"}[t], b), kind
        if t == 510:
            a, _ = self.expr(r, scopes)
            b, _ = self.expr(r, scopes)
            return "(%s || %s)" % (a, b), "string"
        if t == 511:
            s, _ = self.expr(r, scopes)
            start, _ = self.expr(r, scopes)
            if r.peek_token() == 40:
                r.token()
                return "substr(%s, %s)" % (s, start), "string"
            n, _ = self.expr(r, scopes)
            return "substr(%s, %s, %s)" % (s, start, n), "string"
        if t == 520:
            # [520] E array E index: the array is a column of the query
            if r.peek_token() != 540:
                raise BadRequest("the array of an element is not a column")
            r.token()
            array, column = self.column(r, scopes)
            index, _ = self.expr(r, scopes)
            empty = "''" if column.kind == "string" else "0"
            return "sqlwire_index(%s, %s, %d, %s)" % (array, index, max(column.depth, 1), empty), column.kind
        if t == 530:
            kind = TYPE_TOKENS[r.token()]
            e, _ = self.expr(r, scopes)
            return "CAST(%s AS %s)" % (e, {"real": "REAL", "string": "TEXT"}.get(kind, "INTEGER")), kind
        if t == 540:
            return self.column(r, scopes)[0], None
        if t == 541:
            pid = r.bs4()
            kind = TYPE_TOKENS[r.token()]
            r.bs4()
            self.stmt.declare(pid, kind)
            return ":p%d" % pid, kind
        if t == 550:
            # One row at most: two are read, and a second fails the statement.
            sql, kinds = self.subquery(r, scopes)
            return ("(SELECT sqlwire_single(COUNT(*), MIN(c0)) FROM (SELECT c0 FROM (%s) LIMIT 2))" % sql,
                    kinds[0].kind if kinds else None)
        if t == 551:
            return self.constant(r.memory().decode("latin-1")), "string"
        if t == 552:
            return self.constant(r.bs4()), "integer"
        if t == 553:
            return self.constant(r.double()), "real"
        if t == 554:
            return self.constant(r.bs4()), "date"
        raise BadRequest("Unexpected token %d" % t)

    def column(self, r, scopes):
        """The rest of a column reference [540][bs2 level][bs2 column]: its
        SQL and its Column."""
        level = r.bs2()
        column = r.bs2()
        index = len(scopes) - 1 + level
        if index < 0 or column < 0 or column >= len(scopes[index].columns):
            raise BadRequest("column %d at level %d outside the query" % (column, level))
        sql, kind = scopes[index].columns[column], scopes[index].kind(column)
        # A text that a statement works with is filled to its column's
        # length (fetched, its blanks are padding the client drops).
        if kind.kind == "string" and kind.depth == 1 and kind.length > 0:
            sql = "sqlwire_pad(%s, %d)%s" % (sql, kind.length, PADDED)
        return sql, kind


def skip_condition(r):
    """Moves past one condition (its subqueries included)."""
    Translator(_NullPeer(), _NullStatement()).condition(r, [_AnyScope()] * 16)


class _AnyScope:
    class _Cols:
        def __getitem__(self, i):
            return "x"

        def __len__(self):
            return 1 << 15
    columns = _Cols()

    def kind(self, column):
        return Column(None, None)


class _NullPeer:
    def table(self, name, company, stmt):
        return {"columns": [("x", "integer", 0, 1)] * 1024, "sqlname": "x"}


class _NullStatement:
    def declare(self, pid, kind):
        pass


def read_hints(r):
    t = r.token()
    if t == 1000:
        return
    if t != 1001:
        raise BadRequest("Unexpected token %d" % t)
    while True:
        t = r.token()
        if t == 41:
            return
        if t == 1013:
            r.bs4()
        elif t == 1015:
            r.memory()
        elif t not in (1011, 1012, 1014, 1016, 1017, 1018):
            raise BadRequest("Unexpected token %d" % t)


def read_value(r):
    t = r.token()
    if t == 40:
        return None
    if t in (102, 104, 106):
        return r.bs4()
    if t == 101:
        return r.memory().decode("latin-1")
    if t == 103:
        return r.double()
    if t in (105, 107):
        return r.bs8()
    if t == 110:
        return [read_value(r) for _ in range(r.bs2())]
    raise BadRequest("Unexpected value token %d" % t)


# ---- Statements -----------------------------------------------------------------------

class Statement:
    def __init__(self, sid, body):
        self.id = sid
        self.body = body
        self.state = 1
        self.params = {}
        self.kinds = {}
        self.max_rows = -1
        self.rows = None
        self.columns = None
        self.next = 0
        self.previous = None
        self.sql = None
        self.returns_rows = True
        self.constants = {}
        self.error = None  # why the body could not be compiled
        self.session = 0  # the driver session of its last Attach

    def declare(self, pid, kind):
        self.kinds[pid] = kind


class Peer:
    def __init__(self):
        self.error = None
        self.db = self.connect(":memory:")
        self.database = None  # the fake driver's database, or None: tables of its own
        self.driver = ""
        self.changes = {}  # session -> [(sql, arguments)] not yet committed
        self.tables = {}
        self.known = set()
        self.statements = {}
        self.pending = None
        self.missing = []

    def connect(self, path):
        db = sqlite3.connect(path, isolation_level=None, timeout=5)
        db.create_function("sqlwire_div", 2, self.checked(sql_div))
        db.create_function("sqlwire_mod", 2, self.checked(sql_mod))
        db.create_function("sqlwire_like", 2, self.checked(sql_like))
        db.create_function("sqlwire_index", 4, self.checked(sql_index))
        db.create_function("sqlwire_single", 2, self.checked(sql_single))
        db.create_function("sqlwire_column", 3, column_from_blob)
        db.create_function("sqlwire_blob", 4, self.checked(column_to_blob))
        db.create_function("sqlwire_int", 2, self.checked(integer_in_range))
        db.create_function("sqlwire_pad", 2, padded, deterministic=True)
        db.create_collation("sqlwire_blank", blank_padded)
        return db

    def use_database(self, path, driver):
        """Works on the fake driver's tables from now on."""
        if self.database != path:
            self.db.close()
            self.db = self.connect(path)
            self.db.execute("PRAGMA journal_mode=MEMORY")
        self.database, self.driver = path, driver
        self.tables, self.known, self.changes = {}, set(), {}

    def driver_table(self, name, company):
        """The table as the driver's column list gives it, or None."""
        rows = self.db.execute("SELECT name, kind, size, count, kept, keypart FROM dbdrv_columns "
                               "WHERE driver = ? AND tab = ? ORDER BY pos", (self.driver, name)).fetchall()
        if not rows:
            return None
        sqlname = "%s%03d" % (name, company)
        columns, values, stored, made, key = [], [], [], [], []
        for cname, kind, size, count, kept, keypart in rows:
            if not kept:
                continue
            quoted = '"%s"' % cname.replace('"', '""')
            # The reference counters are no columns of a statement (the
            # engine's driver schema leaves them out): the table has them.
            if size == 4 and cname.endswith(("Refcntu", "Refcntd")):
                made.append((quoted, "INTEGER"))
                continue
            single = count <= 1
            if single and kind in (1, 2, 3):
                value, write, sqltype = quoted, "sqlwire_int(%%s, %d)" % kind, "INTEGER"
            elif single and kind in (6, 7):
                value, write, sqltype = quoted + PADDED, "rtrim(%s, ' ')", "TEXT"
            else:
                value = "sqlwire_column(%s, %d, %d)" % (quoted, kind, max(count, 1))
                write, sqltype = "sqlwire_blob(%%s, %d, %d, %d)" % (kind, max(count, 1), size), "BLOB"
            columns.append((cname, KIND_NAMES.get(kind, "integer"), size // max(count, 1), max(count, 1)))
            values.append(value)
            stored.append((quoted, write, sqltype))
            made.append((quoted, sqltype))
            if keypart:
                key.append((keypart, quoted))
        key.sort()
        # A table without rows yet is made as the driver makes it.
        self.db.execute('CREATE TABLE IF NOT EXISTS "%s" (%s%s)' % (
            sqlname, ", ".join("%s %s" % (q, t) for q, t in made),
            ", PRIMARY KEY (%s)" % ", ".join(q for _, q in key) if key else ""))
        return {"columns": columns, "sqlname": sqlname, "values": values, "stored": stored}

    def checked(self, function):
        """SQLite reports only that a function failed: the state is kept here."""
        def call(*args):
            try:
                return function(*args)
            except EvaluationError as e:
                self.error = e
                raise
        return call

    # The tables
    def add_table(self, name, company, columns, rows, known=True):
        sqlname = "%s_%d" % (name, company)
        self.db.execute('DROP TABLE IF EXISTS "%s"' % sqlname)
        self.db.execute('CREATE TABLE "%s" (%s)' % (sqlname, ", ".join(
            '"%s"%s' % (c[0], PADDED if c[1] == "string" else "") for c in columns)))
        kept = [(c[0], c[1], c[2] if len(c) > 2 else 0, c[3] if len(c) > 3 and c[3] > 1 else 1) for c in columns]
        # An array column keeps its elements as one JSON text (a list of at
        # most depth elements, the rest empty); NULL is the whole array.
        stored = []
        for row in rows:
            values = []
            for c, v in zip(kept, row):
                if c[3] > 1 and v is not None:
                    if not isinstance(v, list) or len(v) > c[3]:
                        raise BadRequest("column %s of %s takes at most %d elements" % (c[0], name, c[3]))
                    v = json.dumps(v)
                values.append(v)
            stored.append(tuple(values))
        self.db.executemany('INSERT INTO "%s" VALUES (%s)' % (sqlname, ", ".join("?" * len(columns))), stored)
        self.tables[(name, company)] = {"columns": kept, "sqlname": sqlname}
        if known:
            self.known.add((name, company))

    def table(self, name, company, stmt):
        key = (name, company)
        if self.database is not None:
            table = self.driver_table(name, company)
            if table is not None:
                return table
            if key in self.known:  # asked for already: the driver does not keep it
                raise SQLError("42S02", 301, "Table %s company %d does not exist" % (name, company))
            if key not in self.missing:
                self.missing.append(key)
            return _NullPeer().table(name, company, stmt)
        if key not in self.tables:
            raise SQLError("42S02", 301, "Table %s company %d does not exist" % (name, company))
        if key not in self.known and key not in self.missing:
            self.missing.append(key)
        return self.tables[key]

    def rows_of(self, sql, stmt):
        view = self.session_view(stmt.session)
        try:
            return self.db.execute(sql, self.arguments(stmt)).fetchall()
        except sqlite3.OperationalError as e:
            raise self.evaluation_error(e)
        finally:
            self.end_view(view)

    # Sessions: a session's changes are applied for its own statements only
    # (inside a savepoint rolled back after the statement), until the
    # driver's commit applies them for good or its abort drops them.
    def session_view(self, session, always=False):
        changes = self.changes.get(session, [])
        if not changes and not always:
            return False
        self.db.execute("SAVEPOINT sqlwire_view")
        try:
            self.replay(changes)
        except Exception:
            self.end_view(True)
            raise
        return True

    def replay(self, changes):
        for sql, arguments in changes:
            self.db.execute(sql, arguments)

    def end_view(self, view):
        if view:
            self.db.execute("ROLLBACK TO sqlwire_view")
            self.db.execute("RELEASE sqlwire_view")

    def end(self, session, commit):
        changes = self.changes.pop(session, [])
        if not commit or not changes:
            return True
        self.db.execute("BEGIN IMMEDIATE")
        try:
            self.replay(changes)
        except Exception as e:
            self.db.execute("ROLLBACK")
            sys.stderr.write("sqlwire: the commit of session %d failed: %s\n" % (session, e))
            return False
        self.db.execute("COMMIT")
        return True

    def arguments(self, stmt):
        args = dict(stmt.constants)
        for pid in stmt.kinds:
            args["p%d" % pid] = stmt.params.get(pid)
        return args

    def evaluation_error(self, e):
        error, self.error = self.error, None
        if error is not None:
            return SQLError(error.state, error.native, error.text)
        return SQLError("HY000", 304, "General SQL error: " + str(e))

    # Requests
    def request(self, data):
        replies = []
        packets = unframe(data)
        return self.run_packets(data, packets, replies)

    def run_packets(self, data, packets, replies):
        failed = set()  # statements whose error this request has answered
        for k, (pos, n) in enumerate(packets):
            r = Reader(data, pos, pos + n)
            scope = r.token()
            if scope == 3:
                t = r.token()
                if t == 28 and self.pending:
                    self.known.update(self.missing)
                    self.missing = []
                    pdata, rest, earlier = self.pending
                    self.pending = None
                    return self.run_packets(pdata, rest, earlier)
                continue
            sid = r.bs4()
            t = r.token()
            if sid in failed and t not in (18, 19, 20):
                continue
            try:
                self.statement_packet(sid, t, r, replies)
            except SQLError as e:
                failed.add(sid)
                st = self.statements.get(sid)
                state = {0: 30, 1: 32, 2: 33, 3: 34}[st.state if st else 0]
                w = Writer().token(29).bs4(sid).token(state).memory(e.state.encode()).bs4(e.native)
                w.memory(e.text.encode("latin-1", "replace"))
                replies.append(bytes(w.b))
                continue
            if self.missing:
                # The dictionaries first; the rest of the request waits.
                w = Writer().token(27).bs2(len(self.missing))
                for name, company in self.missing:
                    w.memory(name.encode("latin-1")[:8].ljust(8, b"\0")).bs2(company)
                self.pending = (data, packets[k:], replies)
                return frame([bytes(w.b)])
        return frame(replies)

    def statement_packet(self, sid, t, r, replies):
        if t == 11:
            st = self.statements[sid] = Statement(sid, bytes(r.data[r.pos:r.end]))
            try:
                self.compile(st)
            except SQLError as e:
                st.error = e
                raise
            return
        st = self.statements.get(sid)
        if st is None:
            raise SQLError("HY010", 215, "Statement %d unknown" % sid)
        if t == 12:
            st.session = r.bs4()
            st.state = 2
        elif t == 13:
            for _ in range(r.bs4()):
                pid = r.bs4()
                st.params[pid] = read_value(r)
        elif t == 14:
            r.bs4()
        elif t == 15:
            st.max_rows = r.bs4()
        elif t == 16:
            self.execute(st, replies)
        elif t == 17:
            self.fetch(st, r.bs4(), replies)
        elif t == 18:
            st.rows = None
            st.state = 2
        elif t == 19:
            st.state = 1
        elif t == 20:
            del self.statements[sid]
        else:
            raise BadRequest("Unexpected packet %d" % t)

    def compile(self, st):
        r = Reader(st.body)
        tr = Translator(self, st)
        first = r.peek_token()
        if first in (330, 331):
            r.token()
            name = r.memory().decode("latin-1")
            company = r.bs2()
            table = self.table(name, company, st)
            cols = table.get("values") or ['"%s"' % c[0] for c in table["columns"]]
            stored = table.get("stored") or [(c, "%s", None) for c in cols]
            scope = [Scope(cols, [Column(None, c[1], c[2], c[3]) for c in table["columns"]])]
            sets = []
            if first == 331:
                for _ in range(r.bs2()):
                    c = r.bs4()
                    if not 0 <= c < len(stored):
                        raise BadRequest("column %d of %s outside the table" % (c, name))
                    sets.append("%s = %s" % (stored[c][0], stored[c][1] % tr.expr(r, scope)[0]))
            cond = tr.condition(r, scope)
            if first == 330:
                st.sql = 'DELETE FROM "%s" WHERE %s' % (table["sqlname"], cond)
            else:
                st.sql = 'UPDATE "%s" SET %s WHERE %s' % (table["sqlname"], ", ".join(sets), cond)
            st.returns_rows = False
            st.columns = []
        else:
            st.sql, st.columns = tr.rowsource(r, [])
            read_hints(r)
            st.returns_rows = True
        st.constants = tr.args

    def execute(self, st, replies):
        if st.error:
            raise st.error
        if not st.returns_rows:
            # Changes are kept for the session until the driver's commit or
            # abort: run on its view now, and again at the commit.
            arguments = self.arguments(st)
            view = self.session_view(st.session, always=True)
            try:
                n = self.db.execute(st.sql, arguments).rowcount
            except (sqlite3.OperationalError, sqlite3.IntegrityError) as e:
                raise self.evaluation_error(e)
            finally:
                self.end_view(view)
            self.changes.setdefault(st.session, []).append((st.sql, arguments))
            st.state = 2
            replies.append(bytes(Writer().token(210).bs4(st.id).bs4(n).b))
            return
        rows = self.rows_of(st.sql, st)
        for c, col in enumerate(st.columns):
            if col.expr == "sum" and col.kind == "integer":
                for row in rows:
                    if row[c] is not None and not -2 ** 31 <= row[c] < 2 ** 31:
                        fail("22003")
        if st.max_rows >= 0:
            rows = rows[:st.max_rows]
        st.rows, st.next, st.previous = rows, 0, None
        st.state = 3

    def fetch(self, st, wanted, replies):
        if st.rows is None:
            raise SQLError("24000", 215, "No open result")
        n = min(max(wanted, 1), len(st.rows) - st.next)
        if n > 0:
            w = Writer().token(200).bs4(st.id).bs4(n)
            for row in st.rows[st.next:st.next + n]:
                self.encode_row(st, row, w)
            st.next += n
            replies.append(bytes(w.b))
        if st.next >= len(st.rows):
            replies.append(bytes(Writer().token(201).bs4(st.id).b))

    def encode_row(self, st, row, w):
        ncols = len(st.columns)
        codes = bytearray((ncols + 3) // 4)
        values = []
        for i, v in enumerate(row):
            if st.previous is not None and st.previous[i] == v and type(st.previous[i]) is type(v):
                code = 3
            elif v is None:
                code = 1
            else:
                code = 2
                if st.columns[i].depth > 1:
                    # An array's elements follow one another.
                    elements = (json.loads(v) + [None] * st.columns[i].depth)[:st.columns[i].depth]
                    empty = "" if st.columns[i].kind == "string" else 0
                    values += [(st.columns[i].kind, empty if e is None else e) for e in elements]
                else:
                    values.append((st.columns[i].kind, v))
            codes[i // 4] |= code << (6 - 2 * (i % 4))
        w.memory(bytes(codes))
        for kind, v in values:
            if kind == "string":
                w.memory(str(v).encode("latin-1"))
            elif kind == "real":
                w.double(float(v))
            elif kind in ("timestamp", "interval_seconds"):
                w.bs8(int(v))
            else:
                w.bs4(int(v))
        st.previous = tuple(row)


def load_tables(peer, path):
    with open(path) as f:
        for line in f:
            if line.strip():
                cmd = json.loads(line)
                peer.add_table(cmd["table"], cmd["company"], cmd["columns"], cmd.get("rows", []),
                               cmd.get("known", True))


def serve(inp, out):
    peer = Peer()
    if os.environ.get("SQLWIRE_TABLES"):
        load_tables(peer, os.environ["SQLWIRE_TABLES"])
    while True:
        head = inp.read(4)
        if len(head) < 4:
            return
        (n,) = struct.unpack("<I", head)
        data = inp.read(n)
        if data[:1] == b"{":
            cmd = json.loads(data.decode())
            if "table" in cmd:
                peer.add_table(cmd["table"], cmd["company"], cmd["columns"], cmd.get("rows", []),
                               cmd.get("known", True))
            ok = True
            if "database" in cmd:
                peer.use_database(cmd["database"], cmd.get("driver", ""))
            elif "commit" in cmd or "abort" in cmd:
                ok = peer.end(int(cmd.get("commit", cmd.get("abort"))), "commit" in cmd)
            reply = json.dumps({"ok": ok}).encode()
        else:
            try:
                reply = peer.request(data)
            except BadRequest as e:
                sys.stderr.write("sqlwire: bad request: %s\n" % e)
                reply = b""
            except Exception as e:  # the peer stays up for the next request
                sys.stderr.write("sqlwire: %s: %s\n" % (type(e).__name__, e))
                reply = b""
        out.write(struct.pack("<I", len(reply)) + reply)
        out.flush()


if __name__ == "__main__":
    serve(sys.stdin.buffer, sys.stdout.buffer)
