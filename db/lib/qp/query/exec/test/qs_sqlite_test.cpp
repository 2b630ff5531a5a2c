// An independent check of the row-level road: each case is a query tree and
// the same query in SQL; the tree runs over generated rows in memdbms, the
// SQL over the same rows in SQLite, and both must give the same rows (in
// the same order under ORDER BY).

#include "db/lib/qp/query/exec/test/qs_sqlite_fixture.h"

namespace qs_sqlite_test {

namespace {

// Every case; with `dbms` the query is read through DBMS expressions.
void Sqlite::run_cases(bool dbms) {
  // Shorthand for the operand of column k. It calls q.col anew at each use, so a range such as k
  // >= 10 AND k < 15 asks the builder for two operands.
  auto k = [](B& q, qs_table* t) { return q.col(t, "k"); };
  // A case is the SQL text, whether t2 is joined at the top level, the function that builds the
  // same query as a tree, and an optional true when the order of the rows counts. Nothing derives
  // the tree from the text or the text from the tree, so a change to one must be made in the other
  // by hand. The functions capture by reference, k and this included, and are valid while this
  // call runs.
  const Case cases[] = {
      {"SELECT k FROM t1 WHERE k = 5", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(k(q, t.a), QP_EQ, q.lng(5))); }},
      {"SELECT k, s FROM t1 WHERE k > 50", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k"), q.column(t.a, "s")}); q.where(q.leaf(k(q, t.a), QP_GT, q.lng(50))); }},
      {"SELECT k FROM t1 WHERE k >= 10 AND k < 15", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(k(q, t.a), QP_GE, q.lng(10)), q.leaf(k(q, t.a), QP_LT, q.lng(15))})); }},
      {"SELECT k FROM t1 WHERE k <= 3", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(k(q, t.a), QP_LE, q.lng(3))); }},
      {"SELECT k FROM t1 WHERE k BETWEEN 20 AND 25", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(k(q, t.a), QP_BETWEEN, q.range(q.lng(20), q.lng(25)))); }},
      {"SELECT k, g FROM t1 WHERE g = 3", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k"), q.column(t.a, "g")}); q.where(q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(3))); }},
      {"SELECT k, v FROM t1 WHERE g = 3 AND v > 20", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.a, "v")});
         q.where(q.all({q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(3)), q.leaf(q.col(t.a, "v"), QP_GT, q.lng(20))}));
       }},
      {"SELECT k FROM t1 WHERE g = 3 AND v >= 10 AND v <= 40", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         // The equality on g stands between the two bounds on v here, while the SQL names it
         // first. The rows must not depend on the order in which the conditions of an AND list are
         // given.
         q.where(q.all({q.leaf(q.col(t.a, "v"), QP_GE, q.lng(10)), q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(3)),
                        q.leaf(q.col(t.a, "v"), QP_LE, q.lng(40))}));
       }},
      {"SELECT k FROM t1 WHERE g >= 5", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "g"), QP_GE, q.lng(5))); }},
      {"SELECT k FROM t1 WHERE g < 2 AND k > 30", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(q.col(t.a, "g"), QP_LT, q.lng(2)), q.leaf(k(q, t.a), QP_GT, q.lng(30))})); }},
      {"SELECT k FROM t1 WHERE s = 'ab'", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "s"), QP_EQ, q.str("ab"))); }},
      {"SELECT k, s FROM t1 WHERE s > 'b'", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k"), q.column(t.a, "s")}); q.where(q.leaf(q.col(t.a, "s"), QP_GT, q.str("b"))); }},
      {"SELECT k FROM t1 WHERE s <= 'ab'", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "s"), QP_LE, q.str("ab"))); }},
      {"SELECT k FROM t1 WHERE s = 'ab' AND k > 10", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(q.col(t.a, "s"), QP_EQ, q.str("ab")), q.leaf(k(q, t.a), QP_GT, q.lng(10))})); }},
      {"SELECT k FROM t1 WHERE v = 0", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "v"), QP_EQ, q.lng(0))); }},
      {"SELECT k FROM t1 WHERE v > 45 AND g = 1", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(q.col(t.a, "v"), QP_GT, q.lng(45)), q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(1))})); }},
      {"SELECT k FROM t1 WHERE k <> 5 AND k < 8", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(k(q, t.a), QP_NE, q.lng(5)), q.leaf(k(q, t.a), QP_LT, q.lng(8))})); }},
      {"SELECT k FROM t1 WHERE g > 3 OR (g = 3 AND v > 20)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         // A comparison of two columns at once goes from left to right: (g, v) > (3, 20) holds
         // when g is above 3, or when g is 3 and v is above 20. So g = 4, v = 0 passes and g = 3,
         // v = 20 does not, which the SQL spells out with OR.
         q.where(q.leaf(q.list(QpCombined, {q.col(t.a, "g"), q.col(t.a, "v")}), QP_GT, q.list(QpValueList, {q.lng(3), q.lng(20)})));
       }},
      {"SELECT k FROM t1 WHERE g = 2 AND v = 24", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         // Equality of a combined operand needs every part to match, so (g, v) = (2, 24) is the
         // same as the two equalities joined by AND.
         q.where(q.leaf(q.list(QpCombined, {q.col(t.a, "g"), q.col(t.a, "v")}), QP_EQ, q.list(QpValueList, {q.lng(2), q.lng(24)})));
       }},
      {"SELECT k FROM t1 WHERE g = 1 OR g = 4", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.any({q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(1)), q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(4))})); }},
      {"SELECT k FROM t1 WHERE k < 5 OR s = 'c'", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.any({q.leaf(k(q, t.a), QP_LT, q.lng(5)), q.leaf(q.col(t.a, "s"), QP_EQ, q.str("c"))})); }},
      {"SELECT k FROM t1 WHERE k > 10 AND k > 20 AND k < 30 AND k <= 25", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         // Two lower and two upper bounds on one column: the tighter of each pair decides, so the
         // rows left are those with k from 21 to 25. Taking the first bound of a pair would
         // wrongly let in 11 to 20.
         q.where(q.all({q.leaf(k(q, t.a), QP_GT, q.lng(10)), q.leaf(k(q, t.a), QP_GT, q.lng(20)), q.leaf(k(q, t.a), QP_LT, q.lng(30)),
                        q.leaf(k(q, t.a), QP_LE, q.lng(25))}));
       }},
      {"SELECT k FROM t1 WHERE 1 = 1 AND k = 7", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(q.lng(1), QP_EQ, q.lng(1)), q.leaf(k(q, t.a), QP_EQ, q.lng(7))})); }},
      {"SELECT k FROM t1 WHERE 1 = 2", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.lng(1), QP_EQ, q.lng(2))); }},
      {"SELECT t1.k, t2.id FROM t1, t2 WHERE t2.t1k = t1.k", true,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k"), q.column(t.b, "id")}); q.where(q.leaf(q.col(t.b, "t1k"), QP_EQ, k(q, t.a))); }},
      {"SELECT t1.k, t2.id FROM t1, t2 WHERE t2.t1k = t1.k AND t1.g = 2", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.b, "id")});
         // The condition on t1 alone is given after the join condition, so the tree does not
         // depend on the restricting condition coming first.
         q.where(q.all({q.leaf(q.col(t.b, "t1k"), QP_EQ, k(q, t.a)), q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(2))}));
       }},
      {"SELECT t1.k, t2.w FROM t1, t2 WHERE t1.k = t2.t1k AND t2.w > 20", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.b, "w")});
         // The join condition has t1's column on the left, the reverse of the two cases before.
         // The side a column stands on must not change the rows.
         q.where(q.all({q.leaf(k(q, t.a), QP_EQ, q.col(t.b, "t1k")), q.leaf(q.col(t.b, "w"), QP_GT, q.lng(20))}));
       }},
      {"SELECT t1.k, t2.id FROM t1, t2 WHERE t2.w = t1.v AND t1.k < 10", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.b, "id")});
         // The tables are joined by w and v instead of by t1k and k, so one t1 row can match
         // several t2 rows and the other way round. Equal pairs then come more than once, and both
         // sides must give them equally often.
         q.where(q.all({q.leaf(q.col(t.b, "w"), QP_EQ, q.col(t.a, "v")), q.leaf(k(q, t.a), QP_LT, q.lng(10))}));
       }},
      {"SELECT k FROM t1 WHERE k > 5 ORDER BY k DESC", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(k(q, t.a), QP_GT, q.lng(5))); q.order_by({{1, true}}); },
       true},
      {"SELECT g, k FROM t1 WHERE g >= 3 ORDER BY g, k", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "g"), q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "g"), QP_GE, q.lng(3))); q.order_by({{1, false}, {2, false}}); },
       true},
      {"SELECT s, k FROM t1 ORDER BY s, k", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "s"), q.column(t.a, "k")}); q.order_by({{1, false}, {2, false}}); }, true},
      {"SELECT t1.k, t2.id FROM t1, t2 WHERE t2.t1k = t1.k ORDER BY t2.id", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.b, "id")});
         q.where(q.leaf(q.col(t.b, "t1k"), QP_EQ, k(q, t.a)));
         // An ORDER BY entry is a position in the select list, counted from 1, and whether it
         // sorts descending. Here position 2 is t2.id, ascending.
         q.order_by({{2, false}});
       },
       true},
      {"SELECT g, COUNT(k), SUM(v), MIN(k), MAX(v) FROM t1 GROUP BY g", false,
       [&](B& q, Tables t) {
         // The third argument of q.column picks the aggregate. Read against the SQL of these
         // cases, 7 is COUNT, 3 is SUM, 1 is MIN, 2 is MAX and 5 is AVG; without it the column is
         // selected plain.
         q.select({q.column(t.a, "g"), q.column(t.a, "k", 7), q.column(t.a, "v", 3), q.column(t.a, "k", 1), q.column(t.a, "v", 2)});
         // GROUP BY takes positions in the select list counted from 1, so 1 means g.
         q.group_by({1});
       }},
      // an average of integers is an integer (truncated)
      {"SELECT s, COUNT(k), CAST(AVG(v) AS INTEGER) FROM t1 WHERE k > 10 GROUP BY s", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "s"), q.column(t.a, "k", 7), q.column(t.a, "v", 5)});
         q.where(q.leaf(k(q, t.a), QP_GT, q.lng(10)));
         q.group_by({1});
       }},
      {"SELECT COUNT(k), SUM(v), CAST(AVG(k) AS INTEGER) FROM t1 WHERE g = 3", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k", 7), q.column(t.a, "v", 3), q.column(t.a, "k", 5)});
         q.where(q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(3)));
         // An empty list groups without a grouping column: the rows that pass the WHERE form a
         // single group and give one result row.
         q.group_by({});
       }},
      {"SELECT g, CAST(AVG(v) AS INTEGER) FROM t1 GROUP BY g", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "g"), q.column(t.a, "v", 5)}); q.group_by({1}); }},
      // GROUP BY with ORDER BY: the groups sorted (by an aggregate too)
      {"SELECT g, COUNT(k) FROM t1 WHERE k > 3 GROUP BY g ORDER BY 2 DESC, 1", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "g"), q.column(t.a, "k", 7)});
         q.where(q.leaf(k(q, t.a), QP_GT, q.lng(3)));
         q.group_by({1});
         // The first sort entry is the count, descending, and the second is g, ascending, which
         // settles the order of groups with equal counts. Without the second entry such ties could
         // come in either order and the unsorted comparison below would not be reliable.
         q.order_by({{2, true}, {1, false}});
       },
       true},
      {"SELECT s, CAST(AVG(v) AS INTEGER), MAX(k) FROM t1 GROUP BY s ORDER BY 2, 1 DESC", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "s"), q.column(t.a, "v", 5), q.column(t.a, "k", 2)});
         q.group_by({1});
         // The sort key in position 2 is the average after truncation, as in the SQL. Two groups
         // with averages 24.2 and 24.8 both sort as 24, and s descending then decides between
         // them.
         q.order_by({{2, false}, {1, true}});
       },
       true},
      {"SELECT g, COUNT(k) FROM t1 GROUP BY g HAVING COUNT(k) > 8", false,
       [&](B& q, Tables t) {
         // One column object serves both the select list and the HAVING condition, so the
         // condition reads the same count that is given out.
         qp_column* count = q.column(t.a, "k", 7);
         q.select({q.column(t.a, "g"), count});
         q.group_by({1});
         q.having(q.leaf(q.op(QpColumn, count), QP_GT, q.lng(8)), {count});
       }},
      {"SELECT g, SUM(v) FROM t1 WHERE k < 50 GROUP BY g HAVING MAX(k) > 46 AND g <> 2", false,
       [&](B& q, Tables t) {
         // MAX(k) is used by the HAVING but not selected. It reaches the query through the list
         // given to q.having alone, and must not show up as an extra value in the rows.
         qp_column* max = q.column(t.a, "k", 2);
         qp_column* g = q.column(t.a, "g");
         q.select({g, q.column(t.a, "v", 3)});
         q.where(q.leaf(k(q, t.a), QP_LT, q.lng(50)));
         q.group_by({1});
         // The second argument lists the columns the HAVING condition reads. The WHERE keeps k
         // below 50, so a group passes on MAX(k) > 46 when it holds a k of 47, 48 or 49, and the
         // group with g = 2 is dropped even then.
         q.having(q.all({q.leaf(q.op(QpColumn, max), QP_GT, q.lng(46)), q.leaf(q.op(QpColumn, g), QP_NE, q.lng(2))}), {max, g});
       }},
      {"SELECT COUNT(k) FROM t1 WHERE k > 100", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k", 7)});
         q.where(q.leaf(k(q, t.a), QP_GT, q.lng(100)));
         // An aggregate without grouping columns gives one row even when no row passes the WHERE:
         // a COUNT over nothing is the row "0", not an empty result.
         q.group_by({});
       }},
      {"SELECT t1.g, COUNT(t2.id), SUM(t2.w) FROM t1, t2 WHERE t2.t1k = t1.k GROUP BY t1.g", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "g"), q.column(t.b, "id", 7), q.column(t.b, "w", 3)});
         q.where(q.leaf(q.col(t.b, "t1k"), QP_EQ, k(q, t.a)));
         // The grouping runs over the joined rows, so COUNT(t2.id) counts the matches of t2 and a
         // t1 row without a match adds no group.
         q.group_by({1});
       }},
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 WHERE w > 25)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         // The IN and NOT IN cases make their sub-query with 0x800, the ones that compare with a
         // single value use 0x400, and the EXISTS cases use 0x1000. The number has to fit the
         // operator that takes the sub-query.
         _qps_query* sub = q.sub(0x800);
         // Passing sub as the last argument puts a table, select list or condition into the
         // sub-query; the same calls without it build the outer query. That is why the case says
         // it has no join although it reads t2.
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_GT, q.lng(25)), sub);
         q.where(q.leaf(k(q, t.a), QP_IN, q.op(QpSubquery, sub)));
       }},
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 GROUP BY t1k HAVING COUNT(id) > 1)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         qp_column* count = q.column(b, "id", 7);
         q.select({q.column(b, "t1k")}, sub);
         q.group_by({1}, sub);
         // The sub-query gives t1k while its HAVING reads COUNT(id), which is not in its select
         // list. The count therefore has to be passed in the column list here.
         q.having(q.leaf(q.op(QpColumn, count), QP_GT, q.lng(1)), {count}, sub);
         q.where(q.leaf(k(q, t.a), QP_IN, q.op(QpSubquery, sub)));
       }},
      {"SELECT k FROM t1 WHERE k IN (SELECT COUNT(id) FROM t2 GROUP BY t1k)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         // The sub-query selects t1k as a second column, which the SQL does not, because the
         // grouping names its column by position. The comparison by IN must use the first column,
         // the count, and ignore the second.
         q.select({q.column(b, "id", 7), q.column(b, "t1k")}, sub);
         q.group_by({2}, sub);
         q.where(q.leaf(k(q, t.a), QP_IN, q.op(QpSubquery, sub)));
       }},
      {"SELECT k, v FROM t1 WHERE v < (SELECT MAX(w) FROM t2 WHERE t1k = 3 GROUP BY t1k)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "w", 2), q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "t1k"), QP_EQ, q.lng(3)), sub);
         // Position 2 is t1k, selected just so that it can be grouped by; the value that v is
         // compared with is MAX(w) in position 1. The WHERE on t1k = 3 leaves one group at most,
         // so the comparison gets a single value.
         q.group_by({2}, sub);
         q.where(q.leaf(q.col(t.a, "v"), QP_LT, q.op(QpSubquery, sub)));
       }},
      {"SELECT k FROM t1 WHERE EXISTS (SELECT t1k FROM t2 WHERE t2.t1k = t1.k GROUP BY t1k HAVING COUNT(id) > 1)",
       false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x1000);
         qs_table* b = q.table(t2_, "b", 1, sub);
         qp_column* count = q.column(b, "id", 7);
         q.select({q.column(b, "t1k")}, sub);
         // The sub-query's condition uses a column of the outer table t.a, which makes it
         // correlated: its rows, and so its groups and their counts, differ from one outer row to
         // the next.
         q.where(q.leaf(q.col(b, "t1k"), QP_EQ, k(q, t.a)), sub);
         q.group_by({1}, sub);
         q.having(q.leaf(q.op(QpColumn, count), QP_GT, q.lng(1)), {count}, sub);
         // EXISTS has no left operand, hence the null; the sub-query is the right one.
         q.where(q.leaf(nullptr, QP_EXISTS, q.op(QpSubquery, sub)));
       }},
      {"SELECT k FROM t1 WHERE k < 20 AND k NOT IN (SELECT t1k FROM t2 WHERE w < 10)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_LT, q.lng(10)), sub);
         // NOT IN stands beside a plain bound in the same AND list, so k has to pass both: a k of
         // 20 or more is dropped whatever the sub-query gives.
         q.where(q.all({q.leaf(k(q, t.a), QP_LT, q.lng(20)), q.leaf(k(q, t.a), QP_NOT_IN, q.op(QpSubquery, sub))}));
       }},
      {"SELECT k FROM t1 WHERE EXISTS (SELECT id FROM t2 WHERE t2.t1k = t1.k AND t2.w > 20)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x1000);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "id")}, sub);
         q.where(q.all({q.leaf(q.col(b, "t1k"), QP_EQ, k(q, t.a)), q.leaf(q.col(b, "w"), QP_GT, q.lng(20))}), sub);
         q.where(q.leaf(nullptr, QP_EXISTS, q.op(QpSubquery, sub)));
       }},
      {"SELECT k, v FROM t1 WHERE v > (SELECT w FROM t2 WHERE id = 7)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "w")}, sub);
         q.where(q.leaf(q.col(b, "id"), QP_EQ, q.lng(7)), sub);
         q.where(q.leaf(q.col(t.a, "v"), QP_GT, q.op(QpSubquery, sub)));
       }},
      {"SELECT MAX(k) FROM t1", false, [&](B& q, Tables t) { q.select({q.column(t.a, "k", 2)}); }},
      {"SELECT MIN(g) FROM t1", false, [&](B& q, Tables t) { q.select({q.column(t.a, "g", 1)}); }},
  };
  // Counts the cases entered, for the check after the loop.
  int run = 0;
  for (const Case& c : cases) {
    // Adds the SQL text to any failure reported in this pass, which is how a failing case is told
    // apart from the others.
    SCOPED_TRACE(c.sql);
    ++run;
    // A new builder for each case keeps tables, conditions and results of one query out of the
    // next.
    Builder q(session_->id);
    // The flag is set before the tables and the tree are added, so the whole query is built as one
    // read through DBMS expressions.
    if (dbms) q.query()->query_flags |= 0x04;
    // t2 is opened as b only for a join. In the other cases t.b is null, and a builder that needs
    // t2 must open it itself inside a sub-query.
    Tables t{q.table(t1_, "a", 1), c.join ? q.table(t2_, "b", 2) : nullptr};
    c.build(q, t);
    std::vector<std::string> ours;
    // A failed run leaves run_cases at once, so the cases after it are not tried; a mere
    // difference in rows further down is reported and the loop goes on.
    ASSERT_EQ(q.run(&ours), 0) << dbs_errno;
    std::vector<std::string> theirs = query(c.sql);
    // SQL promises no order without ORDER BY, so both lists are sorted first. They are sorted as
    // text, "10" before "2", which does no harm as both sides are treated alike. Repeated rows are
    // kept, so a row given once too often still shows.
    if (!c.ordered) {
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
    }
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(q.close(), 0);
  }
  // Guards against a case list that was emptied or cut down by mistake, with which the loop would
  // pass without testing much.
  EXPECT_GT(run, 30);
}

