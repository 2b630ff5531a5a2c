// The package-combination table: for every package of the user's package
// combination the text of its VRC path, built once per process from
// xqaad121 (and the tools package's own VRC from xqadv002).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/labels/al_pvrc.h"
#include "general/lib/al_1/labels/al_pvrc_int.h"
#include "general/lib/al_1/labels/al_sql.h"

namespace {

// Caches one path text per package and answers get_vrc_path from it. The first call builds the
// table if the package combination is redefined; otherwise the table stays empty and lookups
// return null. The attempt is recorded before building, so a failed build is not repeated until
// al_pacc_forget resets both. Pointers handed out lead into the table's strings and become invalid
// at that moment.
bool tried = false;
std::vector<std::string> table;

const char kCombinationStatement[] =
    "select cpac:cpac, vers:vers, rele:rele, cust:cust from xqaad121 where xqaad121.pacc = :pacc ";
const char kToolsStatement[] = "select vers:vers, rele:rele, cust:cust from xqadv002 as set with 1 rows ";

struct Row {
  char package[2], version[4], release[2], customer[4];
  AlSqlValue values[4];
  // values points at this row's own arrays, so a Row must not be copied or moved after binding.
  void bind_values() {
    values[0] = {package, 1, AL_SQL_TEXT, 2};
    values[1] = {version, 1, AL_SQL_TEXT, 4};
    values[2] = {release, 1, AL_SQL_TEXT, 2};
    values[3] = {customer, 1, AL_SQL_TEXT, 4};
  }
  // Blanking before a fetch keeps characters of the previous row out of shorter values.
  void clear() {
    memset(package, ' ', 2);
    memset(version, ' ', 4);
    memset(release, ' ', 2);
    memset(customer, ' ', 4);
  }
};

// "xx" then ":" and each node's version, release and customer with trailing
// spaces removed.
std::string path_text(const char* package, VrcPathNode* node) {
  std::string text(package, 2);
  for (; node; node = node->next) {
    std::string part(node->version, 4);
    part.append(node->release, 2);
    part.append(node->customer, 4);
    // For a part of blanks only, find_last_not_of gives npos and npos + 1 wraps to 0, so the part
    // is erased whole. Inner blanks stay and keep the fields apart: 7.6, a and no customer give
    // "7.6 a".
    part.erase(part.find_last_not_of(' ') + 1);
    text += ":" + part;
  }
  return text;
}

void build() {
  if (al_sql_open_database(0) != 0) return;
  std::vector<std::string> texts;
  bool tools = false;
  bool ok = false;
  Row row;
  row.bind_values();
  // The combination PACKAGE_COMB names, as the user settings take it.
  char pacc[9];
  const char* name = getvar("PACKAGE_COMB");
  snprintf(pacc, sizeof pacc, "%s", name ? name : "");
  AlSqlWhere where{pacc};
  if (void* s = al_sql_parse(kCombinationStatement)) {
    ok = al_sql_wh_bind(s, "pacc", AL_SQL_TEXT, static_cast<int>(strlen(pacc)), &where) == 0;
    const char* items[] = {"cpac", "vers", "rele", "cust"};
    for (int i = 0; i < 4; ++i) ok = ok && al_sql_sel_bind_void(s, items[i], &row.values[i]) == 0;
    ok = ok && al_sql_exec(s) == 0;
    while (ok) {
      row.clear();
      // A non-zero fetch result ends the rows while ok stays true: it says that the statement ran,
      // not that rows came.
      if (al_sql_fetch(s) != 0) break;
      texts.push_back(path_text(row.package, GetVRCPath(row.package, std::string(row.version, 4).c_str(),
                                                        std::string(row.release, 2).c_str(),
                                                        std::string(row.customer, 4).c_str())));
      if (memcmp(row.package, "xq", 2) == 0) tools = true;
    }
    al_sql_break(s);
    al_sql_close(s);
  }
  // The tools package is looked up separately when the combination does not list it or could not
  // be read.
  if (!ok || !tools) {
    if (void* s = al_sql_parse(kToolsStatement)) {
      row.clear();
      bool bound = al_sql_sel_bind_void(s, "vers", &row.values[1]) == 0 &&
                   al_sql_sel_bind_void(s, "rele", &row.values[2]) == 0 &&
                   al_sql_sel_bind_void(s, "cust", &row.values[3]) == 0;
      if (bound && al_sql_exec(s) == 0 && al_sql_fetch(s) == 0)
        texts.push_back(path_text("xq", GetVRCPath("xq", std::string(row.version, 4).c_str(),
                                                   std::string(row.release, 2).c_str(),
                                                   std::string(row.customer, 4).c_str())));
      al_sql_break(s);
      al_sql_close(s);
    }
  }
  al_sql_close_database();
  // table is replaced only here, so a database that does not open leaves it as it was.
  table = std::move(texts);
}

}  // namespace

const char* get_vrc_path(const char* package) {
  if (!tried) {
    tried = true;
    if (IsPackageCombinationRedefined()) build();
  }
  // Two characters must match, so a shorter name finds nothing; with duplicates the first entry
  // wins. An entry without path nodes, just "xx", yields an empty text and not null.
  for (const std::string& entry : table)
    if (entry.compare(0, 2, package, strnlen(package, 2)) == 0 && strnlen(package, 2) == 2)
      return entry.size() > 3 ? entry.c_str() + 3 : entry.c_str() + entry.size();
  return nullptr;
}

void al_pacc_forget() {
  tried = false;
  table.clear();
}
