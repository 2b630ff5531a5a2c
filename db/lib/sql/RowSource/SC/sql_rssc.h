// Row-source search conditions (three-valued AND, OR, NOT, row-value
// comparisons, BETWEEN, IN, LIKE, EXISTS, IN subquery) and value
// expressions (arithmetic, concatenation, substring, indexing, cast,
// constants, column and parameter references, scalar subqueries): their
// preparation against a row's value stores, evaluation, and the answers they
// give the optimiser.
#pragma once

#include <cstdint>

#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"

struct _qp_expr_node;
struct _qp_operand;
class SQLRowSourceScopeVisitor;

enum SQLRSSCCompOperator : int {
  SQLRSSC_EQUAL = 0,
  SQLRSSC_NOT_EQUAL = 1,
  SQLRSSC_LESS_THAN = 2,
  SQLRSSC_GREATER_THAN = 3,
  SQLRSSC_LESS_THAN_OR_EQUAL = 4,
  SQLRSSC_GREATER_THAN_OR_EQUAL = 5,
};

// A set of truth values as a mask of their bits.
class SQLTruthValueSet {
 public:
  SQLTruthValueSet() = default;
  void Insert(SQLTruthValue a) { _mask |= a; }
  void Insert(SQLTruthValue a, SQLTruthValue b) { _mask |= a | b; }
  void Insert(SQLTruthValue a, SQLTruthValue b, SQLTruthValue c) { _mask |= a | b | c; }
  Bool Contains(SQLTruthValue a) const { return (_mask & a) ? True : False; }
  SQLTruthValueSet And(const SQLTruthValueSet& other) const;
  SQLTruthValueSet Or(const SQLTruthValueSet& other) const;
  SQLTruthValueSet Not() const;
  int Mask() const { return _mask; }

 private:
  int _mask = 0;
};

// ---- Value expressions ------------------------------------------------------

class SQLRSSCValueExpr {
 public:
  virtual void Cost(double* primary, double* secondary) = 0;
  virtual void AcceptVisit(SQLVisitor& visitor) = 0;
  virtual void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) = 0;
  virtual void GetVariableStores(int level, pconstSQLValueStoreList* out) = 0;
  virtual Bool NullValueOnNullifiedCols(int level, intList* columns) = 0;
  virtual void Optimize() = 0;
  virtual const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) = 0;
  virtual void Evaluate() = 0;
  virtual void Reset() = 0;
  virtual _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap* map, SQLRSFetchParameters* params,
                                       unsigned long flags) = 0;
  virtual SQLRSSCValueExpr* CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) = 0;
  virtual void Log() = 0;
  virtual SQLRSSCValueExpr* Copy();
  virtual ~SQLRSSCValueExpr() = default;
};

// Left and right operand with their stores; base of the two-operand classes.
class SQLRSSCDyadic : public SQLRSSCValueExpr {
 public:
  SQLRSSCDyadic(SQLRSSCValueExpr* left, SQLRSSCValueExpr* right) : _left(left), _right(right) {}
  ~SQLRSSCDyadic() override;
  void Cost(double* primary, double* secondary) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  void Optimize() override;
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  void Reset() override;
  SQLRSSCValueExpr* CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  void Evaluate() override;

 protected:
  // Computes the result from two non-null operands.
  virtual void Compute(const SQLValueStore* a, const SQLValueStore* b) = 0;
  virtual const char* Name() const = 0;
  virtual double ExtraCost() const { return 1; }
  void AcceptOperands(SQLVisitor& visitor);
  SQLValueStore _result;
  SQLRSSCValueExpr* _left;
  SQLRSSCValueExpr* _right;
  const SQLValueStore* _leftStore = nullptr;
  const SQLValueStore* _rightStore = nullptr;
};

#define SQLRSSC_DYADIC(Class)                                                                                   \
  class Class : public SQLRSSCDyadic {                                                                         \
   public:                                                                                                     \
    using SQLRSSCDyadic::SQLRSSCDyadic;                                                                        \
    void AcceptVisit(SQLVisitor& visitor) override;                                                            \
    _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap* map, SQLRSFetchParameters* params,               \
                                 unsigned long flags) override;                                                \
                                                                                                               \
   protected:                                                                                                  \
    void Compute(const SQLValueStore* a, const SQLValueStore* b) override;                                     \
    const char* Name() const override;                                                                         \
  };

