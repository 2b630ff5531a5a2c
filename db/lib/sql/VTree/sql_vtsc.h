// Value expressions, row value constructors and search conditions of the
// virtual tree. Each takes part in the passes of the node it hangs under
// (column-id mapping, descriptor lookup, array usage, types) and creates
// its executable counterpart (SQLRSSC...) for each execution.
//
// Type resolution works on sets of possible types: the owner of an
// expression asks GetPossibleTypes, picks one type and commits the
// expression with Cast, which takes the expression and returns the one that
// takes its place (itself, a wrapper, or its operand).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SC/sql_rssc.h"
#include "db/lib/sql/VTree/sql_vtnode.h"

// Holds the expression and condition part of a statement as trees of uniquely owned nodes, from
// which CreateRS builds executable objects. Passes run down from the owner, and composite nodes
// hand them on to their operands. Operations that may replace a node (Cast and the two prunes)
// take ownership of it and return its successor, so the caller has to store the result. The
// company-number and REFERS TO markers have no executable form and must be pruned out first;
// descriptors have to be looked up before types are resolved.
class SQLRefKey;
class SQLRefKeyPart;
// Declared ahead so that the aliases below can name them. A pointer or list of these may be
// destroyed only where the element class is complete.
class SQLVTSCValueExpr;
class SQLVTSCSearchCond;
class SQLVTSCCompnrSpec;
class SQLVTSCReference;
using SQLVTSCExprPtr = std::unique_ptr<SQLVTSCValueExpr>;
using SQLVTSCExprList = std::vector<SQLVTSCExprPtr>;
using SQLVTSCCondPtr = std::unique_ptr<SQLVTSCSearchCond>;
using SQLVTSCCondList = std::vector<SQLVTSCCondPtr>;
using SQLVTSCCompnrSpecList = std::vector<std::unique_ptr<SQLVTSCCompnrSpec>>;
using SQLVTSCReferenceList = std::vector<std::unique_ptr<SQLVTSCReference>>;

// ---- Value expressions -----------------------------------------------------

class SQLVTSCValueExpr : public SQLVTObject {
 public:
  // The reference-key part of a column reference, parameter or constant;
  // null for any other expression.
  virtual std::unique_ptr<SQLRefKeyPart> CreateRefKeyPart() const;
  // Number of elements: 1 for a scalar, the array size for an array.
  virtual int GetDepth() const { return 1; }
  // A True answer means the node stands for several columns and has to be expanded before types
  // are resolved.
  virtual Bool IsPseudoColumnRef() const { return False; }
  // Asks for a bare column: a column with a bracketed operand keeps the default False, although it
  // holds a column reference.
  virtual Bool IsColumnRef() const { return False; }
  // Literals and parameters answer True and a cast answers for its operand. The dyadic operators
  // keep the default, so 1 + 2 is not a constant here.
  virtual Bool IsConstant() const { return False; }
  // The same constant of the same class (parameters: the same parameter).
  virtual Bool IsSameConstant(const SQLVTSCValueExpr*) const { return False; }
  // The level says which query nesting the mappings belong to, counted from the query this
  // expression stands in; see SQLVTSCExists for how it changes on the way into a subquery.
  virtual void MapColumnIds(int level, SQLColumnIdMappingList* mappings) = 0;
  virtual void LookUpColumnDescriptors(SQLVTNodeScope* scope) = 0;
  // A copy; an expression that cannot be copied (scalar subquery,
  // reinterpret cast, pseudo-column reference) raises "42I71".
  virtual SQLVTSCExprPtr Copy() const = 0;
  // The empty default suits leaves. A node with operands has to override it, or the pass stops
  // there and the operands are not validated.
  virtual void ValidateTypes() {}
  virtual void ValidateArrayUsage() const {}
  // Adds to the caller's set and does not clear it, so the caller should start with an empty set
  // when it wants the types of one expression.
  virtual void GetPossibleTypes(SQLTypeSet* types) = 0;
  // Builds a new object for the caller to own. Null comes from nodes that have to be gone by now:
  // combined columns and casts.
  virtual SQLRSSCExprPtr CreateRS() = 0;
  // Leaves answer False; the casts and the subquery holders pass on the answer of what they
  // contain.
  virtual Bool ReCreateRSNeeded() = 0;
  virtual void Log() const = 0;

  // Commits e to type; returns the expression that takes its place.
  static SQLVTSCExprPtr Cast(SQLVTSCExprPtr e, SQLType type) {
    // The raw pointer is taken before the move, because e is null once its ownership has passed
    // into the argument.
    SQLVTSCValueExpr* node = e.get();
    return node->DoCast(std::move(e), type);
  }

 protected:
  // self owns the very node the method runs on. An override must return it, wrap it or move the
  // needed operand out before self is released, since releasing it destroys this.
  virtual SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) = 0;
};

// (left type, right type, result type)
struct SQLVTSCTypeRule {
  // Operand types are held in order, so a rule for (date, integer) does not by itself cover
  // (integer, date).
  SQLType left;
  SQLType right;
  SQLType result;
};

