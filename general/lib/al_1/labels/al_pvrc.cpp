// VRC paths: the derivation path of a VRC from xqadv111, cached per package
// with the most recently used entries last, nodes shared between paths.
#include "general/lib/al_1/labels/al_pvrc.h"

#include <cstring>
#include <memory>
#include <vector>

#include "general/lib/al_1/labels/al_pvrc_int.h"
#include "general/lib/al_1/labels/al_sql.h"

namespace {

// Answers a VRC lookup from memory when it can: GetVRCPath pads the arguments, finds the package's
// entry and then the node, and turns to read_path only on a miss. That opens the SQL layer, runs
// the one prepared statement and leaves the path in the arrays of `query`, from which new nodes
// are built and linked to an ancestor already cached. The entries hold plain pointers while
// `blocks` owns the nodes, so returned pointers stay valid until al_pvrc_forget.
struct PackageEntry {
  char package[2];
  std::vector<VrcPathNode*> nodes;  // most recently used last
};

std::vector<PackageEntry> cache;  // most recently used last
std::vector<std::unique_ptr<VrcPathNode[]>> blocks;

// The statement and its variables, prepared and bound once per process.
struct PathQuery {
  // Set only after all four columns are bound, so a failed prepare leaves it null and the next
  // lookup tries again.
  void* statement = nullptr;
  char where_package[3], where_version[5], where_release[3], where_customer[5];
  AlSqlWhere where[4];
  int32_t depth;
  char versions[VRC_PATH_MAX * 4], releases[VRC_PATH_MAX * 2], customers[VRC_PATH_MAX * 4];
  AlSqlValue values[4];
} query;

const char kPathStatement[] =
    "select tdep:tdep, tver:tver, trel:trel, tcus:tcus from xqadv111 where xqadv111._index1 = {:cpac, :vers, :rele, "
    ":cust} ";

// Needs an open SQL layer, since al_sql_parse returns null without a session. The addresses stored
// here point into the static `query`, so they hold for later executions too.
bool prepare() {
  if (query.statement) return true;
  void* s = al_sql_parse(kPathStatement);
  if (!s) return false;
  PathQuery& q = query;
  q.where[0].address = q.where_package;
  q.where[1].address = q.where_version;
  q.where[2].address = q.where_release;
  q.where[3].address = q.where_customer;
  q.values[0] = {&q.depth, 1, AL_SQL_LONG, 4};
  q.values[1] = {q.versions, VRC_PATH_MAX, AL_SQL_TEXT, sizeof q.versions};
  q.values[2] = {q.releases, VRC_PATH_MAX, AL_SQL_TEXT, sizeof q.releases};
  q.values[3] = {q.customers, VRC_PATH_MAX, AL_SQL_TEXT, sizeof q.customers};
  bool ok = al_sql_sel_bind_void(s, "tdep", &q.values[0]) == 0 && al_sql_sel_bind_void(s, "tver", &q.values[1]) == 0 &&
            al_sql_sel_bind_void(s, "trel", &q.values[2]) == 0 && al_sql_sel_bind_void(s, "tcus", &q.values[3]) == 0;
  if (!ok) {
    al_sql_close(s);
    return false;
  }
  q.statement = s;
  return true;
}

// The path of a VRC as the database gives it: the number of VRCs (0 without
// a row), their fields in the query's arrays.
int read_path(const char* package, const char* version, const char* release, const char* customer) {
  if (al_sql_open_database(0) != 0) return 0;
  int depth = 0;
  if (prepare()) {
    PathQuery& q = query;
    memcpy(q.where_package, package, 2);
    q.where_package[2] = '\0';
    memcpy(q.where_version, version, 4);
    q.where_version[4] = '\0';
    memcpy(q.where_release, release, 2);
    q.where_release[2] = '\0';
    memcpy(q.where_customer, customer, 4);
    q.where_customer[4] = '\0';
    q.depth = 0;
    // The value copy neither pads nor terminates text, so these blanks remove the last lookup's
    // data and make short values compare equal to fields padded by vrc_field.
    memset(q.versions, ' ', sizeof q.versions);
    memset(q.releases, ' ', sizeof q.releases);
    memset(q.customers, ' ', sizeof q.customers);
    // The engine takes the where-variables' values when they are bound.
    const bool bound = al_sql_wh_bind(q.statement, "cpac", AL_SQL_TEXT, 2, &q.where[0]) == 0 &&
                       al_sql_wh_bind(q.statement, "vers", AL_SQL_TEXT, 4, &q.where[1]) == 0 &&
                       al_sql_wh_bind(q.statement, "rele", AL_SQL_TEXT, 2, &q.where[2]) == 0 &&
                       al_sql_wh_bind(q.statement, "cust", AL_SQL_TEXT, 4, &q.where[3]) == 0;
    if (bound && al_sql_exec(q.statement) == 0 && al_sql_fetch(q.statement) == 0) {
      // A fetched row counts as at least the VRC itself: a tdep of 0 gives 1, and 40 gives 32.
      depth = q.depth < 1 ? 1 : q.depth;
      if (depth > VRC_PATH_MAX) depth = VRC_PATH_MAX;  // the arrays hold no more
    }
    al_sql_break(q.statement);
  }
  al_sql_close_database();
  return depth;
}

bool same(const VrcPathNode* n, const char* version, const char* release, const char* customer) {
  return memcmp(n->version, version, 4) == 0 && memcmp(n->release, release, 2) == 0 &&
         memcmp(n->customer, customer, 4) == 0;
}

}  // namespace

