// The values of the virtual machine in one include: symbols, the registers
// and stacks, value access, run-time errors, object ids, symbol allocation
// and change checks.
#pragma once

#include "logic/mir/mir/vm/vm_alloc.h"
#include "logic/mir/mir/vm/vm_change.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_symbol.h"
#include "logic/mir/mir/vm/vm_value.h"
