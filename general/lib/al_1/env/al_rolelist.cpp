// Roles in memory: per role type a table of the names ever used and a list
// of roles in creation order; per role a table of permissions by name; one
// iteration cursor for all types; and the trace of role operations.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_roles_int.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_hash.h"

namespace {

// Builds up roles from process-wide state: a type must be initialised before a role can be made in
// it, and permissions live in a table owned by their role. Destroying a role empties that table,
// takes the role off its type's list and moves the iteration cursor past it. The role's name entry
// stays behind, so the name cannot be used again before a full reset.
constexpr int32_t kNameBuckets = 15;
constexpr int32_t kPermBuckets = 221;
constexpr int kAlloc = MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO;

// An entry of a type's name table.
struct RoleName {
  RoleName* link;
  char* name;  // owned copy
};

// A type exists once names is set; first and last are both null while it has no roles.
struct RoleType {
  HashTable* names = nullptr;
  RplRole* first = nullptr;
  RplRole* last = nullptr;
};

RoleType types[RPL_MAX_TYPES];

// The cursor: the role given last, or, when that role was destroyed, the
// role that followed it.
RplRole* cursor = nullptr;
// Counts only while cursor_destroyed is set. Null then means that nothing followed the destroyed
// role, whereas a null cursor without the flag means that no iteration is under way.
RplRole* cursor_successor = nullptr;
bool cursor_destroyed = false;

RplPrintFunc print_function = ::fprintf;

RoleType* type_record(int type) {
  if (type < 0 || type >= RPL_MAX_TYPES || types[type].names == nullptr) return nullptr;
  return &types[type];
}

void trace_role(const RplRole* role, const char* title, const char* detail) {
  if (!rpl_tracing()) return;
  char type_text[16];
  std::snprintf(type_text, sizeof type_text, "%d", role != nullptr ? role->type : -1);
  rpl_trace("ROLE: role name %-10.10s type %-7.7s: %-17.17s : %c%s%c\n", role != nullptr ? role->name : "", type_text,
            title, '\'', detail, '\'');
}

void trace_perm(const char* name, const char* title, const RplRole* role) {
  if (rpl_tracing()) rpl_trace("PERM: %-45.45s %s %c%s%c\n", name, title, '\'', role->name, '\'');
}

HashTable* new_table(const void* sample, const void* link, const void* key, int32_t buckets) {
  return creat_hash_tbl(nullptr, sample, link, key, buckets, HASH_KEY_POINTER, nullptr);
}

// fn is also called when the data is null, so it must accept that.
void free_perm(RplPerm* perm, void (*fn)(void* data)) {
  if (fn != nullptr) fn(perm->data);
  mal_free(perm->name);
  mal_free(perm);
}

struct DestroyContext {
  HashTable* table;
  void (*fn)(void* data);
};

int destroy_perm(void* record, void* argument) {
  auto* c = static_cast<DestroyContext*>(argument);
  auto* perm = static_cast<RplPerm*>(record);
  // Unlinked before it is freed, because the table's chain runs through the record and its key is
  // the record's own name.
  hash_unlink(c->table, perm);
  free_perm(perm, c->fn);
  return 1;
}

}  // namespace

bool rpl_tracing() { return (al_debug_level() & RPL_TRACE_BIT) != 0; }

// The print function takes no va_list, so the text is formatted here first and cut at 8,191
// characters.
void rpl_trace(const char* format, ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The text goes in as an argument, so that a '%' in a role name is not read as a format.
  print_function(stderr, "%s", text);
}

int rpl_init_role_type(int type) {
  if (type < 0 || type >= RPL_MAX_TYPES || types[type].names != nullptr) return 0;
  // Serves only to show where the link and key members lie within a record.
  RoleName sample{};
  types[type].names = new_table(&sample, &sample.link, &sample.name, kNameBuckets);
  return types[type].names != nullptr ? 1 : 0;
}

int rpl_new_role(int type, const char* name, RplRole** out) {
  if (out != nullptr) *out = nullptr;
  RoleType* t = type_record(type);
  if (t == nullptr || name == nullptr) return 0;
  // Gives the trace a name and type while there is no role yet.
  RplRole probe{nullptr, name, type, nullptr};
  // Finds the names of destroyed roles too: after "A" is made and destroyed, making "A" again
  // gives -1.
  if (hash_psearch(t->names, name) != nullptr) {
    trace_role(&probe, "New Role", "exists");
    return -1;
  }
  auto* entry = static_cast<RoleName*>(mal_allocater(sizeof(RoleName), kAlloc, 0, nullptr));
  auto* role = static_cast<RplRole*>(mal_allocater(sizeof(RplRole), kAlloc, 0, nullptr));
  char* copy = mal_strsave(name, MAL_DEFAULT_POOL | MAL_TRACKED, 0);
  RplPerm sample{};
  HashTable* perms = role != nullptr ? new_table(&sample, &sample.link, &sample.name, kPermBuckets) : nullptr;
  // Nothing is linked yet, so a failure only has to free what was obtained, and the name can be
  // tried again.
  if (entry == nullptr || role == nullptr || copy == nullptr || perms == nullptr) {
    if (perms != nullptr) clean_hash(perms);
    if (copy != nullptr) mal_free(copy);
    if (role != nullptr) mal_free(role);
    if (entry != nullptr) mal_free(entry);
    trace_role(&probe, "New Role", "no memory");
    return 0;
  }
  // The entry outlives the role and so needs its own copy of the name. The role keeps the caller's
  // pointer, which must stay valid until the role is destroyed.
  entry->name = copy;
  hash_link(t->names, entry);
  *role = RplRole{nullptr, name, type, perms};
  if (t->last != nullptr)
    t->last->next = role;
  else
    t->first = role;
  t->last = role;
  if (out != nullptr) *out = role;
  trace_role(role, "New Role", "created");
  return 1;
}

