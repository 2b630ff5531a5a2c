// Expansion of logical file names into candidate paths, one per call, in the
// search order of the definition files; ${VAR} expansion; the expander the
// stream layer calls for every named open; object names by path.
#include "general/lib/al_1/env/al_fname.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Turns a name into candidate paths, handed out one per call while an ExplodeState remembers the
// position. _explode_fname reads the option prefixes once, splits the rest at ";" and treats each
// alternative as plain, giving its variable expansion, or logical, giving a path for each
// directory found through definition_table and lookup. The caller tries each candidate and calls
// again with the same state, leaving errno as its attempt set it. The stream expander does this
// for named opens with states chosen by nesting depth; explode_aname and explode_tname take just
// the first candidate.
const char kSource[] = "\\general\\lib\\al_1\\AL_FPATH";

// Kinds of logical names and their row values.
enum : int { kObj = 1, kForm = 2, kMenu = 4, kBrdd = 8, kSrc = 16, kAud = 32, kTabl = 64 };
// An expansion state stores the index of a row here, not the value, so the name and the value of a
// kind are both found through kind_row.
struct Kind {
  const char* name;
  int value;
};
const Kind kKinds[] = {{"F_OBJ", kObj}, {"F_FORM", kForm}, {"F_MENU", kMenu}, {"F_BRDD", kBrdd},
                       {"F_SRC", kSrc}, {"F_AUD", kAud},   {"F_TABL", kTabl}};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// "{package=...}" and "{cnum=...}": the value up to "}" (at most 31
// characters kept); the length of the whole prefix, 0 without a "}".
size_t option_value(const char* p, size_t prefix_length, char* value, size_t size) {
  const char* close = std::strchr(p + prefix_length, '}');
  if (!close) return 0;
  // For "{cnum=012}F_AUD:x" the prefix length is 6 and the brace stands at 9, so 3 characters are
  // kept and 10 is returned, the offset of "F_AUD".
  size_t n = std::min(static_cast<size_t>(close - p) - prefix_length, size - 1);
  std::memcpy(value, p + prefix_length, n);
  value[n] = '\0';
  return static_cast<size_t>(close - p) + 1;
}

// Reads the option prefixes; the offset of the first alternative, or -1 for
// a company number that is not one.
int read_options(const char* name, ExplodeState* st) {
  const char* p = name;
  st->company = -1;
  st->package[0] = '\0';
  // Prefixes may come in any order, and a repeated one overrides the earlier. One without its "}"
  // ends the loop and is left as part of the name.
  for (;;) {
    char value[32];
    size_t n;
    if (starts_with(p, "{nolog}")) {
      st->options |= AL_EXPLODE_NOLOG;
      p += 7;
    } else if (starts_with(p, "{nosyslog}")) {
      st->options |= AL_EXPLODE_NOSYSLOG;
      p += 10;
    } else if (starts_with(p, "{nofdlog}")) {
      st->options |= AL_EXPLODE_NOFDLOG;
      p += 9;
    } else if (starts_with(p, "{package=") && (n = option_value(p, 9, value, sizeof value)) > 0) {
      // Copies the whole field, terminator included, so package and value must have the same size.
      std::memcpy(st->package, value, sizeof st->package);
      p += n;
    } else if (starts_with(p, "{cnum=") && (n = option_value(p, 6, value, sizeof value)) > 0) {
      char* end = nullptr;
      errno = 0;
      long company = std::strtol(value, &end, 10);
      // Refuses an empty value, trailing characters and numbers outside -1 to 999. The value -1 is
      // allowed and means the current company, filled in below.
      if (!value[0] || *end || errno || company < -1 || company > 999) return -1;
      st->company = static_cast<int>(company);
      p += n;
    } else {
      break;
    }
  }
  if (st->company == -1) st->company = al_fname::company();
  // An empty "{package=}" counts as not given, so it also gets the current package combination.
  if (!st->package[0]) std::snprintf(st->package, sizeof st->package, "%s", al_fname::package_combination().c_str());
  return static_cast<int>(p - name);
}

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Sets kind_row, host and name of st for one alternative; false for a plain
// name (name then holds nothing).
bool parse_logical(const std::string& alternative, ExplodeState* st) {
  st->kind_row = -1;
  st->host[0] = st->name[0] = '\0';
  size_t colon = alternative.find(':');
  if (colon == std::string::npos) return false;
  size_t start = 0;
  size_t bang = alternative.find('!');
  // A "!" counts as the end of a host only before the first ":" and within 31 characters. In
  // "hosta!F_AUD:x" start becomes 6 and the host is the 5 characters before the "!".
  if (bang != std::string::npos && bang < colon && bang <= 31) start = bang + 1;
  for (int row = 0; row < kKindCount; ++row) {
    size_t n = std::strlen(kKinds[row].name);
    if (alternative.compare(start, n, kKinds[row].name) == 0 && alternative.size() > start + n &&
        alternative[start + n] == ':') {
      std::string name = alternative.substr(start + n + 1);
      // A name too long for the state is handled as a plain name rather than cut short.
      if (name.size() >= sizeof st->name) return false;
      st->kind_row = row;
      std::snprintf(st->host, sizeof st->host, "%s", alternative.substr(0, start ? start - 1 : 0).c_str());
      std::memcpy(st->name, name.c_str(), name.size() + 1);
      return true;
    }
  }
  return false;
}

