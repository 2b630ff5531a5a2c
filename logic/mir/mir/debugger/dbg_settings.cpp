// The settings file of a user.
#include "logic/mir/mir/debugger/dbg_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/vm/vm_hooks.h"

namespace {

// Stays -1 until dbg_set_stack_window stores a value; dbg_stack_window reports that as 0.
int g_swin = -1;

constexpr int kHistory = 99;

// Log messages are off while the file is read or written: it is optional.
struct QuietLog {
  QuietLog() { al_disable_log_mesg(); }
  ~QuietLog() { al_enable_log_mesg(); }
};

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A short write is resumed from done; a result of 0 counts as failure, since it would
    // otherwise loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Root "/r" and user "bob" give "/r/lib/user/hbob". A name that is null, empty, starts with a dot
// or holds a slash gives "", which the reader and the writer both treat as failure.
std::string dbg_settings_path(const char* root, const char* user) {
  if (user == nullptr || user[0] == '\0' || user[0] == '.' || std::strchr(user, '/') != nullptr) return "";
  if (root == nullptr) root = get_kse();
  return std::string(root != nullptr ? root : "") + "/lib/user/h" + user;
}

// Both outputs are reset before anything can fail, so false leaves default settings and an empty
// history. An empty file still returns true.
bool dbg_read_settings(const std::string& path, DbgSettings* settings, std::vector<std::string>* history) {
  *settings = DbgSettings{};
  if (history != nullptr) history->clear();
  if (path.empty()) return false;
  QuietLog quiet;
  FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return false;
  char line[1024];
  bool first = true;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    if (first && line[0] == '#') {
      // sscanf stops at the first mismatch, so fields it didn't reach stay 0 and take their
      // defaults below, as does a stored 0.
      DbgSettings read{0, 0, 0, 0, 0, 0};
      std::sscanf(line, "# l=%d sl=%d c=%d sc=%d sp=%d swin=%d", &read.l, &read.sl, &read.c, &read.sc, &read.sp,
                  &read.swin);
      const DbgSettings defaults;
      settings->l = read.l != 0 ? read.l : defaults.l;
      settings->sl = read.sl != 0 ? read.sl : defaults.sl;
      settings->c = read.c != 0 ? read.c : defaults.c;
      settings->sc = read.sc != 0 ? read.sc : defaults.sc;
      settings->sp = read.sp != 0 ? read.sp : defaults.sp;
      settings->swin = read.swin != 0 ? read.swin : defaults.swin;
      // sp must stay at least 4 below l: l=20 with sp=16 is kept, sp=17 resets both.
      if (settings->sp + 3 >= settings->l) {
        settings->sp = defaults.sp;
        settings->l = defaults.l;
      }
    } else if (history != nullptr && static_cast<int>(history->size()) < kHistory) {
      history->push_back(line);
    }
    // Only the first line can be the header; a later one starting with '#' is history.
    first = false;
  }
  std::fclose(in);
  return true;
}

int dbg_write_settings(const std::string& path, const DbgSettings& settings, const std::vector<std::string>& history) {
  if (path.empty()) return -1;
  QuietLog quiet;
  std::string text;
  char head[128];
  std::snprintf(head, sizeof head, "# l=%d sl=%d c=%d sc=%d sp=%d swin=%d\n", settings.l, settings.sl, settings.c,
                settings.sc, settings.sp, settings.swin);
  text = head;
  int n = 0;
  for (const std::string& h : history) {
    if (n++ == kHistory) break;
    // An entry is cut at its first line break, so that it reads back as one entry.
    text += h.substr(0, h.find_first_of("\r\n")) + "\n";
  }
  // The temporary file sits beside the target, so rename replaces it in one step and a failed
  // write leaves the old file intact.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());  // owner read and write only
  if (fd < 0) return -1;
  const bool written = fchmod(fd, 0600) == 0 && write_all(fd, text) && fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is released even when writing
  // failed.
  if (close(fd) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return -1;
  }
  return 0;
}

void dbg_set_stack_window(int swin) { g_swin = swin; }

int dbg_stack_window() {
  if (mir_hooks().server_type != nullptr && mir_hooks().server_type() == 2) return 0;
  return g_swin == 1 ? 1 : 0;
}
