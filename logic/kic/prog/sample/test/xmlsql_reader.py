#!/usr/bin/env python3
"""Reads the answers of XML SQL requests (one XML document a line, after a
status and a blank) into rows as psql -At prints them: a tuple is
<tuple><old><table>...</table></old></tuple>; a column without an element
is zero (numbers), the empty date or the empty text; an array column holds
<e0>, <e1>, ... for its items that are not empty; reals and dates are
compared as numbers and texts.

Usage: xmlsql_reader.py ANSWERS COLUMNS  (COLUMNS: name:kind[:count],...;
kind n number, d date, s text)
"""
import sys
import xml.etree.ElementTree as ET


def main():
    answers, spec = sys.argv[1], sys.argv[2]
    columns = []
    for item in spec.split(","):
        parts = item.split(":")
        columns.append((parts[0], parts[1], int(parts[2]) if len(parts) > 2 else 0))
    for line in open(answers, encoding="utf-8"):
        status, _, doc = line.rstrip("\n").partition(" ")
        if status != "0":
            print("failed: " + line.strip())
            continue
        root = ET.fromstring(doc.encode("utf-8"))
        for tuple_ in root.findall("tuple"):
            row = tuple_.find("old")[0]
            out = []
            for name, kind, count in columns:
                e = row.find(name)
                if count:
                    for i in range(count):
                        item = e.find("e%d" % i) if e is not None else None
                        out.append(item.text if item is not None else "")
                elif e is None:
                    out.append("0" if kind == "n" else "")
                elif kind == "n":
                    v = float(e.text)
                    out.append(("%d" % v) if v == int(v) else repr(v))
                else:
                    out.append(e.text)
            print("|".join(out))


main()
