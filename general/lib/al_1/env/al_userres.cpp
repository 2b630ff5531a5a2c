// The base resources of every program: the table registered first, its
// conversions (execution rights, terminal and company rights, package-version
// paths), and the loading of the installation's and the program's defaults.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_text.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_userenv_int.h"

namespace {

// Ties each resource name to a field of one shared settings object through a static table of
// flags, default texts, environment variable names and conversion functions. al_load_default_res
// registers that table before it reads the two defaults files, and read_user_info loads the user
// file after them. The conversions write through the record's value pointer, except that vrc_path
// appends to a list kept beside the settings. Accessors expose the same object read-only to users
// and writable to the user environment.
const char kSource[] = "\\general\\lib\\al_1\\AL_USRES";

// The table rows hold addresses inside this object, so it has to stay in place; a reset assigns
// over it.
AlBaseResources values{};

// Package-version paths and the limit that n_vrc_path sets before the first
// of them. A deque keeps the texts in place as the list grows.
std::deque<std::string> vrc_paths;
int vrc_limit = 0;
// Tells a limit of 0 that was set from no limit at all: the first refuses every path, the second
// falls back to 20.
bool vrc_limit_set = false;
// Set by the first vrc_path even when that path is refused; from then on n_vrc_path is ignored, so
// the limit cannot drop below the list's length.
bool vrc_started = false;

// exec_perms: '1' gives 1 and '2' gives 2 (else 0); a second '1' adds 4 and
// a third '1' adds 8.
int convert_exec_perms(AlResource* record, const char* text) {
  // The position of a '1' decides what it adds: "111" gives 1 + 4 + 8 = 13, "101" gives 1 + 8 = 9
  // and "011" gives 4 + 8 = 12.
  int v = text[0] == '1' ? 1 : text[0] == '2' ? 2 : 0;
  // The earlier characters are tested first so that a short text is not read past its terminator.
  if (text[0] != '\0' && text[1] == '1') v += 4;
  if (text[0] != '\0' && text[1] != '\0' && text[2] == '1') v += 8;
  *static_cast<int8_t*>(record->value) = static_cast<int8_t>(v);
  return 0;
}

// termauth: a blank-separated list of terminal names; 1 when it is empty or
// names this process's terminal (without regard to case).
int convert_termauth(AlResource* record, const char* text) {
  const char* tty = get_tty_name();
  bool empty = true, named = false;
  const char* p = text;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') ++p;
    // Reached after trailing blanks; without it a text of blanks alone would count as a name and
    // no longer as empty.
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    empty = false;
    size_t n = static_cast<size_t>(p - start);
    // Comparing lengths first keeps a mere prefix such as "CON" from matching "CON:".
    if (n == std::strlen(tty) && strncasecmp(start, tty, n) == 0) named = true;
  }
  *static_cast<int16_t*>(record->value) = static_cast<int16_t>(empty || named ? 1 : 0);
  return 0;
}

// compauth: three-digit company numbers without separators, each setting
// the company's bit. A new setting replaces the whole bitmap, so that a
// user file can narrow what the defaults allowed.
int convert_compauth(AlResource* record, const char* text) {
  auto* bitmap = static_cast<unsigned char*>(record->value);
  // The size comes from the field because the record gives only a pointer. An empty text thus
  // leaves no company allowed.
  std::memset(bitmap, 0, sizeof values.compauth);
  size_t length = std::strlen(text);
  for (size_t i = 0; i < length; i += 3) {
    // Fewer than three characters remain; the companies already read keep their bits.
    if (length - i < 3) {
      log_mesg(kSource, __LINE__, "user", 0, "Incomplete company number '%s' at the end of compauth", text + i);
      break;
    }
    const char* g = text + i;
    if (!std::isdigit(static_cast<unsigned char>(g[0])) || !std::isdigit(static_cast<unsigned char>(g[1])) ||
        !std::isdigit(static_cast<unsigned char>(g[2]))) {
      log_mesg(kSource, __LINE__, "user", 0, "Invalid company number '%.3s' in compauth (ignored)", g);
      // The step stays three characters, so a bad group does not shift the ones after it.
      continue;
    }
    int company = (g[0] - '0') * 100 + (g[1] - '0') * 10 + (g[2] - '0');
    // "012345" sets bit 4 of byte 1 (company 12) and bit 1 of byte 43 (company 345). The highest,
    // 999, is bit 7 of byte 124, the last of the bitmap.
    bitmap[company / 8] = static_cast<unsigned char>(bitmap[company / 8] | (1u << (company % 8)));
  }
  return 0;
}

