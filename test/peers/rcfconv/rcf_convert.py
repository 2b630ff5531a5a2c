#!/usr/bin/env python3
"""Converts stored rows of a table from its current to its new layout, column
by column, by the conversion rules of the reorganisation tool (written from
those rules alone, not from the tool's code). Number texts come from glibc's
ecvt and gcvt, atoi/atof forms from strtoll and strtod, through ctypes.

Usage: rcf_convert.py LAYOUT ROWS
  LAYOUT: one line per column of the new row, in the order of the output:
    old_type old_offset old_length old_depth new_type new_length new_depth adjust case
    (adjust and case a letter or "-"; lengths are those of one element)
  ROWS: one old row a line, in hexadecimal.
Output: per row the new values of the columns in layout order, in
hexadecimal, and " F" behind it when a value could not be converted.
"""
import calendar
import ctypes
import datetime
import struct
import sys

libc = ctypes.CDLL("libc.so.6")
libc.ecvt.restype = ctypes.c_char_p
libc.ecvt.argtypes = [ctypes.c_double, ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
libc.gcvt.restype = ctypes.c_char_p
libc.gcvt.argtypes = [ctypes.c_double, ctypes.c_int, ctypes.c_char_p]
libc.strtoll.restype = ctypes.c_longlong
libc.strtoll.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
libc.strtod.restype = ctypes.c_double
libc.strtod.argtypes = [ctypes.c_char_p, ctypes.c_void_p]

BYTE = (1, 11)
LONG = (3, 9, 10, 12)
FOUR = LONG + (7, 8)
REAL = (4, 5)
STRING = (6, 14)
DATE, UTC = 7, 8
DAY_1970 = datetime.date(1970, 1, 1).toordinal()
MAX_DAY = datetime.date(9999, 12, 31).toordinal()


def compatible(old, new):
    if new in BYTE:
        return old in BYTE
    if new in LONG:
        return old in FOUR
    if new == DATE:
        return old in LONG or old == DATE
    if new == UTC:
        return old in LONG or old == UTC
    return old == new


def clamp32(v):
    return max(-2**31, min(2**31 - 1, v))


def trunc(v):
    if v != v:
        return 0
    if v >= 2147483647.0:
        return 2**31 - 1
    if v <= -2147483648.0:
        return -2**31
    return int(v)


def read(t, b):
    if t in BYTE:
        return b[0]
    if t == 2:
        return struct.unpack(">h", b[:2])[0]
    if t in FOUR:
        return struct.unpack(">i", b[:4])[0]
    if t == 4:
        return struct.unpack("<f", b[:4])[0]
    if t == 5:
        return struct.unpack("<d", b[:8])[0]
    return b.split(b"\0")[0]


def integer(t, v):
    if t in REAL:
        return trunc(v)
    if t in STRING:
        return clamp32(libc.strtoll(v, None, 10))
    return v


def real(t, v):
    if t in STRING:
        return libc.strtod(v, None)
    return float(v)


def real_text(v, digits, width):
    if v == 0:
        return b"0"
    if abs(v) < 1 and v == v:
        decpt, sign = ctypes.c_int(), ctypes.c_int()
        d = libc.ecvt(v, digits, ctypes.byref(decpt), ctypes.byref(sign)).rstrip(b"0")
        if decpt.value <= 0 and d:
            fixed = (b"-" if sign.value else b"") + b"0." + b"0" * -decpt.value + d
            if len(fixed) <= width:
                return fixed
    buf = ctypes.create_string_buffer(400)
    for p in range(digits, 0, -1):
        g = libc.gcvt(v, p, buf)
        if len(g) <= width:
            return g
    return None


def text(t, v, width):
    """The text of a value for a string column; None when a real does not fit."""
    if t in BYTE:
        return bytes([v]) if v else b""
    if t == 2 or t in LONG:
        return b"%d" % v
    if t == DATE:
        if 1 <= v <= MAX_DAY:
            d = datetime.date.fromordinal(v)
            return b"%02d%02d%04d" % (d.day, d.month, d.year)
        return b""
    if t == UTC:
        u = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=v)
        return b"%.2d%.2d%.2d%.2d%.2d%.4d" % (u.hour, u.minute, u.second, u.day, u.month, u.year)
    if t in REAL:
        return real_text(v, 6 if t == 4 else 15, width)
    return v


