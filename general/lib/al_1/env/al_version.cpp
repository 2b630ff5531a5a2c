// Version texts of the base library, the build's configuration lines and
// the development tools level of the installed application packages.
#include "general/lib/al_1/env/al_version.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"

namespace {

constexpr const char* kSource = "al_version.cpp";
constexpr const char* kCopyright = "(c) Kelo Software. All rights reserved.";
constexpr const char* kDashes = "-------------------------------------------------------";

// The build's configuration lines, each behind its ten-character marker.
const char* const kConfigSpec[] = {
    "@(#)cfg  :# build configuration of the base library",
    "@(#)cfg  :platform linux-x86_64",
    "@(#)cfg  :compiler g++ c++20",
    "@(#)cfg  :release 6.2",
    nullptr,
};

char g_formatted[64];  // texts made with a format; the next call overwrites
bool g_dt_new = false;

// The text behind a record's marker; a shorter line is printed whole.
const char* behind_marker(const char* line) {
  return strlen(line) >= static_cast<size_t>(VERSION_MARKER_LEN) ? line + VERSION_MARKER_LEN : line;
}

bool configspec_wanted() {
  const char* value = std::getenv("CONFIGSPEC");  // the process's own, not getvar's sources
  return value != nullptr && strcmp(value, "PRINT") == 0;
}

void print_short_version() {
  fprintf(stderr, "Copyright       %s\n", get_version(VERSION_COPYRIGHT));
  fprintf(stderr, "Product version %s\n", get_version(VERSION_PRODUCT));
  fprintf(stderr, "Port number     %s\n", get_version(VERSION_PORT));
}

}  // namespace

const char* get_version(int kind) {
  switch (kind) {
    case VERSION_PORT:
      return "PA.2407";
    case VERSION_MACHINE:
      return "Intel";
    case VERSION_OS:
      return "Win32";
    case VERSION_PRODUCT:
      return "7.3a.05";
    case VERSION_RELEASE:
      snprintf(g_formatted, sizeof g_formatted, "%1d.%1d", 6, 2);
      return g_formatted;
    case VERSION_COPYRIGHT:
      return kCopyright;
    case VERSION_PRODUCT_NAME:
      return "KeloERP basekit";
    case VERSION_FILE:
    case VERSION_FILE_PRODUCT:
      snprintf(g_formatted, sizeof g_formatted, "%d.%d.%d.%d", 7, 3, 1, 5);
      return g_formatted;
    default:
      return "unknown";
  }
}

const char* const* al_configspec() { return kConfigSpec; }

void print_configspec_ex(FILE* stream, const char* const* lines) {
  if (!configspec_wanted() || stream == nullptr) return;
  fprintf(stream, "Config spec: \n");
  for (; lines != nullptr && *lines != nullptr; ++lines) {
    const char* text = behind_marker(*lines);
    if (text[0] != '#') fprintf(stream, "%s\n", text);
  }
  fprintf(stream, "%s\n", kDashes);
}

void print_configspec(const char* const* lines) { print_configspec_ex(stderr, lines); }
void print_lib_configspec(const char* const* lines) { print_configspec_ex(stderr, lines); }

void print_version(int /*flag*/) {
  print_short_version();
  print_configspec(kConfigSpec);
}

void print_version_ex(int flags, const char* const* records) {
  if (records == nullptr) {
    if (flags & 1) print_short_version();
    return;
  }
  int count = 0;
  while (records[count] != nullptr) ++count;
  fprintf(stderr, "%s\n", kDashes);
  if (flags & 1) {
    fprintf(stderr, "Product ver.: %s\n", get_version(VERSION_PRODUCT));
    for (int i = 0; i < count && i < 7; ++i) fprintf(stderr, "%s\n", behind_marker(records[i]));
  }
  if ((flags & 2) && count > 7) fprintf(stderr, "%s\n", behind_marker(records[7]));
  fprintf(stderr, "%s\n", kDashes);
  fprintf(stderr, "Copyright       %s\n", get_version(VERSION_COPYRIGHT));
}

void print_lib_version(const char* const* records) { print_version_ex(3, records); }

bool determine_DT_version() {
  const char* pacc = alGetPacComb();
  if (pacc != nullptr && strcmp(pacc, "Install") == 0) {
    g_dt_new = true;
    return true;
  }
  char path[1024];
  if (al_full_object_name("oxqiex1287", path, sizeof path) == 1) {
    for (char* p = path; *p; ++p) *p = *p == '\\' ? '/' : static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    char* tools = strstr(path, "/OXQIEX");
    if (tools != nullptr) {
      *tools = '\0';
      const char* slash = strrchr(path, '/');
      const char* package = slash != nullptr ? slash + 1 : path;
      if (strncmp(package, "XQ", 2) == 0) {
        g_dt_new = strcmp(package, "XQB50") != 0 && strcmp(package, "XQ7.1_A") >= 0;
        return true;
      }
    }
  }
  log_mesg(kSource, __LINE__, "determine_DT_version", 0,
           "Failed to determine Development Tools version (could not explode 'F_OBJ:oxqiex1287')");
  return false;
}

bool is_GTEQ_release() { return g_dt_new; }

int get_DLL_version(const char* /*file*/, char* out, size_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  return -1;
}

int get_bin_version(const char* /*file*/, char* out, size_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  return -1;
}
