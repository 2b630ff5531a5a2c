// The installation's environments in the directory service: one
// serviceConnectionPoint per environment below the publishing container,
// with the host, the root, the port, the protocol and the version with which
// clients find it; publishing all environments (on a cluster node under the
// environment's virtual server name), removing one, the directory test of a
// new environment name, the cluster test and the domain controller.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_dirsvc.h"
#include "general/lib/al_1/env/al_registry.h"
#include "general/lib/al_1/shm/al_shlib.h"
#include "logic/kelman/keloreg/keloreg.h"
#include "logic/kelman/keloreg/keloreg_int.h"
#include "platform/registry/kreg.h"
#include "platform/win/clusapi.h"

namespace keloreg {
namespace {

constexpr const char* kContainer = "cn=Environments,cn=Kelo,cn=system";
constexpr const char* kBinding = "serviceBindingInformation";
constexpr const char* kDnsName = "serviceDNSName";
constexpr int kError = 0;
constexpr int kInformation = 256;

// The directory module, initialised once on first use and closed when the
// library is unloaded.
struct DirCloser {
  ~DirCloser() { DirCloseModule(); }
};
void InitializeDir() {
  static const int initialised = DirInitModule();
  // Made after the module's own state, so it is destroyed before it.
  static DirCloser closer;
  (void)initialised;
}

// A message of this layer, kept for the directory module's error query:
// the source file, line, operation, kind and text. Errors also become the
// library's message (GetErrorDesc).
void record(int line, const char* operation, int kind, const char* format, ...) __attribute__((format(printf, 4, 5)));
void record(int line, const char* operation, int kind, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DirSetErrorMessage(__FILE__, line, operation, kind, text);
  if (kind == kError) SetErrorDesc("%s", text);
}

// The directory's text for the last failure.
std::string last_error() {
  char text[1024] = "";
  DirGetLastError(text, sizeof text);
  return text;
}

// The publishing container: "ServiceLocation" of "Services\Directory", or
// the default.
std::string container() {
  char location[1024] = "";
  if (RegStringGetEx("Services", "Directory", "ServiceLocation", location, sizeof location) == 1 && location[0] != '\0')
    return location;
  return kContainer;
}

// A name as the value of a relative name: the characters that end or change
// a distinguished name escaped with a backslash, and '/' (which would make
// the name a directory path) in hexadecimal.
std::string dn_value(const char* name) {
  std::string out;
  const size_t n = strlen(name);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c < 0x20) {
      char hex[4];
      snprintf(hex, sizeof hex, "\\%02x", c);
      out += hex;
      continue;
    }
    if (strchr(",+\"\\<>;=", c) != nullptr || (c == '#' && i == 0) || (c == ' ' && (i == 0 || i == n - 1))) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

std::string relative_name(const char* name) { return "cn=" + dn_value(name); }
std::string object_name(const char* name) { return relative_name(name) + "," + container(); }

// The levels of a distinguished name, split at its unescaped commas.
std::vector<std::string> levels(const std::string& dn) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == ',') {
      out.emplace_back();
      continue;
    }
    out.back() += dn[i];
    if (dn[i] == '\\' && i + 1 < dn.size()) out.back() += dn[++i];
  }
  return out;
}

// An object handle freed on every path.
struct Object {
  int32_t handle = 0, list = 0;
  int rc = DirInitObject(&handle, &list);
  ~Object() {
    if (rc >= 0) DirFreeObject(handle);
  }
};