// The directory with the given 1-based index of a template, "#" written as
// the company in three digits; false when there is no such directory. A ":"
// behind a single drive letter and before a slash belongs to the directory.
bool nth_directory(const char* directories, int index, int company, std::string* out) {
  const char* p = directories;
  for (int i = 1;; ++i) {
    const char* end = p;
    for (; *end; ++end) {
      if (*end != ':') continue;
      // "C:/a:/b" holds two directories, "C:/a" and "/b": the first ":" follows a single letter
      // and precedes a slash, so the scan goes on to the next one.
      bool drive = end - p == 1 && std::isalpha(static_cast<unsigned char>(p[0])) && (end[1] == '/' || end[1] == '\\');
      if (!drive) break;
    }
    if (i == index) {
      // An empty directory gives false like a missing one, so the caller stops there: in "/a::/b"
      // only "/a" is used.
      if (end == p) return false;
      out->clear();
      for (const char* c = p; c < end; ++c) {
        // With company 5, "/data#/x" becomes "/data005/x".
        if (*c == '#') {
          char number[16];
          std::snprintf(number, sizeof number, "%03d", company);
          *out += number;
        } else {
          *out += *c;
        }
      }
      return true;
    }
    if (!*end) return false;
    p = end + 1;
  }
}

// Declared separately because GCC does not accept the attribute in this place on a function
// definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char small[512];
  va_list again;
  // The first vsnprintf uses up args, so a second pass for long results needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    // vsnprintf also writes a terminator, so the string is made one longer for the call and then
    // cut back to n characters.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// substr throws when the index lies beyond the end; short names give an empty text instead.
std::string from(const std::string& s, size_t index) { return index < s.size() ? s.substr(index) : ""; }

// A 9-character audit or table name loses its first character.
std::string short_table_name(const char* name) {
  std::string n = name;
  // For example "ttdsls400" becomes "tdsls400", while a name of 8 characters stays as it is.
  return n.size() == 9 ? n.substr(1) : n;
}