// The row-level run: no SqliteSlots is set up and the query flag for DBMS expressions is not
// requested.
TEST_F(Sqlite, TreesAndSqlGiveTheSameRows) { run_cases(false); }

// With tables_joined at 1 a statement covers one table, so a join becomes two statements. The
// first reads t1, and the values of its current row are bound into the second, which reads t2. The
// rows must stay the same as with a joined statement.
TEST_F(Sqlite, DbmsExpressionsOfOneTableEach) {
  SqliteSlots layer(db_, t1_, t2_);
  static_server.tables_joined = 1;
  run_cases(true);
  // static_server is shared by the tests, so the limit is taken back. A failed ASSERT inside
  // run_cases returns from that function alone, so this line is reached then too.
  static_server.tables_joined = 0;
  auto has = [](const std::string& text) {
    return std::any_of(SqliteLayer::texts.begin(), SqliteLayer::texts.end(),
                       [&](const std::string& t) { return t == text; });
  };
  // The join condition t2.t1k = t1.k in its split form: t1's column has turned into the bind :1.
  EXPECT_TRUE(has("SELECT b.t_id FROM t2000 b WHERE b.t_t1k = :1"));
  // each statement gets its own tables' index hints and the others
  for (bool index_hints : {true, false}) {
    // The limit must stand before the query is run, or the join would be planned as one statement
    // and there would be one plan instead of two to look at.
    static_server.tables_joined = 1;
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    qs_table* b = q.table(t2_, "b", 2);
    q.select({q.column(a, "k"), q.column(b, "id")});
    q.where(q.leaf(q.col(b, "t1k"), QP_EQ, q.col(a, "k")));
    qp_attr* hints = qp_attr_new(q.query()->mem_id);
    // The value 50 comes back as array_size in the hints of both plans, with or without index
    // hints.
    qp_attr_set3(hints, 50);
    const uint8_t parts[] = {1};
    if (index_hints) {
      // One index hint for each of the two tables goes into the same hint object. Splitting the
      // query then has to hand each statement the hint of its own table and leave the other out.
      ASSERT_EQ(qp_attr_add_value(hints, a, parts, 1, 2, q.query()->mem_id), 0);
      ASSERT_EQ(qp_attr_add_value(hints, b, parts, 1, 1, q.query()->mem_id), 0);
    }
    q.query()->main_block->hints = hints;
    std::vector<std::string> rows;
    ASSERT_EQ(q.run(&rows), 0);
    static_server.tables_joined = 0;
    int plans = 0;
    // Walks the DBMS searches of the query and counts them; with one table per statement there
    // must be two.
    for (qp_db_srch* s = q.query()->db_srchs; s; s = s->next, ++plans) {
      const qp_attr* h = s->plan->hints;
      ASSERT_NE(h, nullptr);
      // A plan has a hint object of its own and does not point at the query's, since the two plans
      // must differ in their index hints.
      EXPECT_NE(h, hints);
      // 0x08 is present in both passes, and 0x01 is added when index hints were given, which makes
      // 0x09.
      EXPECT_EQ(h->present, index_hints ? 0x09u : 0x08u);
      EXPECT_EQ(h->array_size, 50);
      if (!index_hints) continue;
      auto* e = static_cast<qp_index_hint*>(qp_list_first(h->index_hints));
      ASSERT_NE(e, nullptr);
      // The hint kept names the plan's first table, and the next check shows that it is the sole
      // entry. A plan for t1 that still carried t2's hint would fail one of the two.
      EXPECT_EQ(e->table, s->plan->tables[0]);
      EXPECT_EQ(qp_list_next(h->index_hints), nullptr);
    }
    EXPECT_EQ(plans, 2);
    q.close();
  }
  // The bind keeps the side its column had in the tree: this case has t1.k on the left of the
  // equality, so :1 comes first. The condition on w belongs to t2 alone and goes into the same
  // statement as a literal.
  EXPECT_TRUE(has("SELECT b.t_w FROM t2000 b WHERE :1 = b.t_t1k AND b.t_w > 20"));
}

