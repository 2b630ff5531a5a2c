// Directory-service built-ins (dir.is.available, dir.init.object, ...): thin
// wrappers of the base library's Dir* functions; results are longs, outputs
// go to argument variables, times cross as seconds of the day and a day
// number. The directory error code of a process is its dir.last.error.
#pragma once

#include "general/lib/al_1/env/al_dirsvc.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_process.h"

extern const ExecBuiltinTable dir_builtins;

// Frees the directory handles of an ending process (an end hook).
void dir_free_process_objects(proces_header* proc);

// The calendar time of seconds of the day and a day number, and back.
DirTime dir_time_from_day_secs(int32_t seconds, int32_t day);
void dir_day_secs_from_time(const DirTime& time, int32_t* seconds, int32_t* day);
