// Cluster API stand-in (clusapi.so, loaded at run time by the services
// library): this machine is a cluster node when the registry stand-in holds
// the cluster database, the key "Cluster" (with its "Resources" and
// "Groups" below it, as a node's registry has them). OpenCluster opens the
// local cluster (a null or empty name) or the cluster of that name (the
// "ClusterName" value of "Cluster", compared without regard to case); null
// when there is none. CloseCluster frees the handle; 1, or 0 for a null
// handle.
#pragma once

namespace clusapi {

using OpenClusterFn = void* (*)(const wchar_t* name);
using CloseClusterFn = int (*)(void* cluster);

// The library's name for sli_open, and its cluster database key.
inline constexpr const char* kLibrary = "clusapi";
inline constexpr const char* kClusterKey = "Cluster";

}  // namespace clusapi

extern "C" {
void* OpenCluster(const wchar_t* name);
int CloseCluster(void* cluster);
}
