// The dictionary mode of the table tools' reads and opens: 1 the current
// dictionaries, 3 the new (".new") ones where a table has one.
#pragma once

#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_dd.h"

// While it lives, dictionary mode `mode` is set; the mode set before comes
// back at its end, on every path out of the scope.
class DdModeScope {
 public:
  explicit DdModeScope(int mode) : old_(get_dd_mode()) { init_dd_mode(mode); }
  ~DdModeScope() { init_dd_mode(old_); }
  DdModeScope(const DdModeScope&) = delete;
  DdModeScope& operator=(const DdModeScope&) = delete;

 private:
  int old_;
};

// Sends the dictionary cursor `c` was opened with to every driver of the
// cursor, under the table's plain name, which the drivers' actions use:
// a driver that still holds the table's other dictionary takes this one
// before the cursor's first action. The dictionary mode set stays as it
// was. The answer of kdb_send_cursor_dd.
inline int send_cursor_dd(kdb_cursor* c, int company) {
  const DdModeScope plain(1);
  return kdb_send_cursor_dd(c, company);
}