// n_vrc_path: the length of the path list; only before the first vrc_path.
int convert_n_vrc_path(AlResource* record, const char* text) {
  // Ignored settings return 0, so they do not count as failures.
  if (IsPackageCombinationRedefined() || vrc_started) return 0;
  // Text without a leading number gives 0, a limit that refuses every path.
  long n = std::strtol(text, nullptr, 10);
  if (n < 0) n = 0;
  if (n > INT16_MAX) n = INT16_MAX;
  *static_cast<int16_t*>(record->value) = static_cast<int16_t>(n);
  vrc_limit = static_cast<int>(n);
  vrc_limit_set = true;
  return 0;
}

// vrc_path: each setting adds one path (a path already listed is ignored).
int convert_vrc_path(AlResource*, const char* text) {
  if (IsPackageCombinationRedefined()) return 0;
  if (!vrc_started) {
    vrc_started = true;
    if (!vrc_limit_set) {
      log_mesg(kSource, __LINE__, "user", 0, "%s", AL_VRCN);
      vrc_limit = 20;
      vrc_limit_set = true;
    }
  }
  // Duplicates are looked for before the limit, so repeating a listed path succeeds even when the
  // list is full.
  for (const std::string& p : vrc_paths)
    if (p == text) return 0;
  if (static_cast<int>(vrc_paths.size()) >= vrc_limit) {
    log_mesg(kSource, __LINE__, "user", 0, AL_MAXVRC, vrc_limit);
    return -1;
  }
  vrc_paths.emplace_back(text);
  return 0;
}

constexpr uint32_t kText = AL_RES_TEXT;
constexpr uint32_t kEnv = AL_RES_ENV;

// A scalar row passes the field's address and size 0; a text row passes the array and its full
// size, terminator included.
#define ROW(name, field, flags, deftext) \
  { name, &values.field, flags, 0, deftext, nullptr, nullptr, nullptr }
#define TEXT_ROW(name, field, flags, deftext) \
  { name, values.field, kText | (flags), sizeof values.field, deftext, nullptr, nullptr, nullptr }
#define ENV_ROW(name, field, flags, deftext, env) \
  { name, &values.field, (flags) | kEnv, 0, deftext, nullptr, env, nullptr }
#define ENV_TEXT_ROW(name, field, deftext, env) \
  { name, values.field, kText | kEnv, sizeof values.field, deftext, nullptr, env, nullptr }
// Takes a pointer instead of a field name because vrc_path has no field: it passes null, and its
// conversion never touches the record.
#define CONVERT_ROW(name, value, flags, deftext, fn) \
  { name, value, (flags) | AL_RES_CONVERT, 0, deftext, fn, nullptr, nullptr }

