// Unique temporary files below the temporary directory, and the safe open of
// a file of a fixed name in a folder other users may write to.
#pragma once

#include <cstddef>

// Creates a new empty file "<directory>/<first 3 of prefix><nine digits>"
// exclusively (owner read and write only) and closes it; the name goes to
// out (out_size bytes). directory null: the temporary directory (KSE_TMP);
// prefix null: "tmp". number varies the start of the numbering; a name that
// exists is passed over. 0, or 2 on any other failure.
int creat_tmp_file(const char* directory, const char* prefix, int number, char* out, size_t out_size);

// Opens the file `name` for a trace, report or log in a folder that other
// users may write to (the temporary folder, a shared report folder), with
// the access of `flags` (O_WRONLY or O_RDWR, and O_APPEND or O_TRUNC). A new
// file is made exclusively, owner-only (0600), never through a link. A file
// that is already there is taken only when it is a regular file of this
// user with one name and closed to the group and others (a reopen, or a
// process id used again); only then is it truncated for O_TRUNC. The
// descriptor (close-on-exec), or -1 with errno set (EPERM for a file that
// is not ours).
int al_open_private_file(const char* name, int flags);
