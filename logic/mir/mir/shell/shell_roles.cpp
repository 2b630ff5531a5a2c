// Session roles: the roles the user file names, read through the base
// library's role files into its role lists (type 0), each permission entry
// a value and an optional time table of quarter-hours.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/shell/shell_res.h"

namespace {

// Builds the user's role lists by a depth-first walk: mir_load_roles() passes the user's list to
// load_list(), which calls load_role() for each name, and that passes the sub-roles back to
// load_list(). The library's lists hold the roles, while the permission data and name strings are
// allocated here and released through free_perm() and mir_unload_roles(). The time table functions
// at the end write and read the same quarter-hour bit layout.
const char kSource[] = "shell_roles";
const char kStpRole[] = "STPROLE";

// Role names live as long as the roles (the role lists keep the pointer).
std::vector<std::string*>& names() {
  // Holds pointers because a growing vector would move string objects, and the text of a short
  // string can move with them.
  static std::vector<std::string*> list;
  return list;
}

void free_perm(void* data) {
  auto* p = static_cast<MirPerm*>(data);
  if (p != nullptr) delete[] p->window;
  delete p;
}

int minute_of(const char* text) {
  if (std::strlen(text) != 4) return 0;
  for (int i = 0; i < 4; ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  // "0830" gives 510 and "2400" gives 1440, usable as an end of day. Hours and minutes are not
  // range checked, so the caller bounds its loop.
  return ((text[0] - '0') * 10 + (text[1] - '0')) * 60 + (text[2] - '0') * 10 + (text[3] - '0');
}

// The value of a permission line: decimal 0..31 (five bits), else -1.
int32_t perm_value(const char* bits) {
  if (bits == nullptr || *bits == '\0') return -1;
  char* end = nullptr;
  long v = std::strtol(bits, &end, 10);
  // Text left after the number, as in "5x", is refused; an overflowing number comes back as a huge
  // long and fails the range test.
  if (*end != '\0' || v < 0 || v > 31) return -1;
  return static_cast<int32_t>(v);
}

bool is_stprole(const char* name) { return std::strcmp(name, kStpRole) == 0; }

int load_role(const char* name);

// Loads every role of a ':'-separated list; 0 at the first failure.
int load_list(const char* list) {
  std::string text(list != nullptr ? list : "");
  size_t start = 0;
  // With "A:B", start goes 0, 2, 4 and passes the size of 3. An empty list or a trailing colon
  // yields an empty name, which is skipped.
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
    if (!name.empty() && load_role(name.c_str()) == 0) return 0;
    start = end + 1;
  }
  return 1;
}

// Takes one permission line into the role; false when it cannot be taken.
bool take_line(RplRole* role, const RoleEntry& e) {
  const int32_t value = perm_value(e.bits);
  if (value < 0) return false;
  if (e.condition != nullptr && std::strlen(e.condition) != 8) return false;
  void** slot = rpl_get_perm_slot(role, e.name);
  if (slot != nullptr && *slot != nullptr) {
    auto* p = static_cast<MirPerm*>(*slot);
    // Lines for the same entry add up their bits: 4 and then 3 give 7.
    p->value |= value;
    if (e.condition != nullptr) {
      if (p->window == nullptr) p->window = new unsigned char[12];
      mir_time_window(e.condition, p->window);
    }
    return true;
  }
  auto* p = new MirPerm{value, nullptr};
  if (e.condition != nullptr) {
    p->window = new unsigned char[12];
    mir_time_window(e.condition, p->window);
  }
  // On success the role owns p; on failure it is still ours to free.
  if (rpl_add_perm(role, e.name, p) != 1) {
    free_perm(p);
    return false;
  }
  return true;
}

int load_role(const char* name) {
  const bool stp = is_stprole(name);
  if (role_open(MIR_ROLE_TYPE, name) != 1) {
    log_mesg(kSource, __LINE__, "Load Session Role", 0, "Error in opening rolefile '%s'; error %d", name, errno);
    return stp ? 0 : 1;
  }
  // The caller's name is a temporary of load_list(), gone before the role is.
  auto* kept = new std::string(name);
  RplRole* role = nullptr;
  const int made = rpl_new_role(MIR_ROLE_TYPE, kept->c_str(), &role);
  if (made != 1) {
    delete kept;
    role_close();
    // Counting a known role as success also ends cycles, such as two roles naming each other.
    return made == -1 ? 1 : 0;  // -1: loaded before (as a sub-role)
  }
  names().push_back(kept);

  char* subroles = nullptr;
  if (role_read_subroles(name, &subroles) != 1) {
    if (stp) log_mesg(kSource, __LINE__, "Load Session Role", 0, "Corrupt rolefile '%s' (Heading)", name);
    if (subroles != nullptr) mal_free(subroles);
    rpl_destroy_role(role, free_perm);
    role_close();
    return 0;
  }

  bool failed = false;
  // Mode 1 goes with the first read and 2 with the later ones; -1 ends the lines, 0 means a
  // corrupt file.
  for (int mode = 1;; mode = 2) {
    RoleEntry e{};
    const int r = role_read_perm_line(mode, &e);
    if (r == -1) break;
    if (r == 0) {
      log_mesg(kSource, __LINE__, "Load Session Role", 0, "Corrupt rolefile '%s'", name);
      failed = true;
      break;
    }
    const bool merge = rpl_get_perm_from_role(role, e.name) != nullptr;
    if (!take_line(role, e)) {
      log_mesg(kSource, __LINE__, "Load Session Role", 0,
               merge ? "Corrupt rolefile '%s\n%s:%s:%s" : "Corrupt rolefile '%s'\n%s:%s:%s", name, e.name,
               e.bits != nullptr ? e.bits : "", e.condition != nullptr ? e.condition : "");
      role_free_entry(&e);
      failed = true;
      break;
    }
    role_free_entry(&e);
  }
  if (failed) {
    if (subroles != nullptr) mal_free(subroles);
    // Drops the permissions taken so far, so no half-read role remains; its name stays in names()
    // until unloading.
    rpl_destroy_role(role, free_perm);
    role_close();
    return stp ? 0 : 1;
  }
  // The role_ calls take no file handle, so this file is closed before load_list() opens the
  // sub-roles.
  if (role_close() != 1)
    log_mesg(kSource, __LINE__, "Load Session Role", 0, "Error in closing rolefile '%s'; error %d", name, errno);
  int result = 1;
  if (subroles != nullptr) result = load_list(subroles);
  if (subroles != nullptr) mal_free(subroles);
  return result;
}

}  // namespace