def place(s, width, adjust, case):
    if adjust in "clr":
        s = s.strip(b" ")
    else:
        s = s.rstrip(b" ")
    s = s[:width]
    front = {"c": (width - len(s)) // 2, "r": width - len(s)}.get(adjust, 0)
    out = b" " * front + s + b" " * (width - front - len(s))
    if case == "l":
        out = out.lower()
    elif case == "u":
        out = out.upper()
    return out


def date_of_text(s):
    s = s.strip(b" ")
    if s in (b"", b"0") or not s.isdigit() or len(s) != 8:
        return 0
    try:
        return datetime.date(int(s[4:8]), int(s[2:4]), int(s[0:2])).toordinal()
    except ValueError:
        return 0


def utc_of_text(s):
    s = s.strip(b" ")
    if len(s) != 14 or not s.isdigit():
        return -1
    h, mi, sec, d, mo, y = int(s[0:2]), int(s[2:4]), int(s[4:6]), int(s[6:8]), int(s[8:10]), int(s[10:14])
    if not (1970 <= y <= 2038 and 1 <= mo <= 12 and 1 <= d <= 31 and h <= 23 and mi <= 59 and sec <= 61):
        return -1
    return calendar.timegm((y, mo, d, h, mi, sec))


def utc_of_date(day):
    if day < DAY_1970:
        return 0
    if day > datetime.date(2038, 1, 19).toordinal():
        return 0x7fffffff
    return (day - DAY_1970) * 86400


def convert(ot, ob, nt, width, adjust, case):
    """(new bytes, ok) of one element."""
    v = read(ot, ob)
    if nt in BYTE:
        return bytes([integer(ot, v) & 0xff]), True
    if nt == 2:
        return struct.pack(">H", integer(ot, v) & 0xffff), True
    if nt == 4:
        return struct.pack("<f", ctypes.c_float(real(ot, v)).value), True
    if nt == 5:
        return struct.pack("<d", real(ot, v)), True
    if nt in STRING:
        s = text(ot, v, width)
        if s is None:
            return b"*" * width, False
        return place(s, width, adjust, case), True
    if nt == DATE:
        if ot in STRING:
            day = date_of_text(v)
        elif ot == UTC:
            day = (datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=v)).date().toordinal()
        else:
            day = integer(ot, v)
        return struct.pack(">i", max(day, 0)), True
    if nt == UTC:
        if ot in STRING:
            u = utc_of_text(v)
        elif ot == DATE:
            u = utc_of_date(v)
        else:
            u = integer(ot, v)
        return struct.pack(">i", u), True
    return struct.pack(">i", integer(ot, v)), True


def main():
    layout = []
    with open(sys.argv[1]) as f:
        for line in f:
            w = line.split()
            layout.append((int(w[0]), int(w[1]), int(w[2]), int(w[3]), int(w[4]), int(w[5]), int(w[6]), w[7], w[8]))
    out = []
    with open(sys.argv[2]) as f:
        for line in f:
            row = bytes.fromhex(line.strip())
            values, ok = [], True
            for ot, off, olen, odepth, nt, nlen, ndepth, adjust, case in layout:
                elements = []
                for e in range(min(odepth, ndepth)):
                    ob = row[off + e * olen:off + (e + 1) * olen]
                    if compatible(ot, nt) and not (ot in STRING and olen != nlen):
                        if nt in STRING:
                            elements.append(place(ob.split(b"\0")[0], nlen, adjust, case))
                        else:
                            n = min(olen, nlen)
                            elements.append(ob[:n] + b"\0" * (nlen - n))
                    else:
                        b, good = convert(ot, ob, nt, nlen, adjust, case)
                        ok = ok and good
                        elements.append(b)
                values.append(b"".join(elements))
            out.append(b"".join(values).hex() + ("" if ok else " F"))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
