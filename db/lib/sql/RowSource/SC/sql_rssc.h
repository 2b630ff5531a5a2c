// Row-source search conditions (three-valued AND, OR, NOT, row-value
// comparisons, BETWEEN, IN, LIKE, EXISTS, IN subquery) and value
// expressions (arithmetic, concatenation, substring, indexing, cast,
// constants, column and parameter references, scalar subqueries): their
// preparation against a row's value stores, evaluation, and the answers they
// give the optimiser. A condition or expression owns its operands, lists and
// subqueries; a message that may replace a node takes the node and returns
// the one that takes its place.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"

class SQLRowSourceScopeVisitor;
class SQLRSNetFetchParams;
class SQLTokenString;

// The values are written out, so adding an operator in the middle cannot silently renumber the
// ones after it.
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
  // A new set is empty: its mask is 0 and Contains answers False for whatever is asked.
  SQLTruthValueSet() = default;
  // Works by OR-ing bits, so inserting a value twice changes nothing. It relies on each truth
  // value having a non-zero bit pattern of its own; a value of 0 would leave no trace in the mask.
  void Insert(SQLTruthValue a) { _mask |= a; }
  void Insert(SQLTruthValue a, SQLTruthValue b) { _mask |= a | b; }
  void Insert(SQLTruthValue a, SQLTruthValue b, SQLTruthValue c) { _mask |= a | b | c; }
  // Tests for overlapping bits and turns the resulting number into True or False, so callers do
  // not get the raw bit back.
  Bool Contains(SQLTruthValue a) const { return (_mask & a) ? True : False; }
  // And, Or and Not return a new set by value and leave their operands as they were. That lets
  // SQLRSSCBoolean::Possible take one of the first two as a member pointer and fold a whole list
  // with it.
  SQLTruthValueSet And(const SQLTruthValueSet& other) const;
  SQLTruthValueSet Or(const SQLTruthValueSet& other) const;
  // Under three-valued logic the negation of a set holding true and unknown holds false and
  // unknown, because unknown is its own negation.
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
  // Appends to out instead of returning a list, so one list can gather the references of several
  // expressions. Expressions without columns, such as constants and parameter references, leave it
  // unchanged.
  virtual void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) = 0;
  virtual void GetVariableStores(int level, pconstSQLValueStoreList* out) = 0;
  // Constants and parameter references answer False, since null columns have no influence on their
  // value.
  virtual Bool NullValueOnNullifiedCols(int level, intList* columns) = 0;
  // Works in place and returns nothing, unlike SQLRSSCSearchCond::Optimize, which can put another
  // node in the place of the one it was given.
  virtual void Optimize() = 0;
  // Returns the address of the store in which the value will be found. The parent keeps that
  // pointer and reads through it after every Evaluate, so the store must not move while the
  // prepared tree is in use.
  virtual const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) = 0;
  // Has no return value: the result is read from the store that Prepare handed out, which means
  // Prepare has to come first.
  virtual void Evaluate() = 0;
  // Tells the expression to forget what it kept from earlier evaluations. A node with operands has
  // to pass the call on, or a scalar subquery further down would go on giving its old value.
  virtual void Reset() = 0;
  virtual void Log() = 0;
  // Appends the wire encoding (prefix order) at a scope depth; a column
  // reference outside the encoded part becomes a parameter of params.
  virtual void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) = 0;
  // A copy of the expression and everything it owns (fatal where the
  // optimiser never asks for one).
  virtual SQLRSSCExprPtr Copy();
  // Virtual because nodes are owned and deleted through pointers to this base class; without it
  // the operands and stores of the derived class would not be released.
  virtual ~SQLRSSCValueExpr() = default;

  // Replaces the column references at level whose column id stands at
  // position k of columns by references to the k-th parameter; returns the
  // expression that takes the place of e (a replaced reference's parameter
  // reference, otherwise e itself).
  static SQLRSSCExprPtr CRefs2ParameterRefs(SQLRSSCExprPtr e, int level, intList* columns,
                                            pSQLParameterList* parameters) {
    // The raw pointer is fetched before the move, since moving e empties it while the call still
    // needs the node. The node is dereferenced at once, so e must not be null.
    SQLRSSCValueExpr* node = e.get();
    // Ownership travels with the call. An override that returns a different node lets self go, and
    // this object with it, so it must take what it needs from its members before that happens.
    return node->DoCRefs2ParameterRefs(std::move(e), level, columns, parameters);
  }

 protected:
  // self owns this node; the operands are rewritten in place.
  virtual SQLRSSCExprPtr DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                               pSQLParameterList* parameters) = 0;
};

