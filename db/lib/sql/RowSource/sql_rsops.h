// The client-side relational row sources: filter, project, the three
// nested-loop joins, grouping with set functions, sort, prepared set and
// nullify; and the outer references of a pushed-down part. Each operator's
// header sits beside its source; this one includes them all.
#pragma once

#include "db/lib/sql/RowSource/RSConstLeftOuterJoin/sql_rsconstleftouterjoin.h"
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rscrossjoin.h"
#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"
#include "db/lib/sql/RowSource/RSGroup/sql_rsgroup.h"
#include "db/lib/sql/RowSource/RSLeftOuterJoin/sql_rsleftouterjoin.h"
#include "db/lib/sql/RowSource/RSNullify/sql_rsnullify.h"
#include "db/lib/sql/RowSource/RSPrepare/sql_rsprepare.h"
#include "db/lib/sql/RowSource/RSProject/sql_rsproject.h"
#include "db/lib/sql/RowSource/RSSort/sql_rssort.h"
#include "db/lib/sql/RowSource/sql_rsnetfetchparams.h"