// Creates every missing "cn=" level of the container, as a container.
bool make_container(const std::string& dn) {
  const std::vector<std::string> parts = levels(dn);
  for (size_t i = parts.size(); i-- > 0;) {
    if (strncasecmp(parts[i].c_str(), "cn=", 3) != 0) continue;
    std::string level, parent;
    for (size_t k = i; k < parts.size(); ++k) level += (k > i ? "," : "") + parts[k];
    for (size_t k = i + 1; k < parts.size(); ++k) parent += (k > i + 1 ? "," : "") + parts[k];
    Object o;
    if (o.rc < 0) return false;
    if (DirGetObject(o.handle, level.c_str()) == 0) continue;
    DirClearObject(o.handle);
    DirAddElementStr(o.list, "objectClass", DIR_T_OBJECT_CLASS, "container");
    // The naming value, unescaped, as the directory keeps it.
    std::string value;
    for (size_t k = 3; k < parts[i].size(); ++k) {
      if (parts[i][k] == '\\' && k + 1 < parts[i].size()) ++k;
      value += parts[i][k];
    }
    DirAddElementStr(o.list, "cn", DIR_T_CASE_IGNORE, value.c_str());
    if (DirCreateObject(o.handle, parent.c_str(), parts[i].c_str()) < 0) {
      record(__LINE__, "DirPublishAllEnvironments", kError, "Unable to create container %s at %s in the Directory\n",
             parts[i].c_str(), parent.c_str());
      return false;
    }
  }
  return true;
}

// The text of a named part of an element's values; false when missing.
bool named(int32_t list, int element, const char* key, std::string* out) {
  char text[1024];
  if (DirGetValueNamedStr(list, element, key, text, sizeof text) < 0) return false;
  *out = text;
  return true;
}

// Whether the element's binding holds this port, root, protocol and version
// (root and protocol compared without regard to case).
bool same_binding(int32_t list, int element, int port, const char* root, const char* protocol,
                  const std::string& version) {
  std::string p, k, pr, v;
  return named(list, element, "Port", &p) && p == std::to_string(port) && named(list, element, "KSE", &k) &&
         strcasecmp(k.c_str(), root) == 0 && named(list, element, "Protocol", &pr) &&
         strcasecmp(pr.c_str(), protocol) == 0 && named(list, element, "Basekit", &v) && v == version;
}

void set_binding(int32_t list, int element, int port, const char* root, const char* protocol,
                 const std::string& version) {
  DirSetValueNamedStr(list, element, "Port", std::to_string(port).c_str());
  DirSetValueNamedStr(list, element, "KSE", root);
  DirSetValueNamedStr(list, element, "Protocol", protocol);
  DirSetValueNamedStr(list, element, "Basekit", version.c_str());
}

// A registry text value, or "" when missing.
std::string text_of(const kreg::Tree& tree, const std::string& key, const char* name) {
  const kreg::Key* k = tree.find(key);
  if (k == nullptr) return "";
  for (const kreg::Value& v : k->values)
    if (strcasecmp(v.name.c_str(), name) == 0) return kreg::value_text(v);
  return "";
}

// The strings of a multi-string value.
std::vector<std::string> strings_of(const kreg::Tree& tree, const std::string& key, const char* name) {
  std::vector<std::string> out;
  const kreg::Key* k = tree.find(key);
  if (k == nullptr) return out;
  for (const kreg::Value& v : k->values) {
    if (strcasecmp(v.name.c_str(), name) != 0) continue;
    for (size_t at = 0; at < v.data.size();) {
      const size_t end = v.data.find('\0', at);
      const std::string s = v.data.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (s.empty()) break;
      out.push_back(s);
      at = end == std::string::npos ? v.data.size() : end + 1;
    }
  }
  return out;
}