// A condition the DBMS cannot evaluate (slot 21 says so) is tested by the
// query processor after each row.
int no_not_equal(int32_t oper, _qp_operand*, _qp_operand*) { return oper == QP_NE ? 1 : 0; }

// Two conditions are joined by AND and the slot refuses one of them. The accepted one must be in
// the statement text and the refused one must still take effect on the rows.
TEST_F(Sqlite, ConditionsTheDbmsCannotEvaluateComeAfter) {
  SqliteSlots layer(db_, t1_, t2_);
  // The property has to be set before the builder is made, because the query takes over flag 0x04
  // from it; this test does not set the flag itself.
  static_server.driver_properties |= DBS_PROP_SQL;
  // The slot is stored under a general function type, so the cast hides the signature from the
  // compiler. The function must take the operator and two operands and return nonzero to refuse.
  static_server.slot.check_condition = reinterpret_cast<DbsAnySlot>(no_not_equal);
  Builder q(session_->id);
  EXPECT_EQ(q.query()->query_flags & 0x04, 0x04);  // an SQL driver's query
  qs_table* a = q.table(t1_, "a", 1);
  q.select({q.column(a, "k")});
  q.where(q.all({q.leaf(q.col(a, "k"), QP_NE, q.lng(5)), q.leaf(q.col(a, "k"), QP_LT, q.lng(8))}));
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  static_server.driver_properties &= ~DBS_PROP_SQL;
  std::sort(rows.begin(), rows.end());
  // The statement gives k from 1 to 7, and the refused condition k <> 5 then removes one row. A 5
  // in the list would mean the condition was left out of the text and never tested.
  EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3", "4", "6", "7"}));
  EXPECT_EQ(SqliteLayer::texts.back(), "SELECT a.t_k FROM t1000 a WHERE a.t_k < 8");
  q.close();
}