// The row with the empty name ends the table and must stay last, since al_userres_reset walks up
// to it. The table is not const because row flags change at run time.
AlResource base_table[] = {
    ROW("usertype", usertype, AL_RES_CHAR, "S"),
    CONVERT_ROW("exec_perms", &values.exec_perms, AL_RES_BYTE, "1", convert_exec_perms),
    ENV_ROW("language", language, AL_RES_CHAR, "2", "KSE_LANG"),
    ENV_TEXT_ROW("locale", locale, "ISO-8859-1", "KSE_LOCALE"),
    ENV_TEXT_ROW("timezone", timezone, "Europe/Amsterdam", "KELOTZ"),
    ENV_TEXT_ROW("std_program", std_program, "", "KSE_STD_PROGRAM"),
    ENV_ROW("enable_all_logs", enable_all_logs, AL_RES_INT, "0", "ENABLE_ALL_LOGS"),
    ENV_ROW("unicode_l2d", unicode_l2d, AL_RES_INT, "1", "NEWBIDI"),
    // A default of 0, so that the environment variable always applies.
    ENV_ROW("hide_format_errors", hide_format_errors, AL_RES_INT, "0", "HIDE_FORMAT_ERRORS"),
    ROW("compnr", compnr, AL_RES_SHORT, nullptr),
    TEXT_ROW("company", company, 0, "Kelo"),
    ROW("starttime", starttime, AL_RES_SHORT, "0"),
    ROW("endtime", endtime, AL_RES_SHORT, "2400"),
    CONVERT_ROW("termauth", &values.termauth, AL_RES_SHORT, "", convert_termauth),
    CONVERT_ROW("compauth", values.compauth, 0, nullptr, convert_compauth),
    ROW("unixuser", unixuser, AL_RES_STRING, ""),
    TEXT_ROW("pacc", pacc, 0, nullptr),
    CONVERT_ROW("vrc_path", nullptr, 0, nullptr, convert_vrc_path),
    CONVERT_ROW("n_vrc_path", &values.n_vrc_path, AL_RES_SHORT, nullptr, convert_n_vrc_path),
    // 32 bits wide: the debug word has bits up to 0x20000000.
    ROW("debug_level", debug_level, AL_RES_INT | AL_RES_OCTAL, nullptr),
    TEXT_ROW("passwd", passwd, AL_RES_RAW, nullptr),
    TEXT_ROW("hostname", hostname, 0, nullptr),
    ROW("log_errorhook", log_errorhook, AL_RES_STRING, "-"),
    ROW("log_mailcmd", log_mailcmd, AL_RES_STRING, nullptr),
    ROW("appl_server", appl_server, AL_RES_STRING, "kshell"),
    ROW("startprogram", startprogram, AL_RES_STRING, ""),
    ROW("startprogram_gui", startprogram_gui, AL_RES_STRING, ""),
    ROW("startprogram_inet", startprogram_inet, AL_RES_STRING, ""),
    TEXT_ROW("dateformat", dateformat, 0, "YYMMDD"),
    ROW("datesep", datesep, AL_RES_CHAR, "/"),
    ROW("timesep", timesep, AL_RES_CHAR, ":"),
    ROW("thousep", thousep, AL_RES_CHAR, "."),
    ROW("radixchar", radixchar, AL_RES_CHAR, ","),
    ROW("ghoststart", ghoststart, AL_RES_CHAR, "<"),
    ROW("ghostend", ghostend, AL_RES_CHAR, ">"),
    TEXT_ROW("startmenu", startmenu, 0, nullptr),
    ROW("history", history, AL_RES_BYTE, "0"),
    ROW("lockdelay", lockdelay, AL_RES_SHORT, "-1"),
    ROW("1st_dow", first_dow, AL_RES_CHAR, "1"),
    TEXT_ROW("shell", shell, 0, nullptr),
    ROW("domaincheck", domaincheck, AL_RES_INT, "0"),
    ROW("overflow_ch", overflow_ch, AL_RES_CHAR, "!"),
    ROW("hide_ch", hide_ch, AL_RES_CHAR, "+"),
    ROW("noref_ch", noref_ch, AL_RES_CHAR, "*"),
    ROW("input_ch", input_ch, AL_RES_CHAR, "u"),
    ROW("timer", timer, AL_RES_INT, "0"),
    ROW("max_main", max_main, AL_RES_BYTE, "5"),
    ROW("bidi", bidi, AL_RES_INT, "1"),
    ROW("print_delay", print_delay, AL_RES_INT, "1"),
    ROW("all_dev", all_dev, AL_RES_INT, "1"),
    ROW("system_shell", system_shell, AL_RES_STRING, "/bin/sh"),
    TEXT_ROW("timeam", timeam, 0, "am"),
    TEXT_ROW("timepm", timepm, 0, "pm"),
    ROW("stp_win_def", stp_win_def, AL_RES_INT, "0"),
    ROW("def_textg", def_textg, AL_RES_STRING, ""),
    ROW("def_textf", def_textf, AL_RES_STRING, ""),
    ROW("text_auth", text_auth, AL_RES_STRING, ""),
    ROW("roles", roles, AL_RES_STRING, nullptr),
    ROW("stp_old_options", stp_old_options, AL_RES_INT, "0"),
    ROW("stp_session_code", stp_session_code, AL_RES_INT, "0"),
    ROW("compress_iobuf_size", compress_iobuf_size, AL_RES_INT, "0"),
    ROW("toolbar1", toolbar1, AL_RES_INT, "0"),
    ROW("toolbar2", toolbar2, AL_RES_INT, "0"),
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

#undef ROW
#undef TEXT_ROW
#undef ENV_ROW
#undef ENV_TEXT_ROW
#undef CONVERT_ROW

}  // namespace

