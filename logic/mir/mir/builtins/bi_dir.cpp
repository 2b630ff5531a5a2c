// Directory-service built-ins: each reads its arguments, calls the Dir*
// function of the same name and returns its result; outputs are stored on
// a result of 0 or more. dir.is.available installs the process handlers
// and initialises the module on its first call (and again after a failure).
#include "logic/mir/mir/builtins/bi_dir.h"

#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_date.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

constexpr int kDirLastError = 142;  // quick-access entry of dir.last.error
// Capacity of the local buffers that receive text. Each is passed with its sizeof as the limit and
// starts as an empty string, so there is a terminated text to store even if the Dir* call writes
// nothing.
constexpr int kTextMax = 4096;

// Both flags belong to the whole program, not to one process: once set they hold for each later
// caller. They are separate so that a failed initialisation can be retried without installing the
// handlers again.
bool g_handlers = false;
bool g_initialised = false;

// This and the next two functions are the callbacks given to DirSetProcessHandlers. They look up
// cpu.proc at the time of the call, so the answer follows whichever process is running then; 0
// stands for no process.
int32_t current_process() { return cpu.proc != nullptr ? cpu.proc->pid : 0; }
// The code goes into the running process's own quick-access entry, which keeps the errors of
// different processes apart. With no process running it is dropped, and get_error then reads 0.
void set_error(int32_t code) {
  if (cpu.proc != nullptr) qput_lval(kDirLastError, code);
}
int32_t get_error() { return cpu.proc != nullptr ? qget_lval(kDirLastError) : 0; }

// Stores the result and yields the matching return kind, so a handler can end in a single
// expression.
int ret(int32_t v) {
  ret_lval(v);
  return RET_LONG;
}
// An omitted argument reads as 0; argc is tested first so that vm_arg is not asked for a slot the
// caller did not fill.
int32_t l(int argc, int k) { return argc > k ? get_lval(vm_arg(k)) : 0; }
// Gives an owned copy, empty when the argument is omitted or cannot be read. In calls such as
// s(argc, 1).c_str() the temporary lives until the full expression ends, so the pointer is valid
// during the Dir* call but must not be kept after it.
std::string s(int argc, int k) {
  if (argc <= k) return "";
  char* text = nullptr;
  int32_t length = 0;
  if (get_sval(vm_arg(k), &text, &length, 1) < 0 || text == nullptr) return "";
  std::string t(text, static_cast<size_t>(length > 0 ? length : 0));
  // Cuts at the first NUL: a 10-byte value holding "abc" and then NULs gives "abc". Without a NUL,
  // find returns npos and substr keeps the whole text.
  return t.substr(0, t.find('\0'));
}
// Outputs are optional: a variable the caller left out is skipped, and the built-in still returns
// its result.
void out_long(int argc, int k, int32_t v) {
  if (argc > k) put_lval(vm_arg(k), v);
}
void out_text(int argc, int k, const char* text) {
  if (argc > k) put_sval(vm_arg(k), text, -1);
}

int bi_is_available(int) {
  if (!g_handlers) {
    DirSetProcessHandlers(current_process, set_error, get_error);
    g_handlers = true;
  }
  if (!g_initialised) {
    // Only 0 counts as success here, unlike the other calls, where any result of 0 or more does.
    const int rc = DirInitModule();
    if (rc != 0) {
      log_mesg(__FILE__, __LINE__, "DS timeout", 128, "Initialization of Directory Services failed (error %d)", rc);
      return ret(0);
    }
    g_initialised = true;
  }
  // Availability is asked for on each call and not remembered; only the initialisation is.
  return ret(DirIsAvailable());
}

int bi_set_server(int argc) {
  DirSetServer(s(argc, 0).c_str(), s(argc, 1).c_str(), s(argc, 2).c_str(), s(argc, 3).c_str());
  return RET_NONE;
}

int bi_get_last_error(int argc) {
  char text[kTextMax] = "";
  const int rc = DirGetLastError(text, sizeof text);
  // Stored whatever rc is, unlike the other text outputs, so the variable is overwritten even on a
  // negative result.
  out_text(argc, 0, text);
  return ret(rc);
}

int bi_init_object(int argc) {
  int32_t a = 0, b = 0;
  const int rc = DirInitObject(&a, &b);
  // On a negative result both variables keep their former values.
  if (rc >= 0) {
    out_long(argc, 0, a);
    out_long(argc, 1, b);
  }
  return ret(rc);
}
int bi_init_search(int argc) {
  int32_t a = 0, b = 0;
  const int rc = DirInitSearch(&a, &b);
  if (rc >= 0) {
    out_long(argc, 0, a);
    out_long(argc, 1, b);
  }
  return ret(rc);
}

