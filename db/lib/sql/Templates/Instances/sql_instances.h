// The container instances of the SQL engine, named after their element and
// key types: pXxxList (pointers), XxxList (values), pXxxKeyYyyHash,
// XxxKeyYyyHash, XxxKeyYyyRecycler, pXxxStack. Element types are only
// declared here; a user includes the element's own header.
#pragma once

#include <cstdint>

#include "db/lib/sql/Templates/sql_templates.h"

using bu4 = uint32_t;

// The bu4 hashes hash a key to itself and compare integers.
inline uint32_t bu4Hash(const bu4& key) { return key; }
// Goes with bu4Hash into a KeyHash constructor. Keys that are equal here must also hash alike, or
// a lookup searches the wrong chain. As the hash is the key itself, keys a multiple of the bucket
// count apart share a chain: with 13 buckets, 1 and 14 both fall into bucket 1.
inline Bool bu4Equal(const bu4& a, const bu4& b) { return a == b ? True : False; }

// A declaration is enough for the pointer lists: their nodes copy the pointer and never look at or
// delete the object behind it.
struct SQLSelectStarTable;
class SQLPacketBuffer;
class SQLTokenString;
class SQLParameter;
struct SQLNamedParameter;
class SQLVTSCCompnrSpec;
class SQLRefKey;
struct SQLDiagRec;
class SQLVTSCSearchCond;
class SQLRSSCSearchCond;
class SQLRSSCValueExpr;
class SQLVTSCValueExpr;
class SQLVTSCReference;
struct SQLSelectItem;
class SQLTableReference;
class SQLResultColumn;
class SQLVTSCStringConst;
class SQLVTSetClause;
class SQLRSSCColumnRef;
class SQLValueStore;
class SQLOuterCRef2Param;
// A pool entry owns its inner statement hash through a unique_ptr, so deleting the entry frees
// that hash and its nodes, but not the statements the values point to.
class SQLStatement;
struct SQLNetAgentClientStatementData;
class SQLRolesCachedElement;
// Stored by value as a hash key, so its full definition is needed where that hash is instantiated,
// unlike that of the element its values point to.
class SQLRolesCacheKey;
// Its recycler owns the values and destroys them on eviction, which takes the complete type.
class SQLRecycleStmt;
class SQLExecTree;
// pSQLVTObjectStack leaves its objects alone, while pSQLVTObjectDelStack deletes those still on it
// and so needs the complete type.
class SQLVTObject;
// From here on the types are held by value in lists, each node embedding a copy, so their own
// headers must come before any use of those lists.
class SQLSchemaPtr;
struct SQLSortSpec;
struct SQLVSBufferId;
struct SQLGroupSpec;
struct SQLColumnIdMapping;
struct SQLRetrySpec;

// Pointer lists.
using pSQLSelectStarTableList = PtrList<SQLSelectStarTable>;
using pSQLPacketBufferList = PtrList<SQLPacketBuffer>;
using pSQLTokenStringList = PtrList<SQLTokenString>;
using pconstSQLParameterList = PtrList<const SQLParameter>;
using pSQLParameterList = PtrList<SQLParameter>;
using pSQLNamedParameterList = PtrList<SQLNamedParameter>;
using pSQLVTSCCompnrSpecList = PtrList<SQLVTSCCompnrSpec>;
using pSQLRefKeyList = PtrList<SQLRefKey>;
using pSQLDiagRecList = PtrList<SQLDiagRec>;
using pSQLVTSCSearchCondList = PtrList<SQLVTSCSearchCond>;
using pSQLRSSCSearchCondList = PtrList<SQLRSSCSearchCond>;
using pSQLRSSCValueExprList = PtrList<SQLRSSCValueExpr>;
using pSQLVTSCValueExprList = PtrList<SQLVTSCValueExpr>;
using pSQLVTSCReferenceList = PtrList<SQLVTSCReference>;
using pSQLSelectItemList = PtrList<SQLSelectItem>;
using pSQLTableReferenceList = PtrList<SQLTableReference>;
using pSQLResultColumnList = PtrList<SQLResultColumn>;
using pSQLVTSCStringConstList = PtrList<SQLVTSCStringConst>;
using pSQLVTSetClauseList = PtrList<SQLVTSetClause>;
using pSQLRSSCColumnRefList = PtrList<SQLRSSCColumnRef>;
using pconstSQLValueStoreList = PtrList<const SQLValueStore>;
using pSQLValueStoreList = PtrList<SQLValueStore>;
using intList = ValueList<int>;
using pintListList = PtrList<intList>;
using pSQLOuterCRef2ParamList = PtrList<SQLOuterCRef2Param>;

// Value lists.
using SQLSortSpecList = ValueList<SQLSortSpec>;
using SQLVSBufferIdList = ValueList<SQLVSBufferId>;
using SQLGroupSpecList = ValueList<SQLGroupSpec>;
using SQLColumnIdMappingList = ValueList<SQLColumnIdMapping>;
using SQLRetrySpecList = ValueList<SQLRetrySpec>;
using SQLSchemaPtrList = ValueList<SQLSchemaPtr>;

// Hashes.
using pSQLStatementKeybu4Hash = KeyHash<bu4, SQLStatement*>;
using pSQLStatementPoolKeybu4Hash = KeyHash<bu4, std::unique_ptr<pSQLStatementKeybu4Hash>>;
using pSQLNetAgentClientStatementDataKeybu4Hash = KeyHash<bu4, SQLNetAgentClientStatementData*>;
using pSQLRolesCachedElementKeySQLRolesCacheKeyHash = KeyHash<SQLRolesCacheKey, SQLRolesCachedElement*>;
using SQLSchemaPtrKeySQLStringHash = KeyHash<SQLString, SQLSchemaPtr>;

// Recyclers.
using SQLRecycleStmtKeycharRecycler = KeyRecycler<char, SQLRecycleStmt>;
using SQLExecTreeKeyShortArrayRecycler = KeyRecycler<ShortArray, SQLExecTree>;

// Stacks.
using pSQLVTObjectStack = PtrStack<SQLVTObject>;
using pSQLVTObjectDelStack = PtrDelStack<SQLVTObject>;
