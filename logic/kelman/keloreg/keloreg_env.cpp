// Environment registration: the environment's key below "SOFTWARE\Kelo"
// with its root, install type and variables, the listing and removal of
// environments, the batch file of their variables, and the message buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_registry.h"
#include "logic/kelman/keloreg/keloreg.h"
#include "logic/kelman/keloreg/keloreg_int.h"
#include "logic/kelman/kelomsg/kelomsg.h"
#include "platform/registry/kreg.h"

namespace keloreg {
namespace {

// Keeps each environment as a registry key plus a batch file under its root, and reports failures
// through one shared text. Registering checks the name and type, writes the key with its
// Environment subkey in a single update, then produces the batch file; filling adds variables from
// a settings file and rewrites the batch file. Unregistering needs the root from the registry, so
// it reads that before it deletes the key. The exported calls return a code and leave the reason
// in g_message, a process-wide buffer that the next message overwrites.
char g_message[1024];

// The lookup fills root only because it needs a buffer; the answer is whether it returned a
// pointer.
bool registered(const char* name) {
  char root[257];
  return GetKseForKseName(name, root, sizeof root) != nullptr;
}

// A null pointer is valid and means that no install type is given; otherwise 1, 2 and 3 pass. The
// callers dereference the pointer for their message only after this returned false, when it cannot
// be null.
bool valid_type(const int* type) { return type == nullptr || (*type >= 1 && *type <= 3); }

struct BatchLines {
  std::string text;
};

// Callback for EnumKseEnvironment: user is the BatchLines passed there as the last argument. Name
// "A" with value "b" appends the line "set A=b".
int add_line(void* user, const char* name, const char* value) {
  static_cast<BatchLines*>(user)->text += std::string("set ") + name + "=" + value + "\n";
  return 0;
}

}  // namespace

// Formats into g_message and cuts the text at 1023 characters plus the terminator. Do not pass
// ErrorDesc() as an argument, since source and target would then overlap.
void SetErrorDesc(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(g_message, sizeof g_message, format, args);
  va_end(args);
}

const char* ErrorDesc() { return g_message; }

std::string env_key(const char* name) { return std::string("SOFTWARE\\Kelo\\") + name; }

// Collects the variables in memory first and then replaces the file in one step. Returns 0 or -1.
// A failed enumeration is only reported: the file is still written with the lines gathered so far.
int WriteFillEnvBat(const char* name, const char* root) {
  std::string path = std::string(root) + "/bin/fillenv.bat";
  BatchLines lines;
  int rc = EnumKseEnvironment(1, name, root, add_line, nullptr, &lines);
  if (rc != 0 && rc != 2) {
    KeloMsgReportEventExtra("keloreg", __FILE__, __LINE__, 0, KELOMSG_ERROR,
                            "WriteFillEnvBat: Enumerating KSE environments failed.");
  }
  // Written whole under a temporary name and renamed: a reader never sees
  // half a file. Owner-only: the variables may hold settings of the site.
  std::string temp = path + ".tmp";
  // O_TRUNC clears what a stopped run may have left under the temporary name, and O_NOFOLLOW makes
  // the open fail if that name is a symbolic link. The mode 0600 applies only when the file is
  // created here.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    KeloMsgReportEventExtra("keloreg", __FILE__, __LINE__, 0, KELOMSG_ERROR, "WriteFillEnvBat: fopen( '%s' ) failed",
                            path.c_str());
    return -1;
  }
  // A short write counts as a failure, because the comparison asks for the full size.
  bool ok = write(fd, lines.text.data(), lines.text.size()) == static_cast<ssize_t>(lines.text.size());
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // contents that never reached the disk. An earlier write failure stays in ok.
  ok = fsync(fd) == 0 && ok;
  close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    KeloMsgReportEventExtra("keloreg", __FILE__, __LINE__, 0, KELOMSG_ERROR, "WriteFillEnvBat: fopen( '%s' ) failed",
                            path.c_str());
    return -1;
  }
  return 0;
}

}  // namespace keloreg

using namespace keloreg;

