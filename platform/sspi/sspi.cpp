// This host has no security support provider: lookups give null.
#include "platform/sspi/sspi.h"

namespace sspi {

const FunctionTable* load_provider(const char*) { return nullptr; }
void unload_provider(const FunctionTable*) {}

}  // namespace sspi