// The candidate of a directory (or of the remote table's host when remote)
// for the current logical name.
std::string make_name(const ExplodeState* st, const std::string& dir, bool remote_table) {
  // Needs kind_row set and a name that is not empty, which _explode_fname checks before it calls.
  // Remote results are logical names again, with the package or company written into them so that
  // the other host does not use its own defaults.
  const Kind& kind = kKinds[st->kind_row];
  std::string n = st->name;
  const char* pac = st->package;
  // A directory ending in "!" names a host, so the logical name is appended in place of a path.
  bool remote_dir = !dir.empty() && dir.back() == '!';
  switch (kind.value) {
    case kObj: {
      if (remote_table) return format("%s!{package=%s}F_OBJ:%s", st->table->host, pac, n.c_str());
      if (remote_dir) return format("%s{package=%s}F_OBJ:%s", dir.c_str(), pac, n.c_str());
      std::string language;
      // The last character of an "r" name is its language, moved into the directory and to the end
      // of the file name. In "/a", "rtdsls40012" becomes "/a/otdsls2/osls40012", while
      // "otdsls4001" becomes "/a/otdsls/osls4001".
      if (n[0] == 'r') {
        language = n.substr(n.size() - 1);
        n = 'o' + n.substr(1, n.size() - 2);
      }
      return format("%s/%.6s%s/o%s%s", dir.c_str(), n.c_str(), language.c_str(), from(n, 3).c_str(), language.c_str());
    }
    case kForm:
    case kMenu: {
      char language = static_cast<char>(al_fname::language());
      // A name of 16 or more characters carries its language as the last character, which replaces
      // the current language.
      if (n.size() >= 16) {
        language = n.back();
        n.pop_back();
      }
      if (remote_table)
        return format("%s!{package=%s}%s:%-*s%c", st->table->host, pac, kind.name, 15, n.c_str(), language);
      if (remote_dir) return format("%s{package=%s}%s:%-*s%c", dir.c_str(), pac, kind.name, 15, n.c_str(), language);
      return format("%s/%.6s%c/%c%s%c", dir.c_str(), n.c_str(), language, n[0], from(n, 3).c_str(), language);
    }
    case kBrdd:
      if (remote_table) return format("%s!{package=%s}F_BRDD:%s", st->table->host, pac, n.c_str());
      if (remote_dir) return format("%s{package=%s}F_BRDD:%s", dir.c_str(), pac, n.c_str());
      return format("%s/%.6s/%s", dir.c_str(), n.c_str(), n.c_str());
    case kSrc:
      if (remote_table) return format("%s!{package=%s}F_SRC:%s", st->table->host, pac, n.c_str());
      if (remote_dir) return format("%s{package=%s}F_SRC:%s", dir.c_str(), pac, n.c_str());
      // "ptdsls4001" in "/a" becomes "/a/ptdsls/psls4001": the package part forms the directory
      // and characters 2 and 3 are left out of the file name.
      return format("%s/%.6s/%c%s", dir.c_str(), n.c_str(), n[0], from(n, 3).c_str());
    case kAud: {
      if (st->host[0]) return format("%s!{cnum=%d}F_AUD:%s", st->host, st->company, n.c_str());
      if (dir.find('!') != std::string::npos) return format("%s{cnum=%d}F_AUD:%s", dir.c_str(), st->company, n.c_str());
      std::string s = short_table_name(n.c_str());
      // For "ttdsls400", company 5 and directory "/d" the shortened name "tdsls400" gives
      // "/d/atdsls/asls400005.inf". The remote forms above pass on the full name.
      return format("%s/a%.5s/a%s%03d.inf", dir.c_str(), s.c_str(), from(s, 2).c_str(), st->company);
    }
    case kTabl: {
      std::string s = short_table_name(n.c_str());
      // The same name and company give "/d/ttdsls/tsls400005".
      return format("%s/t%.5s/t%s%03d", dir.c_str(), s.c_str(), from(s, 2).c_str(), st->company);
    }
  }
  return n;
}

// For these kinds one directory is the fixed place, so any further directories of the template are
// not tried.
bool first_directory_only(int value) { return value == kBrdd || value == kAud || value == kTabl; }

bool exists(const char* path) {
  struct stat st;
  return *path && stat(path, &st) == 0;
}

