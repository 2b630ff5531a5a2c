// Logical file names: kind-qualified names ("F_OBJ:oabxyz1100") expanded
// into candidate paths through the definition files below the installation
// root, ${VAR} references in file names, path helpers and the directory
// maker. Every named open of the stream layer goes through the expansion.
#pragma once

#include <cstddef>

struct FileDefTable;

// Option bits of ExplodeState::options.
enum : int {
  AL_EXPLODE_INIT = 1,      // the state has been set up by a first call
  AL_EXPLODE_NOLOG = 2,     // "{nolog}": no record when nothing is found
  AL_EXPLODE_NOFDLOG = 4,   // "{nofdlog}": no record for a missing definition
  AL_EXPLODE_NOSYSLOG = 8,  // "{nosyslog}": no record for a system error
};

// Candidate paths are kept with at most 255 characters.
inline constexpr int AL_EXPLODE_PATH = 256;

// The caller's iteration state of _explode_fname. Zero it (or at least its
// options) before the first call; the library keeps the rest.
struct ExplodeState {
  int alternative_started;  // an alternative has been taken from the list
  int directory_index;      // directories of the current definition given so far
  int alternative_open;     // the current alternative may give more candidates
  int logical_seen;         // a logical name has been looked up
  int options;              // AL_EXPLODE_* bits
  int kind_row;             // kind of the current alternative, -1 for a plain name
  int next_alternative;     // offset in the name of the alternative after this one
  char last_candidate[AL_EXPLODE_PATH];
  FileDefTable* table;  // definition table of the current alternative
  int company;          // company number of the expansion
  // Beyond the fields above: what the current alternative is made of.
  int error;                   // error of the last failed attempt
  int candidates;              // candidates given so far
  const char* directories;     // template of the current definition
  char package[32];            // package combination of the expansion
  char host[32];               // host part of the current logical name
  char name[AL_EXPLODE_PATH];  // name part of the current logical name
};

// The next candidate of name in out (out_size bytes) and 1, or 0 when there
// are no more. previous_found: the caller found what it wanted with the
// previous candidate, which ends the iteration with 0. The operation names
// the caller in log records ("sopen", "explode_audit", ...).
int _explode_fname(const char* operation, const char* name, char* out, size_t out_size, int previous_found,
                   ExplodeState* state);

// ${VAR} references: KSE the installation root, KSE_TMP the temporary
// directory, any other name the environment. Text behind a "!" up to the
// next ":" (a path on another host) is copied unchanged. 1, or 0 when a
// variable is unknown, a "}" is missing or out is too small (out then holds
// the text up to that point). expand_fname_ex's flag 1 gives the root and
// the temporary directory as stored, 0 in slash form.
int expand_fname(const char* name, char* out, size_t out_size);
int expand_fname_ex(const char* name, char* out, size_t out_size, int raw);

// The first candidate of "{cnum=<company>}F_AUD:<name>"; 1, or 0.
int explode_aname(const char* audit_name, char* out, size_t out_size, int company);
// "<dir>/t<first 5>/t<name from its 3rd character><company>" from the table
// definitions for the user's company; 1, or 0 with an empty output. The
// allocation argument is not used.
int explode_tname(void* allocation, const char* table_name, char* out, size_t out_size);
// The path of the first candidate of "F_OBJ:<name>" that opens for reading;
// 1, or 0 with an empty output.
int al_full_object_name(const char* object_name, char* out, size_t out_size);
int al_object_avail(const char* object_name);

// The user values the expansion reads. The user environment installs them
// once it knows the user; a null member, or none installed, reads the
// resources language, compnr and pacc, and the user name "kelo".
struct AlFnameUser {
  const char* (*user_name)();
  int (*language)();
  int (*company)();
  const char* (*package_combination)();
};
void al_fname_set_user(const AlFnameUser* user);

// The expander of the stream layer (al_set_fname_expander): named opens
// and open_kse_file go through _explode_fname with operation "sopen".
// Base initialisation installs it.
int al_fname_stream_expander(const char* operation, const char* name, char* out, size_t out_size, int previous_found,
                             int index);
void al_fname_install();

// Forgets every loaded definition table (tests).
void al_fname_forget();

// ---- Paths ----------------------------------------------------------------

// 1 when path starts with "/" or "\", or with a drive letter, ":" and a slash.
int PathIsAbsolute(const char* path);
// The first or last "/" or "\", or null.
const char* FindFirstSlash(const char* path);
const char* FindLastSlash(const char* path);
// The part after the last slash; for a remote name "host!path" only the
// part behind the first "!" is looked at.
const char* al_basename(const char* name);

namespace al {  // `path` is too common a name for the global namespace
// The directory part of name: "." without a slash, "/" when the only slash
// is the first character, else the text before the last slash. out needs
// strlen(name) + 1 bytes; out equal to name cuts the name in place; a null
// out uses one static buffer (overwritten by the next such call).
char* path(const char* name, char* out);
}  // namespace al

// A relative path is put behind the current directory; then "." components
// are dropped, ".." removes the component before it and doubled slashes
// collapse. 0, or -1 when ".." would climb above the root or the result does
// not fit in out (out_size bytes).
int make_absolute_path(const char* path, char* out, size_t out_size);

// Makes a directory with all missing parents: 1 when made, 0 when the
// directory exists, -1 on failure (errno 22 for an empty name).
int make_dir(const char* path);
// mkdir of path; the mode is that of a new directory (0777 less the umask).
int os_mkdir(const char* path, int mode);