// A condition with a sub-query that the DBMS cannot evaluate is tested by
// the query processor after the rows, and its sub-query runs as a query of
// its own: DBMS expressions with their own statements, the outer row's
// values bound into them (executed again for each outer row), a sub-query
// that reads only its own tables once; such a sub-query's own conditions
// may hold another.
int refuse_some(int32_t oper, _qp_operand*, _qp_operand*) {
  // Refuses three operators, so conditions with <>, NOT IN or EXISTS are kept out of the
  // statements while comparisons such as = and < still go in.
  return oper == QP_NE || oper == QP_NOT_IN || oper == QP_EXISTS;
}

TEST_F(Sqlite, SubQueriesTheQueryProcessorTestsRunTheirOwnStatements) {
  SqliteSlots layer(db_, t1_, t2_);
  static_server.driver_properties |= DBS_PROP_SQL;
  static_server.slot.check_condition = reinterpret_cast<DbsAnySlot>(refuse_some);
  // A case here also lists the statements it must produce, in the order they are recorded: the
  // outer one first, then the sub-query's, then that of a sub-query inside it.
  const SubCase cases[] = {
      {"SELECT k, v FROM t1 WHERE k < 30 AND v <> (SELECT w FROM t2 WHERE id = 7)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k"), q.column(a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "w")}, sub);
         q.where(q.leaf(q.col(b, "id"), QP_EQ, q.lng(7)), sub);
         // The condition on k goes into the outer statement; the one on v is refused and tested
         // afterwards. The sub-query uses no column of a, so its statement has the literal 7 and
         // no bind.
         q.where(q.all({q.leaf(q.col(a, "k"), QP_LT, q.lng(30)), q.leaf(q.col(a, "v"), QP_NE, q.op(QpSubquery, sub))}));
       },
       {"SELECT a.t_k,a.t_v FROM t1000 a WHERE a.t_k < 30", "SELECT b.t_w FROM t2000 b WHERE b.t_id = 7"}},
      {"SELECT k, v FROM t1 WHERE v <> (SELECT w FROM t2 WHERE t2.id = t1.k)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k"), q.column(a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "w")}, sub);
         // The outer column a.k turns into the bind :1 of the sub-query's statement. The text is
         // expected once though the value changes with each outer row: the statement is executed
         // again with a new value and not made anew.
         q.where(q.leaf(q.col(b, "id"), QP_EQ, q.col(a, "k")), sub);
         q.where(q.leaf(q.col(a, "v"), QP_NE, q.op(QpSubquery, sub)));
       },
       {"SELECT a.t_k,a.t_v FROM t1000 a", "SELECT b.t_w FROM t2000 b WHERE b.t_id = :1"}},
      {"SELECT k FROM t1 WHERE k < 40 AND k NOT IN (SELECT t1k FROM t2 WHERE w > 20)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_GT, q.lng(20)), sub);
         q.where(q.all({q.leaf(q.col(a, "k"), QP_LT, q.lng(40)), q.leaf(q.col(a, "k"), QP_NOT_IN, q.op(QpSubquery, sub))}));
       },
       {"SELECT a.t_k FROM t1000 a WHERE a.t_k < 40", "SELECT b.t_t1k FROM t2000 b WHERE b.t_w > 20"}},
      // EXISTS stops at the first row: executed again for the next outer row
      {"SELECT k FROM t1 WHERE EXISTS (SELECT id FROM t2 WHERE t2.t1k = t1.k AND t2.w > 10)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x1000);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "id")}, sub);
         // Both conditions of the sub-query are acceptable to the DBMS, so they stay in its text;
         // it is the EXISTS around them that is refused.
         q.where(q.all({q.leaf(q.col(b, "t1k"), QP_EQ, q.col(a, "k")), q.leaf(q.col(b, "w"), QP_GT, q.lng(10))}), sub);
         q.where(q.leaf(nullptr, QP_EXISTS, q.op(QpSubquery, sub)));
       },
       {"SELECT a.t_k FROM t1000 a", "SELECT b.t_id FROM t2000 b WHERE b.t_t1k = :1 AND b.t_w > 10"}},
      // the sub-query's own refused condition holds a sub-query of its own
      {"SELECT k, v FROM t1 WHERE k < 25 AND v <> (SELECT w FROM t2 WHERE t2.id = t1.k AND t2.w <> "
       "(SELECT w FROM t2 c WHERE c.id = 9))",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k"), q.column(a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         _qps_query* inner = q.sub(0x400);
         // The inner query belongs to sub and not to the main query, so its parent is set here by
         // hand.
         inner->parent = sub;
         qs_table* c = q.table(t2_, "c", 1, inner);
         q.select({q.column(c, "w")}, inner);
         q.where(q.leaf(q.col(c, "id"), QP_EQ, q.lng(9)), inner);
         q.select({q.column(b, "w")}, sub);
         // The equality with the outer row goes into the statement for b as :1. The <> with the
         // inner query is refused, so it is missing from that text and is tested on the rows of b,
         // with the inner query run by a third statement.
         q.where(q.all({q.leaf(q.col(b, "id"), QP_EQ, q.col(a, "k")),
                        q.leaf(q.col(b, "w"), QP_NE, q.op(QpSubquery, inner))}),
                 sub);
         q.where(q.all({q.leaf(q.col(a, "k"), QP_LT, q.lng(25)), q.leaf(q.col(a, "v"), QP_NE, q.op(QpSubquery, sub))}));
       },
       {"SELECT a.t_k,a.t_v FROM t1000 a WHERE a.t_k < 25", "SELECT b.t_w FROM t2000 b WHERE b.t_id = :1",
        "SELECT c.t_w FROM t2000 c WHERE c.t_id = 9"}},
  };
  for (const SubCase& c : cases) {
    SCOPED_TRACE(c.sql);
    expect_same_rows(c);
    // The lists must be equal in number and order, so a statement generated a second time for a
    // later outer row would fail here even if the rows were right.
    EXPECT_EQ(SqliteLayer::texts, c.statements);
  }
  static_server.driver_properties &= ~DBS_PROP_SQL;
}