// Keeps the two operands and the passes over them in one place. A concrete operator adds its
// symbol, its log label, Copy, CreateRS and its two rule tables.
class SQLVTSCDyadicOperator : public SQLVTSCValueExpr {
 public:
  SQLVTSCDyadicOperator(SQLVTSCExprPtr left, SQLVTSCExprPtr right)
      : _left(std::move(left)), _right(std::move(right)) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  void GetPossibleTypes(SQLTypeSet* types) override;
  Bool ReCreateRSNeeded() override;
  void Log() const override;
  virtual const char* GetOperatorSymbol() const = 0;
  const SQLVTSCValueExpr* Left() const { return _left.get(); }
  const SQLVTSCValueExpr* Right() const { return _right.get(); }

 protected:
  // Committing the operator also commits its operands, and each may be replaced by Cast, so the
  // returned pointers have to go back into _left and _right.
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;
  virtual const char* Label() const = 0;
  // Both tables are returned by reference and must therefore outlive the call, as a static table
  // does.
  virtual const std::vector<SQLVTSCTypeRule>& PossibleTable() const = 0;
  virtual const std::vector<SQLVTSCTypeRule>& CastTable() const = 0;
  // Protected and not private, because Copy and CreateRS of the concrete operators need the
  // operands themselves.
  SQLVTSCExprPtr _left;
  SQLVTSCExprPtr _right;
};

// Declares one concrete operator. The inherited constructor takes the left and right operands, so
// the classes differ only in the members they override.
#define SQLVTSC_DYADIC(Class)                                                         \
  class Class : public SQLVTSCDyadicOperator {                                       \
   public:                                                                           \
    using SQLVTSCDyadicOperator::SQLVTSCDyadicOperator;                              \
    const char* GetOperatorSymbol() const override;                                  \
    SQLVTSCExprPtr Copy() const override;                                            \
    SQLRSSCExprPtr CreateRS() override;                                              \
                                                                                     \
   protected:                                                                        \
    const char* Label() const override;                                              \
    const std::vector<SQLVTSCTypeRule>& PossibleTable() const override;              \
    const std::vector<SQLVTSCTypeRule>& CastTable() const override;                  \
  };
// A new operator needs a line here and definitions of the six declared members elsewhere, or the
// program will not link.
SQLVTSC_DYADIC(SQLVTSCAdd)
SQLVTSC_DYADIC(SQLVTSCSubtract)
SQLVTSC_DYADIC(SQLVTSCMultiply)
SQLVTSC_DYADIC(SQLVTSCDivide)
SQLVTSC_DYADIC(SQLVTSCModulo)
SQLVTSC_DYADIC(SQLVTSCConcatenate)
#undef SQLVTSC_DYADIC

class SQLVTSCColumnRef : public SQLVTSCValueExpr {
 public:
  // The descriptor starts out null, so the reference knows its level and id but not yet its type
  // or array size.
  SQLVTSCColumnRef(int level, int columnId) : _level(level), _columnId(columnId) {}
  std::unique_ptr<SQLRefKeyPart> CreateRefKeyPart() const override;
  // Replaces the scalar default of 1, since a column may be an array.
  int GetDepth() const override;
  Bool IsColumnRef() const override { return True; }
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  // The descriptor is not carried over: a copy has to pass through LookUpColumnDescriptors itself,
  // even when the source already has.
  SQLVTSCExprPtr Copy() const override { return std::make_unique<SQLVTSCColumnRef>(_level, _columnId); }
  void GetPossibleTypes(SQLTypeSet* types) override;
  SQLRSSCExprPtr CreateRS() override;
  Bool ReCreateRSNeeded() override { return False; }
  void Log() const override;
  // Hands out the field as it stands, which is null as long as no descriptor has been looked up.
  const SQLColumnDescriptor* GetColumnDescriptor() const { return _descriptor; }
  int GetLevel() const { return _level; }
  int GetColumnId() const { return _columnId; }

 protected:
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;

 private:
  const SQLColumnDescriptor* Descriptor() const;
  // Level and id belong together: the same id at another level is a column of another query.
  int _level;
  int _columnId;
  // Borrowed, not owned; whoever supplies the descriptor has to keep it alive while the reference
  // is in use.
  const SQLColumnDescriptor* _descriptor = nullptr;
};
using SQLVTSCColumnRefPtr = std::unique_ptr<SQLVTSCColumnRef>;

// A combined column: the builders of row value constructors expand it into
// its members before validation; it has no executable form.
class SQLVTSCPseudoColumnRef : public SQLVTSCValueExpr {
 public:
  // The name is cut to 11 characters.
  SQLVTSCPseudoColumnRef(const char* name, int level, std::vector<int> columnIds);
  Bool IsPseudoColumnRef() const override { return True; }
  // The ids held here are not shifted by a mapping. Expansion has to come before ids change,
  // because members made afterwards would carry the old ids.
  void MapColumnIds(int, SQLColumnIdMappingList*) override {}
  void LookUpColumnDescriptors(SQLVTNodeScope*) override {}
  SQLVTSCExprPtr Copy() const override;
  // Offers no type, so an owner that tries to resolve a combined column finds nothing to choose
  // from.
  void GetPossibleTypes(SQLTypeSet*) override {}
  SQLRSSCExprPtr CreateRS() override { return nullptr; }
  Bool ReCreateRSNeeded() override { return False; }
  void Log() const override {}
  const char* GetName() const { return _name; }
  int GetLevel() const { return _level; }
  const std::vector<int>& GetColumnIds() const { return _columnIds; }

 protected:
  // Returning the by-value parameter moves it, so the node goes back to the caller unchanged.
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType) override { return self; }

 private:
  // Eleven characters and a terminator. The zero fill keeps the text terminated: a 15-character
  // name is held as its first 11.
  char _name[12] = {};
  int _level;
  std::vector<int> _columnIds;
};

