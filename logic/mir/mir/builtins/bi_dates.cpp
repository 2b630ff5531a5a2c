// Date and week conversion built-ins. The calendar arithmetic is the base
// library's; the handlers read their arguments by position and return or
// assign the results. Invalid input gives -1, blanks or zeros, never a
// run-time error.
#include "logic/mir/mir/builtins/bi_dates.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/num/al_date.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

int arg_int(int k) { return static_cast<int>(get_lval(vm_arg(k))); }

// date.to.num(year, month, day)
int kis_dtnum(int) {
  ret_lval(date_to_num(arg_int(0), arg_int(1), arg_int(2)));
  return 1;
}

// num.to.date(daynr, year, month, day): outputs untouched on -1.
int kis_ntdate(int) {
  int y = 0, m = 0, d = 0;
  Symbol* year = vm_arg(1);
  Symbol* month = vm_arg(2);
  Symbol* day = vm_arg(3);
  int rc = num_to_date(get_lval(vm_arg(0)), &y, &m, &d);
  if (rc == 0) {
    put_lval(year, y);
    put_lval(month, m);
    put_lval(day, d);
  }
  ret_lval(rc == 0 ? 0 : -1);
  return 1;
}

// num.to.week(daynr, weekday, yday, week [, wyear]): the week is always
// taken in its own week-year; the fifth output is filled only when given.
int kis_ntweek(int argc) {
  int weekday = 0, yday = 0, week = 0, wyear = 0;
  Symbol* out_weekday = vm_arg(1);
  Symbol* out_yday = vm_arg(2);
  Symbol* out_week = vm_arg(3);
  Symbol* out_wyear = argc >= 5 ? vm_arg(4) : nullptr;
  int rc = num_to_week(get_lval(vm_arg(0)), nullptr, &weekday, &yday, &week, &wyear);
  if (rc == 0) {
    put_lval(out_weekday, weekday);
    put_lval(out_yday, yday);
    put_lval(out_week, week);
    if (out_wyear) put_lval(out_wyear, wyear);
  }
  ret_lval(rc == 0 ? 0 : -1);
  return 1;
}

// week.to.num(week, year, weekday)
int kis_wtnum(int) {
  ret_lval(week_to_num(arg_int(0), arg_int(1), arg_int(2)));
  return 1;
}

// w.to.dat$(week, year, weekday): "DDMMYY", six spaces when invalid.
int kis_w_to_dat(int) {
  char buf[8];
  w_to_dat(arg_int(0), arg_int(1), arg_int(2), buf);
  s_assign_top(buf, -1);
  return 3;
}

// num.to.date$(daynr, kind [, format out])
int kis_ntstr(int argc) {
  int32_t n = get_lval(vm_arg(0));
  const char* fmt;
  switch (get_lval(vm_arg(1))) {
    case 1: fmt = "YY:MM:DD"; break;
    case 2: fmt = "YYYYMMDD"; break;
    case 3: fmt = "YYYY:MM:DD"; break;
    default: fmt = "YYMMDD"; break;
  }
  if (argc >= 3) put_sval(vm_arg(2), fmt, -1);
  char buf[16];
  format_date(n, fmt, buf);
  s_assign_top(buf, -1);
  return 3;
}

// gregdate: dat$ in, firstweek$, daynr1, daynr2 and week out. Output
// variables the process lacks are skipped.
int kis_gregdate(int) {
  char text[8] = "";
  if (get_symbol("dat$")) nget_sval("dat$", text, sizeof text);
  char first[8] = "";
  int weekday = 0, yday = 0, week = 0;
  gregdate(text, first, &weekday, &yday, &week);
  if (get_symbol("firstweek$")) nput_sval("firstweek$", first);
  if (get_symbol("daynr1")) nput_lval("daynr1", weekday);
  if (get_symbol("daynr2")) nput_lval("daynr2", yday);
  if (get_symbol("week")) nput_lval("week", week);
  return 5;
}

// inputstr.to.date(text, date format name): the day number of a date as a
// user types it; 0 for no date, -1 for a text the format cannot read.
int kis_inputstr_to_date(int) {
  ret_lval(input_str_to_daynr(bi_arg_text(0).c_str(), bi_arg_text(1).c_str(), bi_language()));
  return RET_LONG;
}

// date.to.inputstr$(day number, date format name, width): the digits of the
// date in the order of the format; the empty text for an invalid date.
int kis_date_to_inputstr(int) {
  int32_t daynr = get_lval(vm_arg(0));
  std::string format = bi_arg_text(1);
  char buf[32] = "";
  int r = daynr_to_input_str(daynr, format.c_str(), buf, arg_int(2), bi_language());
  s_assign_top(r > 0 ? buf : "", r > 0 ? r : 0);
  return RET_STRING;
}

}  // namespace

const ExecBuiltin dates_builtins_rows[] = {
    {"date.to.num", kis_dtnum},  {"num.to.date", kis_ntdate}, {"num.to.week", kis_ntweek}, {"week.to.num", kis_wtnum},
    {"w.to.dat$", kis_w_to_dat}, {"num.to.date$", kis_ntstr}, {"gregdate", kis_gregdate},
    {"inputstr.to.date", kis_inputstr_to_date}, {"date.to.inputstr$", kis_date_to_inputstr},
};
const ExecBuiltinTable dates_builtins = dates_builtins_rows;
