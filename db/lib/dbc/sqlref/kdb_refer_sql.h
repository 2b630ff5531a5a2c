// The referencing side of references through the SQL engine: installs
// refer_func's runner (kdb_set_refer_runner) in the database client.
#pragma once

void kdb_refer_sql_install();