// Stands for a value supplied from outside the statement text. The node, its copies and its
// executable forms refer to one SQLParameter, so they see the same value.
class SQLVTSCParameterRef : public SQLVTSCValueExpr {
 public:
  // The parameter is borrowed and is used without a null check when the executable form or the key
  // part is made, so it must exist and outlive them.
  explicit SQLVTSCParameterRef(SQLParameter* parameter) : _parameter(parameter) {}
  std::unique_ptr<SQLRefKeyPart> CreateRefKeyPart() const override;
  Bool IsConstant() const override { return True; }
  Bool IsSameConstant(const SQLVTSCValueExpr* other) const override;
  void MapColumnIds(int, SQLColumnIdMappingList*) override {}
  void LookUpColumnDescriptors(SQLVTNodeScope*) override {}
  SQLVTSCExprPtr Copy() const override { return std::make_unique<SQLVTSCParameterRef>(_parameter); }
  // Unlike a string constant, which offers a single fixed type, a parameter's answer depends on
  // the parameter behind it.
  void GetPossibleTypes(SQLTypeSet* types) override;
  SQLRSSCExprPtr CreateRS() override { return std::make_unique<SQLRSSCParameterRef>(_parameter); }
  Bool ReCreateRSNeeded() override { return False; }
  void Log() const override;
  SQLParameter* GetParameter() const { return _parameter; }

 protected:
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;

 private:
  SQLParameter* _parameter;
};

class SQLVTSCStringConst : public SQLVTSCValueExpr {
 public:
  // The conversion is not kept in a field, so it has to be applied while the constant is built;
  // _text holds the final form.
  enum CaseConversion : int { NoConversion = 0, ToLower = 1 };
  // The length is passed separately, so the bytes need no terminator.
  SQLVTSCStringConst(const unsigned char* bytes, int32_t length, CaseConversion conversion);
  std::unique_ptr<SQLRefKeyPart> CreateRefKeyPart() const override;
  Bool IsConstant() const override { return True; }
  Bool IsSameConstant(const SQLVTSCValueExpr* other) const override;
  void MapColumnIds(int, SQLColumnIdMappingList*) override {}
  void LookUpColumnDescriptors(SQLVTNodeScope*) override {}
  // The stored text is already converted, so a copy must take it over as it is, without asking for
  // another conversion.
  SQLVTSCExprPtr Copy() const override;
  void GetPossibleTypes(SQLTypeSet* types) override { types->Insert(SQL_STRING); }
  SQLRSSCExprPtr CreateRS() override;
  Bool ReCreateRSNeeded() override { return False; }
  void Log() const override;
  const std::string& GetText() const { return _text; }

 protected:
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;

 private:
  // Owned by the node, so the buffer passed to the constructor may go away afterwards.
  std::string _text;
};

// The integer, real and date constants.
template <typename T, SQLType Own>
class SQLVTSCNumberConst : public SQLVTSCValueExpr {
 public:
  explicit SQLVTSCNumberConst(T value) : _value(value) {}
  std::unique_ptr<SQLRefKeyPart> CreateRefKeyPart() const override;
  Bool IsConstant() const override { return True; }
  Bool IsSameConstant(const SQLVTSCValueExpr* other) const override {
    // The cast succeeds only for the same instantiation, so integer 5 and date 5 differ although
    // both hold an int32_t. A null argument gives a null o and thus False.
    auto* o = dynamic_cast<const SQLVTSCNumberConst*>(other);
    return (o && o->_value == _value) ? True : False;
  }
  void MapColumnIds(int, SQLColumnIdMappingList*) override {}
  void LookUpColumnDescriptors(SQLVTNodeScope*) override {}
  // A number constant has no other state than its value, so the copy is complete at once.
  SQLVTSCExprPtr Copy() const override { return std::make_unique<SQLVTSCNumberConst>(_value); }
  // Declared without a general body, because the answer differs between integer, real and date;
  // each instantiation in use needs its own specialization.
  void GetPossibleTypes(SQLTypeSet* types) override;
  SQLRSSCExprPtr CreateRS() override;
  Bool ReCreateRSNeeded() override { return False; }
  void Log() const override;
  T GetValue() const { return _value; }

 protected:
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;

 private:
  // For a date this is the plain int32_t form; the Own template argument alone tells it from an
  // integer.
  T _value;
};
using SQLVTSCIntegerConst = SQLVTSCNumberConst<int32_t, SQL_INTEGER>;
using SQLVTSCRealConst = SQLVTSCNumberConst<double, SQL_REAL>;
using SQLVTSCDateConst = SQLVTSCNumberConst<int32_t, SQL_DATE>;
// Defined in sql_vtsc_expr.cpp for each of the three.
#define SQLVTSC_NUMBER_CONST_DECLS(Class)                                \
  template <>                                                            \
  void Class::GetPossibleTypes(SQLTypeSet* types);                       \
  template <>                                                            \
  SQLRSSCExprPtr Class::CreateRS();                                      \
  template <>                                                            \
  void Class::Log() const;                                               \
  template <>                                                            \
  std::unique_ptr<SQLRefKeyPart> Class::CreateRefKeyPart() const;        \
  template <>                                                            \
  SQLVTSCExprPtr Class::DoCast(SQLVTSCExprPtr self, SQLType type);
