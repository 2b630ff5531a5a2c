// Domain checks: the values of a stored row image checked against the
// domains of their columns (mandatory fill, range expression, digit limit of
// reals, allowed and forbidden characters, case conversion), with one
// message naming the column, the rule and the value.
#pragma once

#include <cstdint>

struct dd_column;
struct dd_table;

// Rule codes (0: the value passes).
enum : int {
  DD_CHECK_OK = 0,
  DD_CHECK_FILL = 1,
  DD_CHECK_RANG = 2,
  DD_CHECK_ILCH = 3,
  DD_CHECK_LECH = 4,
  DD_CHECK_CONV_U = 5,
  DD_CHECK_CONV_L = 6,
  DD_CHECK_DIGV = 7,
};

// 1 pass (or checks switched off by the user setting domaincheck), 0 fail
// (the message is logged).
int kdb_dd_check(const dd_table* table, const unsigned char* row);
int kdb_dd_check_column(const dd_column* column, const unsigned char* row);
int kdb_dd_check_enabled();
// The first failing column's qualified name, or null; no log, whatever the
// setting.
const char* kdb_domain_check(const dd_table* table, const unsigned char* row);
int kdb_dd_column_has_domain_constraints(const dd_column* column);

// One decoded value: the rule code.
int kdb_dd_check_integer(const dd_column* column, int32_t value);
int kdb_dd_check_real(const dd_column* column, double value);
int kdb_dd_check_str(const dd_column* column, const char* text);
int kdb_dd_check_mbstr(const dd_column* column, const char* text);
int kdb_dd_check_date(const dd_column* column, int32_t value);
int kdb_dd_check_time(const dd_column* column, int32_t value);

// The message of the last failing value.
const char* dd_check_get_message();
