#!/usr/bin/env python3
"""The statement wire's client side against memdrv as a program.

    python3 memdrv_sql.py <memdrv>

Starts memdrv over a named pipe (dbclient's connection) with its SQL agent
on (MEMDBMS agent=1) and two tables seeded with rows, sends the SQL_MESSAGE
requests the engine's client would send (built with sqlwire's client side)
and checks every result against SQLite running the same statement on the
same rows: selects with conditions and host values, sorts, grouping, cross
and left outer joins, result sets fetched a few rows at a time, a table
whose dictionary the driver lacks (MissingDDs, then HandlePendingPackets),
and updates and deletes (the rows processed, then the table).
Prints one line per mismatch and "N passed, M failed"; exit status 0 when
every check passed.
"""
import os
import sqlite3
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "dbclient"))

import dbclient  # noqa: E402
import sqlwire  # noqa: E402
import sqlwire_client as w  # noqa: E402

COMPANY = 100
# tsqlw001: k long (the key), a string 8, b long, c double;
# tsqlw002: b long (the key), name string 8.
T1, T2 = "tsqlw001", "tsqlw002"
DD1 = (1, T1, COMPANY, [("k", 4, 0, 3, 0, 0, 9, 0), ("a", 8, 4, 6, 0, 0, 0, 0), ("b", 4, 12, 3, 0, 0, 9, 0),
                        ("c", 8, 16, 5, 0, 0, 9, 2)], [], [(1, 0, 1, [0])], [], [], [], 0)
DD2 = (1, T2, COMPANY, [("b", 4, 0, 3, 0, 0, 9, 0), ("name", 8, 4, 6, 0, 0, 0, 0)], [], [(1, 0, 1, [0])], [], [], [], 0)
ROWS1 = [(1, "pear", 1, 2.5), (2, "apple", 2, -0.25), (3, "fig", 9, 100.125), (4, "kiwi", 2, 0.5),
         (5, "apple", 1, 1e20), (6, "plum", 3, 7.0), (7, "date", 3, 7.0), (8, "lime", 4, -3.0)]
ROWS2 = [(1, "one"), (2, "two"), (3, "three")]


class Check:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def equal(self, what, got, expected):
        if got == expected:
            self.passed += 1
        else:
            self.failed += 1
            print("%s: got %r, expected %r" % (what, got, expected))


def clean(rows):
    """Texts without their blank padding, reals as floats."""
    return [tuple(v.rstrip(" ") if isinstance(v, str) else float(v) if isinstance(v, float) else v for v in r)
            for r in rows]


class Driver:
    """memdrv over a named pipe with one session; statement ids from 1."""

    def __init__(self, memdrv, seed):
        env = dict(os.environ, MEMDBMS="agent=1,seed=" + seed)
        self.link = dbclient.Connection(memdrv, env)
        self.request("ATT_SERVER", (1, 2, 2, 3, "client", "env1", "user text"))
        self.request("SEND_COMPNR", ("env1", []))
        _, reply = self.request("ATT_SESSION", ("s1",))
        self.session = int.from_bytes(reply[:4], "big")
        self.columns = {}
        self.replies = w.ReplyReader(self.columns)
        self.next_id = 0
        self.sql(w.language_level())

    def request(self, kind, fields):
        return self.link.request(kind, fields)

    def sql(self, *packets):
        _, reply = self.request("SQL_MESSAGE", (sqlwire.frame(packets),))
        return self.replies.read(reply)

    def statement(self, columns):
        self.next_id += 1
        self.columns[self.next_id] = columns
        return self.next_id

    def rows(self, tree, columns, binds=(), set_rows=1000):
        """The rows of a query (Prepare, Attach, BindParams, Exec, then
        Fetch until EndOfSet), or the first DiagRec."""
        sid = self.statement(columns)
        packets = [w.prepare(sid, w.query(tree)), w.attach(sid, self.session)]
        if binds:
            packets.append(w.bind(sid, list(binds)))
        packets += [w.execute(sid), w.fetch_rows(sid, set_rows)]
        replies = self.sql(*packets)
        out = []
        for _ in range(10000):
            for r in replies:
                if r[0] == "diag":
                    self.sql(w.destroy(sid))
                    return r
                if r[0] == "rows":
                    out += r[2]
            if any(r[0] == "end" for r in replies):
                break
            replies = self.sql(w.fetch_rows(sid, set_rows))
        self.sql(w.close(sid), w.destroy(sid))
        return clean(out)

    def change(self, body):
        """The rows processed by a delete or update, or its DiagRec."""
        sid = self.statement(0)
        replies = self.sql(w.prepare(sid, body), w.attach(sid, self.session), w.execute(sid))
        self.sql(w.close(sid), w.destroy(sid))
        for r in replies:
            if r[0] in ("processed", "diag"):
                return r[2] if r[0] == "processed" else r
        return replies