// Rewrites an owned operand in place (CRefs2ParameterRefs).
inline void SQLRSSCReplaceCRefs(SQLRSSCExprPtr& e, int level, intList* columns, pSQLParameterList* parameters) {
  // The slot is empty during the call and then receives either the same node or its replacement.
  // An empty slot may not be passed in, so a caller has to test an optional operand, such as the
  // length of a substring, beforehand.
  e = SQLRSSCValueExpr::CRefs2ParameterRefs(std::move(e), level, columns, parameters);
}

// Left and right operand with their stores; base of the two-operand classes.
class SQLRSSCDyadic : public SQLRSSCValueExpr {
 public:
  // Takes over both operands; their stores stay unknown until Prepare.
  SQLRSSCDyadic(SQLRSSCExprPtr left, SQLRSSCExprPtr right) : _left(std::move(left)), _right(std::move(right)) {}
  void Cost(double* primary, double* secondary) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  void Optimize() override;
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  void Reset() override;
  void Log() override;
  // Compute is promised two non-null operands, so a null on either side has to be dealt with here,
  // before Compute is called.
  void Evaluate() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;

  SQLRSSCValueExpr* GetLeft() const { return _left.get(); }
  SQLRSSCValueExpr* GetRight() const { return _right.get(); }

 protected:
  SQLRSSCExprPtr DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                       pSQLParameterList* parameters) override;
  // The wire token of the operation.
  virtual int16_t Token() const = 0;
  // Computes the result from two non-null operands.
  virtual void Compute(const SQLValueStore* a, const SQLValueStore* b) = 0;
  // The names end with an opening bracket, as in "Concatenate(", so the operands and the closing
  // bracket are left to the logging code.
  virtual const char* Name() const = 0;
  // The weight of the operation itself. Concatenate and Indexing answer 10 instead of 1, which
  // lets them share Cost with the arithmetic classes rather than override it.
  virtual double ExtraCost() const { return 1; }
  void AcceptOperands(SQLVisitor& visitor);
  // Held by value inside the node. Nodes live behind owning pointers, so moving such a pointer
  // from one tree to another does not change the address of this store.
  SQLValueStore _result;
  SQLRSSCExprPtr _left;
  SQLRSSCExprPtr _right;
  // Borrowed from the operands and null until Prepare has run; the operands own or know the
  // stores, so these pointers are not to be freed here.
  const SQLValueStore* _leftStore = nullptr;
  const SQLValueStore* _rightStore = nullptr;
};

// Declares an arithmetic class that takes its constructor and shared behaviour from SQLRSSCDyadic.
// A further operator needs one more use of the macro plus definitions of its AcceptVisit, Compute,
// Name and Token. The macro is undefined after its last use, so it does not leak into files that
// include this header.
#define SQLRSSC_DYADIC(Class)                                               \
  class Class : public SQLRSSCDyadic {                                     \
   public:                                                                 \
    using SQLRSSCDyadic::SQLRSSCDyadic;                                    \
    void AcceptVisit(SQLVisitor& visitor) override;                        \
                                                                           \
   protected:                                                              \
    void Compute(const SQLValueStore* a, const SQLValueStore* b) override; \
    const char* Name() const override;                                     \
    int16_t Token() const override;                                        \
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

 protected:
  void Compute(const SQLValueStore* a, const SQLValueStore* b) override;
  const char* Name() const override { return "Concatenate("; }
  int16_t Token() const override;
  double ExtraCost() const override { return 10; }
};

// array(index): the index is evaluated first; 1-based.
class SQLRSSCIndexing : public SQLRSSCDyadic {
 public:
  using SQLRSSCDyadic::SQLRSSCDyadic;
  void AcceptVisit(SQLVisitor& visitor) override;
  // Replaces the shared evaluation of the base class, because the index has to be known before an
  // element of the array can be picked.
  void Evaluate() override;

