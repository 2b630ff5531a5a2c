// What a select by key of the framework's statements promises about its
// rows.
#pragma once

struct dbs_dd;
struct dbs_bind_list;

// Whether the key values of a select by key (each key column equal to its
// value) name every column of a unique index of its table that the DBMS
// has: the result has one row at most.
bool dbms_unique_key_select(const dbs_dd* dd, const dbs_bind_list* keys);
