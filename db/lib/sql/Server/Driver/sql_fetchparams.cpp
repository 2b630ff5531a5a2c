/*
 * Moves values between the SQL engine and a driver's query, in both directions. Inbound, host
 * parameters and outer references are registered while a query is translated, Prepare resolves the
 * outer references and names the tables, and SetValues then copies the current values into the
 * bind variables, as often as needed. Prepare must come before SetValues, since an outer reference
 * has no value store until then. Outbound, an output column works out its layout, is bound to
 * addresses in the row buffer and decodes from there. The level stack serves translation, mapping
 * column references to the columns of enclosing queries.
 */
#include "db/lib/sql/Server/Driver/sql_fetchparams.h"

#include <cstdio>
#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

// Dates and timestamps share the kind QpLong with integers, so the kind alone does not tell them
// apart; this flag marks their values.
constexpr uint32_t DateFlag = 0x0100;

char* StringBuffer(qp_bindvar* v) { return static_cast<char*>(v->value->value.ptr); }

void SetString(qp_bindvar* v, const char* bytes, uint32_t n) {
  // An empty string reaches the DBMS as one blank.
  if (n == 0) {
    bytes = " ";
    n = 1;
  }
  // The limit leaves out the terminator, for which TypeBindVar allocates one byte more: with a
  // size of 30, a string of 30 bytes fits and its zero goes to index 30, while 31 bytes throw.
  if (n > static_cast<uint32_t>(v->data_size)) {
    char text[128];
    std::snprintf(text, sizeof text, "String value of %u bytes longer than its bind variable of %d", n,
                  v->data_size);
    throw SQLException("22001", 205, SQLString(text));
  }
  std::memcpy(StringBuffer(v), bytes, n);
  StringBuffer(v)[n] = '\0';
}

// The value of a store (an array: its first element) into a typed bind
// variable; `kind` is the variable's kind when not null.
void SetFromStore(qp_bindvar* v, int32_t kind, const SQLValueStore* s) {
  // An array without elements has no first value and is passed as null.
  if (s->GetType() == SQL_ARRAY) s = s->GetDimension() > 0 ? s->GetElement(0) : nullptr;
  if (!s || s->NullFlag() == True) {
    v->value->kind = QpNullValue;
    return;
  }
  // Set on every call, because a null value in an earlier round has overwritten the kind with
  // QpNullValue. That is why the caller keeps the variable's kind separately.
  v->value->kind = kind;
  switch (kind) {
    case QpLong:
      v->value->value.lval = s->GetType() == SQL_TIMESTAMP || s->GetType() == SQL_INTERVAL_SECONDS
                                 ? static_cast<int32_t>(s->GetTimestamp())
                                 : s->GetInteger();
      return;
    case QpString: SetString(v, s->GetString(), static_cast<uint32_t>(s->GetLength())); return;
    case QpDouble:
      // The variable is a real whatever the store holds, so an integer value is converted.
      static_cast<qp_real*>(v->value->value.ptr)->value =
          s->GetType() == SQL_REAL ? s->GetReal() : static_cast<double>(s->GetInteger());
      return;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(s->GetType()));
  }
}

}  // namespace

void SQLRSFetchParameters::TypeBindVar(qp_bindvar* v, SQLType type, uint32_t length,
                                       std::vector<std::unique_ptr<char[]>>* buffers) {
  switch (type) {
    case SQL_INTEGER:
    case SQL_INTERVAL_DAYS:
    case SQL_INTERVAL_SECONDS:
      v->data_type = 3, v->data_size = 4, v->value->kind = QpLong;
      break;
    case SQL_STRING: {
      v->data_type = 9, v->data_size = static_cast<int16_t>(length), v->value->kind = QpString;
      buffers->push_back(std::make_unique<char[]>(length + 1));
      // The variable keeps a raw pointer into the buffer. It stays valid when the vector grows or
      // the buffer moves to another vector, since only the owning pointer is moved.
      v->value->value.ptr = buffers->back().get();
      break;
    }
    case SQL_REAL: {
      v->data_type = 5, v->data_size = 8, v->value->kind = QpDouble;
      buffers->push_back(std::make_unique<char[]>(sizeof(qp_real)));
      // The real is constructed inside a char buffer, so one vector can own string and real
      // buffers alike.
      v->value->value.ptr = new (buffers->back().get()) qp_real{};
      break;
    }
    case SQL_DATE:
      v->data_type = 7, v->data_size = 4, v->value->kind = QpLong, v->value->flags |= DateFlag;
      break;
    case SQL_TIMESTAMP:
      v->data_type = 12, v->data_size = 4, v->value->kind = QpLong, v->value->flags |= DateFlag;
      break;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(type));
  }
  v->bind_flags |= 2;
}