void mir_time_window(const char* text, unsigned char window[12]) {
  std::memset(window, 0, 12);
  if (text == nullptr || std::strlen(text) != 8) return;
  char first[5] = {text[0], text[1], text[2], text[3], '\0'};
  const int start = minute_of(first);
  const int end = minute_of(text + 4);
  // "08001200" runs from 480 to 705 and fills bytes 4 and 5. An end at or before the start, as in
  // "22000600", sets nothing; a start of 08:10 marks the whole quarter from 08:00.
  for (int m = start; m < end && m < 24 * 60; m += 15) window[m / 120] |= static_cast<unsigned char>(1u << ((m / 15) % 8));
}

bool mir_window_allows(const unsigned char window[12], int minute) {
  // Minute 1440 would index byte 12, one past the table.
  if (minute < 0 || minute >= 24 * 60) return false;
  return (window[minute / 120] >> ((minute / 15) % 8)) & 1;
}

int mir_load_roles() {
  if (rpl_init_role_type(MIR_ROLE_TYPE) != 1) return 0;
  if (al_base_res().usertype == 'S') return 1;
  const char* list = al_base_res().roles;
  if (list == nullptr || *list == '\0') {
    log_mesg(kSource, __LINE__, "Load Session roles", 0, "Error: There are no roles specified in your userfile\n");
    return 0;
  }
  return load_list(list);
}

void mir_unload_roles() {
  while (RplRole* role = rpl_get_role(MIR_ROLE_TYPE, 1)) rpl_destroy_role(role, free_perm);
  rpl_reset();
  // Names go last, since the roles destroyed above point into them.
  for (std::string* s : names()) delete s;
  names().clear();
}