int bi_free_object(int argc) { return ret(DirFreeObject(l(argc, 0))); }
int bi_clear_object(int argc) { return ret(DirClearObject(l(argc, 0))); }
int bi_create_object(int argc) {
  return ret(DirCreateObject(l(argc, 0), s(argc, 1).c_str(), s(argc, 2).c_str()));
}
int bi_get_object(int argc) { return ret(DirGetObject(l(argc, 0), s(argc, 1).c_str())); }
int bi_remove_object(int argc) { return ret(DirRemoveObject(s(argc, 0).c_str())); }
int bi_update_object(int argc) { return ret(DirUpdateObject(l(argc, 0))); }
int bi_free_search(int argc) { return ret(DirFreeSearch(l(argc, 0))); }
int bi_execute_search(int argc) {
  return ret(DirExecuteSearch(l(argc, 0), s(argc, 1).c_str(), s(argc, 2).c_str(), s(argc, 3).c_str(), l(argc, 4)));
}
int bi_abandon_search(int argc) { return ret(DirAbandonSearch(l(argc, 0))); }
int bi_first_row(int argc) { return ret(DirGetFirstRow(l(argc, 0))); }
int bi_next_row(int argc) { return ret(DirGetNextRow(l(argc, 0))); }
int bi_prev_row(int argc) { return ret(DirGetPrevRow(l(argc, 0))); }
int bi_element_count(int argc) { return ret(DirGetElementCount(l(argc, 0))); }

int bi_element_name(int argc) {
  char text[kTextMax] = "";
  const int rc = DirGetElementName(l(argc, 0), l(argc, 1), text, sizeof text);
  if (rc >= 0) out_text(argc, 2, text);
  return ret(rc);
}

int bi_element_type(int argc) { return ret(DirGetElementType(l(argc, 0), l(argc, 1))); }
int bi_value_count(int argc) { return ret(DirGetValueCount(l(argc, 0), l(argc, 1))); }
int bi_add_element(int argc) { return ret(DirAddElement(l(argc, 0), s(argc, 1).c_str(), l(argc, 2))); }
int bi_add_element_int(int argc) {
  return ret(DirAddElementInt(l(argc, 0), s(argc, 1).c_str(), l(argc, 2), l(argc, 3)));
}
int bi_add_element_str(int argc) {
  return ret(DirAddElementStr(l(argc, 0), s(argc, 1).c_str(), l(argc, 2), s(argc, 3).c_str()));
}
// Arguments 3 and 4 are the seconds and then the day, the same order in which bi_get_value_time
// stores them, so a time read there can be passed back unchanged.
int bi_add_element_time(int argc) {
  const DirTime t = dir_time_from_day_secs(l(argc, 3), l(argc, 4));
  return ret(DirAddElementTime(l(argc, 0), s(argc, 1).c_str(), l(argc, 2), &t));
}
int bi_remove_element(int argc) { return ret(DirRemoveElement(l(argc, 0), l(argc, 1))); }
int bi_find_element(int argc) { return ret(DirFindElement(l(argc, 0), s(argc, 1).c_str())); }

int bi_get_value_int(int argc) {
  int32_t v = 0;
  const int rc = DirGetValueInt(l(argc, 0), l(argc, 1), l(argc, 2), &v);
  if (rc >= 0) out_long(argc, 3, v);
  return ret(rc);
}
int bi_get_value_str(int argc) {
  char text[kTextMax] = "";
  const int rc = DirGetValueStr(l(argc, 0), l(argc, 1), l(argc, 2), text, sizeof text);
  if (rc >= 0) out_text(argc, 3, text);
  return ret(rc);
}
int bi_get_value_time(int argc) {
  DirTime t{};
  const int rc = DirGetValueTime(l(argc, 0), l(argc, 1), l(argc, 2), &t);
  // The conversion runs only on success; after a failure t may still be all zeros, which has no
  // valid month or day.
  if (rc >= 0) {
    int32_t seconds = 0, day = 0;
    dir_day_secs_from_time(t, &seconds, &day);
    out_long(argc, 3, seconds);
    out_long(argc, 4, day);
  }
  return ret(rc);
}
// The third argument is a text here, where bi_get_value_str takes a number.
int bi_get_value_named_str(int argc) {
  char text[kTextMax] = "";
  const int rc = DirGetValueNamedStr(l(argc, 0), l(argc, 1), s(argc, 2).c_str(), text, sizeof text);
  if (rc >= 0) out_text(argc, 3, text);
  return ret(rc);
}
int bi_set_value_int(int argc) { return ret(DirSetValueInt(l(argc, 0), l(argc, 1), l(argc, 2), l(argc, 3))); }
int bi_set_value_str(int argc) {
  return ret(DirSetValueStr(l(argc, 0), l(argc, 1), l(argc, 2), s(argc, 3).c_str()));
}
int bi_set_value_time(int argc) {
  const DirTime t = dir_time_from_day_secs(l(argc, 3), l(argc, 4));
  return ret(DirSetValueTime(l(argc, 0), l(argc, 1), l(argc, 2), &t));
}
int bi_set_value_named_str(int argc) {
  return ret(DirSetValueNamedStr(l(argc, 0), l(argc, 1), s(argc, 2).c_str(), s(argc, 3).c_str()));
}

}  // namespace

