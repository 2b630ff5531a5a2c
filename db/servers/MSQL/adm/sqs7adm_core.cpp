// The administration library's connection, last error and event reports,
// child processes and the SQL Server service.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/servers/MSQL/adm/sqs7adm.h"
#include "logic/kelman/kelomsg/kelomsg.h"
#include "platform/win/kscm.h"

// Keeps one connected SQL Server object, the last error and one kept child process in a single
// shared state that the bulk operations use too. ConnectServer fills in the login, password and
// tools directory that the isql steps and bulk copies need, so it comes before them. Reported
// failures pass through AdmReportErrorAt or DMOErrorHandlerAt, which return 1 for the caller to
// hand on. RunProcess splits a command line, starts it and can leave the waiting to
// WaitForProcess; children not kept are collected by later calls. The service functions ask the
// service controller and do not use the connection.
extern char** environ;

using namespace sqldmo;
using sqs7adm::adm_state;
using sqs7adm::AdmState;

namespace sqs7adm {

AdmState& adm_state() {
  static AdmState state;
  return state;
}

}  // namespace sqs7adm

namespace {

constexpr size_t kMessageMax = 1024;
constexpr const char* kService = "MSSQLServer";

// Takes over the string and frees it, so the caller must not use it again; null gives an empty
// text.
std::string take(BSTR b) {
  std::string s = b ? narrow(b) : std::string();
  SysFreeString(b);
  return s;
}

// Overwrites before clearing, because clear() alone sets the length and leaves the characters in
// the buffer.
void wipe(std::wstring* s) {
  std::fill(s->begin(), s->end(), L'\0');
  s->clear();
}

// Processes started without being kept: reaped when they end.
std::vector<pid_t>& loose_children() {
  static std::vector<pid_t> v;
  return v;
}

void reap_loose() {
  auto& v = loose_children();
  for (size_t i = 0; i < v.size();) {
    int status = 0;
    // Nonzero means collected or no longer waitable, and both drop the entry. Erasing moves the
    // next one to index i, so i advances only for a child still running.
    if (waitpid(v[i], &status, WNOHANG) != 0) v.erase(v.begin() + static_cast<long>(i));
    else ++i;
  }
}

// A command line split as Windows programs split theirs: blanks separate,
// double quotes group, 2n backslashes before a quote are n backslashes and
// the quote, 2n+1 are n and a literal quote.
std::vector<std::string> split_command(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t b = 0;
        while (i < n && line[i] == '\\') ++b, ++i;
        if (i < n && line[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote. Two give one
          // backslash and leave the quote unread, so the next pass opens or closes a group with
          // it.
          arg.append(b / 2, '\\');
          if (b % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(b, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        // A doubled quote inside a group is one literal quote and the group stays open: "a""b"
        // becomes a"b.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    // Pushed even when empty, so a quoted empty word, such as an empty password after -P, keeps
    // its place among the arguments.
    out.push_back(arg);
  }
  return out;
}

void sleep_ms(int32_t ms) {
  if (ms <= 0) return;
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the remaining time in t, so the retry sleeps only the rest.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

// ---- errors

int AdmReportErrorAt(const char* file, int line, const char* format, ...) {
  AdmState& st = adm_state();
  char text[kMessageMax + 1];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  st.last_message = text;
  st.last_source = sqs7adm::kModule;
  st.last_number = 0;
  KeloMsgReportEventExtra(sqs7adm::kModule, file, line, sqs7adm::kCategory, KELOMSG_ERROR, "%s", text);
  return 1;
}

int DMOErrorHandlerAt(const char* file, int line, HRESULT result, IUnknown* object) {
  AdmState& st = adm_state();
  int32_t number = dmo_number(result);
  bool supported = false;
  if (object) {
    ISupportErrorInfo* support = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) && support) {
      supported = support->InterfaceSupportsErrorInfo(IID_SQLServer) == S_OK;
      support->Release();
    }
  }
  // Without error information only the number goes to the event log; the stored last error is left
  // as it is.
  if (!supported) {
    KeloMsgReportEventExtra(sqs7adm::kModule, file, line, sqs7adm::kCategory, KELOMSG_ERROR, "DMOErrorHandler(): Error %d",
                            number);
    return 1;
  }
  IErrorInfo* info = nullptr;
  std::string description, source;
  // GetErrorInfo hands over the thread's error object and clears it, so it can be fetched once per
  // failure. If there is none, the number is still recorded with empty texts.
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR d = nullptr, s = nullptr;
    info->GetDescription(&d);
    info->GetSource(&s);
    description = take(d);
    source = take(s);
    info->Release();
  }
  if (description.size() > kMessageMax) description.resize(kMessageMax);
  st.last_message = description;
  st.last_source = source;
  st.last_number = number;
  KeloMsgReportEventExtra(sqs7adm::kModule, file, line, sqs7adm::kCategory, KELOMSG_ERROR, "%s returned error %d: %s",
                          source.c_str(), number, description.c_str());
  return 1;
}

int GetLastAdmError(char* message, char* source, char* number) {
  AdmState& st = adm_state();
  if (message) snprintf(message, kMessageMax + 1, "%s", st.last_message.c_str());
  if (source) snprintf(source, 256, "%s", st.last_source.c_str());
  if (number) snprintf(number, 16, "%d", st.last_number);
  return 0;
}

// ---- connection

int SetAdmDataRoot(const char* directory) {
  AdmState& st = adm_state();
  st.work_directory = directory && *directory ? directory : "c:";
  st.work_directory_w = widen(st.work_directory);
  st.last_message.clear();
  st.last_source.clear();
  st.last_number = 0;
  return 0;
}

int ConnectServer(const char* server, const char* login, const char* password) {
  AdmState& st = adm_state();
  if (FAILED(CoInitialize(nullptr))) return AdmReportError("CoInitialize Failed");
  SQLServer* s = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SQLServer, nullptr, CLSCTX_INPROC_SERVER, IID_SQLServer, reinterpret_cast<void**>(&s))) ||
      !s)
    return AdmReportError("CoCreateInstance failed SQLServer");
  std::wstring w_server = widen(server ? server : ""), w_login = widen(login ? login : ""),
               w_password = widen(password ? password : "");
  s->SetLoginTimeout(10);
  HRESULT h = s->Connect(w_server.c_str(), w_login.c_str(), w_password.c_str());
  if (FAILED(h)) {
    // The error is read through s, so this must come before the Release.
    DMOErrorHandler(h, s);
    s->Release();
    wipe(&w_password);
    return 1;
  }
  // The old connection is given up only now that the new one stands; a failed log-on leaves it and
  // its stored login in use.
  if (st.server) {
    st.server->DisConnect();
    st.server->Release();
  }
  st.server = s;
  st.login = w_login;
  wipe(&st.password);
  st.password = w_password;
  wipe(&w_password);
  Configuration* config = nullptr;
  if (SUCCEEDED(s->GetConfiguration(&config)) && config) {
    bool advanced = false;
    // Best effort: neither this step nor the registry read below makes the connection fail.
    if (SUCCEEDED(config->GetShowAdvancedOptions(&advanced)) && !advanced) config->SetShowAdvancedOptions(true);
    config->Release();
  }
  Registry* reg = nullptr;
  if (SUCCEEDED(s->GetRegistry(&reg)) && reg) {
    BSTR root = nullptr;
    if (SUCCEEDED(reg->GetSQLRootPath(&root))) st.root_path = take(root);
    reg->Release();
  }
  st.tools_directory = widen(st.root_path + "\\Binn");
  // Cleared first so that a failed read does not leave the previous server's version, by which
  // RunAdmScript chooses the isql path.
  st.major_version = 0;
  s->GetVersionMajor(&st.major_version);
  return 0;
}