// A sub-query written into a statement's text holds only conditions the
// DBMS takes: one whose own conditions (or those of a sub-query inside it,
// or its HAVING) the DBMS refuses is run by the query processor with
// statements of its own, the refused condition tested on their rows. Rows
// the query processor filters are grouped by the query processor too.
int refuse_not_equal(int32_t oper, _qp_operand*, _qp_operand*) { return oper == QP_NE; }

// Here <> alone is refused, so IN and EXISTS could be written into the outer statement's text. The
// cases put a <> at different depths and check that it never gets there and that the rows are
// still right.
TEST_F(Sqlite, RefusedConditionsInSubQueriesAndUnderGrouping) {
  SqliteSlots layer(db_, t1_, t2_);
  static_server.driver_properties |= DBS_PROP_SQL;
  static_server.slot.check_condition = reinterpret_cast<DbsAnySlot>(refuse_not_equal);
  // Gives the layer the text of the operator that the slot refuses; both must name the same
  // operator for the test to make sense.
  SqliteLayer::refused = "<>";
  const SubCase cases[] = {
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 WHERE w <> 7)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_NE, q.lng(7)), sub);
         q.where(q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub)));
       }},
      // correlated, the refused condition naming the outer row
      {"SELECT k FROM t1 WHERE k < 30 AND EXISTS (SELECT id FROM t2 WHERE t2.t1k = t1.k AND t2.w <> t1.v)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x1000);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "id")}, sub);
         // Both conditions depend on the outer row. The equality can be given to the DBMS with a
         // bound value, but the <> has to be tested with a.v of the current outer row at hand.
         q.where(q.all({q.leaf(q.col(b, "t1k"), QP_EQ, q.col(a, "k")), q.leaf(q.col(b, "w"), QP_NE, q.col(a, "v"))}),
                 sub);
         q.where(q.all({q.leaf(q.col(a, "k"), QP_LT, q.lng(30)), q.leaf(nullptr, QP_EXISTS, q.op(QpSubquery, sub))}));
       }},
      // the refusal two sub-queries deep
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 WHERE id IN (SELECT id FROM t2 c WHERE c.w <> 3 AND c.id < 60))",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         _qps_query* inner = q.sub(0x800);
         inner->parent = sub;
         qs_table* c = q.table(t2_, "c", 1, inner);
         q.select({q.column(c, "id")}, inner);
         // The condition on id is acceptable and the one on w is not. The refusal sits two levels
         // down, so it is not enough to look at the conditions of sub itself when deciding whether
         // sub can be part of the text.
         q.where(q.all({q.leaf(q.col(c, "w"), QP_NE, q.lng(3)), q.leaf(q.col(c, "id"), QP_LT, q.lng(60))}), inner);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "id"), QP_IN, q.op(QpSubquery, inner)), sub);
         q.where(q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub)));
       }},
      // in one branch of an OR
      {"SELECT k FROM t1 WHERE k < 3 OR k IN (SELECT t1k FROM t2 WHERE w <> 7 AND id > 80)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.all({q.leaf(q.col(b, "w"), QP_NE, q.lng(7)), q.leaf(q.col(b, "id"), QP_GT, q.lng(80))}), sub);
         // In an OR the acceptable branch cannot be sent on its own: a statement with just k < 3
         // would lose the rows that pass by the IN branch alone.
         q.where(q.any({q.leaf(q.col(a, "k"), QP_LT, q.lng(3)), q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub))}));
       }},
      // a sub-query's HAVING
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 GROUP BY t1k HAVING COUNT(id) <> 1)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         qp_column* count = q.column(b, "id", 7);
         q.select({q.column(b, "t1k")}, sub);
         q.group_by({1}, sub);
         // The refused comparison is on the count, so the sub-query's WHERE has nothing to refuse
         // and its HAVING must be looked at too.
         q.having(q.leaf(q.op(QpColumn, count), QP_NE, q.lng(1)), {count}, sub);
         q.where(q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub)));
       }},
      // the query's own HAVING: the query processor groups
      {"SELECT g, COUNT(k) FROM t1 GROUP BY g HAVING COUNT(k) <> 9",
       [&](Builder& q, qs_table* a) {
         qp_column* count = q.column(a, "k", 7);
         q.select({q.column(a, "g"), count});
         q.group_by({1});
         // Dropping the groups with a count of 9 takes place after the groups are made, and the
         // condition must not appear in the statement.
         q.having(q.leaf(q.op(QpColumn, count), QP_NE, q.lng(9)), {count});
       }},
      // rows the query processor filters are grouped after the filter
      {"SELECT g, COUNT(k), SUM(v) FROM t1 WHERE k <> 5 AND k < 40 GROUP BY g",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "g"), q.column(a, "k", 7), q.column(a, "v", 3)});
         // If the DBMS did the grouping here, the row with k = 5 would already be in its group's
         // COUNT and SUM and could not be taken out again. The filter therefore has to come before
         // the grouping.
         q.where(q.all({q.leaf(q.col(a, "k"), QP_NE, q.lng(5)), q.leaf(q.col(a, "k"), QP_LT, q.lng(40))}));
         q.group_by({1});
       }},
      {"SELECT COUNT(k), MAX(v) FROM t1 WHERE v <> 49",
       [&](Builder& q, qs_table* a) {
         // Aggregates without any call to group_by: the same rule holds, and rows with v = 49 must
         // be gone before COUNT and MAX are formed.
         q.select({q.column(a, "k", 7), q.column(a, "v", 2)});
         q.where(q.leaf(q.col(a, "v"), QP_NE, q.lng(49)));
       }},
      {"SELECT g, COUNT(k) FROM t1 WHERE k IN (SELECT t1k FROM t2 WHERE w <> 7) GROUP BY g",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "g"), q.column(a, "k", 7)});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_NE, q.lng(7)), sub);
         q.where(q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub)));
         // The IN condition holds a refused <>, so it filters the outer rows outside the
         // statement, and the grouping has to wait for it.
         q.group_by({1});
       }},
  };
  for (const SubCase& c : cases) {
    SCOPED_TRACE(c.sql);
    expect_same_rows(c);
    // These cases list no expected statements; it is enough that no text holds the refused
    // operator, whatever number of statements was used.
    for (const std::string& text : SqliteLayer::texts) EXPECT_EQ(text.find("<>"), std::string::npos) << text;
  }
  static_server.driver_properties &= ~DBS_PROP_SQL;
}

