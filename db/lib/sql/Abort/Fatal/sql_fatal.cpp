// SQLFatalCondition's message copy (cut to the buffer, always terminated).
#include "db/lib/sql/Abort/Fatal/sql_fatal.h"

#include <cstdio>

namespace sql_fatal_detail {

void copy_text(char* to, int size, const char* from) { std::snprintf(to, static_cast<size_t>(size), "%s", from ? from : ""); }

}  // namespace sql_fatal_detail