SQLRSSC_DYADIC(SQLRSSCAdd)
SQLRSSC_DYADIC(SQLRSSCSubtract)
SQLRSSC_DYADIC(SQLRSSCMultiply)
SQLRSSC_DYADIC(SQLRSSCDivide)
SQLRSSC_DYADIC(SQLRSSCModulo)
#undef SQLRSSC_DYADIC

class SQLRSSCConcatenate : public SQLRSSCDyadic {
 public:
  using SQLRSSCDyadic::SQLRSSCDyadic;
  void AcceptVisit(SQLVisitor& visitor) override;
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap* map, SQLRSFetchParameters* params,
                               unsigned long flags) override;

 protected:
  void Compute(const SQLValueStore* a, const SQLValueStore* b) override;
  const char* Name() const override { return "Concatenate("; }
  double ExtraCost() const override { return 10; }
};

// array(index): the index is evaluated first; 1-based.
class SQLRSSCIndexing : public SQLRSSCDyadic {
 public:
  using SQLRSSCDyadic::SQLRSSCDyadic;
  void AcceptVisit(SQLVisitor& visitor) override;
  void Evaluate() override;
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap* map, SQLRSFetchParameters* params,
                               unsigned long flags) override;

 protected:
  void Compute(const SQLValueStore*, const SQLValueStore*) override {}
  const char* Name() const override { return "Indexing("; }
  double ExtraCost() const override { return 10; }
};

class SQLRSSCSubstr : public SQLRSSCValueExpr {
 public:
  SQLRSSCSubstr(SQLRSSCValueExpr* string, SQLRSSCValueExpr* start, SQLRSSCValueExpr* length)
      : _operands{string, start, length} {}
  ~SQLRSSCSubstr() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  void Optimize() override;
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  void Evaluate() override;
  void Reset() override;
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap* map, SQLRSFetchParameters* params,
                               unsigned long flags) override;
  SQLRSSCValueExpr* CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;

 private:
  SQLValueStore _result;
  SQLRSSCValueExpr* _operands[3];
  const SQLValueStore* _stores[3] = {};
};

class SQLRSSCReinterpretCast : public SQLRSSCValueExpr {
 public:
  SQLRSSCReinterpretCast(SQLRSSCValueExpr* operand, SQLType target) : _operand(operand), _target(target) {}
  ~SQLRSSCReinterpretCast() override { delete _operand; }
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  void Optimize() override { _operand->Optimize(); }
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  void Evaluate() override;
  void Reset() override { _operand->Reset(); }
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap* map, SQLRSFetchParameters* params,
                               unsigned long flags) override;
  SQLRSSCValueExpr* CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  SQLRSSCValueExpr* Copy() override;

 private:
  SQLRSSCValueExpr* _operand;
  const SQLValueStore* _operandStore = nullptr;
  SQLType _target;
  SQLValueStore _result;
};

// Constants: their own store, set at construction.
class SQLRSSCConstant : public SQLRSSCValueExpr {
 public:
  void Cost(double* primary, double* secondary) override;
  void GetColumnRefs(int, SQLRSSCColumnRefType, pSQLRSSCColumnRefList*) override {}
  void GetVariableStores(int, pconstSQLValueStoreList*) override {}
  Bool NullValueOnNullifiedCols(int, intList*) override { return False; }
  void Optimize() override {}
  const SQLValueStore* Prepare(SQLRSPrepareContext*) override { return &_result; }
  void Evaluate() override {}
  void Reset() override {}
  SQLRSSCValueExpr* CRefs2ParameterRefs(int, intList*, pSQLParameterList*) override { return this; }
  void Log() override;
  const SQLValueStore* GetValue() const { return &_result; }

 protected:
  virtual const char* Name() const = 0;
  SQLValueStore _result;
};

class SQLRSSCStringConst : public SQLRSSCConstant {
 public:
  SQLRSSCStringConst(const char* bytes, uint32_t length) { _result.SetString(bytes, length); }
  void AcceptVisit(SQLVisitor& visitor) override;
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  SQLRSSCValueExpr* Copy() override { return new SQLRSSCStringConst(_result.GetString(), _result.GetLength()); }

