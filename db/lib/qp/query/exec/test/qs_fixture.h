// Test fixture of the row-level road: the driver framework in this process
// with memdbms's row engine (every slot call in a journal file), a session,
// tables made from dictionary messages and filled with generated rows, the
// query trace captured, and a builder of query trees over the records'
// operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qp/query/exec/qs_exec.h"
#include "db/lib/qp/query/qp_query.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_number.h"
#include "test/support/kse_test.h"

namespace qstest {

// Receives what the log_write hook is given. SetUp empties it, but within one test the output of
// successive queries adds up, so a test that wants one query's trace alone clears it first.
inline std::string g_trace;
// The hooks hold this variable's address, so a test changes the level by assigning to it, with no
// need to install the hooks again. SetUp does not reset it, so a new value lasts into later tests
// of the same process.
inline int32_t g_log_level = 0x400;

// A column of a test table: name, dictionary type, size.
struct Col {
  const char* name;
  // The size is in bytes and goes into the row layout as it is.
  int type, size;
};
// An index: number, duplicates allowed, column positions.
struct Idx {
  int number, dupl;
  // Positions count from 0 in the column list given to table(), so {1} is an index on the second
  // column.
  std::vector<uint16_t> parts;
};

// A row value: integer or text.
struct Val {
  bool text = false;
  int64_t i = 0;
  std::string s;
  Val(int v) : i(v) {}            // NOLINT: rows are written as lists of values
  // These initialisers replace the defaults given to d and real below. i stays 0, so a double
  // written to an integer column stores 0, while an int written to a float or double column is
  // converted by put().
  Val(double v) : i(0), d(v), real(true) {}  // NOLINT
  Val(const char* t) : text(true), s(t) {}  // NOLINT
  double d = 0;
  bool real = false;
};

inline std::string journal_path() {
  // Fixed by the first call, so the engine's journal setting and the readers of the journal name
  // the same file.
  static const std::string path = ksetest::shared_installation().root() + "/tmp/qs_journal";
  return path;
}

// Each test runs against the one static server with a fresh session and dictionary cache. A test
// makes tables with table(), runs a Builder on session_->id, then compares the rows, g_trace and
// the row actions from reads(). The driver layer itself is started once per process and shared by
// all tests.
class QsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A function-local static runs its initialiser only on the first SetUp. The statements after
    // it run again for each test.
    static const bool layer = [] {
      ksetest::shared_installation();
      log_set_progname("/bin/qp_query_test", LOG_FILE);
      // Set before the layer is started, so the setting is already in the environment whenever the
      // engine looks for it.
      setenv("MEMDBMS", ("journal=" + journal_path()).c_str(), 1);
      dbs_layer_init(&static_server);
      qs_register_with_framework();  // as the driver entry: session close closes cached queries
      return true;
    }();
    (void)layer;
    dbs_server = &static_server;
    DbsServer* s = &static_server;
    s->max_columns = 500;
    s->max_column_length = s->max_raw_length = 254;
    s->data_format[0] = 2;
    s->driver_properties = 0;  // a row-level driver
    s->tables_joined = 0;      // as many tables a statement as the query has
    dbs_dict_cache_create(s);
    dbs_errno = 0;
    session_ = new_session();
    qs_install_driver_hooks();
    // The copy is taken after the driver hooks are installed, so replacing it below changes only
    // the log level and the log writer and keeps the driver's other hooks.
    hooks_ = qp_hooks();
    hooks_.log_level = &g_log_level;
    hooks_.log_write = [](int32_t, const char* text) {
      g_trace += text;
      return 0;
    };
    qp_replace_hooks_for_test(hooks_);
    qp_oper_init();
    XQ_SQL_TRACE = 0;
    g_trace.clear();
    // Moves the mark past anything earlier tests left in the journal, which the whole process
    // shares.
    mark_journal();
  }
  void TearDown() override {
    for (DbsSession* s : sessions_) {
      dbs_free_session_tables(s);
      // at points to the link that leads to a session, not to the session, so the head of the list
      // and a later entry are unlinked by the same assignment.
      for (DbsSession** at = &static_server.sessions; *at; at = &(*at)->next)
        if (*at == s) {
          *at = s->next;
          break;
        }
      // The id was allocated for this pointer, so it is given back before the memory goes.
      dbs_id_release(s->id);
      al_free(s);
    }
    sessions_.clear();
    static_server.slot.detach_server(&static_server);
    dbs_dict_cache_destroy(&static_server);
    qp_replace_hooks_for_test(QpHooks{});
    qp_replace_search_step_for_test(nullptr);
    XQ_SQL_TRACE = 0;
    // Drops the global pointer to the last query used, so the next test does not start with a
    // query of this one.
    qp_current_query = nullptr;
  }
  // Puts the session at the head of the server's list and also in sessions_, from which TearDown
  // unlinks and frees it. A test may call this for further sessions, while session_ remains the
  // one made by SetUp.
  DbsSession* new_session() {
    auto* s = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    s->server = &static_server;
    s->id = dbs_id_alloc(s);
    s->state = DBS_SES_ATTACHED | DBS_SES_OPEN;
    s->next = static_server.sessions;
    static_server.sessions = s;
    sessions_.push_back(s);
    return s;
  }

  // A table: its dictionary, created in the row engine, rows inserted.
  dbs_dd* table(const char* name, const std::vector<Col>& cols, const std::vector<Idx>& indexes,
                const std::vector<std::vector<Val>>& rows = {}, int company = 0) {
    DbsDdMessage m{};
    std::snprintf(m.table, sizeof m.table, "%s", name);
    m.company = static_cast<uint16_t>(company);
    int offset = 0;
    for (const Col& c : cols) {
      DbsDdColumnEntry e{};
      std::snprintf(e.name, sizeof e.name, "%s", c.name);
      e.size = static_cast<uint16_t>(c.size);
      e.offset = static_cast<uint16_t>(offset);
      e.type = static_cast<uint8_t>(c.type);
      m.columns.push_back(e);
      // Columns lie back to back without padding: sizes 4 and 8 give offsets 0 and 4.
      offset += c.size;
    }
    for (const Idx& x : indexes) {
      DbsDdPartsEntry e{};
      e.number = static_cast<uint8_t>(x.number);
      e.dupl = static_cast<uint8_t>(x.dupl);
      e.present = 1;
      e.parts = x.parts;
      m.indexes.push_back(e);
    }
    dbs_dd* dd = dbs_handle_ddinfo(session_, &m);
    // The fatal ASSERT macros return without a value, which a function returning a pointer cannot
    // do, hence EXPECT followed by an explicit return.
    EXPECT_NE(dd, nullptr) << dbs_errno;
    if (!dd) return nullptr;
    DbsCursor* c = dbs_get_cursor(session_, name, company, 1);
    EXPECT_NE(c, nullptr);
    int32_t argument = 0;
    EXPECT_EQ(dbs_exec_table_cursor(c, DBS_T_CREATE_TABLE, &argument), 0) << dbs_errno;
    for (const auto& r : rows) insert(c, dd, r);
    dbs_detach_cursor(c->id);
    // Creation and inserts are now behind the mark, so reads() in a test starts with the actions
    // of its own query.
    mark_journal();
    return dd;
  }
  // A failed ASSERT leaves only this function; the loop in table() goes on with the next row.
  void insert(DbsCursor* c, const dbs_dd* dd, const std::vector<Val>& values) {
    // Clears the whole row buffer, which the cursor reuses from row to row. Columns without a
    // value therefore hold zero bytes, not the previous row's data; surplus values are ignored.
    std::memset(c->row, 0, dd->row_length);
    for (size_t i = 0; i < values.size() && i < dd->ntotal; ++i) put(c->row, &dd->columns[i], values[i]);
    ASSERT_EQ(dbs_cursor_prepare(c, 1), 0);
    ASSERT_EQ(dbms_exec_row(c, 22, 0), 0) << dbs_errno;
  }
  // The column's type picks the encoding, not the kind of value. Integers are stored high byte
  // first, and get() reverses each form.
  static void put(unsigned char* row, const dbs_column* col, const Val& v) {
    unsigned char* at = row + col->offset;
    switch (col->type) {
      case DBS_T_CHAR: at[0] = static_cast<unsigned char>(v.i); break;
      // For example, 258 is stored as the bytes 1 and 2.
      case DBS_T_SHORT: at[0] = static_cast<unsigned char>(v.i >> 8); at[1] = static_cast<unsigned char>(v.i); break;
      case DBS_T_FLOAT: float_in(v.real ? v.d : static_cast<double>(v.i), at); break;
      case DBS_T_DOUBLE: double_in(v.real ? v.d : static_cast<double>(v.i), at); break;
      case DBS_T_STRING: {
        // Text is padded with blanks to the column size and cut if longer: "ann" in a column of 6
        // becomes "ann" and three blanks.
        std::memset(at, ' ', col->size);
        std::memcpy(at, v.s.data(), std::min<size_t>(v.s.size(), col->size));
        break;
      }
      default:
        // The shift runs 24, 16, 8, 0, so 300 becomes the bytes 0, 0, 1, 44. The cast to unsigned
        // gives negative values their two's complement bytes.
        for (int k = 0; k < 4; ++k) at[k] = static_cast<unsigned char>(static_cast<uint32_t>(v.i) >> (24 - 8 * k));
        break;
    }
  }

 public:
  // Public and static because Builder::run, which is not part of the fixture, decodes its fetched
  // rows with it.
  static std::string get(const unsigned char* at, const dbs_column* col) {
    switch (col->type) {
      case DBS_T_CHAR: return std::to_string(at[0]);
      // The cast to 16 bits restores the sign: bytes 255 and 254 form 65534, which reads as -2.
      case DBS_T_SHORT: return std::to_string(static_cast<int16_t>((at[0] << 8) | at[1]));
      case DBS_T_FLOAT: { std::ostringstream o; o << float_out(at); return o.str(); }
      case DBS_T_DOUBLE: { std::ostringstream o; o << double_out(at); return o.str(); }
      case DBS_T_STRING: {
        // Takes the full column width, since stored text has no end mark. The padding is then
        // stripped, so blanks that ended the original text are lost too.
        std::string s(reinterpret_cast<const char*>(at), col->size);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
      }
      default:
        // The bytes are widened to unsigned before shifting, so a high byte of 128 or more does
        // not shift into a sign bit.
        return std::to_string(static_cast<int32_t>((uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) |
                                                   (uint32_t{at[2]} << 8) | at[3]));
    }
  }
 protected:
  DbsTable* session_table(const char* name, int company = 0) {
    DbsCursor* c = dbs_get_cursor(session_, name, company, 1);
    if (!c) return nullptr;
    DbsTable* t = c->table;
    // The table is returned after its cursor is detached, so it is the session that must keep it
    // alive; TearDown frees the session's tables.
    dbs_detach_cursor(c->id);
    return t;
  }

  // The journal lines written since the last mark.
  void mark_journal() {
    std::ifstream in(journal_path());
    std::stringstream all;
    all << in.rdbuf();
    // The mark is a byte offset. If the journal file does not exist yet, the text is empty and the
    // mark is 0.
    journal_mark_ = all.str().size();
  }
  // Reading does not move the mark, so a second call returns the same lines again plus any newer
  // ones.
  std::vector<std::string> journal() {
    std::ifstream in(journal_path());
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<std::string> lines;
    // substr throws when the start lies beyond the end, so a journal shorter than the mark is
    // taken as having no new lines.
    std::istringstream rest(text.size() > journal_mark_ ? text.substr(journal_mark_) : "");
    std::string line;
    while (std::getline(rest, line)) lines.push_back(line);
    return lines;
  }
  // The row actions of the journal since the mark, as action numbers.
  std::vector<int> reads() {
    std::vector<int> out;
    for (const std::string& l : journal()) {
      int cursor = 0, action = 0;
      // Both numbers must be read for a line to count, so other slot calls are passed over:
      // "exec_row 4 11" adds 11.
      if (std::sscanf(l.c_str(), "exec_row %d %d", &cursor, &action) == 2) out.push_back(action);
    }
    return out;
  }

  DbsSession* session_ = nullptr;
  std::vector<DbsSession*> sessions_;
  QpHooks hooks_;
  size_t journal_mark_ = 0;
};