// Branches of an OR list that each carry a company-number condition are
// statements of their own, each reading its company's physical table: the
// rows of all branches (a row that two branches give comes once), sorted
// and grouped by the query processor, and the same again when executed
// once more (each branch's company switched back).
TEST_F(Sqlite, GroupsOfARestrictedUserCountOnlyHisRows) {
  // Grouping for a user whose rows are restricted by a role: the same query runs for two user
  // types, and the counts and sums must cover just the rows that user may see.
  SqliteSlots layer(db_, t1_, t2_);
  auto read_roles = [](const std::vector<dbsperm::Role>& roles) {
    // The roles are turned into permission bytes and read back through a stream over those bytes.
    // bytes has to outlive the stream, which is closed before the function returns.
    std::string bytes = dbsperm::permission(roles);
    AlStream* in = sopenFixedByteArray(bytes.data(), static_cast<int32_t>(bytes.size()), "r");
    ASSERT_NE(in, nullptr);
    dbs_read_roles(in);
    sclose(in);
  };
  read_roles({{"r1", {{{"t1:*c", 2, "k > 40"}}}}});
  // For 'U' the role's k > 40 applies; for 'S' it does not, as the SQL below without a WHERE
  // shows.
  for (char user : {'U', 'S'}) {
    SCOPED_TRACE(user);
    dbs_set_user_type(user);
    // Cleared in each pass, because the check further down expects exactly one statement.
    SqliteLayer::texts.clear();
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    a->tflags |= 0x10000;  // its rows need the permission check
    q.select({q.column(a, "g"), q.column(a, "k", 7), q.column(a, "v", 3)});
    q.group_by({1});
    std::vector<std::string> ours;
    ASSERT_EQ(q.run(&ours), 0) << dbs_errno;
    std::vector<std::string> theirs = query(user == 'S' ? "SELECT g, COUNT(k), SUM(v) FROM t1 GROUP BY g"
                                                        : "SELECT g, COUNT(k), SUM(v) FROM t1 WHERE k > 40 GROUP BY g");
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    ASSERT_EQ(SqliteLayer::texts.size(), 1u);
    // The groups of 'S' may be made in the statement. For 'U' the permission check comes on the
    // single rows, so a GROUP BY in the text would count rows that the check should have removed.
    EXPECT_EQ(SqliteLayer::texts[0].find("GROUP BY") != std::string::npos, user == 'S') << SqliteLayer::texts[0];
    EXPECT_EQ(q.close(), 0);
  }
  // Roles and user type are set outside the query, so both are put back to empty for the tests
  // that follow.
  read_roles({});
  dbs_set_user_type(0);
}