// The cluster's virtual server name of an environment: the "Network Name"
// resource of the group that holds the environment's "Kelo Environment"
// resource; the host given when there is none.
std::string cluster_server_name(const kreg::Tree& tree, const char* env_name, const char* host) {
  const std::string resources = std::string(clusapi::kClusterKey) + "\\Resources";
  const std::string groups = std::string(clusapi::kClusterKey) + "\\Groups";
  std::string resource;
  for (const std::string& r : tree.children(resources)) {
    const std::string key = resources + "\\" + r;
    if (text_of(tree, key, "Type") == "Kelo Environment" &&
        strcasecmp(text_of(tree, key + "\\Parameters", "Environment").c_str(), env_name) == 0) {
      resource = r;
      break;
    }
  }
  if (resource.empty()) return host;
  for (const std::string& g : tree.children(groups)) {
    const std::vector<std::string> members = strings_of(tree, groups + "\\" + g, "Contains");
    bool holds = false;
    for (const std::string& m : members) holds = holds || strcasecmp(m.c_str(), resource.c_str()) == 0;
    if (!holds) continue;
    for (const std::string& m : members) {
      const std::string key = resources + "\\" + m;
      if (text_of(tree, key, "Type") != "Network Name") continue;
      std::string name = text_of(tree, key + "\\Parameters", "VirtualServerName");
      if (name.empty()) name = text_of(tree, key + "\\1", "LastName");
      if (!name.empty()) return name;
    }
  }
  return host;
}

}  // namespace

int IsCluster() {
  static const int answer = [] {
    void* library = sli_access(clusapi::kLibrary, nullptr);
    if (library == nullptr) return 0;
    auto open = reinterpret_cast<clusapi::OpenClusterFn>(sli_trysym(library, "OpenCluster"));
    auto close = reinterpret_cast<clusapi::CloseClusterFn>(sli_trysym(library, "CloseCluster"));
    int node = 0;
    if (open != nullptr && close != nullptr) {
      void* cluster = open(nullptr);
      node = cluster != nullptr ? 1 : 0;
      if (cluster != nullptr) close(cluster);
    }
    sli_close(library);
    return node;
  }();
  return answer;
}

int GetDcName(const char* domain, char* out, int size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  if (domain == nullptr || domain[0] == '\0') return 0;
  char server[260] = "";
  if (!RegStringGet("Services\\Directory", "DomainController", server, sizeof server) || server[0] == '\0') return 0;
  if (out != nullptr && size > 0) snprintf(out, static_cast<size_t>(size), "%s", server);
  return 1;
}

int DirPublishNamedEnvironment(const char* name, const char* host, const char* root, int port, const char* protocol,
                               const char* version) {
  static const char* const kOperation = "DirPublishNamedEnvironment";
  if (name == nullptr || name[0] == '\0' || root == nullptr) {
    record(__LINE__, kOperation, kError, "Failed to publish environment %s in directory (%s)\n",
           name != nullptr ? name : "", "no environment name or root");
    return -1;
  }
  if (host == nullptr) host = "";
  if (protocol == nullptr) protocol = "";
  InitializeDir();
  std::string basekit;
  if (version != nullptr) {
    basekit = version;
  } else {
    char text[257] = "";
    GetBinaryVersion((std::string(root) + "/bin/ntkshell").c_str(), text, sizeof text);
    basekit = text;
  }
  Object o;
  if (o.rc < 0) {
    record(__LINE__, kOperation, kError, "Failed to publish environment %s in directory (%s)\n", name,
           last_error().c_str());
    return -1;
  }
  const std::string dn = object_name(name);
  if (DirGetObject(o.handle, dn.c_str()) < 0) {
    DirClearObject(o.handle);
    DirAddElementStr(o.list, "objectClass", DIR_T_OBJECT_CLASS, "serviceConnectionPoint");
    DirAddElementStr(o.list, "cn", DIR_T_CASE_IGNORE, name);
    const int keywords = DirAddElementStr(o.list, "keywords", DIR_T_CASE_IGNORE, "Kelo Company");
    DirSetValueStr(o.list, keywords, 1, "KeloERP");
    DirAddElementStr(o.list, kDnsName, DIR_T_CASE_IGNORE, host);
    set_binding(o.list, DirAddElement(o.list, kBinding, DIR_T_CASE_EXACT), port, root, protocol, basekit);
    if (DirCreateObject(o.handle, container().c_str(), relative_name(name).c_str()) < 0) {
      record(__LINE__, kOperation, kError, "Failed to publish environment %s in directory (%s)\n", name,
             last_error().c_str());
      return -1;
    }
    record(__LINE__, kOperation, kInformation, "Environment %s published in directory\n", name);
    return 0;
  }
  bool changed = false;
  int binding = DirFindElement(o.list, kBinding);
  if (binding < 0 || !same_binding(o.list, binding, port, root, protocol, basekit)) {
    if (binding < 0) binding = DirAddElement(o.list, kBinding, DIR_T_CASE_EXACT);
    set_binding(o.list, binding, port, root, protocol, basekit);
    changed = true;
  }
  const int dns = DirFindElement(o.list, kDnsName);
  char current[1024] = "";
  if (dns < 0) {
    DirAddElementStr(o.list, kDnsName, DIR_T_CASE_IGNORE, host);
    changed = true;
  } else if (DirGetValueStr(o.list, dns, 0, current, sizeof current) < 0 || strcmp(current, host) != 0) {
    DirSetValueStr(o.list, dns, 0, host);
    changed = true;
  }
  if (changed && DirUpdateObject(o.handle) < 0) {
    record(__LINE__, kOperation, kError,
           "Environment %s already published in directory, but update of information failed (%s)", name,
           last_error().c_str());
    return -1;
  }
  return 0;
}

