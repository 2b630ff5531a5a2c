// Private helpers of the DB2 layer: the framework hooks as plain calls and
// the db2_init option bits.
#pragma once

#include <cstdint>

#include "db/lib/qdb/qdb_hooks.h"
#include "db/servers/DB6000/db2_cli.h"

namespace db2 {

using drvhook::debug;
using drvhook::flush_message;
using drvhook::get_errno;
using drvhook::mesg;
using drvhook::new_message;
using drvhook::set_errno;
using drvhook::stat_event;
int32_t init_word();

}  // namespace db2