 protected:
  // Empty on purpose: the base class declares Compute pure virtual, so the class could not be
  // instantiated without it, while the work is done in Evaluate.
  void Compute(const SQLValueStore*, const SQLValueStore*) override {}
  const char* Name() const override { return "Indexing("; }
  int16_t Token() const override;
  double ExtraCost() const override { return 10; }
};

// Does not derive from SQLRSSCDyadic because it has up to three operands. Code that walks them has
// to allow for a null in the third slot.
class SQLRSSCSubstr : public SQLRSSCValueExpr {
 public:
  // length may be null (to the end of the string).
  SQLRSSCSubstr(SQLRSSCExprPtr string, SQLRSSCExprPtr start, SQLRSSCExprPtr length)
      : _operands{std::move(string), std::move(start), std::move(length)} {}
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  void Optimize() override;
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  void Evaluate() override;
  void Reset() override;
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;

  // 0 the string, 1 the start, 2 the length (may be null)
  SQLRSSCValueExpr* GetOperand(int i) const { return _operands[i].get(); }

 protected:
  SQLRSSCExprPtr DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                       pSQLParameterList* parameters) override;

 private:
  SQLValueStore _result;
  // Indexed by the same positions as GetOperand: string, start, length. Only the length may be
  // missing.
  SQLRSSCExprPtr _operands[3];
  // Runs parallel to _operands. The empty braces set the three pointers to null, so a missing
  // length starts out without a store.
  const SQLValueStore* _stores[3] = {};
};

class SQLRSSCReinterpretCast : public SQLRSSCValueExpr {
 public:
  // The target type is fixed here; there is no setter, so a different type needs a new node.
  SQLRSSCReinterpretCast(SQLRSSCExprPtr operand, SQLType target) : _operand(std::move(operand)), _target(target) {}
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  // Only the operand is optimised; the cast itself stays where it is, even if the operand already
  // has the target type.
  void Optimize() override { _operand->Optimize(); }
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  void Evaluate() override;
  // The cast keeps no state of its own between rows, but its operand may contain a cached
  // subquery, so the call must be passed on.
  void Reset() override { _operand->Reset(); }
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  // The operand has a single owner, so the copy needs an operand of its own. Copying therefore
  // works only if the operand can be copied too.
  SQLRSSCExprPtr Copy() override;

  SQLRSSCValueExpr* GetOperand() const { return _operand.get(); }
  SQLType GetTarget() const { return _target; }

 protected:
  SQLRSSCExprPtr DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                       pSQLParameterList* parameters) override;

 private:
  SQLRSSCExprPtr _operand;
  // Null until Prepare; it points to a store of the operand and is not owned.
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
  // The value is fixed, so nulls in columns can never turn it into null.
  Bool NullValueOnNullifiedCols(int, intList*) override { return False; }
  void Optimize() override {}
  // The store was already filled by the constructor of the derived class, so the context is not
  // needed and Evaluate and Reset have nothing to do.
  const SQLValueStore* Prepare(SQLRSPrepareContext*) override { return &_result; }
  void Evaluate() override {}
  void Reset() override {}
  void Log() override;
  // Gives access to the constant without a preceding Prepare, which suits code that inspects a
  // tree before it is run.
  const SQLValueStore* GetValue() const { return &_result; }

 protected:
  // There are no column references below a constant, so the node goes back to the caller
  // unchanged.
  SQLRSSCExprPtr DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int, intList*, pSQLParameterList*) override {
    return self;
  }
  virtual const char* Name() const = 0;
  // Belongs to the base class, so derived constructors fill it in their body and not in an
  // initialiser list. The setter they call decides the type of the constant.
  SQLValueStore _result;
};

class SQLRSSCStringConst : public SQLRSSCConstant {
 public:
  // The length is given separately, so the bytes need no terminating zero.
  SQLRSSCStringConst(const char* bytes, uint32_t length) { _result.SetString(bytes, length); }
  void AcceptVisit(SQLVisitor& visitor) override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  // Passes the stored length along instead of measuring the text again, so a zero byte inside the
  // string does not shorten the copy.
  SQLRSSCExprPtr Copy() override { return std::make_unique<SQLRSSCStringConst>(_result.GetString(), _result.GetLength()); }