void rpl_destroy_role(RplRole* role, void (*fn)(void* data)) {
  if (role == nullptr) return;
  trace_role(role, "Free Role", "");
  DestroyContext context{role->perms, fn};
  loop_hash_ext(role->perms, destroy_perm, &context);
  clean_hash(role->perms);
  RoleType* t = type_record(role->type);
  if (t != nullptr) {
    RplRole* previous = nullptr;
    for (RplRole* r = t->first; r != nullptr; previous = r, r = r->next) {
      if (r != role) continue;
      if (previous != nullptr)
        previous->next = r->next;
      else
        t->first = r->next;
      // Removing the only role sets last to null, so the next new role becomes first again.
      if (t->last == r) t->last = previous;
      break;
    }
  }
  // With roles A, B and C and the cursor on B, destroying B saves C as the successor; destroying C
  // as well saves whatever followed C. The next step therefore never reads a freed role.
  if (cursor == role) {
    cursor = nullptr;
    cursor_successor = role->next;
    cursor_destroyed = true;
  } else if (cursor_destroyed && cursor_successor == role) {
    cursor_successor = role->next;
  }
  mal_free(role);
}

// The data is stored only when the result is 1; after -1 or 0 it is still the caller's to release.
int rpl_add_perm(RplRole* role, const char* name, void* data) {
  if (role == nullptr || name == nullptr) return 0;
  trace_perm(name, "Add Perm for Role", role);
  if (hash_psearch(role->perms, name) != nullptr) return -1;
  auto* perm = static_cast<RplPerm*>(mal_allocater(sizeof(RplPerm), kAlloc, 0, nullptr));
  char* copy = mal_strsave(name, MAL_DEFAULT_POOL | MAL_TRACKED, 0);
  if (perm == nullptr || copy == nullptr) {
    if (perm != nullptr) mal_free(perm);
    if (copy != nullptr) mal_free(copy);
    return 0;
  }
  perm->name = copy;
  perm->data = data;
  hash_link(role->perms, perm);
  return 1;
}

// The slot lies inside the permission record, so it must not be used after the role is destroyed.
void** rpl_get_perm_slot(RplRole* role, const char* name) {
  if (role == nullptr || name == nullptr) return nullptr;
  trace_perm(name, "Look for Perm", role);
  auto* perm = static_cast<RplPerm*>(hash_psearch(role->perms, name));
  return perm != nullptr ? &perm->data : nullptr;
}

// Null stands both for a missing permission and for one with null data; the slot variant tells
// them apart.
void* rpl_get_perm_from_role(RplRole* role, const char* name) {
  void** slot = rpl_get_perm_slot(role, name);
  return slot != nullptr ? *slot : nullptr;
}

// The type matters only in mode 1; later steps follow the list on which the iteration began.
// Starting on another type drops the earlier position, and after the end each further step gives
// null until mode 1 is used again.
RplRole* rpl_get_role(int type, int mode) {
  RplRole* role = nullptr;
  if (mode == 1) {
    RoleType* t = type_record(type);
    role = t != nullptr ? t->first : nullptr;
  } else if (cursor_destroyed) {
    role = cursor_successor;
  } else if (cursor != nullptr) {
    role = cursor->next;
  }
  cursor = role;
  cursor_successor = nullptr;
  cursor_destroyed = false;
  if (role != nullptr) trace_role(role, "Get Role", mode == 1 ? "first" : "next");
  return role;
}

void rpl_print_roles(int type) {
  print_function(stderr, "---------- Printing Roles type %d ---------\n", type);
  RoleType* t = type_record(type);
  for (RplRole* r = t != nullptr ? t->first : nullptr; r != nullptr; r = r->next)
    print_function(stderr, "\t%s\n", r->name);
  print_function(stderr, "---------- Printing Roles done -----------\n");
}

void rpl_print_function(RplPrintFunc fn) { print_function = fn != nullptr ? fn : ::fprintf; }

void rpl_reset() {
  role_file_reset();
  // Roles go before their type's name table: without the table rpl_destroy_role would not find the
  // type, the role would stay first in the list, and the loop would destroy it again.
  for (RoleType& t : types) {
    while (t.first != nullptr) rpl_destroy_role(t.first, nullptr);
    if (t.names != nullptr) {
      hash_destroy(t.names, [](void* record) { mal_free(static_cast<RoleName*>(record)->name); });
    }
    t = RoleType{};
  }
  cursor = cursor_successor = nullptr;
  cursor_destroyed = false;
  print_function = ::fprintf;
}
