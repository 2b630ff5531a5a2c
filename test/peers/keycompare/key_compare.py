#!/usr/bin/env python3
"""Key comparison of two row images, for tests of key.compare.

Reads lines from standard input, each: image 1 in hexadecimal, image 2 in
hexadecimal, then the key description as decimal longs, three per part
(1-based byte offset, byte length, column type code). Prints one line per
input line: -1, 0 or 1.

The parts are walked in order, stopping at the first difference:
- a type outside 1..14, or 13, ends the walk (the images compare equal);
- a part that does not lie inside both images ends it as well;
- types 1, 6, 11, 14 are text of the part's length, compared as C strncmp
  (bytes, ending at a NUL in both); the tests give them plain lower-case
  letters, whose collation is their byte order;
- type 2: signed 16-bit big-endian; 3, 7, 8, 9, 10, 12: signed 32-bit
  big-endian;
- type 4: single and 5: double precision reals, little-endian: -1 unless
  the first is greater than or equal to the second (so a NaN gives -1),
  1 when it is greater, else equal.
"""
import math
import struct
import sys

INT32 = {3, 7, 8, 9, 10, 12}
TEXT = {1, 6, 11, 14}


def sign(x):
    return (x > 0) - (x < 0)


def text_order(a, b):
    for x, y in zip(a, b):
        if x != y:
            return -1 if x < y else 1
        if x == 0:
            break
    return 0


def compare(a, b, keys):
    for i in range(0, len(keys) - 2, 3):
        offset, length, kind = keys[i], keys[i + 1], keys[i + 2]
        if kind < 1 or kind > 14 or kind == 13:
            return 0
        size = {2: 2, 4: 4, 5: 8}.get(kind, 4 if kind in INT32 else length)
        start = offset - 1
        if start < 0 or size < 0 or start + size > len(a) or start + size > len(b):
            return 0
        pa, pb = a[start:start + size], b[start:start + size]
        if kind in TEXT:
            r = text_order(pa, pb)
        elif kind == 2:
            r = sign(struct.unpack('>h', pa)[0] - struct.unpack('>h', pb)[0])
        elif kind in INT32:
            r = sign(struct.unpack('>i', pa)[0] - struct.unpack('>i', pb)[0])
        else:
            fmt = '<f' if kind == 4 else '<d'
            x, y = struct.unpack(fmt, pa)[0], struct.unpack(fmt, pb)[0]
            r = -1 if (math.isnan(x) or math.isnan(y) or x < y) else (1 if x > y else 0)
        if r != 0:
            return r
    return 0


def main():
    for line in sys.stdin:
        fields = line.split()
        if len(fields) < 2:
            continue
        a, b = bytes.fromhex(fields[0]), bytes.fromhex(fields[1])
        keys = [int(f) for f in fields[2:]]
        print(compare(a, b, keys))


if __name__ == '__main__':
    main()
