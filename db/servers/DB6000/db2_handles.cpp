// Statement handles of a session: the break list of handles whose result
// set is closed, kept with their prepared statement, and their release.
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "general/lib/al_1/mem/al_alloc.h"

void close_db2_cursor(db2_cursor* handle, Db2Session* session) {
  db2::debug("\nclose_db2_cursor addr %#lx", reinterpret_cast<unsigned long>(handle));
  Db2Env* env = db2_env();
  if (handle->hstmt && env && session && session->conn && session->conn->state != DB2_CONN_CLOSED) {
    db2cli::SQLHSTMT h = handle->hstmt;
    if (db2_free_stmt(env->henv, session->conn->hdbc, &h) != 0)
      db2::debug("\nFailed to free hstmt %d of cursor %#lx", static_cast<int>(handle->hstmt),
                 reinterpret_cast<unsigned long>(handle));
  }
  handle->hstmt = 0;
  handle->~db2_cursor();
  al_free(handle);
  db2::debug("\nFreed L2 cursor. ");
}

int db2_close_free_cursors(Db2Session* session) {
  while (db2_cursor* h = session->break_head) {
    session->break_head = h->next;
    if (h->next) h->next->prev = nullptr;
    --session->break_count;
    close_db2_cursor(h, session);
  }
  session->break_tail = nullptr;
  session->break_count = 0;
  return 0;
}