 protected:
  const char* Name() const override { return "StringConst("; }
};

class SQLRSSCIntegerConst : public SQLRSSCConstant {
 public:
  // Marked explicit so that a plain number is not turned into an expression node by an implicit
  // conversion.
  explicit SQLRSSCIntegerConst(int32_t value) { _result.SetInteger(value); }
  void AcceptVisit(SQLVisitor& visitor) override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  SQLRSSCExprPtr Copy() override { return std::make_unique<SQLRSSCIntegerConst>(_result.GetInteger()); }

 protected:
  const char* Name() const override { return "IntegerConst("; }
};

class SQLRSSCRealConst : public SQLRSSCConstant {
 public:
  explicit SQLRSSCRealConst(double value) { _result.SetReal(value); }
  void AcceptVisit(SQLVisitor& visitor) override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  SQLRSSCExprPtr Copy() override { return std::make_unique<SQLRSSCRealConst>(_result.GetReal()); }

 protected:
  const char* Name() const override { return "RealConst("; }
};

// A date arrives as the same C++ type as an integer constant, int32_t. Only the class, through
// SetDate in place of SetInteger, keeps the two apart, so picking the wrong one compiles without
// complaint.
class SQLRSSCDateConst : public SQLRSSCConstant {
 public:
  explicit SQLRSSCDateConst(int32_t day) { _result.SetDate(day); }
  void AcceptVisit(SQLVisitor& visitor) override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  SQLRSSCExprPtr Copy() override { return std::make_unique<SQLRSSCDateConst>(_result.GetDate()); }

 protected:
  const char* Name() const override { return "DateConst("; }
};

class SQLRSSCColumnRef : public SQLRSSCValueExpr {
 public:
  // Level comes before column id here, although the members are declared the other way round. Both
  // are int, so swapped arguments would go unnoticed by the compiler. The descriptor is copied
  // into the node, and the caller's may go away afterwards.
  SQLRSSCColumnRef(int level, int columnId, const SQLColumnDescriptor& descriptor)
      : _columnId(columnId), _level(level), _descriptor(descriptor) {}
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  void Optimize() override {}
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  // Nothing is computed per row: the store returned by Prepare must itself receive the value of
  // each new row.
  void Evaluate() override {}
  void Reset() override {}
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  // The copy has the same level, id and descriptor but a null _store, so it must be prepared
  // itself even if this node already was.
  SQLRSSCExprPtr Copy() override { return std::make_unique<SQLRSSCColumnRef>(_level, _columnId, _descriptor); }

  int GetColumnId() const { return _columnId; }
  // Changes the id alone and leaves _store as it is, so renumbering belongs before Prepare.
  void SetColumnId(int id) { _columnId = id; }
  int GetLevel() const { return _level; }
  // Points into this node and is valid only as long as the node lives.
  const SQLColumnDescriptor* GetColumnDescriptor() const { return &_descriptor; }
  void AcceptLookupColDescsVisit(SQLRowSourceScopeVisitor& visitor);

 protected:
  // The place where a reference can really be exchanged. With columns 7, 4 and 9, a reference to
  // column 4 at the given level becomes a reference to the second parameter; one to column 5, or
  // at another level, stays itself.
  SQLRSSCExprPtr DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                       pSQLParameterList* parameters) override;

 private:
  int _columnId;
  int _level;
  SQLColumnDescriptor _descriptor;
  const SQLValueStore* _store = nullptr;
};

