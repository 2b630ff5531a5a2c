// Private to the services and registry library.
#pragma once

#include <string>

namespace keloreg {
// "SOFTWARE\Kelo\<name>".
std::string env_key(const char* name);
// Whether an environment of that name (compared without regard to case) is
// published in the directory.
bool EnvNameInDirectory(const char* name);
}  // namespace keloreg
