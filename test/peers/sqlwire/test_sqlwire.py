"""The statement-wire peer on golden requests: bytes written out by hand
from the wire format, decoded, run on SQLite and answered."""

import os
import sqlite3
import struct
import tempfile
import unittest

import sqlwire
import sqlwire_client as wc
from sqlwire import Writer, frame


def stmt(sid, token, *items):
    w = Writer().token(1).bs4(sid).token(token)
    for add in items:
        add(w)
    return bytes(w.b)


def replies(data):
    """The reply as [(type token, [items...])] with items decoded loosely."""
    out = []
    for pos, n in sqlwire.unframe(data):
        r = sqlwire.Reader(data, pos, pos + n)
        out.append((r.token(), bytes(data[r.pos:pos + n])))
    return out


T_BODY = bytes(Writer().token(308).memory(b"t").bs2(100).token(1003).token(1000).b)


class PeerTest(unittest.TestCase):
    def setUp(self):
        self.peer = sqlwire.Peer()
        self.peer.add_table("t", 100, [["x", "integer"], ["s", "string", 8]],
                            [[1, "a"], [2, "b"], [3, "b"], [None, "c"], [5, None]])

    def run_cursor(self, body, params=(), fetch=100):
        items = [stmt(1, 11, lambda w: w.b.extend(body)), stmt(1, 12, lambda w: w.bs4(101))]
        if params:
            def bind(w):
                w.bs4(len(params))
                for pid, value in params:
                    w.bs4(pid).token(102).bs4(value)
            items.append(stmt(1, 13, bind))
        items += [stmt(1, 16), stmt(1, 17, lambda w: w.bs4(fetch))]
        return self.peer.request(frame(items))

    def test_language_level_is_answered_with_nothing(self):
        golden = bytes.fromhex("030B00000007030007070003 01000000".replace(" ", ""))
        self.assertEqual(self.peer.request(golden), b"")

    def test_golden_fetch_of_a_table(self):
        # [308][memory t][bs2 100][1003][1000]
        self.assertEqual(T_BODY, bytes.fromhex("07340106010074026400 07eb03 07e803".replace(" ", "")))
        got = replies(self.run_cursor(T_BODY, fetch=2))
        self.assertEqual([t for t, _ in got], [200])
        # Two rows: codes 0xA0 (both values), then x 2 and s "b".
        body = got[0][1]
        r = sqlwire.Reader(body)
        self.assertEqual((r.bs4(), r.bs4()), (1, 2))
        self.assertEqual(r.memory(), b"\xa0")
        self.assertEqual((r.bs4(), r.memory()), (1, b"a"))
        self.assertEqual(r.memory(), b"\xa0")
        self.assertEqual((r.bs4(), r.memory()), (2, b"b"))
        # The next set: code 3 for an unchanged value, 1 for null; then the end.
        more = replies(self.peer.request(frame([stmt(1, 17, lambda w: w.bs4(5))])))
        self.assertEqual([t for t, _ in more], [200, 201])
        r = sqlwire.Reader(more[0][1])
        self.assertEqual((r.bs4(), r.bs4()), (1, 3))
        self.assertEqual(r.memory(), b"\xb0")  # x value, s same as before
        self.assertEqual(r.bs4(), 3)
        self.assertEqual(r.memory(), b"\x60")  # x null, s value
        self.assertEqual(r.memory(), b"c")
        self.assertEqual(r.memory(), b"\x90")  # x value, s null
        self.assertEqual(r.bs4(), 5)

    def test_array_columns_send_their_elements_one_after_another(self):
        # A column of depth 3 kept as a list; a short list is filled with
        # empty elements.
        self.peer.add_table("a", 0, [["k", "integer"], ["v", "string", 4, 3]], [[1, ["x", "yy", "z"]], [2, ["q"]]])
        body = bytes(Writer().token(308).memory(b"a").bs2(0).token(1003).token(1000).b)
        got = replies(self.run_cursor(body))
        self.assertEqual([t for t, _ in got], [200, 201])
        r = sqlwire.Reader(got[0][1])
        self.assertEqual((r.bs4(), r.bs4()), (1, 2))
        self.assertEqual(r.memory(), b"\xa0")
        self.assertEqual((r.bs4(), r.memory(), r.memory(), r.memory()), (1, b"x", b"yy", b"z"))
        self.assertEqual(r.memory(), b"\xa0")
        self.assertEqual((r.bs4(), r.memory(), r.memory(), r.memory()), (2, b"q", b"", b""))

    def test_filter_sort_and_parameter(self):
        # [302][bs2 1][bs2 0][51] [304][412][bs2 1][540 0 0][541 id 7 int]
        w = Writer().token(302).bs2(1).bs2(0).token(51)
        w.token(304).token(412).bs2(1).token(540).bs2(0).bs2(0).token(541).bs4(7).token(102).bs4(4)
        body = bytes(w.b) + T_BODY
        got = replies(self.run_cursor(body, params=[(7, 4)]))
        self.assertEqual([t for t, _ in got], [200, 201])
        r = sqlwire.Reader(got[0][1])
        self.assertEqual((r.bs4(), r.bs4()), (1, 3))
        rows = []
        for _ in range(3):
            codes = r.memory()[0]
            x = r.bs4()
            rows.append((x, r.memory() if (codes >> 4) & 3 == 2 else "same"))
        self.assertEqual(rows, [(3, b"b"), (2, "same"), (1, b"a")])

    def test_delete_without_where_and_changes_follow_abort(self):
        # [330][memory t][bs2 100][40]
        body = bytes(Writer().token(330).memory(b"t").bs2(100).token(40).b)
        got = replies(self.peer.request(frame([stmt(2, 11, lambda w: w.b.extend(body)),
                                               stmt(2, 12, lambda w: w.bs4(101)), stmt(2, 16)])))
        self.assertEqual(got, [(210, struct.pack("<bi", 3, 2) + struct.pack("<bi", 3, 5))])
        # Session 101 sees no rows, session 102 all five until 101 commits.
        count = bytes(Writer().token(303).bs2(0).bs2(1).token(61).b) + T_BODY
        for session, rows in ((101, 0), (102, 5)):
            self.peer.statements.clear()
            items = [stmt(1, 11, lambda w: w.b.extend(count)), stmt(1, 12, lambda w: w.bs4(session)),
                     stmt(1, 16), stmt(1, 17, lambda w: w.bs4(1))]
            r = sqlwire.Reader(replies(self.peer.request(frame(items)))[0][1])
            self.assertEqual((r.bs4(), r.bs4(), r.memory(), r.bs4()), (1, 1, b"\x80", rows), session)
        self.peer.end(101, False)
        self.assertEqual(self.peer.db.execute('SELECT COUNT(*) FROM "t_100"').fetchone()[0], 5)

    def test_update_from_a_host_variable(self):
        # [331][memory t][bs2 100][bs2 1][bs4 0][541 id 9 int][412 x < 3]
        w = Writer().token(331).memory(b"t").bs2(100).bs2(1).bs4(0).token(541).bs4(9).token(102).bs4(4)
        w.token(412).bs2(1).token(540).bs2(0).bs2(0).token(552).bs4(3)
        items = [stmt(3, 11, lambda x: x.b.extend(bytes(w.b))), stmt(3, 12, lambda x: x.bs4(101)),
                 stmt(3, 13, lambda x: x.bs4(1).bs4(9).token(102).bs4(40)), stmt(3, 16)]
        got = replies(self.peer.request(frame(items)))
        self.assertEqual(got[0][0], 210)
        self.assertEqual(sqlwire.Reader(got[0][1]).bs4(), 3)
        self.assertEqual(self.peer.db.execute('SELECT COUNT(*) FROM "t_100" WHERE x = 40').fetchone()[0], 0)
        self.assertTrue(self.peer.end(101, True))
        rows = self.peer.db.execute('SELECT x FROM "t_100" ORDER BY rowid').fetchall()
        self.assertEqual([r[0] for r in rows], [40, 40, 3, None, 5])

    def test_division_by_zero_and_sum_beyond_32_bits(self):
        # x / 0 = 1  ->  22012, native 306
        w = Writer().token(304).token(410).bs2(1).token(503).token(540).bs2(0).bs2(0).token(552).bs4(0)
        w.token(552).bs4(1)
        got = replies(self.run_cursor(bytes(w.b) + T_BODY))
        self.assertEqual(got[0][0], 29)
        r = sqlwire.Reader(got[0][1])
        r.bs4()
        r.token()
        self.assertEqual((r.memory(), r.bs4()), (b"22012", 306))
        self.peer.add_table("big", 100, [["v", "integer"]], [[2 ** 31 - 1], [1]])
        big = bytes(Writer().token(303).bs2(0).bs2(1).token(65).bs2(0)
                    .token(308).memory(b"big").bs2(100).token(1003).token(1000).b)
        self.peer.statements.clear()
        got = replies(self.run_cursor(big))
        self.assertEqual(got[0][0], 29)
        r = sqlwire.Reader(got[0][1])
        r.bs4()
        r.token()
        self.assertEqual(r.memory(), b"22003")

    def test_an_unknown_table_answers_one_diagrec_per_request(self):
        body = bytes(Writer().token(308).memory(b"nope").bs2(1).token(1003).token(1000).b)
        got = replies(self.run_cursor(body))
        self.assertEqual([t for t, _ in got], [29])
        r = sqlwire.Reader(got[0][1])
        self.assertEqual((r.bs4(), r.token(), r.memory()), (1, 32, b"42S02"))
        again = replies(self.peer.request(frame([stmt(1, 16), stmt(1, 17, lambda w: w.bs4(5))])))
        self.assertEqual([t for t, _ in again], [29])

    def test_missing_dictionaries_at_first_use(self):
        self.peer.add_table("u", 7, [["k", "integer"]], [[1]], known=False)
        body = bytes(Writer().token(308).memory(b"u").bs2(7).token(1003).token(1000).b)
        first = replies(self.run_cursor(body))
        self.assertEqual(first[0][0], 27)
        r = sqlwire.Reader(first[0][1])
        self.assertEqual((r.bs2(), r.memory(), r.bs2()), (1, b"u\0\0\0\0\0\0\0", 7))
        rest = replies(self.peer.request(frame([bytes(Writer().token(3).token(28).b)])))
        self.assertEqual([t for t, _ in rest], [200, 201])


