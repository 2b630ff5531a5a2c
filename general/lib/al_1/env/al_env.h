// Environment and installation root: the root directory (KSE), the
// temporary directory, program files, the host name, environment variables,
// and configuration files opened below the root.
#pragma once

#include <cstddef>

struct AlStream;

// The value of an environment variable, or null. The text belongs to the
// environment; copy it to keep it.
const char* getvar(const char* name);
// Puts name=value into the process environment (named al_setenv: setenv is
// the C library's). With overwrite 0 an existing variable stays and the
// result is 0. 0 on success, -1 on failure.
int al_setenv(const char* name, const char* value, int overwrite);

// The installation root in slash form (get_kse_ex(0)) or raw (get_kse_ex(1));
// an empty text when no root is known. The first call fixes the copy.
const char* get_kse();
const char* get_kse_ex(int raw);
// Sets KSE for later calls; the cached slash form is forgotten, the raw one
// stays. Null or empty paths are ignored.
void set_kse(const char* path);

// The temporary directory: KSE_TMP, else $KSE/tmp (each when it can be read
// and written), else a folder of this user only below the system's
// ("<TMPDIR or /tmp>/kse.<uid>", mode 0700, made when missing; one log
// record names it).
const char* get_kse_tmp();
const char* get_kse_tmp_ex(int raw);

// Opens a file below the root: each ';'-separated alternative is tried below
// the local root and then below the root on the host KSE_REM.
AlStream* open_kse_file(const char* format, ...) __attribute__((format(printf, 1, 2)));
AlStream* open_kse_file_ext(const char* format, const char* mode, ...) __attribute__((format(printf, 1, 3)));
// The search list open_kse_file hands to the stream layer for a relative
// path (written into out, at most size bytes); -1 when it does not fit.
int kse_file_search_list(const char* relative, char* out, size_t size);

// Fills buffer (size bytes) with the path of a program file (name and
// release, in KSE_BIN or the bin folder of the root); 1 when it exists.
int expand_kelo_prog(const char* name, char* buffer, size_t size);

void set_release(int number);
// "6.2" for release 62; the text is overwritten by the next call.
const char* get_release();

// KSE_HOSTNAME, else the resource "hostname", else the computer's name;
// never null.
const char* getsyshostname();

// Drops the cached root and temporary directory (for tests and for
// programs that change KSE before they read it).
void al_env_forget();