int DirPublishAllEnvironments(const char* host, int port, const char* protocol) {
  InitializeDir();
  if (DirIsAvailable() == 0) {
    record(__LINE__, "DirPublishAllEnvironments", kError, "%s", DIR_NOT_AVAILABLE_TEXT);
    return -1;
  }
  if (!make_container(container())) return -1;
  kreg::Tree tree;
  if (kreg::load(&tree) != kreg::ERROR_SUCCESS) {
    record(__LINE__, "DirPublishAllEnvironments", kError, "Could not open Kelo registry key.");
    return -1;
  }
  const bool cluster = IsCluster() != 0;
  int rc = 0;
  for (const std::string& name : tree.children("SOFTWARE\\Kelo")) {
    const kreg::Key* key = tree.find(env_key(name.c_str()));
    if (key == nullptr) continue;
    const kreg::Value* kse = nullptr;
    const kreg::Value* type = nullptr;
    for (const kreg::Value& v : key->values) {
      if (strcasecmp(v.name.c_str(), "KSE") == 0) kse = &v;
      if (strcasecmp(v.name.c_str(), "InstallType") == 0) type = &v;
    }
    if (kse == nullptr || type == nullptr || kreg::value_text(*type) == "1") continue;
    const std::string server = cluster ? cluster_server_name(tree, name.c_str(), host != nullptr ? host : "")
                                       : std::string(host != nullptr ? host : "");
    if (DirPublishNamedEnvironment(name.c_str(), server.c_str(), kreg::value_text(*kse).c_str(), port, protocol,
                                   nullptr) < 0)
      rc = -1;
  }
  return rc;
}

int DirUnpublishEnvironment(const char* name) {
  if (name == nullptr || name[0] == '\0') return DIR_E_INVALID;
  InitializeDir();
  return DirRemoveObject(object_name(name).c_str());
}

bool EnvNameInDirectory(const char* name) {
  InitializeDir();
  int32_t search = 0, row = 0;
  if (DirInitSearch(&search, &row) < 0) return false;
  bool found = false;
  if (DirExecuteSearch(search, container().c_str(), "cn=*", "cn,serviceDNSName,serviceBindingInformation", 0x20000) ==
      0) {
    for (int rc = DirGetFirstRow(search); rc == 0 && !found; rc = DirGetNextRow(search)) {
      const int cn = DirFindElement(row, "cn");
      char text[511] = "";
      if (cn >= 0 && DirGetValueStr(row, cn, 0, text, sizeof text) >= 0) found = strcasecmp(text, name) == 0;
    }
  }
  DirFreeSearch(search);
  return found;
}

}  // namespace keloreg