class ExpressionRulesTest(unittest.TestCase):
    """LIKE, array elements and scalar subqueries as the engine has them."""

    def test_like_matches_the_whole_value_in_the_engines_syntax(self):
        cases = [  # pattern, value, match
            ("ab", "abc", 0), ("a.c", "abc", 1), ("a.*", "abc", 1), ("", "", 1),
            ("k?iwi", "kiwi", 0), ("k?iwi", "k?iwi", 1), ("a+", "aa", 0),  # no ? + | operators
            ("^a$", "^a$", 1),  # the pattern's own anchors are plain characters
            ("*a", "*a", 1), ("(a)*", "a*", 1), ("a**", "aaa", 1),  # a plain * at the start and after a bracket
            ("[^a-c]x", "dx", 1), ("[^a-c]x", "bx", 0), ("[]a]*", "]a]", 1), ("[a-]", "-", 1),
            ("(.)(.)\\2\\1", "abba", 1), ("x{2\\}", "xx", 1), ("x{2,\\}", "xxxx", 1), ("x{1,2\\}", "xxx", 0),
            ("a\\.b", "a.b", 1), ("a\\.b", "axb", 0), ("a.b", "a\nb", 1),
        ]
        for pattern, value, match in cases:
            self.assertEqual(sqlwire.sql_like(value, pattern), match, (pattern, value))
        self.assertIsNone(sqlwire.sql_like(None, "["))  # the pattern is not looked at
        refused = [("ab[c", 49), ("a)", 42), ("\\1(a)", 25), ("x{3", 45), ("x{300\\}", 11), ("x{3,2\\}", 46),
                   ("x{1,2,3\\}", 44), ("(" * 10 + ")" * 10, 43), ("a\\", 36)]
        for pattern, number in refused:
            with self.assertRaises(sqlwire.EvaluationError) as e:
                sqlwire.sql_like("x", pattern)
            self.assertEqual((e.exception.state, e.exception.native), ("QP999", 215), pattern)
            self.assertIn("error %d)" % number, e.exception.text, pattern)

    def test_array_elements_and_scalar_subqueries(self):
        peer = sqlwire.Peer()
        peer.add_table("a", 0, [["k", "integer"], ["v", "integer", 0, 3]], [[1, [4, -5]], [2, None]])
        peer.add_table("b", 0, [["x", "integer"]], [[7], [8]])

        def keys(condition):
            """The k of the rows of a where condition, or the failure's
            SQLSTATE and native number."""
            body = wc.query(wc.project([0], wc.where(condition, wc.fetch("a", 0))))
            peer.statements.clear()
            got = replies(peer.request(frame([stmt(1, 11, lambda w: w.b.extend(body)),
                                              stmt(1, 12, lambda w: w.bs4(101)), stmt(1, 16),
                                              stmt(1, 17, lambda w: w.bs4(10))])))
            r = sqlwire.Reader(got[0][1])
            if got[0][0] == 29:
                r.bs4()
                r.token()
                return r.memory().decode(), r.bs4()
            if got[0][0] != 200:
                return []
            r.bs4()
            out = []
            for _ in range(r.bs4()):
                r.memory()
                out.append(r.bs4())
            return out

        null = bytes(Writer().token(40).b)
        element = lambda index: bytes(Writer().token(520).b) + wc.col(1) + (
            null if index is None else wc.integer(index))
        # an element the row holds, one it does not (sent as 0), a null index
        self.assertEqual(keys(wc.cmp("=", element(2), wc.integer(-5))), [1])
        self.assertEqual(keys(wc.cmp("=", element(3), wc.integer(0))), [1])
        self.assertEqual(keys(wc.cmp("=", element(None), wc.integer(0))), [])
        for index in (0, 4):
            self.assertEqual(keys(wc.cmp("=", element(index), wc.integer(1))), ("QP999", 308), index)

        def scalar(x=None):
            b = wc.fetch("b", 0)
            if x is not None:
                b = wc.where(wc.cmp("=", wc.col(0), wc.integer(x)), b)
            return bytes(Writer().token(550).b) + b + bytes(Writer().token(1000).b)

        self.assertEqual(keys(wc.cmp("=", scalar(7), wc.integer(7))), [1, 2])
        self.assertEqual(keys(wc.cmp("=", scalar(9), wc.integer(7))), [])  # no row: null
        self.assertEqual(keys(wc.cmp("=", scalar(), wc.integer(7))), ("21000", 310))


