// References between tables: the mode word of a reference, the linking of a
// newly loaded table's references with the loaded tables (its to-reference
// slots and theirs), and the search for a route of references between two
// tables.
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_dd_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"

using namespace kdb_dd;

// Packs the text into one word: bits 0-1 from the first character, bits 2-4 and 5-7 from the
// letters after it, then one flag each for the fourth and fifth. "1rc" gives 2 | 1<<2 | 2<<5 =
// 0x46, and "1rc01" gives 0x1146.
uint16_t dd_ref_mode(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  auto letter = [](char c) -> unsigned { return c == 'r' ? 1 : c == 'c' ? 2 : c == 'n' ? 3 : c == 't' ? 4 : 5; };
  unsigned mode = text[0] == '0' ? 1 : text[0] == '1' ? 2 : 3;
  // A single character leaves both letter fields 0. Null or empty text does not: it gets code 5 in
  // both, so the result is 0xB7.
  if (n != 1) {
    mode |= letter(n > 1 ? text[1] : '\0') << 2;
    mode |= letter(n > 2 ? text[2] : '\0') << 5;
  }
  if (n > 3 && text[3] == '0') mode |= 0x100;
  if (n > 4 && text[4] == '1') mode |= 0x1000;
  return static_cast<uint16_t>(mode);
}

namespace kdb_dd {

// Links in both directions, so the order in which two tables are loaded does not matter.
// slot->to_slots must already have room for nto entries.
void link_references(dd_table_slot* slot) {
  dd_table* t = slot->table;
  State& s = state();
  // This table's references fill the slots of the loaded tables they point at.
  for (int r = 0; r < t->nfrom; ++r) {
    dd_ref_from* from = &t->from_refs[r];
    dd_table_slot* target = find_slot(from->to_name);
    if (!target || !target->to_slots) continue;
    // A reference takes the first empty slot of its name; filled slots are kept, and without a
    // match nothing is linked.
    for (int k = 0; k < target->table->nto; ++k)
      if (!target->to_slots[k] && std::strcmp(target->table->to_refs[k].name, from->from_name) == 0) {
        target->to_slots[k] = from;
        break;
      }
  }
  // The references to this table, from the tables already loaded (in mode 4
  // those tables are loaded now).
  for (int k = 0; k < t->nto; ++k) {
    const dd_ref_to* to = &t->to_refs[k];
    // The first 8 characters of a qualified name are the table's; column_part gives the rest.
    char name[9];
    std::snprintf(name, sizeof name, "%.8s", to->name);
    if (s.mode & DD_MODE4) {
      if (!ddtable(name)) {
        log_mesg(kSource, __LINE__, "DD", 0, "DD for %s not found", name);
        // A table that cannot be loaded does not fail this one: the error is cleared and its slot
        // may stay null.
        kdb_errno = 0;
      }
    }
    dd_table_slot* referencing = find_slot(name);
    if (referencing && !slot->to_slots[k])
      slot->to_slots[k] = search_from_ref(referencing->table, column_part(to->name));
  }
}

}  // namespace kdb_dd

dd_ref_from* ddfrom_ref(const dd_ref_to* to_reference) {
  if (!to_reference) return nullptr;
  dd_table_slot* slot = find_slot(to_reference->name);
  return slot ? search_from_ref(slot->table, column_part(to_reference->name)) : nullptr;
}

// Hands out the slot's own array, not a copy. Entries can be null where no referencing table was
// linked.
dd_ref_from** ddto_ref_list(const char* name, int* count) {
  dd_table_slot* slot = name ? find_slot(name) : nullptr;
  if (count) *count = slot ? slot->table->nto : 0;
  return slot ? slot->to_slots : nullptr;
}

namespace {

// The loaded table of a qualified column name.
dd_table* table_of(const char* column_name) {
  dd_table_slot* slot = find_slot(column_name);
  return slot ? slot->table : nullptr;
}

// Depth-first search from a column towards the goal table.
struct RouteSearch {
  const dd_table* goal;
  int max_levels;
  // The references from the start to the current column; best is the shortest such chain that
  // reached the goal.
  std::vector<dd_ref_from*> path;
  std::vector<dd_ref_from*> best;
  bool found = false;