// Gives a candidate: into out, kept in the state, traced; false when it does
// not fit in out.
bool give(const std::string& candidate, char* out, size_t out_size, ExplodeState* st) {
  // The size must leave room for the terminator. The error stays in the state, and the caller goes
  // on with the next directory or alternative.
  if (candidate.size() >= out_size) {
    st->error = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out, candidate.c_str(), candidate.size() + 1);
  std::snprintf(st->last_candidate, sizeof st->last_candidate, "%s", candidate.c_str());
  ++st->candidates;
  if (al_fname::tracing()) std::fprintf(stderr, "_explode :(%s)\n", out);
  // Cleared so that a nonzero errno at the next call can be taken as the result of the caller's
  // attempt on this candidate.
  errno = 0;
  return true;
}

void log_nothing_found(const char* operation, const char* name, const ExplodeState* st) {
  if (st->options & AL_EXPLODE_NOLOG) return;
  int e = st->error;
  // Errors that merely mean the file is not there do not count as system errors. EACCES counts
  // only when the last candidate cannot be found by stat.
  bool system_error =
      e != 0 && e != ENOENT && e != ENOTDIR && e != EEXIST && !(e == EACCES && exists(st->last_candidate));
  if (system_error) {
    if (!(st->options & AL_EXPLODE_NOSYSLOG))
      log_mesg(kSource, __LINE__, operation, 0, "\nError during %s(%s, %s)", operation, name, st->last_candidate);
  } else if (st->logical_seen && !(st->options & AL_EXPLODE_NOFDLOG)) {
    log_mesg(kSource, __LINE__, operation, 0, "\nNo definition in definition file for %s(%s, %s)", operation, name,
             st->last_candidate);
  }
}

// The stream layer's open calls of one name share a state; an open inside
// an expansion (a definition file being loaded) gets the next one.
constexpr int kMaxDepth = 8;
ExplodeState stream_states[kMaxDepth];
int stream_depth = 0;

}  // namespace

int expand_fname_ex(const char* name, char* out, size_t out_size, int raw) {
  if (!name || !out || out_size == 0) {
    errno = EINVAL;
    return 0;
  }
  size_t o = 0;
  // Ends the text at what was written so far. put keeps o below out_size, so there is room for the
  // terminator on each path.
  auto fail = [&](int error) {
    out[o] = '\0';
    errno = error;
    return 0;
  };
  auto put = [&](const char* text, size_t n) {
    if (o + n >= out_size) return false;
    std::memcpy(out + o, text, n);
    o += n;
    return true;
  };
  const char* p = name;
  while (*p) {
    if (*p == '!') {
      // A path on another host is that host's to expand.
      size_t n = std::strcspn(p + 1, ":") + 1;
      if (!put(p, n)) return fail(ENAMETOOLONG);
      p += n;
    } else if (p[0] == '$' && p[1] == '{') {
      const char* close = std::strchr(p + 2, '}');
      if (!close) return fail(EINVAL);
      std::string var(p + 2, static_cast<size_t>(close - p - 2));
      const char* value;
      if (var == "KSE") {
        // An unknown root is no root: "/lib/..." of the system must not be
        // taken for the installation's.
        value = get_kse_ex(raw);
        if (!*value) value = nullptr;
      } else if (var == "KSE_TMP") {
        value = get_kse_tmp_ex(raw);
      } else {
        value = getvar(var.c_str());
      }
      if (!value) return fail(ENOENT);
      // The value is copied as it stands; a "${" inside it is not expanded again.
      if (!put(value, std::strlen(value))) return fail(ENAMETOOLONG);
      p = close + 1;
    } else {
      if (!put(p, 1)) return fail(ENAMETOOLONG);
      ++p;
    }
  }
  out[o] = '\0';
  return 1;
}

int expand_fname(const char* name, char* out, size_t out_size) { return expand_fname_ex(name, out, out_size, 0); }