// The specializations must be declared before anything makes the compiler instantiate these
// members, otherwise the program is ill-formed.
SQLVTSC_NUMBER_CONST_DECLS(SQLVTSCIntegerConst)
SQLVTSC_NUMBER_CONST_DECLS(SQLVTSCRealConst)
SQLVTSC_NUMBER_CONST_DECLS(SQLVTSCDateConst)
#undef SQLVTSC_NUMBER_CONST_DECLS

class SQLVTSCSubstr : public SQLVTSCValueExpr {
 public:
  // length may be null.
  SQLVTSCSubstr(SQLVTSCExprPtr string, SQLVTSCExprPtr start, SQLVTSCExprPtr length)
      : _string(std::move(string)), _start(std::move(start)), _length(std::move(length)) {}
  // Has to reach all operands that are present, since a column may stand in the start or the
  // length as well as in the string.
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  // Fails with the error of an operand that cannot be copied, for example when the start is a
  // scalar subquery.
  SQLVTSCExprPtr Copy() const override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  // The result is a string whatever the types of start and length are, so the owner has one type
  // to pick.
  void GetPossibleTypes(SQLTypeSet* types) override { types->Insert(SQL_STRING); }
  SQLRSSCExprPtr CreateRS() override;
  Bool ReCreateRSNeeded() override;
  void Log() const override;

 protected:
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;

 private:
  SQLVTSCExprPtr _string;
  SQLVTSCExprPtr _start;
  // Null when no length is given, so each pass over the operands has to test it before use.
  SQLVTSCExprPtr _length;
};

// A column followed by one bracketed operand: the column is a column
// reference throughout (committing it leaves it in place).
class SQLVTSCColumnOperand : public SQLVTSCValueExpr {
 public:
  // Taking a column reference pointer, not a general expression, lets the compiler enforce what
  // Column() relies on.
  SQLVTSCColumnOperand(SQLVTSCColumnRefPtr column, SQLVTSCExprPtr operand)
      : _column(std::move(column)), _operand(std::move(operand)) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  Bool ReCreateRSNeeded() override;
  void Log() const override;

 protected:
  // The labels of the subclasses already include the opening parenthesis, as in "Indexing(".
  virtual const char* Label() const = 0;
  // The unchecked cast holds because the constructor accepts only a column reference. Code that
  // replaces _column with another kind of node would break it.
  const SQLVTSCColumnRef* Column() const { return static_cast<const SQLVTSCColumnRef*>(_column.get()); }
  // Copy() of the column returns a general expression pointer, which the constructor does not
  // accept, so the reference is rebuilt from its level and id. It starts without a descriptor.
  SQLVTSCColumnRefPtr CopyColumn() const {
    return std::make_unique<SQLVTSCColumnRef>(Column()->GetLevel(), Column()->GetColumnId());
  }
  // Held as a general expression so that it can be passed to Cast, which takes and returns that
  // pointer type.
  SQLVTSCExprPtr _column;
  SQLVTSCExprPtr _operand;
};

// array[index]
class SQLVTSCIndexing : public SQLVTSCColumnOperand {
 public:
  using SQLVTSCColumnOperand::SQLVTSCColumnOperand;
  SQLVTSCExprPtr Copy() const override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  // An element has the types its column offers; the index has no say in them.
  void GetPossibleTypes(SQLTypeSet* types) override { _column->GetPossibleTypes(types); }
  SQLRSSCExprPtr CreateRS() override;

 protected:
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;
  const char* Label() const override { return "Indexing("; }
};

// column[operand]: a substring from operand on a scalar column, an element
// on an array column.
class SQLVTSCSubstrOrIndexing : public SQLVTSCColumnOperand {
 public:
  using SQLVTSCColumnOperand::SQLVTSCColumnOperand;
  SQLVTSCExprPtr Copy() const override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  // Which of the two meanings applies depends on whether the column is an array, so the column's
  // descriptor must have been looked up before this is asked.
  void GetPossibleTypes(SQLTypeSet* types) override;
  // Has to make the same choice between substring and element as the type passes did, or the
  // executable form would not fit the committed type.
  SQLRSSCExprPtr CreateRS() override;

 protected:
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;
  const char* Label() const override { return "SubstrOrIndexing("; }
};

// An explicit type conversion that lives until types are resolved. It then gives way to its
// operand, so nothing of it remains at execution.
class SQLVTSCCast : public SQLVTSCValueExpr {
 public:
  SQLVTSCCast(SQLVTSCExprPtr operand, SQLType target) : _operand(std::move(operand)), _target(target) {}
  Bool IsConstant() const override { return _operand->IsConstant(); }
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override { _operand->MapColumnIds(level, mappings); }
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override { _operand->LookUpColumnDescriptors(scope); }
  // Copies the operand as well, so an operand that cannot be copied makes the whole copy fail.
  SQLVTSCExprPtr Copy() const override { return std::make_unique<SQLVTSCCast>(_operand->Copy(), _target); }
  void ValidateTypes() override { _operand->ValidateTypes(); }
  void GetPossibleTypes(SQLTypeSet* types) override;
  // Dissolved by type resolution before this point.
  SQLRSSCExprPtr CreateRS() override { return nullptr; }
  Bool ReCreateRSNeeded() override { return _operand->ReCreateRSNeeded(); }
  void Log() const override;

 protected:
  // Here the node is replaced. A parent that dropped the pointer returned by Cast and kept the old
  // node would later get null from CreateRS.
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;

