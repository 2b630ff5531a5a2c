// The reference counters of a reloaded table: a table that rows of other
// tables refer to with a counted rule keeps, in each row, the number of
// those rows (Refcntd for the delete rule, Refcntu for the update rule). A
// reload inserts its rows with the counters 0; they are counted again from
// the referring tables and set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_cursor.h"

// Counts, for every table whose rows refer to the cursor's table with a
// counted rule, its rows whose references land on the table's physical
// `company` (of every company an insert of them counts there through the
// company map), per referred key, as inserting each of them once would (a
// reference not counted or held back counts nothing, an empty value of a
// reference that accepts one counts nothing, a table that does not exist
// counts nothing), and sets the counters of the rows that are referred
// to: `row` is the cursor's row buffer. A referring table is read in
// transaction `trans` with the dictionary of the mode `layout` gives for
// its name and physical company (1 current, 3 new: the one its rows have
// now). 0 (also when the table keeps no counters), or -1 with *error
// saying what failed; rows of the table are never changed but for their
// counters. *orphans counts referred keys for which the table has no row.
// The groups of a grouped count whose statement ran: `fetch` puts the
// next group in place (0) or fails with kdb_errno saying why, and `take`
// counts it (0, else its answer ends the count). Only the fetch's no-data
// answers (110, 111; a 111 of the statement's execution, already in
// kdb_errno, means no groups) end the groups: 0. A failure of the first
// fetch gives 1 (nothing counted: the rows can be read whole instead);
// one after a group was counted gives -1, with *error naming `table`.
int count_groups(const char* table, const std::function<int()>& fetch, const std::function<int()>& take,
                 std::string* error);

int recount_references(kdb_cursor* cursor, std::vector<unsigned char>& row, int company, int trans,
                       const std::function<int(const char*, int)>& layout, std::string* error, long* orphans);