int _explode_fname(const char* operation, const char* name, char* out, size_t out_size, int previous_found,
                   ExplodeState* st) {
  if (!name || !out || out_size == 0 || !st) {
    errno = EINVAL;
    return 0;
  }
  if (!operation) operation = "";
  // Saved before anything else can change errno, since it may hold the error of the caller's last
  // open.
  int entry_error = errno;
  if (!(st->options & AL_EXPLODE_INIT)) {
    // Options set by the caller survive the reset and are combined with those from the prefixes. A
    // fresh state must have AL_EXPLODE_INIT clear, or the name is not read from its start.
    int options = st->options;
    *st = ExplodeState{};
    st->options = options;
    int first = read_options(name, st);
    st->options |= AL_EXPLODE_INIT;
    if (first < 0) {
      // Moves to the end of the name, so a further call with this state finds no alternative.
      st->next_alternative = static_cast<int>(std::strlen(name));
      if (!(st->options & AL_EXPLODE_NOLOG))
        log_mesg(kSource, __LINE__, operation, 0, "\nInvalid company number in %s(%s)", operation, name);
      errno = EINVAL;
      return 0;
    }
    st->next_alternative = first;
  } else {
    // The previous candidate worked, so the search ends without a message.
    if (previous_found) return 0;
    // Counts only after a candidate was handed out; otherwise errno may be left over from
    // something unrelated.
    if (st->candidates > 0 && entry_error != 0) st->error = entry_error;
  }
  if (al_fname::tracing()) std::fprintf(stderr, "_explode_fname :(%s)\n", name);
  out[0] = '\0';
  size_t length = std::strlen(name);
  // Each round either opens the next alternative or takes the next directory of the open one. A
  // return with a candidate leaves the position in st, and the next call resumes there.
  for (;;) {
    if (!st->alternative_open) {
      if (static_cast<size_t>(st->next_alternative) >= length) break;
      const char* start = name + st->next_alternative;
      const char* end = std::strchr(start, ';');
      size_t n = end ? static_cast<size_t>(end - start) : std::strlen(start);
      std::string alternative = trim(std::string(start, n));
      // Steps over the ";" as well: for "F_OBJ:a;b" the first alternative is 7 characters long and
      // the next one starts at 8.
      st->next_alternative += static_cast<int>(n) + (end ? 1 : 0);
      st->alternative_started = 1;
      st->directory_index = 0;
      st->directories = nullptr;
      st->table = nullptr;
      if (alternative.empty()) continue;
      bool logical = parse_logical(alternative, st);
      const Kind* kind = logical ? &kKinds[st->kind_row] : nullptr;
      // Also treated as plain are logical names holding a slash, and F_OBJ names that do not start
      // with "o" or "r".
      if (!logical || std::strpbrk(st->name, "/\\") ||
          (kind->value == kObj && st->name[0] != 'o' && st->name[0] != 'r') || !st->name[0]) {
        // One candidate: the ${VAR} expansion of the plain name (or of the
        // logical name's name part). An unknown variable gives none: a
        // path cut short at the variable is not the file that was named.
        const char* text = logical ? st->name : alternative.c_str();
        std::string expanded(std::max<size_t>(out_size, 1), '\0');
        if (!expand_fname(text, expanded.data(), expanded.size())) {
          st->error = errno == ENAMETOOLONG ? ENAMETOOLONG : ENOENT;
          continue;
        }
        if (give(expanded.c_str(), out, out_size, st)) return 1;
        continue;
      }
      st->logical_seen = 1;
      if (kind->value == kAud && st->host[0]) {
        // The host expands the name with its own definitions.
        if (give(make_name(st, "", false), out, out_size, st)) return 1;
        continue;
      }
      al_fname::DefFile file = kind->value == kAud    ? al_fname::DefFile::kAudit
                               : kind->value == kTabl ? al_fname::DefFile::kTable
                                                      : al_fname::DefFile::kPackage;
      // Loading the table may open a file and so come back into this function, with another state;
      // see al_fname_stream_expander.
      st->table = al_fname::definition_table(file, st->package);
      if (!st->table) {
        // Without its definition file the call ends at once instead of going on to the next
        // alternative. load has already logged the reason.
        st->error = errno ? errno : ENOENT;
        errno = st->error;
        return 0;
      }
      if (st->table->host[0]) {
        // A remote table gives one candidate, so the alternative stays closed and the next call
        // moves on to the one behind it.
        st->alternative_open = 0;
        if (give(make_name(st, "", true), out, out_size, st)) return 1;
        continue;
      }
      bool with_company = kind->value == kAud || kind->value == kTabl;
      st->directories = al_fname::lookup(st->table, st->name, with_company, st->company);
      if (!st->directories) {
        // No key matched: remembered as not found, and the next alternative gets its turn.
        st->error = ENOENT;
        continue;
      }
      st->alternative_open = 1;
    }
    const Kind& kind = kKinds[st->kind_row];
    std::string dir;
    bool with_company = kind.value == kAud || kind.value == kTabl;
    if ((first_directory_only(kind.value) && st->directory_index >= 1) ||
        !nth_directory(st->directories, st->directory_index + 1, with_company ? st->company : -1, &dir)) {
      st->alternative_open = 0;
      continue;
    }
    // Advanced before the candidate is given, so one that is too long is passed over and not built
    // again.
    ++st->directory_index;
    if (give(make_name(st, dir, false), out, out_size, st)) return 1;
  }
  if (st->error == 0) st->error = ENOENT;
  // Logged before errno is set, since writing the message may change errno.
  log_nothing_found(operation, name, st);
  errno = st->error;
  return 0;
}

