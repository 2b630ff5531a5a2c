// The administration document and its accessors: everything the tool and
// its back end exchange with the installation program goes through the
// RDBMS_INSTALLATION element of one XML document held here.
#include "db/lib/adm/dbadm_xml.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/adm/dbadm_files.h"
#include "general/lib/al_1/crypt/al_decrypt.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "logic/lib/xml/xml.h"

namespace {

struct State {
  XmlContext* context = nullptr;
  XmlNode* top = nullptr;           // first top-level node of the document
  XmlNode* installation = nullptr;  // RDBMS_INSTALLATION
  XmlNode* active = nullptr;        // the active option set
  unsigned duty = 0;
  int seed = -1;
};
State g;

constexpr const char* kInstallation = "RDBMS_INSTALLATION";
constexpr const char* kOptionSet = "OPTION_SET";
constexpr const char* kHidden = "<<HIDDEN>>";

// ">>name" on entry and "<<name" on exit.
class Trace {
 public:
  explicit Trace(const char* name) : name_(name) { std::printf(">>%s\n", name_); }
  ~Trace() { std::printf("<<%s\n", name_); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  const char* name_;
};

const char* text(const char* s) { return s ? s : ""; }
const char* yes_no(bool b) { return b ? "TRUE" : "FALSE"; }
std::string number(int n) { return std::to_string(n); }
std::string size_text(int n) { return n == 0 ? std::string() : std::to_string(n); }

// An attribute's value into a caller's buffer of `size` bytes; a missing
// attribute or a value that does not fit fails (1). A null buffer only
// checks that the attribute exists.
int get_attribute(XmlNode* node, const char* name, char* out, size_t size) {
  const char* v = node ? xmlGetAttributeValue(node, name) : nullptr;
  if (!v) return 1;
  if (!out) return 0;
  size_t n = std::strlen(v);
  if (n >= size) return 1;
  std::memcpy(out, v, n + 1);
  return 0;
}

bool attribute_is(XmlNode* node, const char* name, const char* value) {
  const char* v = xmlGetAttributeValue(node, name);
  return v && std::strcmp(v, value) == 0;
}

int set(XmlNode* node, const char* name, const std::string& value) {
  return xmlSetAttribute(node, name, value.c_str(), g.context) == 0 ? 0 : 1;
}

bool named(XmlNode* node, const char* name) {
  const char* n = xmlGetNameValue(node);
  return n && std::strcmp(n, name) == 0;
}

XmlNode* child(XmlNode* parent, const char* name) {
  for (XmlNode* n = parent ? xmlGetFChild(parent) : nullptr; n; n = xmlGetRSib(n))
    if (xmlGetType(n) == XML_TYPE_ELEMENT && named(n, name)) return n;
  return nullptr;
}

// The active option set, or the end of the process (exit 15).
XmlNode* active_set() {
  if (!g.active || !xmlValidNode(g.active)) {
    std::printf("\tFatal: Value of xmlIdOsActive not set!\n");
    std::fflush(stdout);
    _exit(15);
  }
  return g.active;
}

// A parameter of the active set by its NAME.
XmlNode* active_param(const char* element, const char* name) {
  return dbadmGetChildNodeByAttributeValue(active_set(), element, "NAME", text(name));
}

// Calls `add` for every option set the id selects: 1 all of them, another
// id the set with that ID. 0 when every call succeeded and one set at least
// was visited.
template <typename Add>
int for_option_sets(int set_id, Add add) {
  if (!g.installation) return 1;
  if (set_id == DBADM_ALL_OPTION_SETS) {
    XmlNode* first = child(g.installation, kOptionSet);
    if (!first) {
      std::printf("Get Option Set failed\n");
      return 1;
    }
    int siblings = xmlGetNumRSib(first);
    std::printf("\tAdd to all '%d' Option Sets\n", siblings + 1);
    int rc = 0;
    XmlNode* n = first;
    for (int i = 0; i <= siblings && n; ++i, n = xmlGetRSib(n)) {
      if (xmlGetType(n) != XML_TYPE_ELEMENT || !named(n, kOptionSet)) continue;
      std::printf("\tSibling name '%s' matches target\n", kOptionSet);
      if (add(n) != 0) rc = 1;
      std::printf("\tGet next sibling\n");
    }
    return rc;
  }
  std::printf("\tAdd to a single Option Set\n");
  XmlNode* os = dbadmGetChildNodeByAttributeValue(g.installation, kOptionSet, "ID", number(set_id).c_str());
  if (!os) {
    std::printf("Get Option Set failed\n");
    return 1;
  }
  return add(os);
}

XmlNode* new_element(const char* name, XmlNode* parent) { return xmlNewElement(name, parent, g.context); }

int set_valid(const char* element, const char* name, int flag) {
  XmlNode* p = active_param(element, name);
  if (!p) return 1;
  return set(p, "VALID", yes_no(flag != 0));
}

XmlNode* fileinfo_number(XmlNode* param, int index) {
  XmlNode* f = child(param, "FILEINFO");
  for (int i = 0; f && i < index; ++i) {
    f = xmlGetRSib(f);
    while (f && (xmlGetType(f) != XML_TYPE_ELEMENT || !named(f, "FILEINFO"))) f = xmlGetRSib(f);
  }
  return f;
}

struct ActionName {
  int code;
  const char* name;
};
constexpr ActionName kActions[] = {
    {2, "DBADM_DATABASE_CHECK"},         {3, "DBADM_DATABASE_VALIDATE_CONF"}, {4, "DBADM_DATABASE_VALIDATE"},
    {6, "DBADM_DATABASE_VALIDATE_STORAGE"}, {7, "DBADM_DATABASE_ADD"},         {8, "DBADM_DATABASE_UNINSTALL"},
    {9, "DBADM_DATABASE_LOAD_START"},    {10, "DBADM_DATABASE_COMPLETE"},
};

constexpr const char* kHelpAttributes[] = {
    nullptr,
    "OPTION_SET_HELP_ID",
    "AUTHENTICATION_HELP_ID",
    "CONNECT_HELP_ID",
    "CONFIGURATION_HELP_ID",
    "STORAGE_HELP_ID",
    "RESOURCE_HELP_ID",
    "STORAGE_FILE_HELP_ID",
    "PARAM_FILE_HELP_ID",
};

constexpr const char* kConfigTypes[] = {nullptr, "YENO", "CHAR", "INT", "UINT", "DROPDOWN"};
constexpr const char* kAuthTypes[] = {nullptr, "ADMIN", "GROUP", "CURRENT_USER"};

int config_add(int set_id, const char* name, const char* current, const char* deflt, const char* minimum,
               const char* maximum, int type, const char* const* choices, int count, int advanced) {
  if (type < DBADM_YENO || type > DBADM_DROPDOWN) return 1;
  std::string cur = text(current), def = text(deflt), lo = text(minimum), hi = text(maximum);
  if (choices) lo.clear(), hi.clear();
  bool fixed = !lo.empty() && !hi.empty() && lo == hi && lo == cur && lo == def;
  return for_option_sets(set_id, [&](XmlNode* os) {
    if (dbadmGetChildNodeByAttributeValue(os, "CONFIGURATION_PARAMETER", "NAME", text(name))) return 0;
    XmlNode* p = new_element("CONFIGURATION_PARAMETER", os);
    if (!p) return 1;
    int rc = set(p, "VALID", "TRUE") | set(p, "NAME", text(name)) | set(p, "VALUE", cur.empty() ? def : cur) |
             set(p, "FIXEDVALUE", yes_no(fixed)) | set(p, "CURRENTVALUE", cur) | set(p, "DEFAULTVALUE", def) |
             set(p, "MINIMUM", lo) | set(p, "MAXIMUM", hi) | set(p, "TYPE", kConfigTypes[type]);
    for (int i = 0; choices && i < count; ++i) {
      XmlNode* d = new_element("DROPDOWN", p);
      rc |= d ? set(d, "VALUE", text(choices[i])) : 1;
    }
    rc |= set(p, "ADVANCED", yes_no(advanced == 1));
    return rc;
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide state.

void dbadmSetDocument(XmlContext* context, XmlNode* top, XmlNode* installation, XmlNode* active) {
  g.context = context;
  g.top = top;
  g.installation = installation;
  g.active = active;
  // The file writers work below the document's installation root.
  const char* kse = installation ? xmlGetAttributeValue(installation, "KSE") : nullptr;
  if (kse) dbadmSetKseRoot(kse);
}

XmlContext* dbadmContext() { return g.context; }
XmlNode* dbadmInstallation() { return g.installation; }
unsigned dbadmDutyBits() { return g.duty; }
void dbadmDutyReset() { g.duty = 0; }
void dbadmSetScrambleSeed(int seed) { g.seed = seed; }

// ---------------------------------------------------------------------------
// Document handling.

int dbadmXmlCreateRoot(XmlContext* context, const char* server, XmlNode** root) {
  Trace t("dbadmXmlCreateRoot");
  if (root) *root = nullptr;
  if (!context || !root) return 1;
  g.context = context;
  std::string comment = std::string("\n<!-- Kelo Software Installer DBADM Input file for '") + text(server) + "'-->";
  XmlNode* top = xmlNewNode(comment.c_str(), nullptr, context, XML_TYPE_DATA);
  XmlNode* inst = xmlNewElement(kInstallation, nullptr, context);
  if (!top || !inst || !xmlMoveListAndAdd(inst, inst, top)) return 1;
  int rc = 0;
  for (const char* a : {"KSE", "RDBMS", "LOCALE", "MULTI_BYTE", "DATABASE_EXISTS", "DATABASE_VALIDATE_CONF",
                        "TABLE_DEF", "STORAGE_FILE_NAME", "OPTION_SET_HELP_ID"})
    rc |= xmlSetAttribute(inst, a, "", context) == 0 ? 0 : 1;
  XmlNode* action = xmlNewElement("ACTION", inst, context);
  XmlNode* error = xmlNewElement("DB_ERROR", inst, context);
  XmlNode* priv = xmlNewElement("PRIVATE_ATTRIBUTES", inst, context);
  if (!action || !error || !priv) return 1;
  rc |= xmlSetAttribute(error, "ERROR_CODE", "", context) == 0 ? 0 : 1;
  rc |= xmlSetAttribute(error, "ERROR_MESSAGE", "", context) == 0 ? 0 : 1;
  if (rc) return 1;
  dbadmSetDocument(context, top, inst, nullptr);
  *root = top;
  return 0;
}

int dbadmXmlFlushToFile(AlStream* stream, XmlNode* root) {
  Trace t("dbadmXmlFlushToFile");
  if (!stream || !root) return 1;
  int32_t n = xmlWrite(stream, root, nullptr, 1);
  XmlNode* first = root;
  while (xmlGetLSib(first)) first = xmlGetLSib(first);
  xmlDeleteList(first, nullptr, g.context);
  if (g.top == root || g.top == first) dbadmSetDocument(g.context, nullptr, nullptr, nullptr);
  return n < 0 ? 1 : 0;
}

XmlNode* dbadmOptionSetGetActive(XmlNode* installation) {
  Trace t("dbadmOptionSetGetActive");
  for (XmlNode* n = child(installation, kOptionSet); n; n = xmlGetRSib(n)) {
    if (xmlGetType(n) != XML_TYPE_ELEMENT || !named(n, kOptionSet)) continue;
    if (!attribute_is(n, "CURRENT", "TRUE")) continue;
    for (const char* a : {"NAME", "ID", "CURRENT"})
      std::printf("\tValue of '%s' is '%s'\n", a, text(xmlGetAttributeValue(n, a)));
    return n;
  }
  return nullptr;
}

XmlNode* dbadmGetChildNodeByAttributeValue(XmlNode* parent, const char* element, const char* attribute,
                                           const char* value) {
  XmlNode* n = parent ? child(parent, element) : nullptr;
  for (; n; n = xmlGetRSib(n)) {
    const char* nm = xmlGetNameValue(n);
    if (xmlGetType(n) != XML_TYPE_ELEMENT || !nm || std::strcmp(nm, element) != 0) {
      std::printf("\tSibling name '%s' does not match target '%s'\n", text(nm), element);
      continue;
    }
    if (xmlGetParent(n) != parent) {
      std::printf("\tNode '%s' is not a child of the Base node\n", nm);
      continue;
    }
    if (attribute_is(n, attribute, value)) {
      std::printf("\tFound target child node '%s' with attribute '%s' having value '%s'\n", element, attribute, value);
      return n;
    }
  }
  std::printf("\tCannot find target child node '%s' with attribute '%s' having value '%s'\n", element, attribute,
              value);
  return nullptr;
}

int dbadmActionGet(XmlNode* installation) {
  Trace t("dbadmActionGet");
  XmlNode* action = child(installation, "ACTION");
  if (!action) {
    std::printf("Find on node '%s' failed\n", "ACTION");
    return 0;
  }
  const char* name = xmlGetNumAttributes(action) > 0 ? xmlGetAttributeNameValue(action, 0) : nullptr;
  if (!name) {
    std::printf("\tFind attribute in node ACTION failed\n");
    return 0;
  }
  for (const ActionName& a : kActions) {
    if (std::strcmp(a.name, name) != 0) continue;
    std::printf("\tAction '%s' found\n", name);
    // Removed before it runs: a rewritten document holds what is left to do.
    if (xmlDeleteAttribute(action, a.name, g.context) != 0) return 0;
    return a.code;
  }
  std::printf("ACTION attribute '%s' does not match any known actions\n", name);
  return 0;
}

// ---------------------------------------------------------------------------
// Installation element.

int dbadmAttributeGet(const char* name, char* value) {
  Trace t("dbadmAttributeGet");
  if (!name || get_attribute(g.installation, name, value, DBADM_VALUE_SIZE) != 0) return 1;
  std::printf("\tValue of '%s' is '%s'\n", name, value ? value : "");
  return 0;
}

int dbadmMultibyteInstall() {
  char v[DBADM_VALUE_SIZE];
  if (get_attribute(g.installation, "MULTI_BYTE", v, sizeof v) != 0) return 0;
  return std::strcmp(v, "TRUE") == 0 ? 1 : 0;
}

int dbadmRdbmsPutValue(const char* value) {
  Trace t("dbadmRdbmsPutValue");
  if (!value || !g.installation) return 1;
  return set(g.installation, "RDBMS", value);
}

int dbadmDriverStringPutValue(const char* value) {
  Trace t("dbadmDriverStringPutValue");
  g.duty |= DBADM_DUTY_DRIVER_STRING;
  if (!value || !g.installation) return 1;
  return set(g.installation, "TABLE_DEF", value);
}

int dbadmStorageFilePutValue(const char* directory, const char* file) {
  Trace t("dbadmStorageFilePutValue");
  g.duty |= DBADM_DUTY_STORAGE_FILE;
  if (!g.installation) return 1;
  std::string path =
      std::string(text(xmlGetAttributeValue(g.installation, "KSE"))) + "/" + "lib" + "/" + text(directory) + "/" + text(file);
  return set(g.installation, "STORAGE_FILE_NAME", path);
}

int dbadmDatabaseExists(int flag) {
  Trace t("dbadmDatabaseExists");
  if (!g.installation) return 1;
  return set(g.installation, "DATABASE_EXISTS", yes_no(flag == 1));
}

int dbadmDatabaseValidateConf(int flag) {
  Trace t("dbadmDatabaseValidateConf");
  if (!g.installation) return 1;
  return set(g.installation, "DATABASE_VALIDATE_CONF", yes_no(flag == 1));
}

int dbadmHelpIdPutValue(int kind, int id) {
  Trace t("dbadmHelpIdPutValue");
  g.duty |= DBADM_DUTY_HELP_ID;
  if (kind < DBADM_HELP_OPTION_SET || kind > DBADM_HELP_PARAM_FILE || !g.installation) return 1;
  if (kind == DBADM_HELP_OPTION_SET) return set(g.installation, kHelpAttributes[kind], number(id));
  return for_option_sets(DBADM_ALL_OPTION_SETS,
                         [&](XmlNode* os) { return set(os, kHelpAttributes[kind], number(id)); });
}

// ---------------------------------------------------------------------------
// Option sets and parameters.

int dbadmOptionSetCreate(int id, const char* name) {
  Trace t("dbadmOptionSetCreate");
  if (!g.installation || !xmlValidNode(g.installation)) {
    std::printf("\tFatal: Value of xmlIdRoot not set!\n");
    std::fflush(stdout);
    _exit(14);
  }
  g.duty |= DBADM_DUTY_OPTION_SET;
  const char* set_name = name;
  if (id == DBADM_OS_LOCAL)
    set_name = "xqksi.dba.local";
  else if (id == DBADM_OS_REMOTE)
    set_name = "xqksi.dba.remote";
  else if (id <= 100)
    return 1;
  XmlNode* os = new_element(kOptionSet, g.installation);
  if (!os) return 1;
  int rc = set(os, "NAME", text(set_name)) | set(os, "ID", number(id)) | set(os, "CURRENT", "FALSE");
  for (int k = DBADM_HELP_AUTHENTICATION; k <= DBADM_HELP_PARAM_FILE; ++k) rc |= set(os, kHelpAttributes[k], "");
  return rc;
}

int dbadmAuthParamAdd(int set_id, const char* name, const char* value, int fixed, const char* password, int type) {
  Trace t("dbadmAuthParamAdd");
  if (type < DBADM_AUTH_ADMIN || type > DBADM_AUTH_CURRENT_USER) return 1;
  char stored[KELO_SCRAMBLED_LENGTH + 1] = "";
  if (password && *password) {
    int rc = g.seed >= 0 ? kelo_encrypt_seeded(password, stored, g.seed) : kelo_encrypt(password, stored);
    if (rc != 0) return 1;
  }
  return for_option_sets(set_id, [&](XmlNode* os) {
    XmlNode* p = new_element("AUTHENTICATION_PARAMETER", os);
    if (!p) return 1;
    return set(p, "VALID", "TRUE") | set(p, "NAME", text(name)) | set(p, "TYPE", kAuthTypes[type]) |
           set(p, "VALUE", text(value)) | set(p, "FIXEDVALUE", yes_no(fixed == 1)) | set(p, "PASSWORD", stored);
  });
}

int dbadmAuthParamGet(const char* name, char* value, char* password, char* stored_password) {
  Trace t("dbadmAuthParamGet");
  XmlNode* p = active_param("AUTHENTICATION_PARAMETER", name);
  if (!p) return 1;
  char stored[DBADM_VALUE_SIZE];
  if (get_attribute(p, "VALUE", value, DBADM_VALUE_SIZE) != 0 || get_attribute(p, "PASSWORD", stored, sizeof stored) != 0)
    return 1;
  if (stored_password) std::memcpy(stored_password, stored, std::strlen(stored) + 1);
  if (password) {
    if (stored[0] == '\0') {
      password[0] = '\0';
    } else {
      char clear[KELO_SCRAMBLED_LENGTH + 1];
      descramble_info_text(stored, clear);
      std::memcpy(password, clear, std::strlen(clear) + 1);
      explicit_bzero(clear, sizeof clear);
    }
  }
  std::printf("\tValue of '%s' is '%s'\n", "VALUE", value ? value : "");
  std::printf("\tValue of '%s' is '%s'\n", "PASSWORD", kHidden);
  return 0;
}

int dbadmSetAuthParamValid(const char* name, int flag) {
  Trace t("dbadmSetAuthParamValid");
  return set_valid("AUTHENTICATION_PARAMETER", name, flag);
}

int dbadmSetConnectParamValid(const char* name, int flag) {
  Trace t("dbadmSetConnectParamValid");
  return set_valid("CONNECT_PARAMETER", name, flag);
}

int dbadmSetConfigParamValid(const char* name, int flag) {
  Trace t("dbadmSetConfigParamValid");
  return set_valid("CONFIGURATION_PARAMETER", name, flag);
}

int dbadmConnectParamAdd(int set_id, const char* name, const char* value) {
  Trace t("dbadmConnectParamAdd");
  return for_option_sets(set_id, [&](XmlNode* os) {
    XmlNode* p = new_element("CONNECT_PARAMETER", os);
    if (!p) return 1;
    return set(p, "VALID", "TRUE") | set(p, "NAME", text(name)) | set(p, "VALUE", text(value)) |
           set(p, "FIXEDVALUE", "FALSE");
  });
}

int dbadmConnectParamGet(const char* name, char* value) {
  Trace t("dbadmConnectParamGet");
  XmlNode* p = active_param("CONNECT_PARAMETER", name);
  if (!p || get_attribute(p, "VALUE", value, DBADM_VALUE_SIZE) != 0) return 1;
  std::printf("\tValue of '%s' is '%s'\n", text(name), value ? value : "");
  return 0;
}

int dbadmConfigParamAdd(int set_id, const char* name, const char* current, const char* deflt, const char* minimum,
                        const char* maximum, int type, int advanced) {
  Trace t("dbadmConfigParamAdd");
  return config_add(set_id, name, current, deflt, minimum, maximum, type, nullptr, 0, advanced);
}

int dbadmConfigParamAddDropdown(int set_id, const char* name, const char* current, const char* deflt,
                                const char* const* choices, int count, int advanced) {
  Trace t("dbadmConfigParamAddDropdown");
  static const char* const none[] = {nullptr};
  return config_add(set_id, name, current, deflt, nullptr, nullptr, DBADM_DROPDOWN, choices ? choices : none,
                    choices ? count : 0, advanced);
}

int dbadmConfigParamGet(const char* name, char* value, char* current, char* deflt, char* minimum, char* maximum) {
  Trace t("dbadmConfigParamGet");
  XmlNode* p = active_param("CONFIGURATION_PARAMETER", name);
  if (!p) return 1;
  if (get_attribute(p, "VALUE", value, DBADM_VALUE_SIZE) || get_attribute(p, "CURRENTVALUE", current, DBADM_VALUE_SIZE) ||
      get_attribute(p, "DEFAULTVALUE", deflt, DBADM_VALUE_SIZE) || get_attribute(p, "MINIMUM", minimum, DBADM_VALUE_SIZE) ||
      get_attribute(p, "MAXIMUM", maximum, DBADM_VALUE_SIZE))
    return 1;
  std::printf("\tValue of '%s' is '%s'\n", text(name), text(xmlGetAttributeValue(p, "VALUE")));
  return 0;
}

int dbadmStorageParamAdd(int set_id, const char* name, int most_names, const char* fixed_value,
                         const char* default_value, int fixed_size, int default_size, int minimum_size,
                         int maximum_size, const char* raw_device) {
  Trace t("dbadmStorageParamAdd");
  return for_option_sets(set_id, [&](XmlNode* os) {
    if (dbadmGetChildNodeByAttributeValue(os, "STORAGE_PARAMETER", "NAME", text(name))) return 0;
    XmlNode* p = new_element("STORAGE_PARAMETER", os);
    if (!p) return 1;
    int rc = set(p, "NAME", text(name)) | set(p, "DEFAULTVALUE", text(default_value)) |
             set(p, "FIXEDVALUE", text(fixed_value)) | set(p, "DEFAULTSIZE", size_text(default_size)) |
             set(p, "FIXEDSIZE", size_text(fixed_size)) | set(p, "MINIMUMSIZE", size_text(minimum_size)) |
             set(p, "MAXIMUMSIZE", size_text(maximum_size)) | set(p, "MAXNAMES", number(most_names));
    if (raw_device && *raw_device) rc |= set(p, "RAWDEVICE", raw_device);
    if (default_value && *default_value) {
      XmlNode* f = new_element("FILEINFO", p);
      rc |= f ? set(f, "VALID", "TRUE") | set(f, "VALUE", default_value) | set(f, "SIZE", size_text(default_size)) : 1;
    }
    return rc;
  });
}

int dbadmStorageParamPut(int set_id, const char* name, const char* value, int size, int protect) {
  Trace t("dbadmStorageParamPut");
  return for_option_sets(set_id, [&](XmlNode* os) {
    XmlNode* p = dbadmGetChildNodeByAttributeValue(os, "STORAGE_PARAMETER", "NAME", text(name));
    if (!p) return 1;
    XmlNode* f = dbadmGetChildNodeByAttributeValue(p, "FILEINFO", "VALUE", text(value));
    if (!f) f = new_element("FILEINFO", p);
    if (!f) return 1;
    return set(f, "VALID", "TRUE") | set(f, "VALUE", text(value)) | set(f, "SIZE", number(size)) |
           set(f, "PROTECTED", yes_no(protect != 0));
  });
}

int dbadmStorageParamGet(const char* name, int index, char* value, char* size, char* raw_device, char* protect) {
  Trace t("dbadmStorageParamGet");
  XmlNode* p = active_param("STORAGE_PARAMETER", name);
  if (!p || index < 0) return 1;
  XmlNode* f = child(p, "FILEINFO");
  if (!f) {
    std::printf("\tNo first FILEINFO node found\n");
    return 1;
  }
  for (int i = 0; i < index; ++i) {
    f = xmlGetRSib(f);
    if (!f) {
      std::printf("\t%d FILEINFO node not found\n", index);
      return 1;
    }
    if (xmlGetType(f) != XML_TYPE_ELEMENT || !named(f, "FILEINFO")) {
      std::printf("\tFatal: name %s not equal %s\n", text(xmlGetNameValue(f)), "FILEINFO");
      return 1;
    }
  }
  if (value && get_attribute(f, "VALUE", value, DBADM_VALUE_SIZE)) return 1;
  if (size && get_attribute(f, "SIZE", size, DBADM_SHORT_SIZE)) size[0] = '\0';
  if (protect && get_attribute(f, "PROTECTED", protect, DBADM_SHORT_SIZE)) protect[0] = '\0';
  if (raw_device && get_attribute(p, "RAWDEVICE", raw_device, DBADM_SHORT_SIZE)) raw_device[0] = '\0';
  std::printf("\tValue of '%s' is '%s'\n", text(name), text(xmlGetAttributeValue(f, "VALUE")));
  return 0;
}

int dbadmSetStorageParamValid(const char* name, int number_of, int flag) {
  Trace t("dbadmSetStorageParamValid");
  XmlNode* p = active_param("STORAGE_PARAMETER", name);
  XmlNode* f = p && number_of >= 1 ? fileinfo_number(p, number_of - 1) : nullptr;
  if (!f) return 1;
  return set(f, "VALID", yes_no(flag != 0));
}

int dbadmValidationFailed(int kind, const char* name, int number_of) {
  Trace t("dbadmValidationFailed");
  switch (kind) {
    case DBADM_KIND_CONNECT: return set_valid("CONNECT_PARAMETER", name, 0);
    case DBADM_KIND_CONFIG: return set_valid("CONFIGURATION_PARAMETER", name, 0);
    case DBADM_KIND_AUTH: return set_valid("AUTHENTICATION_PARAMETER", name, 0);
    case DBADM_KIND_STORAGE: return dbadmSetStorageParamValid(name, number_of, 0);
    default: return 1;
  }
}

// ---------------------------------------------------------------------------
// Errors and private values.

int dbadmMessagePut(int caller, int severity, const char* code, const char* message) {
  (void)caller;
  Trace t("dbadmMessagePut");
  XmlNode* e = child(g.installation, "DB_ERROR");
  if (!e) {
    std::printf("Fatal error: Find on node '%s' failed\n", "DB_ERROR");
    return 1;
  }
  int rc = 0;
  if (code) rc |= set(e, "ERROR_CODE", code);
  if (message) rc |= set(e, "ERROR_MESSAGE", message);
  std::printf("Severity: %d\nError code: %s\nError message: %s\n", severity, text(code), text(message));
  return rc;
}

int dbadmErrorCodePut(int n) { return dbadmMessagePut(0, 3, "1300", number(n).c_str()); }

int dbadmMessageLog(int caller, int severity, const char* message) {
  (void)caller;
  Trace t("dbadmMessageLog");
  XmlNode* e = child(g.installation, "DB_ERROR");
  if (!e) {
    std::printf("Fatal error: Find on node '%s' failed\n", "DB_ERROR");
    return 1;
  }
  if (!xmlNewDataElement("ERROR_LOG_RECORD", text(message), e, g.context)) return 1;
  std::printf("Severity: %d\nError log: %s\n", severity, text(message));
  return 0;
}

namespace {
XmlNode* private_attributes() {
  XmlNode* p = child(g.installation, "PRIVATE_ATTRIBUTES");
  if (!p) {
    std::printf("Find on node '%s' failed\n", "PRIVATE_ATTRIBUTES");
    return nullptr;
  }
  std::printf("\tFound node '%s'\n", "PRIVATE_ATTRIBUTES");
  return p;
}
}  // namespace

int dbadmPrivateAttributePut(const char* name, const char* value) {
  Trace t("dbadmPrivateAttributePut");
  XmlNode* p = private_attributes();
  if (!p || !name) return 1;
  return set(p, name, text(value));
}

int dbadmPrivateAttributeGet(const char* name, char* value) {
  Trace t("dbadmPrivateAttributeGet");
  XmlNode* p = private_attributes();
  if (!p || !name || get_attribute(p, name, value, DBADM_VALUE_SIZE) != 0) return 1;
  std::printf("\tFound attribute '%s'\n", name);
  return 0;
}

int dbadmPrivateAttributeDelete(const char* name) {
  Trace t("dbadmPrivateAttributeDelete");
  XmlNode* p = private_attributes();
  if (!p || !name || !xmlGetAttributeValue(p, name)) return 1;
  std::printf("\tFound attribute '%s'\n", name);
  return xmlDeleteAttribute(p, name, g.context) == 0 ? 0 : 1;
}