extern "C" {

// Returns the size needed including the terminator, so a call with null tells how large the buffer
// must be. The copy has no limit of its own; 1024 bytes hold any message.
int GetErrorDesc(char* buffer) {
  size_t n = strlen(ErrorDesc());
  if (buffer != nullptr) memcpy(buffer, ErrorDesc(), n + 1);
  return static_cast<int>(n + 1);
}

int RegisterKeloERPEnv(const char* name, const char* root) { return RegisterKeloERPEnvEx(name, root, nullptr); }

// The arguments, a name already in use and the type are checked before anything is written, so
// these refusals leave the registry as it was. Without an install type no InstallType value is
// stored, and GetRegisterKeloERPEnvEx then fails for this environment if its caller asks for the
// type.
int RegisterKeloERPEnvEx(const char* name, const char* root, const int* install_type) {
  if (name == nullptr || root == nullptr) {
    SetErrorDesc("Could not create the KSE name registry key for KSE %s", name != nullptr ? name : "");
    return -1;
  }
  if (registered(name)) {
    SetErrorDesc("KSE with name %s already exists!", name);
    return -1;
  }
  if (!valid_type(install_type)) {
    SetErrorDesc("Invalid enviroment type %d specified!", *install_type);
    return -1;
  }
  // One update: a writer stopped at any point leaves the environment
  // either unregistered or registered with every value.
  int rc = kreg::update([&](kreg::Tree& tree) {
    kreg::Key* key = tree.create(env_key(name));
    if (key == nullptr) {
      SetErrorDesc("Could not create the KSE name registry key for KSE %s", name);
      return static_cast<int>(kreg::ERROR_INVALID_PARAMETER);
    }
    // The value "KSE" holds the root. GetRegisterKeloERPEnvEx counts only keys that have it.
    kreg::Tree::set(key, kreg::string_value("KSE", root));
    if (install_type != nullptr) kreg::Tree::set(key, kreg::string_value("InstallType", std::to_string(*install_type)));
    kreg::Key* environment = tree.create(env_key(name) + "\\Environment");
    if (environment == nullptr) {
      SetErrorDesc("Could not create environment key into the registry for KSE %s", name);
      return static_cast<int>(kreg::ERROR_INVALID_PARAMETER);
    }
    // The stored text is %KSE%\tmp with the variable left unexpanded.
    kreg::Tree::set(environment, kreg::string_value("KSE_TMP", "%KSE%\\tmp"));
    return static_cast<int>(kreg::ERROR_SUCCESS);
  });
  // These codes replace the message by a general one. ERROR_INVALID_PARAMETER is not among them,
  // so the more exact text set inside the lambda stays.
  if (rc == kreg::ERROR_ACCESS_DENIED || rc == kreg::ERROR_INVALID_DATA || rc == kreg::ERROR_REGISTRY_IO_FAILED)
    SetErrorDesc("Could not open NT registry");
  // The result is not used: a batch file that cannot be written is reported there but does not
  // fail the registration.
  WriteFillEnvBat(name, root);
  if (rc != kreg::ERROR_SUCCESS) return -1;
  SetErrorDesc("%s", "");
  return 0;
}

int FillKeloERPEnvSettings(const char* name, const char* settings_file) {
  return FillKeloERPEnvSettingsEx(name, settings_file, nullptr);
}

// Stores an optional install type and then each NAME=value line of the settings file. Lines are
// stored one by one, so when a later line fails, the earlier ones stay set and the batch file is
// not rewritten.
int FillKeloERPEnvSettingsEx(const char* name, const char* settings_file, const int* install_type) {
  FILE* file = nullptr;
  if (settings_file != nullptr && settings_file[0] != '\0') file = fopen(settings_file, "r");
  // Closes the file on every return path below, including the early ones for a bad name or type.
  struct Closer {
    FILE* f;
    ~Closer() {
      if (f != nullptr) fclose(f);
    }
  } closer{file};
  char root[257];
  if (name == nullptr || GetKseForKseName(name, root, sizeof root) == nullptr) {
    SetErrorDesc("KSE with name %s does not exists!", name != nullptr ? name : "");
    return -1;
  }
  if (!valid_type(install_type)) {
    SetErrorDesc("Invalid enviroment type %d specified!", *install_type);
    return -1;
  }
  if (install_type != nullptr &&
      kreg::set_value(env_key(name), kreg::string_value("InstallType", std::to_string(*install_type))) != 0) {
    SetErrorDesc("Could not set the InstallType into the registry for KSE %s", name);
    return -1;
  }
  if (kreg::key_exists(env_key(name) + "\\Environment") != kreg::ERROR_SUCCESS) {
    SetErrorDesc("Could not open environment key into the registry for KSE %s", name);
    return -1;
  }
  // Without an open settings file only the install type has been handled, and the batch file stays
  // as it is.
  if (file == nullptr) return 0;
  char line[257];
  while (fgets(line, sizeof line, file) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    // The split is at the first equals sign, so "A=b=c" sets A to "b=c". A line without one, even
    // an empty line, ends the call with -1.
    char* equals = strchr(line, '=');
    if (equals == nullptr) {
      SetErrorDesc("File %s has a wrong format", settings_file);
      return -1;
    }
    *equals = '\0';
    if (kreg::set_value(env_key(name) + "\\Environment", kreg::string_value(line, equals + 1)) != 0) {
      SetErrorDesc("Could not set environment option %s for KSE %s", line, name);
      return -1;
    }
  }
  WriteFillEnvBat(name, root);
  SetErrorDesc("%s", "");
  return 0;
}

int UnRegisterKeloERPEnv(const char* name) {
  SetErrorDesc("%s", "");
  char root[257];
  if (name == nullptr || GetKseForKseName(name, root, sizeof root) == nullptr) {
    SetErrorDesc("Specified KSE %s does not exist!", name != nullptr ? name : "");
    return -1;
  }
  // The path is built from the root read above; once the key is deleted the root can no longer be
  // looked up.
  std::string batch = std::string(root) + "/bin/fillenv.bat";
  unlink(batch.c_str());  // a missing file counts as done
  if (kreg::delete_tree(env_key(name)) != kreg::ERROR_SUCCESS) {
    SetErrorDesc("Unable to locate KSE %s in NT registry", name);
    return -1;
  }
  // The result is ignored, so an environment without a directory entry still unregisters with 0.
  DirUnpublishEnvironment(name);
  return 0;
}

int GetRegisterKeloERPEnv(char* name, char* version, char* root, int index) {
  return GetRegisterKeloERPEnvEx(name, version, root, nullptr, index);
}

// Looks up the environment at a 1-based index; callers can list them by counting up until -1 comes
// back. The buffers must hold 53 bytes for name and 257 each for version and root. A null
// install_type skips the type and its checks.
int GetRegisterKeloERPEnvEx(char* name, char* version, char* root, int* install_type, int index) {
  if (index < 1) {
    SetErrorDesc("Incorrect index number for GetRegisterKeloERPEnv");
    return -1;
  }
  kreg::Tree tree;
  if (kreg::load(&tree) != kreg::ERROR_SUCCESS || tree.find("SOFTWARE\\Kelo") == nullptr) {
    SetErrorDesc("Could not open Kelo registry key.");
    return -1;
  }
  int seen = 0;
  for (const std::string& candidate : tree.children("SOFTWARE\\Kelo")) {
    kreg::Key* key = tree.find(env_key(candidate.c_str()));
    kreg::Value* kse = key != nullptr ? kreg::Tree::value(key, "KSE") : nullptr;
    // Keys without a "KSE" value do not advance the count, since the test for null comes first.
    // With children a (no value), b and c, index 2 skips a, counts b as 1 and stops at c.
    if (kse == nullptr || ++seen < index) continue;
    std::string root_text = kreg::value_text(*kse);
    if (install_type != nullptr) {
      kreg::Value* type = kreg::Tree::value(key, "InstallType");
      if (type == nullptr) {
        SetErrorDesc("Could not read value of InstallType of registry key for KSE %s", candidate.c_str());
        return -1;
      }
      std::string t = kreg::value_text(*type);
      if (t != "1" && t != "2" && t != "3") {
        *install_type = -1;
        SetErrorDesc("Invalid InstallType in registry for KSE %s", candidate.c_str());
        return -1;
      }
      *install_type = t[0] - '0';
    }
    snprintf(name, 53, "%s", candidate.c_str());
    snprintf(root, 257, "%s", root_text.c_str());
    std::string program = root_text + "/bin/kic";
    // The result is not checked: GetBinaryVersion empties version first, so a program without a
    // version gives an empty string and the call still succeeds.
    GetBinaryVersion(program.c_str(), version, 257);
    SetErrorDesc("%s", "");
    return 0;
  }
  SetErrorDesc("Could not find a KSE setting with index %d", index);
  return -1;
}

}  // extern "C"
