// Passes the client's database call trace settings on to its drivers: a new
// driver gets the trace file and settings, and later changes of either (and
// the texts of text records) go to every attached driver.
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_int.h"
#include "general/lib/klat/klat.h"

namespace {

constexpr int kTextSize = 2048;
bool hooks_installed = false;

// Sends an assignment text, with its NUL, to one driver; the answer is not
// needed.
void send_to(_kdb_server* server, const char* text) {
  if (server->dropped || !server->output) return;
  const char* data = text;
  int length = static_cast<int>(std::strlen(text)) + 1;
  (void)kdb_do_exec_server(server, 1, &data, &length);
}

void send_to_all(const char* format, const char* value) {
  char text[kTextSize];
  std::snprintf(text, sizeof text, format, value ? value : "");
  for (_kdb_server* s = kdb_server_list(); s; s = s->next) send_to(s, text);
}

void on_open(const char* name) { send_to_all("KLATLOG='%s'", name); }
void on_settings(const char* description) { send_to_all("KLAT='%s'", description); }
void on_text(const char* text) { send_to_all("KLAT='\"%s\"'", text); }

}  // namespace

void klat_proc_new_server(_kdb_server* server) {
  if (!klat_category_on(KLAT_PROC)) return;
  const char* file = klat_get_file_name();
  const char* settings = klat_get_description();
  char text[kTextSize];
  std::snprintf(text, sizeof text, "KLAT='log \"%s\" %s'", file ? file : "", settings ? settings : "");
  send_to(server, text);
  if (!hooks_installed) {
    klat_set_open_hook(on_open);
    klat_set_settings_hook(on_settings);
    klat_set_text_hook(on_text);
    hooks_installed = true;
  }
}

void kdb_klat_forget() { hooks_installed = false; }