class SQLRSSCParameterRef : public SQLRSSCValueExpr {
 public:
  // The parameter is not owned, so it has to outlive this node.
  explicit SQLRSSCParameterRef(const SQLParameter* parameter) : _parameter(parameter) {}
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int, SQLRSSCColumnRefType, pSQLRSSCColumnRefList*) override {}
  void GetVariableStores(int, pconstSQLValueStoreList*) override {}
  Bool NullValueOnNullifiedCols(int, intList*) override { return False; }
  void Optimize() override {}
  // The address is the same from the start, but the store has no parameter value until the first
  // Evaluate.
  const SQLValueStore* Prepare(SQLRSPrepareContext*) override { return &_result; }
  // Fetches the parameter afresh on every call, so a new parameter value takes effect without
  // another Prepare. For the same reason Reset has nothing to forget.
  void Evaluate() override { _parameter->CopyIntoVS(&_result); }
  void Reset() override {}
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  // Both nodes refer to the same parameter, while each has its own store; the parameter must
  // outlive the copies as well.
  SQLRSSCExprPtr Copy() override { return std::make_unique<SQLRSSCParameterRef>(_parameter); }
  const SQLParameter* GetParameter() const { return _parameter; }

 protected:
  // Already refers to a parameter, so there is nothing left to replace.
  SQLRSSCExprPtr DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int, intList*, pSQLParameterList*) override {
    return self;
  }

 private:
  const SQLParameter* _parameter;
  SQLValueStore _result;
};

// Runs a whole row source to obtain one value. Like SQLRSSCDyadic and SQLRSSCSubstr it does not
// override Copy, so a tree that contains one of these cannot be copied and ends in the fatal base
// version.
class SQLRSSCScalarSubquery : public SQLRSSCValueExpr {
 public:
  explicit SQLRSSCScalarSubquery(SQLRSPtr subquery);
  ~SQLRSSCScalarSubquery() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool NullValueOnNullifiedCols(int level, intList* columns) override;
  void Optimize() override;
  const SQLValueStore* Prepare(SQLRSPrepareContext* ctx) override;
  void Evaluate() override;
  // Clears only the mark that a value is held. The store contents, _cacheable and _moreThanOneRow
  // stay as they were, so the old result must not be read until the next Evaluate.
  void Reset() override { _evaluated = False; }
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  SQLRowSource* GetSubquery() const { return _subquery.get(); }

 protected:
  SQLRSSCExprPtr DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                       pSQLParameterList* parameters) override;

 private:
  SQLRSPtr _subquery;
  SQLValueStore _result;
  // Not touched by Reset: whether a value may be kept is a separate question from whether one is
  // held at the moment, which _evaluated records.
  Bool _cacheable = False;
  Bool _evaluated = False;
  Bool _moreThanOneRow = False;
};

// ---- Search conditions ------------------------------------------------------

class SQLRSSCSearchCond {
 public:
  // Unlike the expression version it returns no store, because a condition delivers its result
  // directly as the return value of Evaluate.
  virtual void Prepare(SQLRSPrepareContext* ctx) = 0;
  virtual SQLTruthValue Evaluate() = 0;
  virtual void Reset() = 0;
  virtual void Cost(double* primary, double* secondary) = 0;
  virtual void AcceptVisit(SQLVisitor& visitor) = 0;
  virtual void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) = 0;
  virtual void GetVariableStores(int level, pconstSQLValueStoreList* out) = 0;
  // The answer is a set, since columns that are not nullified can still take different values. If
  // true is not in the set, a filter with this condition lets no such row through.
  virtual SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) = 0;
  // Returns nothing because a condition node is never exchanged here; only the value expressions
  // below it can be, and they are rewritten in their slots.
  virtual void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) = 0;
  virtual void Log() = 0;
  virtual void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) = 0;
  // A copy of the condition and everything it owns (fatal where the
  // optimiser never asks for one).
  virtual SQLRSSCCondPtr Copy();
  virtual ~SQLRSSCSearchCond() = default;

  // Optimises a condition (its subqueries, and the order of AND and OR by
  // cost); returns the condition that takes the place of c.
  static SQLRSSCCondPtr Optimize(SQLRSSCCondPtr c) {
    // Fetched before the move for the same reason as in SQLRSSCValueExpr::CRefs2ParameterRefs; c
    // must not be null.
    SQLRSSCSearchCond* node = c.get();
    return node->DoOptimize(std::move(c));
  }
  // Appends the conjuncts of c to list: an AND its conditions (and goes),
  // anything else itself.
  static void CollapseAnd(SQLRSSCCondPtr c, SQLRSSCCondList* list) {
    // Here too c must not be null; SQLRSSCConjuncts is the variant that accepts a null condition.
    SQLRSSCSearchCond* node = c.get();
    // An AND over a and b adds two entries to the list, whereas an OR over a and b adds a single
    // one.
    node->DoCollapseAnd(std::move(c), list);
  }

 protected:
  // self owns this node.
  virtual SQLRSSCCondPtr DoOptimize(SQLRSSCCondPtr self) = 0;
  // The default treats the condition as one indivisible conjunct. OR and NOT keep it, since their
  // parts do not have to hold separately for the whole to be true.
  virtual void DoCollapseAnd(SQLRSSCCondPtr self, SQLRSSCCondList* list) { list->push_back(std::move(self)); }
};