// A query executed again in the middle of its rows: its statement is
// broken and executed again, and every row comes once more (no internal
// error on the way).
TEST_F(Sqlite, ExecutedAgainInTheMiddleOfItsRows) {
  SqliteSlots layer(db_, t1_, t2_);
  Builder q(session_->id);
  q.query()->query_flags |= 0x04;
  qs_table* a = q.table(t1_, "a", 1);
  q.select({q.column(a, "k")});
  q.where(q.leaf(q.col(a, "k"), QP_LT, q.lng(6)));
  // The query is executed directly and two of its five rows are fetched, so q.run below meets a
  // query that is still open in the middle of its rows.
  ASSERT_EQ(qs_exec_query(q.qid(), 0), 0);
  unsigned char row[8];
  ASSERT_EQ(qs_fetch_row(q.qid(), row), 0);
  ASSERT_EQ(qs_fetch_row(q.qid(), row), 0);
  // Cleared so that an error number shown by the next check comes from the second execution.
  dbs_errno = 0;
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0) << dbs_errno;
  // All five rows are expected, not the three that were left. They are compared unsorted, so the
  // order in which SQLite gives them counts too.
  EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // One text in the list means that the second execution used the statement already there and did
  // not generate another.
  EXPECT_EQ(SqliteLayer::texts, std::vector<std::string>{"SELECT a.t_k FROM t1000 a WHERE a.t_k < 6"});
  EXPECT_EQ(q.close(), 0);
}

// A table read for a reference action by REF (clrunref): its statement
// compares by equality, and its view first checks that the key it refers
// by is filled (the operator stays in the override for the masking).
TEST_F(Sqlite, ReferenceCheckTableChecksItsKeyFirst) {
  SqliteSlots layer(db_, t1_, t2_);
  static_server.driver_properties |= DBS_PROP_SQL;
  Builder q(session_->id);
  qs_table* a = q.table(t1_, "a", 1);
  q.select({q.column(a, "k")});
  // The two conditions mirror each other: the first has the value on the left and the column on
  // the right, the second the reverse. Only the first goes into the WHERE; the second is reached
  // through the table's ref_exprs list.
  _qp_expr_node* ref = q.leaf(q.lng(5), QP_REF_CLRUNREF, q.col(a, "k"));
  _qp_expr_node* other = q.leaf(q.col(a, "k"), QP_REF_CLRUNREF, q.lng(5));
  q.where(ref);
  a->ref = static_cast<qp_expr*>(ref->child);
  qp_list_new(&a->ref_exprs, q.query()->mem_id);
  qp_list_push(a->ref_exprs, other->child);
  // Comes after ref and ref_exprs are filled in, as it is given nothing but the table and both
  // conditions have to be found there.
  qs_table_mark_ref_check(a);
  std::vector<std::string> rows;
  // EXPECT and not ASSERT, so that the property set above is taken back on the next line even when
  // the run fails.
  EXPECT_EQ(q.run(&rows), 0);
  static_server.driver_properties &= ~DBS_PROP_SQL;
  EXPECT_EQ(a->ref->oper, QP_EQ);
  EXPECT_EQ(static_cast<qp_expr*>(other->child)->oper, QP_EQ);
  // Both conditions have become plain equalities by now, so the table's override is where the
  // original operator can still be found.
  EXPECT_EQ(a->ref_override, QP_REF_CLRUNREF);
  auto* view = static_cast<QsView*>(a->view);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->expr, nullptr);
  auto* first = static_cast<qp_expr*>(view->expr->child);
  // The filled check must be the first child of the view's expression, so that it is tested ahead
  // of the conditions after it.
  ASSERT_EQ(first->oper, QP_CHKFILLED);
  ASSERT_EQ(first->operand1->kind, QpsFillChk);
  EXPECT_EQ(static_cast<qp_fill_chk*>(first->operand1->value.ptr)->table, a);
  // Compares pointers: the check must look at the very operand the reference condition uses on its
  // right side, not at an equal one.
  EXPECT_EQ(static_cast<qp_fill_chk*>(first->operand1->value.ptr)->check, a->ref->operand2);
  q.close();
}

