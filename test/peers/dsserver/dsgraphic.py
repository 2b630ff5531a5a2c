#!/usr/bin/python3
"""Test display server: the requests in brief, and the model of graphic
windows, contexts, font sets and object classes that the process mode
answers Get and Query requests from.

Commands:
  dsgraphic.py requests [--utf8]   bytes on stdin -> one line per request:
                                   "Type process object Name=value ...";
                                   numbers as they are, texts as they are,
                                   arrays as [a b c], blocks as hex:...
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dsserver  # noqa: E402


def brief_value(value):
    if isinstance(value, list):
        return "[" + " ".join(str(v) for v in value) + "]"
    if isinstance(value, dict) and "hex" in value:
        return "hex:" + value["hex"]
    return str(value)


def brief(rec):
    """A request record as one line, or None for other messages."""
    if rec.get("class") != 1:
        return None
    words = [rec["type"], str(rec["process"]), str(rec["object"])]
    words += ["%s=%s" % (a["name"], brief_value(a["value"])) for a in rec.get("attrs", [])]
    return " ".join(words)


def main(argv):
    utf8 = "--utf8" in argv
    args = [a for a in argv[1:] if not a.startswith("--")]
    if args[:1] == ["requests"]:
        for rec in dsserver.decode_stream(sys.stdin.buffer.read(), utf8):
            line = brief(rec)
            if line is not None:
                sys.stdout.write(line + "\n")
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
