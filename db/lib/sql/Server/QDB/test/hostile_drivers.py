#!/usr/bin/env python3
"""Hostile statement-wire requests against a driver program.

    python3 hostile_drivers.py <driver>

For each case: starts the driver over a named pipe (the dbclient peer's
connection) with a temporary folder of its own as KSE_TMP, attaches,
sends the dictionary of table "thostile" of company 5 (k long key, s string
8), makes the table, then sends one SQL_MESSAGE with the case's packets.
The driver must refuse the case: stop with the case's text after
"Internal error:" in its error file (KSE_TMP/<program><pid>.err), where a
sanitizer report lands as well, which fails the case whatever else
happened. Prints one line per failure and "N passed, M failed"; exit
status 0 when every case passed.

Items of the token strings as the client writes them in the byte order
the attach announces (2: little endian): a type byte, then bs1 1 byte,
bs2 2, bs4 4, a memory item a bs2 length and the bytes, a token 2 bytes.
"""
import glob
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "..", "..", "test", "peers", "dbclient"))

import dbclient  # noqa: E402

COMPANY = 5
TABLE = b"thostile"
DD = (1, "thostile", COMPANY, [("k", 4, 0, 3, 0, 0, 9, 0), ("s", 8, 4, 6, 0, 0, 0, 0)], [], [(1, 0, 1, [0])], [],
      [], [], 0)

# Token codes of the statement wire.
NULL, ASC = 40, 50
COLUMN_ID, COUNT_STAR, SUM = 60, 61, 65
PROJECT, SORT, GROUP, FILTER, TABLE_TOKEN, UPDATE = 300, 302, 303, 304, 308, 331
OR, EQUALS, ADD, COLREF, PARAMETER, INTEGER = 401, 410, 500, 540, 541, 552
TYPE_STRING = 101
NO_HINTS, NO_INDEX_HINTS = 1000, 1003
STMT, PREPARE, ATTACH, BIND_PARAMS, SET_TIME_OUT, EXEC, FETCH = 1, 11, 12, 13, 14, 16, 17
DIAG_REC = 29


def bs1(v):
    return b"\x01" + struct.pack("<b", v)


def bs2(v):
    return b"\x02" + struct.pack("<h", v)


def bs4(v):
    return b"\x03" + struct.pack("<i", v)


def memory(b):
    return b"\x06" + struct.pack("<h", len(b)) + b


def token(v):
    return b"\x07" + struct.pack("<h", v)


def leaf():
    return token(TABLE_TOKEN) + memory(TABLE) + bs2(COMPANY) + token(NO_INDEX_HINTS)


def columns(node, cols):
    return token(node) + bs2(len(cols)) + b"".join(bs2(c) for c in cols)


def group(by, count):
    out = columns(GROUP, by) + bs2(len(by) + (1 if count else 0))
    out += b"".join(token(COLUMN_ID) + bs2(c) for c in by)
    return out + (token(COUNT_STAR) if count else b"")


def ref(level, column):
    return token(COLREF) + bs2(level) + bs2(column)


def integer(v):
    return token(INTEGER) + bs4(v)


def filter_equals(left, right):
    return token(FILTER) + token(EQUALS) + bs2(1) + left + right


def update(column, value):
    return token(UPDATE) + memory(TABLE) + bs2(COMPANY) + bs2(1) + bs4(column) + value + token(NULL)


def packet(op, body=b"", statement=1):
    items = token(STMT) + bs4(statement) + token(op) + body
    return bs4(len(items)) + items


def query(tree):
    return tree + token(NO_HINTS)