int al_fname_stream_expander(const char* operation, const char* name, char* out, size_t out_size, int previous_found,
                             int index) {
  if (stream_depth >= kMaxDepth) {
    errno = ELOOP;
    return 0;
  }
  ExplodeState* st = &stream_states[stream_depth];
  // Index 0 starts a new name: clearing the options also clears AL_EXPLODE_INIT, which makes
  // _explode_fname reset the rest.
  if (index == 0) st->options = 0;
  // Raised during the call so that a nested open uses the next state and leaves this one alone.
  // The state is picked by depth, not by name, so the calls for one name must not be mixed with
  // those for another at the same depth.
  ++stream_depth;
  int result = _explode_fname(operation, name, out, out_size, previous_found, st);
  --stream_depth;
  return result;
}

void al_fname_install() { al_set_fname_expander(al_fname_stream_expander); }

int explode_aname(const char* audit_name, char* out, size_t out_size, int company) {
  if (!audit_name || !out || out_size == 0) return 0;
  // The company goes in as a prefix, so -1 means the current one and a number outside -1 to 999
  // makes the call fail. The result is the first candidate; whether the file exists is not
  // checked.
  std::string logical = format("{cnum=%d}F_AUD:%s", company, audit_name);
  ExplodeState st{};
  if (_explode_fname("explode_audit", logical.c_str(), out, out_size, 0, &st)) return 1;
  out[0] = '\0';
  return 0;
}

int explode_tname(void*, const char* table_name, char* out, size_t out_size) {
  if (!table_name || !out || out_size == 0) return 0;
  // Without a "{cnum=...}" prefix the current company is used. As with audit names, the first
  // candidate is returned without looking for the file.
  std::string logical = format("F_TABL:%s", table_name);
  ExplodeState st{};
  if (_explode_fname("explode_tname", logical.c_str(), out, out_size, 0, &st)) return 1;
  out[0] = '\0';
  return 0;
}

int al_full_object_name(const char* object_name, char* out, size_t out_size) {
  if (!object_name || !out || out_size == 0) return 0;
  // Installed on each call, so the function works without earlier setup; otherwise the stream
  // layer might not know logical names.
  al_fname_install();
  std::string logical = format("F_OBJ:%s", object_name);
  // Opening the file is what picks the candidate: the stream layer goes through them until one
  // opens, and that path is read back before another open replaces it.
  AlStream* s = kelo_sopen(logical.c_str(), "r");
  if (!s) {
    out[0] = '\0';
    return 0;
  }
  get_last_exploded_fname(out, static_cast<int>(std::min<size_t>(out_size, 0x7fffffff)));
  sclose(s);
  return 1;
}

// Available means that the object can be opened for reading; the path found is dropped.
int al_object_avail(const char* object_name) {
  char path[AL_EXPLODE_PATH];
  return al_full_object_name(object_name, path, sizeof path);
}