 private:
  SQLVTSCExprPtr _operand;
  SQLType _target;
};

// A value computed in one type and read as another (a date sum computed as
// a real); made by type resolution only.
class SQLVTSCReinterpretCast : public SQLVTSCValueExpr {
 public:
  // In contrast to SQLVTSCCast this node stays in the tree after type resolution and has an
  // executable form of its own.
  SQLVTSCReinterpretCast(SQLVTSCExprPtr operand, SQLType target) : _operand(std::move(operand)), _target(target) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override { _operand->MapColumnIds(level, mappings); }
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override { _operand->LookUpColumnDescriptors(scope); }
  SQLVTSCExprPtr Copy() const override;
  void ValidateTypes() override { _operand->ValidateTypes(); }
  // Offers the target type only; the type in which the operand is computed stays hidden from the
  // owner.
  void GetPossibleTypes(SQLTypeSet* types) override { types->Insert(_target); }
  SQLRSSCExprPtr CreateRS() override;
  Bool ReCreateRSNeeded() override { return _operand->ReCreateRSNeeded(); }
  void Log() const override;
  SQLType GetTarget() const { return _target; }
  // Borrowed access; the node keeps ownership of the operand.
  const SQLVTSCValueExpr* GetOperand() const { return _operand.get(); }

 protected:
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;

 private:
  SQLVTSCExprPtr _operand;
  SQLType _target;
};

// Lets a whole query tree stand where a single value is expected, by translating the expression
// passes into the passes of the node below.
class SQLVTSCScalarSubquery : public SQLVTSCValueExpr {
 public:
  explicit SQLVTSCScalarSubquery(SQLVTNodePtr subquery) : _subquery(std::move(subquery)) {}
  // Not fixed at 1, because the selected value can itself be an array.
  int GetDepth() const override;
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  // Since this raises an error, an expression or row value constructor that contains a scalar
  // subquery cannot be copied either.
  SQLVTSCExprPtr Copy() const override;
  void ValidateTypes() override { _subquery->ValidateTypes(); }
  void ValidateArrayUsage() const override { _subquery->ValidateArrayUsage(); }
  void GetPossibleTypes(SQLTypeSet* types) override;
  SQLRSSCExprPtr CreateRS() override;
  // The answer comes from the subquery alone, as the node itself holds nothing else.
  Bool ReCreateRSNeeded() override { return _subquery->ReCreateRSNeeded(); }
  void Log() const override;

 protected:
  SQLVTSCExprPtr DoCast(SQLVTSCExprPtr self, SQLType type) override;

 private:
  SQLVTNodePtr _subquery;
};

// ---- Row value constructors -------------------------------------------------

enum SQLVTSCRowValueConstrType : int { SQLVTSCGenericRVC = 0, SQLVTSCPseudoColRVC = 1 };

// An ordered list of owned expressions, used for the sides of a comparison, the bounds of BETWEEN
// and the set of IN. Replacing an element goes by TakeElement, Cast and SetElement, so the place
// keeps its index.
class SQLVTSCRowValueConstr : public SQLVTObject {
 public:
  virtual SQLVTSCRowValueConstrType GetType() const = 0;
  // A copy of every element; raises "42I71" for an element that cannot be
  // copied, never leaving an empty element.
  virtual std::unique_ptr<SQLVTSCRowValueConstr> Copy() const = 0;

  // Counts places, including those emptied by TakeElement.
  int NrElements() const { return static_cast<int>(_elements.size()); }
  // Neither the index nor the place is checked: i must lie from 0 to NrElements() - 1, and the
  // result is null for an element that was taken out.
  SQLVTSCValueExpr* GetElement(int i) const { return _elements[static_cast<size_t>(i)].get(); }
  // Takes element i out (its place stays, empty, until Compact).
  SQLVTSCExprPtr TakeElement(int i) { return std::move(_elements[static_cast<size_t>(i)]); }
  // Destroys the element that stood there, so one that is still needed has to be taken out first.
  // The place must exist already; Append makes new ones.
  void SetElement(int i, SQLVTSCExprPtr e) { _elements[static_cast<size_t>(i)] = std::move(e); }
  void Append(SQLVTSCExprPtr e) { _elements.push_back(std::move(e)); }
  // Drops the elements from n on.
  void Truncate(int n);
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings);
  void LookUpColumnDescriptors(SQLVTNodeScope* scope);
  // Calls for elements that are all in place and resolved, since a combined column or a cast
  // yields no executable expression.
  SQLRSSCExprList CreateRSValueExprList();
  // A key with one part per element (empty for elements without one).
  std::unique_ptr<SQLRefKey> CreateRefKey() const;
  Bool ReCreateRSNeeded();
  void Log() const;

 protected:
  SQLVTSCExprList _elements;
};
using SQLVTSCRowValueConstrPtr = std::unique_ptr<SQLVTSCRowValueConstr>;

class SQLVTSCGenericRowValueConstr : public SQLVTSCRowValueConstr {
 public:
  SQLVTSCGenericRowValueConstr() = default;
  // Wraps a single value, so that x = 5 is a comparison of two constructors with one element each.
  explicit SQLVTSCGenericRowValueConstr(SQLVTSCExprPtr e) { Append(std::move(e)); }
  SQLVTSCRowValueConstrType GetType() const override { return SQLVTSCGenericRVC; }
  SQLVTSCRowValueConstrPtr Copy() const override;
};