  // The references a column may leave its table by.
  void candidates(const dd_column* c, std::vector<dd_ref_from*>* out) const {
    // A reference column leaves only by its own reference, a part of a combined column only by the
    // combined references that contain it, and any other column by every reference of its table.
    dd_table* table = table_of(c->name);
    if (!table) return;
    if (c->flags & DD_COL_FROMREF) {
      if (dd_ref_from* r = search_from_ref(table, column_part(c->name))) out->push_back(r);
      return;
    }
    if (c->flags & DD_COL_REFCHILD) {
      for (int k = 0; k < table->ncolumns; ++k) {
        const dd_column* parent = &table->columns[k];
        if (parent->type == DD_TYPE_C && (parent->flags & DD_COL_FROMREF) && is_key_part(parent->children, c))
          if (dd_ref_from* r = search_from_ref(table, column_part(parent->name))) out->push_back(r);
      }
      return;
    }
    for (int k = 0; k < table->nfrom; ++k) out->push_back(&table->from_refs[k]);
  }

  void walk(const dd_column* c) {
    if (static_cast<int>(path.size()) >= max_levels) return;
    // With a best of 2 and one reference on the path, a further step could at best tie, and ties
    // keep the route found first.
    if (found && path.size() + 1 >= best.size()) return;  // no shallower hit possible
    std::vector<dd_ref_from*> refs;
    candidates(c, &refs);
    for (dd_ref_from* r : refs) {
      bool on_path = false;
      for (dd_ref_from* p : path) on_path |= p == r;
      if (on_path) return;
      dd_table* target = table_of(r->to_name);
      if (!target) continue;
      path.push_back(r);
      if (target == goal) {
        if (!found || path.size() < best.size()) best = path;
        found = true;
      } else if (dd_column* next = search_column(target, column_part(r->to_name))) {
        // The search goes on from the referenced column, so that column's flags decide which
        // references come next.
        walk(next);
      }
      path.pop_back();
    }
  }
};

}  // namespace

// Returns the number of references written to out, or -1. On -1, out may already be partly filled.
int ref_route(dd_route_request* request) {
  if (!request || !request->start || !request->goal || !request->out) return -1;
  int levels = request->max_levels > 0 ? request->max_levels : 3;
  if (levels > 20) levels = 20;
  dd_table* goal_table = table_of(request->goal->name);
  if (!goal_table || !goal_table->primary) return -1;
  const dd_column* goal = goal_table->primary;
  std::vector<const dd_column*> list;
  if (request->pass && request->pass[0]) {
    if (std::strncmp(request->pass[0]->name, request->start->name, 8) != 0 && request->start->primary)
      list.push_back(request->start->primary);
    for (dd_column** p = request->pass; *p; ++p) list.push_back(*p);
  } else if (request->start->ncolumns > 0) {
    list.push_back(&request->start->columns[0]);
  }
  int steps = 0;
  // The legs are solved from the last to the first, each start becoming the next goal. With one
  // pass column P, out holds P to goal first, then start to P; within a leg the references run
  // forward.
  for (size_t k = list.size(); k-- > 0;) {
    const dd_column* c = list[k];
    dd_table* goal_of_step = table_of(goal->name);
    if (std::strncmp(c->name, goal->name, 8) == 0) {  // a route of depth 0
      goal = c;
      continue;
    }
    // The level limit (3 by default, at most 20) applies to each leg, not to the whole route.
    RouteSearch search{goal_of_step, levels, {}, {}};
    search.walk(c);
    if (!search.found) return -1;
    for (dd_ref_from* r : search.best) {
      if (steps >= request->out_size) return -1;
      request->out[steps++] = r;
    }
    goal = c;
  }
  return steps;
}