// Null input gives all blanks, "46" with width 4 gives "46" and two blanks, and longer input is
// cut. No NUL is written, so the results must be compared by length.
void vrc_field(char* out, const char* in, int width) {
  int i = 0;
  for (; i < width && in && in[i] != '\0'; ++i) out[i] = in[i];
  for (; i < width; ++i) out[i] = ' ';
}

VrcPathNode* GetVRCPath(const char* package, const char* version_in, const char* release_in,
                        const char* customer_in) {
  char version[4], release[2], customer[4];
  vrc_field(version, version_in, 4);
  vrc_field(release, release_in, 2);
  vrc_field(customer, customer_in, 4);

  // The package's entry, moved to the last place.
  size_t e = cache.size();
  while (e > 0 && memcmp(cache[e - 1].package, package, 2) != 0) --e;
  PackageEntry entry;
  // `e` is the position plus one, 0 meaning not found. With entries A, B, C a request for A leaves
  // B, C, A.
  if (e > 0) {
    entry = std::move(cache[e - 1]);
    cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(e - 1));
  } else {
    memcpy(entry.package, package, 2);
  }
  cache.push_back(std::move(entry));
  std::vector<VrcPathNode*>& nodes = cache.back().nodes;

  for (size_t i = nodes.size(); i > 0; --i) {
    VrcPathNode* n = nodes[i - 1];
    if (!same(n, version, release, customer)) continue;
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i - 1));
    nodes.push_back(n);
    return n;
  }

  const int depth = read_path(package, version, release, customer);
  // The new nodes: the VRC itself and its ancestors not cached yet.
  int fresh = depth > 0 ? depth : 1;
  VrcPathNode* tail = nullptr;
  // Element 0 was just found missing, so the search starts at its parent. The nearest cached
  // ancestor ends it, because that node's `next` chain already holds the rest.
  for (int k = 1; k < depth && !tail; ++k) {
    for (VrcPathNode* n : nodes) {
      if (same(n, query.versions + 4 * k, query.releases + 2 * k, query.customers + 4 * k)) {
        tail = n;
        fresh = k;
        break;
      }
    }
  }
  auto block = std::make_unique<VrcPathNode[]>(static_cast<size_t>(fresh));
  VrcPathNode* made = block.get();
  blocks.push_back(std::move(block));
  const int base = tail ? tail->level : 0;
  for (int k = 0; k < fresh; ++k) {
    VrcPathNode& n = made[k];
    // The arguments serve here because without a row the arrays may hold blanks or an earlier
    // path.
    if (k == 0) {
      memcpy(n.version, version, 4);
      memcpy(n.release, release, 2);
      memcpy(n.customer, customer, 4);
    } else {
      memcpy(n.version, query.versions + 4 * k, 4);
      memcpy(n.release, query.releases + 2 * k, 2);
      memcpy(n.customer, query.customers + 4 * k, 4);
    }
    n.next = k + 1 < fresh ? &made[k + 1] : tail;
    // With four VRCs and element 2 cached at level 2, `fresh` is 2 and the new levels are 2 + 2 -
    // 0 = 4 and 2 + 2 - 1 = 3.
    n.level = static_cast<uint8_t>(base + fresh - k);
  }
  // Ancestors go in first, so the requested VRC ends up as the most recently used.
  for (int k = fresh - 1; k >= 0; --k) nodes.push_back(&made[k]);
  return made;
}

// Invalidates every node pointer handed out before.
void al_pvrc_forget() {
  cache.clear();
  blocks.clear();
  if (query.statement) al_sql_close(query.statement);
  query.statement = nullptr;
  al_pacc_forget();
}