// The same cases read through DBMS expressions: each table group one
// generated statement run by SQLite.
TEST_F(Sqlite, DbmsExpressionsGiveTheSameRows) {
  // tables_joined is left alone here, so tables may share a statement; compare the test that sets
  // it to 1.
  SqliteSlots layer(db_, t1_, t2_);
  run_cases(true);
  // one statement per query: the join in one, ORDER BY by the DBMS
  auto has = [](const std::string& text) {
    return std::any_of(SqliteLayer::texts.begin(), SqliteLayer::texts.end(),
                       [&](const std::string& t) { return t == text; });
  };
  EXPECT_TRUE(has("SELECT a.t_k,b.t_id FROM t1000 a,t2000 b WHERE b.t_t1k = a.t_k")) << SqliteLayer::texts.size();
  // The DESC of the tree is carried into the text, with the sort column given by its position.
  EXPECT_TRUE(has("SELECT a.t_k FROM t1000 a WHERE a.t_k > 5 ORDER BY 1 DESC"));
  // GROUP BY, HAVING and aggregates by the DBMS
  EXPECT_TRUE(has("SELECT a.t_g,COUNT(*) FROM t1000 a GROUP BY a.t_g HAVING COUNT(*) > 8"));
  // The aggregate is in the text although this case calls group_by nowhere.
  EXPECT_TRUE(has("SELECT MAX(a.t_k) FROM t1000 a"));
  // which lets GROUP BY and ORDER BY go together
  {
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    q.select({q.column(a, "g"), q.column(a, "k", 7)});
    q.group_by({1});
    q.order_by({{2, true}, {1, false}});
    std::vector<std::string> ours;
    ASSERT_EQ(q.run(&ours), 0);
    // Compared without sorting, as the two sort entries fix the order: higher counts first, and g
    // ascending among equal counts.
    EXPECT_EQ(ours, query("SELECT g, COUNT(k) FROM t1 GROUP BY g ORDER BY 2 DESC, 1"));
    // COUNT(k) is written as COUNT(*). The two are equal as long as k is never NULL, since COUNT
    // of a column skips NULLs and COUNT(*) does not.
    EXPECT_EQ(SqliteLayer::texts.back(), "SELECT a.t_g,COUNT(*) FROM t1000 a GROUP BY a.t_g ORDER BY 2 DESC,1");
    q.close();
  }
  // sub-queries are part of the text, a correlated one naming the outer alias
  EXPECT_TRUE(has("SELECT a.t_k FROM t1000 a WHERE EXISTS (SELECT b.t_id FROM t2000 b WHERE b.t_t1k = a.t_k AND b.t_w > 20)"));
}

// The plan dump shows the table view's program with its DBMS search.
TEST_F(Sqlite, DbmsExpressionPlanDump) {
  SqliteSlots layer(db_, t1_, t2_);
  Builder q(session_->id);
  q.query()->query_flags |= 0x04;
  qs_table* a = q.table(t1_, "a", 1);
  q.select({q.column(a, "k"), q.column(a, "s")});
  q.where(q.all({q.leaf(q.col(a, "k"), QP_GT, q.lng(50)), q.leaf(q.col(a, "s"), QP_EQ, q.str("ab"))}));
  q.order_by({{1, true}});
  // Turns the trace on around this one run. The text collected so far is cleared next, so that the
  // search below finds the dump of this query.
  XQ_SQL_TRACE = 0x800;
  qstest::g_trace.clear();
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  XQ_SQL_TRACE = 0;
  EXPECT_EQ(rows, (std::vector<std::string>{"59|ab", "53|ab"}));
  const size_t at = qstest::g_trace.find("DbExpr:");
  ASSERT_NE(at, std::string::npos) << qstest::g_trace;
  // Numbers in brackets, and the next_eval and next numbers after them, are masked with #. The
  // expected text then fixes the shape of the program and not those values.
  std::string dump = std::regex_replace(qstest::g_trace.substr(at), std::regex("\\[-?[0-9]+\\]"), "[#]");
  dump = std::regex_replace(dump, std::regex("next_eval -?[0-9]+ next -?[0-9]+"), "next_eval # next #");
  // Cuts the dump at the start of the line that holds "GroupBy:": the search goes back from that
  // word to the line break before it, and the + 1 keeps the break itself. What follows is not part
  // of the comparison.
  dump = dump.substr(0, dump.rfind('\n', dump.find("GroupBy:")) + 1);
  // The sort entry {1, true} is shown as 0(D): the dump counts columns from 0 where the tree and
  // the SQL text count from 1, and D marks descending.
  EXPECT_EQ(dump,
            "DbExpr:\n"
            "               Tables:\n"
            "                  t1 (a) dep 1 flag 010\n"
            "               Expression:\n"
            "                  [#]  flag 011 cost 3 next_eval # next #\n"
            "                     Operand1: Index Col key 1 mode 1 equal 1 order 0\n"
            "                        t1(a).k\n"
            "                     Operator: >\n"
            "                     Operand2: '50'\n"
            "                  AND (011)\n"
            "                  [#]  flag 011 cost 4 next_eval # next #\n"
            "                     Operand1: Index Col key 3 mode 2 equal 1 order 0\n"
            "                        t1(a).s\n"
            "                     Operator: =\n"
            "                     Operand2: 'ab'\n"
            "               OutCols:\n"
            "                  t1(a).k\n"
            "                  t1(a).s\n"
            "               OrderBy:\n"
            "                  0(D) \n");
  EXPECT_EQ(SqliteLayer::texts.back(), "SELECT a.t_k,a.t_s FROM t1000 a WHERE a.t_k > 50 AND a.t_s = 'ab' ORDER BY 1 DESC");
  q.close();
}


}  // namespace

}  // namespace qs_sqlite_test