class SQLVTSCPseudoColRowValueConstr : public SQLVTSCRowValueConstr {
 public:
  // Takes the name alone; the member columns are appended afterwards.
  explicit SQLVTSCPseudoColRowValueConstr(const char* name);
  SQLVTSCRowValueConstrType GetType() const override { return SQLVTSCPseudoColRVC; }
  SQLVTSCRowValueConstrPtr Copy() const override;
  const char* GetName() const { return _name; }

 private:
  // Has the same size as the name in SQLVTSCPseudoColumnRef, so a name cut there fits here whole.
  char _name[12] = {};
};

// ---- Search conditions --------------------------------------------------------

class SQLVTSCSearchCond : public SQLVTObject {
 public:
  // All the passes are pure virtual here, so a new kind of condition has to decide on each one,
  // even if it does nothing.
  virtual void MapColumnIds(int level, SQLColumnIdMappingList* mappings) = 0;
  virtual void LookUpColumnDescriptors(SQLVTNodeScope* scope) = 0;
  virtual void ValidateTypes() = 0;
  virtual void ValidateArrayUsage() const = 0;
  // Null for the markers (company number, REFERS TO).
  virtual SQLRSSCCondPtr CreateRS() = 0;
  virtual Bool ReCreateRSNeeded() = 0;
  virtual void Log() const = 0;

  // The company-number predicates of c move to list; returns what takes
  // the place of c (null when nothing is left).
  static SQLVTSCCondPtr PruneCompnrSpec(SQLVTSCCondPtr c, SQLVTSCCompnrSpecList* list) {
    // As in Cast, the pointer is read before c is moved from. The caller must test the result: a
    // condition that is nothing but a company-number predicate leaves null.
    SQLVTSCSearchCond* node = c.get();
    return node->DoPruneCompnrSpec(std::move(c), list);
  }
  static SQLVTSCCondPtr PruneReferences(SQLVTSCCondPtr c, SQLVTSCReferenceList* list) {
    // Works like PruneCompnrSpec, but for the REFERS TO markers.
    SQLVTSCSearchCond* node = c.get();
    return node->DoPruneReferences(std::move(c), list);
  }
  // Appends c to list, or an AND's (an OR's) operands in its place.
  static void CollapseAnd(SQLVTSCCondPtr c, SQLVTSCCondList* list) {
    // Ownership always ends up in list, so nothing is returned. Collapsing a AND b adds its
    // operands, while an OR is added as one entry.
    SQLVTSCSearchCond* node = c.get();
    node->DoCollapseAnd(std::move(c), list);
  }
  static void CollapseOr(SQLVTSCCondPtr c, SQLVTSCCondList* list) {
    // The mirror image: an AND below an OR stays a single entry, which keeps a OR (b AND c) at two
    // operands.
    SQLVTSCSearchCond* node = c.get();
    node->DoCollapseOr(std::move(c), list);
  }

 protected:
  // By default a condition holds no marker and keeps its place. Conditions that contain other
  // conditions have to override this, or markers below them are not found.
  virtual SQLVTSCCondPtr DoPruneCompnrSpec(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList*) { return self; }
  virtual SQLVTSCCondPtr DoPruneReferences(SQLVTSCCondPtr self, SQLVTSCReferenceList*) { return self; }
  // The default adds the condition itself as one entry; AND alone overrides it.
  virtual void DoCollapseAnd(SQLVTSCCondPtr self, SQLVTSCCondList* list) { list->push_back(std::move(self)); }
  virtual void DoCollapseOr(SQLVTSCCondPtr self, SQLVTSCCondList* list) { list->push_back(std::move(self)); }
};

// Holds any number of operands, so that a chain of ANDs or ORs forms one flat node, not a deep
// tree of pairs.
class SQLVTSCBoolean : public SQLVTSCSearchCond {
 public:
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  Bool ReCreateRSNeeded() override;
  void Log() const override;
  const SQLVTSCCondList& GetOperands() const { return _operands; }

 protected:
  // Has a parameter for either marker list, so one walk over the operands can serve both prune
  // passes. An operand that comes back null must not stay in _operands.
  SQLVTSCCondPtr Prune(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* compnrs, SQLVTSCReferenceList* refs,
                       const char* grownState, const char* grownMessage);
  // Relies on pruning having been done, as a marker left among the operands would put a null into
  // the list.
  SQLRSSCCondList CreateRSList();
  virtual const char* Label() const = 0;
  // Entries must not be null, because the passes call into each operand.
  SQLVTSCCondList _operands;
};

class SQLVTSCAnd : public SQLVTSCBoolean {
 public:
  // Joins two conditions while a tree is being built up; the constructor below takes a list that
  // is already complete.
  SQLVTSCAnd(SQLVTSCCondPtr a, SQLVTSCCondPtr b);
  explicit SQLVTSCAnd(SQLVTSCCondList list);
  SQLRSSCCondPtr CreateRS() override;

 protected:
  // Returns null when pruning leaves no operand, so an outer AND can drop this one too.
  SQLVTSCCondPtr DoPruneCompnrSpec(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* list) override;
  SQLVTSCCondPtr DoPruneReferences(SQLVTSCCondPtr self, SQLVTSCReferenceList* list) override;
  // Hands its operands to list in place of itself, which is what flattens an AND inside an AND.
  void DoCollapseAnd(SQLVTSCCondPtr self, SQLVTSCCondList* list) override;
  const char* Label() const override { return "And("; }
};