 protected:
  const char* Name() const override { return "StringConst("; }
};

class SQLRSSCIntegerConst : public SQLRSSCConstant {
 public:
  explicit SQLRSSCIntegerConst(int32_t value) { _result.SetInteger(value); }
  void AcceptVisit(SQLVisitor& visitor) override;
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  SQLRSSCValueExpr* Copy() override { return new SQLRSSCIntegerConst(_result.GetInteger()); }

 protected:
  const char* Name() const override { return "IntegerConst("; }
};

class SQLRSSCRealConst : public SQLRSSCConstant {
 public:
  explicit SQLRSSCRealConst(double value) { _result.SetReal(value); }
  void AcceptVisit(SQLVisitor& visitor) override;
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  SQLRSSCValueExpr* Copy() override { return new SQLRSSCRealConst(_result.GetReal()); }

 protected:
  const char* Name() const override { return "RealConst("; }
};

class SQLRSSCDateConst : public SQLRSSCConstant {
 public:
  explicit SQLRSSCDateConst(int32_t day) { _result.SetDate(day); }
  void AcceptVisit(SQLVisitor& visitor) override;
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  SQLRSSCValueExpr* Copy() override { return new SQLRSSCDateConst(_result.GetDate()); }

 protected:
  const char* Name() const override { return "DateConst("; }
};

class SQLRSSCColumnRef : public SQLRSSCValueExpr {
 public:
  SQLRSSCColumnRef(int level, int columnId, const SQLColumnDescriptor& descriptor)
      : _columnId(columnId), _level(level), _descriptor(descriptor) {}
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  void Optimize() override {}
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  void Evaluate() override {}
  void Reset() override {}
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  SQLRSSCValueExpr* CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  SQLRSSCValueExpr* Copy() override { return new SQLRSSCColumnRef(_level, _columnId, _descriptor); }

  int GetColumnId() const { return _columnId; }
  void SetColumnId(int id) { _columnId = id; }
  int GetLevel() const { return _level; }
  const SQLColumnDescriptor* GetColumnDescriptor() const { return &_descriptor; }
  void AcceptLookupColDescsVisit(SQLRowSourceScopeVisitor& visitor);

 private:
  int _columnId;
  int _level;
  SQLColumnDescriptor _descriptor;
  const SQLValueStore* _store = nullptr;
};

class SQLRSSCParameterRef : public SQLRSSCValueExpr {
 public:
  explicit SQLRSSCParameterRef(const SQLParameter* parameter) : _parameter(parameter) {}
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int, SQLRSSCColumnRefType, pSQLRSSCColumnRefList*) override {}
  void GetVariableStores(int, pconstSQLValueStoreList*) override {}
  Bool NullValueOnNullifiedCols(int, intList*) override { return False; }
  void Optimize() override {}
  const SQLValueStore* Prepare(SQLRSPrepareContext*) override { return &_result; }
  void Evaluate() override { _parameter->CopyIntoVS(&_result); }
  void Reset() override {}
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  SQLRSSCValueExpr* CRefs2ParameterRefs(int, intList*, pSQLParameterList*) override { return this; }
  void Log() override;
  SQLRSSCValueExpr* Copy() override { return new SQLRSSCParameterRef(_parameter); }
  const SQLParameter* GetParameter() const { return _parameter; }

 private:
  const SQLParameter* _parameter;
  SQLValueStore _result;
};

class SQLRSSCScalarSubquery : public SQLRSSCValueExpr {
 public:
  explicit SQLRSSCScalarSubquery(SQLRowSource* subquery) : _subquery(subquery) {}
  ~SQLRSSCScalarSubquery() override { delete _subquery; }
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  void Optimize() override { _subquery = _subquery->OptimizeRS(); }
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  void Evaluate() override;
  void Reset() override { _evaluated = False; }
  _qp_operand* createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  SQLRSSCValueExpr* CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  SQLRowSource* GetSubquery() const { return _subquery; }

 private:
  SQLRowSource* _subquery;
  SQLValueStore _result;
  Bool _cacheable = False;
  Bool _evaluated = False;
  Bool _moreThanOneRow = False;
};

