// Argument lists: per process, prepared attribute values that stand in for
// pairs of the generic-object built-ins.
#include "logic/mir/ds_link/ds_gfx_int.h"

void ds_forget_arglists(int32_t) {}
