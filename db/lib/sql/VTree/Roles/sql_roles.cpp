// The roles manager: combines the permission entries of the user's roles
// into one condition per table and company, and caches the result (or the
// failure) for the life of the process.
#include "db/lib/sql/VTree/Roles/sql_roles.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_perm.h"
#include "db/lib/dbc/kdb_sql.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv.h"

namespace {

// Works out which rows of a table the user's roles open, as one condition tree. GetVTCondition
// answers from the cache or has GetRolesCondition join the roles with OR; each role is evaluated
// for the physical and the logical company, and its entries at levels 5 and 6 are parsed and
// merged with its table permission. A null condition means no restriction on the way out, but
// inside the merging it can also mean that nothing was granted, so a status travels beside it.
// ReadSetEquals walks the same roles and entries without the cache.
constexpr int32_t kNative = 217;
// A role's status for a table: no access, or access (restricted by the
// condition when there is one); "not computed" is above both.
constexpr int kNoAccess = 1;
constexpr int kAccess = 2;
constexpr int kNotComputed = 30;
// At levels 7 to 14 this value counts as no entry for the read-set tests.
constexpr uint8_t kNoColumnPermission = 64;

// The comparison covers all eight bytes of the name, so a shorter name must be padded with zeros,
// as make_key does. The user is not part of the key: the cached answers hold for one user's roles.
struct CacheKey {
  char name[8];
  int compnr;
  bool operator==(const CacheKey& o) const { return std::memcmp(name, o.name, 8) == 0 && compnr == o.compnr; }
};

struct CacheKeyHash {
  size_t operator()(const CacheKey& k) const {
    uint32_t h = 0;
    // The position is a weight, so the order of letters counts: "ab" gives 97 + 2 * 98 = 293 and
    // "ba" gives 292. Company 1 then adds 9.
    for (int i = 0; i < 8; ++i) h += static_cast<uint32_t>((i + 1) * static_cast<int8_t>(k.name[i]));
    return h + 9u * static_cast<uint32_t>(k.compnr);
  }
};

// One cached answer: a condition (null: no restriction) or a failure.
struct CachedElement {
  enum Kind { Condition, Exception, BadAlloc } kind = Condition;
  SQLVTSCCondPtr condition;
  char sqlstate[6] = {};
  int32_t native = 0;
  std::string message;

  // Replays the stored outcome: a failure is thrown anew at each request. The returned pointer
  // belongs to the element and lasts until the cache is cleared.
  const SQLVTSCSearchCond* Result() const {
    if (kind == Exception) throw SQLException(sqlstate, native, SQLString(message.c_str()));
    if (kind == BadAlloc) throw std::bad_alloc();
    return condition.get();
  }
};

using Cache = std::unordered_map<CacheKey, std::unique_ptr<CachedElement>, CacheKeyHash>;

std::unique_ptr<Cache>& cache() {
  static std::unique_ptr<Cache> c = std::make_unique<Cache>(3067);
  return c;
}

CacheKey make_key(const char* table, int compnr) {
  CacheKey k{};
  std::memcpy(k.name, table, strnlen(table, sizeof k.name));
  k.compnr = compnr;
  return k;
}

// The super user has no roles. A program that never loaded the user's
// settings has the setting's default, "S", as the database client does.
bool super_user() {
  char type = al_base_res().usertype;
  return type == 'S' || type == '\0';
}

// Null stands for an absent operand, and two nulls give null.
SQLVTSCCondPtr and_combine(SQLVTSCCondPtr x, SQLVTSCCondPtr y) {
  if (!x) return y;
  if (!y) return x;
  return std::make_unique<SQLVTSCAnd>(std::move(x), std::move(y));
}

// Null is an absent operand here too, not a condition that is true for all rows. Callers must deal
// with "unrestricted" before they call, or the other operand would narrow it.
SQLVTSCCondPtr or_combine(SQLVTSCCondPtr x, SQLVTSCCondPtr y) {
  if (!x) return y;
  if (!y) return x;
  return std::make_unique<SQLVTSCOr>(std::move(x), std::move(y));
}

// 1 = 0: no rows.
SQLVTSCCondPtr deny_all() {
  return std::make_unique<SQLVTSCComparison>(
      std::make_unique<SQLVTSCGenericRowValueConstr>(std::make_unique<SQLVTSCIntegerConst>(1)), SQLRSSC_EQUAL,
      std::make_unique<SQLVTSCGenericRowValueConstr>(std::make_unique<SQLVTSCIntegerConst>(0)));
}

int physical_of(const char* table, int compnr) {
  return compnrLogicToPhysic(compnrGetCompnrData(table), compnr);
}

// The permission of the first entry at levels 7 to 14; 1 when none.
uint8_t table_permission(RplRole* role, const char* table, int compnr, bool skipNoColumn) {
  for (int level = 7; level <= 14; ++level) {
    perm_entry* e = dbc_get_perm_from_role(role, table, compnr, level);
    if (!e) continue;
    if (skipNoColumn && e->level == kNoColumnPermission) continue;
    return e->level;
  }
  return 1;
}

}  // namespace

