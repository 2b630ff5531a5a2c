// File-system built-ins: copy, move, remove, permissions, status, disk
// information and directories by name, over the host layer, and pathname,
// which finds the file that holds a component of the application through
// the logical file names.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// The built-ins: file.cp, file.mv (from, to), file.rm (path), file.chmod
// (path, mode), file.chown (path, owner, group), mkdir, rmdir (path),
// file.stat (path [, size, change, modify, access time out]), stat.info
// (path [, the ten outputs of fstat.info]), disk.info (path [, drive kind
// [, volume name [, serial number]]]) and pathname (name, kind [, path out]).
extern const ExecBuiltinTable files_builtins;
