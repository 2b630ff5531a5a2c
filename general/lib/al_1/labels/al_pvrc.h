// Package combinations and VRC paths: which version/release/customer (VRC)
// of a package the user's package combination uses, and the derivation path
// of a VRC (the VRC and the VRCs it derives from, nearest first), both read
// from the tools package's tables through the base library's SQL access and
// cached for the life of the process:
//   xqaad121  per package combination "pacc": cpac, vers, rele, cust
//   xqadv002  the tools package's own vers, rele, cust (one row)
//   xqadv111  per VRC (index 1 = cpac, vers, rele, cust): tdep, the number of
//             VRCs of its path, and the arrays tver, trel, tcus of their
//             versions, releases and customers, element 0 the VRC itself
#pragma once

#include <cstdint>

// One VRC of a path; a path is shared: every node is also the path of its
// own VRC.
struct VrcPathNode {
  VrcPathNode* next;  // the VRC this one derives from, or null
  uint8_t level;      // nodes from this one to the end of the path, itself included
  char version[4];    // blank-padded
  char release[2];
  char customer[4];
};

// Elements of the path arrays of xqadv111 that a path can hold; a longer
// path is cut to it.
inline constexpr int VRC_PATH_MAX = 32;

// The package's entry of the package-combination table after its package
// code and colon: ":"-separated VRCs of its path, each its version, release
// and customer (4, 2 and 4 characters, trailing spaces removed). Null when
// the package has no entry, the user has no package combination
// (PACKAGE_COMB) or no database is reachable.
const char* get_vrc_path(const char* package);
// The first node of the VRC's path; never null (a VRC the database does not
// know is a path of itself alone).
VrcPathNode* GetVRCPath(const char* package, const char* version, const char* release, const char* customer);

// Forgets the table and the cache (tests).
void al_pvrc_forget();