AlResource* al_base_res_table() { return base_table; }
// read_user_info and its helpers write the environment's overrides here, such as PACKAGE_COMB and
// KSE_COMPNR, after the files are loaded.
AlBaseResources& al_base_res_values() { return values; }
const AlBaseResources& al_base_res() { return values; }

int32_t al_debug_level() { return values.debug_level; }
void al_set_debug_level(int32_t level) { values.debug_level = level; }

int al_vrc_path_count() { return static_cast<int>(vrc_paths.size()); }

// The text stays valid until al_userres_reset clears the list.
const char* al_vrc_path(int index) {
  if (index < 0 || index >= static_cast<int>(vrc_paths.size())) return nullptr;
  return vrc_paths[static_cast<size_t>(index)].c_str();
}

int compnr_change_allowed(int company) {
  // Type S is answered before the range check, so the result is 1 whatever the number.
  if (values.usertype == 'S') return 1;
  // Keeps the byte index below within the 125 bytes of the bitmap.
  if (company < 0 || company > 999) return 0;
  return (values.compauth[company / 8] >> (company % 8)) & 1;
}

const char* alGetPacComb() { return values.pacc; }

void dump_resources() { al_dump_res(); }

int al_load_default_res(AlPutenvFunc) {
  al_add_resources(base_table);
  // Done here too for callers that come through read_user_info without an init function, and ahead
  // of the first message this function may log.
  al_userenv_install_providers();
  const char* program = BasePrognameGet();
  if (program == nullptr || program[0] == '\0') {
    log_mesg(kSource, __LINE__, "user", 0, "Program error: progname unknown");
    return -1;
  }
  const char* root = get_kse();
  if (root[0] == '\0') {
    // Without a root the two names would point at the filesystem's root.
    log_mesg(kSource, __LINE__, "user", 0, "No installation root (KSE); defaults files not loaded");
  } else {
    char path[1024];
    // The common file comes first, so that a replacing setting such as compauth ends up with the
    // program's value.
    for (const char* name : {"all", program}) {
      int n = std::snprintf(path, sizeof path, "@%s/lib/defaults/%s", root, name);
      // snprintf returns the length it needed, so a path that would be cut off is skipped rather
      // than opened. The load's result is not examined: unlike the user file, a defaults file that
      // fails to load does not stop the start-up.
      if (n > 0 && n < static_cast<int>(sizeof path)) al_loadres(path);
    }
  }
  // Checked after the files because they may set it.
  if (values.enable_all_logs > 0) al_enable_all_log_mesg();
  return 0;
}

void al_userres_reset() {
  // Only these state flags are cleared; the type and conversion flags that describe a row remain.
  for (AlResource* r = base_table; r->name[0] != '\0'; ++r)
    r->flags &= ~(AL_RES_SET | AL_RES_MUTABLE | AL_RES_EXPORTED);
  // Fields become zero, not the table's defaults. A zero usertype is reported as 'S' by
  // provide_user_type, yet compnr_change_allowed does not treat it as 'S' and finds an empty
  // bitmap.
  values = AlBaseResources{};
  vrc_paths.clear();
  vrc_limit = 0;
  vrc_limit_set = false;
  vrc_started = false;
}