// ---------------------------------------------------------------------------
// A builder of query trees: a query with its tables, columns, conditions,
// select list and ORDER BY, planned and run through the entry points.
class Builder {
 public:
  explicit Builder(int32_t session_id) {
    int32_t id = 0;
    // The id goes in as 0 and comes back as that of the new query, which run() and close() use.
    query_ = qs_get_query(&id, session_id);
    qid_ = id;
  }
  QsQuery* query() const { return query_; }
  int32_t qid() const { return qid_; }
  // qp_alloc is given only a size, so the steps that allocate call this first. With two Builders
  // alive it keeps one from allocating while the other's query is current.
  void current() const { qp_current_query = query_; }

  qs_table* table(const dbs_dd* dd, const char* alias, int dep = 1, _qps_query* block = nullptr) {
    current();
    if (!block) block = query_->main_block;
    auto* t = static_cast<qs_table*>(qp_alloc(sizeof(qs_table)));
    std::snprintf(t->name, sizeof t->name, "%.8s", dd->table_name);
    std::snprintf(t->alias, sizeof t->alias, "%s", alias);
    t->dd.dd = dd;
    t->dd.lcompnr = dd->company;
    t->dd.pcompnr = dd->phys_company;
    t->dep = static_cast<uint8_t>(dep);
    t->block = block;
    // Appends at the tail, so the block lists its tables in the order they were added.
    qs_table** at = &block->tables;
    while (*at) at = &(*at)->next;
    *at = t;
    all_.push_back(t);
    // all_ covers the tables of every block, sub-queries included. The array is built anew for
    // each added table, since the earlier one has no room for it.
    query_->all_tables = static_cast<qs_table**>(qp_alloc(static_cast<int32_t>(sizeof(void*) * all_.size())));
    for (size_t i = 0; i < all_.size(); ++i) query_->all_tables[i] = all_[i];
    query_->n_tables = static_cast<int16_t>(all_.size());
    return t;
  }
  // The selector chooses a plain column or an aggregate: 0 is the column itself, 1 is MIN and 2 is
  // MAX.
  qp_column* column(qs_table* t, const char* name, int selector = 0) {
    current();
    return qp_column_get(t, name, selector, nullptr);
  }
  _qp_operand* op(int32_t kind, void* value) {
    current();
    auto* o = static_cast<_qp_operand*>(qp_alloc(sizeof(_qp_operand)));
    o->kind = kind;
    o->value.ptr = value;
    return o;
  }
  _qp_operand* col(qs_table* t, const char* name) { return op(QpColumn, column(t, name)); }
  _qp_operand* lng(int32_t v) {
    _qp_operand* o = op(QpLong, nullptr);
    // Written after op(), which has just stored a null pointer in the same value.
    o->value.lval = v;
    return o;
  }
  _qp_operand* dbl(double v) {
    current();
    auto* r = static_cast<qp_real*>(qp_alloc(sizeof(qp_real)));
    r->value = v;
    r->digits = 6;
    return op(QpDouble, r);
  }
  _qp_operand* str(const char* text) {
    current();
    return op(QpString, mal_strsave(text, MAL_ID_POOL, query_->mem_id));
  }
  _qp_operand* range(_qp_operand* lo, _qp_operand* hi) {
    current();
    auto* s = static_cast<qp_subexpr*>(qp_alloc(sizeof(qp_subexpr)));
    s->op = QP_RNG;
    s->operand1 = lo;
    s->operand2 = hi;
    return op(QpSubexpr, s);
  }
  _qp_operand* list(int32_t kind, std::vector<_qp_operand*> elements) {
    current();
    // Has one slot more than there are elements. The loop does not write it, so a null end mark
    // there rests on qp_alloc returning zeroed memory.
    auto** a = static_cast<_qp_operand**>(qp_alloc(static_cast<int32_t>(sizeof(void*) * (elements.size() + 1))));
    for (size_t i = 0; i < elements.size(); ++i) a[i] = elements[i];
    return op(kind, a);
  }
  _qp_expr_node* leaf(_qp_operand* a, int32_t oper, _qp_operand* b) {
    current();
    auto* e = static_cast<qp_expr*>(qp_alloc(sizeof(qp_expr)));
    e->operand1 = a;
    e->operand2 = b;
    e->oper = oper;
    _qp_expr_node* n = qp_node_new(query_->mem_id);
    n->flags = QP_NODE_LEAF | QP_NODE_AND;
    n->child = e;
    return n;
  }
  // Folds the nodes from the left starting with null, so an empty vector gives null, that is, no
  // condition. any() does the same with OR.
  _qp_expr_node* all(std::vector<_qp_expr_node*> nodes) {
    current();
    _qp_expr_node* head = nullptr;
    for (_qp_expr_node* n : nodes) head = qp_tree_and(head, n);
    return head;
  }
  _qp_expr_node* any(std::vector<_qp_expr_node*> nodes) {
    current();
    _qp_expr_node* head = nullptr;
    for (_qp_expr_node* n : nodes) head = qp_tree_or(head, n);
    return head;
  }
  void where(_qp_expr_node* list, _qps_query* block = nullptr) { (block ? block : query_->main_block)->where = list; }
  void select(std::vector<qp_column*> cols, _qps_query* block = nullptr) {
    current();
    if (!block) block = query_->main_block;
    block->out_cols = static_cast<qp_column**>(qp_alloc(static_cast<int32_t>(sizeof(void*) * (cols.size() + 1))));
    for (size_t i = 0; i < cols.size(); ++i) block->out_cols[i] = cols[i];
    block->n_out = static_cast<int16_t>(cols.size());
    // run() decodes rows of the main block only, so a sub-query's select list must not replace
    // this one.
    if (block == query_->main_block) out_cols_ = cols;
  }
  // (1-based select position, descending)
  void order_by(std::vector<std::pair<int, bool>> items) {
    current();
    _qps_query* block = query_->main_block;
    // Two numbers an item, position then direction: {{1, false}, {2, true}} is stored as 1, 0, 2,
    // 1. n_order counts items, not numbers.
    block->order_by = static_cast<int32_t*>(qp_alloc(static_cast<int32_t>(sizeof(int32_t) * 2 * items.size())));
    for (size_t i = 0; i < items.size(); ++i) {
      block->order_by[2 * i] = items[i].first;
      block->order_by[2 * i + 1] = items[i].second ? 1 : 0;
    }
    block->n_order = static_cast<int16_t>(items.size());
  }
  // HAVING: the list and the (aggregate) columns it reads.
  void having(_qp_expr_node* list, std::vector<qp_column*> cols, _qps_query* block = nullptr) {
    current();
    if (!block) block = query_->main_block;
    block->having = list;
    qp_list_new(&block->having_cols, query_->mem_id);
    for (qp_column* c : cols) qp_list_push(block->having_cols, c);
  }
  // A sub-query block: 0x400 scalar, 0x800 set (IN), 0x1000 EXISTS.
  _qps_query* sub(uint32_t kind) {
    current();
    _qps_query* b = qs_new_block(query_->mem_id);
    // Only the upward link is set. The caller has to place the block in a condition of the parent
    // itself.
    b->parent = query_->main_block;
    b->flags = 0x02 | kind;
    return b;
  }
  // GROUP BY 1-based select positions (none: aggregates over all rows).
  void group_by(std::vector<int> positions, _qps_query* block = nullptr) {
    current();
    if (!block) block = query_->main_block;
    // Set before the early return, so a block without positions is still marked as grouped, with
    // no group_by list.
    block->flags |= 0x08;
    if (positions.empty()) return;
    block->group_by = static_cast<int32_t*>(qp_alloc(static_cast<int32_t>(sizeof(int32_t) * positions.size())));
    for (size_t i = 0; i < positions.size(); ++i) block->group_by[i] = positions[i];
    block->n_group = static_cast<int16_t>(positions.size());
  }
  // Executes and fetches every row; each row as its values joined by '|'.
  // -1 when execution fails.
  int run(std::vector<std::string>* rows, int16_t company = 0) {
    if (qs_exec_query(qid_, company) != 0) return -1;
    int size = 0;
    for (qp_column* c : out_cols_) size += c->column ? c->column->size : 4;
    // The extra byte keeps the buffer non-empty even when no column is selected.
    std::vector<unsigned char> buffer(static_cast<size_t>(size) + 1);
    for (;;) {
      if (qs_fetch_row(qid_, buffer.data()) != 0) break;
      std::string row;
      int at = 0;
      for (size_t i = 0; i < out_cols_.size(); ++i) {
        const dbs_column* c = out_cols_[i]->column;
        if (i) row += "|";
        row += QsTest::get(buffer.data() + at, c);
        at += c->size;
      }
      rows->push_back(row);
    }
    // Every non-zero fetch ends the loop, and only dbs_errno tells why: 110 is the normal end of
    // the rows, anything else a failure. It is then cleared so that the end of one query is not
    // taken for an error later.
    if (dbs_errno != 110) return -1;
    dbs_errno = 0;
    return 0;
  }
  // There is no destructor, so a test calls this itself.
  int close() { return qs_close_query(qid_); }

 private:
  QsQuery* query_ = nullptr;
  int32_t qid_ = 0;
  std::vector<qs_table*> all_;
  std::vector<qp_column*> out_cols_;
};

}  // namespace qstest
