// Server table and remote host information: turns a server's logical name
// into how to reach it ("lib/ipc_info" for local servers, "host!server"
// for remote ones) and reads the user's remote information file.
#include <netdb.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"

namespace {

// Buffers handed to read_info_line hold kMaxLine + 1 bytes: up to 511 characters of a line and the
// terminating zero.
constexpr int kMaxLine = 511;

// "lib/ipc_info", read once per process.
bool table_loaded = false;
// Counts only while table_loaded is set. Each lookup walks this raw text again; no parsed form is
// kept.
std::string table_text;
// A server has been chosen to run in-process; never reset.
bool library_chosen = false;

// The remote information file with its modification time.
std::string remote_text;
// While this is false, remote_text may be empty, outdated or half read, and the next lookup reads
// the file again.
bool remote_cached = false;
timespec remote_mtime{};

// Empty means no domain has been found yet, so a failed search is tried again at the next call.
std::string domain_cache;

// A failed open leaves `out` as it was, but a read error returns false with `out` already replaced
// by a part of the file. The caller must then not treat the text as cached.
bool read_whole_file(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rbe");
  if (!f) return false;
  out.clear();
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Fields of a line, split at blanks and tabs, at most `capacity`.
std::vector<std::string> split_fields(const char* line, size_t capacity) {
  std::vector<std::string> fields;
  const char* p = line;
  // Fields beyond the capacity are dropped without notice, so a caller that must detect surplus
  // fields asks for one more than it accepts.
  while (*p && fields.size() < capacity) {
    while (*p == ' ' || *p == '\t') ++p;
    // Blanks at the end of the line would otherwise add an empty last field and change the field
    // count.
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    fields.emplace_back(start, p);
  }
  return fields;
}

// read_info_line has already removed leading blanks, so an indented # also marks a comment and a
// line of blanks counts as empty.
bool skip_line(const char* line) { return line[0] == '\0' || line[0] == '#'; }

// Case-insensitive comparison of ISO 8859-1 texts.
int latin1_fold(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xC0 to 0xDE have their small letters 32 higher, for example 0xC4 and 0xE4. 0xD7 is the
  // multiplication sign and must not be folded into the division sign at 0xF7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}
bool same_text_any_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (latin1_fold(static_cast<unsigned char>(*a)) != latin1_fold(static_cast<unsigned char>(*b))) return false;
    // Reached only when both characters are equal, so a zero here ends both texts at once.
    if (!*a) return true;
  }
}

// Copies text into a field of `size` bytes; false when it does not fit.
bool copy_field(char* out, size_t size, const std::string& text) {
  // The terminating zero needs a byte too: a field of 8 bytes takes 7 characters. A text that does
  // not fit leaves the field untouched instead of being cut.
  if (text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// Replaces every "${KSE}" and "${KSE_BIN}", each left to right, repeatedly.
std::string expand_path(std::string path) {
  const char* bin = getvar("KSE_BIN");
  const std::pair<const char*, std::string> names[] = {{"${KSE}", get_kse()}, {"${KSE_BIN}", bin ? bin : ""}};
  // A value may itself contain a tag. With KSE=/k and KSE_BIN=${KSE}/bin, "${KSE_BIN}/x" becomes
  // "${KSE}/bin/x" in the first round and "/k/bin/x" in the second; the third changes nothing and
  // ends the loop. The limit of 16 stops a value that contains its own tag.
  for (int round = 0; round < 16; ++round) {
    bool changed = false;
    for (const auto& [tag, value] : names) {
      size_t at = 0;
      while ((at = path.find(tag, at)) != std::string::npos) {
        path.replace(at, std::strlen(tag), value);
        // Continues behind the inserted value. Searching from its start would never end if the
        // value contained the same tag.
        at += value.size();
        changed = true;
      }
    }
    if (!changed) break;
  }
  return path;
}

// Gives 0 for an unknown letter, which get_server_info turns into an error. M and P both select
// the pipe.
int kind_flag(char letter) {
  switch (letter) {
    case 'D':
    case 'd': return IPC_DIRECT;
    case 'M':
    case 'm':
    case 'P':
    case 'p': return IPC_PIPE;
    case 'S':
    case 's': return IPC_SOCKET;
    default: return 0;
  }
}

// ":user:<32 scrambled><any>root@host!server" or "host!server". The
// scrambled text may hold any printable character, so the at sign and the
// exclamation mark are searched behind it.
int describe_remote(const char* name, IpcServerInfo* info) {
  std::string text = name;
  std::string host, server;
  if (text[0] == ':') {
    size_t second = text.find(':', 1);
    // Skips the second colon, the 32 scrambled characters and the one separator: with ":ab:" the
    // colon is at 3, the scrambled text covers 4 to 35, the separator is 36 and the root starts at
    // 37.
    size_t root_start = second == std::string::npos ? std::string::npos : second + 34;
    size_t at =
        root_start == std::string::npos || root_start > text.size() ? std::string::npos : text.find('@', root_start);
    size_t bang = at == std::string::npos ? std::string::npos : text.find('!', at);
    if (bang == std::string::npos) {
      log_mesg(kIpcGlob, __LINE__, "ipc", 0, "Server name '%s': bad inline credentials", ipc_masked_name(name).c_str());
      return -1;
    }
    std::string user = text.substr(1, second - 1);
    std::string scrambled = text.substr(second + 1, 32);
    std::string root = text.substr(root_start, at - root_start);
    host = text.substr(at + 1, bang - at - 1);
    server = text.substr(bang + 1);
    if (!copy_field(info->user, sizeof info->user, user) || !copy_field(info->root, sizeof info->root, root)) {
      log_mesg(kIpcGlob, __LINE__, "ipc", 0, "Server name '%s': field too long", ipc_masked_name(name).c_str());
      return -1;
    }
    ipc_descramble(scrambled.c_str(), info->password);
  } else {
    // The caller comes here only with an exclamation mark in the name, so `bang` is a real
    // position. The first one splits; later ones stay part of the server name.
    size_t bang = text.find('!');
    host = text.substr(0, bang);
    server = text.substr(bang + 1);
  }
  if (!copy_field(info->host, sizeof info->host, host) || !copy_field(info->name, sizeof info->name, server)) {
    log_mesg(kIpcGlob, __LINE__, "ipc", 0, "Server name '%s': field too long", ipc_masked_name(name).c_str());
    return -1;
  }
  // No table is consulted for a remote server, so the transport is fixed to a socket and the
  // program path stays empty.
  info->flags = IPC_REMOTE | IPC_SOCKET;
  info->path[0] = '\0';
  return 0;
}

// Protocol word, port and root of a target "[WORD[:port]!]root".
bool parse_target(const std::string& target, RemoteHostInfo* info) {
  std::string root = target;
  // Protocol 0 stands for a target without a word and also for an unknown word, which is not an
  // error here. "KELO:77!/k" gives protocol 1, port "77" and root "/k"; plain "/k" gives only the
  // root. False means that the port or the root did not fit.
  info->protocol = 0;
  info->port[0] = '\0';
  size_t bang = target.find('!');
  if (bang != std::string::npos) {
    std::string word = target.substr(0, bang);
    root = target.substr(bang + 1);
    size_t colon = word.find(':');
    if (colon != std::string::npos) {
      if (!copy_field(info->port, sizeof info->port, word.substr(colon + 1))) return false;
      word.resize(colon);
    }
    if (same_text_any_case(word.c_str(), "KELO"))
      info->protocol = 1;
    else if (same_text_any_case(word.c_str(), "SSPI"))
      info->protocol = 2;
    else if (same_text_any_case(word.c_str(), "UNILOG"))
      info->protocol = 3;
  }
  return copy_field(info->root, sizeof info->root, root);
}

}  // namespace

// Copies one line without its leading blanks and its line end, and returns where the next line
// starts. At the end of the text it returns the position of the terminating zero, which ends the
// callers' loops.
const char* read_info_line(const char* text, char* line) {
  while (*text == ' ' || *text == '\t') ++text;
  int n = 0;
  while (*text && *text != '\n') {
    // The rest of an overlong line is still stepped over, so it is not taken for a line of its
    // own.
    if (n < kMaxLine) line[n++] = *text;
    ++text;
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  line[n] = '\0';
  return *text == '\n' ? text + 1 : text;
}

// Makes the next lookups read both files again and lets an in-process driver be chosen once more.
// The cached domain name stays.
void ipc_info_forget() {
  table_loaded = false;
  table_text.clear();
  library_chosen = false;
  remote_cached = false;
  remote_text.clear();
}

// Fills `info` from the name itself if it contains an exclamation mark, else from the first usable
// table line with that name. Lines with a wrong field count or an in-process kind that cannot be
// used now are passed over in favour of later ones; an overlong path or an unknown kind ends the
// search with -1.
int get_server_info(const char* name, IpcServerInfo* info, int in_process_allowed) {
  *info = IpcServerInfo{};
  if (std::strchr(name, '!')) return describe_remote(name, info);

  if (!copy_field(info->name, sizeof info->name, name)) {
    log_mesg(kIpcGlob, __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.", ipc_masked_name(name).c_str());
    return -1;
  }
  info->flags = IPC_LOCAL;
  if (!table_loaded) {
    AlStream* file = open_kse_file("lib/ipc_info");
    if (!file) {
      // Without the logical file names the search list does not expand:
      // the root's own file is the first alternative.
      std::string path = std::string(get_kse()) + "/lib/ipc_info";
      file = kelo_sopen(path.c_str(), "rt");
    }
    if (!file) {
      log_mesg(kIpcGlob, __LINE__, "ipc", 0, "Error %d: cannot open ipc_info", errno);
      // table_loaded is still false here, so a later call tries to open the table again.
      return -1;
    }
    table_text.clear();
    char block[4096];
    int n;
    while ((n = sread_blok(block, sizeof block, file)) > 0) table_text.append(block, static_cast<size_t>(n));
    sclose(file);
    table_loaded = true;
  }

  char line[kMaxLine + 1];
  int line_number = 0;
  for (const char* p = table_text.c_str(); *p;) {
    p = read_info_line(p, line);
    // Comments and empty lines count too, so that messages name the line as an editor shows it.
    ++line_number;
    if (skip_line(line)) continue;
    // One more than the longest valid form: a line with seven or more fields yields 7 and is
    // rejected below instead of passing for one with six.
    std::vector<std::string> fields = split_fields(line, 7);
    if (fields.empty() || fields[0] != name) continue;
    std::string kind, path;
    if (fields.size() == 3) {
      kind = fields[1];
      path = fields[2];
    } else if (fields.size() == 6) {
      // In the long form the three fields between name and kind are not used.
      kind = fields[4];
      path = fields[5];
    } else {
      log_mesg(kIpcGlob, __LINE__, "ipc_info", 0,
               "File %s/lib/ipc_info, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", get_kse(),
               line_number, name, static_cast<int>(fields.size()));
      continue;
    }
    // Only the first letter of the kind field decides.
    const char letter = kind[0];
    if (letter == 'D' || letter == 'd') {
      // Going on, rather than failing, lets a later line with the same name supply a standalone
      // program.
      if (!in_process_allowed) continue;
      if (library_chosen) {
        log_mesg(kIpcGlob, __LINE__, "ipc_info", LOG_WARNING,
                 "Warning: Attempt to start more than one shared library: %s\n", name);
        log_mesg(kIpcGlob, __LINE__, "ipc_info", LOG_WARNING,
                 "Trying to fallback to standalone driver with same logical name (see %s/lib/ipc_info)", get_kse());
        continue;
      }
    }
    if (path.find("${KSE_BIN}") != std::string::npos) {
      // Unset, the folder of the programs expands to nothing: say what to set.
      const char* bin = getvar("KSE_BIN");
      if (!bin || !*bin)
        log_mesg(kIpcGlob, __LINE__, "ipc_info", 0,
                 "File %s/lib/ipc_info, line %d, tag \"%s\" - the program path %s needs KSE_BIN, which is not set: set "
                 "KSE_BIN to the folder of the installation's programs",
                 get_kse(), line_number, name, path.c_str());
    }
    // The length is checked after the expansion, since the values can make the path longer than it
    // is in the table.
    if (!copy_field(info->path, sizeof info->path, expand_path(path))) {
      log_mesg(kIpcGlob, __LINE__, "ipc_info", 0, "File %s/lib/ipc_info, line %d, tag \"%s\" - program path too long",
               get_kse(), line_number, name);
      return -1;
    }
    int flag = kind_flag(letter);
    if (!flag) {
      log_mesg(kIpcGlob, __LINE__, "ipc", 0, "Unknown protocol '%c'.", letter);
      return -1;
    }
    // Set only when the line has passed every check, so a rejected line does not use up the one
    // in-process driver.
    if (flag == IPC_DIRECT) library_chosen = true;
    info->flags |= flag;
    return 0;
  }
  // Also reached when lines with this name exist but all were passed over.
  log_mesg(kIpcGlob, __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.", ipc_masked_name(name).c_str());
  return -1;
}

// Looks the host up in the current user's file, ignoring case; the first line with a valid form
// wins. After -1, `info` may hold parts of a rejected line, so use it only when 0 is returned.
int ipc_remote_info(RemoteHostInfo* info, const char* host) {
  const char* user = ipc_user_name();
  char file[600];
  std::snprintf(file, sizeof file, "%s/lib/user/r%s", get_kse(), user);
  struct stat st;
  if (stat(file, &st) != 0) {
    log_mesg(kIpcGlob, __LINE__, "remote info", 0, "Error %d: cannot stat '%s'.\n", errno, file);
    return -1;
  }
  if (st.st_size == 0) {
    remote_mtime = st.st_mtim;
    remote_cached = false;
    log_mesg(kIpcGlob, __LINE__, "remote info", 0, "Error: nothing in '%s'.\n", file);
    return -1;
  }
  // The remembered time was taken before the file was read. A change between the two therefore
  // shows as a different time at the next call, and the file is read again.
  if (!remote_cached || st.st_mtim.tv_sec != remote_mtime.tv_sec || st.st_mtim.tv_nsec != remote_mtime.tv_nsec) {
    if (!read_whole_file(file, remote_text)) {
      // The failed read may already have overwritten remote_text, so the old copy must not be used
      // any more.
      remote_cached = false;
      log_mesg(kIpcGlob, __LINE__, "remote info", 0, "Error %d: cannot open '%s'.\n", errno, file);
      return -1;
    }
    remote_mtime = st.st_mtim;
    remote_cached = true;
  }

  char line[kMaxLine + 1];
  int line_number = 0;
  for (const char* p = remote_text.c_str(); *p;) {
    p = read_info_line(p, line);
    ++line_number;
    if (skip_line(line)) continue;
    std::vector<std::string> f = split_fields(line, 32);
    if (f.empty() || !same_text_any_case(f[0].c_str(), host)) continue;
    *info = RemoteHostInfo{};
    copy_field(info->user, sizeof info->user, user);
    // The field count is tested before f[1] is used, as a line may consist of the host name alone.
    if (!copy_field(info->host, sizeof info->host, f[0]) || f.size() < 2 || !parse_target(f[1], info)) {
      log_mesg(kIpcGlob, __LINE__, "remote info file", 0,
               "File %s, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", file, line_number, host,
               static_cast<int>(f.size()));
      continue;
    }
    // The number of fields selects the form: host and target, then nothing, a password, an account
    // and a password, or a user, a password and two yes/no options.
    switch (f.size()) {
      case 2:
        // Only SSPI does without a password field.
        if (info->protocol == 2) return 0;
        log_mesg(kIpcGlob, __LINE__, "remote info file", 0,
                 "File %s, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", file, line_number, host, 2);
        continue;
      case 3:
        // A scrambled password is 32 characters long, as in an inline server name, which tells it
        // apart from the NP and * marks tested next.
        if (f[2].size() == 32) {
          ipc_descramble(f[2].c_str(), info->password);
          return 0;
        }
        if (same_text_any_case(f[2].c_str(), "NP") || f[2] == "*") {
          log_mesg(kIpcGlob, __LINE__, "remote info file", LOG_WARNING, "File %s: %s%s%s", file,
                   "\nThe used protocol is Unified Logon. This protocol is obsolete\n",
                   "and is automatically converted to the SPPI protocol.\n",
                   "To avoid this warning, please change the protocol to SSPI.\n");
          info->protocol = 2;
          // Replaces any port that the target field gave.
          std::snprintf(info->port, sizeof info->port, "512");
          info->password[0] = '\0';
          return 0;
        }
        log_mesg(kIpcGlob, __LINE__, "remote info file", 0, "File %s, line %d: Unexpected protocol '%s'.\n", file,
                 line_number, f[2].c_str());
        continue;
      case 4: {
        std::string account = f[2].find('\\') != std::string::npos ? f[2] : f[2] + "\\" + user;
        if (!copy_field(info->account, sizeof info->account, account)) {
          log_mesg(kIpcGlob, __LINE__, "remote info file", 0, "File %s, line %d: account too long", file, line_number);
          continue;
        }
        ipc_descramble(f[3].c_str(), info->password);
        return 0;
      }
      case 6:
        if (!copy_field(info->user, sizeof info->user, f[2])) {
          log_mesg(kIpcGlob, __LINE__, "remote info file", 0, "File %s, line %d: user too long", file, line_number);
          continue;
        }
        ipc_descramble(f[3].c_str(), info->password);
        // The two options are read only for a user other than the local one; otherwise they keep
        // the values from the reset above.
        if (f[2] != user) {
          info->option1 = same_text_any_case(f[4].c_str(), "yes") ? 1 : 0;
          info->option2 = same_text_any_case(f[5].c_str(), "yes") ? 1 : 0;
        }
        return 0;
      default:
        log_mesg(kIpcGlob, __LINE__, "remote info file", 0,
                 "File %s, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", file, line_number, host,
                 static_cast<int>(f.size()));
        continue;
    }
  }
  log_mesg(kIpcGlob, __LINE__, "remote info", 0,
           "Host '%s' not listed (or error in format line) in %s/lib/user/r%s file.", host, get_kse(), user);
  return -1;
}

// On entry `size` is the capacity of the buffer, on success it becomes the length of the name
// without the terminating zero. On failure it is unchanged and the buffer, if it has room at all,
// holds an empty text.
int GetHostName(char* buffer, int* size) {
  if (*size <= 0) return -1;
  if (gethostname(buffer, static_cast<size_t>(*size)) == 0) {
    // gethostname need not terminate a name that it had to cut.
    buffer[*size - 1] = '\0';
    *size = static_cast<int>(std::strlen(buffer));
    return 0;
  }
  // Saved now because uname may overwrite errno before the message is written.
  int error = errno;
  utsname names;
  if (uname(&names) == 0 && std::strlen(names.nodename) < static_cast<size_t>(*size)) {
    std::snprintf(buffer, static_cast<size_t>(*size), "%s", names.nodename);
    *size = static_cast<int>(std::strlen(buffer));
    return 0;
  }
  log_mesg(kIpcGlob, __LINE__, "ipc", 0, "gethostname() and GetComputerName() failed (error %d)", error);
  buffer[0] = '\0';
  return -1;
}

int GetDomainName(char* buffer, size_t size) {
  // A domain once found is kept for the life of the process, which spares later calls the name
  // resolution.
  if (domain_cache.empty()) {
    char host[256];
    if (gethostname(host, sizeof host) == 0) {
      host[sizeof host - 1] = '\0';
      addrinfo hints{};
      hints.ai_flags = AI_CANONNAME;
      addrinfo* found = nullptr;
      if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        const char* canonical = found->ai_canonname ? found->ai_canonname : host;
        // Everything behind the first dot is the domain: "h1.a.b" gives "a.b". A name without a
        // dot leaves the cache empty. The text is copied here, before the result that `canonical`
        // may point into is freed.
        if (const char* dot = std::strchr(canonical, '.')) domain_cache = dot + 1;
        freeaddrinfo(found);
      }
    }
  }
  std::snprintf(buffer, size, "%s", domain_cache.c_str());
  // With -1 the buffer has been set to an empty text.
  return domain_cache.empty() ? -1 : 0;
}
