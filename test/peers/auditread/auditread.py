#!/usr/bin/env python3
"""Reads a table's audit files, independently of the audit server's code.

  auditread.py <info file>
  auditread.py remove <info file> <n>   marks sequence n removed (status bit
                                        0x10 of its header in the info file)
                                        and deletes its file, as the audit
                                        tools' purge does
  auditread.py terminate <info file>    marks the current sequence terminated
                                        (status bit 0x04 of its header, in the
                                        info file and in its own file): the
                                        next commit switches sequences

Prints the info header, every sequence header of the info file and, for
each sequence whose file exists (the info path with ".inf" replaced by
".%03d"), its transactions and rows. Checks, and stops at the first fault
with "<file>: offset <n>: <fault>" and exit status 1:

  - the info header is 41 bytes; every sequence header's length field is
    63 + 12 x its columns and lies inside the file;
  - the sequence headers of the info file follow each other (n, n+1, ...),
    wrapping once from the info header's "to" back to its "from";
  - the sequence file's table and company are the info header's, and its
    header equals its copy in the info file;
  - the transactions: long-form headers; their rows fill exactly their
    bytes field and number its rows field; the walk of the current sequence
    ends exactly at the info header's current offset; every sequence holds
    the number of transactions its header says;
  - rows: I and D hold one value per column; C, R and L hold none; U holds
    entries whose field numbers are below the column count, with flag Y
    (old and new value) or N (one value).

Layout (all integers big-endian, texts padded with NUL unless blanks):
  info header 41: version 4, table 8, company 2, status 1, from 2, to 2,
    end 2, maximum size 4, security 2, current 2, current offset 4,
    reserved 8
  sequence header 65 + 12n: length 2, number 2, start 14, end 14, status 2,
    transactions 4, application fields 16, columns 2, primary 1, version 4,
    reserved 4, then n columns of name 8, type 1, depth 1, size 2
  sequence file: table 8, company 2, sequence header, transactions
  transaction header 78: OS user 4, user 8, date-time 14, session 15,
    status 1, rows 2, id 4, id 4, commit time 14, reserved 8, bytes 4
  row: length 2 (bytes that follow), SNAT 4, application 4, action 1, data
"""
import os
import struct
import sys


class Fault(Exception):
    def __init__(self, path, offset, text):
        super().__init__("%s: offset %d: %s" % (path, offset, text))


