// Service-controller stand-in: the service database in the registry
// stand-in and services started as detached processes.
#include "platform/win/kscm.h"

#include <fcntl.h>
#include <strings.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/registry/kreg.h"

// Keeps services as registry keys and runs them as detached processes. A request first passes
// open_manager and reads from a loaded copy of the registry tree; creating, starting and stopping
// write through a kreg::update callback that looks the key up again in the tree it is given. No
// process handle is kept between calls: start_service stores the pid together with the process's
// start time, and running_pid compares both with /proc to tell whether the service still runs. The
// query, start and stop calls rest on that test.
extern char** environ;

namespace kscm {
namespace {

constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";

bool local(const std::string& machine) {
  if (machine.empty() || machine == "." || machine == "localhost") return true;
  char host[256] = "";
  gethostname(host, sizeof host);
  std::string m = machine;
  while (!m.empty() && m[0] == '\\') m.erase(0, 1);
  return strcasecmp(m.c_str(), host) == 0;
}

// Any code but the two named ones becomes ERROR_ACCESS_DENIED, so a caller that must report
// another code has to test for it before coming here.
int from_registry(int rc) {
  switch (rc) {
    case kreg::ERROR_SUCCESS: return ERROR_SUCCESS;
    case kreg::ERROR_FILE_NOT_FOUND: return ERROR_SERVICE_DOES_NOT_EXIST;
    default: return ERROR_ACCESS_DENIED;
  }
}

// The process's start time (field 22 of /proc/<pid>/stat), or "" when it
// is gone or a zombie.
std::string start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or parentheses, so the last
  // closing one marks its end. For 42 (a) b) S 1 the text after it starts at the state S.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(text.substr(close + 2));
  std::string field, state;
  fields >> state;
  if (state == "Z" || state == "X") return "";
  for (int i = 4; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

// A command line split into words; double quotes group.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  // any records that a word has begun even if it is still empty, so a pair of quotes alone gives
  // an empty word. The line a "b c"d gives two words, a and b cd.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

// Runs the command detached (its own session, standard files on /dev/null);
// its pid, or -1.
pid_t spawn_detached(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  pid_t first = fork();
  if (first < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return -1;
  }
  if (first == 0) {
    setsid();
    pid_t second = fork();
    // The first child only reports the pid and leaves, so the service is orphaned and its new
    // parent reaps it, not the caller. If this fork failed, -1 goes through the pipe and is
    // returned.
    if (second != 0) {
      pid_t report = second;
      if (write(pipe_fds[1], &report, sizeof report) < 0) _exit(1);
      _exit(0);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execve(args[0], args.data(), environ);
    // By now the pid is reported separately, so a failed exec shows up only as a process that ends
    // with 127.
    _exit(127);
  }
  // With the write end still open here, the read below would hang if the child died without
  // writing.
  close(pipe_fds[1]);
  pid_t pid = -1;
  if (read(pipe_fds[0], &pid, sizeof pid) != sizeof pid) pid = -1;
  close(pipe_fds[0]);
  int status;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

// The running service's pid, or 0.
pid_t running_pid(const kreg::Key& key) {
  const kreg::Value* pid = nullptr;
  const kreg::Value* started = nullptr;
  for (const kreg::Value& v : key.values) {
    if (strcasecmp(v.name.c_str(), "Pid") == 0) pid = &v;
    if (strcasecmp(v.name.c_str(), "StartTime") == 0) started = &v;
  }
  if (pid == nullptr || started == nullptr) return 0;
  pid_t p = static_cast<pid_t>(kreg::value_dword(*pid));
  std::string now = start_time(p);
  // A pid can be reused, and then the start times differ. The test for an empty time matters when
  // the stored one is empty too, as after a process that ended before start_service could read it.
  return !now.empty() && now == kreg::value_text(*started) ? p : 0;
}

}  // namespace

std::string service_key(const std::string& name) { return std::string(kServices) + "\\" + name; }

int open_manager(const std::string& machine) {
  if (!local(machine)) return ERROR_MACHINE_UNKNOWN;
  kreg::Tree tree;
  return kreg::load(&tree) == kreg::ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

int create_service(const std::string& machine, const ServiceConfig& config) {
  if (int rc = open_manager(machine)) return rc;
  if (config.name.empty() || config.name.find('\\') != std::string::npos || config.path.empty())
    return ERROR_INVALID_PARAMETER;
  // No service gets the interactive desktop or another account's rights.
  if ((config.type & SERVICE_INTERACTIVE_PROCESS) != 0) return ERROR_INVALID_PARAMETER;
  if (!config.account.empty() && config.account != "LocalSystem") return ERROR_INVALID_SERVICE_ACCOUNT;
  int rc = kreg::update([&](kreg::Tree& tree) {
    if (tree.find(service_key(config.name)) != nullptr) return static_cast<int>(ERROR_SERVICE_EXISTS);
    kreg::Key* key = tree.create(service_key(config.name));
    kreg::Tree::set(key, kreg::string_value("DisplayName", config.display_name));
    kreg::Tree::set(key, kreg::string_value("ImagePath", config.path, kreg::REG_EXPAND_SZ));
    kreg::Tree::set(key, kreg::dword_value("Start", config.start_type));
    kreg::Tree::set(key, kreg::dword_value("Type", config.type));
    kreg::Tree::set(key, kreg::string_value("Group", config.group));
    kreg::Value deps;
    deps.name = "DependOnService";
    deps.type = kreg::REG_MULTI_SZ;
    // Each name ends in a null and one more null closes the list: a and b are stored as a\0b\0\0.
    for (const std::string& d : config.dependencies) deps.data += d + '\0';
    deps.data += '\0';
    kreg::Tree::set(key, deps);
    // The account is stored as text only; start_service runs the process as the calling user
    // whatever stands here.
    kreg::Tree::set(key, kreg::string_value("ObjectName", config.account.empty() ? "LocalSystem" : config.account));
    return static_cast<int>(kreg::ERROR_SUCCESS);
  });
  // from_registry would turn ERROR_SERVICE_EXISTS into ERROR_ACCESS_DENIED.
  return rc == ERROR_SERVICE_EXISTS ? rc : from_registry(rc);
}

int get_config(const std::string& machine, const std::string& name, ServiceConfig* config) {
  if (int rc = open_manager(machine)) return rc;
  kreg::Tree tree;
  if (kreg::load(&tree) != kreg::ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
  kreg::Key* key = tree.find(service_key(name));
  if (key == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  *config = ServiceConfig{};
  config->name = name;
  for (const kreg::Value& v : key->values) {
    if (strcasecmp(v.name.c_str(), "DisplayName") == 0) config->display_name = kreg::value_text(v);
    if (strcasecmp(v.name.c_str(), "ImagePath") == 0) config->path = kreg::value_text(v);
    if (strcasecmp(v.name.c_str(), "Start") == 0) config->start_type = kreg::value_dword(v);
    if (strcasecmp(v.name.c_str(), "Type") == 0) config->type = kreg::value_dword(v);
    if (strcasecmp(v.name.c_str(), "Group") == 0) config->group = kreg::value_text(v);
    if (strcasecmp(v.name.c_str(), "ObjectName") == 0) config->account = kreg::value_text(v);
    if (strcasecmp(v.name.c_str(), "DependOnService") == 0)
      for (size_t at = 0; at < v.data.size() && v.data[at] != '\0';) {
        size_t end = v.data.find('\0', at);
        if (end == std::string::npos) break;
        config->dependencies.push_back(v.data.substr(at, end - at));
        at = end + 1;
      }
  }
  return ERROR_SUCCESS;
}

int query_service(const std::string& machine, const std::string& name, int* state) {
  if (int rc = open_manager(machine)) return rc;
  kreg::Tree tree;
  if (kreg::load(&tree) != kreg::ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
  kreg::Key* key = tree.find(service_key(name));
  if (key == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  // A stored state counts only while the process lives; left behind by a dead one it is ignored
  // and the service is reported as stopped.
  kreg::Value* held = kreg::Tree::value(key, "State");
  if (held != nullptr && running_pid(*key) != 0) {
    *state = static_cast<int>(kreg::value_dword(*held));  // a state the service reported (paused)
    return ERROR_SUCCESS;
  }
  *state = running_pid(*key) != 0 ? SERVICE_RUNNING : SERVICE_STOPPED;
  return ERROR_SUCCESS;
}

int start_service(const std::string& machine, const std::string& name) {
  ServiceConfig config;
  if (int rc = get_config(machine, name, &config)) return rc;
  int state = 0;
  if (query_service(machine, name, &state) == ERROR_SUCCESS && state != SERVICE_STOPPED)
    return ERROR_SERVICE_ALREADY_RUNNING;
  std::vector<std::string> argv = words(config.path);
  // The program is run without a PATH search, so an absolute path is required; an empty quoted
  // name has a null as its first character and fails here too.
  if (argv.empty() || argv[0][0] != '/' || access(argv[0].c_str(), X_OK) != 0) return ERROR_FILE_NOT_FOUND;
  pid_t pid = spawn_detached(argv);
  if (pid <= 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
  std::string started;
  for (int i = 0; i < 200 && started.empty(); ++i) {
    started = start_time(pid);
    if (started.empty()) usleep(1000);
  }
  int rc = kreg::update([&](kreg::Tree& tree) {
    kreg::Key* key = tree.find(service_key(name));
    if (key == nullptr) return static_cast<int>(kreg::ERROR_FILE_NOT_FOUND);
    kreg::Tree::set(key, kreg::dword_value("Pid", static_cast<uint32_t>(pid)));
    kreg::Tree::set(key, kreg::string_value("StartTime", started));
    // A state reported during an earlier run would otherwise be taken for this one's.
    kreg::Tree::unset(key, "State");
    return static_cast<int>(kreg::ERROR_SUCCESS);
  });
  return from_registry(rc);
}

int stop_service(const std::string& machine, const std::string& name) {
  if (int rc = open_manager(machine)) return rc;
  kreg::Tree tree;
  if (kreg::load(&tree) != kreg::ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
  kreg::Key* key = tree.find(service_key(name));
  if (key == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  pid_t pid = running_pid(*key);
  if (pid == 0) return ERROR_SERVICE_NOT_ACTIVE;
  std::string started = start_time(pid);
  kill(pid, SIGTERM);
  // The same start time means the same process, so a pid taken over by another one ends the wait.
  // SIGKILL follows after 3000 rounds of 1 ms, about 3 seconds, and leaves some 2 seconds more for
  // the process to go.
  for (int i = 0; i < 5000 && start_time(pid) == started; ++i) {
    if (i == 3000) kill(pid, SIGKILL);
    usleep(1000);
  }
  return from_registry(kreg::update([&](kreg::Tree& t) {
    kreg::Key* k = t.find(service_key(name));
    if (k != nullptr) {
      kreg::Tree::unset(k, "Pid");
      kreg::Tree::unset(k, "StartTime");
      kreg::Tree::unset(k, "State");
    }
    return static_cast<int>(kreg::ERROR_SUCCESS);
  }));
}

int delete_service(const std::string& machine, const std::string& name) {
  if (int rc = open_manager(machine)) return rc;
  // Removes the key with its Pid and StartTime but sends no signal; a service that is to end must
  // be stopped first, while running_pid can still find it.
  int rc = kreg::delete_tree(service_key(name));
  return from_registry(rc);
}

}  // namespace kscm