def main(memdrv):
    check = Check()
    db = sqlite3.connect(":memory:")
    db.execute("create table t1 (k integer primary key, a text, b integer, c real)")
    db.execute("create table t2 (b integer primary key, name text)")
    db.executemany("insert into t1 values (?, ?, ?, ?)", ROWS1)
    db.executemany("insert into t2 values (?, ?)", ROWS2)

    def lite(sql, args=()):
        return [tuple(r) for r in db.execute(sql, args).fetchall()]

    with tempfile.TemporaryDirectory() as folder:
        seed = os.path.join(folder, "seed")
        with open(seed, "w") as f:
            for k, a, b, c in ROWS1:
                f.write("%s\t%d\tk=%d\ta=%s\tb=%d\tc=%r\n" % (T1, COMPANY, k, a, b, c))
            for b, name in ROWS2:
                f.write("%s\t%d\tb=%d\tname=%s\n" % (T2, COMPANY, b, name))
        d = Driver(memdrv, seed)
        d.request("DD_INFO_TABLE", DD1)
        k, a, b, c = (w.col(i) for i in range(4))
        t1 = w.fetch(T1, COMPANY)

        # A table the driver has no dictionary of: MissingDDs names it once,
        # the statement waits; after the dictionary HandlePendingPackets
        # runs it.
        sid = d.statement(2)
        join = w.sort([(0, False)], w.project([0, 5], w.where(w.cmp("=", w.col(2), w.col(4)),
                                                               w.cross(t1, w.fetch(T2, COMPANY)))))
        replies = d.sql(w.prepare(sid, w.query(join)), w.attach(sid, d.session), w.execute(sid),
                        w.fetch_rows(sid, 100))
        check.equal("missing dictionary", [r for r in replies if r[0] == "missing"], [("missing", [(T2, COMPANY)])])
        check.equal("nothing runs before the dictionary", [r[0] for r in replies if r[0] != "missing"], [])
        d.request("DD_INFO_TABLE", DD2)
        replies = d.sql(w.handle_pending())
        got = clean([row for r in replies if r[0] == "rows" for row in r[2]])
        check.equal("pending join runs", got, lite("select t1.k, t2.name from t1, t2 where t1.b = t2.b order by t1.k"))
        d.sql(w.close(sid), w.destroy(sid))

        cases = [
            ("every row", t1, 4, (), "select k, a, b, c from t1"),
            ("and of comparisons", w.where(w.and_(w.cmp(">=", b, w.integer(2)), w.cmp("<>", a, w.string("kiwi"))), t1),
             4, (), "select * from t1 where b >= 2 and a <> 'kiwi'"),
            ("or, not, between", w.where(w.or_(w.not_(w.between(k, w.integer(2), w.integer(6))),
                                                w.cmp("=", a, w.string("plum"))), t1),
             4, (), "select * from t1 where not (k between 2 and 6) or a = 'plum'"),
            # LIKE takes a regular expression, anchored at both ends
            ("in and like", w.where(w.or_(w.in_(b, [w.integer(1), w.integer(4)]), w.like(a, w.string(".*i.*"))), t1),
             4, (), "select * from t1 where b in (1, 4) or a like '%i%'"),
            ("host values", w.where(w.and_(w.cmp(">", c, w.param(1, "real")), w.cmp("<", b, w.param(2, "integer"))), t1),
             4, ((1, 0.0), (2, 4)), "select * from t1 where c > 0.0 and b < 4"),
            ("a string host value", w.where(w.cmp("=", a, w.param(1, "string", 8)), t1), 4, ((1, "apple"),),
             "select * from t1 where a = 'apple'"),
            ("sort and projection", w.sort([(0, True), (1, False)], w.project([1, 0], t1)), 2, (),
             "select a, k from t1 order by a desc, k"),
            ("grouping", w.sort([(0, False)], w.group([2], [("group", 2), ("count*", None), ("sum", 3), ("min", 1),
                                                            ("max", 0)], t1)),
             5, (), "select b, count(*), sum(c), min(a), max(k) from t1 group by b order by b"),
            ("grouping after a filter", w.group([], [("count*", None), ("sum", 2)], w.where(w.cmp(">", k, w.integer(3)), t1)),
             2, (), "select count(*), sum(b) from t1 where k > 3"),
            ("cross join with a filter", w.sort([(0, False)], w.project([0, 5], w.where(
                w.and_(w.cmp("=", w.col(2), w.col(4)), w.cmp("<>", w.col(5), w.string("two"))),
                w.cross(t1, w.fetch(T2, COMPANY))))), 2, (),
             "select t1.k, t2.name from t1, t2 where t1.b = t2.b and t2.name <> 'two' order by t1.k"),
            ("left outer join", w.sort([(0, False)], w.project([0, 5], w.left_join(
                w.cmp("=", w.col(2), w.col(4)), t1, w.fetch(T2, COMPANY)))), 2, (),
             "select t1.k, t2.name from t1 left join t2 on t1.b = t2.b order by t1.k"),
        ]
        for what, tree, columns, binds, sql in cases:
            expected = lite(sql)
            got = d.rows(tree, columns, binds)
            if "order by" not in sql:
                got, expected = sorted(got, key=repr), sorted(expected, key=repr)
            check.equal(what, got, expected)

        # Result sets of three rows: 3, 3, then 2 and EndOfSet in one reply.
        sid = d.statement(1)
        sets = [d.sql(w.prepare(sid, w.query(w.project([0], t1))), w.attach(sid, d.session), w.execute(sid),
                      w.fetch_rows(sid, 3))]
        sets += [d.sql(w.fetch_rows(sid, 3)) for _ in range(2)]
        check.equal("sets of three", [[(r[0], len(r[2])) if r[0] == "rows" else (r[0],) for r in s] for s in sets],
                    [[("rows", 3)], [("rows", 3)], [("rows", 2), ("end",)]])
        check.equal("rows of the sets", [row for s in sets for r in s if r[0] == "rows" for row in r[2]],
                    lite("select k from t1 order by k"))
        d.sql(w.close(sid), w.destroy(sid))

        changes = [
            ("update of two columns", w.update(T1, COMPANY, [(1, w.string("zz")), (2, w.arith("+", b, w.integer(10)))],
                                               w.cmp("=", b, w.integer(2))),
             "update t1 set a = 'zz', b = b + 10 where b = 2"),
            ("update that matches nothing", w.update(T1, COMPANY, [(1, w.string("no"))], w.cmp("=", b, w.integer(77))),
             "update t1 set a = 'no' where b = 77"),
            ("update of the key moves the row", w.update(T1, COMPANY, [(0, w.integer(100))], w.cmp("=", k, w.integer(1))),
             "update t1 set k = 100 where k = 1"),
            ("delete with a condition", w.delete(T1, COMPANY, w.cmp(">", c, w.real(50.0))),
             "delete from t1 where c > 50"),
            ("delete of every row", w.delete(T2, COMPANY), "delete from t2"),
        ]
        for what, body, sql in changes:
            n = db.execute(sql).rowcount
            check.equal(what, d.change(body), n)
            check.equal(what + ": the table", sorted(d.rows(t1, 4)), sorted(lite("select * from t1")))
        check.equal("t2 emptied", d.rows(w.fetch(T2, COMPANY), 2), [])
        # A new key that another row has: the statement fails, nothing moves.
        diag = d.change(w.update(T1, COMPANY, [(0, w.integer(6))], w.cmp("=", k, w.integer(4))))
        check.equal("duplicate key", diag[0] if isinstance(diag, tuple) else diag, "diag")
        check.equal("duplicate key: the table", sorted(d.rows(t1, 4)), sorted(lite("select * from t1")))

        d.request("DET_SESSION", (d.session, 2))
        d.request("DET_SERVER", ())
        status = d.link.close()
        check.equal("driver exit status", status, 0)
    print("%d passed, %d failed" % (check.passed, check.failed))
    return 0 if check.failed == 0 else 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
