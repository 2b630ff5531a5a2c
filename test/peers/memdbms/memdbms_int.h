// memdbms: what the layer's parts share inside memdrv: the row engine's
// tables as the server-side SQL engine's leaves read and change them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/dbs/dbs_dict.h"

// The rows of the dictionary's table as (primary key, row bytes), in key
// order; false when the table was never created.
bool memdbms_engine_rows(const dbs_dd* dd, std::vector<std::pair<std::string, std::string>>* rows);
// Removes the row of that primary key (none: nothing happens). 0, or -1
// with dbs_errno.
int memdbms_engine_delete(const dbs_dd* dd, const std::string& key);
// Replaces the row of that primary key with new bytes of the same length;
// a new primary key moves it (100 when another row has it). 0, or -1 with
// dbs_errno.
int memdbms_engine_replace(const dbs_dd* dd, const std::string& key, const std::string& row);

// Writes a value into a column's bytes (`size` of them): a real as the
// float or double of the type, a text blank-padded (cut at the size), any
// other type as a big-endian integer of that size.
void memdbms_put_value(int type, unsigned char* at, int size, int64_t integer, double real, const std::string& text);

// Registers the server-side SQL engine for SQL_MESSAGE with leaves over
// the row engine (MEMDBMS agent=1). Weak: only memdrv links it, so that the
// framework's test programs that link the layer need no SQL engine.
void memdbms_agent_install() __attribute__((weak));
