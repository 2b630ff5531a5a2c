// Shared steps of the three joins: splitting conditions into conjuncts,
// turning outer references into parameters of the inner side, pushing a
// condition into a side (keeping a rest as a filter), renumbering, and the
// merge of two driver-side subtrees.
#pragma once

#include <memory>
#include <vector>

#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/RowSource/SC/sql_rssc.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"

// The parameters through which a join hands outer values to its inner side.
class SQLRSJoinParameters {
 public:
  // The parameter of an outer column, made (typed from the descriptor) when
  // the column has none yet or when always is set.
  void Add(int column, const SQLColumnDescriptor* descriptor, bool always);
  void Prepare(SQLRowSource* outer);
  void Bind();
  pSQLParameterList parameters;  // in the order of columns; owned by owned
  intList columns;
  std::vector<std::unique_ptr<SQLParameter>> owned;
  std::unique_ptr<const SQLValueStore*[]> stores;
};

namespace sqlrs_join {

// Whether a condition references a column at or beyond first (level 0).
bool ReferencesFrom(SQLRSSCSearchCond* condition, int first);
// Adds delta to every level-0 column reference of a condition.
void Shift(SQLRSSCSearchCond* condition, int delta);
// Makes the outer references (ids below outerCount) of a condition
// parameters of the join and renumbers the rest to the inner side.
void Parameterise(SQLRSSCSearchCond* condition, int outerCount, SQLRowSource* outer, SQLRSJoinParameters* params,
                  bool parameterPerReference);
// Takes the filters off a side that combines into one fetch: their
// conditions are pushed into the fetch; what it leaves is returned in
// *rest (null when nothing is left) and the side becomes the fetch.
SQLRSPtr Unfilter(SQLRSPtr side, SQLRSSCCondPtr* rest);
// A nullification taken off a side, to be rebuilt above a merged fetch.
struct Nullification {
  std::unique_ptr<intList> columns;
  SQLRSSCCondPtr condition;
};
// Wraps a node in the nullifications recorded, the last innermost.
SQLRSPtr WrapNullifies(SQLRSPtr node, std::vector<Nullification>& recorded);
// Whether an outer join of these sides can merge for a driver without
// filters in joins and still give its rows exactly: the inner side carries
// no filter or nullification, the outer side no nullification.
bool LiftableIntoOuterJoin(SQLRowSource* outer, SQLRowSource* inner);
// Tries to merge a join (self) into one fetch: the optimised merged node,
// or, when the join stays, null, with the join back in *self.
SQLRSPtr Combined(SQLRSPtr* self, const SQLHints* hints);
// Narrows both sides of a join to the columns of list (join numbering),
// first appending in ascending order the needed columns it lacks; neither
// side gets an empty list (column 0 is kept). The list becomes the join's
// new output: the outer side's columns, then the inner side's.
void ProjectSides(intList* columns, std::vector<int> needed, int outerCount, SQLRSPtr* left, SQLRSPtr* right);
// The trace of a join condition, or "-- none --".
void LogJoinCondition(SQLRSSCSearchCond* condition);
// Shifts the column ids of a list.
void ShiftList(intList* list, int delta);
std::unique_ptr<intList> Range(int from, int count);

}  // namespace sqlrs_join

// Output stores for the columns of a row source: null, or arrays of the
// column's depth; and setting them all null (arrays element by element).
std::unique_ptr<SQLValueStore[]> SQLRSMakeOutputs(SQLRowSource* rs, int count);
void SQLRSNullOutputs(SQLValueStore* outputs, int count);
