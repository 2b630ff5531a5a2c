// Login-daemon settings in the registry, environment names and account
// checks over this host's users and groups.
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_registry.h"
#include "general/lib/al_1/env/al_version.h"
#include "logic/kelman/keloreg/keloreg.h"
#include "logic/kelman/keloreg/keloreg_int.h"
#include "platform/registry/kreg.h"
#include "platform/win/kscm.h"

namespace keloreg {
namespace {

// Reads and writes the login daemon's settings, decides whether an environment name is free, and
// answers account questions from this host's user and group databases. The settings live in the
// registry and are filled in on first use, so even a read can write. Name checks ask the registry
// first and the directory last. The account checks build on each other: the forms with a domain
// split the text at the backslash, and only the local domain is looked up. Results are small
// integer codes whose meaning differs from function to function.
constexpr const char* kServices = "Services";
constexpr const char* kProtocols = "Protocols";

// A 32-bit setting under "SOFTWARE\Kelo\Services\Protocols", its default
// written when missing.
int32_t setting(const char* name, int32_t default_value) {
  // RegIntGetEx returns 1 when the value was read. Once the default is written it is an ordinary
  // stored value, so a later call with another default still gets the first one.
  int32_t value = 0;
  if (RegIntGetEx(kServices, kProtocols, name, &value) == 1) return value;
  RegIntSetEx(kServices, kProtocols, name, default_value);
  return default_value;
}

// An empty domain, "." and this host's name in either case are local. If the host name cannot be
// read, host stays empty and no named domain matches.
bool local_domain(const std::string& domain) {
  if (domain.empty() || domain == ".") return true;
  char host[256] = "";
  gethostname(host, sizeof host);
  return strcasecmp(domain.c_str(), host) == 0;
}

// Groups that stand for the administrators of this host.
bool administrators_group(const char* name) {
  // Only "Administrators" is compared without regard to case; the other group names must match
  // exactly.
  return strcasecmp(name, "Administrators") == 0 || strcmp(name, "sudo") == 0 || strcmp(name, "wheel") == 0 ||
         strcmp(name, "root") == 0;
}

}  // namespace

// Fills all five fields. The port comes from the protocol's own value, such as
// "RexecListeningPort", then from the fixed 7250 for a protocol containing "Asm", and last from
// the shared "ListeningPort".
void KeloLoginGetParametersEx(const char* protocol, KeloLoginParameters* p) {
  p->named_pipe_enabled = setting("NamedPipeEnabled", 0);
  p->rexec_enabled = setting("RexecEnabled", 1);
  p->kelo_login_enabled = setting("KeloLoginEnabled", 1);
  p->sspi_enabled = setting("SSPIEnabled", 1);
  if (protocol != nullptr && protocol[0] != '\0') {
    std::string own = std::string(protocol) + "ListeningPort";
    int32_t port = 0;
    // Read directly and not through setting(), so a protocol without a port of its own gets no
    // value written here and falls through to the shared one.
    if (RegIntGetEx(kServices, kProtocols, own.c_str(), &port) == 1) {
      p->port = port;
      return;
    }
    if (strstr(protocol, "Asm") != nullptr) {
      p->port = 7250;
      RegIntSetEx(kServices, kProtocols, own.c_str(), 7250);
      return;
    }
  }
  // The default depends on rexec_enabled only until it is stored. If the first read happens with
  // RexecEnabled 1, 512 is written, and setting RexecEnabled to 0 later does not turn it into
  // 7150.
  p->port = setting("ListeningPort", p->rexec_enabled ? 512 : 7150);
}

// The three flags are shared by all protocols, so only a protocol containing "Rexec" may change
// them; others store just their port. named_pipe_enabled is not written. A null or empty protocol
// stores the shared "ListeningPort".
void KeloLoginSetParametersEx(const char* protocol, const KeloLoginParameters* p) {
  if (protocol != nullptr && strstr(protocol, "Rexec") != nullptr) {
    RegIntSetEx(kServices, kProtocols, "RexecEnabled", p->rexec_enabled);
    RegIntSetEx(kServices, kProtocols, "KeloLoginEnabled", p->kelo_login_enabled);
    RegIntSetEx(kServices, kProtocols, "SSPIEnabled", p->sspi_enabled);
  }
  std::string name = protocol != nullptr && protocol[0] != '\0' ? std::string(protocol) + "ListeningPort"
                                                                 : std::string("ListeningPort");
  RegIntSetEx(kServices, kProtocols, name.c_str(), p->port);
}

void KeloLoginGetParameters(KeloLoginParameters* p) { KeloLoginGetParametersEx("Rexec", p); }
void KeloLoginSetParameters(const KeloLoginParameters* p) { KeloLoginSetParametersEx("Rexec", p); }

// Goes through the full read for "Rexec", so it too writes missing defaults.
int GetDaemonPortFromRegistry() {
  KeloLoginParameters p{};
  KeloLoginGetParameters(&p);
  return p.port;
}

// Moves NamedPipeEnabled from its former key. That key is deleted afterwards, so a second call
// finds nothing and cannot overwrite a value changed since.
int MoveProtocols() {
  int32_t value = 0;
  if (RegIntGetEx("Kse", "LogicService", "NamedPipeEnabled", &value) == 1) {
    RegIntSetEx(kServices, kProtocols, "NamedPipeEnabled", value);
    RegDelKeloKeyEx("Kse", "LogicService");
  }
  return 0;
}

// Returns 0 for a free name, 1 for none given, 2 for one registered or published, 3 for a key
// without an environment that can be looked up, and 4 for a bad form. A length of 256 passes and
// 257 gives 4.
int EnvNameIsValid(const char* name) {
  if (name == nullptr || name[0] == '\0') return 1;
  // env_key appends the name to a registry path, so a backslash in it would name a deeper key.
  if (strlen(name) > 256 || strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) return 4;
  char root[257];
  // Must come before the bare key test: a registered environment has a key too and would otherwise
  // give 3.
  if (GetKseForKseName(name, root, sizeof root) != nullptr) return 2;
  if (kreg::key_exists(env_key(name)) == kreg::ERROR_SUCCESS) return 3;
  if (EnvNameInDirectory(name)) return 2;
  return 0;
}

// Copies first and deletes the old key only after a full copy, so a failed copy keeps the old
// registration. The new name is not published here. Returns RegCopyKey's result, or 0 when a name
// is null.
int RenameEnvReg(const char* old_name, const char* new_name) {
  if (old_name == nullptr || new_name == nullptr) return 0;
  int copied = RegCopyKey(REG_HKEY_LOCAL_MACHINE, env_key(old_name).c_str(), REG_HKEY_LOCAL_MACHINE,
                          env_key(new_name).c_str());
  if (copied == 1) RegDelKey(REG_HKEY_LOCAL_MACHINE, env_key(old_name).c_str());
  DirUnpublishEnvironment(old_name);
  return copied;
}

// Returns 0 for an account found on this host, 3 for one not found, and 1 for a missing user or a
// domain other than the local one. A null domain counts as local.
int CheckUserEx(const char* user, const char* domain) {
  if (user == nullptr || user[0] == '\0') return 1;
  if (!local_domain(domain != nullptr ? domain : "")) {
    // An account of another domain is asked of the domain's controller. The
    // accounts of another machine are out of this host's reach, so a found
    // controller still answers "error".
    char controller[260];
    if (GetDcName(domain, controller, sizeof controller) == 0) return 1;
    return 1;
  }
  return getpwnam(user) != nullptr ? 0 : 3;
}

// Splits at the first backslash: "HOST\kelo" asks for user "kelo" in domain "HOST". Without a
// backslash the account is taken as local.
int CheckUser(const char* account) {
  if (account == nullptr) return 1;
  const char* slash = strchr(account, '\\');
  if (slash == nullptr) return CheckUserEx(account, "");
  return CheckUserEx(slash + 1, std::string(account, static_cast<size_t>(slash - account)).c_str());
}

int CheckDomainUser(const char* account) {
  if (account == nullptr || strchr(account, '\\') == nullptr) return 4;
  return CheckUser(account);
}

// Returns 5 for an administrator, 6 for another local account, 4 without a backslash, and 1 when
// the account cannot be checked.
int CheckAdministrator(const char* account) {
  if (account == nullptr || strchr(account, '\\') == nullptr) return 4;
  const char* user = strchr(account, '\\') + 1;
  // user points just behind the backslash, so the length leaves it out: for "HOST\kelo" user - 1 -
  // account is 4, which gives "HOST".
  if (!local_domain(std::string(account, static_cast<size_t>(user - 1 - account)))) return 1;
  const passwd* pw = getpwnam(user);
  if (pw == nullptr) return 1;
  if (pw->pw_uid == 0) return 5;
  int count = 64;
  std::vector<gid_t> gids(static_cast<size_t>(count));
  // When 64 entries are too few, getgrouplist returns -1 and puts the number needed in count, so
  // the second call has room. If that fails as well, the answer is 1 and not "no administrator".
  if (getgrouplist(user, pw->pw_gid, gids.data(), &count) < 0) {
    gids.resize(static_cast<size_t>(count));
    if (getgrouplist(user, pw->pw_gid, gids.data(), &count) < 0) return 1;
  }
  for (int i = 0; i < count; ++i) {
    const group* g = getgrgid(gids[static_cast<size_t>(i)]);
    // A group id without an entry in the group database gives null and is passed over.
    if (g != nullptr && administrators_group(g->gr_name)) return 5;
  }
  return 6;
}

void NT4Account(char* out, int size, const char* account) {
  std::string text = account != nullptr ? account : "";
  size_t at = text.find('@');
  if (at != std::string::npos && text.find('.', at) != std::string::npos) {
    std::string domain = text.substr(at + 1);
    domain = domain.substr(0, domain.find('.'));
    text = domain + "\\" + text.substr(0, at);
  }
  snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

// Gives the bare user name of a service. A service that cannot be read or has no account counts as
// "LocalSystem", shown as "SYSTEM". Returns 0 and leaves out untouched when the row is unknown.
int GetServiceUserName(int row, const char* env_name, char* out, int size) {
  char name[300];
  if (!KeloSvcNameGet(row, env_name, name, sizeof name)) return 0;
  kscm::ServiceConfig config;
  std::string account = "LocalSystem";
  if (kscm::get_config("", name, &config) == kscm::ERROR_SUCCESS && !config.account.empty()) account = config.account;
  size_t slash = account.find('\\');
  if (slash != std::string::npos) account.erase(0, slash + 1);
  if (account == "LocalSystem") account = "SYSTEM";
  snprintf(out, static_cast<size_t>(size), "%s", account.c_str());
  return 1;
}

int GetBinaryVersion(const char* program, char* out, int size) {
  // Emptied before the lookup, so callers that ignore the result still find a terminated string.
  if (out != nullptr && size > 0) out[0] = '\0';
  char text[64];
  if (get_DLL_version(program, text, sizeof text) != 0) return 0;
  snprintf(out, static_cast<size_t>(size), "%s", text);
  return 1;
}

}  // namespace keloreg
