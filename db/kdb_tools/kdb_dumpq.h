// The dump of a table's rows for one company: the rows read through the
// client SQL engine ("select * ..." with the program's variable callbacks)
// and written as records of the table's row length into a dump with status
// bytes, marked complete at the end.
#pragma once

#include <cstdint>
#include <string>

struct dd_table;

// Called after every row written with the count so far.
using DumpProgress = void (*)(long rows);
// Where the writer's messages go (one text, without a line end).
using DumpMessage = void (*)(const char* text);

// The statement text of the dump query of a table.
std::string dump_query_text(const char* table);
// Writes the dump: the rows written (0 for an empty table, whose dump is
// complete too), or -1 after a message and a log record.
long write_dump(const char* table, int company, const dd_table* dd, const std::string& dump_name, int32_t max_size,
                int trans, DumpProgress progress, DumpMessage message);
