// Definition tables of logical file names and the user values the expansion
// reads, shared by the expansion and the definition-file reader.
#pragma once

#include <string>
#include <vector>

// One definition: a key ("{user}" in front for a line limited to users,
// "|company" behind in the audit and table files) and its directory
// template (one or more directories separated by ":").
struct FileDefEntry {
  std::string key;
  const char* directories;  // stored once per distinct template, never freed
};

struct FileDefTable {
  int count;                          // entries
  std::vector<FileDefEntry> entries;  // sorted by key, unsigned byte order
  char host[32];                      // set when the definition file lies on another host
  char package[32];                   // package combination ("" for audit and table files)
  bool loaded;
  FileDefTable* next;
};

namespace al_fname {

// Which definition file a kind reads.
enum class DefFile { kPackage, kAudit, kTable };

// The table of a definition file, loaded on first use; null when the file
// cannot be opened (logged, and tried again on the next use).
FileDefTable* definition_table(DefFile file, const char* package);
// The template of the first key that matches name in the search order;
// company < -1 searches without company. Null when nothing matches.
const char* lookup(const FileDefTable* table, const char* name, bool with_company, int company);
void forget_tables();

// The user values (installed by the user environment, else the resources).
const char* user_name();
int language();
int company();
std::string package_combination();

// Bit 0x400 of the program's debug word: trace expansions on standard error.
bool tracing();

}  // namespace al_fname
