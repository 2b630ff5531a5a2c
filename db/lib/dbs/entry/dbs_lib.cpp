// Shared-library build of a driver (cmake: dbs_driver): the client's
// in-process link loads it and calls driver_init and driver_main_loop; the
// version script exports those, the block chain's reader and writer,
// AlSetCombo and the version queries, and nothing else.
#include "db/lib/dbs/dbs.h"
#include "general/lib/al_1/env/al_version.h"

// Keeps the framework's entry points in the library whatever the link
// order of the static libraries.
[[maybe_unused]] static void* const dbs_library_entries[] = {
    reinterpret_cast<void*>(&driver_init), reinterpret_cast<void*>(&driver_main_loop),
    reinterpret_cast<void*>(&get_version), reinterpret_cast<void*>(&print_lib_version)};
