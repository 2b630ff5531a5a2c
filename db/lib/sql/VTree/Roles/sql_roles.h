// Role conditions: the rows of a table a user may reach, as one condition
// over all the user's roles (permission entries of the database client,
// conditions written in the role condition language), computed once per
// table and company and cached for the process, failures included.
#pragma once

#include <memory>

#include "db/lib/sql/RowSource/sql_rowsource.h"
#include "db/lib/sql/VTree/sql_vtsc.h"

struct RplRole;

class SQLRolesMgr {
 public:
  // The row filter of the user's roles for the table in the logical
  // company (a new condition for the caller), or null when the roles do not
  // restrict it; a user whom no role gives access gets 1 = 0. A failure is
  // remembered: later requests for the same table and company raise it
  // again without computing.
  static SQLRSSCCondPtr GetCondition(const char* table, int compnr);
  // True when no role grants reading without updating (deleting).
  static Bool ReadSetEqualsUpdateSet(const char* table, int logical, int physical);
  static Bool ReadSetEqualsDeleteSet(const char* table, int logical, int physical);
  // The virtual-tree form of GetCondition (cached; null: no restriction).
  static const SQLVTSCSearchCond* GetVTCondition(const char* table, int compnr);

 private:
  static SQLVTSCCondPtr GetRolesCondition(const char* table, int compnr);
  static SQLVTSCCondPtr GetRoleCondition(RplRole* role, const char* table, int compnr, int* status);
  static SQLVTSCCondPtr GetRoleConditionForCompnr(RplRole* role, const char* table, int compnr, int* status);
  static void GetRoleConditionForCompnrAndPLev(RplRole* role, const char* table, int compnr, int level,
                                               SQLVTSCCondPtr* allow, SQLVTSCCondPtr* deny);
  static SQLVTSCCondPtr ParseCondition(const char* table, const char* text);
  static Bool ReadSetEquals(const char* table, int logical, int physical, int limit);
};

// Forgets every cached condition and failure (at exit, and between tests).
void SQLRolesMgrExit();

// Parses one role condition text over a table; the column references carry
// level 0 and the column's position in the table's schema and are not yet
// looked up. Null when the parse ended without being accepted; SQL
// exceptions ("QR000", "QR001", "QR002") pass on.
SQLVTSCCondPtr SQLParseSC(const char* text, SQLVTTable* table);

// The scanner of the role condition language.
void sql_scyySetLexBuffer(const char* text);
int sql_scyylex();
const char* sql_scyyGetToken();
int sql_scyywrap();
