#!/usr/bin/env python3
"""Writes compare_cases.txt: value pairs and the results of the six
comparisons (= <> < > <= >=) as PostgreSQL gives them, for the value-store
comparison test.

Each pair is asked of a real PostgreSQL through `psql -At` as char(n)
(strings, blank-padded semantics), integer and float8 (mixed integer and
real pairs compare as float8); a null result is U. Strings use only
lower-case letters, digits and blanks, whose byte order and collation
weights agree, so PostgreSQL's "C" order is the order the engine must give.

Usage: make_compare_cases.py PSQL_ARGS... > compare_cases.txt
  e.g. make_compare_cases.py -h /tmp/pgsock -U postgres
"""
import random
import subprocess
import sys


def pairs():
    rnd = random.Random(4101)
    out = []
    ints = [0, 1, -1, 7, 2147483647, -2147483648, 2147483646, -2147483647, 100, -100]
    for a in ints:
        out.append((("I", a), ("I", rnd.choice(ints))))
    for _ in range(20):
        a = rnd.randint(-50, 50)
        out.append((("I", a), ("I", a + rnd.choice([-1, 0, 1]))))
    reals = [0.0, -0.0, 1.5, -1.5, 1e300, -1e300, 2.5e-300, 3.0, 0.1, 0.30000000000000004]
    for a in reals:
        out.append((("R", a), ("R", rnd.choice(reals))))
    out.append((("R", 0.0), ("R", -0.0)))
    for _ in range(20):
        a = round(rnd.uniform(-1000, 1000), rnd.randint(0, 6))
        out.append((("R", a), ("R", rnd.choice([a, a + 1e-9, a - 0.5, -a]))))
    for _ in range(30):
        i = rnd.choice(ints + [3, -3, 5])
        r = rnd.choice([float(i), i + 0.5, i - 0.5, float(i) + 1e-7, 3.0, 2147483647.5, -2147483648.0])
        if rnd.random() < 0.5:
            out.append((("I", i), ("R", r)))
        else:
            out.append((("R", r), ("I", i)))
    fixed = [("abc", "abc  "), ("abc", "abc x"), ("ab", "abc"), ("abc", "ab"), ("", "   "), ("", "a"),
             ("a", ""), ("a b", "a"), ("a b", "ab"), ("z", "a"), ("abc  ", "abc"), ("0", "a"), ("9", " "),
             ("ab ", "ab  c"), ("x", "x"), ("hello world", "hello"), ("hello", "hello world")]
    for a, b in fixed:
        out.append((("S", a), ("S", b)))
    alphabet = "ab c0z9"
    for _ in range(70):
        a = "".join(rnd.choice(alphabet) for _ in range(rnd.randint(0, 6)))
        if rnd.random() < 0.4:
            b = a + " " * rnd.randint(0, 3) + (rnd.choice(alphabet) if rnd.random() < 0.5 else "")
        else:
            b = "".join(rnd.choice(alphabet) for _ in range(rnd.randint(0, 6)))
        out.append((("S", a), ("S", b)) if rnd.random() < 0.5 else (("S", b), ("S", a)))
    for kind, value in [("I", 5), ("R", 2.5), ("S", "abc"), ("I", 0), ("S", "")]:
        null = ("N" + kind, None)
        out.append((null, (kind, value)))
        out.append(((kind, value), null))
        out.append((null, null))
    return out


def sql_value(v):
    kind, value = v
    if kind.startswith("N"):
        return {"NI": "null::integer", "NR": "null::float8", "NS": "null::char(1)"}[kind]
    if kind == "I":
        return "(%d)::integer" % value
    if kind == "R":
        return "'%r'::float8" % value
    return "('%s'::char(%d) collate \"C\")" % (value, max(1, len(value)))


def text_value(v):
    kind, value = v
    if kind.startswith("N"):
        return ""
    return repr(value) if kind == "R" else str(value)


def main():
    ps = pairs()
    ops = ["=", "<>", "<", ">", "<=", ">="]
    script = "".join("select %s;\n" % ", ".join("%s %s %s" % (sql_value(a), op, sql_value(b)) for op in ops)
                     for a, b in ps)
    out = subprocess.run(["psql", "-At", "-X", "-q", "-v", "ON_ERROR_STOP=1"] + sys.argv[1:], input=script,
                         capture_output=True, text=True, check=True).stdout.split("\n")
    version = subprocess.run(["psql", "-At", "-X", "-c", "show server_version"] + sys.argv[1:],
                             capture_output=True, text=True, check=True).stdout.strip()
    print("# Comparison results of value pairs, made by make_compare_cases.py with psql -At against")
    print("# PostgreSQL %s (char(n), integer, float8). Columns, tab-separated: type a, value a," % version)
    print("# type b, value b, results of = <> < > <= >= (T true, F false, U unknown). Types: I integer,")
    print("# R real, S string, NI/NR/NS null of that type.")
    for (a, b), line in zip(ps, out):
        results = "".join({"t": "T", "f": "F", "": "U"}[f] for f in line.split("|"))
        assert len(results) == 6, line
        print("%s\t%s\t%s\t%s\t%s" % (a[0], text_value(a), b[0], text_value(b), results))


if __name__ == "__main__":
    main()
