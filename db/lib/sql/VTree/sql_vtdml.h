// The roots of the data-changing statements: DELETE and UPDATE over one
// table leaf. Validation checks that the dictionary allows a set-oriented
// change; each execution refuses the change when the user's roles let him
// read other rows than he may change, and otherwise sends the statement's
// condition ANDed with the role's reading condition in one request.
#pragma once

#include <memory>
#include <vector>

#include "db/lib/sql/VTree/sql_vtsc.h"

// Make the executable delete and update (the network delete and update of
// the statement layer; tests install recorders). They own what they get.
using SQLVTDeleteCreator = std::unique_ptr<SQLExecTree> (*)(const char* table, int physicalCompnr,
                                                            SQLRSSCCondPtr condition);
using SQLVTUpdateCreator = std::unique_ptr<SQLExecTree> (*)(const char* table, int physicalCompnr,
                                                            std::unique_ptr<intList> columns, SQLRSSCExprList values,
                                                            SQLRSSCCondPtr condition);

class SQLVTSetClause : public SQLVTObject {
 public:
  // columnId numbers the column in the table node.
  SQLVTSetClause(int columnId, SQLVTSCExprPtr value) : _columnId(columnId), _value(std::move(value)) {}
  int GetColumnId() const { return _columnId; }
  SQLVTSCValueExpr* GetValue() const { return _value.get(); }
  void CastValue(SQLType type) { _value = SQLVTSCValueExpr::Cast(std::move(_value), type); }
  void Log() const;

 private:
  int _columnId;
  SQLVTSCExprPtr _value;
};
using SQLVTSetClauseList = std::vector<std::unique_ptr<SQLVTSetClause>>;

// What the two roots share: the table, the condition (may be null), the
// company-number parameter the compiler hands over, and the hints.
class SQLVTDataChange : public SQLVTNode {
 public:
  SQLVTDataChange(std::unique_ptr<SQLVTTable> table, const SQLParameter* compnr, SQLVTSCCondPtr condition)
      : _table(std::move(table)), _compnrParameter(compnr), _condition(std::move(condition)) {}
  void SetCompnr(const SQLParameter* parameter) { _compnrParameter = parameter; }
  void SetCompnr(int compnr) {
    _compnrParameter = nullptr;
    _compnr = compnr;
  }
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  void SetHints(std::unique_ptr<SQLHints> hints) override { _hints = std::move(hints); }
  SQLVTTable* GetTable() const { return _table.get(); }

  // Never asked of a data-changing root: fatal.
  void MapColumnIds(int, SQLColumnIdMappingList*) override;
  SQLRSPtr CreateRS() override;
  Bool ReCreateRSNeeded() override;
  const SQLColumnDescriptor* GetColumnDescriptor(int) const override;
  int GetNumCols() const override;

 protected:
  virtual const char* Name() const = 0;
  // The table's dictionary definition; a clear error without one.
  const struct dd_table* Definition() const;
  // QP060 unless the read set equals the changed set; then the statement's
  // condition ANDed with the role condition (either may be absent).
  SQLRSSCCondPtr Condition(Bool (*equalSets)(const char*, int, int)) const;
  void LogCondition() const;
  std::unique_ptr<SQLVTTable> _table;
  const SQLParameter* _compnrParameter;
  int _compnr = 0;
  SQLVTSCCondPtr _condition;
  std::unique_ptr<SQLHints> _hints;
};

class SQLVTDelete : public SQLVTDataChange {
 public:
  using SQLVTDataChange::SQLVTDataChange;
  std::unique_ptr<SQLExecTree> CreateET() override;
  void Log() const override;
  static void SetETCreator(SQLVTDeleteCreator creator);

 protected:
  void DoValidate() override;
  const char* Name() const override { return "SQLVTDelete"; }
};

class SQLVTUpdate : public SQLVTDataChange {
 public:
  SQLVTUpdate(std::unique_ptr<SQLVTTable> table, const SQLParameter* compnr, SQLVTSCCondPtr condition,
              SQLVTSetClauseList clauses)
      : SQLVTDataChange(std::move(table), compnr, std::move(condition)), _clauses(std::move(clauses)) {}
  // Each value committed to its column's type, then the condition.
  void ValidateTypes() override;
  // "42I64" for an array column in a SET clause, then the condition.
  void ValidateArrayUsage() const override;
  std::unique_ptr<SQLExecTree> CreateET() override;
  void Log() const override;
  static void SetETCreator(SQLVTUpdateCreator creator);

 protected:
  void DoValidate() override;
  const char* Name() const override { return "SQLVTUpdate"; }

 private:
  SQLVTSetClauseList _clauses;
};
