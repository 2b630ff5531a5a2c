#include "db/lib/sql/Server/Driver/sql_schemaserver.h"

#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"

SQLSchemaServer::SQLSchemaServer(const dbs_dd* dd) {
  for (int i = 0; i < dd->ntotal; ++i) {
    const dbs_column* first = &dd->columns[i];
    // A column continued over several entries: the first stands for all.
    int last = i;
    uint32_t combined = first->size;
    while ((dd->columns[last].flags & DBS_COL_MORE) && last + 1 < dd->ntotal) {
      ++last;
      combined += dd->columns[last].size;
    }
    // The reference counters and the client's two words are no columns of
    // the client's schema either: the column numbers of a statement (over
    // joined tables, one table's columns after the other's) count without
    // them.
    const bool skip = first == dd->refcntd_column || first == dd->refcntu_column || dbs_dict_client_word(first);
    const int flags = first->flags;
    int type = first->type;
    uint32_t length = first->size;
    if (flags & DBS_COL_COMPRESSED) {
      type = first->element_type;
      length = first->element;
    } else if (flags & DBS_COL_SPLIT) {
      length = combined;
    }
    const int depth = (flags & (DBS_COL_ARRAY | DBS_COL_COMPRESSED)) ? first->depth : 1;
    i = last;
    if (skip) continue;
    if (type != 6 && type != 9) length = 0;
    _descriptors.push_back(std::make_unique<SQLColumnDescriptor>(first->name, SQLServerTypeClass(type), length, depth));
    _columns.push_back(first);
  }
}

int SQLSchemaServer::GetColumnId(const char* name) const {
  for (size_t i = 0; i < _descriptors.size(); ++i)
    if (std::strcmp(_columns[i]->name, name) == 0) return static_cast<int>(i);
  SQLAbort(__FILE__, __LINE__, "Column name %s not found", name);
}

void SQLSchemaServer::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Schema(" << endl;
  for (size_t i = 0; i < _descriptors.size(); ++i)
    log << _columns[i]->name << " " << _descriptors[i]->GetType() << " " << _descriptors[i]->GetLength() << endl;
  log << ")" << endl;
}

int SQLServerCacheRows(int32_t keloSqlCacheRows) { return keloSqlCacheRows < 2 ? 71 : keloSqlCacheRows; }