def text(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def info_header(path, data):
    if len(data) < 41:
        raise Fault(path, 0, "info header needs 41 bytes, the file has %d" % len(data))
    f = struct.unpack(">4s8shBhhhihhI8s", data[:41])
    keys = ("version", "table", "company", "status", "from", "to", "end", "maxsize", "security", "current",
            "offset", "reserved")
    h = dict(zip(keys, f))
    h["version"] = h["version"].decode("latin-1")
    h["table"] = text(h["table"])
    return h


def seq_header(path, data, at):
    if at + 65 > len(data):
        raise Fault(path, at, "sequence header needs 65 bytes, %d left" % (len(data) - at))
    (length, number, start, end, status, trans, a1, a2, a3, a4, ncols, primary, version,
     reserved) = struct.unpack(">HH14s14sHIIIIIHB4s4s", data[at:at + 65])
    if length != 63 + 12 * ncols:
        raise Fault(path, at, "sequence header length %d, its %d columns need %d" % (length, ncols, 63 + 12 * ncols))
    if at + 2 + length > len(data):
        raise Fault(path, at, "sequence header of %d bytes runs past the end" % (2 + length))
    if primary > ncols:
        raise Fault(path, at, "%d primary columns of %d" % (primary, ncols))
    columns = []
    for i in range(ncols):
        c = at + 65 + 12 * i
        name, ctype, depth, size = struct.unpack(">8sBBH", data[c:c + 12])
        columns.append((text(name), ctype, depth, size))
    return {"length": length, "number": number, "start": start.decode("latin-1"), "end": end.decode("latin-1"),
            "status": status, "transactions": trans, "appl": (a1, a2, a3, a4), "primary": primary,
            "version": version.decode("latin-1"), "columns": columns, "raw": data[at:at + 2 + length]}


def rows_of(path, data, at, end, columns):
    """The rows between at and end; raises on a row that does not fit."""
    rows = []
    while at < end:
        if at + 11 > end:
            raise Fault(path, at, "row header needs 11 bytes, the transaction has %d left" % (end - at))
        length, snat, appl, action = struct.unpack(">HII1s", data[at:at + 11])
        action = action.decode("latin-1")
        stop = at + 2 + length
        if length < 9 or stop > end:
            raise Fault(path, at, "row length %d does not fit its transaction" % length)
        body = data[at + 11:stop]
        if action in "CRL":
            if body:
                raise Fault(path, at, "%s row carries %d data bytes" % (action, len(body)))
            shown = ""
        elif action in "ID":
            want = sum(c[3] for c in columns)
            if len(body) != want:
                raise Fault(path, at, "%s row of %d bytes, its columns need %d" % (action, len(body), want))
            shown = body.hex()
        elif action == "U":
            parts, p = [], 0
            while p < len(body):
                if p + 3 > len(body):
                    raise Fault(path, at, "update entry cut at data byte %d" % p)
                field, flag = struct.unpack(">H1s", body[p:p + 3])
                if field >= len(columns):
                    raise Fault(path, at, "update field %d of %d columns" % (field, len(columns)))
                if flag not in (b"Y", b"N"):
                    raise Fault(path, at, "update flag %r" % flag)
                size = columns[field][3] * (2 if flag == b"Y" else 1)
                if p + 3 + size > len(body):
                    raise Fault(path, at, "update value of field %d runs past the row" % field)
                parts.append("%d%s:%s" % (field, flag.decode(), body[p + 3:p + 3 + size].hex()))
                p += 3 + size
            shown = " ".join(parts)
        else:
            raise Fault(path, at, "unknown action %r" % action)
        rows.append((at, snat, appl, action, shown))
        at = stop
    return rows


def read_sequence(path, info, header, current):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 10:
        raise Fault(path, 0, "sequence file of %d bytes" % len(data))
    table, company = struct.unpack(">8sh", data[:10])
    if text(table) != info["table"] or company != info["company"]:
        raise Fault(path, 0, "names %s %d, the info file %s %d" % (text(table), company, info["table"],
                                                                      info["company"]))
    own = seq_header(path, data, 10)
    if own["raw"] != header["raw"]:
        raise Fault(path, 10, "sequence header differs from its copy in the info file")
    print("  file %s" % path)
    at = 10 + 2 + own["length"]
    end = info["offset"] if current else len(data)
    if current and (end < at or end > len(data)):
        raise Fault(path, end, "current offset outside the sequence data (%d..%d)" % (at, len(data)))
    count = 0
    # The current sequence's data ends at the info header's offset, on a
    # transaction boundary; a closed one holds its header's count.
    while (at < end) if current else (count < own["transactions"]):
        if at + 78 > end:
            raise Fault(path, at, "transaction header needs 78 bytes, %d left" % (end - at))
        (osuser, user, stamp, session, status, nrows, id1, id2, commit, reserved,
         nbytes) = struct.unpack(">I8s14s15sBHII14s8sI", data[at:at + 78])
        if not status & 0x08:
            raise Fault(path, at, "short-form transaction header (status %#x)" % status)
        stop = at + 78 + nbytes
        if stop > end:
            raise Fault(path, at, "transaction of %d bytes runs past the data end %d" % (nbytes, end))
        rows = rows_of(path, data, at + 78, stop, own["columns"])
        if len(rows) != nrows:
            raise Fault(path, at, "transaction says %d rows, holds %d" % (nrows, len(rows)))
        print("  tran @%d user=%s session=%s status=%#x rows=%d id=(%d,%#010x) commit=%s bytes=%d"
              % (at, text(user), text(session), status, nrows, id1, id2, commit.decode("latin-1"), nbytes))
        for r in rows:
            print("    row @%d snat=%d appl=%d %s %s" % r)
        count += 1
        at = stop
    if count != own["transactions"]:
        raise Fault(path, 10, "header says %d transactions, the file holds %d" % (own["transactions"], count))


def set_status(path, at, bit):
    """Or's bit into the status of the sequence header at offset at."""
    with open(path, "r+b") as f:
        f.seek(at + 32)
        status = struct.unpack(">H", f.read(2))[0]
        f.seek(at + 32)
        f.write(struct.pack(">H", status | bit))


def header_offsets(path, data):
    """Sequence number -> offset of its header in the info file."""
    at, found = 41, {}
    while at < len(data):
        h = seq_header(path, data, at)
        found[h["number"]] = at
        at += 2 + h["length"]
    return found


def edit(command, path, argv):
    with open(path, "rb") as f:
        data = f.read()
    info = info_header(path, data)
    offsets = header_offsets(path, data)
    base = path[:-4] if path.endswith(".inf") else path
    if command == "remove":
        n = int(argv[0])
        if n not in offsets:
            raise Fault(path, 41, "no header of sequence %d" % n)
        set_status(path, offsets[n], 0x10)
        seq = "%s.%03d" % (base, n)
        if os.path.exists(seq):
            os.remove(seq)
    else:
        n = info["current"]
        if n not in offsets:
            raise Fault(path, 41, "no header of the current sequence %d" % n)
        set_status(path, offsets[n], 0x04)
        set_status("%s.%03d" % (base, n), 10, 0x04)
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] in ("remove", "terminate"):
        if len(argv) != (4 if argv[1] == "remove" else 3):
            print("usage: auditread.py remove <info file> <n> | terminate <info file>", file=sys.stderr)
            return 2
        try:
            return edit(argv[1], argv[2], argv[3:])
        except (Fault, OSError, ValueError) as error:
            print(error, file=sys.stderr)
            return 1
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        print(__doc__.split("\n\n")[0] if len(argv) == 2 else "usage: auditread.py <info file>",
              file=sys.stdout if len(argv) == 2 else sys.stderr)
        return 0 if len(argv) == 2 else 2
    path = argv[1]
    try:
        with open(path, "rb") as f:
            data = f.read()
        info = info_header(path, data)
        print("info %s%03d version=%r status=%d from=%d to=%d end=%d maxsize=%d security=%d current=%d offset=%d"
              % (info["table"], info["company"], info["version"], info["status"], info["from"], info["to"],
                 info["end"], info["maxsize"], info["security"], info["current"], info["offset"]))
        at, previous, wrapped, headers = 41, None, False, []
        while at < len(data):
            h = seq_header(path, data, at)
            n = h["number"]
            if previous is not None and n != previous + 1:
                if wrapped or n != info["from"] or previous != info["to"]:
                    raise Fault(path, at, "sequence %d after %d" % (n, previous))
                wrapped = True
            print("seq %d @%d start=%s end=%r status=%#x transactions=%d columns=%d primary=%d %s"
                  % (n, at, h["start"], h["end"], h["status"], h["transactions"], len(h["columns"]), h["primary"],
                     " ".join("%s/%d/%d/%d" % c for c in h["columns"])))
            headers.append(h)
            previous = n
            at += 2 + h["length"]
        base = path[:-4] if path.endswith(".inf") else path
        for h in headers:
            seq = "%s.%03d" % (base, h["number"])
            if os.path.exists(seq):
                read_sequence(seq, info, h, h["number"] == info["current"])
    except Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    except OSError as error:
        print("%s: %s" % (path, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
