// The virtual tree (the logical plan of a statement): the common base of
// its objects, the node interface with the passes the compiler drives
// (column-id mapping, descriptor lookup, array usage, types), the scope
// stack through which column references find their descriptors, the type
// set of type resolution, and the table leaf, which turns into a fetch
// under the user's role filter each time an executable tree is made.
//
// Ownership: a node owns its children, conditions, expressions and hints
// (std::unique_ptr); an executable tree created from it is the caller's
// and borrows the node's column descriptors and hints.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/sql/Common/sql_common.h"
#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/RowSource/sql_indexhints.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/Statement/sql_plan.h"

class SQLVTNodeScope;

class SQLVTObject {
 public:
  virtual ~SQLVTObject() = default;
  // The statement line the construct stands on (0 until the parser sets it).
  int GetPosition() const { return _position; }
  void SetPosition(int position) { _position = position; }

 private:
  int _position = 0;
};

// Renumbers the column references of one level whose id lies in
// first..last by adding offset; the first entry of the list
// (SQLColumnIdMappingList) that fits is applied.
struct SQLColumnIdMapping {
  int first;
  int last;
  int offset;
};

// A set of SQLType bits.
class SQLTypeSet {
 public:
  void Insert(SQLType type) { _mask |= static_cast<uint32_t>(type); }
  Bool Contains(SQLType type) const { return (_mask & static_cast<uint32_t>(type)) ? True : False; }
  // Contains, where an integer in the set also satisfies a real.
  Bool ContainsSubType(SQLType type) const {
    return (Contains(type) || (type == SQL_REAL && Contains(SQL_INTEGER))) ? True : False;
  }
  void Intersect(const SQLTypeSet* other) { _mask &= other->_mask; }
  Bool IsEmpty() const { return _mask == 0 ? True : False; }
  uint32_t Mask() const { return _mask; }

 private:
  uint32_t _mask = 0;
};

class SQLVTNode : public SQLVTObject {
 public:
  // Lookup, array usage, types, then the node's own checks; the first that
  // finds a fault raises and the later ones do not run.
  void Validate();

  virtual void MapColumnIds(int level, SQLColumnIdMappingList* mappings) = 0;
  // Resolves every column reference below the node and leaves exactly one
  // entry more on the scope: the one describing this node's output.
  virtual void LookUpColumnDescriptors(SQLVTNodeScope* scope) = 0;
  virtual void ValidateTypes() = 0;
  virtual void ValidateArrayUsage() const = 0;
  // A new executable tree for one execution (a row-source tree for a query).
  virtual std::unique_ptr<SQLExecTree> CreateET() { return CreateRS(); }
  virtual SQLRSPtr CreateRS() = 0;
  virtual Bool ReCreateRSNeeded() = 0;
  virtual const SQLColumnDescriptor* GetColumnDescriptor(int column) const = 0;
  virtual int GetNumCols() const = 0;
  virtual void SetHints(std::unique_ptr<SQLHints> hints) = 0;
  virtual void Log() const = 0;

 protected:
  virtual void DoValidate() {}
};
using SQLVTNodePtr = std::unique_ptr<SQLVTNode>;

// The nodes whose output column references of each nesting level resolve
// against, innermost on top; not owned.
class SQLVTNodeScope {
 public:
  // An outer query and 9 nested subqueries.
  static constexpr int MaxEntries = 10;
  // Refuses an eleventh entry ("54001").
  void Push(const SQLVTNode* node);
  void Pop();
  int Count() const { return _count; }
  // Level 0 the top node, -1 the one below it; a level outside the stack
  // raises "42I72".
  const SQLColumnDescriptor* GetColumnDescriptor(int level, int column) const;
  const SQLVTNode* GetNode(int level) const;

 private:
  const SQLVTNode* _nodes[MaxEntries] = {};
  int _count = 0;
};

enum SQLIndexHintMode : int { SQLIndexHintNoOrder = 0, SQLIndexHintAscending = 1, SQLIndexHintDescending = 2 };


// Makes the fetch of a table leaf: the table, its physical company number
// and its index hints (null when none). The statement layer installs the
// network fetch; tests install leaves of their own.
using SQLVTFetchCreator = std::unique_ptr<SQLRSFetch> (*)(const char* table, int physicalCompnr,
                                                          const SQLIndexHints* hints);

class SQLVTTable : public SQLVTNode {
 public:
  // Dictionary table names have 8 characters; room is kept for 11.
  static constexpr int MaxName = 11;

  // Both fetch the table's schema; an unknown table (also a name longer
  // than MaxName) raises SQLSchemaExNotExists and no node is made.
  SQLVTTable(const char* name, const SQLParameter* compnrParameter);
  SQLVTTable(const char* name, int compnr);
  ~SQLVTTable() override;

  void SetCompnr(const SQLParameter* parameter) { _compnrParameter = parameter; }
  void SetCompnr(int compnr) {
    _compnrParameter = nullptr;
    _compnr = compnr;
  }
  int GetLogicalCompnr() const;
  int GetPhysicalCompnr() const;
  const char* GetName() const { return _name; }
  int GetId() const { return _id; }
  const SQLSchema* GetSchema() const { return _schema.Get(); }
  // count is 0..4; more is refused ("42I73").
  void SetIndexHints(int count, const char* indexes, SQLIndexHintMode mode);
  const SQLIndexHints* GetIndexHints() const { return _indexHints.indexes.empty() ? nullptr : &_indexHints; }

  void MapColumnIds(int, SQLColumnIdMappingList*) override {}
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override {}
  void ValidateArrayUsage() const override {}
  // The fetch, under a filter with the role condition when the roles
  // restrict the table.
  SQLRSPtr CreateRS() override;
  Bool ReCreateRSNeeded() override { return True; }
  const SQLColumnDescriptor* GetColumnDescriptor(int column) const override;
  int GetNumCols() const override { return _schema->GetNumCols(); }
  void SetHints(std::unique_ptr<SQLHints> hints) override { _hints = std::move(hints); }
  void Log() const override;

  static void SetFetchCreator(SQLVTFetchCreator creator);
  static SQLVTFetchCreator GetFetchCreator();

 private:
  void Init(const char* name);

  char _name[MaxName + 1] = {};
  const SQLParameter* _compnrParameter = nullptr;
  int _compnr = 0;
  SQLSchemaPtr _schema;
  std::unique_ptr<SQLHints> _hints;
  SQLIndexHints _indexHints;
  int _id = 0;
  static int _idCounter;
};

// "42T..."/"42I..." errors of the compiler: the pieces joined.
[[noreturn]] void SQLVTSyntaxError(const char* sqlstate, int position, std::initializer_list<const char*> pieces);
