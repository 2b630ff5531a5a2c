#!/usr/bin/env python3
"""Reads the answers of XML SQL requests (one XML document a line, after a
status and a blank) into rows as psql -At prints them: a tuple is
<tuple><old><table>...</table></old></tuple>; a column without an element
is zero (numbers), the empty date or time or the empty text; an array
column holds <e0>, <e1>, ... for its items that are not empty, and an item
without its element is empty in the same way; numbers are printed as psql
prints them (integers without a point, reals in their shortest form), dates
as YYYY-MM-DD and UTC times as YYYY-MM-DD HH:MM:SS.

Usage: xmlsql_reader.py ANSWERS COLUMNS  (COLUMNS: name:kind[:count],...;
kind n number, d date, u UTC time, s text)
"""
import sys
import xml.etree.ElementTree as ET


def value(kind, e):
    if e is None:
        return "0" if kind == "n" else ""
    if kind == "n":
        v = float(e.text)
        return ("%d" % v) if v == int(v) else repr(v)
    if kind == "u":
        return e.text.replace("T", " ")
    return e.text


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
                        out.append(value(kind, e.find("e%d" % i) if e is not None else None))
                else:
                    out.append(value(kind, e))
            print("|".join(out))


main()
