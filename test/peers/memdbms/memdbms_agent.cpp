// memdbms: the server-side SQL engine in memdrv. SQL_MESSAGE requests are
// run by the driver's network agent, whose table leaves are the executor's
// in-memory fetch over the row engine's tables: a fetch takes the table's
// rows again at every execution, a delete or update writes what it changed
// back by primary key.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Server/Driver/sql_fetchparams.h"
#include "db/lib/sql/Server/Driver/sql_schemaserver.h"
#include "db/lib/sql/Server/Driver/sql_server_install.h"
#include "test/peers/memdbms/memdbms_int.h"

namespace {

using sqlrs_test::Column;
using sqlrs_test::DriverMode;
using sqlrs_test::Table;
using sqlrs_test::Value;

[[noreturn]] void Fail(int32_t code, const std::string& text) { throw SQLExKDBError(code, SQLString(text.c_str())); }

// One table of the row engine as the executor's in-memory table: the
// schema's columns, each row's values with its primary key and bytes.
class EngineTable {
 public:
  EngineTable(const char* name, int company) : _name(name, strnlen(name, 8)) {
    dbs_errno = 0;
    _dd = SQLServerGetDD(name, company);
    if (!_dd) Fail(dbs_errno ? dbs_errno : 215, "No dictionary for table " + _name + ", company " + std::to_string(company));
    _schema = std::make_unique<SQLSchemaServer>(_dd);
    std::vector<Column> columns;
    for (int i = 0; i < _schema->GetNumCols(); ++i) {
      const SQLColumnDescriptor* d = _schema->GetColumnDescriptor(i);
      const dbs_column* base = _schema->GetDBSBaseColumn(i);
      const SQLType type = SQLServerTypeClass(base->type);
      // Compressed arrays and timestamps have no in-memory form here:
      // refused whole rather than served wrong.
      if ((base->flags & DBS_COL_COMPRESSED) ||
          (type != SQL_INTEGER && type != SQL_REAL && type != SQL_STRING && type != SQL_DATE))
        Fail(215, "memdbms serves no column " + std::string(d->GetName()) + " of table " + _name);
      columns.push_back(Column{d->GetName(), type, d->GetLength(), d->GetDepth()});
    }
    table = std::make_shared<Table>(_name, std::move(columns));
  }

  // The rows as the row engine has them now.
  void Refresh() {
    std::vector<std::pair<std::string, std::string>> rows;
    if (!memdbms_engine_rows(_dd, &rows)) Fail(506, "Table " + _name + " does not exist");
    table->rows.clear();
    keys.clear();
    bytes.clear();
    SQLValueStore store;
    for (auto& [key, row] : rows) {
      std::vector<Value> values;
      for (int i = 0; i < _schema->GetNumCols(); ++i) {
        const dbs_column* c = _schema->GetDBSBaseColumn(i);
        const size_t size = static_cast<size_t>(dbs_dict_value_size(c));
        const size_t count = static_cast<size_t>(table->columns[static_cast<size_t>(i)].depth);
        if (c->offset + count * size > row.size()) Fail(215, "A row of " + _name + " is too short");
        std::vector<Value> elements;
        for (size_t e = 0; e < count; ++e) {
          SQLOutputCol::DecodeElement(reinterpret_cast<const unsigned char*>(row.data()) + c->offset + e * size,
                                      static_cast<int>(size), c->type, &store);
          Value v;
          v.null = false;
          switch (store.GetType()) {
            case SQL_STRING: v.s.assign(store.GetString(), static_cast<size_t>(store.GetLength())); break;
            case SQL_REAL: v.r = store.GetReal(); break;
            default: v.i = store.GetInteger(); break;
          }
          elements.push_back(std::move(v));
        }
        if (count == 1) {
          values.push_back(std::move(elements[0]));
        } else {
          Value array;
          array.null = false;
          array.elements = std::move(elements);
          values.push_back(std::move(array));
        }
      }
      table->rows.push_back(std::move(values));
      keys.push_back(key);
      bytes.push_back(std::move(row));
    }
  }