void SQLRSFetchParameters::AddParameter(const SQLParameter* parameter, qp_bindvar* variable) {
  TypeBindVar(variable, parameter->GetType(), parameter->GetLength(), &_buffers);
  // The kind is read after TypeBindVar has set it. Parameter and variable are not owned and must
  // live as long as SetValues may be called.
  _parameters.push_back(Host{parameter, variable, variable->value->kind});
}

void SQLRSFetchParameters::Add(int level, int column, qp_bindvar* variable) {
  _outer.push_back(Outer{level, column, variable, 0, nullptr});
}

void SQLRSFetchParameters::AddTable(qs_table* table) { _tables.push_back(table); }

// Sets a single mark at the current sizes, replacing the previous one, so Refresh and Skip do not
// nest.
void SQLRSFetchParameters::Refresh() {
  _counts[0] = _parameters.size();
  _counts[1] = _outer.size();
  _counts[2] = _tables.size();
}

// With three parameters at the mark and five now, the last two go. Buffers are not trimmed and
// live on until the object ends or MoveAll takes them.
void SQLRSFetchParameters::Skip() {
  _parameters.resize(_counts[0]);
  _outer.resize(_counts[1]);
  _tables.resize(_counts[2]);
}

// The buffers go along because the moved variables point into them. Outer references and tables
// stay with the other object.
void SQLRSFetchParameters::MoveAll(SQLRSFetchParameters* other) {
  _parameters.insert(_parameters.end(), other->_parameters.begin(), other->_parameters.end());
  for (auto& b : other->_buffers) _buffers.push_back(std::move(b));
  other->_parameters.clear();
  other->_buffers.clear();
}

void SQLRSFetchParameters::Prepare(SQLRSPrepareContext* context) {
  for (Outer& o : _outer) {
    // The address is taken once and read again by each SetValues, so the store must stay in place
    // while its contents change.
    o.store = context->Scope()->GetValueStoreAddr(o.level, o.column);
    const SQLColumnDescriptor* d = context->Scope()->GetRowSource(o.level)->GetColumnDescriptor(o.column);
    TypeBindVar(o.variable, d->GetType(), d->GetLength(), &_buffers);
    o.kind = o.variable->value->kind;
  }
  for (size_t n = 0; n < _tables.size(); ++n) {
    qs_table* t = _tables[n];
    t->index = static_cast<uint8_t>(n);
    // Position 12 gives "b2": 12 / 10 selects the letter, 12 % 10 the digit.
    t->alias[0] = static_cast<char>('a' + n / 10);
    t->alias[1] = static_cast<char>('0' + n % 10);
    t->alias[2] = '\0';
  }
}

void SQLRSFetchParameters::SetValues() {
  for (Host& h : _parameters) {
    // Only the variable's kind changes; h.kind keeps the typed one for the next round with a
    // value.
    if (h.parameter->IsNull() == True) {
      h.variable->value->kind = QpNullValue;
      continue;
    }
    SetFromStore(h.variable, h.kind, h.parameter->GetValueStore());
  }
  for (Outer& o : _outer) SetFromStore(o.variable, o.kind, o.store);
}

// Selects the references that still point outside after going `level` levels further in. A
// reference at level -1 is listed for 0 but not for 1, where the sum is 0; one at -2 is listed for
// both. Needs Prepare, which fills the stores.
void SQLRSFetchParameters::GetVariableStores(int level, std::vector<const SQLValueStore*>* out) const {
  for (const Outer& o : _outer)
    if (o.level + level < 0) out->push_back(o.store);
}

void SQLRSFetchParameters::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Parameters (" << static_cast<int32_t>(_parameters.size()) << "):" << endl;
  for (const Host& h : _parameters) h.parameter->Log();
  log << "Outer references (" << static_cast<int32_t>(_outer.size()) << "):" << endl;
  for (const Outer& o : _outer) {
    log << "ColumnRef(" << o.level << "," << o.column << ")";
    log << "ValueStore(";
    // Still null before Prepare, in which case the brackets stay empty.
    if (o.store) o.store->Log();
    log << ")" << endl;
  }
  log << "Tables (" << static_cast<int32_t>(_tables.size()) << "):" << endl;
  for (const qs_table* t : _tables) log << t->name << endl;
}

