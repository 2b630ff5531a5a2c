// The bases of the relational row sources: a node over one child and a
// node over two (a nested-loop join), each with an optional condition over
// its input rows. They answer the level messages of the optimiser (the
// subtree's column references, variable stores and parameters: the
// children's, then the condition's) and the column messages (the columns
// are the child's, or the left child's followed by the right child's) once
// for every operator; an operator overrides what it answers otherwise.
#pragma once

#include "db/lib/sql/RowSource/SC/sql_rssc.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"

// Where a join stands in its input between two Fetches.
enum class SQLRSJoinState {
  Done,          // no more rows (also before the first Exec)
  NextOuter,     // the next outer row is to be read
  InnerOpen,     // the inner side runs for the current outer row; none matched yet
  InnerMatched,  // the inner side runs, and a row of it matched (outer joins)
};

class SQLRSUnary : public SQLRowSource {
 public:
  SQLRowSource* GetChild() const { return _child.get(); }
  SQLRSSCSearchCond* GetCondition() const { return _condition.get(); }

  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  // The child's answer.
  Bool RejectsAllOnNullifiedCols(int level, intList* columns) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  // The child's, then the condition optimises itself.
  void OptimizeNode() override;
  Bool RowSetIsPrepared() override;

 protected:
  SQLRSUnary(SQLRSPtr child, SQLRSSCCondPtr condition);
  ~SQLRSUnary() override;
  int DoGetNumCols() override;
  const SQLColumnDescriptor* DoGetColumnDescriptor(int column) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;

  // Declared so that the child goes before the condition.
  SQLRSSCCondPtr _condition;
  SQLRSPtr _child;
};

// A nested-loop join: the left child is the outer side.
class SQLRSBinary : public SQLRowSource {
 public:
  SQLRowSource* GetLeft() const { return _left.get(); }
  SQLRowSource* GetRight() const { return _right.get(); }
  SQLRSSCSearchCond* GetCondition() const { return _condition.get(); }

  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  // True when either side rejects every row.
  Bool RejectsAllOnNullifiedCols(int level, intList* columns) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void OptimizeNode() override;
  // A sort on outer columns only goes to the outer side; any other stays.
  Bool PushSort(const SQLSortSpecList* specs) override;
  Bool RowSetIsPrepared() override { return False; }

 protected:
  SQLRSBinary(SQLRSPtr left, SQLRSPtr right, SQLRSSCCondPtr condition);
  ~SQLRSBinary() override;
  // A join keeps a grouping above it.
  SQLRSPtr DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) override;
  int DoGetNumCols() override;
  const SQLColumnDescriptor* DoGetColumnDescriptor(int column) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;

  // Declared so that the sides go before the condition, the left first.
  SQLRSSCCondPtr _condition;
  SQLRSPtr _right;
  SQLRSPtr _left;
};