int DisconnectServer() {
  AdmState& st = adm_state();
  if (st.server) {
    st.server->DisConnect();
    st.server->Release();
    st.server = nullptr;
  }
  wipe(&st.password);
  CoUninitialize();
  reap_loose();
  return 0;
}

int AdmFinish() { return 0; }

int ShutdownServer() {
  AdmState& st = adm_state();
  if (!st.server) return 1;
  HRESULT h = st.server->Shutdown(true);
  if (FAILED(h)) return DMOErrorHandler(h, st.server);
  // Reached only after a successful shutdown; on failure the object stays in the state for
  // DisconnectServer.
  st.server->Release();
  st.server = nullptr;
  CoUninitialize();
  return 0;
}

// ---- processes

int RunProcess(const wchar_t* command, bool keep, bool no_wait) {
  AdmState& st = adm_state();
  reap_loose();
  std::string line = command ? narrow(command) : std::string();
  std::vector<std::string> args = split_command(line);
  // the command line may carry a password: it is never part of a report
  std::string program = args.empty() ? std::string() : args[0];
  std::fill(line.begin(), line.end(), '\0');
  if (args.empty()) return AdmReportError("Process %S could not be started.", L"");
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until the spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // no handle of this process passes to the child
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy by now, so the words can be wiped; program was copied earlier for
  // the failure report.
  for (auto& a : args) std::fill(a.begin(), a.end(), '\0');
  if (rc != 0) {
    std::wstring w = widen(program);
    return AdmReportError("Process %S could not be started.", w.c_str());
  }
  if (!keep) {
    loose_children().push_back(pid);
    return 0;
  }
  // Only one process is kept; an earlier one still unwaited moves to the loose list so that it is
  // still reaped.
  if (st.process) loose_children().push_back(st.process);
  st.process = pid;
  st.process_status = 0;
  // The result 0 says only that the process started; its exit status comes from
  // LastProcessExitCode.
  if (!no_wait) WaitForProcess(-1);
  return 0;
}