void SQLRolesMgrExit() {
  // Destroys the condition trees, so pointers from GetVTCondition must not be used afterwards. The
  // map itself stays and can be filled again.
  if (cache()) cache()->clear();
}

const SQLVTSCSearchCond* SQLRolesMgr::GetVTCondition(const char* table, int compnr) {
  Cache& c = *cache();
  CacheKey key = make_key(table, compnr);
  auto found = c.find(key);
  if (found != c.end()) return found->second->Result();
  auto element = std::make_unique<CachedElement>();
  try {
    element->condition = GetRolesCondition(table, compnr);
  } catch (const SQLException& e) {
    element->kind = CachedElement::Exception;
    // At most five characters are copied into the zeroed six, which keeps the state terminated.
    std::memcpy(element->sqlstate, e.GetSQLState(), strnlen(e.GetSQLState(), 5));
    element->native = e.GetKDBError();
    element->message = e.GetMessageText();
    c.emplace(key, std::move(element));
    throw;
  } catch (const std::bad_alloc&) {
    element->kind = CachedElement::BadAlloc;
    element->condition.reset();
    c.emplace(key, std::move(element));
    throw;
  }
  // Fetched before element is moved from. The move hands over ownership only, so the address stays
  // valid.
  const SQLVTSCSearchCond* result = element->condition.get();
  c.emplace(key, std::move(element));
  return result;
}

SQLRSSCCondPtr SQLRolesMgr::GetCondition(const char* table, int compnr) {
  const SQLVTSCSearchCond* condition = GetVTCondition(table, compnr);
  if (!condition) return nullptr;
  // The cached condition stays; the caller gets its executable form.
  return const_cast<SQLVTSCSearchCond*>(condition)->CreateRS();
}

// Reaches a null result in two ways: the super user, or a role with access and no condition. Such
// a role ends the loop at once, so the roles after it are not parsed.
SQLVTSCCondPtr SQLRolesMgr::GetRolesCondition(const char* table, int compnr) {
  if (super_user()) return nullptr;
  SQLVTSCCondPtr result;
  int highest = kNoAccess;
  for (RplRole* role = rpl_get_role(ROLE_TYPE_DB, 1); role; role = rpl_get_role(ROLE_TYPE_DB, 2)) {
    int status = kNotComputed;
    SQLVTSCCondPtr condition;
    try {
      condition = GetRoleCondition(role, table, compnr, &status);
    } catch (const SQLException& e) {
      // The parser knows only the table, so the role's name is added here; state and native code
      // are kept.
      std::string text = std::string("Syntax error in role '") + role->name + "': " + e.GetMessageText();
      throw SQLException(e.GetSQLState(), e.GetKDBError(), SQLString(text.c_str()));
    }
    if (status == kNoAccess) continue;
    if (!condition) {
      // One role without restriction opens the whole table.
      return nullptr;
    }
    result = or_combine(std::move(result), std::move(condition));
    if (status > highest) highest = status;
  }
  // Still at the start value when there was no role or none gave access. A null result would then
  // read as unrestricted, hence the condition that matches no row.
  if (highest == kNoAccess) result = deny_all();
  return result;
}

// A role must give access in both the physical and the logical company, and the two conditions are
// joined with AND. When the companies are the same, s2 stays at 30 and the minimum is s1; with 2
// and 1 the minimum is 1, no access.
SQLVTSCCondPtr SQLRolesMgr::GetRoleCondition(RplRole* role, const char* table, int compnr, int* status) {
  int physical = physical_of(table, compnr);
  int s1 = kNotComputed, s2 = kNotComputed;
  SQLVTSCCondPtr result = GetRoleConditionForCompnr(role, table, physical, &s1);
  if (s1 != kNoAccess && physical != compnr) {
    SQLVTSCCondPtr other = GetRoleConditionForCompnr(role, table, compnr, &s2);
    if (s2 == kNoAccess)
      result.reset();
    else
      result = and_combine(std::move(result), std::move(other));
  }
  *status = std::min(s1, s2);
  return result;
}

