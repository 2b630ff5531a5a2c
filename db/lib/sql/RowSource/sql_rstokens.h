// Pieces of the wire encoding of row sources that the operators write when
// they encode themselves and that a network fetch prepends when it takes
// the same operation over: each writes a node's token and its own items
// (the child follows).
#pragma once

#include "db/lib/sql/NetWork/sql_tokenstring.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"

// [302][bs2 n] n x ([bs2 column][50 ascending | 51 descending]).
void SQLRSEncodeSort(SQLTokenString* ts, const SQLSortSpecList* specs);
// [303][bs2 g] g x [bs2 column], [bs2 m] m x result column: [60][bs2 c],
// COUNT(*) [61], a set function [62 COUNT | 63 MIN | 64 MAX | 65 SUM |
// 66 AVG][bs2 c].
void SQLRSEncodeGroup(SQLTokenString* ts, const intList* groupColumns, const SQLGroupSpecList* specs);
// [300][bs2 n] n x [bs2 column].
void SQLRSEncodeProject(SQLTokenString* ts, const intList* columns);
// A condition, or [40] where there is none.
void SQLRSEncodeCondition(SQLTokenString* ts, SQLRSSCSearchCond* condition, int depth, SQLRSNetFetchParams* params);
// The hints block of a hints object (null: [1000]).
void SQLRSEncodeHints(SQLTokenString* ts, const SQLHints* hints);
