// The screen dump of the process dumps: the current process's main window
// asked for its size and its contents, printed to the log with the
// line-drawing codes as plain characters.
#include <cstdlib>
#include <string>

#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_process.h"

std::string ds_print_screen_dump(const char* data) {
  std::string out;
  bool graphic = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(data); p && *p; ++p) {
    const unsigned char b = *p;
    if (b >= 0x80 && b <= 0x8A) {
      out += b <= 0x83 || b == 0x8A ? '+' : b <= 0x87 ? '.' : b == 0x88 ? '-' : '|';
    } else if (b == 0x8B) {
      graphic = false;
    } else if (b >= 0x8C && b <= 0x9A) {
      graphic = true;
    } else if (b == ' ') {
      out += graphic ? '#' : ' ';
    } else if (b == 27) {
      if (p[1]) ++p;  // the escape and the byte after it print nothing
    } else if (b == '\n') {
      if (p[1] != '\n' && p[1] != '\r') out += '\n';
    } else if ((b > 0x20 && b <= 0x7F) || b >= 0xA0) {
      out += static_cast<char>(b);
    }
  }
  return out;
}

void ds_log_screen_dump() {
  proces_header* p = cpu.proc;
  if (!p || !p->ds_mwindow || !p->ds_reply || ds_server_is_running != 1) return;
  int32_t flags = 0x180, columns = 0, rows = 0;
  if (ds_get_wait_mwindow_size(p->pid, p->ds_mwindow, &flags, &columns, &rows) != 0 || rows <= 0 || columns <= 0)
    return;
  char* data = nullptr;
  int32_t got_rows = 0, got_columns = 0;
  if (!ds_dump_window(p->pid, p->ds_mwindow, p->ds_mwindow, rows * columns, &data, &got_rows, &got_columns)) return;
  const std::string text = ds_print_screen_dump(data);
  std::free(data);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    kvs_mesg("%s", text.substr(at, end - at).c_str());
    at = end;
  }
}