// ---- Search conditions ------------------------------------------------------

class SQLRSSCSearchCond {
 public:
  virtual void Prepare(SQLRSPrepareContext* ctx) = 0;
  virtual SQLTruthValue Evaluate() = 0;
  virtual void Reset() = 0;
  virtual void Cost(double* primary, double* secondary) = 0;
  virtual void AcceptVisit(SQLVisitor& visitor) = 0;
  virtual void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) = 0;
  virtual void GetVariableStores(int level, pconstSQLValueStoreList* out) = 0;
  virtual SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) = 0;
  virtual SQLRSSCSearchCond* Optimize() = 0;
  virtual void CollapseAnd(pSQLRSSCSearchCondList* list) { list->Append(this); }
  virtual _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap* map, SQLRSFetchParameters* params,
                                          unsigned long flags) = 0;
  virtual void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) = 0;
  virtual void Log() = 0;
  virtual SQLRSSCSearchCond* Copy();
  virtual ~SQLRSSCSearchCond() = default;
};

// AND and OR over a list of conditions.
class SQLRSSCBoolean : public SQLRSSCSearchCond {
 public:
  explicit SQLRSSCBoolean(pSQLRSSCSearchCondList* list) : _conditions(list) {}
  ~SQLRSSCBoolean() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLRSSCSearchCond* Optimize() override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  pSQLRSSCSearchCondList* GetConditions() const { return _conditions; }

 protected:
  virtual const char* Name() const = 0;
  void AcceptOperands(SQLVisitor& visitor);
  // The conditions' possible truth values folded with And or Or.
  SQLTruthValueSet Possible(int level, intList* columns,
                            SQLTruthValueSet (SQLTruthValueSet::*combine)(const SQLTruthValueSet&) const);
  pSQLRSSCSearchCondList* _conditions;
};

class SQLRSSCAnd : public SQLRSSCBoolean {
 public:
  // Nested ANDs are flattened into one list.
  SQLRSSCAnd(SQLRSSCSearchCond* a, SQLRSSCSearchCond* b);
  explicit SQLRSSCAnd(pSQLRSSCSearchCondList* list) : SQLRSSCBoolean(list) {}
  SQLTruthValue Evaluate() override;
  void AcceptVisit(SQLVisitor& visitor) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  void CollapseAnd(pSQLRSSCSearchCondList* list) override;
  _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  SQLRSSCSearchCond* Copy() override;

 protected:
  const char* Name() const override { return "And("; }
};

class SQLRSSCOr : public SQLRSSCBoolean {
 public:
  SQLRSSCOr(SQLRSSCSearchCond* a, SQLRSSCSearchCond* b);
  explicit SQLRSSCOr(pSQLRSSCSearchCondList* list) : SQLRSSCBoolean(list) {}
  SQLTruthValue Evaluate() override;
  void AcceptVisit(SQLVisitor& visitor) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;

 protected:
  const char* Name() const override { return "Or("; }
};

class SQLRSSCNot : public SQLRSSCSearchCond {
 public:
  explicit SQLRSSCNot(SQLRSSCSearchCond* c) : _condition(c) {}
  ~SQLRSSCNot() override { delete _condition; }
  void Prepare(SQLRSPrepareContext* ctx) override { _condition->Prepare(ctx); }
  SQLTruthValue Evaluate() override { return TVNot(_condition->Evaluate()); }
  void Reset() override { _condition->Reset(); }
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  SQLRSSCSearchCond* Optimize() override;
  _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;

 private:
  SQLRSSCSearchCond* _condition;
};

// Row-value comparison: lists of equal length (one element for scalars).
class SQLRSSCComparison : public SQLRSSCSearchCond {
 public:
  SQLRSSCComparison(pSQLRSSCValueExprList* left, SQLRSSCCompOperator op, pSQLRSSCValueExprList* right);
  // A scalar comparison.
  SQLRSSCComparison(SQLRSSCValueExpr* left, SQLRSSCCompOperator op, SQLRSSCValueExpr* right);
  ~SQLRSSCComparison() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  SQLTruthValue Evaluate() override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  SQLRSSCSearchCond* Optimize() override;
  _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  SQLRSSCSearchCond* Copy() override;