class DriverDatabaseTest(unittest.TestCase):
    """The peer on a fake driver's database: the table "t100" of driver
    "d" as its column list gives it, values in their row bytes."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "drv.db")
        db = sqlite3.connect(self.path)
        db.execute("CREATE TABLE dbdrv_columns (driver TEXT, tab TEXT, pos INTEGER, name TEXT, kind INTEGER, "
                   "size INTEGER, count INTEGER, kept INTEGER, keypart INTEGER)")
        # k long (key), b byte, r double, f float, s text, a 3 shorts, _dlock left out
        for pos, (name, kind, size, count, kept, keypart) in enumerate(
                [("k", 3, 4, 1, 1, 1), ("b", 1, 1, 1, 1, 0), ("r", 5, 8, 1, 1, 0), ("f", 4, 4, 1, 1, 0),
                 ("s", 7, 10, 1, 1, 0), ("a", 2, 6, 3, 1, 0), ("_dlock", 3, 4, 1, 0, 0)]):
            db.execute("INSERT INTO dbdrv_columns VALUES ('d', 't', ?, ?, ?, ?, ?, ?, ?)",
                       (pos, name, kind, size, count, kept, keypart))
        db.execute('CREATE TABLE "t100" (k INTEGER, b INTEGER, r BLOB, f BLOB, s TEXT, a BLOB, PRIMARY KEY (k))')
        for k, b, r, f, s, a in [(1, 7, 2.5, -0.25, "pear", (1, -2, 3)), (2, 255, -1e20, 100.5, "fig tree", (0, 0, 9))]:
            db.execute('INSERT INTO "t100" VALUES (?, ?, ?, ?, ?, ?)',
                       (k, b, struct.pack("<d", r), struct.pack("<f", f), s, struct.pack(">3h", *a)))
        db.commit()
        db.close()
        self.peer = sqlwire.Peer()
        self.peer.use_database(self.path, "d")

    def tearDown(self):
        self.peer.db.close()
        self.dir.cleanup()

    def request(self, sid, body, session=101, params=()):
        items = [stmt(sid, 11, lambda w: w.b.extend(body)), stmt(sid, 12, lambda w: w.bs4(session))]
        if params:
            def bind(w):
                w.bs4(len(params))
                for pid, value in params:
                    w.bs4(pid).token(102).bs4(value)
            items.append(stmt(sid, 13, bind))
        items += [stmt(sid, 16), stmt(sid, 17, lambda w: w.bs4(10))]
        return replies(self.peer.request(frame(items)))

    def rows(self, session=101):
        body = bytes(Writer().token(302).bs2(1).bs2(0).token(50).token(308).memory(b"t").bs2(100)
                     .token(1003).token(1000).b)
        self.peer.statements.clear()
        got = self.request(1, body, session)
        self.assertEqual(got[0][0], 200, got)
        r = sqlwire.Reader(got[0][1])
        r.bs4()
        out = []
        for _ in range(r.bs4()):
            r.memory()
            out.append((r.bs4(), r.bs4(), r.double(), r.double(), r.memory(), [r.bs4() for _ in range(3)]))
        return out

    def test_values_come_from_their_row_bytes(self):
        self.assertEqual(self.rows(), [(1, 7, 2.5, -0.25, b"pear", [1, -2, 3]),
                                       (2, 255, -1e20, 100.5, b"fig tree", [0, 0, 9])])

    def test_an_update_is_written_as_row_bytes_and_kept_for_its_session(self):
        # [331][memory t][bs2 100][bs2 2][bs4 2 r := p9][bs4 4 s := 'kiwi'][410 k = 2]
        w = Writer().token(331).memory(b"t").bs2(100).bs2(2).bs4(2).token(541).bs4(9).token(102).bs4(4)
        w.bs4(4).token(551).memory(b"kiwi  ")
        w.token(410).bs2(1).token(540).bs2(0).bs2(0).token(552).bs4(2)
        got = self.request(2, bytes(w.b), params=[(9, 6)])
        self.assertEqual(got[0][0], 210, got)
        self.assertEqual(self.rows(101)[1][2:5], (6.0, 100.5, b"kiwi"))
        self.assertEqual(self.rows(102)[1][2:5], (-1e20, 100.5, b"fig tree"))
        self.assertTrue(self.peer.end(101, True))
        db = sqlite3.connect(self.path)
        self.assertEqual(db.execute('SELECT r, s FROM "t100" WHERE k = 2').fetchone(),
                         (struct.pack("<d", 6.0), "kiwi"))
        db.close()

    def test_a_value_out_of_its_columns_width_changes_nothing(self):
        # b := 256 on a byte column
        w = Writer().token(331).memory(b"t").bs2(100).bs2(1).bs4(1).token(552).bs4(256).token(40)
        got = self.request(3, bytes(w.b))
        self.assertEqual(got[0][0], 29, got)
        r = sqlwire.Reader(got[0][1])
        r.bs4()
        r.token()
        self.assertEqual(r.memory(), b"22003")
        self.assertEqual([row[1] for row in self.rows()], [7, 255])
        self.assertTrue(self.peer.end(101, True))

    def test_a_table_without_a_dictionary_is_asked_for_then_missing(self):
        body = bytes(Writer().token(308).memory(b"u").bs2(100).token(1003).token(1000).b)
        got = self.request(4, body)
        self.assertEqual(got[0][0], 27)
        rest = replies(self.peer.request(frame([bytes(Writer().token(3).token(28).b)])))
        self.assertEqual([t for t, _ in rest], [29])
        r = sqlwire.Reader(rest[0][1])
        r.bs4()
        r.token()
        self.assertEqual(r.memory(), b"42S02")


if __name__ == "__main__":
    unittest.main()