bool SQLFetchParamStack::Push(int count, std::unique_ptr<FetchParamEntry[]> entries) {
  // The top starts at -1, so the tenth push fills index 9 and the eleventh is refused. After a
  // refusal the caller must not call Pop, which would remove the level below.
  if (_top + 1 >= MaxLevels) return false;
  ++_top;
  _levels[_top] = std::move(entries);
  _counts[_top] = count;
  return true;
}

void SQLFetchParamStack::Pop() {
  if (_top < 0) return;
  _levels[_top].reset();
  --_top;
}

const FetchParamEntry* SQLFetchParamStack::At(int level, int column) const {
  // With the top at 2, level -1 gives index 1; a positive level lies above the top and finds
  // nothing.
  const int i = _top + level;
  if (i < 0 || i > _top || column < 0 || column >= _counts[i]) return nullptr;
  return &_levels[i][column];
}

void SQLOutputCol::GetLayout(const std::vector<const SQLSchemaServer*>& schemas, int* elements, int* length,
                             int* type) const {
  *elements = 1;
  // A row count has no schema column, so it is settled before the schemas are indexed.
  if (_kind == CountRows) {
    *length = 4, *type = 3;
    return;
  }
  const dbs_column* c = schemas[static_cast<size_t>(_table)]->GetDBSBaseColumn(_column);
  const SQLType cls = SQLServerTypeClass(c->type);
  if (_kind == Aggregate) {
    // Code 4 yields a 4-byte type 3 for any column, and code 2 does so for integer columns. Code 2
    // on other columns and code 3 yield an 8-byte type 5 and accept only numeric columns; the
    // remaining codes keep the column's own size and type.
    if (_aggregate == 4 || (_aggregate == 2 && cls == SQL_INTEGER)) {
      *length = 4, *type = 3;
    } else if (_aggregate == 3 || _aggregate == 2) {
      if (cls != SQL_INTEGER && cls != SQL_REAL) SQLAbort(__FILE__, __LINE__, "Unexpected type %d", c->type);
      *length = 8, *type = 5;
    } else {
      *length = c->size, *type = c->type;
    }
    return;
  }
  // Tested before the array flag, so a column with both flags is described by its element fields.
  if (c->flags & DBS_COL_COMPRESSED) {
    *elements = c->depth, *length = c->element, *type = c->element_type;
  } else if (c->flags & DBS_COL_ARRAY) {
    *elements = c->depth, *length = c->size, *type = c->type;
  } else {
    *length = c->size, *type = c->type;
    if (c->flags & DBS_COL_SPLIT) {
      const dbs_column* part = c;
      int sum = 0;
      // The parts of a split column follow each other in the schema's column array, each but the
      // last flagged DBS_COL_MORE. Sizes of 100, 100 and 20 give 220; the size is added before the
      // flag is tested, so the last part counts.
      for (;;) {
        sum += part->size;
        if (!(part->flags & DBS_COL_MORE)) break;
        ++part;
      }
      *length = sum;
    }
  }
}

void SQLOutputCol::Bind(const char* indicator, int count, const unsigned char* data, int length, int type) {
  // The bytes each element of a fixed-width type is decoded from; a
  // dictionary entry shorter than its type would be read past its end.
  const SQLType cls = SQLServerTypeClass(type);
  // Zero switches the check off for strings, which may have any length, and for undefined types,
  // which are stopped only when decoded.
  const int width = type == 1 ? 1 : type == 2 ? 2 : type == 5 ? 8 : cls == SQL_STRING || cls == SQL_UNDEFINED ? 0 : 4;
  if (length < width) SQLAbort(__FILE__, __LINE__, "Length %d too short for type %d", length, type);
  // Only the addresses are kept, so the row buffer must stay in place and each Decode reads
  // whatever row it holds then.
  _indicator = indicator, _count = count, _data = data, _length = length, _type = type;
  // A single element is decoded into the store itself, so only larger counts need element stores.
  if (count > 1) _value.SetDimension(count);
}

void SQLOutputCol::BadType(int type) { SQLAbort(__FILE__, __LINE__, "Unexpected type %d", type); }
