// Test helpers of the object loader tests: the peer objects, report capture
// and the object installation.
#include "logic/mir/mir/obj/test/obj_peer.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"

namespace objtest {
namespace {

// One list serves the whole process because the report hook is a plain function pointer and cannot
// carry a Reports object.
std::vector<std::string>& captured() {
  static std::vector<std::string> texts;
  return texts;
}

void capture(int, const char* text) { captured().push_back(text); }

const char* package() { return "std"; }
const AlFnameUser kUser = {nullptr, nullptr, nullptr, package};

}  // namespace

std::string fixture(const std::string& name) {
  bool ok = false;
  std::string data = ksetest::read_file(std::string(KOBJ_FIXTURES) + "/" + name, &ok);
  // ADD_FAILURE marks the test failed but does not stop it, so callers still receive the returned
  // string.
  if (!ok || data.empty()) ADD_FAILURE() << "no peer object " << name << " in " << KOBJ_FIXTURES;
  return data;
}

bool install_fixture(const std::string& name, const std::string& path) {
  return ksetest::write_file(path, fixture(name));
}

// Emptying the shared list first keeps reports of an earlier test out; a second Reports in scope
// would also empty the first one's texts.
Reports::Reports() {
  captured().clear();
  kobj_set_report_hook(capture);
}
Reports::~Reports() { kobj_set_report_hook(nullptr); }
const std::vector<std::string>& Reports::texts() const { return captured(); }
std::string Reports::last() const { return captured().empty() ? "" : captured().back(); }
void Reports::clear() { captured().clear(); }

ObjInstall::ObjInstall() {
  // The suffix "std" has to match what package() returns.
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
  // Loaded objects go first, while the lookup and the user table are still set; inst_ is destroyed
  // only after this body.
  kobj_forget_all();
  kobj_set_domain_lookup(nullptr);
  al_fname_set_user(nullptr);
  al_fname_forget();
}

std::string ObjInstall::object_path(const std::string& name) const {
  // "otstab1100" gives "otstab/otab1100"; a name under three characters makes substr throw.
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
  // An unknown name leaves *length and *type untouched.
  return -1;
}

}  // namespace objtest
