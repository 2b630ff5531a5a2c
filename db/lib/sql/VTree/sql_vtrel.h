// The inner nodes of a query's virtual tree: joins, the WHERE/HAVING
// filter, the retry filter, the projection, the grouping, the sort and the
// prepare node. Each validates its own part of the statement and, for every
// execution, creates the row source that does its work; the lists a node
// holds are copied into each row source, which owns its copy.
#pragma once

#include <memory>
#include <vector>

#include "db/lib/sql/VTree/sql_vtsc.h"

// One child, optional hints; the columns are the child's unless a node
// says otherwise.
class SQLVTUnaryNode : public SQLVTNode {
 public:
  explicit SQLVTUnaryNode(SQLVTNodePtr child) : _child(std::move(child)) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override { _child->MapColumnIds(level, mappings); }
  void ValidateTypes() override { _child->ValidateTypes(); }
  void ValidateArrayUsage() const override { _child->ValidateArrayUsage(); }
  Bool ReCreateRSNeeded() override { return _child->ReCreateRSNeeded(); }
  const SQLColumnDescriptor* GetColumnDescriptor(int column) const override {
    return _child->GetColumnDescriptor(column);
  }
  int GetNumCols() const override { return _child->GetNumCols(); }
  void SetHints(std::unique_ptr<SQLHints> hints) override { _hints = std::move(hints); }
  const SQLVTNode* GetChild() const { return _child.get(); }

 protected:
  // The row source gets the node's hints (borrowed).
  SQLRSPtr WithHints(SQLRSPtr rs) const {
    if (_hints) rs->SetHints(_hints.get());
    return rs;
  }
  void LogChild(const char* label) const;
  SQLVTNodePtr _child;
  std::unique_ptr<SQLHints> _hints;
};

// Left and right child: the left's columns, then the right's.
class SQLVTBinaryNode : public SQLVTNode {
 public:
  SQLVTBinaryNode(SQLVTNodePtr left, SQLVTNodePtr right) : _left(std::move(left)), _right(std::move(right)) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  Bool ReCreateRSNeeded() override;
  const SQLColumnDescriptor* GetColumnDescriptor(int column) const override;
  int GetNumCols() const override { return _left->GetNumCols() + _right->GetNumCols(); }
  void SetHints(std::unique_ptr<SQLHints> hints) override { _hints = std::move(hints); }

 protected:
  // Looks up both children and leaves this node on the scope.
  void LookUpChildren(SQLVTNodeScope* scope);
  SQLVTNodePtr _left;
  SQLVTNodePtr _right;
  std::unique_ptr<SQLHints> _hints;
};

class SQLVTCrossJoin : public SQLVTBinaryNode {
 public:
  using SQLVTBinaryNode::SQLVTBinaryNode;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override { LookUpChildren(scope); }
  SQLRSPtr CreateRS() override;
  void Log() const override;
};

class SQLVTLeftOuterJoin : public SQLVTBinaryNode {
 public:
  SQLVTLeftOuterJoin(SQLVTNodePtr left, SQLVTNodePtr right, SQLVTSCCondPtr join)
      : SQLVTBinaryNode(std::move(left), std::move(right)), _join(std::move(join)) {}
  // The join condition is mapped by the compiler before the node is built.
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  Bool ReCreateRSNeeded() override;
  SQLRSPtr CreateRS() override;
  void Log() const override;

 private:
  SQLVTSCCondPtr _join;
};

// One child and a condition over the child's columns (null only for a
// retry filter without its condition): the condition is mapped, looked up
// with the child's entry on top, and validated after the child.
class SQLVTCondNode : public SQLVTUnaryNode {
 public:
  SQLVTCondNode(SQLVTNodePtr child, SQLVTSCCondPtr condition)
      : SQLVTUnaryNode(std::move(child)), _condition(std::move(condition)) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  Bool ReCreateRSNeeded() override;

 protected:
  SQLVTSCCondPtr _condition;
};

class SQLVTConstLeftOuterJoin : public SQLVTCondNode {
 public:
  using SQLVTCondNode::SQLVTCondNode;
  SQLRSPtr CreateRS() override;
  void Log() const override;
};

class SQLVTFilter : public SQLVTCondNode {
 public:
  using SQLVTCondNode::SQLVTCondNode;
  SQLRSPtr CreateRS() override;
  void Log() const override;
};

// The filter of a retried WITH RETRY select: inactive (the child's row
// source itself) unless the statement activates it for a retry execution.
class SQLVTRetryFilter : public SQLVTCondNode {
 public:
  explicit SQLVTRetryFilter(SQLVTNodePtr child) : SQLVTCondNode(std::move(child), nullptr) {}
  void SetFilter(SQLVTSCCondPtr condition) { _condition = std::move(condition); }
  void SetActive(Bool active) { _active = active; }
  Bool IsActive() const { return _active; }
  SQLRSPtr CreateRS() override;
  void Log() const override;

 private:
  Bool _active = False;
};

class SQLVTProject : public SQLVTUnaryNode {
 public:
  // For each output column the child column it shows.
  SQLVTProject(SQLVTNodePtr child, std::vector<int> projection)
      : SQLVTUnaryNode(std::move(child)), _projection(std::move(projection)) {}
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  const SQLColumnDescriptor* GetColumnDescriptor(int column) const override;
  int GetNumCols() const override { return static_cast<int>(_projection.size()); }
  SQLRSPtr CreateRS() override;
  void Log() const override;

 private:
  std::vector<int> _projection;
};

class SQLVTGroup : public SQLVTUnaryNode {
 public:
  SQLVTGroup(SQLVTNodePtr child, std::vector<int> groupColumns, std::vector<SQLGroupSpec> specs)
      : SQLVTUnaryNode(std::move(child)), _groupColumns(std::move(groupColumns)), _specs(std::move(specs)) {}
  // Builds the output descriptors ("42T20" for SUM or AVG over a column
  // that is not a number).
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  // "42I51" for a set function over an array column.
  void ValidateArrayUsage() const override;
  // Asked before the lookup pass: a fatal error.
  const SQLColumnDescriptor* GetColumnDescriptor(int column) const override;
  int GetNumCols() const override { return static_cast<int>(_specs.size()); }
  SQLRSPtr CreateRS() override;
  void Log() const override;

 private:
  void CreateColumnDescriptors();
  std::vector<int> _groupColumns;
  std::vector<SQLGroupSpec> _specs;
  std::vector<const SQLColumnDescriptor*> _output;
  std::vector<std::unique_ptr<SQLColumnDescriptor>> _created;
};

class SQLVTSort : public SQLVTUnaryNode {
 public:
  SQLVTSort(SQLVTNodePtr child, std::vector<SQLSortSpec> specs)
      : SQLVTUnaryNode(std::move(child)), _specs(std::move(specs)) {}
  // The child's entry stays on the scope: the columns are the child's.
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override { _child->LookUpColumnDescriptors(scope); }
  // "42I47" for an array column in the sort.
  void ValidateArrayUsage() const override;
  SQLRSPtr CreateRS() override;
  void Log() const override;

 private:
  std::vector<SQLSortSpec> _specs;
};

class SQLVTPrepare : public SQLVTUnaryNode {
 public:
  using SQLVTUnaryNode::SQLVTUnaryNode;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override { _child->LookUpColumnDescriptors(scope); }
  SQLRSPtr CreateRS() override;
  void Log() const override;
};