# (name, Prepare body, text after "Internal error:")
CASES = [
    ("project past a group", query(columns(PROJECT, [7]) + group([0], True) + leaf()),
     "Column 7 of a projection outside the 2 columns of its row source"),
    ("project past a group over a group", query(columns(PROJECT, [7]) + group([0], True) + group([0, 1], False) + leaf()),
     "Column 7 of a projection outside the 2 columns of its row source"),
    ("group past an inner group", query(group([5], False) + group([0], True) + leaf()),
     "Column 5 of a grouping outside the 2 columns of its row source"),
    ("aggregate past the table", query(columns(GROUP, []) + bs2(1) + token(SUM) + bs2(2) + leaf()),
     "Column 2 of a grouping outside the 2 columns of its row source"),
    ("sort past the table", query(token(SORT) + bs2(1) + bs2(2) + token(ASC) + leaf()),
     "Column 2 of a sort outside the 2 columns of its row source"),
    ("column reference past its row source",
     query(columns(PROJECT, [0]) + filter_equals(ref(0, 9), integer(1)) + group([0], True) + leaf()),
     "Column reference 9 of level 0 outside its scope"),
    ("column reference above the tree", query(filter_equals(ref(-1, 0), integer(1)) + leaf()),
     "Column reference 0 of level -1 outside its scope"),
    ("filter without a condition", query(token(FILTER) + token(NULL) + leaf()), "Unexpected token 40"),
    ("comparison without an operand", query(filter_equals(token(NULL), integer(1)) + leaf()), "Unexpected token 40"),
    ("arithmetic without an operand", query(filter_equals(token(ADD) + integer(1) + token(NULL), integer(2)) + leaf()),
     "Unexpected token 40"),
    ("no condition inside an OR", query(token(FILTER) + token(OR) + bs2(1) + token(NULL) + leaf()),
     "Unexpected token 40"),
    ("update of a column past the table", update(9, integer(1)),
     "Column 9 of an update outside the 2 columns of its row source"),
    ("set value reading past the table", update(0, ref(0, 5)), "Column reference 5 of level 0 outside its scope"),
]


def run_case(driver, body, extra):
    """(error file texts, whether the driver stopped, reply bytes)."""
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["KSE_TMP"] = tmp
        link = dbclient.Connection(driver)
        link.request("ATT_SERVER", (1, 2, 2, 3, "client", "env1", "user text"))
        link.request("SEND_COMPNR", ("env1", []))
        _, reply = link.request("ATT_SESSION", ("s1",))
        session = struct.unpack(">i", reply[:4])[0]
        link.request("DD_INFO_TABLE", DD)
        link.request("EXE_TBL_CNTR", (session, "thostile", COMPANY, 4, 0, 0))
        packets = packet(PREPARE, body) + packet(ATTACH, bs4(session)) + extra + packet(EXEC) + packet(FETCH, bs4(10))
        stopped, got = False, b""
        try:
            _, got = link.request("SQL_MESSAGE", (packets,))
        except (EOFError, ConnectionError):
            stopped = True
        if not stopped:
            link.request("DET_SESSION", (session, 2))
            link.request("DET_SERVER", ())
        link.close()
        texts = ""
        for name in glob.glob(os.path.join(tmp, "*.err")):
            with open(name, errors="replace") as f:
                texts += f.read()
        return texts, stopped, got


def diag_recs(reply):
    """The DiagRec packets of a reply (their item bytes)."""
    out, at = [], 0
    while at + 5 <= len(reply):
        n = struct.unpack("<i", reply[at + 1:at + 5])[0]
        items = reply[at + 5:at + 5 + n]
        if items[:3] == token(DIAG_REC):
            out.append(items)
        at += 5 + n
    return out


def main(driver):
    passed = failed = 0
    time_out = packet(SET_TIME_OUT, bs4(400000000))
    cases = [(name, body, b"", text) for name, body, text in CASES]
    cases.append(("time-out past the clock", query(leaf()), time_out,
                  "Time-out of 400000000 seconds past the clock's range"))
    # s = a string parameter declared with a length of -1, bound to "abc"
    parameter = token(PARAMETER) + bs4(1) + token(TYPE_STRING) + bs4(-1)
    bind = packet(BIND_PARAMS, bs4(1) + bs4(1) + token(TYPE_STRING) + memory(b"abc"))
    cases.append(("string parameter of a negative length", query(filter_equals(ref(0, 1), parameter) + leaf()), bind,
                  "Parameter 1 declared with a length of -1"))
    for name, body, extra, text in cases:
        log, stopped, reply = run_case(driver, body, extra)
        problems = []
        if "Sanitizer" in log or "runtime error" in log:
            problems.append("a sanitizer report")
        if "Internal error:\n" + text not in log:
            problems.append("not stopped with \"%s\" (stopped: %s, DiagRecs: %d)" %
                            (text, stopped, len(diag_recs(reply))))
        if problems:
            failed += 1
            print("%s: %s\n%s" % (name, "; ".join(problems), log[-3000:]))
        else:
            passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
