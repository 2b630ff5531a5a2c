// Private to the services and registry library.
#pragma once

#include <string>

namespace keloreg {
// "SOFTWARE\Kelo\<name>".
std::string env_key(const char* name);
}  // namespace keloreg
