// Object writer of the compiler: stores a finished compilation as a compiled
// object file (header, thirteen sections, description block) that the
// virtual machine's loader reads. The file is written under a temporary name
// in its folder and renamed into place at the end, so that a failed
// compilation never leaves a half object where the loader looks.
#pragma once

#include <ctime>
#include <string>

// Where the object goes: kic_state.object_path when the caller gave one, an
// object name with "!" as it is, else the logical name "F_OBJ:<name>" (its
// folder made when missing, "Directory '%s' Created" on standard error).
// Opens the temporary file and positions it behind the header. 0; a fatal
// diagnostic when no output can be opened.
int open_object();
// Writes the sections, the description block and the header (checksum).
void write_object();
// Closes the output and renames it into place, or removes it when the
// compilation counted errors. With the verbose option: "Generated: '%s'
// Objectfile".
void close_object();

// The three in a row: the object hook of kic_set_object_writers.
void kic_write_object_file();
// Installs the writer (and the listing writer given, may be null).
void kic_install_object_writer(void (*write_listing)());

// The path the last object was (or is being) written to, and its path sum.
const std::string& kic_object_file_path();

// The clock of the identifier text (tests fix it); null restores time().
void kic_objwrite_set_clock(std::time_t (*now)());
