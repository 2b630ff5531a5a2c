// Row images compared by a key description (key.compare), the fields of the
// current form given their defaults (set.fields.default), double columns of
// table records rounded to their domains (table.round); and label texts
// resolved and label lookup keys packed (bi_labels.cpp:
// resolve.labels.by.lookupkey, resolve.labels.by.codepair, lookupkey.hash,
// lookupkey.unhash).
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"

extern const ExecBuiltinTable keys_builtins;
extern const ExecBuiltinTable labels_builtins;