int WaitForProcess(int32_t milliseconds) {
  AdmState& st = adm_state();
  if (!st.process) return 1;
  int status = 0;
  pid_t r = 0;
  if (milliseconds < 0) {
    while ((r = waitpid(st.process, &status, 0)) < 0 && errno == EINTR) {
    }
  } else {
    // Looks first, then every 10 ms: 0 means a single look, and 25 gives looks at 0, 10, 20 and
    // 30.
    for (int32_t waited = 0;; waited += 10) {
      r = waitpid(st.process, &status, WNOHANG);
      if (r != 0 || waited >= milliseconds) break;
      sleep_ms(10);
    }
  }
  if (r == 0) return 0;
  st.process_status = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  st.process = 0;
  return 1;
}

// Also 0 while a kept process runs, so it has meaning only once WaitForProcess has returned 1.
int LastProcessExitCode() { return adm_state().process_status; }

int AdmSleep(int32_t milliseconds) {
  sleep_ms(milliseconds);
  return 0;
}

// ---- the SQL Server service

int MSSQLServerDoesExist() {
  if (kscm::open_manager("") != kscm::ERROR_SUCCESS) return AdmReportError("MSSQLServerDoesExist OpenSCManager failed");
  int state = 0;
  if (kscm::query_service("", kService, &state) != kscm::ERROR_SUCCESS)
    return AdmReportError("MSSQLServerDoesExist OpenService failed");
  // 0 means the service exists, whatever its state.
  return 0;
}

int MSSQLServerIsRunning() {
  if (kscm::open_manager("") != kscm::ERROR_SUCCESS) return AdmReportError("MSSQLServerIsRunning OpenSCManager failed");
  int state = 0;
  if (kscm::query_service("", kService, &state) != kscm::ERROR_SUCCESS)
    return AdmReportError("MSSQLServerIsRunning OpenService failed");
  // 1 stands for both a stopped service and a failed query; only the failure is reported.
  return state == kscm::SERVICE_RUNNING ? 0 : 1;
}

int MSSQLServerStart() {
  if (kscm::open_manager("") != kscm::ERROR_SUCCESS) return AdmReportError("MSSQLServerStart OpenSCManager failed");
  int state = 0;
  if (kscm::query_service("", kService, &state) != kscm::ERROR_SUCCESS)
    return AdmReportError("MSSQLServerStart OpenService failed");
  if (kscm::start_service("", kService) != kscm::ERROR_SUCCESS) return AdmReportError("MSSQLServerStart StartService failed");
  if (kscm::query_service("", kService, &state) != kscm::ERROR_SUCCESS) return 1;
  // the service controller here gives no wait hint and no checkpoint: one
  // more look after a short wait, then the checkpoint counts as stalled
  if (state != kscm::SERVICE_RUNNING) {
    sleep_ms(100);
    if (kscm::query_service("", kService, &state) != kscm::ERROR_SUCCESS) return 1;
  }
  // A service still starting after the short wait gives 1 without a report; MSSQLServerIsRunning
  // can look again later.
  return state == kscm::SERVICE_RUNNING ? 0 : 1;
}
