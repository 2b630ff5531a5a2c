#!/usr/bin/env python3
"""Tells which byte ranges of a file another open file description holds
locked (open-file-description locks, F_OFD_GETLK), one word per range:

  ofdprobe.py <file> <start>:<length> ...

prints "held" or "free" for each range, in order.
"""
import fcntl
import os
import struct
import sys

F_OFD_GETLK = 36
F_WRLCK, F_UNLCK = 1, 2
FLOCK = "hh4xqqi4x"  # struct flock on 64-bit Linux


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    fd = os.open(argv[1], os.O_RDWR)
    words = []
    for item in argv[2:]:
        start, length = (int(x) for x in item.split(":"))
        probe = struct.pack(FLOCK, F_WRLCK, os.SEEK_SET, start, length, 0)
        answer = fcntl.fcntl(fd, F_OFD_GETLK, probe)
        words.append("free" if struct.unpack(FLOCK, answer)[0] == F_UNLCK else "held")
    os.close(fd)
    print(" ".join(words))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