  // A row's bytes with the values written over their columns (a null as
  // zeros or blanks: the table holds no nulls).
  std::string Encode(size_t row, const std::vector<Value>& values) const {
    std::string out = bytes[row];
    static const Value none;
    for (int i = 0; i < _schema->GetNumCols(); ++i) {
      const dbs_column* c = _schema->GetDBSBaseColumn(i);
      const int size = dbs_dict_value_size(c);
      const Value& v = values[static_cast<size_t>(i)];
      const int count = table->columns[static_cast<size_t>(i)].depth;
      for (int e = 0; e < count; ++e) {
        const Value& x = count == 1 ? v : e < static_cast<int>(v.elements.size()) ? v.elements[static_cast<size_t>(e)] : none;
        memdbms_put_value(c->type, reinterpret_cast<unsigned char*>(out.data()) + c->offset + e * size, size,
                          x.null ? 0 : x.i, x.null ? 0 : x.r, x.null ? std::string() : x.s);
      }
    }
    return out;
  }

  const dbs_dd* dd() const { return _dd; }

  std::shared_ptr<Table> table;
  std::vector<std::string> keys;   // the primary key of each row of `table`
  std::vector<std::string> bytes;  // its bytes in the row engine

 private:
  std::string _name;
  const dbs_dd* _dd = nullptr;
  std::unique_ptr<SQLSchemaServer> _schema;
};

DriverMode Pushing() {
  DriverMode mode;
  mode.driver = true;  // filters and joins are taken over, as a DBMS would
  return mode;
}

class EngineFetch : public sqlrs_test::MemFetch {
 public:
  explicit EngineFetch(std::shared_ptr<EngineTable> source)
      : MemFetch(source->table, Pushing()), _source(std::move(source)) {}

 protected:
  void DoExec() override {
    _source->Refresh();
    MemFetch::DoExec();
  }

 private:
  std::shared_ptr<EngineTable> _source;
};

class EngineWrite : public sqlrs_test::MemWrite {
 public:
  EngineWrite(std::shared_ptr<EngineTable> source, SQLRSSCCondPtr condition, std::unique_ptr<intList> columns = nullptr,
              SQLRSSCExprList values = {})
      : MemWrite(source->table, std::move(condition), std::move(columns), std::move(values)), _source(std::move(source)) {}
  int Exec() override {
    _source->Refresh();
    return MemWrite::Exec();
  }

 protected:
  void Apply(const std::vector<size_t>& hit, std::vector<std::vector<Value>>& updated) override {
    for (size_t k = 0; k < hit.size(); ++k) {
      const std::string& key = _source->keys[hit[k]];
      const int rc = IsUpdate() ? memdbms_engine_replace(_source->dd(), key, _source->Encode(hit[k], updated[k]))
                                : memdbms_engine_delete(_source->dd(), key);
      if (rc != 0) Fail(dbs_errno, "The row engine refused a change");
    }
  }

 private:
  std::shared_ptr<EngineTable> _source;
};

class EngineLeaves : public SQLServerLeaves {
 public:
  std::unique_ptr<SQLRSFetch> MakeFetch(const char* name, int company, const SQLIndexHints*) override {
    return std::make_unique<EngineFetch>(std::make_shared<EngineTable>(name, company));
  }
  std::unique_ptr<SQLExecTree> MakeDelete(const char* name, int company, SQLRSSCCondPtr condition) override {
    return std::make_unique<EngineWrite>(std::make_shared<EngineTable>(name, company), std::move(condition));
  }
  std::unique_ptr<SQLExecTree> MakeUpdate(const char* name, int company, std::unique_ptr<intList> columns,
                                          SQLRSSCExprList values, SQLRSSCCondPtr condition) override {
    return std::make_unique<EngineWrite>(std::make_shared<EngineTable>(name, company), std::move(condition),
                                         std::move(columns), std::move(values));
  }
};

}  // namespace

void memdbms_agent_install() {
  static EngineLeaves leaves;
  SQLServerInstall(&leaves);
}
