// What the compiler learns about a statement beside its virtual tree: the
// tables as the statement names them, the columns it returns to the
// caller, and the reference keys of CLEARUNREF targets (the referring
// operand, evaluated after each fetched row to tell whether the reference
// was empty).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/VTree/sql_vtnode.h"

// One part of a reference key: where its value is read after each row.
class SQLRefKeyPart {
 public:
  virtual ~SQLRefKeyPart() = default;
  virtual void AddColumnId(intList*) {}
  virtual void MapColumnIds(SQLColumnIdMappingList*) {}
  virtual const SQLValueStore* GetValueStore() const = 0;
  virtual void SetColumnValueStore(SQLExecTree* tree) = 0;
};

class SQLRefKeyPartColumn : public SQLRefKeyPart {
 public:
  explicit SQLRefKeyPartColumn(int columnId) : _columnId(columnId) {}
  // The column joins the project list (once); the part then addresses its
  // position there.
  void AddColumnId(intList* project) override;
  void MapColumnIds(SQLColumnIdMappingList* mappings) override;
  const SQLValueStore* GetValueStore() const override { return _store; }
  void SetColumnValueStore(SQLExecTree* tree) override { _store = tree->GetValueStoreAddr(_columnId); }
  int GetColumnId() const { return _columnId; }

 private:
  int _columnId;
  const SQLValueStore* _store = nullptr;
};

class SQLRefKeyPartParameter : public SQLRefKeyPart {
 public:
  explicit SQLRefKeyPartParameter(const SQLValueStore* store) : _store(store) {}
  const SQLValueStore* GetValueStore() const override { return _store; }
  void SetColumnValueStore(SQLExecTree*) override {}

 private:
  const SQLValueStore* _store;
};

class SQLRefKeyPartConstant : public SQLRefKeyPart {
 public:
  explicit SQLRefKeyPartConstant(std::unique_ptr<SQLValueStore> store) : _store(std::move(store)) {}
  const SQLValueStore* GetValueStore() const override { return _store.get(); }
  void SetColumnValueStore(SQLExecTree*) override {}

 private:
  std::unique_ptr<SQLValueStore> _store;
};

class SQLRefKey {
 public:
  explicit SQLRefKey(int parts);
  void SetKeyPart(int i, std::unique_ptr<SQLRefKeyPart> part) { _parts[static_cast<size_t>(i)] = std::move(part); }
  const SQLRefKeyPart* GetKeyPart(int i) const { return _parts[static_cast<size_t>(i)].get(); }
  int NrParts() const { return static_cast<int>(_parts.size()); }
  void AddColumnIds(intList* project);
  void MapColumnIds(SQLColumnIdMappingList* mappings);
  void SetColumnValueStores(SQLExecTree* tree);
  // Empty as soon as one part's value is empty (null, 0, blanks).
  void CalcIsEmpty();
  Bool IsEmpty() const { return _isEmpty; }
  unsigned long GetId() const { return _id; }

 private:
  unsigned long _id;
  std::vector<std::unique_ptr<SQLRefKeyPart>> _parts;
  Bool _isEmpty = False;
  static unsigned long _idCounter;
};

// Whether a value counts as empty for a reference: null, 0, or a string of
// blanks only. An array is a fatal error.
Bool SQLRefKeyValueIsEmpty(const SQLValueStore* value);

class SQLTableReference {
 public:
  SQLTableReference(std::unique_ptr<SQLVTTable> leaf, const char* alias, Bool forUpdate, Bool hidden);
  // The tree takes the leaf; the reference keeps pointing at it.
  std::unique_ptr<SQLVTTable> TakeLeaf() { return std::move(_ownedLeaf); }
  Bool OwnsLeaf() const { return _ownedLeaf ? True : False; }
  SQLVTTable* GetLeaf() const { return _leaf; }
  // The alias, else the table name.
  const char* GetLabel() const { return _alias.empty() ? _leaf->GetName() : _alias.c_str(); }
  const char* GetAlias() const { return _alias.empty() ? nullptr : _alias.c_str(); }
  int GetFirstColumnId() const { return _firstColumnId; }
  void SetFirstColumnId(int id) { _firstColumnId = id; }
  Bool IsSelectedForUpdate() const { return _forUpdate; }
  Bool IsHidden() const { return _hidden; }
  void SetUnrefMode(SQLUnrefMode mode, SQLRefKey* key) {
    _unrefMode = mode;
    _refKey = key;
  }
  SQLUnrefMode GetUnrefMode() const { return _unrefMode; }
  SQLRefKey* GetRefKey() const { return _refKey; }

 private:
  std::unique_ptr<SQLVTTable> _ownedLeaf;
  std::string _alias;
  int _firstColumnId = 0;
  SQLVTTable* _leaf;
  Bool _forUpdate;
  Bool _hidden;
  SQLUnrefMode _unrefMode = SQLUnrefNone;
  SQLRefKey* _refKey = nullptr;
};

enum SQLNullSpec : int { SQLNullSpecNotNull = 0, SQLNullSpecNull = 1 };

class SQLResultColumn {
 public:
  // An output position of the tree.
  SQLResultColumn(int column, const char* name, Bool bound, SQLUnrefMode mode, const SQLRefKey* key);
  // The company number of a table.
  SQLResultColumn(SQLVTTable* table, const char* name, Bool bound, SQLUnrefMode mode, const SQLRefKey* key);

  Bool IsOrdinary() const { return _ordinary; }
  const char* GetName() const { return _hasName ? _name.c_str() : nullptr; }
  Bool IsBound() const { return _bound; }
  SQLUnrefMode GetUnrefMode() const { return _unrefMode; }
  int GetColumn() const { return _column; }
  const SQLNullSpec* GetNullSpecAddr() const { return &_nullSpec; }
  SQLNullSpec GetNullSpec() const { return _nullSpec; }

  // Company-number column: its store and "_compnr" descriptor.
  void Prepare();
  const SQLColumnDescriptor* GetColumnDescriptor() const { return _descriptor.get(); }
  const SQLValueStore* GetValueStoreAddr() const { return _store.get(); }
  // Company-number column: the table's logical company number now.
  void Evaluate();
  // CLEARUNREF column: null spec 1 while the reference key has a value.
  void CalcNullSpec();

 private:
  void Init(const char* name, Bool bound, SQLUnrefMode mode, const SQLRefKey* key);
  Bool _ordinary;
  std::string _name;
  bool _hasName = false;
  Bool _bound = False;
  SQLUnrefMode _unrefMode = SQLUnrefNone;
  SQLNullSpec _nullSpec = SQLNullSpecNotNull;
  const SQLRefKey* _refKey = nullptr;
  int _column = 0;
  SQLVTTable* _table = nullptr;
  std::unique_ptr<SQLValueStore> _store;
  std::unique_ptr<SQLColumnDescriptor> _descriptor;
};