// AND and OR over a list of conditions.
class SQLRSSCBoolean : public SQLRSSCSearchCond {
 public:
  // Takes over the conditions in the order given.
  explicit SQLRSSCBoolean(SQLRSSCCondList list) : _conditions(std::move(list)) {}
  void Prepare(SQLRSPrepareContext* ctx) override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  const SQLRSSCCondList& GetConditions() const { return _conditions; }

 protected:
  // Shared by AND and OR. Sorting the conditions by cost does not alter the outcome, because both
  // operations are commutative in three-valued logic; it only affects how much work is done.
  SQLRSSCCondPtr DoOptimize(SQLRSSCCondPtr self) override;
  virtual const char* Name() const = 0;
  virtual int16_t Token() const = 0;
  void AcceptOperands(SQLVisitor& visitor);
  // The conditions' possible truth values folded with And or Or.
  SQLTruthValueSet Possible(int level, intList* columns,
                            SQLTruthValueSet (SQLTruthValueSet::*combine)(const SQLTruthValueSet&) const);
  // Held by value and owned; GetConditions lends it out read-only, so the list cannot be changed
  // through that accessor.
  SQLRSSCCondList _conditions;
};

class SQLRSSCAnd : public SQLRSSCBoolean {
 public:
  // Nested ANDs are flattened into one list.
  SQLRSSCAnd(SQLRSSCCondPtr a, SQLRSSCCondPtr b);
  // Takes the list as it is; in contrast to the constructor for two conditions, nested ANDs are
  // not flattened here.
  explicit SQLRSSCAnd(SQLRSSCCondList list) : SQLRSSCBoolean(std::move(list)) {}
  // In three-valued logic false outranks unknown and unknown outranks true: true, unknown and
  // false give false, while true and unknown give unknown.
  SQLTruthValue Evaluate() override;
  void AcceptVisit(SQLVisitor& visitor) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  // SQLRSSCOr and SQLRSSCNot have no such override, so an AND with one of them among its
  // conditions cannot be copied.
  SQLRSSCCondPtr Copy() override;

 protected:
  // The conditions have to be moved out before self goes, as they would otherwise be destroyed
  // together with this node.
  void DoCollapseAnd(SQLRSSCCondPtr self, SQLRSSCCondList* list) override;
  const char* Name() const override { return "And("; }
  int16_t Token() const override;
};

class SQLRSSCOr : public SQLRSSCBoolean {
 public:
  SQLRSSCOr(SQLRSSCCondPtr a, SQLRSSCCondPtr b);
  explicit SQLRSSCOr(SQLRSSCCondList list) : SQLRSSCBoolean(std::move(list)) {}
  // The mirror image of AND: true outranks unknown and unknown outranks false, so false and
  // unknown give unknown.
  SQLTruthValue Evaluate() override;
  void AcceptVisit(SQLVisitor& visitor) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;

 protected:
  const char* Name() const override { return "Or("; }
  int16_t Token() const override;
};

class SQLRSSCNot : public SQLRSSCSearchCond {
 public:
  explicit SQLRSSCNot(SQLRSSCCondPtr c) : _condition(std::move(c)) {}
  void Prepare(SQLRSPrepareContext* ctx) override { _condition->Prepare(ctx); }
  // Unknown stays unknown, so a row for which the inner condition is unknown passes neither that
  // condition nor its negation.
  SQLTruthValue Evaluate() override { return TVNot(_condition->Evaluate()); }
  void Reset() override { _condition->Reset(); }
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  // Passed on to the inner condition; the NOT itself stays in place.
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;

