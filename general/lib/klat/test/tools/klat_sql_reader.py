#!/usr/bin/env python3
"""Reads the SQL statement records (category 4) of a klat trace file with
struct alone, from the record tables, and prints one line a record:

  info STMT VALUE LOCATION SQL
  action TYPE STMT SECONDS NANOSECONDS
  fetch-id STMT ID
  statistics STMT W0 .. W13
  slow ELAPSED <one of the above>

File: records of a 12-byte head (host id, pid >i, category >H, length >H)
and a body. Body numbers are big-endian, but behind a 0x7fff head (itself
0x7fff >H, 2 reserved, elapsed >i) only the inner type is; the rest of the
inner body is in the writer's byte order (here the machine's)."""
import struct
import sys


def body_line(body, big):
    order = ">" if big else "="
    (kind,) = struct.unpack_from(">H", body, 0)
    if kind == 0x7FFF:
        (elapsed,) = struct.unpack_from(">i", body, 4)
        return "slow %d %s" % (elapsed, body_line(body[8:], False))
    if kind == 0:
        stmt, value, zero, loc_len = struct.unpack_from(order + "iiHH", body, 4)
        assert zero == 0, "reserved field not 0"
        loc = body[16:16 + loc_len - 1].decode()
        assert body[16 + loc_len - 1] == 0
        sql = body[16 + loc_len:].split(b"\0", 1)[0].decode()
        return "info %d %d %r %r" % (stmt, value, loc, sql)
    if kind in (1, 2, 3, 4, 5, 9):
        assert len(body) == 16, "action record of %d bytes" % len(body)
        sec, nsec, stmt = struct.unpack_from(order + "iii", body, 4)
        return "action %d %d %d %d" % (kind, stmt, sec, nsec)
    if kind == 10:
        assert len(body) == 12
        stmt, fid = struct.unpack_from(order + "ii", body, 4)
        return "fetch-id %d %d" % (stmt, fid)
    if kind == 8:
        assert len(body) == 64
        words = struct.unpack_from(order + "15i", body, 4)
        return "statistics " + " ".join(str(w) for w in words)
    return "unknown %d" % kind


def main():
    data = open(sys.argv[1], "rb").read()
    at = 0
    while at < len(data):
        _host, _pid, category, length = struct.unpack_from(">IiHH", data, at)
        body = data[at + 12:at + 12 + length]
        assert len(body) == length, "record cut off"
        at += 12 + length
        if category == 4:
            print(body_line(body, True))


if __name__ == "__main__":
    main()
