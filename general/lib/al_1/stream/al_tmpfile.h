// Unique temporary files below the temporary directory.
#pragma once

#include <cstddef>

// Creates a new empty file "<directory>/<first 3 of prefix><nine digits>"
// exclusively (owner read and write only) and closes it; the name goes to
// out (out_size bytes). directory null: the temporary directory (KSE_TMP);
// prefix null: "tmp". number varies the start of the numbering; a name that
// exists is passed over. 0, or 2 on any other failure.
int creat_tmp_file(const char* directory, const char* prefix, int number, char* out, size_t out_size);