// Level 5 overrides level 6, which overrides the table permission, and within a level an allowing
// condition wins over a denying one. The deny conditions arrive already negated, so they are
// joined as they are.
SQLVTSCCondPtr SQLRolesMgr::GetRoleConditionForCompnr(RplRole* role, const char* table, int compnr, int* status) {
  SQLVTSCCondPtr a5, d5, a6, d6;
  GetRoleConditionForCompnrAndPLev(role, table, compnr, 5, &a5, &d5);
  GetRoleConditionForCompnrAndPLev(role, table, compnr, 6, &a6, &d6);
  SQLVTSCCondPtr result;
  if (table_permission(role, table, compnr, false) == 1) {
    // No table-level access: null means no access here.
    if (a6) result = and_combine(std::move(a6), std::move(d5));
    result = or_combine(std::move(result), std::move(a5));
    *status = result ? kAccess : kNoAccess;
  } else {
    // Table-level access: null means unrestricted.
    if (d6) result = or_combine(std::move(a6), std::move(d6));
    result = and_combine(std::move(result), std::move(d5));
    // A null result means unrestricted here, and joining a5 to it would restrict the table to a5.
    if (result) result = or_combine(std::move(result), std::move(a5));
    *status = kAccess;
  }
  return result;
}

void SQLRolesMgr::GetRoleConditionForCompnrAndPLev(RplRole* role, const char* table, int compnr, int level,
                                                   SQLVTSCCondPtr* allow, SQLVTSCCondPtr* deny) {
  SQLVTSCCondPtr a, d;
  for (perm_entry* e = dbc_get_perm_from_role(role, table, compnr, level); e; e = e->next) {
    SQLVTSCCondPtr condition = ParseCondition(table, e->condition_text ? e->condition_text : "");
    // Entries of value 1 deny: x and y become NOT x AND NOT y. Entries of other values allow and
    // are joined with OR. Either output stays null when it has no entry.
    if (e->level == 1)
      d = and_combine(std::move(d), std::make_unique<SQLVTSCNot>(std::move(condition)));
    else
      a = or_combine(std::move(a), std::move(condition));
  }
  *allow = std::move(a);
  *deny = std::move(d);
}

SQLVTSCCondPtr SQLRolesMgr::ParseCondition(const char* table, const char* text) {
  SQLVTTable leaf(table, 0);
  SQLVTSCCondPtr condition = SQLParseSC(text, &leaf);
  if (!condition) {
    std::string message = std::string("Syntax error in role for table ") + table;
    throw SQLException("QR000", kNative, SQLString(message.c_str()));
  }
  try {
    // Column references must be bound to the table before arrays and types can be checked. Errors
    // from these steps all become QR003 with their own text, while errors of the parse keep their
    // state.
    SQLVTNodeScope scope;
    scope.Push(&leaf);
    condition->LookUpColumnDescriptors(&scope);
    condition->ValidateArrayUsage();
    condition->ValidateTypes();
  } catch (const SQLException& e) {
    throw SQLException("QR003", kNative, SQLString(e.GetMessageText()));
  }
  return condition;
}

// Fails as soon as one role has a permission above 1 and below limit: 2 and 3 for updates, 2 to 15
// for deletes. A user without roles passes; such a user is held back by the 1 = 0 of
// GetRolesCondition.
Bool SQLRolesMgr::ReadSetEquals(const char* table, int logical, int physical, int limit) {
  if (super_user()) return True;
  auto test = [&](RplRole* role, int compnr) {
    uint8_t p = table_permission(role, table, compnr, true);
    if (p > 1 && p < limit) return false;
    for (int level = 5; level <= 6; ++level)
      for (perm_entry* e = dbc_get_perm_from_role(role, table, compnr, level); e; e = e->next)
        if (e->level > 1 && e->level < limit) return false;
    return true;
  };
  bool answer = true;
  for (RplRole* role = rpl_get_role(ROLE_TYPE_DB, 1); role && answer; role = rpl_get_role(ROLE_TYPE_DB, 2)) {
    answer = test(role, physical);
    if (answer && logical != physical) answer = test(role, logical);
  }
  return answer ? True : False;
}

Bool SQLRolesMgr::ReadSetEqualsUpdateSet(const char* table, int logical, int physical) {
  return ReadSetEquals(table, logical, physical, 4);
}

Bool SQLRolesMgr::ReadSetEqualsDeleteSet(const char* table, int logical, int physical) {
  return ReadSetEquals(table, logical, physical, 16);
}