class SQLVTSCOr : public SQLVTSCBoolean {
 public:
  SQLVTSCOr(SQLVTSCCondPtr a, SQLVTSCCondPtr b);
  explicit SQLVTSCOr(SQLVTSCCondList list);
  SQLRSSCCondPtr CreateRS() override;

 protected:
  // Overridden so that markers below an OR are noticed; the default would return the node without
  // looking inside.
  SQLVTSCCondPtr DoPruneCompnrSpec(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* list) override;
  SQLVTSCCondPtr DoPruneReferences(SQLVTSCCondPtr self, SQLVTSCReferenceList* list) override;
  // DoCollapseAnd keeps its default, so an OR inside an AND stays a unit.
  void DoCollapseOr(SQLVTSCCondPtr self, SQLVTSCCondList* list) override;
  const char* Label() const override { return "Or("; }
};

// Keeps the default collapse methods, so NOT (a AND b) stays one entry; handing out its operands
// would lose the negation.
class SQLVTSCNot : public SQLVTSCSearchCond {
 public:
  explicit SQLVTSCNot(SQLVTSCCondPtr c) : _operand(std::move(c)) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override { _operand->MapColumnIds(level, mappings); }
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override { _operand->LookUpColumnDescriptors(scope); }
  void ValidateTypes() override { _operand->ValidateTypes(); }
  void ValidateArrayUsage() const override { _operand->ValidateArrayUsage(); }
  SQLRSSCCondPtr CreateRS() override;
  Bool ReCreateRSNeeded() override { return _operand->ReCreateRSNeeded(); }
  void Log() const override;
  const SQLVTSCSearchCond* GetOperand() const { return _operand.get(); }

 protected:
  // Needs its own version because pruning may replace or remove the operand, and the other methods
  // call _operand without a null check.
  SQLVTSCCondPtr DoPruneCompnrSpec(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* list) override;
  SQLVTSCCondPtr DoPruneReferences(SQLVTSCCondPtr self, SQLVTSCReferenceList* list) override;

 private:
  SQLVTSCCondPtr _operand;
};

// The comparison type of two possible-type sets; False when none or
// ambiguous.
Bool SQLVTSCResolveTypes(const SQLTypeSet& left, const SQLTypeSet& right, SQLType* type);

// Both sides are row value constructors, so (a, b) = (1, 2) is one comparison with two elements on
// each side.
class SQLVTSCComparison : public SQLVTSCSearchCond {
 public:
  SQLVTSCComparison(SQLVTSCRowValueConstrPtr left, SQLRSSCCompOperator op, SQLVTSCRowValueConstrPtr right)
      : _left(std::move(left)), _right(std::move(right)), _op(op) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  // The elements may be replaced while types are committed, so pointers obtained through Left() or
  // Right() should not be kept across this call.
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  SQLRSSCCondPtr CreateRS() override;
  Bool ReCreateRSNeeded() override;
  void Log() const override;
  SQLRSSCCompOperator GetOperator() const { return _op; }
  const SQLVTSCRowValueConstr* Left() const { return _left.get(); }
  const SQLVTSCRowValueConstr* Right() const { return _right.get(); }
  // Static, so a symbol can be had without a comparison object.
  static const char* GetCompOperatorSymbol(SQLRSSCCompOperator op);

 private:
  SQLVTSCRowValueConstrPtr _left;
  SQLVTSCRowValueConstrPtr _right;
  SQLRSSCCompOperator _op;
};

// Keeps the tested value as one operand, where a rewrite into two comparisons would need it twice
// and fail for values that cannot be copied.
class SQLVTSCBetween : public SQLVTSCSearchCond {
 public:
  SQLVTSCBetween(SQLVTSCRowValueConstrPtr value, SQLVTSCRowValueConstrPtr low, SQLVTSCRowValueConstrPtr high);
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  SQLRSSCCondPtr CreateRS() override;
  Bool ReCreateRSNeeded() override;
  void Log() const override;

 private:
  // An array lets each pass loop over the three constructors; the order of the places carries
  // their meaning and must be kept.
  SQLVTSCRowValueConstrPtr _rvc[3];  // tested, lower, upper
};

// Tests one expression against a list: for x IN (1, 2, 3), _value is x and _set has three
// elements.
class SQLVTSCInSet : public SQLVTSCSearchCond {
 public:
  SQLVTSCInSet(SQLVTSCExprPtr value, SQLVTSCRowValueConstrPtr set) : _value(std::move(value)), _set(std::move(set)) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  SQLRSSCCondPtr CreateRS() override;
  Bool ReCreateRSNeeded() override;
  void Log() const override;

 private:
  SQLVTSCExprPtr _value;
  SQLVTSCRowValueConstrPtr _set;
};

// Both the string and the pattern are full expressions, so the pattern may be a parameter or a
// column and not just a literal.
class SQLVTSCLike : public SQLVTSCSearchCond {
 public:
  SQLVTSCLike(SQLVTSCExprPtr string, SQLVTSCExprPtr pattern) : _string(std::move(string)), _pattern(std::move(pattern)) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  SQLRSSCCondPtr CreateRS() override;
  Bool ReCreateRSNeeded() override;
  void Log() const override;

 private:
  SQLVTSCExprPtr _string;
  SQLVTSCExprPtr _pattern;
};

