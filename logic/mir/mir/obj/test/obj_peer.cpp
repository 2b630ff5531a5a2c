// Test helpers of the object loader tests: the writer peer, report capture
// and the object installation.
#include "logic/mir/mir/obj/test/obj_peer.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_fname.h"

namespace objtest {
namespace {

std::vector<std::string>& captured() {
  static std::vector<std::string> texts;
  return texts;
}

void capture(int, const char* text) { captured().push_back(text); }

std::string peer_script() { return ksetest::source_dir() + "/test/peers/objwriter/kobjwriter.py"; }

std::string run_peer(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> argv = {"python3", peer_script()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out);
  ksetest::RunResult r = ksetest::run_program(argv);
  if (r.status != 0) {
    ADD_FAILURE() << "object writer peer failed: " << r.err;
    return "";
  }
  return args.front() == "--batch" ? "" : ksetest::read_file(out);
}

const char* package() { return "std"; }
const AlFnameUser kUser = {nullptr, nullptr, nullptr, package};

}  // namespace

std::string peer_write(const std::string& json, const std::string& out) {
  return peer_write_many({{json, out}}).front();
}

// The peer is a separate interpreter: one run per batch, and each (json,
// out) pair is made once per test program while its file still exists.
std::vector<std::string> peer_write_many(const std::vector<std::pair<std::string, std::string>>& jobs) {
  static std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cache;
  std::vector<std::string> result(jobs.size());
  std::string list = "[";
  std::vector<size_t> todo;
  for (size_t i = 0; i < jobs.size(); ++i) {
    bool found = false;
    for (const auto& c : cache) {
      if (c.first == jobs[i] && ksetest::read_file(jobs[i].second) == c.second) {
        result[i] = c.second;
        found = true;
        break;
      }
    }
    if (found) continue;
    if (!todo.empty()) list += ",";
    list += "[" + jobs[i].first + ", \"" + jobs[i].second + "\"]";
    todo.push_back(i);
  }
  list += "]";
  if (todo.empty()) return result;
  for (size_t i : todo) {
    const std::string& out = jobs[i].second;
    ksetest::make_dirs(out.substr(0, out.rfind('/')));
  }
  const std::string list_file = jobs[todo.front()].second + ".batch.json";
  ksetest::write_file(list_file, list);
  run_peer({"--batch"}, list_file);
  for (size_t i : todo) {
    result[i] = ksetest::read_file(jobs[i].second);
    if (!result[i].empty()) cache.push_back({jobs[i], result[i]});
  }
  return result;
}

std::string peer_write_big(size_t n, const std::string& out) {
  return run_peer({"--big", std::to_string(n)}, out);
}

Reports::Reports() {
  captured().clear();
  kobj_set_report_hook(capture);
}
Reports::~Reports() { kobj_set_report_hook(nullptr); }
const std::vector<std::string>& Reports::texts() const { return captured(); }
std::string Reports::last() const { return captured().empty() ? "" : captured().back(); }
void Reports::clear() { captured().clear(); }

ObjInstall::ObjInstall() {
  inst_.write("lib/fd6.2.std", "*:" + inst_.path("obj") + "\n");
  ksetest::make_dirs(inst_.path("obj"));
  al_env_forget();
  al_fname_forget();
  al_fname_set_user(&kUser);
  al_fname_install();
  kobj_set_domain_lookup(fixture_domains);
  init_dll__hash_tables();
}

ObjInstall::~ObjInstall() {
  kobj_forget_all();
  kobj_set_domain_lookup(nullptr);
  al_fname_set_user(nullptr);
  al_fname_forget();
}

std::string ObjInstall::object_path(const std::string& name) const {
  return obj_dir() + "/" + name.substr(0, 6) + "/o" + name.substr(3);
}

int fixture_domains(const char* name, int32_t* length, int* type) {
  struct {
    const char* name;
    int32_t length;
    int type;
  } static const kDomains[] = {{"dlen300", 300, 6}, {"dlen20", 20, 6}, {"dmb10", 10, 14}};
  for (const auto& d : kDomains) {
    if (std::strcmp(d.name, name) == 0) {
      *length = d.length;
      *type = d.type;
      return 0;
    }
  }
  return -1;
}

std::string small_spec_json(int relno, const std::string& path, int object_flags, const std::string& extra) {
  char head[512];
  std::snprintf(head, sizeof head, R"({"relno": %d, "object_flags": %d, "path": "%s",)", relno, object_flags,
                path.c_str());
  return std::string(head) + R"(
  "prototypes": [
    {"name": "alpha", "position": 0, "flags": 1, "mandatory": 1, "total": 1,
     "args": [{"name": "a", "raw_flags": 134217729}]},
    {"name": "alpha", "position": 0, "flags": 1, "mandatory": 2, "total": 2,
     "args": [{"name": "a", "raw_flags": 1}, {"name": "b", "raw_flags": 4, "domain": "dlen20", "dims": [4]}]},
    {"name": "beta", "position": 1, "domain": "dlen20", "flags": 4, "mandatory": 1, "total": 255,
     "args": [{"name": "x", "raw_flags": 67108865, "where_used": 7}]}
  ],
  "used_dlls": ["odllab1100"],
  "functions": [
    {"number": 0, "body": "0500070f", "args": [0], "byref": [true], "locals": [1], "externals": [2]},
    {"number": 1, "body": ""}
  ],
  "funtab": [
    {"function": 0, "name": "alpha"},
    {"function": 1, "name": "beta"},
    {"flags": 384, "hint": 1, "name": "gamma"}
  ],
  "symbols": [
    {"flags": 1, "name": "alpha.a"},
    {"flags": 4, "strlen": 10, "name": "alpha.s"},
    {"flags": 257, "name": "ext1"},
    {"flags": 260, "strlen": 5, "width": 8192, "name": "dstr"},
    {"flags": 18, "dims": [3, 4], "name": "arr"}
  ],
  "domains": [{"name": "dlen300", "symbols": [3]}],
  "globfun": ["strip$", "len"],
  "strings": ["hello", "world"],
  "doubles": ["1.5", "2.25"],
  "idents": ["@(#)test object"]
)" + (extra.empty() ? "" : ", " + extra) + "}";
}

}  // namespace objtest