  SQLRSSCSearchCond* GetCondition() const { return _condition.get(); }

 protected:
  SQLRSSCCondPtr DoOptimize(SQLRSSCCondPtr self) override;

 private:
  SQLRSSCCondPtr _condition;
};

// Row-value comparison: lists of equal length (one element for scalars).
class SQLRSSCComparison : public SQLRSSCSearchCond {
 public:
  // Element i of left is paired with element i of right, which is why the lists must have the same
  // length.
  SQLRSSCComparison(SQLRSSCExprList left, SQLRSSCCompOperator op, SQLRSSCExprList right);
  // A scalar comparison.
  SQLRSSCComparison(SQLRSSCExprPtr left, SQLRSSCCompOperator op, SQLRSSCExprPtr right);
  void Prepare(SQLRSPrepareContext* ctx) override;
  SQLTruthValue Evaluate() override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  SQLRSSCCondPtr Copy() override;

  const SQLRSSCExprList& GetLeft() const { return _left; }
  const SQLRSSCExprList& GetRight() const { return _right; }
  SQLRSSCCompOperator GetOperator() const { return _op; }

 protected:
  SQLRSSCCondPtr DoOptimize(SQLRSSCCondPtr self) override;

 private:
  SQLRSSCExprList _left;
  SQLRSSCExprList _right;
  SQLRSSCCompOperator _op;
  // Parallel to _left and _right. The pointers are borrowed from the operands, so they are of no
  // use before Prepare or after an operand has been replaced.
  std::vector<const SQLValueStore*> _leftStores;
  std::vector<const SQLValueStore*> _rightStores;
};

class SQLRSSCBetween : public SQLRSSCSearchCond {
 public:
  SQLRSSCBetween(SQLRSSCExprList value, SQLRSSCExprList low, SQLRSSCExprList high);
  void Prepare(SQLRSPrepareContext* ctx) override;
  // In SQL both bounds belong to the range: with low 3 and high 7, the values 3 and 7 qualify. If
  // low is greater than high, no value does.
  SQLTruthValue Evaluate() override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;

  // 0 the values, 1 the low bounds, 2 the high bounds
  const SQLRSSCExprList& GetList(int i) const { return _lists[i]; }

 protected:
  SQLRSSCCondPtr DoOptimize(SQLRSSCCondPtr self) override;

 private:
  // The three lists are read in step, position by position, so they need the same number of
  // elements.
  SQLRSSCExprList _lists[3];
  std::vector<const SQLValueStore*> _stores[3];
  int _count = 0;
};

class SQLRSSCInSet : public SQLRSSCSearchCond {
 public:
  SQLRSSCInSet(SQLRSSCExprPtr value, SQLRSSCExprList set) : _value(std::move(value)), _set(std::move(set)) {}
  void Prepare(SQLRSPrepareContext* ctx) override;
  // SQL semantics apply to nulls: 1 IN (1, NULL) is true, but 3 IN (1, NULL) is unknown and not
  // false, because the null might have been 3.
  SQLTruthValue Evaluate() override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;

  SQLRSSCValueExpr* GetValue() const { return _value.get(); }
  const SQLRSSCExprList& GetSet() const { return _set; }

 protected:
  SQLRSSCCondPtr DoOptimize(SQLRSSCCondPtr self) override;

 private:
  SQLRSSCExprPtr _value;
  // The members are full expressions and not just constants, so they have to be prepared,
  // evaluated and reset like other operands.
  SQLRSSCExprList _set;
  const SQLValueStore* _valueStore = nullptr;
  // Parallel to _set, with borrowed pointers.
  std::vector<const SQLValueStore*> _setStores;
};

// value LIKE pattern, the pattern a regular expression matching the whole
// value; an unchanged pattern is compiled once.
class SQLRSSCLike : public SQLRSSCSearchCond {
 public:
  static constexpr int MaxPattern = 2049;
  SQLRSSCLike(SQLRSSCExprPtr value, SQLRSSCExprPtr pattern) : _value(std::move(value)), _pattern(std::move(pattern)) {}
  void Prepare(SQLRSPrepareContext* ctx) override;
  SQLTruthValue Evaluate() override;
  void Reset() override;
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  // Number of pattern compilations so far.
  int Compilations() const { return _compilations; }