// Asks only whether the subquery yields a row, so there is no value to compare and no type to
// resolve on this side.
class SQLVTSCExists : public SQLVTSCSearchCond {
 public:
  explicit SQLVTSCExists(SQLVTNodePtr subquery) : _subquery(std::move(subquery)) {}
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override {
    // Seen from inside the subquery, the surrounding query lies one level further out, so mappings
    // for level 0 here arrive as level -1. Without the step, columns of the wrong query would be
    // shifted.
    _subquery->MapColumnIds(level - 1, mappings);
  }
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override { _subquery->ValidateTypes(); }
  void ValidateArrayUsage() const override { _subquery->ValidateArrayUsage(); }
  // Each call builds a fresh executable subquery, which the new condition then holds.
  SQLRSSCCondPtr CreateRS() override { return std::make_unique<SQLRSSCExists>(_subquery->CreateRS()); }
  Bool ReCreateRSNeeded() override { return _subquery->ReCreateRSNeeded(); }
  void Log() const override;

 private:
  SQLVTNodePtr _subquery;
};

// Combines the two cases above: the value is an expression of the surrounding query, while the
// values to match come from a query tree of its own.
class SQLVTSCInSubquery : public SQLVTSCSearchCond {
 public:
  SQLVTSCInSubquery(SQLVTSCExprPtr value, SQLVTNodePtr subquery)
      : _value(std::move(value)), _subquery(std::move(subquery)) {}
  // The value belongs to the surrounding query and the subquery to the next level in, so the two
  // need different levels.
  void MapColumnIds(int level, SQLColumnIdMappingList* mappings) override;
  void LookUpColumnDescriptors(SQLVTNodeScope* scope) override;
  void ValidateTypes() override;
  void ValidateArrayUsage() const override;
  SQLRSSCCondPtr CreateRS() override;
  Bool ReCreateRSNeeded() override { return _subquery->ReCreateRSNeeded(); }
  void Log() const override;

 private:
  SQLVTSCExprPtr _value;
  SQLVTNodePtr _subquery;
};

// REFERS TO: asks for an outer join along a reference; pruned out of the
// WHERE condition before validation.
class SQLVTSCReference : public SQLVTSCSearchCond {
 public:
  SQLVTSCReference(int fromTableId, int toTableId, SQLVTSCCondPtr joinCondition, SQLUnrefMode mode)
      : _from(fromTableId), _to(toTableId), _join(std::move(joinCondition)), _mode(mode) {}
  // The marker takes no part in the passes and does not forward them to _join. The join condition
  // has to be taken out and placed in the tree to have its ids mapped and its types resolved.
  void MapColumnIds(int, SQLColumnIdMappingList*) override {}
  void LookUpColumnDescriptors(SQLVTNodeScope*) override {}
  void ValidateTypes() override {}
  void ValidateArrayUsage() const override {}
  SQLRSSCCondPtr CreateRS() override { return nullptr; }
  Bool ReCreateRSNeeded() override { return False; }
  void Log() const override;
  // Works once: the move leaves _join null, so a second call returns null.
  SQLVTSCCondPtr ExtractJoinCond() { return std::move(_join); }
  int GetFromTableId() const { return _from; }
  int GetToTableId() const { return _to; }
  SQLUnrefMode GetUnrefMode() const { return _mode; }

 protected:
  // Overrides the default that would leave the marker in the condition; a marker that stayed would
  // give null from CreateRS.
  SQLVTSCCondPtr DoPruneReferences(SQLVTSCCondPtr self, SQLVTSCReferenceList* list) override;

 private:
  int _from;
  int _to;
  SQLVTSCCondPtr _join;
  SQLUnrefMode _mode;
};

// The company whose data a table is read from; pruned out of the WHERE
// condition before validation and applied before every execution.
class SQLVTSCCompnrSpec : public SQLVTSCSearchCond {
 public:
  // The company comes from a parameter, whose value may differ from one execution to the next; the
  // constructor below fixes it at compile time.
  SQLVTSCCompnrSpec(SQLVTTable* table, const SQLParameter* parameter) : _table(table), _parameter(parameter) {}
  SQLVTSCCompnrSpec(SQLVTTable* table, int compnr) : _table(table), _compnr(compnr) {}
  void MapColumnIds(int, SQLColumnIdMappingList*) override {}
  void LookUpColumnDescriptors(SQLVTNodeScope*) override {}
  void ValidateTypes() override {}
  void ValidateArrayUsage() const override {}
  // Nothing is tested per row: the company selects the data to read, so there is no condition to
  // execute.
  SQLRSSCCondPtr CreateRS() override { return nullptr; }
  Bool ReCreateRSNeeded() override { return False; }
  void Log() const override;
  int GetTableId() const { return _table->GetId(); }
  void SetCompnr();
  // Reads the parameter at the time of the call. A spec built with the number 120 always gives
  // 120, while one built on a parameter gives 300 as soon as the parameter holds 300.
  int GetCompnrValue() const { return _parameter ? _parameter->GetInteger() : _compnr; }

 protected:
  SQLVTSCCondPtr DoPruneCompnrSpec(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* list) override;

 private:
  // Borrowed from the tree, so the spec must not be used after the table node is gone.
  SQLVTTable* _table;
  // Null selects the fixed number in _compnr; if it is set, _compnr is ignored.
  const SQLParameter* _parameter = nullptr;
  int _compnr = 0;
};