// Takes the pid from proc and not from cpu.proc, so the ending process need not be the running
// one. Null is ignored.
void dir_free_process_objects(proces_header* proc) {
  if (proc != nullptr) DirFreeProcessObjects(proc->pid);
}

// Splits the seconds by division: 45296 gives hour 12, remainder 2096, hence minute 34 and second
// 56. Seconds should lie in 0 to 86399, since nothing is carried into the day. Fields not set here
// stay zero.
DirTime dir_time_from_day_secs(int32_t seconds, int32_t day) {
  DirTime t{};
  int year = 0, month = 0, mday = 0;
  num_to_date(day, &year, &month, &mday);
  t.year = static_cast<int16_t>(year);
  t.month = static_cast<int16_t>(month);
  t.day = static_cast<int16_t>(mday);
  t.hour = static_cast<int16_t>(seconds / 3600);
  t.minute = static_cast<int16_t>(seconds % 3600 / 60);
  t.second = static_cast<int16_t>(seconds % 60);
  return t;
}

// The inverse of dir_time_from_day_secs: 12:34:56 gives 43200 + 2040 + 56 = 45296.
void dir_day_secs_from_time(const DirTime& t, int32_t* seconds, int32_t* day) {
  *seconds = t.hour * 3600 + t.minute * 60 + t.second;
  *day = date_to_num(t.year, t.month, t.day);
}

// Pairs each built-in's name with its handler; a new handler needs a row here to be found through
// the table.
const ExecBuiltin dir_builtins_rows[] = {
    {"dir.is.available", bi_is_available},
    {"dir.set.server", bi_set_server},
    {"dir.get.last.error", bi_get_last_error},
    {"dir.init.object", bi_init_object},
    {"dir.free.object", bi_free_object},
    {"dir.clear.object", bi_clear_object},
    {"dir.create.object", bi_create_object},
    {"dir.get.object", bi_get_object},
    {"dir.remove.object", bi_remove_object},
    {"dir.update.object", bi_update_object},
    {"dir.init.search", bi_init_search},
    {"dir.free.search", bi_free_search},
    {"dir.execute.search", bi_execute_search},
    {"dir.abandon.search", bi_abandon_search},
    {"dir.get.first.row", bi_first_row},
    {"dir.get.next.row", bi_next_row},
    {"dir.get.prev.row", bi_prev_row},
    {"dir.get.element.count", bi_element_count},
    {"dir.get.element.name", bi_element_name},
    {"dir.get.element.type", bi_element_type},
    {"dir.get.value.count", bi_value_count},
    {"dir.add.element", bi_add_element},
    {"dir.add.element.int", bi_add_element_int},
    {"dir.add.element.str", bi_add_element_str},
    {"dir.add.element.time", bi_add_element_time},
    {"dir.get.value.int", bi_get_value_int},
    {"dir.get.value.str", bi_get_value_str},
    {"dir.get.value.time", bi_get_value_time},
    {"dir.get.value.named.str", bi_get_value_named_str},
    {"dir.set.value.int", bi_set_value_int},
    {"dir.set.value.str", bi_set_value_str},
    {"dir.set.value.time", bi_set_value_time},
    {"dir.set.value.named.str", bi_set_value_named_str},
    {"dir.remove.element", bi_remove_element},
    {"dir.find.element", bi_find_element},
};
// A namespace-level const is normally local to its source file; the extern declaration in the
// included header is what makes this one visible elsewhere, while the rows stay local.
const ExecBuiltinTable dir_builtins = dir_builtins_rows;
