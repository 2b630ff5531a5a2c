// Shared-library build of a driver (cmake: dbs_driver): the client's
// in-process link loads it and calls driver_init and driver_main_loop; the
// version script exports those, the block chain's reader and writer,
// AlSetCombo and the version queries, and nothing else. The query
// processor is named to the framework when the library is loaded, before
// the client can call driver_init.
#include "db/lib/dbs/dbs.h"
#include "db/lib/qp/query/exec/qs_exec.h"
#include "general/lib/al_1/env/al_version.h"

namespace {
[[maybe_unused]] const bool query_processor_named = (qs_register_with_framework(), true);
}  // namespace

// Keeps the framework's entry points in the library whatever the link
// order of the static libraries.
[[maybe_unused]] static void* const dbs_library_entries[] = {
    reinterpret_cast<void*>(&driver_init), reinterpret_cast<void*>(&driver_main_loop),
    reinterpret_cast<void*>(&get_version), reinterpret_cast<void*>(&print_lib_version)};
