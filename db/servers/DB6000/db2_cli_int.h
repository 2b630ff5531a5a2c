// Private helpers of the DB2 layer: the framework's hooks as plain calls,
// formatted debug lines and driver message texts.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "db/servers/DB6000/db2_cli.h"

namespace db2 {

const Db2Host& host();
int32_t get_errno();
void set_errno(int32_t code);
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void mesg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void new_message(const char* file, int line, const char* keyword);
int flush_message(const char* file, int line);
void stat_event(int event);
int32_t init_word();

}  // namespace db2