  SQLRSSCValueExpr* GetValue() const { return _value.get(); }
  SQLRSSCValueExpr* GetPattern() const { return _pattern.get(); }

 protected:
  SQLRSSCCondPtr DoOptimize(SQLRSSCCondPtr self) override;

 private:
  static constexpr int CodeSize = 8192;
  SQLRSSCExprPtr _value;
  SQLRSSCExprPtr _pattern;
  const SQLValueStore* _valueStore = nullptr;
  const SQLValueStore* _patternStore = nullptr;
  std::unique_ptr<char[]> _compiledFor;  // the pattern the code was compiled from
  // The value -1 differs from every real length, including 0 for an empty pattern, so the starting
  // state cannot be mistaken for a compiled pattern.
  int32_t _compiledLength = -1;
  // Belongs together with _compiledFor and _compiledLength. The three must change as a unit, or a
  // value would be matched against the code of a different pattern.
  std::unique_ptr<char[]> _code;
  int _compilations = 0;
};

class SQLRSSCExists : public SQLRSSCSearchCond {
 public:
  explicit SQLRSSCExists(SQLRSPtr subquery);
  ~SQLRSSCExists() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  // In SQL the result is true or false but not unknown: a row made up entirely of nulls still
  // counts as a row.
  SQLTruthValue Evaluate() override;
  // Makes the kept answer invalid but leaves _cacheable alone, so a new answer can be kept again
  // afterwards.
  void Reset() override { _cached = False; }
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;

  SQLRowSource* GetSubquery() const { return _subquery.get(); }

 protected:
  SQLRSSCCondPtr DoOptimize(SQLRSSCCondPtr self) override;

 private:
  SQLRSPtr _subquery;
  Bool _cacheable = False;
  Bool _cached = False;
  // Has a meaning only while _cached is True; the initial TV_FALSE is not an answer.
  SQLTruthValue _value = TV_FALSE;
};

class SQLRSSCInSubquery : public SQLRSSCSearchCond {
 public:
  SQLRSSCInSubquery(SQLRSSCExprPtr value, SQLRSPtr subquery);
  ~SQLRSSCInSubquery() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  // By SQL rules an empty subquery gives false even for a null value. If no row matches and a null
  // was among them, the result is unknown.
  SQLTruthValue Evaluate() override;
  // Only the value needs resetting: unlike SQLRSSCExists and SQLRSSCScalarSubquery, this class has
  // no members that keep a subquery result.
  void Reset() override { _value->Reset(); }
  void Cost(double* primary, double* secondary) override;
  void AcceptVisit(SQLVisitor& visitor) override;
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  SQLTruthValueSet PossibleValuesOnNullifiedCols(int level, intList* columns) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void Log() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;

  SQLRSSCValueExpr* GetValue() const { return _value.get(); }
  SQLRowSource* GetSubquery() const { return _subquery.get(); }

 protected:
  SQLRSSCCondPtr DoOptimize(SQLRSSCCondPtr self) override;

 private:
  SQLRSSCExprPtr _value;
  SQLRSPtr _subquery;
  // Both stores are borrowed and null until Prepare; the value and the subquery own what lies
  // behind them or know who does.
  const SQLValueStore* _valueStore = nullptr;
  const SQLValueStore* _columnStore = nullptr;
};

// Helpers of the optimiser. The condition of a list of conjuncts: null for
// none, the single one, or an AND over them in list order.
SQLRSSCCondPtr SQLRSSCMakeAnd(SQLRSSCCondList conjuncts);
// a AND b, where a null side is no condition.
SQLRSSCCondPtr SQLRSSCAndOf(SQLRSSCCondPtr a, SQLRSSCCondPtr b);
// The conjuncts of a condition (none for null); the condition is consumed.
SQLRSSCCondList SQLRSSCConjuncts(SQLRSSCCondPtr condition);
// The column references of a condition at level 0 (none for null).
std::vector<SQLRSSCColumnRef*> SQLRSSCLocalRefs(SQLRSSCSearchCond* condition);
