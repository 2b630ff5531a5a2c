// Cluster API stand-in: opening and closing the cluster of this node, read
// from the registry stand-in's cluster database (see clusapi.h).
#include "platform/win/clusapi.h"

#include <strings.h>

#include <string>

#include "platform/registry/kreg.h"

namespace {

struct Cluster {
  std::string name;
};

std::string narrow(const wchar_t* w) {
  std::string text;
  for (; w != nullptr && *w != 0; ++w) text += *w < 128 ? static_cast<char>(*w) : '?';
  return text;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* OpenCluster(const wchar_t* name) {
  if (kreg::key_exists(clusapi::kClusterKey) != kreg::ERROR_SUCCESS) return nullptr;
  kreg::Value value;
  std::string own;
  if (kreg::get_value(clusapi::kClusterKey, "ClusterName", &value) == kreg::ERROR_SUCCESS)
    own = kreg::value_text(value);
  const std::string wanted = narrow(name);
  if (!wanted.empty() && strcasecmp(wanted.c_str(), own.c_str()) != 0) return nullptr;
  return new Cluster{own};
}

__attribute__((visibility("default"))) int CloseCluster(void* cluster) {
  if (cluster == nullptr) return 0;
  delete static_cast<Cluster*>(cluster);
  return 1;
}

}  // extern "C"