 private:
  pSQLRSSCValueExprList* _left;
  pSQLRSSCValueExprList* _right;
  SQLRSSCCompOperator _op;
  const SQLValueStore** _leftStores = nullptr;
  const SQLValueStore** _rightStores = nullptr;
  int _count = 0;
};

class SQLRSSCBetween : public SQLRSSCSearchCond {
 public:
  SQLRSSCBetween(pSQLRSSCValueExprList* value, pSQLRSSCValueExprList* low, pSQLRSSCValueExprList* high);
  ~SQLRSSCBetween() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  SQLTruthValue Evaluate() override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  SQLRSSCSearchCond* Optimize() override;
  _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;

 private:
  pSQLRSSCValueExprList* _lists[3];
  const SQLValueStore** _stores[3] = {};
  int _count = 0;
};

class SQLRSSCInSet : public SQLRSSCSearchCond {
 public:
  SQLRSSCInSet(SQLRSSCValueExpr* value, pSQLRSSCValueExprList* set) : _value(value), _set(set) {}
  ~SQLRSSCInSet() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  SQLTruthValue Evaluate() override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  SQLRSSCSearchCond* Optimize() override;
  _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;

 private:
  SQLRSSCValueExpr* _value;
  pSQLRSSCValueExprList* _set;
  const SQLValueStore* _valueStore = nullptr;
  const SQLValueStore** _setStores = nullptr;
};

// value LIKE pattern, the pattern a regular expression matching the whole
// value; an unchanged pattern is compiled once.
class SQLRSSCLike : public SQLRSSCSearchCond {
 public:
  static constexpr int MaxPattern = 2049;
  SQLRSSCLike(SQLRSSCValueExpr* value, SQLRSSCValueExpr* pattern) : _value(value), _pattern(pattern) {}
  ~SQLRSSCLike() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  SQLTruthValue Evaluate() override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  SQLRSSCSearchCond* Optimize() override;
  _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  // Number of pattern compilations so far.
  int Compilations() const { return _compilations; }

 private:
  SQLRSSCValueExpr* _value;
  SQLRSSCValueExpr* _pattern;
  const SQLValueStore* _valueStore = nullptr;
  const SQLValueStore* _patternStore = nullptr;
  char* _compiledFor = nullptr;  // the pattern the code was compiled from
  int32_t _compiledLength = -1;
  char* _code = nullptr;
  int _compilations = 0;
};

class SQLRSSCExists : public SQLRSSCSearchCond {
 public:
  explicit SQLRSSCExists(SQLRowSource* subquery) : _subquery(subquery) {}
  ~SQLRSSCExists() override { delete _subquery; }
  void Prepare(SQLRSPrepareContext* ctx) override;
  SQLTruthValue Evaluate() override;
  void Reset() override { _cached = False; }
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  SQLRSSCSearchCond* Optimize() override;
  _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;

 private:
  SQLRowSource* _subquery;
  Bool _cacheable = False;
  Bool _cached = False;
  SQLTruthValue _value = TV_FALSE;
};

class SQLRSSCInSubquery : public SQLRSSCSearchCond {
 public:
  SQLRSSCInSubquery(SQLRSSCValueExpr* value, SQLRowSource* subquery) : _value(value), _subquery(subquery) {}
  ~SQLRSSCInSubquery() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  SQLTruthValue Evaluate() override;
  void Reset() override { _value->Reset(); }
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  SQLRSSCSearchCond* Optimize() override;
  _qp_expr_node* createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;

 private:
  SQLRSSCValueExpr* _value;
  SQLRowSource* _subquery;
  const SQLValueStore* _valueStore = nullptr;
  const SQLValueStore* _columnStore = nullptr;
};

// Helpers of the optimiser: one condition of a list of conjuncts (null for
// none, the single one, or an AND; the list is deleted), and the column ids
// of a condition's references of level 0.
SQLRSSCSearchCond* SQLRSSCMakeAnd(pSQLRSSCSearchCondList* list);
// The column references of a condition at level 0 (the list is the caller's).
pSQLRSSCColumnRefList* SQLRSSCLocalRefs(SQLRSSCSearchCond* condition);
